// Screen and drawing layer. Log prefixes "draw: " and "vmode: ".
#include "display/draw.h"

#include "core/clock.h"
#include "core/pads.h"
#include "display/font.h"
#include "display/fontcache.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/videomode.h"

#include <algorithm>
#include <cstring>

namespace koru {

namespace {
// The power-on state, also restored by drawReset; glyphCacheStale starts at 1 so the glyph cache
// is rebuilt before first use.
const Screen kPowerOnScreen = {
    .mode = 0, .type = 2, .width = 640, .height = 448, .psm = platform::GS_PSM_CT32, .pixelBytes = 4,
    .dither = 0, .interlace = 0, .ffmode = 0, .doubleRate = 0, .fieldRendering = 0, .fieldVariant = 1,
    .doubleBuffer = 0, .redrawFrames = 1, .refreshRate = 60, .frameCounter = 0, .field = 0,
    .drawBuffer = 0, .shownBuffer = 0, .fbAddress = {0, 0}, .textureBase = 0, .displayX = 0,
    .displayY = 0, .originX = 0, .originY = 0, .screenX = 0, .screenY = 0, .flickerControl = 0,
    .flickerAlpha = 76, .alpha = 0, .redraw = 0, .glyphCacheStale = 1,
};
}  // namespace

// The live display shared by the whole layer: vmode fills it, present and onVblank move its
// buffers and fields, and the primitives add its origin.
Screen screen = kPowerOnScreen;


namespace {

// Reset by drawReset; buffers is the count vmode set up, which clearBuffers and dimList use to
// draw into each frame buffer.
struct DrawState {
    WallpaperHooks wallpaper = {};
    int buffers = 1;   // frame buffers in use
};
DrawState g_draw;
// Wiring, not state: the hooks the wallpaper unit registered survive the console reset.
WallpaperHooks g_registeredWallpaper = {};

}  // namespace

// Clearing the state also drops hooks set with setWallpaperHooks; only the registered ones are put
// back.
void drawReset() {
    screen = kPowerOnScreen;
    g_draw = {};
    g_draw.wallpaper = g_registeredWallpaper;
}

void registerWallpaperHooks(const WallpaperHooks& hooks) {
    g_registeredWallpaper = hooks;
    g_draw.wallpaper = hooks;
}

// 0 when the wallpaper unit set no state hook.
int wallpaperDisplayState() { return g_draw.wallpaper.state ? g_draw.wallpaper.state() : 0; }

namespace {

constexpr int kFlickerAlphaMax = 128;

// Per-mode overrides of the mode's own values (0 = the mode's own).
struct ModeOverrides {
    int depth;       // 3 = 16 bits, 5 = 32 bits: pixel-storage code 5 - value
    int dither;      // value - 1
    int interlace;   // value - 1
    int ffmode;      // value - 1
    int fullSize;    // 1: full width and height
};

// A mode outside the table gets all zeros, that is, the mode's own values.
ModeOverrides overridesOf(int mode) {
    if (mode < 0 || mode >= kVideoModes) return {};
    const ModeAdjust& a = setting->gscfg[mode];
    return {a.depth, a.dither, a.interlace, a.ffmode, a.screenSize};
}

uint32_t settingColour(int index) { return opaque(setting->color[index]); }

// flicker_alpha is read from the record whenever a frame starts or a mode is set.
void syncFlickerAlpha() {
    // Kept within 0 to 128 whatever the record holds; the record itself is not corrected here.
    screen.flickerAlpha = std::clamp(setting->flicker_alpha, 0, kFlickerAlphaMax);
}

bool isInterlacedTvType(int type) {
    return type == 0x02 || type == 0x03 || type == 0x51 || type == 0x82 || type == 0x83;
}

// Double rate doubles only the matched rates: a monitor entry of 72 Hz gives 144, and any type not
// matched falls back to 50.
int refreshRateOf(int type, bool doubleRate) {
    if ((type == 0x50 || type == 0x52) && doubleRate) return 120;
    if (type == 0x53 && doubleRate) return 100;
    if ((type >= 0 && type <= 2) || type == 0x50 || type == 0x51 || type == 0x52 || type == 0x72 ||
        type == 0x82 || type == 0xD0)
        return 60;
    if (type == 0x03 || type == 0x83) return 50;
    // Display-monitor timings.
    static constexpr struct { int type, hz; } kMonitor[] = {
        {0x1A, 60}, {0x1B, 72}, {0x1C, 75}, {0x1D, 85}, {0x2A, 56}, {0x2B, 60}, {0x2C, 72}, {0x2D, 75},
        {0x2E, 85}, {0x3B, 60}, {0x3C, 70}, {0x3D, 75}, {0x3E, 85}, {0x4A, 60}, {0x4B, 75}, {0x01, 30},
    };
    for (const auto& m : kMonitor)
        if (m.type == type) return doubleRate ? m.hz * 2 : m.hz;
    return 50;
}

// Rounds up to a multiple of unit: alignUp(0x2001, 0x2000) is 0x4000.
uint32_t alignUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// Points the primitives at a buffer.
void targetBuffer(int buffer) {
    platform::gsSetDrawBuffer(screen.fbAddress[buffer], screen.width, screen.height, screen.psm);
}

// Runs on each vertical blank, counting frames and ticking the frame clock; in field rendering it
// flips the shown field on every blank, or with fieldVariant 2 only when the new count is odd,
// that is, every second blank.
void onVblank() {
    const int count = screen.frameCounter + 1;
    screen.frameCounter = count;
    tickFrameClock();
    if (!screen.fieldRendering) return;
    if (screen.fieldVariant != 2 || (count & 1)) screen.field = screen.field ^ 1;
    platform::gsSetDisplayed(screen.field);
}

// Text in the layer's colours; mode 1 single-byte, 0 by language.
void drawText(const char* text, int mode, int x, int y, uint32_t colour, uint32_t colour2, int rightLimit) {
    drawString(text, mode, x, y, colour, colour2, nullptr, rightLimit);
}

// Background of an area: wallpaper when one is shown, else the background colour.
void restoreArea(int x1, int y1, int x2, int y2) {
    // The restore hook returns true when it drew the wallpaper; otherwise the area is filled with
    // the background colour.
    if (g_draw.wallpaper.restore && g_draw.wallpaper.restore(x1, y1, x2, y2, 0)) return;
    fillRect(x1, y1, x2, y2, backgroundColour());
}

// A horizontal line as a one-pixel rectangle, again one line lower when flicker control is on.
void horizontalLine(int x1, int x2, int y, uint32_t colour) {
    // Drawn opaque; with flicker control a copy one line lower is blended at flickerAlpha, and the
    // previous alpha state is restored afterwards.
    fillRect(x1, y, x2, y + 1, colour | kOpaque);
    if (screen.flickerControl) {
        const int was = screen.alpha;
        setAlpha(true);
        fillRect(x1, y + 1, x2, y + 2, withAlpha(colour, screen.flickerAlpha));
        setAlpha(was != 0);
    }
}

void drawTitleLine(const char* title) {
    const int lp = linePitch;
    // The title sits one line below the banner at topOffset.
    const int top = topOffset + lp;
    restoreArea(0, top, screen.width, top + lp);
    drawText(title ? title : "", 2, 2 * charPitch, top, normalTextColour(), highlightTextColour(),
             screen.width - 2 * charPitch);
}

}  // namespace

// ---- Colours ----

uint32_t backgroundColour() { return settingColour(COLOR_BACKGROUND); }
uint32_t frameColour() { return settingColour(COLOR_FREAM); }
uint32_t normalTextColour() { return settingColour(COLOR_NORMAL_TEXT); }
uint32_t highlightTextColour() { return settingColour(COLOR_HIGHLIGHT_TEXT); }
uint32_t disableTextColour() { return settingColour(COLOR_DISABLE_TEXT); }
uint32_t shadowTextColour() { return settingColour(COLOR_SHADOW_TEXT); }

void setFlickerAlpha(int alpha) {
    screen.flickerAlpha = std::clamp(alpha, 0, kFlickerAlphaMax);
    setting->flicker_alpha = screen.flickerAlpha;
}

uint32_t blendColour(uint32_t a, uint32_t b, int f) {
    // f is the weight of b out of 256 for each 8-bit channel, alpha included: with f 128, a
    // channel of 0x00 against 0xFF gives 255 * 128 / 256 = 127.
    if (f <= 0) return a;
    if (f >= 256) return b;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = a >> shift & 0xFF;
        const uint32_t cb = b >> shift & 0xFF;
        const uint32_t c = (cb * static_cast<uint32_t>(f) + ca * static_cast<uint32_t>(256 - f)) / 256;
        out |= c << shift;
    }
    return out;
}

