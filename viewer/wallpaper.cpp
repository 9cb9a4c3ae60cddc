// Wallpaper and the per-frame idle hook. Log prefix "wallpapersetup: ".
#include "viewer/wallpaper.h"

#include "core/boot.h"
#include "core/filetype.h"
#include "core/pads.h"
#include "core/path.h"
#include "core/viewer_alloc.h"
#include "device/device.h"
#include "display/draw.h"
#include "display/screenshot.h"
#include "image/decode.h"
#include "image/image.h"
#include "image/stretch.h"
#include "platform/platform.h"
#include "settings/message.h"
#include "settings/settings.h"
#include "viewer/image_view.h"
#include "viewer/viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int kMaxWidth = 2048;   // the widest area a placement uses and an upload moves
constexpr size_t kMaxWallpaperFile = 0x1C00000;

// Record 1: mode, placement, brightness, contrast, source x/y/w/h, screen x/y/w/h.
enum : int {
    REC_MODE = 0,
    REC_PLACEMENT = 1,
    REC_BRIGHTNESS = 2,
    REC_SOURCE = 4,
    REC_SCREEN = 8,
};

// What a build depends on besides the path and the placement.
struct ModeKey {
    int mode, width, height, psm, field;
    bool operator==(const ModeKey&) const = default;
};

ModeKey currentMode() {
    return {screen.mode, screen.width, screen.height, screen.psm, screen.fieldRendering};
}

struct WallpaperState {
    // Screen buffer: `halves` field halves of rowWidth x halfRows pixels.
    uint8_t* buffer = nullptr;
    size_t bufferSize = 0;
    int rowWidth = 0, halfRows = 0, halves = 1, pixelBytes = 0, psm = -1;
    int width = 0, height = 0;   // the screen the buffer was made for
    int state = 0;
    // Cache: the raw file or the decoded picture, and the path it came from.
    uint8_t* cacheFile = nullptr;
    size_t cacheFileSize = 0;
    uint8_t* cacheImage = nullptr;
    ImageInfo cacheInfo{};
    int cachePixel = 0;
    bool cacheTransparent = false;
    char cachePath[kSettingPath] = {};
    bool cachingAllowed = true;
    bool decodedAllowed = true;
    // The last build.
    char lastPath[kSettingPath] = {};
    int lastPlacement = -1;
    ModeKey lastMode{-1, 0, 0, 0, 0};
    bool l3Stepped = false;   // the L3 press held now has stepped the state
};
WallpaperState g_wp;

int alignUp(int value, int unit) { return (value + unit - 1) / unit * unit; }

void releaseBuffer() {
    if (g_wp.buffer) drawFree(g_wp.buffer);
    g_wp.buffer = nullptr;
    g_wp.bufferSize = 0;
    g_wp.psm = -1;
    g_wp.state = 0;
}

bool hasCache() { return g_wp.cacheFile || g_wp.cacheImage; }

uint8_t* halfRow(int half, int row) {
    return g_wp.buffer + (static_cast<size_t>(half) * g_wp.halfRows + static_cast<size_t>(row)) *
                             static_cast<size_t>(g_wp.rowWidth) * static_cast<size_t>(g_wp.pixelBytes);
}

// ---- Building ----

// The decoded picture to place, owned or borrowed from the cache.
struct Picture {
    uint8_t* pixels = nullptr;
    ImageInfo info{};
    int pixel = 0;   // pixel size 1, 2, 3 or 4
    bool transparent = false;
    bool owned = false;
};

void setFailure(const char* reason) {
    drawTitle(message(MSG_WALLPAPER_WAS_FAILED));
    std::snprintf(statusLine, sizeof statusLine, "Wallpaper: %s", reason);
    platform::dbgprintf("wallpapersetup: %s\n", reason);
}

