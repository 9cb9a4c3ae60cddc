// GIF decoder: every frame with disposal, transparency and interlace; comments and plain
// text logged. Log prefix "info_GIF: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// 0 (record untouched) unless `data` begins "GIF", two digits and a lowercase letter; else
// fills `info` (kind IMAGE_GIF, depth from the screen descriptor, screen size) after a
// scan-only decode: images = frames found and flags = `size` when the scan succeeded, both
// 0 otherwise. Returns 1.
int info_GIF(ImageInfo* info, const uint8_t* data, size_t size);
// `pixelFrames` = pixel size (0 scan only, 1 palette index, 2, 3 or 4) | frames × 256 when
// every frame is wanted: `dest` then holds that many frames of width × height pixels one
// after another, followed (aligned to 4 bytes) by one 32-bit delay per frame in
// microseconds (-1 for a frame without a graphic control block). Without frames, `dest`
// holds width × height pixels: the picture after the last image. For pixel size 1
// ctx.palette receives the last image's colours. Work buffers come from the decoder's
// own allocator ("GIF: " lines) and are released before returning. 0 (damaged image data
// only cut that image short); -1 when `data` is not a GIF; -2 when memory ran out.
int decode_GIF(void* dest, const uint8_t* data, size_t size, int pixelFrames, const ImageContext& ctx);

}  // namespace koru
