// BMP pictures and the PS2 and PS1 save icons: info and decode steps that fill the
// decoded-image layout of image.h. Log prefixes "decode_BMP: " and "ps2ico: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image.h"

namespace koru {

// ---- BMP ----

// 1 when `data` is a "BM" file (bytes 6 to 9 zero) with an information header of at least
// 40 bytes, one plane and a width above 0: fills kind IMAGE_BMP, width, height (made
// positive) and depth (bits per pixel). Else 0, the record untouched.
int info_BMP(ImageInfo* info, const uint8_t* data, size_t size);
// Decodes every depth (1, 2, 4, 8, 16, 24, 32), no compression, RLE8, RLE4 and BITFIELDS
// into `dest` (width × height × pixelSize bytes, rows top first). pixelSize 1 gives palette
// indices (ctx.palette becomes the file's), 2 the 16-bit pixel (bit 15 set), 3 red,
// green, blue, 4 red, green, blue and the file's fourth byte (0 for palette and 24-bit
// images). A last row cut short is padded in a block of ctx.alloc. Rows or runs missing from the data stay 0; another compression leaves the image
// cleared. 0, or -1 when the header is not one info_BMP takes.
int decode_BMP(void* dest, const uint8_t* data, size_t size, int pixelSize, const ImageContext& ctx);

// ---- PS2 save icon ----

// 1 when `data` begins 00 00 01 00, byte 4 is at most 15, bytes 5 to 7 and 9 to 11 are zero
// and byte 8 has bit 2 (texture present): fills kind IMAGE_PS2ICO, 128 × 128, depth 16.
int info_PS2ICO(ImageInfo* info, const uint8_t* data, size_t size);
// Writes the icon's 128 × 128 texture as 16-bit pixels (red bits 0-4, bit 15 alpha), after
// skipping the model and its animation. A texture cut short leaves the rest 0. 0, or -1
// when there is no texture.
int ps2ico(void* dest, const uint8_t* data, size_t size);

// ---- PS1 save icon ----

constexpr int kPs1IconDelay = 133333;   // microseconds a frame

// 1 for a PS1 save header ("SC", icon flag 0x11 to 0x1F, block count 1 to 15): fills kind
// IMAGE_PS1ICO, 16 × 16, depth 4, images = the icon flag's low nibble.
int info_PS1ICO(ImageInfo* info, const uint8_t* data, size_t size);
// Writes every frame as 16 × 16 palette indices (ctx.palette becomes the icon's 16
// colours), then, aligned to 4 bytes, one delay of kPs1IconDelay per frame. Frames whose
// bytes lie beyond the data stay 0. 0, or -1 for a header info_PS1ICO refuses.
int decode_PS1ICO(void* dest, const uint8_t* data, size_t size, const ImageContext& ctx);

}  // namespace koru