// Decodes `data`. False with the reason given to the user.
bool decodePicture(const uint8_t* data, size_t size, Picture& out) {
    drawTitle(message(MSG_PROCESSING_WALLPAPER));
    const int type = formatcheck(data, size);
    // The decoder from the picture column of the viewer's table of file kinds.
    const FileKind* kind = fileKind(type);
    const ImageDecoder* decoder = kind && kind->picture ? kind->picture->decoder : nullptr;
    if (isImageType(type) && !decoder) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "%s pictures cannot be decoded yet", imageDecoderName(type));
        setFailure(reason);
        return false;
    }
    ImageInfo info{};
    const int found = decoder ? info_image(*decoder, &info, data, size, viewerImageContext()) : 0;
    platform::dbgprintf("wallpapersetup: info_image returned: %d\n", found);
    if (found <= 0 || info.width == 0 || info.height == 0) {
        setFailure(isImageType(type) ? "the picture cannot be decoded" : "not a picture");
        return false;
    }
    platform::dbgprintf("wallpapersetup: info data: %d,%dx%d(%dbpp),%d image(s)\n", static_cast<int>(info.kind),
                        static_cast<int>(info.width), static_cast<int>(info.height), static_cast<int>(info.depth),
                        static_cast<int>(info.images));
    // Decode at the screen's depth (16-bit screens with dithering take full colour and
    // dither while placing); memory short: 2 bytes, then palette indices.
    int pixel = screen.pixelBytes == 2 && !screen.dither ? 2 : 4;
    const uint64_t pixels = uint64_t{info.width} * info.height;
    uint8_t* dest = nullptr;
    for (;;) {
        const uint64_t bytes = pixels * static_cast<uint64_t>(pixel) + info.extraBytes + 32;
        if (bytes <= kMaxWallpaperFile) dest = static_cast<uint8_t*>(viewerMalloc(static_cast<size_t>(bytes)));
        if (dest || pixel == 1) break;
        pixel = pixel > 2 ? 2 : 1;
    }
    if (!dest) {
        setFailure("not enough memory");
        return false;
    }
    bool transparent = false;
    const int rc = decode_image(*decoder, dest, data, size, pixel, viewerImageContext(), &info, &transparent);
    platform::dbgprintf("wallpapersetup: decode_image(%dbpp) returned: %d\n", pixel * 8, rc);
    if (rc != 0) {
        viewerFree(dest);
        setFailure(rc == -2 ? "not enough memory" : "the picture cannot be decoded");
        return false;
    }
    out.pixels = dest;
    out.info = info;
    out.pixel = pixel;
    out.transparent = transparent;
    out.owned = true;
    return true;
}

// Fills the buffer with color_background in its own format; 16-bit buffers with
// dithering get the dither pattern of a flat area of that colour.
void fillBackground() {
    const uint32_t colour = backgroundColour();
    const int pb = g_wp.pixelBytes;
    if (pb == 2 && screen.dither) {
        // A 2 x 2 block of the colour made into the repeating pattern: 4 x 4 for one
        // picture, 4 x 2 a field half (each half with its row phase).
        uint32_t block[4] = {colour, colour, colour, colour};
        for (int half = 0; half < g_wp.halves; ++half) {
            const int rows = g_wp.halves == 2 ? 2 : 4;
            uint16_t pattern[4 * 4];
            stretchCompositing = false;
            stretchblt(pattern, block, 4, 2, rows, 2, 2, 4, 0, 0, 0, 0, 4, rows, 2, 2, half, g_wp.halves == 2 ? 2 : 1,
                       0);
            for (int r = 0; r < g_wp.halfRows; ++r) {
                auto* row = reinterpret_cast<uint16_t*>(halfRow(half, r));
                const uint16_t* p = pattern + (r % rows) * 4;
                for (int x = 0; x < g_wp.rowWidth; ++x) row[x] = p[x & 3];
            }
        }
        return;
    }
    uint8_t one[4];
    if (pb == 2) {
        const uint16_t v = quantiseTo16(colour, 0, 0);
        one[0] = static_cast<uint8_t>(v);
        one[1] = static_cast<uint8_t>(v >> 8);
    } else {
        one[0] = static_cast<uint8_t>(colour);
        one[1] = static_cast<uint8_t>(colour >> 8);
        one[2] = static_cast<uint8_t>(colour >> 16);
        one[3] = 0x80;
    }
    for (int half = 0; half < g_wp.halves; ++half)
        for (int r = 0; r < g_wp.halfRows; ++r) {
            uint8_t* row = halfRow(half, r);
            for (int x = 0; x < g_wp.rowWidth; ++x) std::memcpy(row + x * pb, one, static_cast<size_t>(pb));
        }
}

