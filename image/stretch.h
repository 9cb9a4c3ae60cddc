// Pixel conversion and software scaling between the pixel kinds of image.h, dithering to
// 16 bits and to the colour cube, and the built-in palettes.
#pragma once

#include <cstdint>

namespace koru {

int stretchblt(void* dest, const void* src, int destBufWidth, int srcBufWidth, int destBufHeight,
               int srcBufHeight, int destPixel, int srcPixel, int dx, int dy, int sx, int sy,
               int dw, int dh, int sw, int sh, int rowPhase, int dither, int smoothing);
// Whether stretchblt composites over the destination (the converted image has transparency).
extern bool stretchCompositing;

void buildBasicPalette(uint64_t* palette, int start);
void buildCubePalette(uint64_t* palette, int start);
int quantiseToCube(uint32_t colour, int x, int y);
uint16_t quantiseTo16(uint32_t colour, int x, int y);
uint32_t expand16To32(uint16_t pixel);
uint32_t paletteColour(int index);

}  // namespace koru
