// BMP pictures and the PS2 and PS1 save icons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

int info_BMP(ImageInfo* info, const uint8_t* data, size_t size);
int decode_BMP(void* dest, const uint8_t* data, size_t size, int pixelSize);
int info_PS2ICO(ImageInfo* info, const uint8_t* data, size_t size);
int ps2ico(void* dest, const uint8_t* data, size_t size);
int info_PS1ICO(ImageInfo* info, const uint8_t* data, size_t size);
int decode_PS1ICO(void* dest, const uint8_t* data, size_t size);

}  // namespace koru
