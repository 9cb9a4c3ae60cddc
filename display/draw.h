// Screen and drawing layer: turns a video mode into frame buffers and a frame counter, and
// draws the furniture every screen shares (banner, title, separators, status, boxes).
// Log prefixes "draw: " and "vmode: ".
#pragma once

#include "core/counted_alloc.h"
#include "core/draw_alloc.h"

#include <cstddef>
#include <cstdint>

namespace koru {

// ---- Screen state (set by vmode) ----

struct Screen {
    int mode;             // mode number in use (after the automatic choice and fallback)
    int type;             // output mode of the record (0x02 NTSC, 0x03 PAL, 0x50 480p ...)
    int width, height;    // drawing area in frame-buffer pixels (one field with field rendering)
    int psm;              // frame-buffer pixel format (GS_PSM_CT32/24/16)
    int pixelBytes;       // 4, 3 or 2 (4 - psm)
    int dither;           // dither on/off
    int interlace;        // effective interlace flag of the mode
    int ffmode;           // effective field mode (0 field, 1 frame)
    int doubleRate;       // progressive and monitor modes shown at twice their rate
    int fieldRendering;   // 0 off, 1 on: each buffer holds every other line
    int fieldVariant;     // 1: the shown field flips every blank; 2: every second blank
    int doubleBuffer;     // two frame buffers shown alternately (never with field rendering)
    int redrawFrames;     // frames to redraw after a change (1, or 2 for two buffers/fields)
    int refreshRate;      // Hz
    volatile int frameCounter;   // vertical blanks since installFrameCounter
    volatile int field;   // parity of the field on display (field rendering)
    int drawBuffer;       // buffer (or field) the primitives draw into
    int shownBuffer;      // buffer on display (double buffering)
    uint32_t fbAddress[2];       // frame buffers in video memory
    uint32_t textureBase;        // first free video-memory address: glyph cache, wallpaper
    int displayX, displayY;      // picture position on the display (clamped at 0)
    int originX, originY;        // added to every primitive coordinate (0 on the host)
    int screenX, screenY;        // live user shift of the picture (per-mode adjustment)
    int flickerControl;   // every line and glyph drawn again one line lower, translucent
    int flickerAlpha;     // 0..128, alpha of that second drawing
    int alpha;            // alpha blending on for the next primitives
    int redraw;           // frames still to redraw (see setRedraw/present)
    int glyphCacheStale;  // set by vmode and flicker changes; the glyph cache rebuilds and clears it
};

extern Screen screen;

// Banner drawn at the top of every screen.
constexpr char kBanner[] = "Koru v" KORU_VERSION " (WIP)";

// Colour helpers: colours are red | green << 8 | blue << 16 | alpha << 24, 0x80 opaque.
constexpr uint32_t kOpaque = 0x80000000u;
// A 24-bit colour setting made opaque.
constexpr uint32_t opaque(uint64_t setting) { return static_cast<uint32_t>(setting & 0xFFFFFF) | kOpaque; }
// The same colour with another alpha (0..128).
constexpr uint32_t withAlpha(uint32_t colour, int alpha) {
    return (colour & 0xFFFFFF) | static_cast<uint32_t>(alpha & 0xFF) << 24;
}

// The colour settings the layer draws with (the settings record's colour words), opaque.
uint32_t backgroundColour();   // color_background
uint32_t frameColour();        // color_fream
uint32_t normalTextColour();   // color_normal_text
uint32_t highlightTextColour();// color_highlight_text
uint32_t disableTextColour();  // color_disable_text
uint32_t shadowTextColour();   // color_shadow_text
// flicker_alpha, clamped to 0..128, into the settings record (whose value is taken over at
// every mode set-up and frame).
void setFlickerAlpha(int alpha);

// ---- Mode set-up and frames ----

// Sets up the display for a mode of the video-mode table: 0 is the automatic choice, a mode
// without a record falls back to 2 (ROM region 'E') or 1. Logs the mode, recomputes the
// text metrics, clears video memory, marks the glyph cache and sets frameRate.
// Returns the mode number used.
int vmode(int mode);

// The mode vmode(0) picks: 2 when the ROM region is 'E', else 1.
int automaticMode();

// Installs the vertical-blank handler (frame counter and field alternation).
void installFrameCounter();

// Flicker control on/off (re-initialises the flicker drawing and marks the glyph cache).
void setFlickerControl(int on);

// Clears the drawing buffer in the colour (or restores the wallpaper when one is shown).
// Outside a redraw (counter at 0) it asks for the screen to be redrawn on every buffer.
void clearScreen(uint32_t colour);

// Ends a frame: waits for drawing, runs the idle hook, shows the finished buffer (swapping
// draw and display buffers, or switching to the other field), and waits for one vertical
// blank. Decrements the redraw counter.
void present();

// Redraw counter: screens call setRedraw() after a change; they redraw while needRedraw().
void setRedraw();
bool needRedraw();

// Hooks of the wallpaper and screenshot unit; any of them may be null (no wallpaper).
struct WallpaperHooks {
    // Once per frame from present(), before the buffers change: screenshot trigger and
    // wallpaper toggle.
    void (*idle)();
    // Restores an area from the wallpaper with the screen (window 0) or window (window 1)
    // brightness. Returns false when no wallpaper is shown (the caller fills the background).
    bool (*restore)(int x1, int y1, int x2, int y2, int window);
    // Display state: 0 plain background, 1 wallpaper behind screens, 2 also inside windows.
    int (*state)();
};
// The hooks of the wallpaper unit, which sits above the display: the system registers them
// once, and drawReset returns to them. setWallpaperHooks replaces them until the next reset.
void registerWallpaperHooks(const WallpaperHooks& hooks);
void setWallpaperHooks(const WallpaperHooks& hooks);
// The display state through the hook: 0 when no wallpaper unit is registered.
int wallpaperDisplayState();

// Clears every frame buffer in the colour (start-up and mode changes).
void clearBuffers(uint32_t colour);

// ---- Screen furniture ----

// List rows of the standard screen: text rows - 6.
int listRows();
// Top of the list area and the y of the two separator lines.
int listTop();       // top offset + 2.5 line pitches + 1
int upperSeparator();   // top offset + 2.5 line pitches
int lowerSeparator();   // top offset + line pitch * (list rows + 3.5)

// The standard screen: background of the top and bottom bands, banner, title (squeezed to
// end at width - 2 char pitches), both separators, status text.
void drawScreenFrame(const char* title, const char* status);
// Redraws only the title line (on both buffers when double-buffered).
void drawTitle(const char* title);
// Darkens the list area behind a pop-up window (shown and hidden buffer).
void dimList();
// A window: filled rectangle and a frame inset by 2 (left, top) and 3 (right, bottom).
void drawBox(int x1, int y1, int x2, int y2, uint32_t fill, uint32_t frame);
// Four opaque lines; with flicker control the top and bottom again one line lower.
void drawFrameRect(int x1, int y1, int x2, int y2, uint32_t colour);
// Frame and a thumb along the longer side for items [first, first + visible) of total.
void drawScrollBar(int x1, int y1, int x2, int y2, uint32_t colour, int first, int visible, int total);

// Per 8-bit channel (b * f + a * (256 - f)) / 256; f <= 0 gives a, f >= 256 gives b.
uint32_t blendColour(uint32_t a, uint32_t b, int f);

// ---- Primitives (frame-buffer pixels, the origin added) ----

void setAlpha(bool on);                     // blending for the next primitives
void fillRect(int x1, int y1, int x2, int y2, uint32_t colour);   // [x1, x2) x [y1, y2)
void drawLine(int x1, int y1, int x2, int y2, uint32_t colour);
void drawLine2(int x1, int y1, int x2, int y2, uint32_t colour1, uint32_t colour2);
void drawPoint(int x, int y, uint32_t colour);
void drawPoints2(int x1, int y1, uint32_t colour1, int x2, int y2, uint32_t colour2);
// Textured sprite; screen and texture coordinates in sixteenths of a pixel/texel.
struct Texture {
    uint32_t address;     // video memory
    int rowWidth;         // texels per row in memory
    int width, height;
    int psm;
    uint32_t clutAddress; // colour table for 8- and 4-bit textures
    bool modulate;        // multiply texels by the colour
};
void drawSprite16(const Texture& texture, int x1, int y1, int x2, int y2, int u1, int v1, int u2, int v2,
                  uint32_t colour);
struct Vertex {
    int x, y;
    uint32_t colour;
};
void drawTriangleStrip(const Vertex* vertices, int count);   // Gouraud shaded
// Uploads a rectangle of pixels in the frame buffer's format into the drawing buffer.
void uploadImage(int x, int y, int width, int height, const void* pixels);
// Uploads into any video-memory area (textures).
void uploadTexture(uint32_t address, int rowWidth, int psm, int x, int y, int width, int height,
                   const void* pixels);

// Drawing memory: core/draw_alloc.h.

// Power-on screen state: no mode set, nothing to redraw (console reset).
void drawReset();

}  // namespace koru
