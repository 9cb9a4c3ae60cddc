// PNG decoder: every colour type and depth, tRNS, Adam7 (optionally as seven progressive
// frames), palette tables. Log prefix "info_PNG: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// 1 when `data` starts with the PNG signature and a 13-byte IHDR; fills `info`. Else 0.
int info_PNG(ImageInfo* info, const uint8_t* data, size_t size);
// Decodes into `dest` (width × height × pixel size × frames, plus the info step's extra
// bytes of working room). `pixelFrames` = pixel size (1, 2 or 4) | frames × 256 (7 for the
// progressive Adam7 passes, else 1). 0, -1 (inflate failed) or -2 (out of memory).
int decode_PNG(void* dest, const uint8_t* data, size_t size, int pixelFrames);
// Fills imagePalette from a palette-table file. 0, or 1 for an invalid header.
int reload_clut_png(const uint8_t* data, size_t size);

}  // namespace koru
