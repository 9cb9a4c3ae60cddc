// The image viewer and the decoders' calling sequence. Log prefixes "viewer: " and "vi: ".
#include "viewer/image_view.h"

#include "core/bytes.h"
#include "core/pads.h"
#include "core/path.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "image/bmp.h"
#include "image/decode.h"
#include "image/gif.h"
#include "image/image.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "image/stretch.h"
#include "platform/platform.h"
#include "settings/videomode.h"
#include "viewer/viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace koru {

// Values in use until setImageViewSettings overwrites every field from the stored settings.
ImageViewSettings imageViewSettings{0, 0, 1, 4, 1, 0, 0};

// Maps raw settings onto the view's flags, so any out-of-range value lands on a fixed choice.
// Smoothing always restarts off and changes only with R2 inside the view.
void setImageViewSettings(int imageresize, int fullscreen, int autoanimation, int imageoffset, int pixelAspect,
                          int sdtvAspect) {
    // Inverted: an imageresize of 0 turns fitting on.
    imageViewSettings.fit = imageresize == 0 ? 1 : 0;
    imageViewSettings.fullscreen = fullscreen == 1 ? 1 : 0;
    imageViewSettings.animation = autoanimation == 0 ? 0 : 1;
    // The offset picks a cell of a 3×3 grid in defaultPosition (column offset % 3, row offset /
    // 3). Any value outside 0..8 falls back to 4, the middle cell.
    imageViewSettings.offset = imageoffset >= 0 && imageoffset <= 8 ? imageoffset : 4;
    imageViewSettings.pixelAspect = pixelAspect == 0 ? 0 : 1;
    imageViewSettings.sdtvAspect = sdtvAspect == 1 ? 1 : 0;
    imageViewSettings.smoothing = 0;
}

// ---- Decoding for the view ----

ImageContext viewerImageContext() { return ImageContext{viewerMalloc, viewerFree, &imagePalette}; }

namespace {

constexpr size_t kDelayAlign = 4;

// Rounds up to a multiple of 4, e.g. 18 → 20 and 20 → 20. imageViewOpen uses it to find the delay
// table after the frames' pixels.
size_t alignUp4(size_t n) { return (n + kDelayAlign - 1) / kDelayAlign * kDelayAlign; }

// w × h × per + extra, or 0 when it does not fit in a size.
size_t blockSize(uint32_t w, uint32_t h, size_t per, size_t extra) {
    size_t n = 0;
    // Any overflow in the product or the sum yields 0, which tryBlock turns into a null block, so
    // an impossible size reads as out of memory.
    if (!checkedMul<size_t>(w, h, &n) || !checkedMul(n, per, &n) || !checkedAdd(n, extra, &n)) return 0;
    return n;
}

// A zero size gives null without calling viewerMalloc.
uint8_t* tryBlock(size_t bytes) { return bytes ? static_cast<uint8_t*>(viewerMalloc(bytes)) : nullptr; }

// The message for a JPEG the decoder does not take, by the kind its frame header shows.
int jpegProblem(const uint8_t* data, size_t size) {
    // Any kind not listed, including one the decoder accepts, gets the generic can-not-decode
    // message.
    switch (jpeg_kind(data, size)) {
    case JPEG_KIND_ARITHMETIC: return MSG_ARITHMETIC_CODED_JPEG_IS;
    case JPEG_KIND_12BIT: return MSG_12_BIT_JPEG_IS;
    case JPEG_KIND_LOSSLESS: return MSG_LOSSLESS_JPEG_IS_NOT;
    case JPEG_KIND_OTHER: return MSG_THIS_KIND_OF_JPEG;
    default: return MSG_CAN_NOT_DECODE_THE;
    }
}

// Allocated before the info step and handed to both decoder calls, so both steps share what the
// decoder keeps in it.
constexpr size_t kJpegViewWork = 81920;   // the viewer's work area for the JPEG decoder
constexpr size_t kPngRoom = 32;           // the PNG decoder inflates into a block of its own

constexpr const char* kInfoData = "viewer: info_data: %d, %dx%d (%dbpp)\n";
constexpr const char* kInfoIcon = "viewer: info data: %d,%dx%d(%dbpp)\n";

// The work area's first two words: the JPEG decoder keeps the frame's width and height there.
void envSuffix(char* text, size_t room, const uint8_t* work) {
    // Always leaves a terminated string, empty when there is no work area, so the log lines can
    // print it unconditionally.
    text[0] = 0;
    if (work) std::snprintf(text, room, " (env: %d,%d)", static_cast<int>(le32(work)), static_cast<int>(le32(work + 4)));
}

}  // namespace

// Fields: decoder, pixel, narrow, frames, smaller, room, work, strict, scan, timed, info
// line, depth first, refusal.
const PictureRules picturesJPG{&decoderJPG, 0, PIXELS_AS_ASKED, FRAMES_ONE, true, 0, kJpegViewWork, true,
                               SCAN_NEVER, false, "viewer: info data: %d,%d,%dx%d\n", true, jpegProblem};
// PNG follows the screen's pixel size narrowed by the info flags, decodes interlaced files as
// seven passes when memory allows, and scans for transparency only when info flag 4 is set.
const PictureRules picturesPNG{&decoderPNG, 0, PIXELS_INDEX_UNLESS_COLOUR, FRAMES_PASSES, true, kPngRoom, 0, true,
                               SCAN_ALPHA, false, kInfoData, false, nullptr};
// Same rules as PNG, with its own decoder.
const PictureRules picturesPBP{&decoderPBP, 0, PIXELS_INDEX_UNLESS_COLOUR, FRAMES_PASSES, true, kPngRoom, 0, true,
                               SCAN_ALPHA, false, kInfoData, false, nullptr};
// GIF cannot drop to 2-byte pixels after a failed single-frame allocation. It always scans for
// transparency and logs how many screen frames decoding took.
const PictureRules picturesGIF{&decoderGIF, 0, PIXELS_AS_ASKED, FRAMES_ANIMATION, false, 0, 0, true, SCAN_ALWAYS,
                               true, "viewer: info data: %d,%dx%d(%dbpp),%d image(s)\n", false, nullptr};