// ---- Mode set-up ----

int automaticMode() { return platform::romRegion() == 'E' ? 2 : 1; }

// Picks a defined mode record, applies the per-mode overrides, fits the frame buffers into video
// memory, positions the picture, programs the display, clears video memory and marks text and
// glyph state for rebuilding. Returns the mode actually set.
int vmode(int mode) {
    // Neither standard record being defined means the table was never filled, so it is reset
    // before use.
    if (!videoModes[1].defined && !videoModes[2].defined) resetVideoModes();
    // Record 0 is the automatic choice, unless the mode editor has a trial record on screen.
    if (mode == 0 && !videoModes[0].defined) mode = automaticMode();
    if (mode < 0 || mode >= kVideoModes || !videoModes[mode].defined) mode = automaticMode();
    const VideoMode& rec = videoModes[mode];
    const ModeOverrides ov = overridesOf(mode);

    // A depth override gives psm 5 - depth: 3 gives 2, 5 gives 0.
    int psm = ov.depth ? 5 - ov.depth : rec.psm;
    if (psm != platform::GS_PSM_CT32 && psm != platform::GS_PSM_CT24 && psm != platform::GS_PSM_CT16)
        psm = platform::GS_PSM_CT32;   // palette formats cannot be shown
    const int dither = ov.dither ? ov.dither - 1 : rec.dither;
    const int interlace = ov.interlace ? ov.interlace - 1 : rec.interlace;
    const int ffmode = ov.ffmode ? ov.ffmode - 1 : rec.ffmode;
    const int width = ov.fullSize ? rec.fullWidth : rec.width;
    const int height = ov.fullSize ? rec.fullHeight : rec.height;
    const int type = rec.vmode;
    const bool tv = isInterlacedTvType(type);

    screen.mode = mode;
    screen.type = type;
    screen.interlace = interlace ? 1 : 0;
    screen.ffmode = ffmode ? 1 : 0;
    screen.dither = dither ? 1 : 0;
    // Interlaced field mode keeps one field per buffer; on the TV types it alternates with
    // every blank, on the others (shown at double rate) every second blank.
    screen.fieldRendering = interlace && !ffmode ? 1 : 0;
    screen.fieldVariant = tv ? 1 : 2;
    screen.doubleRate = interlace && !tv ? 1 : 0;
    screen.width = std::max(1, width);
    int fbHeight = height;
    // Field rendering, and a TV type shown without interlace, keep half the lines per buffer,
    // rounded up: 448 gives 224.
    if (screen.fieldRendering || (tv && !interlace)) fbHeight = (height + 1) / 2;
    screen.height = std::max(1, fbHeight);

    // Frame buffers: two when field rendering needs them or double buffering fits.
    const uint32_t vram = platform::kVideoMemorySize;
    // Double buffering is only a request here; the loop below may drop it.
    int buffers = screen.fieldRendering || rec.doubleBuffer ? 2 : 1;
    uint32_t size = 0;
    // Steps back until the buffers fit: first a plain second buffer is dropped, then 16-bit pixels
    // are taken, then field rendering's second buffer goes, and at last the height is cut. Each
    // buffer is aligned to 0x2000 bytes: 640 x 224 x 4 = 573440, already a multiple.
    for (;;) {
        screen.pixelBytes = 4 - psm;
        size = alignUp(static_cast<uint32_t>(screen.width) * static_cast<uint32_t>(screen.height) *
                           static_cast<uint32_t>(screen.pixelBytes), 0x2000);
        if (size * static_cast<uint32_t>(buffers) <= vram) break;
        if (buffers == 2 && !screen.fieldRendering) { buffers = 1; continue; }
        if (psm != platform::GS_PSM_CT16) { psm = platform::GS_PSM_CT16; continue; }
        if (buffers == 2) { buffers = 1; screen.fieldRendering = 0; continue; }
        // Even one 16-bit buffer does not fit: keep the lines that do.
        screen.height = std::max(1, static_cast<int>(vram / (static_cast<uint32_t>(screen.width) * 2)) - 1);
        if (screen.width * 2 > static_cast<int>(vram)) screen.width = static_cast<int>(vram / 2 / 64);
    }
    screen.psm = psm;
    // Field rendering uses both buffers for fields, so it does not count as double buffering.
    screen.doubleBuffer = buffers == 2 && !screen.fieldRendering ? 1 : 0;
    screen.redrawFrames = buffers;
    g_draw.buffers = buffers;
    screen.fbAddress[0] = 0;
    // The second buffer follows the first; textures go after the last buffer.
    screen.fbAddress[1] = buffers == 2 ? size : 0;
    screen.textureBase = size * static_cast<uint32_t>(buffers);

    // Picture position: centred on the mode's offsets, shifted by the user; a negative
    // position is clamped and the shift corrected to the value that gives 0.
    const int lineFactor = tv && interlace ? 2 : 1;
    // The mode's offset less half the magnified size, plus the user shift: width 640 with magX 3
    // subtracts 640 * 4 / 2 = 1280; on an interlaced TV type the vertical half is halved again.
    screen.displayX = screen.screenX + rec.offsetX - (width * (rec.magX + 1)) / 2;
    screen.displayY = screen.screenY + rec.offsetY - (height * (rec.magY + 1)) / 2 / lineFactor;
    // A position of -10 adds 10 to screenX, so the shift becomes the one that gives 0, and
    // storeModeAdjust saves that value.
    if (screen.displayX < 0) {
        screen.screenX -= screen.displayX;
        screen.displayX = 0;
    }
    if (screen.displayY < 0) {
        screen.screenY -= screen.displayY;
        screen.displayY = 0;
    }

    screen.refreshRate = refreshRateOf(type, screen.doubleRate != 0);
    // The global frame rate follows the mode's refresh rate.
    frameRate = screen.refreshRate;

    platform::GsVideoMode gs{};
    gs.outputMode = type;
    gs.interlace = screen.interlace;
    gs.fieldMode = screen.ffmode;
    gs.refreshHz = screen.refreshRate;
    gs.width = screen.width;
    gs.height = screen.height;
    gs.psm = screen.psm;
    gs.magH = rec.magX;
    gs.magV = rec.magY;
    gs.dx = screen.displayX;
    gs.dy = screen.displayY;
    gs.buffers = buffers;
    gs.fieldRendering = screen.fieldRendering ? screen.fieldVariant : 0;
    gs.fbAddress[0] = screen.fbAddress[0];
    gs.fbAddress[1] = screen.fbAddress[1];
    gs.dither = screen.dither;
    platform::gsSetVideoMode(gs);
    platform::gsSetDither(screen.dither != 0);

    // Field 0 and buffer 0 go on display; with double buffering drawing goes to buffer 1, the
    // hidden one.
    screen.field = 0;
    screen.shownBuffer = 0;
    screen.drawBuffer = screen.doubleBuffer ? 1 : 0;
    platform::gsSetDisplayed(0);

    platform::dbgprintf("vmode: %d: (%02X:%dx%d) %d,%d,%d,%d\n", mode, type, screen.width, screen.height,
                        screen.displayX, screen.displayY, rec.magX, rec.magY);
    platform::dbgprintf("\tRefresh Rate: %d Hz\n", screen.refreshRate);
    platform::dbgprintf("\tframebuffer0 offset: %08X\n", screen.fbAddress[0]);
    platform::dbgprintf("\tframebuffer1 offset: %08X\n", screen.fbAddress[1]);
    platform::dbgprintf("\tTexture buffer base: %08X\n", screen.textureBase);

    // Clear the whole video memory in bands of 64 x 32 32-bit pixels.
    static const uint32_t kZeroBand[64 * 32] = {};
    // Each band is 64 x 32 x 4 = 8192 bytes, so the loop steps the address by that size until vram
    // is covered.
    constexpr uint32_t kBand = sizeof kZeroBand;
    for (uint32_t address = 0; address < vram; address += kBand)
        platform::gsUpload(address, 64, platform::GS_PSM_CT32, 0, 0, 64, 32, kZeroBand);

    targetBuffer(screen.drawBuffer);
    syncFlickerAlpha();
    // Text metrics and the glyph cache depend on the new size and depth, and the redraw count is
    // set to one frame per buffer.
    recomputeTextMetrics();
    markFontCache();
    screen.redraw = screen.redrawFrames;
    return mode;
}

