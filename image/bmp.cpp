// BMP pictures and the PS2 and PS1 save icons. Log prefixes "decode_BMP: ", "ps2ico: ".
#include "image/bmp.h"

#include "core/bytes.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace koru {

// ---- BMP ----

namespace {

// Values of the information header's compression word; any other value leaves the picture black in
// decode_BMP.
constexpr int kCompressionNone = 0;
constexpr int kCompressionRle8 = 1;
constexpr int kCompressionRle4 = 2;
constexpr int kCompressionBitfields = 3;

// Fields of the 14-byte file header and the information header at 14; height is the absolute value
// of rawHeight, while rawHeight keeps the sign that picks the row order.
struct BmpHeader {
    uint32_t offBits;
    uint32_t biSize;
    int32_t width;
    int64_t rawHeight;   // negative: rows stored top first
    int height;
    int bits;
    uint32_t compression;
    uint32_t clrUsed;
};

// Needs 30 bytes, "BM" and a zero word at 6, biSize of at least 40, one plane and a positive
// width; compression and clrUsed are read only when the data reaches them, else 0 (no compression,
// default palette size).
bool readHeader(const uint8_t* data, size_t size, BmpHeader& h) {
    if (!data || size < 30) return false;
    if (data[0] != 'B' || data[1] != 'M' || le32(data + 6) != 0) return false;
    h.offBits = le32(data + 10);
    h.biSize = le32(data + 14);
    h.width = static_cast<int32_t>(le32(data + 18));
    // Widened to 64 bits so that negating the smallest int32 cannot overflow.
    h.rawHeight = static_cast<int32_t>(le32(data + 22));
    const int planes = le16(data + 26);
    h.bits = le16(data + 28);
    h.compression = size >= 34 ? le32(data + 30) : 0;
    h.clrUsed = size >= 50 ? le32(data + 46) : 0;
    if (h.biSize < 40 || planes != 1 || h.width <= 0) return false;
    const int64_t height = h.rawHeight < 0 ? -h.rawHeight : h.rawHeight;
    // Example: a raw height of -2147483648 gives 2147483648, above 0x7FFFFFFF, so the header is
    // refused.
    if (height > 0x7FFFFFFF) return false;
    h.height = static_cast<int>(height);
    return true;
}

// How one decoded pixel is written: palette images through tables by index, colour images
// from their channels.
struct Output {
    // dest holds rows of width pixels, each pixel size bytes: 1 keeps the palette index, 2 a
    // 15-bit colour with the top bit set, 3 red, green, blue bytes, 4 a little-endian word with
    // red in the low byte.
    int size;              // pixel size 1 to 4
    uint8_t* dest;
    int width;
    uint32_t pal32[256];   // red, green, blue, 0
    uint16_t pal16[256];
};

// Offset (y * width + x) * size in size_t; for width 100 and size 4, pixel (2, 3) is at (300 + 2)
// * 4 = 1208.
inline uint8_t* pixelAt(const Output& o, int x, int y) {
    return o.dest + (static_cast<size_t>(y) * o.width + x) * o.size;
}

// index must be below 256: the bit-depth paths give at most 255 and the run-length path masks with
// 0xFF.
inline void putIndex(const Output& o, uint8_t* p, unsigned index) {
    switch (o.size) {
    case 1: *p = static_cast<uint8_t>(index); break;
    case 2: putLe16(p, o.pal16[index]); break;
    case 3: p[0] = static_cast<uint8_t>(o.pal32[index]); p[1] = static_cast<uint8_t>(o.pal32[index] >> 8);
            p[2] = static_cast<uint8_t>(o.pal32[index] >> 16); break;
    default: putLe32(p, o.pal32[index]); break;
    }
}

// Channels are 0 to 255 and size 2 keeps the top 5 bits of each: r 255, g 0, b 128 gives 31 | 16
// << 10 | 0x8000 = 0xC01F. Alpha reaches only 4-byte pixels.
inline void putColour(const Output& o, uint8_t* p, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    switch (o.size) {
    case 1: *p = 0; break;   // a colour picture has no indices: the viewer never asks for them
    case 2: putLe16(p, static_cast<uint16_t>(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | 0x8000)); break;
    case 3: p[0] = static_cast<uint8_t>(r); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(b); break;
    default: putLe32(p, r | g << 8 | b << 16 | a << 24); break;
    }
}

// A channel taken out by its mask and shifted so that the mask's highest bit lands on bit 7.
struct Channel {
    uint32_t mask;
    int msb;   // -1 for an empty mask
    uint32_t take(uint32_t v) const {
        if (msb < 0) return 0;
        const uint32_t bits = v & mask;
        // Mask 0xF800 (msb 15) shifts right by 8 to the top 5 bits of a byte; mask 0x1F (msb 4)
        // shifts left by 3, so 0x1F becomes 0xF8.
        return (msb >= 7 ? bits >> (msb - 7) : bits << (7 - msb)) & 0xFF;
    }
};

// -1 for zero keeps __builtin_clz, undefined for 0, from being called.
int highestBit(uint32_t v) { return v ? 31 - __builtin_clz(v) : -1; }

// One row of pixels from `row` (rowBytes bytes, zero-padded by the caller when short).
void decodeRow(const Output& o, const BmpHeader& h, const Channel* masks, const uint8_t* row, int y) {
    // Reads at most rowBytes from row, which is why a short last row must be padded by the caller.
    uint8_t* p = pixelAt(o, 0, y);
    const int w = h.width;
    switch (h.bits) {
    case 1:
    case 2:
    case 4: {
        const int bits = h.bits;
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < w; ++x, p += o.size) {
            const int bit = x * bits;
            // Pixels sit most significant first: at 4 bits, x = 3 gives bit 12, byte 1, shift 8 -
            // 4 - 4 = 0, the low nibble; at 1 bit, x = 0 shifts by 7.
            putIndex(o, p, row[bit >> 3] >> (8 - bits - (bit & 7)) & mask);
        }
        break;
    }
    case 8:
        for (int x = 0; x < w; ++x, p += o.size) putIndex(o, p, row[x]);
        break;
    case 16:
        for (int x = 0; x < w; ++x, p += o.size) {
            // Without masks the word is 5-5-5 with red in bits 10 to 14, each channel shifted up
            // by 3, so 31 becomes 248.
            const uint32_t v = le16(row + 2 * x);
            if (masks) putColour(o, p, masks[0].take(v), masks[1].take(v), masks[2].take(v), 0);
            else putColour(o, p, (v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3, 0);
        }
        break;
    case 24:
        for (int x = 0; x < w; ++x, p += o.size) {
            const uint8_t* s = row + 3 * x;
            if (masks) {
                // Assembled little-endian so the masks apply to the stored byte order.
                const uint32_t v = s[0] | s[1] << 8 | static_cast<uint32_t>(s[2]) << 16;
                putColour(o, p, masks[0].take(v), masks[1].take(v), masks[2].take(v), 0);
            } else {
                // Stored byte order is blue, green, red.
                putColour(o, p, s[2], s[1], s[0], 0);
            }
        }
        break;
    case 32:
        for (int x = 0; x < w; ++x, p += o.size) {
            const uint8_t* s = row + 4 * x;
            if (masks) {
                const uint32_t v = le32(s);
                // The fourth byte goes out as alpha with or without masks.
                putColour(o, p, masks[0].take(v), masks[1].take(v), masks[2].take(v), s[3]);
            } else {
                putColour(o, p, s[2], s[1], s[0], s[3]);
            }
        }
        break;
    default:
        break;
    }
}

// The standard run-length codes; `four` for RLE4. Starts at the bottom row (the top one for
// a negative height).
void decodeRle(const Output& o, const BmpHeader& h, const uint8_t* data, size_t size, bool four) {
    ByteReader r(data, size);
    // An offset past the data draws nothing; the caller has already cleared the picture.
    if (!r.seek(h.offBits)) return;
    const bool bottomUp = h.rawHeight > 0;
    int64_t x = 0;
    int64_t line = 0;   // lines from the first stored one
    // Pixels outside the picture, after a move or past the width, still advance x but are not
    // written.
    auto put = [&](unsigned index) {
        if (x >= 0 && x < h.width && line >= 0 && line < h.height) {
            const int y = static_cast<int>(bottomUp ? h.height - 1 - line : line);
            putIndex(o, pixelAt(o, static_cast<int>(x), y), index & 0xFF);
        }
        ++x;
    };
    // Encoders pad lines to the stored row length (whole 32-bit words): pixels past the width
    // but inside the row are dropped, only a line longer than the row is an error.
    const int64_t rowPixels = (static_cast<int64_t>(h.width) * (four ? 4 : 8) + 31) / 32 * 32 / (four ? 4 : 8);
    // A too long line ends the whole decode, not just that line.
    auto tooLong = [&](int64_t n) {
        if (x + n <= rowPixels) return false;
        platform::dbgprintf("decode_BMP: warning: too long line in RLE decode\n");
        return true;
    };
    // Each code is two bytes; a count above zero repeats value that many times.
    while (!r.atEnd()) {
        const unsigned count = r.u8();
        const unsigned value = r.u8();
        if (r.failed()) return;
        if (count > 0) {
            if (tooLong(count)) return;
            // In RLE4 a run alternates high and low nibble: count 3, value 0x12 gives 1, 2, 1.
            for (unsigned i = 0; i < count; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {   // end of line
            x = 0;
            ++line;
        } else if (value == 1) {   // end of image
            return;
        } else if (value == 2) {   // move right dx, down dy lines
            // Both move bytes are unsigned, so moves only go right and further along the lines;
            // put drops what lands outside.
            const unsigned mx = r.u8();
            const unsigned my = r.u8();
            if (r.failed()) return;
            x += mx;
            line += my;
        } else {   // `value` literal pixels, padded to 16 bits
            if (tooLong(value)) return;
            // Literals take a byte per pixel, or half a byte rounded up in RLE4; value 5 in RLE4
            // takes 3 bytes, and an odd byte count is followed by one pad byte so the next code
            // starts on an even byte.
            const size_t bytes = four ? (value + 1) / 2 : value;
            const uint8_t* lit = r.take(bytes);
            if (!lit) return;
            for (unsigned i = 0; i < value; ++i) put(four ? (i & 1 ? lit[i / 2] & 15 : lit[i / 2] >> 4) : lit[i]);
            if (bytes & 1) r.skip(1);
        }
        // Stops once past the last line, after an end of line or a move.
        if (line >= h.height) return;
    }
}

}  // namespace

// 1 with info filled for a readable header, else 0; depth is the stored bits per pixel, not
// checked against the depths decode_BMP handles.
int info_BMP(ImageInfo* info, const uint8_t* data, size_t size) {
    BmpHeader h;
    if (!info || !readHeader(data, size, h)) return 0;
    info->kind = IMAGE_BMP;
    info->width = static_cast<uint32_t>(h.width);
    info->height = static_cast<uint32_t>(h.height);
    info->depth = static_cast<uint32_t>(h.bits);
    return 1;
}

// dest must hold width * height * pixelSize bytes; -1 only for a null dest, a bad header or a bad
// pixel size, 0 otherwise, including unsupported depths and compressions, which come out black.
int decode_BMP(void* dest, const uint8_t* data, size_t size, int pixelSize, const ImageContext& ctx) {
    BmpHeader h;
    if (!dest || !readHeader(data, size, h)) return -1;
    // Only the low four bits count: 0x13 is taken as 3.
    pixelSize &= 15;
    if (pixelSize < 1 || pixelSize > 4) return -1;
    Output o;
    o.size = pixelSize;
    o.dest = static_cast<uint8_t*>(dest);
    o.width = h.width;
    const size_t imageBytes = static_cast<size_t>(h.width) * static_cast<size_t>(h.height) * pixelSize;
    const ByteReader r(data, size);

    // 1: the palette.
    const int colours = h.bits <= 8 ? static_cast<int>(h.clrUsed ? std::min<uint32_t>(h.clrUsed, 256) : 1u << h.bits) : 0;
    // With no pixel offset, pixels are assumed right after the file header, information header and
    // palette: biSize 40 and 256 colours give 40 + 1024 + 14 = 1078.
    if (h.offBits == 0) h.offBits = h.biSize + static_cast<uint32_t>(colours) * 4 + 14;
    // 2: row length.
    const uint64_t rowBytes = (static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.bits) + 31) / 32 * 4;
    platform::dbgprintf("decode_BMP: byte per line: %d bytes\n", static_cast<int>(rowBytes));
    platform::dbgprintf("decode_BMP: bmpheader.biHeight: %d\n", static_cast<int>(h.rawHeight));
    // 3: palette images take their colours from after the information header.
    if (colours > 0) {
        platform::dbgprintf("decode_BMP: loaded %dbpp clut (size: %d colors)\n", h.bits, colours);
        // All three tables are cleared so indices at or above colours, which the pixels may still
        // hold, read as black.
        std::memset(ctx.palette->colour, 0, sizeof ctx.palette->colour);
        std::memset(o.pal32, 0, sizeof o.pal32);
        std::memset(o.pal16, 0, sizeof o.pal16);
        // Each entry is 4 bytes, blue, green, red and one unused, after the information header;
        // bytes past the data read as 0.
        const uint64_t at = 14 + static_cast<uint64_t>(h.biSize);
        for (int i = 0; i < colours; ++i) {
            const uint64_t e = at + 4 * static_cast<uint64_t>(i);
            const uint32_t b = e < size ? r.at(e) : 0, g = e + 1 < size ? r.at(e + 1) : 0,
                           red = e + 2 < size ? r.at(e + 2) : 0;
            o.pal32[i] = red | g << 8 | b << 16;
            o.pal16[i] = static_cast<uint16_t>(red >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | 0x8000);
            // The shared palette keeps the 32-bit colour in the low half and the 16-bit one in the
            // high half.
            ctx.palette->colour[i] = o.pal32[i] | static_cast<uint64_t>(o.pal16[i]) << 32;
        }
        ctx.palette->set = true;
    }

    // 4: BITFIELDS masks.
    Channel masks[3];
    // BITFIELDS goes through the uncompressed row path with masks read at 54, after a 40-byte
    // information header; a mask past the data is 0 and its channel reads 0.
    const bool bitfields = h.compression == kCompressionBitfields;
    if (bitfields) {
        platform::dbgprintf("decode_BMP: compression: BITFIELDS\n");
        for (int i = 0; i < 3; ++i) {
            const size_t at = 54 + 4 * static_cast<size_t>(i);
            masks[i].mask = at + 4 <= size ? le32(data + at) : 0;
            masks[i].msb = highestBit(masks[i].mask);
            platform::dbgprintf("decode_BMP: mask[%d]=%08X, ", i, masks[i].mask);
            platform::dbgprintf("msb=%d\n", masks[i].msb);
        }
    }

    if (h.compression == kCompressionNone || bitfields) {
        // 5: rows from the bottom of the data up (from the top for a negative height).
        if (!bitfields) platform::dbgprintf("decode_BMP: compression: none\n");
        // Any other depth gives a black picture and still returns 0.
        if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
            std::memset(dest, 0, imageBytes);
            return 0;
        }
        // Allocated through ctx for the first row that does not fit, reused for later ones and
        // released after the loop.
        uint8_t* spare = nullptr;   // a row cut short by the end of the data, zero-padded
        for (int y = 0; y < h.height; ++y) {
            // Bottom-up rows are read mirrored: height 4, picture row 0 comes from stored row 3.
            const uint64_t stored = h.rawHeight > 0 ? static_cast<uint64_t>(h.height - 1 - y) : static_cast<uint64_t>(y);
            const uint64_t at = h.offBits + stored * rowBytes;
            if (at + rowBytes <= size) {
                decodeRow(o, h, bitfields ? masks : nullptr, data + at, y);
                continue;
            }
            if (!spare) {
                spare = static_cast<uint8_t*>(ctx.alloc(rowBytes));
                if (!spare) {
                    // If the spare row cannot be had, this row and all below it are cleared and
                    // decoding stops; rows above keep their pixels.
                    std::memset(pixelAt(o, 0, y), 0, (imageBytes - static_cast<size_t>(y) * h.width * pixelSize));
                    break;
                }
            }
            std::memset(spare, 0, rowBytes);
            // Copies what data remains; a row starting past the end stays zero and decodes as
            // index 0 or black.
            if (at < size) std::memcpy(spare, data + at, size - at);
            decodeRow(o, h, bitfields ? masks : nullptr, spare, y);
        }
        if (spare) ctx.release(spare);
    } else if (h.compression == kCompressionRle8 || h.compression == kCompressionRle4) {
        // 6: run-length codes over a cleared image.
        platform::dbgprintf("decode_BMP: compression: run length encoded\n");
        // Cleared first because runs, moves and short lines leave pixels unwritten.
        std::memset(dest, 0, imageBytes);
        decodeRle(o, h, data, size, h.compression == kCompressionRle4);
    } else {
        // 7: nothing to decode; the picture is left black rather than showing old memory.
        std::memset(dest, 0, imageBytes);
    }
    return 0;
}