// Not strict, so a positive decode result is kept as a success; pixels are never wider than the
// source depth needs.
const PictureRules picturesBMP{&decoderBMP, 0, PIXELS_UP_TO_SOURCE, FRAMES_ONE, true, 0, 0, false, SCAN_NEVER, false,
                               kInfoData, false, nullptr};
// Always decodes 2-byte pixels, whatever size the caller asked for.
const PictureRules picturesPS2ICO{&decoderPS2ICO, 2, PIXELS_AS_ASKED, FRAMES_ONE, false, 0, 0, false, SCAN_NEVER,
                                  false, kInfoIcon, false, nullptr};
// Always 1-byte pixels. Every image of the icon goes into one block, and a file reporting no
// images is refused.
const PictureRules picturesPS1ICO{&decoderPS1ICO, 1, PIXELS_AS_ASKED, FRAMES_ICON, false, 0, 0, false, SCAN_NEVER,
                                  false, "viewer: info data: %d,%dx%d(%dbpp),%d images\n", false, nullptr};

// Runs a decoder's info and decode steps under a format's rules: checks the header, picks the
// pixel size, allocates the picture block and decodes into it. Returns 0 with `out` filled and the
// block owned by the caller, or a negative code with no block left allocated. `note`, when given,
// must hold 32 bytes.
int decodePicture(const PictureRules& rules, const uint8_t* data, size_t size, int d, DecodedImage* out, char* note) {
    const ImageDecoder& decoder = *rules.decoder;
    const ImageContext ctx = viewerImageContext();
    uint8_t* work = nullptr;
    // The work area exists only for rules that ask for one; failing to get it stops before the
    // info step.
    if (rules.work) {
        work = static_cast<uint8_t*>(viewerMalloc(rules.work));
        if (!work) return IMAGE_NO_MEMORY;
    }
    // Holds a reference to `work`, so the early free below, which nulls it, is not repeated when
    // the function returns. Every early return still frees the work area.
    struct WorkGuard {
        uint8_t*& block;
        ~WorkGuard() {
            if (block) viewerFree(block);
        }
    } guard{work};

    // 1: the info step.
    ImageInfo info;
    // A zero return is failure; any other value lets the checks below go on.
    const int rc = decoder.info(&info, data, size, work);
    char env[40];
    envSuffix(env, sizeof env, work);
    platform::dbgprintf("viewer: info_%s returned: %d%s\n", decoder.step, rc, env);
    const int kind = static_cast<int>(info.kind), w = static_cast<int>(info.width), h = static_cast<int>(info.height),
              depth = static_cast<int>(info.depth), images = static_cast<int>(info.images);
    // The info formats expect their arguments in different orders; those that print fewer values
    // ignore the trailing ones.
    if (rules.depthFirst)
        platform::dbgprintf(rules.infoLine, kind, depth, w, h, images);
    else
        platform::dbgprintf(rules.infoLine, kind, w, h, depth, images);
    // Refused when the info step fails, reports another format's kind, gives a zero size, or, for
    // icons, no images.
    if (!rc || info.kind != decoder.kind || info.width == 0 || info.height == 0 ||
        (rules.frames == FRAMES_ICON && info.images == 0))
        return IMAGE_REFUSED;

    // 2: the pixel size.
    int px = rules.pixel ? rules.pixel : d;
    // Caps the pixel size at the bytes the source depth needs, rounded up: depth 8 gives 1 and
    // depth 24 gives 3, later 4. Depth 0 would give 0, so it becomes 1.
    if (!rules.pixel && rules.narrow == PIXELS_UP_TO_SOURCE) {
        px = std::min(px, static_cast<int>((info.depth + 7) / 8));
        if (px == 0) px = 1;
    } else if (!rules.pixel && rules.narrow == PIXELS_INDEX_UNLESS_COLOUR) {
        // Info flag bit 1 forces 1-byte pixels. Otherwise bits 2 or 4 keep the requested size, and
        // neither bit set gives 1 byte.
        px = (info.flags & 1) ? 1 : (info.flags & 6) ? d : 1;
    }
    // Every narrowing rule stores 3-byte pixels as 4. PIXELS_AS_ASKED keeps 3.
    if (rules.narrow != PIXELS_AS_ASKED && px == 3) px = 4;

    // 3: the block: every frame when the rules want them and memory allows, else one.
    int frames = 1;
    uint8_t* block = nullptr;
    const auto all = static_cast<size_t>(info.images);
    switch (rules.frames) {
    case FRAMES_ICON:
        // Icons stack every image vertically with 4 bytes per image after the pixels. There is no
        // single-frame fallback: failure ends the decode.
        block = tryBlock(blockSize(info.width, info.height * info.images, static_cast<size_t>(px), 4 * all));
        if (!block) return IMAGE_NO_MEMORY;
        frames = images;
        break;
    case FRAMES_PASSES:
        // Only a file whose info reports interlace 1 tries the seven-pass block; others go
        // straight to the single-frame block.
        if (info.interlace != 1) break;
        // Seven full pictures plus the decoder's room. When that fails, the note records " [7/7]"
        // and a single frame is tried below.
        block = tryBlock(blockSize(info.width, info.height, static_cast<size_t>(px) * 7, rules.room));
        if (block) frames = 7;
        else if (note) std::snprintf(note, 32, " [%d/%d]", 7, 7);
        break;
    case FRAMES_ANIMATION:
        // Only when the scan went through the whole file: frames × px bytes a pixel, one more
        // for the decoder's canvas, the delays and a little room.
        if (info.flags != size || all <= 1) break;
        // Tries the chosen size, then 2, then 1, skipping any larger than px. With px 1 the 2 is
        // skipped and 1 is tried twice. A success also fixes the pixel size for the decode.
        for (int tryPx : {px, 2, 1}) {
            if (tryPx > px) continue;
            block = tryBlock(blockSize(info.width, info.height, all * tryPx + 1, 4 * all + 20));
            if (block) {
                px = tryPx;
                frames = images;
                break;
            }
        }
        // The note shows the frame count that did not fit, then a single frame is tried.
        if (!block && note) std::snprintf(note, 32, " [%d/%d]", images, images);
        break;
    default: break;
    }
    // Every case still without a block falls back to one frame at px; icons never get here without
    // one.
    if (!block) block = tryBlock(blockSize(info.width, info.height, px, rules.room));
    // Only rules allowing a smaller pixel retry with 2-byte pixels, and only from 3 or 4.
    if (!block && rules.smaller && px > 2) {
        px = 2;
        block = tryBlock(blockSize(info.width, info.height, px, rules.room));
    }
    if (!block) return IMAGE_NO_MEMORY;

    // 4: the decode step.
    const int start = screen.frameCounter;
    // Frame count above the low 8 bits, pixel size below: 7 passes of 4-byte pixels pass 7 << 8 |
    // 4 = 1796. Icons and single frames pass px alone.
    const int pixelFrames = rules.frames != FRAMES_ICON && frames > 1 ? frames << 8 | px : px;
    const int result = decoder.decode(block, data, size, pixelFrames, work, ctx);
    envSuffix(env, sizeof env, work);
    // px × 8 logs bits per pixel.
    platform::dbgprintf("viewer: decode_%s(%dbpp) returned: %d%s\n", decoder.step, px * 8, result, env);
    if (work) {
        viewerFree(work);   // before the picture, as the view keeps only the picture
        // Nulling the pointer stops the guard from freeing it a second time.
        work = nullptr;
    }
    if (rules.timed)
        platform::dbgprintf("viewer: decoded time %ld frames\n", static_cast<long>(screen.frameCounter - start));
    // A negative result is passed on. Under strict rules a positive result is also refused. Either
    // way the block is freed.
    if (result < 0 || (rules.strict && result != 0)) {
        viewerFree(block);
        return result < 0 ? result : IMAGE_REFUSED;
    }
    int pixelKind = px;
    // Scans the pixels of every decoded frame, not just the first.
    const bool scan = rules.scan == SCAN_ALWAYS || (rules.scan == SCAN_ALPHA && (info.flags & 4));
    if (scan && scanTransparency(block, static_cast<size_t>(info.width) * info.height * frames, px, imagePalette))
        pixelKind |= PIXEL_TRANSPARENT;
    // Seven decoded passes count as frames but never as an animation.
    const bool animated = rules.frames == FRAMES_ICON || (rules.frames == FRAMES_ANIMATION && frames > 1);
    *out = DecodedImage{block, w, h, pixelKind, frames, animated};
    return 0;
}