// Until this is installed, frameCounter and field do not advance.
void installFrameCounter() { platform::installVblankHandler(onVblank); }

// Glyphs are built for the flicker setting, so the cache is marked stale.
void setFlickerControl(int on) {
    screen.flickerControl = on ? 1 : 0;
    markFontCache();
}

// Replaces the hooks until the next drawReset, which goes back to the registered ones.
void setWallpaperHooks(const WallpaperHooks& hooks) { g_draw.wallpaper = hooks; }

// ---- Frames ----

void setRedraw() { screen.redraw = screen.redrawFrames; }
bool needRedraw() { return screen.redraw > 0; }

void clearScreen(uint32_t colour) {
    if (!(g_draw.wallpaper.restore && g_draw.wallpaper.restore(0, 0, screen.width, screen.height, 0)))
        fillRect(0, 0, screen.width, screen.height, colour | kOpaque);
    // A clear outside a redraw asks for one; inside a redraw the count runs on.
    if (screen.redraw == 0) setRedraw();
}

// Fills every frame buffer, waits for the drawing to finish, then points drawing back at the
// current buffer and asks for a redraw of each.
void clearBuffers(uint32_t colour) {
    for (int b = 0; b < g_draw.buffers; ++b) {
        targetBuffer(b);
        fillRect(0, 0, screen.width, screen.height, colour | kOpaque);
    }
    platform::gsFinish();
    targetBuffer(screen.drawBuffer);
    setRedraw();
}

