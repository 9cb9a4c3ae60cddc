// Baseline JPEG decoder; progressive and other processes are refused (the viewer then
// shows the file as text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

constexpr size_t kJpegWorkArea = 0x10000;   // the work area of decoderJPG (info_image, decode_image)

// What kind of JPEG the first frame header makes the data, so that a refusal can say why.
enum : int {
    JPEG_KIND_NO_FRAME = 0,   // no frame header before the first scan
    JPEG_KIND_BASELINE,       // the kind decode_JPG reads
    JPEG_KIND_PROGRESSIVE,
    JPEG_KIND_ARITHMETIC,     // arithmetic-coded (any process)
    JPEG_KIND_12BIT,          // samples of more than 8 bits in a sequential frame
    JPEG_KIND_LOSSLESS,
    JPEG_KIND_OTHER,          // extended sequential or hierarchical with 8-bit samples
};
int jpeg_kind(const uint8_t* data, size_t size);

// 1 when a baseline frame header with non-zero width and height was found; fills `info`.
int info_JPG(void* work, ImageInfo* info, size_t size, const uint8_t* data);
// Pixel size 2 (16-bit, red in bits 0-4), 3 (red, green, blue) or 4 (red, green, blue, 0).
// 0 when decoded.
int decode_JPG(void* work, size_t size, const uint8_t* data, int pixelSize, void* dest);

}  // namespace koru