// Dithered 2-byte screens ask decoders for 4-byte pixels; other screens ask for their own size.
int viewPixelSize() {
    const int d = screen.pixelBytes;
    return d == 2 && screen.dither ? 4 : d;
}

namespace {

// Message number of the last decodeForView failure; 0 after success or an unknown type.
int g_decodeProblem = 0;

}  // namespace

// Clears `out`, `note` and the last problem before decoding, so a failure leaves them empty.
int decodeForView(int type, const uint8_t* data, size_t size, int pixelSize, DecodedImage* out, char* note) {
    if (note) note[0] = 0;
    *out = DecodedImage{};
    g_decodeProblem = 0;
    const FileKind* row = fileKind(type);
    // Types without picture rules return IMAGE_NOT_BUILT and leave the problem at 0.
    if (!row || !row->picture) return IMAGE_NOT_BUILT;
    // Any other requested size is treated as 4.
    if (pixelSize != 2 && pixelSize != 3 && pixelSize != 4) pixelSize = 4;
    const PictureRules& rules = *row->picture;
    const int rc = decodePicture(rules, data, size, pixelSize, out, note);
    // Out of memory gets its own message. Other negative codes ask the format's refusal callback,
    // or use the generic message when it has none.
    if (rc == IMAGE_NO_MEMORY)
        g_decodeProblem = MSG_OUT_OF_MEMORY;
    else if (rc < 0)
        g_decodeProblem = rules.refusal ? rules.refusal(data, size) : MSG_CAN_NOT_DECODE_THE;
    return rc;
}

// Refers to the most recent decodeForView call only.
int decodeProblem() { return g_decodeProblem; }

// ---- The view ----

struct ImageView {
    // Frames back to back, each width × height × pixel bytes, then the delay table when animated.
    // Not owned by the view.
    const uint8_t* image;
    int width, height;
    int kind;             // pixel kind (size + transparency)
    int pixel;            // pixel size
    int frames;
    // Nonzero when the step returns next and previous for L1, R1, up and down.
    int browse;
    // Set only when the open mode asks for it and there is more than one frame; playing also needs
    // the animation setting.
    int animated;
    // Transparent pictures are drawn with alpha on, never from the screen-format copy.
    int transparent;
    const uint8_t* delays;   // frames × 32-bit, or null
    uint8_t* copy;        // the still picture in the screen's pixel format, or null
    int frame;
    int64_t remaining;    // microseconds the frame still shows
    int frameTime;        // microseconds a screen frame lasts
    // screen.frameCounter at the last step, giving the screen frames elapsed.
    int lastCounter;
    // Top-left source pixel at 1:1; panY counts picture lines, not field lines.
    int panX, panY;
    int panHeld;          // frames L2 panning has been held
    int clearFrames;      // redraws that still clear the background
    // Drawing path used by the last redraw, reported through imageViewGeometry.
    int path;
    // After open, always points at titleLine.
    const char* title;
    char titleLine[kPathMax + 48];
};