// The picture in the buffer's pixel format at 1:1 (full height), or the picture itself when
// it already is. Null when memory is short.
uint8_t* convertedAtOneToOne(const Picture& pic, bool& owned) {
    owned = false;
    if (pic.pixel == g_wp.pixelBytes && !pic.transparent) return pic.pixels;
    const int w = static_cast<int>(pic.info.width), h = static_cast<int>(pic.info.height);
    auto* out = static_cast<uint8_t*>(viewerMalloc(static_cast<size_t>(w) * h * g_wp.pixelBytes));
    if (!out) return nullptr;
    stretchCompositing = pic.transparent;
    stretchblt(out, pic.pixels, w, w, h, h, g_wp.pixelBytes, pic.pixel, 0, 0, 0, 0, w, h, w, h, 0,
               screen.dither ? 1 : 0, 0);
    stretchCompositing = false;
    owned = true;
    return out;
}

// Copies picture rows into the buffer: picture line py of the screen shows image row
// rowOf(py) (or nothing for -1), columns from image column `srcX` at screen column `dstX`.
template <typename RowOf>
void copyRows(const uint8_t* image, int imageWidth, int screenHeight, int dstX, int srcX, int columns, RowOf rowOf) {
    const int pb = g_wp.pixelBytes;
    for (int py = 0; py < screenHeight; ++py) {
        const int iy = rowOf(py);
        if (iy < 0) continue;
        uint8_t* dst = halfRow(py % g_wp.halves, py / g_wp.halves) + static_cast<size_t>(dstX) * pb;
        const uint8_t* src = image + (static_cast<size_t>(iy) * imageWidth + static_cast<size_t>(srcX)) * pb;
        std::memcpy(dst, src, static_cast<size_t>(columns) * pb);
    }
}

struct Geometry {
    int sx, sy, sw, sh;   // source rectangle used
    int dx, dy, dw, dh;   // screen rectangle covered (picture lines)
};

// Places the picture into the buffer. False when memory ran out.
bool placePicture(const Picture& pic, int placement, Geometry& g) {
    const int iw = static_cast<int>(pic.info.width), ih = static_cast<int>(pic.info.height);
    const int screenW = std::min(g_wp.width, kMaxWidth);
    const int screenH = g_wp.height * g_wp.halves;   // picture lines
    const int f = g_wp.halves;
    platform::dbgprintf("wallpapersetup: clipmode:%d\n", placement);
    if (placement == WALLPAPER_CENTER || placement == WALLPAPER_TILE) {
        bool owned = false;
        uint8_t* image = convertedAtOneToOne(pic, owned);
        if (!image) return false;
        if (placement == WALLPAPER_CENTER) {
            // Centred and clipped on every side: a larger picture shows its middle.
            const int dx = (screenW - iw) / 2, dy = (screenH - ih) / 2;
            const int x1 = std::max(dx, 0), x2 = std::min(dx + iw, screenW);
            const int y1 = std::max(dy, 0), y2 = std::min(dy + ih, screenH);
            if (x1 < x2)
                copyRows(image, iw, screenH, x1, x1 - dx, x2 - x1,
                         [&](int py) { return py >= y1 && py < y2 ? py - dy : -1; });
            g = {x1 - dx, y1 - dy, std::max(x2 - x1, 0), std::max(y2 - y1, 0), x1, y1, std::max(x2 - x1, 0),
                 std::max(y2 - y1, 0)};
        } else {
            for (int x = 0; x < screenW; x += iw) {
                const int columns = std::min(iw, screenW - x);
                copyRows(image, iw, screenH, x, 0, columns, [&](int py) { return py % ih; });
            }
            g = {0, 0, iw, ih, 0, 0, screenW, screenH};
        }
        if (owned) viewerFree(image);
        return true;
    }
    // Scaled: one scale (inside, outside) or one per axis (stretch).
    const double scaleX = static_cast<double>(screenW) / iw;
    const double scaleY = static_cast<double>(screenH) / ih;
    double sx = scaleX, sy = scaleY;
    if (placement == WALLPAPER_FIT_INSIDE) sx = sy = std::min(scaleX, scaleY);
    if (placement == WALLPAPER_FIT_OUTSIDE) sx = sy = std::max(scaleX, scaleY);
    const int dw = std::max(1, static_cast<int>(sx * iw + 0.5));
    const int dh = std::max(1, static_cast<int>(sy * ih / f + 0.5));   // rows of one half
    const int dx = (screenW - dw) / 2;
    const int dy = (g_wp.height - dh) / 2;
    const int dither = screen.dither ? (f == 2 ? 2 : 1) : 0;
    stretchCompositing = pic.transparent;
    for (int half = 0; half < f; ++half)
        stretchblt(halfRow(half, 0), pic.pixels, g_wp.rowWidth, iw, g_wp.halfRows, ih, g_wp.pixelBytes, pic.pixel, dx,
                   dy, 0, 0, dw, dh, iw, ih, half, dither, 1);
    stretchCompositing = false;
    // What part of the picture shows, in picture pixels (the rest is cropped).
    const int x1 = std::max(dx, 0), x2 = std::min(dx + dw, screenW);
    const int y1 = std::max(dy, 0), y2 = std::min(dy + dh, g_wp.height);
    g.dx = x1;
    g.dy = y1 * f;
    g.dw = x2 - x1;
    g.dh = (y2 - y1) * f;
    g.sx = static_cast<int>((x1 - dx) / sx);
    g.sy = static_cast<int>((y1 - dy) * f / sy);
    g.sw = std::min(iw - g.sx, static_cast<int>(g.dw / sx + 0.5));
    g.sh = std::min(ih - g.sy, static_cast<int>(g.dh / sy + 0.5));
    platform::dbgprintf("wallpapersetup: screen:(%d,%d)-(%dx%d), src:(%d,%d)-(%dx%d)\n", g.dx, g.dy, g.dw, g.dh, g.sx,
                        g.sy, g.sw, g.sh);
    return true;
}

