// Pixel conversion and software scaling between the pixel kinds of image.h, dithering to
// 16 bits and to the colour cube, compositing over the background, and the built-in
// palettes. Log prefix "stretchblt: ".
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// ---- The scaler ----

// Copies the source rectangle (sx, sy, sw, sh) of a `srcPixel`-byte buffer (srcBufWidth ×
// srcBufHeight pixels) into the destination rectangle (dx, dy, dw, dh) of a `destPixel`-byte
// buffer, scaling and converting in one pass. Pixel sizes 1 (shared palette index; the
// destination takes colour-cube indices), 2, 3 or 4; a kind's transparency bit (16) is
// ignored. `rowPhase` 0 or 1 samples the even or the odd field of the picture; `dither`
// 0 none, odd the 4 × 4 table, even the 2-row table of the row phase; `smoothing` 1 is
// bilinear. Destination pixels outside the destination buffer and source pixels outside
// the source buffer are skipped. While stretchCompositing is set, colours are laid over the
// background colour by their alpha. Returns 0, or -1 for a pixel size it does not know or
// an empty rectangle.
int stretchblt(void* dest, const void* src, int destBufWidth, int srcBufWidth, int destBufHeight,
               int srcBufHeight, int destPixel, int srcPixel, int dx, int dy, int sx, int sy,
               int dw, int dh, int sw, int sh, int rowPhase, int dither, int smoothing);

// The image being converted has transparency: stretchblt composites over the background.
extern bool stretchCompositing;
// Where the background colour of compositing comes from: the screen registers its own,
// since pictures know no screen. Without one the background is 0.
using StretchBackground = uint32_t (*)();
void setStretchBackground(StretchBackground colour);
// The dither value and row phase of the last stretchblt call; the quantisers default to
// them (the wallpaper's background fill quantises right after its picture).
extern int stretchDither;
extern int stretchRowPhase;

// ---- Colours ----
// A colour is red | green << 8 | blue << 16 | alpha << 24, alpha 0x80 opaque.

// The 16 basic colours from `start`: black, the seven 0/128 mixes (bit 0 red, bit 1 green,
// bit 2 blue), grey 0xC0, then the seven 0/255 mixes. Opaque.
void buildBasicPalette(uint64_t* palette, int start);
// The 6 × 6 × 6 cube from `start`: start + blue × 36 + green × 6 + red is (red × 51, green ×
// 51, blue × 51), opaque.
void buildCubePalette(uint64_t* palette, int start);
// The cube index (32 + ...) nearest the colour; with dithering (dither value not 0) by the
// 4 × 4 cube table at (x, y).
int quantiseToCube(uint32_t colour, int x, int y, int dither = stretchDither);
// The 16-bit pixel (red bits 0-4, bit 15 set) of the colour; with dithering an offset from
// the table the dither value and row phase select, at (x, y), is added to each channel
// first (a channel it would push past 255 keeps its value).
uint16_t quantiseTo16(uint32_t colour, int x, int y, int dither = stretchDither, int rowPhase = stretchRowPhase);
// Each 5-bit field v becomes v × 33 / 4; bit 15 becomes alpha 0x80.
uint32_t expand16To32(uint16_t pixel);
// The colour of a shared-palette entry, 0 when no palette is loaded.
uint32_t paletteColour(int index);

// A pixel of a decoded image as a colour, as the viewer draws it: kind 1 through the
// palette, kind 2 by multiplying each field by 8 (kind 18 keeps bit 15 as alpha 0x80),
// kinds 3 and 4 as their bytes (kind 3 opaque). `pixel` points at the pixel.
uint32_t readImageColour(const uint8_t* pixel, int kind);

}  // namespace koru