// ---- PS2 save icon ----

namespace {

// The texture is always 128 by 128 pixels of 16 bits, 32768 bytes in dest.
constexpr int kIconSide = 128;
constexpr int kIconPixels = kIconSide * kIconSide;
// Bits of the attribute word at 8.
constexpr uint32_t kAttrAnimation = 0x02;
constexpr uint32_t kAttrTexture = 0x04;
constexpr uint32_t kAttrCompressed = 0x08;

// Needs 20 bytes: the word 0x00010000, a key shape count (the word at 4) of 0 to 15, and an
// attribute word at 8 with the texture bit and no bits above the low byte.
bool ps2IconHeader(const uint8_t* data, size_t size) {
    return data && size > 19 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0 && data[4] <= 15 &&
           data[5] == 0 && data[6] == 0 && data[7] == 0 && data[9] == 0 && data[10] == 0 && data[11] == 0 &&
           (data[8] & kAttrTexture);
}

}  // namespace

int info_PS2ICO(ImageInfo* info, const uint8_t* data, size_t size) {
    if (!info || !ps2IconHeader(data, size)) return 0;
    info->kind = IMAGE_PS2ICO;
    info->width = kIconSide;
    info->height = kIconSide;
    info->depth = 16;
    return 1;
}

// Finds the texture by stepping over everything before it: the 20-byte header, the vertex records
// and, when flagged, the animation; -1 for short data or no texture, else 0 with uncovered pixels
// left 0.
int ps2ico(void* dest, const uint8_t* data, size_t size) {
    if (!dest || !data || size < 20) return -1;
    ByteReader r(data, size);
    r.skip(4);   // 0x00010000
    const uint32_t nks = r.le32();
    const uint32_t attr = r.le32();
    r.skip(4);   // a float the texture does not need
    const uint32_t nv = r.le32();
    uint64_t offset = r.position();
    platform::dbgprintf("ps2ico: nks=%d, nv=%d, attr=%x, ofs=%d ( 0x%08X )\n", static_cast<int>(nks),
                        static_cast<int>(nv), attr, static_cast<int>(offset), static_cast<unsigned>(offset));
    // Vertex records: per key shape 8 bytes, then normal, texture and colour (16 bytes).
    offset += (static_cast<uint64_t>(nks) * 8 + 16) * nv;
    platform::dbgprintf("ps2ico: offset after attr : %d ( 0x%08X )\n", static_cast<int>(offset),
                        static_cast<unsigned>(offset));
    if (attr & kAttrAnimation) {
        // A 20-byte header whose last word counts the frames; each frame is a word, a key
        // count and its keys of 8 bytes.
        const uint32_t frames = offset + 20 <= size ? le32(data + offset + 16) : 0;
        platform::dbgprintf("ps2ico: ns=%d\n", static_cast<int>(frames));
        offset += 20;
        // Stops when a frame's 8-byte head would pass the end, leaving offset near or past it.
        for (uint32_t f = 0; f < frames && offset + 8 <= size; ++f) {
            const uint32_t keys = le32(data + offset + 4);
            offset += 8 + static_cast<uint64_t>(keys) * 8;
            platform::dbgprintf("ps2ico: anime[%2d]= %d, offset=%d ( 0x%08X )\n", static_cast<int>(f),
                                static_cast<int>(keys), static_cast<int>(offset), static_cast<unsigned>(offset));
        }
        platform::dbgprintf("ps2ico: offset after anime: %d ( 0x%08X )\n", static_cast<int>(offset),
                            static_cast<unsigned>(offset));
    }
    // Without the texture bit dest is left untouched.
    if (!(attr & kAttrTexture)) return -1;

    auto* out = static_cast<uint8_t*>(dest);
    // Cleared so pixels the data does not cover read as 0.
    std::memset(out, 0, kIconPixels * 2);
    if (offset >= size) return 0;
    if (!(attr & kAttrCompressed)) {
        // Uncompressed data is copied up to 32768 bytes; a short file leaves the rest zero.
        std::memcpy(out, data + offset, std::min<uint64_t>(kIconPixels * 2, size - offset));
        return 0;
    }
    // A word of size, then 16-bit codes: n > 0 repeats the next pixel n times, -n copies the
    // next n pixels.
    if (!r.seek(offset + 4)) return 0;
    int written = 0;
    while (written < kIconPixels) {
        // Read signed: 0x0003 repeats the next pixel 3 times, 0xFFFD (-3) copies the next 3
        // pixels.
        const int16_t code = static_cast<int16_t>(r.le16());
        if (r.failed()) break;
        // A zero code would neither repeat nor copy, so decoding stops there.
        if (code == 0) {
            platform::dbgprintf("ps2ico: tex decode error\n");
            break;
        }
        if (code > 0) {
            const uint16_t pixel = r.le16();
            if (r.failed()) break;
            // A run is cut at the last pixel of the texture.
            for (int i = 0; i < code && written < kIconPixels; ++i) putLe16(out + 2 * written++, pixel);
        } else {
            const int n = -static_cast<int>(code);
            for (int i = 0; i < n && written < kIconPixels; ++i) {
                const uint16_t pixel = r.le16();
                if (r.failed()) break;
                putLe16(out + 2 * written++, pixel);
            }
            if (r.failed()) break;
        }
    }
    return 0;
}