// (Re)allocates the buffer for the current screen. False when memory is short.
bool prepareBuffer() {
    const int halves = screen.fieldRendering ? 2 : 1;
    const int rowWidth = alignUp(screen.width, 64);
    const int halfRows = alignUp(screen.height, 64);
    const size_t size =
        static_cast<size_t>(rowWidth) * static_cast<size_t>(halfRows) * static_cast<size_t>(halves) * screen.pixelBytes;
    if (!g_wp.buffer || g_wp.bufferSize != size) {
        if (g_wp.buffer) drawFree(g_wp.buffer);
        g_wp.buffer = static_cast<uint8_t*>(drawMalloc(size));
        g_wp.bufferSize = g_wp.buffer ? size : 0;
        platform::dbgprintf("wallpapersetup: scrnbuff: %08X, scrnsize: %d\n", addressOf(g_wp.buffer),
                            static_cast<int>(g_wp.bufferSize));
        if (!g_wp.buffer) return false;
    }
    g_wp.rowWidth = rowWidth;
    g_wp.halfRows = halfRows;
    g_wp.halves = halves;
    g_wp.pixelBytes = screen.pixelBytes;
    g_wp.psm = screen.psm;
    g_wp.width = screen.width;
    g_wp.height = screen.height;
    return true;
}

// Loads the wallpaper file whole (unpacked when `autodecode` allows). False with the reason shown.
bool loadSource(const char* path, uint8_t** data, size_t* size) {
    drawTitle(message(MSG_LOADING_WALLPAPER));
    uint8_t* raw = nullptr;
    size_t rawSize = 0;
    if (loadViewerFile(path, &raw, &rawSize, false) != 0) {
        setFailure("cannot read the file");
        return false;
    }
    platform::dbgprintf("wallpapersetup: size: %d\n", static_cast<int>(rawSize));
    platform::dbgprintf("wallpapersetup: loading %s\n", path);
    uint8_t* unpacked = nullptr;
    size_t unpackedSize = 0;
    if (viewerUnpack(raw, rawSize, &unpacked, &unpackedSize) == 1) {
        viewerFree(raw);
        raw = unpacked;
        rawSize = unpackedSize;
    }
    *data = raw;
    *size = rawSize;
    return true;
}

void setSystemPalette() {
    buildBasicPalette(imagePalette.colour, 0);
    buildCubePalette(imagePalette.colour, 32);
    imagePalette.set = true;
}

}  // namespace

// ---- Public ----

int wallpaperState() { return g_wp.buffer ? g_wp.state : 0; }