namespace {

// Rebuilt from the view and the settings on every use, so toggling a setting needs no other
// update.
struct Geometry {
    int areaX, areaY, areaW, areaH;   // frame-buffer pixels, field lines in field modes
    int shownW, shownH;               // on the screen (field lines)
    int x, y;                         // top-left of the shown picture
    int visW, visH;                   // the part inside the area
    int lines;                        // 2 in field modes: picture lines a screen line stands for
    // True when every shown pixel is one source pixel, which the row and point paths need.
    bool oneToOne;
    // Chooses the reduction path over nearest sampling.
    bool reduce;
    // Magnification factors from modeFactors; the fit divides by them.
    int gx, gy;
    double aspect;
};

bool typeIn(int type, std::initializer_list<int> list) {
    for (int t : list)
        if (t == type) return true;
    return false;
}

// Magnification factors and the pixel aspect of the mode in use.
void modeFactors(int& gx, int& gy, double& aspect) {
    // A mode index outside the table uses entry 1. The starting factors are 4 × (mag + 1),
    // narrowed for the listed screen types.
    const VideoMode& rec = videoModes[screen.mode >= 0 && screen.mode < kVideoModes ? screen.mode : 1];
    const int type = screen.type;
    gx = 4 * (rec.magX + 1);
    gy = 4 * (rec.magY + 1);
    if (typeIn(type, {80, 83, 208, 211}) || (type >= 16 && type <= 59)) gx = 2 * (rec.magX + 1);
    if (typeIn(type, {2, 3, 130, 131})) gx = rec.magX + 1;
    const ImageViewSettings& s = imageViewSettings;
    aspect = 1.0;
    if (s.pixelAspect) {
        if (typeIn(type, {2, 80, 130, 208})) aspect = s.sdtvAspect ? 0.825 : 1.1;
        else if (typeIn(type, {3, 83, 131, 211})) aspect = s.sdtvAspect ? 0.6875 : 11.0 / 12.0;
    } else if (s.sdtvAspect && typeIn(type, {2, 3, 80, 83, 130, 131, 208})) {
        aspect = 0.75;
    }
    // This field variant ignores the mode's magnification and aspect.
    if (screen.fieldRendering && screen.fieldVariant == 2) {
        gx = gy = 4;
        aspect = 1.0;
    }
}

// Whether a picture shown at this size is drawn as one shape per source pixel.
bool reduces(const ImageView& v, int shownW, int shownH, int lines) {
    // Ratios of shown to source size, in picture lines for height. Example: 1000 pixels wide shown
    // at 600 gives 0.6, under 0.67, so it reduces.
    const double scaleX = static_cast<double>(shownW) / v.width;
    const double scaleY = static_cast<double>(shownH) * lines / v.height;
    return scaleX < 0.67 || scaleY < (lines == 2 ? 0.85 : 0.83);
}

Geometry geometry(const ImageView& v) {
    Geometry g{};
    const ImageViewSettings& s = imageViewSettings;
    modeFactors(g.gx, g.gy, g.aspect);
    const bool field = screen.fieldRendering != 0;
    g.lines = field ? 2 : 1;
    // Fullscreen takes the whole screen; otherwise the area starts under the list.
    if (s.fullscreen) {
        g.areaX = 0;
        g.areaY = 0;
        g.areaW = screen.width;
        g.areaH = screen.height;
    } else {
        g.areaX = 0;
        g.areaY = listTop();
        g.areaW = screen.width;
        // The area height comes from the text rows, kept at least 1 and at most the space below
        // the list top.
        g.areaH = std::clamp(linePitch * (textRows - 6 + 1) - 1, 1, std::max(1, screen.height - g.areaY));
    }
    if (s.fit) {
        // k shrinks the source by k pixels only when working out the scale. Example: gx = gy = 4,
        // aspect 1, one line, area 640×400, picture 1280×800: sx = sy = 2, so shown = 1280 × 2 / 4
        // = 640 by 800 × 2 / 4 = 400.
        auto fitted = [&](int k) {
            const double wk = std::max(1, v.width - k), hk = std::max(1, v.height - k);
            const double sx = g.areaW * g.gx / g.aspect / wk;
            const double sy = static_cast<double>(g.areaH) * g.gy * g.lines / hk;
            const double scale = std::min(sx, sy);
            // The small addition keeps a size that comes out whole from landing one pixel short.
            g.shownW = std::max(1, static_cast<int>(v.width * scale * g.aspect / g.gx + 1e-6));
            g.shownH = std::max(1, static_cast<int>(v.height * scale / g.lines / g.gy + 1e-6));
        };
        fitted(0);
        // Smoothed reductions are shaded between pixel centres: one pixel fewer to spread.
        // Other scales take whole pixels, so the last row and column must stay inside.
        if (s.smoothing && !field && reduces(v, g.shownW, g.shownH, g.lines)) {
            const int w0 = g.shownW, h0 = g.shownH;
            fitted(1);
            if (!reduces(v, g.shownW, g.shownH, g.lines)) g.shownW = w0, g.shownH = h0;
        }
    } else {
        // Without fitting, field modes show half the lines, rounded up: 481 lines show as 241.
        g.shownW = v.width;
        g.shownH = std::max(1, (v.height + g.lines - 1) / g.lines);
    }
    // A larger picture is clipped to the area and pinned to its edge; a smaller one is centred.
    g.visW = std::min(g.shownW, g.areaW);
    g.visH = std::min(g.shownH, g.areaH);
    g.x = g.areaX + std::max(0, (g.areaW - g.shownW) / 2);
    g.y = g.areaY + std::max(0, (g.areaH - g.shownH) / 2);
    // Always 1:1 when fitting is off.
    g.oneToOne = !s.fit || (g.shownW == v.width && g.shownH * g.lines == v.height);
    g.reduce = !g.oneToOne && reduces(v, g.shownW, g.shownH, g.lines);
    return g;
}

// Pan limits: 0 when the picture fits. Y counts picture lines, so a field-mode area covers twice
// its height.
int maxPanX(const ImageView& v, const Geometry& g) { return std::max(0, v.width - g.areaW); }
int maxPanY(const ImageView& v, const Geometry& g) { return std::max(0, v.height - g.areaH * g.lines); }

// Places the pan by the offset cell. Example: offset 5 gives column 2, row 1, so panX = mx and
// panY = my / 2.
void defaultPosition(ImageView& v) {
    const Geometry g = geometry(v);
    const int offset = imageViewSettings.offset;
    const int column = offset % 3, row = offset / 3;
    const int mx = maxPanX(v, g), my = maxPanY(v, g);
    v.panX = column == 0 ? 0 : column == 1 ? mx / 2 : mx;
    v.panY = row == 0 ? 0 : row == 1 ? my / 2 : my;
    platform::dbgprintf("viewer: imgpos=%d(x=%d,y=%d), fullscreen=%d, hh=%d,%d, ofs=(%d,%d), size=%dx%d\n", offset,
                        column, row, imageViewSettings.fullscreen, g.areaY, g.areaH, v.panX, v.panY, g.shownW,
                        g.shownH);
}

void clampPan(ImageView& v) {
    const Geometry g = geometry(v);
    v.panX = std::clamp(v.panX, 0, maxPanX(v, g));
    v.panY = std::clamp(v.panY, 0, maxPanY(v, g));
}

// Delays are microseconds, matching remaining. Without a table a frame lasts two screen frames. A
// negative delay adds 3000000 (-500000 → 2500000). Zero shows for 1000000 on the last frame and
// two screen frames elsewhere.
int64_t delayOf(const ImageView& v, int frame) {
    if (!v.delays) return 2 * static_cast<int64_t>(v.frameTime);
    const int32_t d = static_cast<int32_t>(le32(v.delays + 4 * static_cast<size_t>(frame)));
    if (d < 0) return static_cast<int64_t>(d) + 3000000;
    if (d == 0) return frame == v.frames - 1 ? 1000000 : 2 * static_cast<int64_t>(v.frameTime);
    return d;
}

bool playing(const ImageView& v) { return v.animated && v.frames > 1 && imageViewSettings.animation; }

const uint8_t* frameBase(const ImageView& v) {
    // The offset of the current frame in the block.
    return v.image + static_cast<size_t>(v.frame) * v.width * v.height * v.pixel;
}

// ---- Drawing paths ----

int fieldParity() { return screen.fieldRendering ? (screen.drawBuffer & 1) : 0; }

// The image row a screen line of the shown picture stands for at 1:1.
int rowAt(const ImageView& v, const Geometry& g, int line) { return v.panY + line * g.lines + fieldParity(); }

// Pixels must be in the screen's format, since rows are uploaded as they are. Outside field modes,
// with no horizontal pan and the full width showing, one upload covers every row. Otherwise one
// row per screen line, every other row in field modes.
void drawRows(const ImageView& v, const Geometry& g, const uint8_t* pixels) {
    const int bpp = screen.pixelBytes;
    if (g.lines == 1 && v.panX == 0 && g.visW == v.width) {
        uploadImage(g.x, g.y, g.visW, std::min(g.visH, v.height - v.panY),
                    pixels + static_cast<size_t>(v.panY) * v.width * bpp);
        return;
    }
    for (int line = 0; line < g.visH; ++line) {
        const int row = rowAt(v, g, line);
        // Stops at the picture's bottom when the area is taller than what remains below the pan.
        if (row >= v.height) break;
        uploadImage(g.x, g.y + line, g.visW, 1, pixels + (static_cast<size_t>(row) * v.width + v.panX) * bpp);
    }
}

// Converts each source pixel to a colour through its pixel kind and draws two points per call,
// with a single point for an odd last column.
void drawPairs(const ImageView& v, const Geometry& g) {
    const uint8_t* base = frameBase(v);
    for (int line = 0; line < g.visH; ++line) {
        const int row = rowAt(v, g, line);
        if (row >= v.height) break;
        const uint8_t* p = base + (static_cast<size_t>(row) * v.width + v.panX) * v.pixel;
        for (int x = 0; x < g.visW; x += 2) {
            const uint32_t c1 = readImageColour(p + static_cast<size_t>(x) * v.pixel, v.kind);
            if (x + 1 < g.visW)
                drawPoints2(g.x + x, g.y + line, c1, g.x + x + 1, g.y + line,
                            readImageColour(p + static_cast<size_t>(x + 1) * v.pixel, v.kind));
            else
                drawPoint(g.x + x, g.y + line, c1);
        }
    }
}

// First screen line of this field at or below picture line `line`.
int fieldLine(int line, int lines, int parity) { return lines == 1 ? line : (line - parity + 1) / 2; }

// Draws a reduced picture either as one rectangle per source pixel or as shaded strips. Field
// modes always use rectangles.
void drawReduced(const ImageView& v, const Geometry& g) {
    const uint8_t* base = frameBase(v);
    const int parity = fieldParity();
    // Shown height in picture lines: twice the field lines in field modes.
    const int64_t picture = static_cast<int64_t>(g.shownH) * g.lines;   // picture lines
    if (!imageViewSettings.smoothing || g.lines == 2) {
        // Each source pixel as a rectangle at its scaled place.
        for (int j = 0; j < v.height; ++j) {
            const int y0 = fieldLine(static_cast<int>(j * picture / v.height), g.lines, parity);
            const int y1 = fieldLine(static_cast<int>((j + 1) * picture / v.height), g.lines, parity);
            if (y0 == y1) continue;
            const uint8_t* row = base + static_cast<size_t>(j) * v.width * v.pixel;
            for (int i = 0; i < v.width; ++i) {
                // The same mapping across; columns of zero width are skipped.
                const int x0 = static_cast<int>(static_cast<int64_t>(i) * g.shownW / v.width);
                const int x1 = static_cast<int>(static_cast<int64_t>(i + 1) * g.shownW / v.width);
                if (x0 == x1) continue;
                fillRect(g.x + x0, g.y + y0, g.x + x1, g.y + y1,
                         readImageColour(row + static_cast<size_t>(i) * v.pixel, v.kind));
            }
        }
        return;
    }
    // Smoothing: shaded strips between the centres of neighbouring source rows. Rows and
    // columns that land on the same screen line or column as the last one are passed over.
    std::vector<Vertex> strip;
    int lastLine = -1;
    int previousRow = -1;
    // Centre of row j in picture lines: (2j + 1) × picture / (2 × height).
    auto centreY = [&](int j) { return static_cast<int>((2 * j + 1) * picture / (2 * v.height)); };
    for (int j = 0; j < v.height; ++j) {
        const int y = centreY(j);
        // A row whose centre falls on the line just used is skipped, so strips never have zero
        // height.
        if (y == lastLine) continue;
        if (previousRow >= 0) {
            strip.clear();
            const uint8_t* top = base + static_cast<size_t>(previousRow) * v.width * v.pixel;
            const uint8_t* bottom = base + static_cast<size_t>(j) * v.width * v.pixel;
            int lastX = -1;
            for (int i = 0; i < v.width; ++i) {
                const int x = static_cast<int>((2 * static_cast<int64_t>(i) + 1) * g.shownW / (2 * v.width));
                // The last column is always kept, so the strip reaches the right edge.
                if (x == lastX && i != v.width - 1) continue;
                lastX = x;
                // Two vertices per column, the previous row's colour at its line and this row's
                // colour at its line.
                strip.push_back({g.x + x, g.y + lastLine, readImageColour(top + static_cast<size_t>(i) * v.pixel, v.kind)});
                strip.push_back({g.x + x, g.y + y, readImageColour(bottom + static_cast<size_t>(i) * v.pixel, v.kind)});
            }
            drawTriangleStrip(strip.data(), static_cast<int>(strip.size()));
        }
        previousRow = j;
        lastLine = y;
    }
}

// Opaque pictures are stretched in one call into a screen-format buffer the size of the visible
// part, then uploaded. Transparent ones, or a failed allocation, fall back to drawing point by
// point.
void drawSampled(const ImageView& v, const Geometry& g) {
    const int parity = fieldParity();
    const int bpp = screen.pixelBytes;
    if (!v.transparent) {
        auto* scratch = static_cast<uint8_t*>(viewerMalloc(static_cast<size_t>(g.visW) * g.visH * bpp));
        if (scratch) {
            const bool compositing = stretchCompositing;
            // Compositing is switched off for this call and restored after, so the scratch buffer
            // gets plain pixels.
            stretchCompositing = false;
            // Dither mode 2 in field modes, 1 otherwise, 0 on screens without dithering.
            const int dither = screen.dither ? (g.lines == 2 ? 2 : 1) : 0;
            // Enlargement and slight reduction take the nearest source pixel, smoothing or not.
            stretchblt(scratch, frameBase(v), g.visW, v.width, g.visH, v.height, bpp, v.pixel, 0, 0, 0, 0, g.shownW,
                       g.shownH, v.width, v.height, parity, dither, 0);
            stretchCompositing = compositing;
            uploadImage(g.x, g.y, g.visW, g.visH, scratch);
            viewerFree(scratch);
            return;
        }
    }
    // Point by point: the nearest source pixel of every screen pixel, blended by its alpha.
    const uint8_t* base = frameBase(v);
    const int64_t picture = static_cast<int64_t>(g.shownH) * g.lines;
    for (int line = 0; line < g.visH; ++line) {
        // The picture line this screen line stands for, with the field parity, scaled back to a
        // source row.
        const int row = static_cast<int>((static_cast<int64_t>(line) * g.lines + parity) * v.height / picture);
        if (row >= v.height) break;
        const uint8_t* p = base + static_cast<size_t>(row) * v.width * v.pixel;
        auto colourAt = [&](int x) {
            // Nearest source column: x × width / shownW.
            const int column = static_cast<int>(static_cast<int64_t>(x) * v.width / g.shownW);
            return readImageColour(p + static_cast<size_t>(column) * v.pixel, v.kind);
        };
        for (int x = 0; x < g.visW; x += 2) {
            if (x + 1 < g.visW) drawPoints2(g.x + x, g.y + line, colourAt(x), g.x + x + 1, g.y + line, colourAt(x + 1));
            else drawPoint(g.x + x, g.y + line, colourAt(x));
        }
    }
}

// Draws the title and status frame. The status message depends on browsing and frame count, and
// takes width, height, shown width and shown height.
void drawStatus(const ImageView& v, const Geometry& g) {
    const bool several = v.frames > 1;
    const int number = v.browse ? (several ? MSG_FRAME_ZOOM_BACK_NEXT_96 : MSG_FRAME_ZOOM_L1_PREV)
                                : (several ? MSG_FRAME_ZOOM_BACK_NEXT : MSG_FRAME_ZOOM_EXIT_SIZE);
    char status[256];
    // Fitted heights are reported in picture lines; unfitted ones as the source height.
    const int shownHeight = imageViewSettings.fit ? g.shownH * g.lines : v.height;
    std::snprintf(status, sizeof status, message(number), v.width, v.height, g.shownW, shownHeight);
    const char* title = v.title;
    char numbered[sizeof v.titleLine];
    if (several) {
        // Frame numbers count from 1.
        std::snprintf(numbered, sizeof numbered, "%s [%d/%d]", v.title, v.frame + 1, v.frames);
        title = numbered;
    }
    // A line longer than the screen keeps its keys; the sizes go to the top line's right
    // end, where the browser shows the free space.
    char* size = std::strstr(status, "SIZE:");
    // Splits only when the message has a "SIZE:" part and the line is wider than the screen minus
    // two character widths.
    const bool split = size && static_cast<int>(std::strlen(status)) * charPitch > screen.width - 2 * charPitch;
    char sizes[64] = "";
    if (split) {
        // Copies the sizes, then cuts the status just before them and the spaces in front, so the
        // keys stay on the bottom line.
        copyText(sizes, sizeof sizes, size);
        while (size > status && size[-1] == ' ') --size;
        *size = '\0';
    }
    drawScreenFrame(title, status);
    if (split) {
        const int width = static_cast<int>(std::strlen(sizes)) * charPitch;
        // Right-aligned on the top line, after the frame is drawn so it is not covered.
        drawString(sizes, screen.width - 2 * charPitch - width, topOffset, normalTextColour());
    }
}

void redraw(ImageView& v) {
    const Geometry g = geometry(v);
    // Transparent pictures always start from a cleared background; others clear only while
    // clearFrames counts down.
    if (v.transparent || v.clearFrames > 0) {
        clearScreen(backgroundColour());
        if (v.clearFrames > 0) --v.clearFrames;
    }
    if (v.transparent) setAlpha(true);
    const bool sameFormat = v.pixel == screen.pixelBytes && !v.transparent;
    // Picks the first path that fits: direct rows for 1:1 with a copy or a matching format,
    // converted points for other 1:1, reduction when reducing, otherwise nearest sampling.
    if (g.oneToOne && (v.copy || sameFormat)) {
        v.path = IMAGE_PATH_ROWS;
        drawRows(v, g, v.copy ? v.copy : frameBase(v));
    } else if (g.oneToOne) {
        v.path = IMAGE_PATH_POINTS;
        drawPairs(v, g);
    } else if (g.reduce) {
        v.path = IMAGE_PATH_REDUCE;
        drawReduced(v, g);
    } else {
        v.path = IMAGE_PATH_SAMPLE;
        drawSampled(v, g);
    }
    if (v.transparent) setAlpha(false);
    // The status is drawn last, over the area's edge.
    if (!imageViewSettings.fullscreen) drawStatus(v, g);
}

// Every redraw from now clears the background first (both buffers or fields).
void clearAll(ImageView& v) { v.clearFrames = std::max(1, screen.redrawFrames); }

// Panning with L2 and a direction held.
bool pan(ImageView& v, uint16_t held, int elapsed) {
    const uint16_t directions = PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT;
    // Letting go of L2 or every direction restarts the speed-up.
    if (!(held & PAD_L2) || !(held & directions)) {
        v.panHeld = 0;
        return false;
    }
    v.panHeld += elapsed;
    const int rate = screen.refreshRate > 0 ? screen.refreshRate : 60;
    // Speed rises with hold time: 1 under a second of frames, 2 from one second, 5 from three (180
    // frames at 60 Hz).
    const int speed = v.panHeld >= 3 * rate ? 5 : v.panHeld >= rate ? 2 : 1;
    // Pressure of right, left, up and down (0 on pads that do not report it).
    const PadPortState& port = pads.port[0];
    auto step = [&](int pressureIndex) {
        const int pressure = port.pressure[pressureIndex];
        // Pressure sets the step directly: pressure 255 over one frame moves 85. Without pressure
        // it is 4 × speed per frame, up to 20.
        return pressure > 0 ? elapsed * (pressure + 2) / 3 : elapsed * 4 * speed;
    };
    const int x0 = v.panX, y0 = v.panY;
    if (held & PAD_RIGHT) v.panX += step(0);
    if (held & PAD_LEFT) v.panX -= step(1);
    if (held & PAD_UP) v.panY -= step(2);
    if (held & PAD_DOWN) v.panY += step(3);
    clampPan(v);
    // True only when the pan moved after clamping, so pushing against an edge does not redraw.
    return v.panX != x0 || v.panY != y0;
}

// Advances the animation by the frames elapsed. True when the shown frame changed.
bool animate(ImageView& v, int elapsed) {
    // Spends the elapsed screen time against the frame's remaining delay, moving on as often as
    // the delays allow.
    if (!playing(v)) return false;
    v.remaining -= static_cast<int64_t>(elapsed) * v.frameTime;
    const int start = v.frame;
    // At most 60 frames per call; a longer backlog leaves remaining at or below 0, which still
    // reports a change so later steps continue.
    for (int skipped = 0; v.remaining <= 0 && skipped < 60; ++skipped) {
        v.frame = (v.frame + 1) % v.frames;
        v.remaining += delayOf(v, v.frame);
    }
    return v.frame != start || v.remaining <= 0;
}

}  // namespace

