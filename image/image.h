// The decoded-image record every picture decoder fills, the shared palette, and the
// pixel kinds the viewer, the scaler and the wallpaper agree on.
//
// A decoded image is one block: frames × height × width pixels (rows top to bottom), then,
// for animated images and aligned up to 4 bytes, one signed 32-bit delay per frame in
// microseconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// Decoder tags (ImageInfo::kind).
enum : uint32_t {
    IMAGE_BMP = 1,
    IMAGE_JPEG = 2,
    IMAGE_GIF = 8,
    IMAGE_PNG = 11,
    IMAGE_PS2ICO = 0x7009,
    IMAGE_PS1ICO = 0x700A,
};

// Pixel kinds: the byte size of a pixel, plus PIXEL_TRANSPARENT when the image has
// transparency.
//  1  index into the palette of the decode call (ImageContext::palette)
//  2  16 bits little-endian: red bits 0-4, green 5-9, blue 10-14, bit 15 set = opaque
//  3  red, green, blue
//  4  red, green, blue, alpha (0x80 opaque, 0 transparent)
constexpr int PIXEL_TRANSPARENT = 16;

// What a decoder's info step finds out.
struct ImageInfo {
    uint32_t kind = 0;
    uint32_t depth = 0;        // bits per pixel of the source
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t images = 0;       // frames found (GIF, PS1 icon; animated-PNG frame count)
    uint32_t flags = 0;        // PNG: bit 0 palette, bit 1 colour, bit 2 alpha; GIF: data size scanned
    uint32_t interlace = 0;    // PNG interlace method (1 = Adam7)
    uint32_t extraBytes = 0;   // PNG: working bytes the decode needs beyond the pixels
};

// A palette: 256 entries; the low 32 bits of each hold red, green, blue and alpha bytes in
// that order (alpha 0x80 opaque). `set` tells whether it holds a palette at all.
struct ImagePalette {
    uint64_t colour[256];
    bool set;
};
// The palette the scaler and the viewer draw kind-1 pixels through (paletteColour gives 0
// while it is not set). Decoders never reach it by name: their caller hands it over.
extern ImagePalette imagePalette;

// What a decode call is given besides its input and output, so that a decoder holds no
// hidden inputs: where its work blocks come from and the palette that decoders producing
// kind 1 fill. The caller owns both; the decoder keeps no pointer after returning.
struct ImageContext {
    void* (*alloc)(size_t size);    // a work block, or null when memory is short
    void (*release)(void* block);   // gives back a block of `alloc`
    ImagePalette* palette;
};

}  // namespace koru