// Ends a frame: waits for drawing, calls the wallpaper's idle hook, then swaps buffers. In field
// rendering only the draw target changes and the blank handler picks the field shown; with double
// buffering the finished buffer is displayed and drawing moves to the other; with one buffer
// nothing moves. It then counts down the redraw frames and waits for the blank.
void present() {
    platform::gsFinish();
    syncFlickerAlpha();
    if (g_draw.wallpaper.idle) g_draw.wallpaper.idle();
    if (screen.fieldRendering) {
        // The other field is drawn next; the blank handler chooses the one on display.
        screen.drawBuffer ^= 1;
        targetBuffer(screen.drawBuffer);
    } else if (screen.doubleBuffer) {
        screen.shownBuffer = screen.drawBuffer;
        platform::gsSetDisplayed(screen.shownBuffer);
        screen.drawBuffer ^= 1;
        targetBuffer(screen.drawBuffer);
    }
    if (screen.redraw > 0) --screen.redraw;
    platform::waitVblank();
}

// ---- Screen furniture ----

int listRows() { return textRows - 6; }
// Two and a half lines below topOffset, under the banner and title rows.
int upperSeparator() { return topOffset + linePitch * 5 / 2; }
int listTop() { return upperSeparator() + 1; }
// With textRows 30 and linePitch 16, listRows is 24 and the separator lies at topOffset + 16 * 27
// + 8 = topOffset + 440.
int lowerSeparator() { return topOffset + linePitch * (listRows() + 3) + linePitch / 2; }

