// GIF decoder: every frame with disposal, transparency and interlace; comments and plain
// text logged. Log prefix "info_GIF: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// 0 (record untouched) unless `data` begins "GIF", two digits and a lowercase letter; else
// fills `info` after a scan-only decode and returns 1.
int info_GIF(ImageInfo* info, const uint8_t* data, size_t size);
// `pixelFrames` = pixel size (0 scan only, 1, 2 or 4) | frames × 256 when every frame is
// wanted (then followed, aligned to 4 bytes, by one 32-bit delay per frame). 0, or -2
// when memory ran out.
int decode_GIF(void* dest, const uint8_t* data, size_t size, int pixelFrames);

}  // namespace koru
