// JPEG decoder: baseline, extended sequential (8-bit) and progressive Huffman-coded frames,
// greyscale, YCbCr, RGB, CMYK and YCCK. Arithmetic coding, lossless, hierarchical and 12-bit
// frames are refused (the viewer then shows the file as text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

constexpr size_t kJpegWorkArea = 0x10000;   // the work area of decoderJPG (info_image, decode_image)

// What kind of JPEG the first frame header makes the data, so that a refusal can say why.
enum : int {
    JPEG_KIND_NO_FRAME = 0,   // no frame header before the first scan
    JPEG_KIND_BASELINE,       // decoded
    JPEG_KIND_PROGRESSIVE,    // decoded (8-bit samples)
    JPEG_KIND_ARITHMETIC,     // arithmetic-coded (any process)
    JPEG_KIND_12BIT,          // samples of more than 8 bits in a sequential frame
    JPEG_KIND_LOSSLESS,
    JPEG_KIND_OTHER,          // hierarchical
    JPEG_KIND_EXTENDED,       // extended sequential with 8-bit samples: decoded
};
int jpeg_kind(const uint8_t* data, size_t size);

// 1 when a frame header of a kind decode_JPG reads, with non-zero width and height, was
// found; fills `info`.
int info_JPG(void* work, ImageInfo* info, size_t size, const uint8_t* data);
// Pixel size 2 (16-bit, red in bits 0-4), 3 (red, green, blue) or 4 (red, green, blue, 0).
// 0 when decoded; -2 when memory ran out. A progressive frame keeps every coefficient of the
// picture until its last scan: that store comes from `ctx` when given (so the caller's
// limits hold), else from the heap.
int decode_JPG(void* work, size_t size, const uint8_t* data, int pixelSize, void* dest,
               const ImageContext* ctx = nullptr);

}  // namespace koru
