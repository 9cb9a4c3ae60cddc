// Every picture decoder behind one face: a record per decoder, so that callers pick a record
// (from the viewer's table of file kinds) instead of switching on a type. Used by the
// wallpaper, the image viewer and `koru decode`. Log prefix "decode_image: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// One decoder's steps in a common shape. `work` is a block of at least `work` bytes the
// caller provides (null when `work` is 0); the steps keep no pointer to it.
struct ImageDecoder {
    const char* name;   // for people: "JPEG", "PNG", "GIF", "BMP", "PS2 icon", "PS1 icon"
    const char* step;   // in the viewer's lines: "JPG", "PNG", "GIF", "BMP", "PS2ICO", "PS1ICO"
    uint32_t kind;      // the IMAGE_* tag its info step fills
    size_t work;        // bytes of work area the steps need
    // 1 when the decoder takes the data (`info` filled), else 0.
    int (*info)(ImageInfo* info, const uint8_t* data, size_t size, void* work);
    // The decoder's own result (0 decoded); `pixelFrames` = pixel size | frames × 256.
    int (*decode)(void* dest, const uint8_t* data, size_t size, int pixelFrames, void* work, const ImageContext& ctx);
};

extern const ImageDecoder decoderJPG;
extern const ImageDecoder decoderPNG;
extern const ImageDecoder decoderPBP;      // the PNG at the offset a PBP header gives
extern const ImageDecoder decoderGIF;
extern const ImageDecoder decoderBMP;
extern const ImageDecoder decoderPS2ICO;
extern const ImageDecoder decoderPS1ICO;

// The info step of `decoder`, with its work area from ctx.alloc. `info` is cleared first.
// 1 when the decoder took the data, else 0 (also when the work area cannot be had).
int info_image(const ImageDecoder& decoder, ImageInfo* info, const uint8_t* data, size_t size, const ImageContext& ctx);
// The decode step; `pixelFrames` = pixel size | frames × 256. Logs "decode_image: decoded
// time %ld frames\n". `*transparent` (when given) tells whether the picture has
// transparency (GIF and PNG with alpha are scanned, using `info`, or the record of the last
// info_image call on the same data when `info` is null). The decoder's result (0 on
// success), -2 when the work area cannot be had.
int decode_image(const ImageDecoder& decoder, void* dest, const uint8_t* data, size_t size, int pixelFrames,
                 const ImageContext& ctx, const ImageInfo* info = nullptr, bool* transparent = nullptr);

// 1 when any of `count` pixels of the pixel size is transparent (alpha below 0x80; for
// palette pixels, an entry of `palette` used with such alpha; for 16-bit pixels, bit 15
// clear), else 0.
int scanTransparency(const void* pixels, size_t count, int pixelSize, const ImagePalette& palette);

}  // namespace koru
