// PNG decoder: every colour type and depth, tRNS, Adam7 (optionally as seven progressive
// frames), palette tables. Log prefix "info_PNG: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// 1 when `data` starts with the PNG signature and a 13-byte IHDR; fills `info` (kind
// IMAGE_PNG, bits per pixel, size, acTL frame count, colour type with bit 2 set by tRNS,
// interlace method, and in extraBytes the size of the inflated image data). Else 0 and
// `info` is untouched.
int info_PNG(ImageInfo* info, const uint8_t* data, size_t size);
// Decodes into `dest`: width × height × pixel size × frames bytes, the caller's. `pixelFrames`
// = pixel size (1 palette index, 2, 3 or 4) | frames × 256 (7: an interlaced image as its
// seven Adam7 passes, frame k holding passes 1 to k + 1; else 1). The inflated data live in
// a block of the decoder's own ("PNG: " lines), released before returning. Sets ctx.palette
// to the image's palette (grey levels for greyscale). 0; -1 when the data are not a PNG this
// decoder takes or inflating failed (`dest` then cleared); -2 out of memory or a data chunk
// that could not be queued.
int decode_PNG(void* dest, const uint8_t* data, size_t size, int pixelFrames, const ImageContext& ctx);
// Resets ctx.palette entries 0-127 to the standard table, then fills entries from a
// palette-table (".clt") file. 0, or 1 for an invalid header.
int reload_clut_png(const uint8_t* data, size_t size, const ImageContext& ctx);

}  // namespace koru
