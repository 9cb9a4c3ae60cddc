// Baseline JPEG decoder; progressive and other processes are refused (the viewer then
// shows the file as text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

constexpr size_t kJpegWorkArea = 0x10000;   // what info_image and decode_image hand over

// 1 when a baseline frame header with non-zero width and height was found; fills `info`.
int info_JPG(void* work, ImageInfo* info, size_t size, const uint8_t* data);
// Pixel size 2 (16-bit, red in bits 0-4), 3 (red, green, blue) or 4 (red, green, blue, 0).
// 0 when decoded.
int decode_JPG(void* work, size_t size, const uint8_t* data, int pixelSize, void* dest);

}  // namespace koru