// Only the bands above the upper and below the lower separator are restored, so the list between
// them stays as drawn.
void drawScreenFrame(const char* title, const char* status) {
    const int cp = charPitch;
    const int lp = linePitch;
    const int top = topOffset;
    const int upper = upperSeparator();
    const int lower = lowerSeparator();
    restoreArea(0, 0, screen.width, upper);
    restoreArea(0, lower, screen.width, screen.height);
    drawText(kBanner, 1, 2 * cp, top, normalTextColour(), highlightTextColour(), 0);
    // Title and status are Shift-JIS in both languages: the English hints carry ○ × △ □.
    drawText(title ? title : "", 2, 2 * cp, top + lp, normalTextColour(), highlightTextColour(),
             screen.width - 2 * cp);
    horizontalLine(0, screen.width, upper, frameColour());
    horizontalLine(0, screen.width, lower, frameColour());
    // The status line sits listRows + 4 lines below topOffset, under the lower separator.
    drawText(status ? status : "", 2, cp, top + lp * (listRows() + 4), normalTextColour(),
             highlightTextColour(), 0);
}

void drawTitle(const char* title) {
    if (screen.doubleBuffer) {
        // Both buffers carry the title, so the hidden one needs no full redraw.
        targetBuffer(screen.drawBuffer ^ 1);
        drawTitleLine(title);
        targetBuffer(screen.drawBuffer);
    }
    // The buffer being drawn is written last, so drawing stays targeted at it.
    drawTitleLine(title);
}

