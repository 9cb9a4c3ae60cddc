// One entry for every picture decoder, by file type (the viewer's FT_ codes): used by the
// wallpaper, the image viewer and `koru decode`. Log prefix "decode_image: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// Dispatches to the info step of the decoder for `type` (FT_BMP, FT_ICO, FT_PS1, and FT_PNG,
// FT_PBP, FT_GIF, FT_JPG once their decoders are built). `info` is cleared first. 1 when the
// decoder took the data, else 0 (also for a type without a decoder).
int info_image(ImageInfo* info, const uint8_t* data, size_t size, int type, const ImageContext& ctx);
// Dispatches to the decode step; `pixelFrames` = pixel size | frames × 256. Logs
// "decode_image: decoded time %ld frames\n". `*transparent` (when given) tells whether the
// picture has transparency (GIF and PNG with alpha are scanned, using `info`, or the record
// of the last info_image call on the same data when `info` is null). The decoder's result
// (0 on success), -1 for a type without a decoder.
int decode_image(void* dest, const uint8_t* data, size_t size, int type, int pixelFrames, const ImageContext& ctx,
                 const ImageInfo* info = nullptr, bool* transparent = nullptr);

// Whether a decoder exists for a picture type in this build.
bool imageDecoderBuilt(int type);
// The decoder's name for a picture type ("JPEG", "PNG", "GIF", "BMP", "PS2 icon", "PS1 icon").
const char* imageDecoderName(int type);

// 1 when any of `count` pixels of the pixel size is transparent (alpha below 0x80; for
// palette pixels, an entry of `palette` used with such alpha; for 16-bit pixels, bit 15 clear), else 0.
int scanTransparency(const void* pixels, size_t count, int pixelSize, const ImagePalette& palette);

}  // namespace koru