void removeWallpaperCache() {
    if (g_wp.cacheFile) viewerFree(g_wp.cacheFile);
    if (g_wp.cacheImage) viewerFree(g_wp.cacheImage);
    g_wp.cacheFile = nullptr;
    g_wp.cacheImage = nullptr;
    g_wp.cacheFileSize = 0;
    g_wp.cachePath[0] = 0;
    platform::dbgprintf("wallpapersetup: wallpaper cache removed\n");
}

void removeWallpaper() {
    if (hasCache()) removeWallpaperCache();
    releaseBuffer();
    g_wp = WallpaperState{};
}

void setWallpaperCaching(int decodedAllowed) {
    g_wp.cachingAllowed = true;
    g_wp.decodedAllowed = decodedAllowed != 0;
}

int wallpapersetup(int force) {
    const char* path = setting->wallpaperpath;
    int32_t* record = setting->wallpaper[0];
    platform::dbgprintf("wallpapersetup: flag:%d, src:%s\n", force, path);
    const int mode = std::clamp<int>(record[REC_MODE], 0, 2);
    const int placement = std::clamp<int>(record[REC_PLACEMENT], 0, 4);
    if (mode == WALLPAPER_OFF || !path[0]) {
        releaseBuffer();
        return 0;
    }
    const ModeKey key = currentMode();
    const bool same = std::strcmp(path, g_wp.lastPath) == 0;
    if (!force && g_wp.buffer && same && placement == g_wp.lastPlacement && key == g_wp.lastMode) return g_wp.state;

    if (!prepareBuffer()) {
        releaseBuffer();
        setFailure("not enough memory");
        return 0;
    }

    // Source: the cache when it holds this path, else the file.
    Picture pic{};
    uint8_t* file = nullptr;   // the file read now, unless it became the cache
    size_t fileSize = 0;
    bool ok = true;
    if (hasCache() && std::strcmp(g_wp.cachePath, path) == 0) {
        if (g_wp.cacheImage) {
            platform::dbgprintf("wallpapersetup: use old image cache\n");
            pic = {g_wp.cacheImage, g_wp.cacheInfo, g_wp.cachePixel, g_wp.cacheTransparent, false};
        } else {
            platform::dbgprintf("wallpapersetup: use old file cache\n");
            ok = decodePicture(g_wp.cacheFile, g_wp.cacheFileSize, pic);
        }
    } else {
        if (hasCache()) {
            removeWallpaperCache();
            platform::dbgprintf("wallpapersetup: old cache removed\n");
        }
        ok = loadSource(path, &file, &fileSize);
        if (ok && g_wp.cachingAllowed && !g_wp.decodedAllowed) {
            g_wp.cacheFile = file;
            g_wp.cacheFileSize = fileSize;
            copyText(g_wp.cachePath, sizeof g_wp.cachePath, path);
            platform::dbgprintf("wallpapersetup: cached file: %s ( %d bytes )\n", path, static_cast<int>(fileSize));
            file = nullptr;
        }
        if (ok) ok = decodePicture(g_wp.cacheFile ? g_wp.cacheFile : file, g_wp.cacheFile ? g_wp.cacheFileSize : fileSize,
                                   pic);
        if (ok && !hasCache() && g_wp.cachingAllowed) {
            // Deep pictures keep their pixels; palette and 16-bit ones are small as files.
            if (pic.pixel >= 3) {
                g_wp.cacheImage = pic.pixels;
                g_wp.cacheInfo = pic.info;
                g_wp.cachePixel = pic.pixel;
                g_wp.cacheTransparent = pic.transparent;
                pic.owned = false;
            } else {
                g_wp.cacheFile = file;
                g_wp.cacheFileSize = fileSize;
                file = nullptr;
            }
            copyText(g_wp.cachePath, sizeof g_wp.cachePath, path);
            platform::dbgprintf("wallpapersetup: cached image: %s\n", path);
        }
    }

    if (ok) {
        drawTitle(message(same && g_wp.lastPath[0] ? MSG_RELOADING_WALLPAPER : MSG_DRAWING_WALLPAPER));
        fillBackground();
        Geometry g{};
        ok = placePicture(pic, placement, g);
        if (ok) {
            const int geometry[8] = {g.sx, g.sy, g.sw, g.sh, g.dx, g.dy, g.dw, g.dh};
            for (int i = 0; i < 8; ++i) record[REC_SOURCE + i] = geometry[i];
            g_wp.state = mode;
            setSystemPalette();
            copyText(g_wp.lastPath, sizeof g_wp.lastPath, path);
            g_wp.lastPlacement = placement;
            g_wp.lastMode = key;
        } else {
            setFailure("not enough memory");
        }
    }
    if (!ok) {
        releaseBuffer();
        g_wp.lastPath[0] = 0;
        g_wp.lastPlacement = -1;
    }
    if (pic.owned && pic.pixels) viewerFree(pic.pixels);
    if (file) viewerFree(file);
    platform::dbgprintf("wallpapersetup: result wallpaper:%d scrnbuff:%08X scrnsize:%d\n", g_wp.state,
                        addressOf(g_wp.buffer), static_cast<int>(g_wp.bufferSize));
    setRedraw();
    return wallpaperState();
}