// Blends a translucent black over the list area in every buffer, so each call darkens it further;
// the alpha state is restored afterwards.
void dimList() {
    const int was = screen.alpha;
    setAlpha(true);
    for (int b = 0; b < g_draw.buffers; ++b) {
        targetBuffer(b);
        fillRect(0, listTop(), screen.width, lowerSeparator(), platform::rgba(0, 0, 0, 0x10));
    }
    targetBuffer(screen.drawBuffer);
    setAlpha(was != 0);
}

// Wallpaper shows through only when the state hook reports 2 and the restore hook drew the area;
// the frame sits 2 pixels inside on the left and top, 3 on the right and bottom.
void drawBox(int x1, int y1, int x2, int y2, uint32_t fill, uint32_t frame) {
    const bool wallpaperInWindows = g_draw.wallpaper.state && g_draw.wallpaper.state() == 2 &&
                                    g_draw.wallpaper.restore && g_draw.wallpaper.restore(x1, y1, x2, y2, 1);
    if (!wallpaperInWindows) fillRect(x1, y1, x2, y2, fill);
    drawFrameRect(x1 + 2, y1 + 2, x2 - 3, y2 - 3, frame);
}

// Corners may come in any order; both edges are inclusive, hence the + 1 on the far ends.
void drawFrameRect(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const uint32_t c = colour | kOpaque;
    horizontalLine(x1, x2 + 1, y1, c);
    horizontalLine(x1, x2 + 1, y2, c);
    fillRect(x1, y1, x1 + 1, y2 + 1, c);
    fillRect(x2, y1, x2 + 1, y2 + 1, c);
}

// The bar runs along the longer side; the thumb covers first to first + visible out of total,
// scaled to the bar's length: length 100, total 50, first 10 and visible 10 give pixels 20 to 40.
void drawScrollBar(int x1, int y1, int x2, int y2, uint32_t colour, int first, int visible, int total) {
    drawFrameRect(x1, y1, x2, y2, colour);
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const bool vertical = y2 - y1 >= x2 - x1;
    // 64-bit so length times a count up to INT_MAX cannot overflow.
    const int64_t length = vertical ? y2 - y1 + 1 : x2 - x1 + 1;
    int64_t from = 0, to = length;
    // With total 0 or less the thumb fills the whole bar.
    if (total > 0) {
        const int64_t start = std::clamp<int64_t>(first, 0, total);
        const int64_t end = std::clamp<int64_t>(static_cast<int64_t>(first) + std::max(visible, 0), start, total);
        from = length * start / total;
        to = length * end / total;
    }
    if (to <= from) {
        // Always at least one pixel, inside the bar.
        to = std::min<int64_t>(from + 1, length);
        from = to - 1;
    }
    if (vertical)
        fillRect(x1, y1 + static_cast<int>(from), x2 + 1, y1 + static_cast<int>(to), colour | kOpaque);
    else
        fillRect(x1 + static_cast<int>(from), y1, x1 + static_cast<int>(to), y2 + 1, colour | kOpaque);
}