// Creates a view of a decoded picture; pixelFrames packs the pixel kind into the low byte (its low
// 4 bits being the pixel size) and the frame count above it. Returns null for a null image, a
// non-positive size or a failed allocation. The image stays the caller's and must outlive the
// view.
ImageView* imageViewOpen(int mode, const char* title, const uint8_t* image, int width, int height, int pixelFrames) {
    if (!image || width <= 0 || height <= 0) return nullptr;
    auto* v = static_cast<ImageView*>(viewerMalloc(sizeof(ImageView)));
    if (!v) return nullptr;
    std::memset(v, 0, sizeof *v);
    v->image = image;
    v->width = width;
    v->height = height;
    v->kind = pixelFrames & 0xFF;
    v->pixel = v->kind & 15;
    // A pixel size outside 1..4 is read as 4.
    if (v->pixel < 1 || v->pixel > 4) v->pixel = 4;
    v->frames = std::max(1, pixelFrames >> 8);
    v->browse = (mode & IMAGE_BROWSE) != 0;
    v->animated = (mode & IMAGE_ANIMATED) != 0 && v->frames > 1;
    v->transparent = (v->kind & PIXEL_TRANSPARENT) != 0;
    v->title = title ? title : "";
    // The title is copied and cut to fit titleLine.
    std::snprintf(v->titleLine, sizeof v->titleLine, "%s", v->title);
    v->title = v->titleLine;
    const size_t pixels = static_cast<size_t>(width) * height * v->pixel * v->frames;
    // The delay table follows the frames, padded to 4 bytes: 3×3 pixels, 1 byte, 2 frames gives 18
    // bytes, so delays start at 20.
    if (v->animated) v->delays = image + alignUp4(pixels);

    platform::dbgprintf("vi: bpp=%d, dither=%d, screen_depth:%d (%d) size=%4dx%4d\n", v->kind, screen.dither,
                        screen.pixelBytes, screen.psm, width, height);
    // A still picture in another pixel format gets a copy in the screen's, so that 1:1 is a
    // straight row copy.
    if (v->frames == 1 && v->pixel != screen.pixelBytes && !v->transparent) {
        v->copy = static_cast<uint8_t*>(viewerMalloc(static_cast<size_t>(width) * height * screen.pixelBytes));
        if (v->copy) {
            const bool compositing = stretchCompositing;
            stretchCompositing = false;
            stretchblt(v->copy, image, width, width, height, height, screen.pixelBytes, v->pixel, 0, 0, 0, 0, width,
                       height, width, height, 0, 1, 0);
            stretchCompositing = compositing;
        }
    }
    // Animation: frame 0 with its delay, or the last frame when animation is off.
    const int rate = screen.refreshRate > 0 ? screen.refreshRate : 60;
    // Microseconds per screen frame, rounded: 60 Hz gives (33333 + 1) / 2 = 16667; 50 Hz gives
    // 20000.
    v->frameTime = (2000000 / rate + 1) / 2;
    if (v->animated) {
        for (int i = 0; i < v->frames; ++i)
            platform::dbgprintf("viewer: delay[%3d]=%8d\n", i, static_cast<int>(le32(v->delays + 4 * i)));
        platform::dbgprintf("viewer: delay_scrn=%8d\n", v->frameTime);
    }
    // Starts at frame 0 when playing, otherwise on the last frame.
    v->frame = playing(*v) ? 0 : v->frames - 1;
    v->remaining = delayOf(*v, v->frame);
    v->lastCounter = screen.frameCounter;

    int gx, gy;
    double aspect;
    modeFactors(gx, gy, aspect);
    const VideoMode& rec = videoModes[screen.mode >= 0 && screen.mode < kVideoModes ? screen.mode : 1];
    platform::dbgprintf("viewer: gx=%d, gy=%d, magx=%d, magy=%d\n", gx, gy, rec.magX, rec.magY);
    // The pan needs the geometry, so it is set after every field above. The first redraws clear
    // the background.
    defaultPosition(*v);
    clearAll(*v);
    setRedraw();
    return v;
}

