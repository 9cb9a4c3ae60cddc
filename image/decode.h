// One entry for every picture decoder, by file type (the viewer's FT_ codes): used by the
// wallpaper and by `koru decode`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// Dispatches to the decoder's info step. 1 when the decoder took the data, else 0.
int info_image(ImageInfo* info, const uint8_t* data, size_t size, int type);
// Dispatches to the decode step; `pixelFrames` = pixel size | frames × 256. The decoder's
// result (0 on success). Logs "decode_image: decoded time %ld frames\n".
int decode_image(void* dest, const uint8_t* data, size_t size, int type, int pixelFrames);

}  // namespace koru