// ---- Primitives ----

void setAlpha(bool on) {
    // Recorded so callers can read screen.alpha and restore it after a blend.
    screen.alpha = on ? 1 : 0;
    platform::gsSetAlpha(on);
}

// Coordinates are relative to screen.originX and originY; the far edges x2 and y2 are passed on as
// given.
void fillRect(int x1, int y1, int x2, int y2, uint32_t colour) {
    platform::gsFillRect(x1 + screen.originX, y1 + screen.originY, x2 + screen.originX, y2 + screen.originY,
                         colour);
}

void drawLine(int x1, int y1, int x2, int y2, uint32_t colour) { drawLine2(x1, y1, x2, y2, colour, colour); }

void drawLine2(int x1, int y1, int x2, int y2, uint32_t colour1, uint32_t colour2) {
    platform::gsLine(x1 + screen.originX, y1 + screen.originY, x2 + screen.originX, y2 + screen.originY, colour1,
                     colour2);
}

void drawPoint(int x, int y, uint32_t colour) {
    platform::gsPoint(x + screen.originX, y + screen.originY, colour);
}

void drawPoints2(int x1, int y1, uint32_t colour1, int x2, int y2, uint32_t colour2) {
    platform::gsPoints2(x1 + screen.originX, y1 + screen.originY, colour1, x2 + screen.originX,
                        y2 + screen.originY, colour2);
}

// Coordinates are in sixteenths of a pixel, so the origin is scaled by 16 before it is added.
void drawSprite16(const Texture& texture, int x1, int y1, int x2, int y2, int u1, int v1, int u2, int v2,
                  uint32_t colour) {
    platform::GsTexture t{};
    t.address = texture.address;
    t.rowWidth = texture.rowWidth;
    t.width = texture.width;
    t.height = texture.height;
    t.psm = texture.psm;
    t.clutAddress = texture.clutAddress;
    t.modulate = texture.modulate;
    const int ox = screen.originX * 16, oy = screen.originY * 16;
    platform::gsSprite(t, x1 + ox, y1 + oy, x2 + ox, y2 + oy, u1, v1, u2, v2, colour);
}

// Sends the strip in pieces of at most 64 vertices; fewer than 3 vertices draw nothing. For 100
// vertices the pieces are 0 to 63 and 62 to 99: the step (64 - 2) & ~1 = 62 keeps two shared
// vertices and an even start, so each of the 98 triangles is drawn once with its winding.
void drawTriangleStrip(const Vertex* vertices, int count) {
    constexpr int kChunk = 64;
    platform::GsVertex out[kChunk];
    // Long strips go out in overlapping pieces so that every triangle is drawn once.
    for (int start = 0; start + 2 < count || (start == 0 && count >= 3);) {
        const int n = std::min(kChunk, count - start);
        for (int i = 0; i < n; ++i)
            out[i] = {vertices[start + i].x + screen.originX, vertices[start + i].y + screen.originY,
                      vertices[start + i].colour};
        platform::gsTriangleStrip(out, n);
        if (start + n >= count) break;
        // Keep the strip's winding: restart on an even vertex.
        start += (n - 2) & ~1;
    }
}

// Writes into the buffer being drawn, at a position shifted by the origin, in the screen's pixel
// format.
void uploadImage(int x, int y, int width, int height, const void* pixels) {
    platform::gsUpload(screen.fbAddress[screen.drawBuffer], screen.width, screen.psm, x + screen.originX,
                       y + screen.originY, width, height, pixels);
}

void uploadTexture(uint32_t address, int rowWidth, int psm, int x, int y, int width, int height,
                   const void* pixels) {
    // Goes to the given address and format as they are; no origin is applied.
    platform::gsUpload(address, rowWidth, psm, x, y, width, height, pixels);
}

}  // namespace koru