bool restoreBackground(int x1, int y1, int x2, int y2, const int32_t* record) {
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const bool shown = g_wp.buffer && g_wp.state != 0 && g_wp.psm == screen.psm && g_wp.width == screen.width &&
                       g_wp.height == screen.height && g_wp.halves == (screen.fieldRendering ? 2 : 1);
    if (!shown) {
        fillRect(x1, y1, x2, y2, backgroundColour());
        return false;
    }
    x1 = std::clamp(x1, 0, screen.width);
    x2 = std::clamp(x2, 0, screen.width);
    y1 = std::clamp(y1, 0, screen.height);
    y2 = std::clamp(y2, 0, screen.height);
    if (x1 >= x2 || y1 >= y2) return true;
    const int half = g_wp.halves == 2 ? (screen.drawBuffer & 1) : 0;
    const int width = x2 - x1;
    if (width == g_wp.rowWidth) {
        uploadImage(x1, y1, width, y2 - y1, halfRow(half, y1));
    } else {
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; x += kMaxWidth)
                uploadImage(x, y, std::min(kMaxWidth, x2 - x), 1, halfRow(half, y) + static_cast<size_t>(x) * g_wp.pixelBytes);
    }
    const int brightness = record ? std::clamp<int>(record[REC_BRIGHTNESS], -128, 128) : 0;
    if (brightness != 0) {
        const int before = screen.alpha;
        setAlpha(true);
        const uint32_t c = brightness > 0 ? platform::rgba(0xFF, 0xFF, 0xFF, static_cast<unsigned>(brightness))
                                          : platform::rgba(0, 0, 0, static_cast<unsigned>(-brightness));
        fillRect(x1, y1, x2, y2, c);
        setAlpha(before != 0);
    }
    return true;
}

bool restoreScreen() { return restoreBackground(0, 0, screen.width, screen.height, setting->wallpaper[0]); }

// ---- Idle hook ----

namespace {

// A button newly pressed on some port (not an auto-repeat), with all of `mask` held.
bool pressedNow(uint16_t any, uint16_t mask) {
    if ((pads.pressed & mask) != mask) return false;
    for (const PadPortState& p : pads.port)
        if ((p.fresh & any) && p.repeatCount == 0) return true;
    return false;
}

void takeOut(uint16_t mask) {
    pads.fresh &= static_cast<uint16_t>(~mask);
    for (PadPortState& p : pads.port) p.fresh &= static_cast<uint16_t>(~mask);
}

}  // namespace

void idleButtons() {
    const uint16_t shot = static_cast<uint16_t>(setting->screenshotpad);
    if (setting->screenshot == 1 && shot && (pads.pressed & shot) == shot) {
        // The whole combination held belongs to the screenshot, auto-repeats included.
        const bool now = pressedNow(shot, shot);
        takeOut(shot);
        if (now) takeScreenshot();
        return;
    }
    // L3 stays a button of the screen too; readPads and present both run this in one
    // frame, so a press steps the state once and the next step waits for a release.
    if (!(pads.pressed & PAD_L3)) {
        g_wp.l3Stepped = false;
    } else if (g_wp.buffer && !g_wp.l3Stepped && pressedNow(PAD_L3, PAD_L3)) {
        g_wp.l3Stepped = true;
        g_wp.state = (g_wp.state + 1) % 3;
        setRedraw();
    }
}

void idleHook() {
    idleButtons();
    platform::waitVblank();
}

}  // namespace koru