// Handles one screen frame of input and drawing. Returns -1 to continue, or IMAGE_LEAVE,
// IMAGE_NEXT or IMAGE_PREVIOUS.
int imageViewStep(ImageView* view) {
    ImageView& v = *view;
    readPads();
    const uint16_t fresh = pads.fresh;
    const uint16_t held = pads.pressed;
    // Holding L2 frees Square and the directions for recentring and panning.
    const bool second = (held & PAD_L2) != 0;
    const int now = screen.frameCounter;
    // Elapsed is never negative, even if the counter goes back.
    const int elapsed = std::max(0, now - v.lastCounter);
    v.lastCounter = now;
    bool changed = false;

    // Leaving is checked before any other key, so a press of several keys leaves.
    if (fresh & (PAD_TRIANGLE | PAD_CROSS | PAD_SELECT)) return IMAGE_LEAVE;
    if (v.browse) {
        // Without L2, down and up also browse; with it they pan.
        if ((fresh & PAD_R1) || (!second && (fresh & PAD_DOWN))) return IMAGE_NEXT;
        if ((fresh & PAD_L1) || (!second && (fresh & PAD_UP))) return IMAGE_PREVIOUS;
    }
    // The area changes size, so both buffers are cleared and the pan is clamped again.
    if (fresh & PAD_CIRCLE) {
        imageViewSettings.fullscreen ^= 1;
        clearBuffers(backgroundColour());
        clampPan(v);
        clearAll(v);
        changed = true;
    }
    if ((fresh & PAD_SQUARE) && !second) {
        // Turning fitting off restores the default position.
        imageViewSettings.fit ^= 1;
        if (!imageViewSettings.fit) defaultPosition(v);
        clearAll(v);
        changed = true;
    }
    // Smoothing never toggles in field rendering, where reductions ignore it.
    if ((fresh & PAD_R2) && !screen.fieldRendering) {
        imageViewSettings.smoothing ^= 1;
        clearAll(v);
        changed = true;
    }
    if (fresh & PAD_START) {
        imageViewSettings.animation ^= 1;
        // Restarting restores the current frame's full delay.
        if (imageViewSettings.animation) v.remaining = delayOf(v, v.frame);
        changed = true;
    }
    if (v.frames > 1 && !second && (fresh & (PAD_LEFT | PAD_RIGHT))) {
        // Stepping wraps: left from frame 0 of 5 gives 4. The animation does not advance on the
        // step a frame is chosen.
        if (fresh & PAD_LEFT) v.frame = (v.frame + v.frames - 1) % v.frames;
        if (fresh & PAD_RIGHT) v.frame = (v.frame + 1) % v.frames;
        // A frame chosen while playing stays a little longer than its delay.
        v.remaining = delayOf(v, v.frame) + 30 * static_cast<int64_t>(v.frameTime);
        changed = true;
    } else if (animate(v, elapsed)) {
        changed = true;
    }
    // L2 and Square return to the default position, redrawing only if it moved.
    if (second && (held & PAD_SQUARE)) {
        const int x0 = v.panX, y0 = v.panY;
        defaultPosition(v);
        changed |= v.panX != x0 || v.panY != y0;
    } else if (!imageViewSettings.fit && pan(v, held, elapsed)) {
        changed = true;
    }

    if (changed) setRedraw();
    // Redraws on this step's changes or on any redraw requested elsewhere.
    if (needRedraw()) redraw(v);
    present();
    return -1;
}

// Frees the copy and the view, not the picture; a null view is ignored.
void imageViewClose(ImageView* view) {
    if (!view) return;
    if (view->copy) viewerFree(view->copy);
    viewerFree(view);
    setRedraw();
}

// The view must not be null; the geometry is worked out afresh.
ImageViewGeometry imageViewGeometry(const ImageView* view) {
    const ImageView& v = *view;
    const Geometry g = geometry(v);
    return ImageViewGeometry{g.areaX, g.areaY, g.areaW, g.areaH, g.x, g.y, g.shownW, g.shownH,
                             v.panX, v.panY, v.frame, v.path};
}

// Runs a view until a step returns a result, or returns IMAGE_LEAVE when the view cannot be
// opened.
int showImage(int mode, const char* title, const uint8_t* image, int width, int height, int pixelFrames) {
    ImageView* view = imageViewOpen(mode, title, image, width, height, pixelFrames);
    if (!view) return IMAGE_LEAVE;
    int result;
    while ((result = imageViewStep(view)) < 0) {
    }
    imageViewClose(view);
    return result;
}

}  // namespace koru