// ---- PS1 save icon ----

namespace {

constexpr int kPs1Side = 16;
// Sixteen 2-byte palette entries at 96, then frames of 128 bytes, each 16 by 16 pixels of 4 bits,
// from 128.
constexpr size_t kPs1PaletteAt = 96;
constexpr size_t kPs1FramesAt = 128;
constexpr size_t kPs1FrameBytes = 128;

// "SC", then byte 2 from 0x11 to 0x1F, whose low nibble is the frame count 1 to 15, and byte 3
// from 1 to 15.
bool ps1Header(const uint8_t* data, size_t size) {
    return data && size >= 4 && data[0] == 'S' && data[1] == 'C' && data[2] >= 0x11 && data[2] <= 0x1F &&
           data[3] >= 1 && data[3] <= 15;
}

}  // namespace

int info_PS1ICO(ImageInfo* info, const uint8_t* data, size_t size) {
    if (!info || !ps1Header(data, size)) return 0;
    info->kind = IMAGE_PS1ICO;
    info->width = kPs1Side;
    info->height = kPs1Side;
    info->depth = 4;
    info->images = data[2] & 0x0F;
    return 1;
}

// dest must hold 256 index bytes per frame and then 4 bytes of delay per frame.
int decode_PS1ICO(void* dest, const uint8_t* data, size_t size, const ImageContext& ctx) {
    if (!dest || !ps1Header(data, size)) return -1;
    const int frames = data[2] & 0x0F;
    const ByteReader r(data, size);
    // 1: 16 colours of 5 bits a channel, widened to 8 (alpha 0).
    std::memset(ctx.palette->colour, 0, sizeof ctx.palette->colour);
    for (int i = 0; i < 16; ++i) {
        const size_t at = kPs1PaletteAt + 2 * static_cast<size_t>(i);
        const uint32_t v = static_cast<uint32_t>(r.at(at) | r.at(at + 1) << 8);
        // Widens 5 bits to 8: 31 gives 248 + 7 = 255, 16 gives 128 + 4 = 132, 0 stays 0.
        auto widen = [](uint32_t c) { return c * 8 + c / 4; };
        // Red is in the entry's low 5 bits and lands in the colour's low byte; alpha and the upper
        // half stay 0.
        ctx.palette->colour[i] = widen(v & 31) | widen(v >> 5 & 31) << 8 | widen(v >> 10 & 31) << 16;
    }
    ctx.palette->set = true;
    // 2: each frame's 4-bit pixels, low nibble first, then the delay table.
    auto* out = static_cast<uint8_t*>(dest);
    const size_t frameBytes = kPs1Side * kPs1Side;
    for (int f = 0; f < frames; ++f) {
        uint8_t* frame = out + frameBytes * f;
        const size_t at = kPs1FramesAt + kPs1FrameBytes * f;
        // A frame past the end of the data is all index 0.
        if (at + kPs1FrameBytes > size) {
            std::memset(frame, 0, frameBytes);
            continue;
        }
        for (size_t i = 0; i < kPs1FrameBytes; ++i) {
            // Each byte holds two pixels, the low nibble on the left.
            frame[2 * i] = data[at + i] & 15;
            frame[2 * i + 1] = data[at + i] >> 4;
        }
    }
    uint8_t* delays = out + frameBytes * frames;   // a multiple of 4 already
    // Every frame gets the same delay, kPs1IconDelay.
    for (int f = 0; f < frames; ++f) putLe32(delays + 4 * f, static_cast<uint32_t>(kPs1IconDelay));
    return 0;
}

}  // namespace koru
