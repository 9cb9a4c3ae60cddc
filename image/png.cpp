// PNG decoder: chunk walk, zlib data through our inflate, the five row filters, Adam7 and
// the conversion of every colour type and depth to 8, 16, 24 or 32-bit pixels; palette
// tables (".clt"). Log prefixes "info_PNG: ", "decode_PNG: ", "pnginflate: ", "PNG: ".
//
// A straight (not interlaced) image is inflated a few rows ahead of the rows being
// unfiltered and converted, so that each row is used while it is still in the cache; its
// inflated data go at the end of the caller's block when the output rows never catch up
// with them there, else into a block of the decoder's own. An interlaced image is inflated
// whole into its own block, then each pass is unfiltered in place and converted. Filters
// and conversions are chosen once per image (per pass for Adam7), so the loops over bytes
// and pixels carry no per-pixel decisions.
#include "image/png.h"

#include "archive/inflate.h"
#include "core/bytes.h"
#include "core/counted_alloc.h"
#include "platform/platform.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace koru {

namespace {

CountedAllocator g_pngAlloc{
    "PNG: malloc vaild (ofs: %08X, size: %d) [%d]\n",
    "PNG: malloc failed (ofs: %08X, size: %d)\n",
    "PNG: free vaild (ofs: %08X) [%d]\n",
    "PNG: free failed (ofs: %08X)\n",
    false,
    0,
    0,
    0,
};

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint32_t chunkType(const char (&t)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}
constexpr uint32_t kIHDR = chunkType("IHDR");
constexpr uint32_t kIDAT = chunkType("IDAT");
constexpr uint32_t kIEND = chunkType("IEND");
constexpr uint32_t kPLTE = chunkType("PLTE");
constexpr uint32_t kTRNS = chunkType("tRNS");
constexpr uint32_t kACTL = chunkType("acTL");

// Colour type bits.
constexpr int kPaletteBit = 1;
constexpr int kColourBit = 2;
constexpr int kAlphaBit = 4;

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t colour = 0;
    uint8_t compression = 0;
    uint8_t filter = 0;
    uint8_t interlace = 0;
};

Header readHeader(const uint8_t* p) {
    Header h;
    h.width = be32(p);
    h.height = be32(p + 4);
    h.depth = p[8];
    h.colour = p[9];
    h.compression = p[10];
    h.filter = p[11];
    h.interlace = p[12];
    return h;
}

int bitsPerPixel(const Header& h) {
    if (h.colour & kPaletteBit) return h.depth;
    return h.depth * (1 + 2 * ((h.colour & kColourBit) ? 1 : 0) + ((h.colour & kAlphaBit) ? 1 : 0));
}

// The colour type and depth pairs a PNG may have; anything else is not decoded.
bool decodableHeader(const Header& h) {
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF) return false;
    if (h.interlace > 1) return false;
    const int d = h.depth;
    switch (h.colour) {
    case 0: return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    case 3: return d == 1 || d == 2 || d == 4 || d == 8;
    case 2:
    case 4:
    case 6: return d == 8 || d == 16;
    default: return false;
    }
}

uint64_t rowBytes(uint64_t width, int bits) { return (width * static_cast<uint64_t>(bits) + 7) / 8; }

// ---- Adam7 ----

struct Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Pass kPasses[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t passSize(uint32_t size, uint32_t start, uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// Bytes the inflated image data take: one filter byte and the packed samples of every row
// (of every pass with Adam7, whose rows each round up to a whole byte). 0 when it does not
// fit in 64 bits.
uint64_t inflatedSize(const Header& h) {
    const int bits = bitsPerPixel(h);
    if (h.interlace != 1) return static_cast<uint64_t>(h.height) * (rowBytes(h.width, bits) + 1);
    uint64_t total = 0;
    for (const Pass& p : kPasses) {
        const uint32_t w = passSize(h.width, p.x0, p.dx);
        const uint32_t rows = passSize(h.height, p.y0, p.dy);
        if (w && rows) total += static_cast<uint64_t>(rows) * (rowBytes(w, bits) + 1);
    }
    return total;
}

// ---- Row filters ----

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    int pa = p - a, pb = p - b, pc = p - c;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

void filterUp(uint8_t* row, const uint8_t* prior, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
    }
#endif
    for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
}

template <int BPP>
void filterSub(uint8_t* row, size_t n) {
    for (size_t i = BPP; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - BPP]);
}

template <int BPP>
void filterAverage(uint8_t* row, const uint8_t* prior, size_t n) {
    const size_t first = n < BPP ? n : BPP;
    for (size_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
    for (size_t i = BPP; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - BPP] + prior[i]) >> 1));
}

template <int BPP>
void filterPaeth(uint8_t* row, const uint8_t* prior, size_t n) {
    const size_t first = n < BPP ? n : BPP;
    for (size_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
    for (size_t i = BPP; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - BPP], prior[i], prior[i - BPP]));
}

#if defined(__SSE2__)
// Three- and four-byte pixels one at a time in a vector register: the dependency on the
// pixel to the left stays, but every channel is done at once.
// Pixels move between memory and a vector register through a general register: going
// through memory with a partial store and a wider load would stall on every pixel.
template <int BPP>
inline __m128i loadPixel(const uint8_t* p) {
    uint32_t v;
    if constexpr (BPP == 4) v = le32(p);
    else v = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <int BPP>
inline void storePixel(uint8_t* p, __m128i v) {
    const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if constexpr (BPP == 4) {
        putLe32(p, x);
    } else {
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(x >> 8);
        p[2] = static_cast<uint8_t>(x >> 16);
    }
}

template <int BPP>
void filterSubSse(uint8_t* row, size_t n) {
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += BPP) {
        a = _mm_add_epi8(a, loadPixel<BPP>(row + i));
        storePixel<BPP>(row + i, a);
    }
}

template <int BPP>
void filterAverageSse(uint8_t* row, const uint8_t* prior, size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += BPP) {
        const __m128i b = loadPixel<BPP>(prior + i);
        // floor((a + b) / 2): the rounded-up average less the odd bit.
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(loadPixel<BPP>(row + i), avg);
        storePixel<BPP>(row + i, a);
    }
}

template <int BPP>
void filterPaethSse(uint8_t* row, const uint8_t* prior, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;   // 16-bit lanes
    for (size_t i = 0; i < n; i += BPP) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<BPP>(prior + i), zero);
        const __m128i x = _mm_unpacklo_epi8(loadPixel<BPP>(row + i), zero);
        // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
        const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
        const __m128i sum = _mm_add_epi16(bc, ac);
        const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
        // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
        const __m128i useA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                              _mm_set1_epi16(-1));
        const __m128i useB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
        const __m128i pred = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, bOrC));
        const __m128i out = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xFF));
        storePixel<BPP>(row + i, _mm_packus_epi16(out, out));
        a = out;
        c = b;
    }
}
#endif

template <int BPP>
void unfilterWith(int type, uint8_t* row, const uint8_t* prior, size_t n) {
#if defined(__SSE2__)
    if constexpr (BPP == 3 || BPP == 4) {
        switch (type) {
        case 1: filterSubSse<BPP>(row, n); return;
        case 2: filterUp(row, prior, n); return;
        case 3: filterAverageSse<BPP>(row, prior, n); return;
        case 4: filterPaethSse<BPP>(row, prior, n); return;
        default: return;
        }
    }
#endif
    switch (type) {
    case 1: filterSub<BPP>(row, n); return;
    case 2: filterUp(row, prior, n); return;
    case 3: filterAverage<BPP>(row, prior, n); return;
    case 4: filterPaeth<BPP>(row, prior, n); return;
    default: return;   // 0 none; above 4 the row stays as it is
    }
}

using Unfilter = void (*)(int type, uint8_t* row, const uint8_t* prior, size_t n);

Unfilter unfilterFor(int bpp) {
    switch (bpp) {
    case 2: return unfilterWith<2>;
    case 3: return unfilterWith<3>;
    case 4: return unfilterWith<4>;
    case 6: return unfilterWith<6>;
    case 8: return unfilterWith<8>;
    default: return unfilterWith<1>;
    }
}

// ---- Conversion to output pixels ----

// An alpha sample 0-255 as 0-128.
inline uint32_t alphaOf(uint32_t a) { return (a >> 1) + (a >> 7); }

struct Converter {
    const uint32_t* palette;   // shared-palette form, low 32 bits
    uint16_t key[3];           // tRNS colour (grey in key[0]) for colour and 16-bit grey images
    bool keyed;                // a tRNS chunk applies to this colour or 16-bit grey image
};

using RowTo32 = void (*)(uint32_t* out, const uint8_t* row, uint32_t count, const Converter& cv);
using RowTo8 = void (*)(uint8_t* out, const uint8_t* row, uint32_t count, const Converter& cv);

inline void put32(uint32_t* out, uint32_t v) {
    // Bytes red, green, blue, alpha in memory whatever the machine's byte order.
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    std::memcpy(out, b, 4);
}

// Palette images and greyscale of 8 bits or less: every sample indexes the palette.
template <int DEPTH>
void indexedTo32(uint32_t* out, const uint8_t* row, uint32_t count, const Converter& cv) {
    if constexpr (DEPTH == 8) {
        for (uint32_t i = 0; i < count; ++i) put32(out + i, cv.palette[row[i]]);
    } else {
        constexpr int perByte = 8 / DEPTH;
        constexpr unsigned mask = (1u << DEPTH) - 1;
        uint32_t i = 0;
        for (; i + perByte <= count; i += perByte) {
            const unsigned byte = row[i / perByte];
            for (int k = 0; k < perByte; ++k) put32(out + i + k, cv.palette[(byte >> (8 - DEPTH * (k + 1))) & mask]);
        }
        for (int k = 0; i < count; ++i, ++k)
            put32(out + i, cv.palette[(row[i / perByte] >> (8 - DEPTH * (k + 1))) & mask]);
    }
}

template <int DEPTH>
void indexedTo8(uint8_t* out, const uint8_t* row, uint32_t count, const Converter&) {
    if constexpr (DEPTH == 8) {
        std::memcpy(out, row, count);
    } else {
        constexpr int perByte = 8 / DEPTH;
        constexpr unsigned mask = (1u << DEPTH) - 1;
        uint32_t i = 0;
        for (; i + perByte <= count; i += perByte) {
            const unsigned byte = row[i / perByte];
            for (int k = 0; k < perByte; ++k) out[i + k] = static_cast<uint8_t>((byte >> (8 - DEPTH * (k + 1))) & mask);
        }
        for (int k = 0; i < count; ++i, ++k)
            out[i] = static_cast<uint8_t>((row[i / perByte] >> (8 - DEPTH * (k + 1))) & mask);
    }
}

// 16-bit greyscale: the high byte, alpha 0; with a tRNS grey, 0 for that exact sample and
// opaque for the others.
template <bool KEYED>
void grey16To32(uint32_t* out, const uint8_t* row, uint32_t count, const Converter& cv) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = row[2 * i];
        uint32_t a = 0;
        if constexpr (KEYED) a = be16(row + 2 * i) == cv.key[0] ? 0u : 0x80u;
        put32(out + i, g | g << 8 | g << 16 | a << 24);
    }
}

template <int BYTES>   // 1 or 2 bytes per sample; the high byte is used
void greyHighTo8(uint8_t* out, const uint8_t* row, uint32_t count, const Converter&) {
    for (uint32_t i = 0; i < count; ++i) out[i] = row[BYTES * i];
}

template <int BYTES, bool KEYED>
void rgbTo32(uint32_t* out, const uint8_t* row, uint32_t count, const Converter& cv) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = row + 3 * BYTES * i;
        uint32_t a = 0;
        if constexpr (KEYED) {
            bool match;
            if constexpr (BYTES == 1) match = p[0] == cv.key[0] && p[1] == cv.key[1] && p[2] == cv.key[2];
            else match = be16(p) == cv.key[0] && be16(p + 2) == cv.key[1] && be16(p + 4) == cv.key[2];
            a = match ? 0u : 0x80u;
        }
        put32(out + i, static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[BYTES]) << 8 |
                           static_cast<uint32_t>(p[2 * BYTES]) << 16 | a << 24);
    }
}

template <int BYTES>
void greyAlphaTo32(uint32_t* out, const uint8_t* row, uint32_t count, const Converter&) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t g = row[2 * BYTES * i];
        put32(out + i, g | g << 8 | g << 16 | alphaOf(row[2 * BYTES * i + BYTES]) << 24);
    }
}

void rgba8To32(uint32_t* out, const uint8_t* row, uint32_t count, const Converter&) {
    uint32_t i = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * i));
        const __m128i a = _mm_srli_epi32(x, 24);
        const __m128i a2 = _mm_add_epi32(_mm_srli_epi32(a, 1), _mm_srli_epi32(a, 7));
        const __m128i y = _mm_or_si128(_mm_and_si128(x, colour), _mm_slli_epi32(a2, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), y);
    }
#endif
    for (; i < count; ++i) {
        const uint8_t* p = row + 4 * i;
        put32(out + i, static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | alphaOf(p[3]) << 24);
    }
}

void rgba16To32(uint32_t* out, const uint8_t* row, uint32_t count, const Converter&) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = row + 8 * i;
        put32(out + i, static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[2]) << 8 |
                           static_cast<uint32_t>(p[4]) << 16 | alphaOf(p[6]) << 24);
    }
}

// Colour images asked for one byte per pixel: a grey level (the shared palette is then
// made grey).
template <int BYTES>
void rgbTo8(uint8_t* out, const uint8_t* row, uint32_t count, const Converter&) {
    constexpr int stride = 3 * BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = row + stride * i;
        out[i] = static_cast<uint8_t>((77u * p[0] + 150u * p[BYTES] + 29u * p[2 * BYTES]) >> 8);
    }
}
template <int BYTES>
void rgbaTo8(uint8_t* out, const uint8_t* row, uint32_t count, const Converter&) {
    constexpr int stride = 4 * BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = row + stride * i;
        out[i] = static_cast<uint8_t>((77u * p[0] + 150u * p[BYTES] + 29u * p[2 * BYTES]) >> 8);
    }
}

RowTo32 to32For(const Header& h, bool keyed) {
    const bool wide = h.depth == 16;
    switch (h.colour) {
    case 0:
        if (wide) return keyed ? grey16To32<true> : grey16To32<false>;
        [[fallthrough]];
    case 3:
        switch (h.depth) {
        case 1: return indexedTo32<1>;
        case 2: return indexedTo32<2>;
        case 4: return indexedTo32<4>;
        default: return indexedTo32<8>;
        }
    case 2:
        if (wide) return keyed ? rgbTo32<2, true> : rgbTo32<2, false>;
        return keyed ? rgbTo32<1, true> : rgbTo32<1, false>;
    case 4: return wide ? greyAlphaTo32<2> : greyAlphaTo32<1>;
    default: return wide ? rgba16To32 : rgba8To32;
    }
}

RowTo8 to8For(const Header& h) {
    const bool wide = h.depth == 16;
    switch (h.colour) {
    case 0:
        if (wide) return greyHighTo8<2>;
        [[fallthrough]];
    case 3:
        switch (h.depth) {
        case 1: return indexedTo8<1>;
        case 2: return indexedTo8<2>;
        case 4: return indexedTo8<4>;
        default: return indexedTo8<8>;
        }
    case 2: return wide ? rgbTo8<2> : rgbTo8<1>;
    case 4: return wide ? greyHighTo8<4> : greyHighTo8<2>;
    default: return wide ? rgbaTo8<2> : rgbaTo8<1>;
    }
}

// 32-bit pixels (as bytes red, green, blue, alpha) to 16 bits: five bits per colour, bit 15
// from alpha 0x40 and up when the source has transparency.
void pack16(uint8_t* out, const uint32_t* in, uint32_t count, bool alpha) {
    const uint32_t alphaMask = alpha ? 1u : 0u;
    const auto* b = reinterpret_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < count; ++i, b += 4) {
        const uint32_t v = static_cast<uint32_t>(b[0] >> 3) | static_cast<uint32_t>(b[1] >> 3) << 5 |
                           static_cast<uint32_t>(b[2] >> 3) << 10 | (((b[3] + 0x40u) >> 7) & alphaMask) << 15;
        putLe16(out + 2 * i, static_cast<uint16_t>(v));
    }
}

void pack24(uint8_t* out, const uint32_t* in, uint32_t count) {
    const auto* b = reinterpret_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < count; ++i) {
        out[3 * i] = b[4 * i];
        out[3 * i + 1] = b[4 * i + 1];
        out[3 * i + 2] = b[4 * i + 2];
    }
}

// Copies `count` pixels of `size` bytes from a packed line to every `step`-th pixel.
template <int SIZE>
void scatter(uint8_t* out, const uint8_t* line, uint32_t count, uint32_t step) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(out + static_cast<size_t>(i) * step * SIZE, line + i * SIZE, SIZE);
}
using Scatter = void (*)(uint8_t* out, const uint8_t* line, uint32_t count, uint32_t step);
Scatter scatterFor(int size) {
    switch (size) {
    case 1: return scatter<1>;
    case 2: return scatter<2>;
    case 3: return scatter<3>;
    default: return scatter<4>;
    }
}

// ---- Decoder state ----

struct PngDecoder {
    Header header;
    bool haveHeader = false;
    uint32_t palette[256] = {};
    bool trns = false;
    uint16_t key[3] = {};
    bool keyed = false;
    int chunks = 0;
    uint64_t total = 0;
    uint8_t cmf = 0;
    uint8_t flg = 0;
    int headerBytes = 0;   // zlib header bytes taken so far
};

void buildGreyPalette(uint32_t* palette, int depth) {
    // 1, 2 and 4 bits step by 0xFFFFFF, 0x555555, 0x111111; 8 bits and more by 0x010101.
    uint32_t step = 0x010101;
    int entries = 256;
    if (depth == 1) step = 0xFFFFFF, entries = 2;
    else if (depth == 2) step = 0x555555, entries = 4;
    else if (depth == 4) step = 0x111111, entries = 16;
    for (int i = 0; i < entries; ++i) palette[i] = step * static_cast<uint32_t>(i);
}

void applyTrns(PngDecoder& d, const uint8_t* p, uint32_t length) {
    const Header& h = d.header;
    d.trns = true;
    if (h.colour & kPaletteBit) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t alpha = i < length ? (p[i] + 1u) / 2 : 0x80u;
            d.palette[i] = (d.palette[i] & 0x00FFFFFF) | alpha << 24;
        }
    } else if (!(h.colour & kColourBit)) {
        if (length < 2) return;
        const uint32_t entries = h.depth >= 8 ? 256 : 1u << h.depth;
        for (uint32_t i = 0; i < entries; ++i) d.palette[i] = (d.palette[i] & 0x00FFFFFF) | 0x80000000u;
        const uint32_t value = be16(p) & ((1u << h.depth) - 1);
        const uint32_t index = h.depth > 8 ? value >> 8 : value;
        d.palette[index & 0xFF] &= 0x00FFFFFF;
        d.key[0] = static_cast<uint16_t>(value);
        d.keyed = h.depth == 16;
    } else {
        // A colour image's tRNS names one colour that is transparent.
        if (length < 6) return;
        d.key[0] = be16(p);
        d.key[1] = be16(p + 2);
        d.key[2] = be16(p + 4);
        d.keyed = true;
    }
}

// Walks the chunks: header, palette, transparency, and the image data queued for inflate.
// 0, -1 without a decodable header first, -2 when a data chunk cannot be queued.
int readChunks(PngDecoder& d, const uint8_t* data, size_t size, bool* sawEnd) {
    size_t at = 8;
    *sawEnd = false;
    while (size - at >= 8) {
        const uint32_t length = be32(data + at);
        const uint32_t type = be32(data + at + 4);
        const size_t start = at + 8;
        // A chunk cut short by the end of the file gives what it has.
        const size_t avail = size - start < length ? size - start : length;
        const uint8_t* p = data + start;
        if (!d.haveHeader) {
            if (type != kIHDR || avail < 13) return -1;
            d.header = readHeader(p);
            if (!decodableHeader(d.header)) return -1;
            d.haveHeader = true;
            std::memset(d.palette, 0, sizeof d.palette);
            if (!(d.header.colour & kPaletteBit)) buildGreyPalette(d.palette, d.header.depth);
        } else if (type == kIDAT) {
            size_t skip = 0;
            while (d.headerBytes < 2 && skip < avail) {   // CMF, FLG
                if (d.headerBytes == 0) d.cmf = p[skip];
                else d.flg = p[skip];
                ++d.headerBytes;
                ++skip;
            }
            if (avail - skip > 0x7FFFFFFF) return -2;
            if (avail > skip && inflate_add(p + skip, static_cast<int>(avail - skip)) != 0) return -2;
            ++d.chunks;
            d.total += avail;
        } else if (type == kPLTE) {
            const uint32_t n = avail / 3 < 256 ? static_cast<uint32_t>(avail / 3) : 256;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t rgb = p[3 * i] | p[3 * i + 1] << 8 | p[3 * i + 2] << 16;
                d.palette[i] = (d.palette[i] & 0xFF000000u) | rgb;
            }
        } else if (type == kTRNS) {
            applyTrns(d, p, static_cast<uint32_t>(avail));
        } else if (type == kIEND) {
            *sawEnd = true;
            return 0;
        }
        if (avail < length || size - start - avail < 4) break;   // no room for the CRC
        at = start + avail + 4;
    }
    return d.haveHeader ? 0 : -1;
}

// Output pixels of one row (or pass row): unfiltered samples to `count` pixels at `out`,
// every `step`-th pixel.
struct RowWriter {
    int size;          // output bytes per pixel
    bool alpha;        // whether 16-bit output takes bit 15 from alpha
    RowTo32 to32;
    RowTo8 to8;
    Scatter scatter;
    Converter cv;
    uint32_t* line32;  // one row of 32-bit pixels
    uint8_t* line;     // one row of output pixels (for scattering)

    void write(uint8_t* out, const uint8_t* row, uint32_t count, uint32_t step) const {
        uint8_t* target = step == 1 ? out : line;
        if (size == 1) to8(target, row, count, cv);
        else if (size == 4) to32(reinterpret_cast<uint32_t*>(target), row, count, cv);
        else {
            to32(line32, row, count, cv);
            if (size == 2) pack16(target, line32, count, alpha);
            else pack24(target, line32, count);
        }
        if (step != 1) scatter(out, line, count, step);
    }
};

void freeBlock(void* p) {
    if (p) countedFree(g_pngAlloc, p);
}

}  // namespace

// ---- Info ----

int info_PNG(ImageInfo* info, const uint8_t* data, size_t size) {
    if (!data || size < 8 + 8 + 13 || std::memcmp(data, kSignature, 8) != 0) return 0;
    if (be32(data + 8) != 13 || be32(data + 12) != kIHDR) return 0;
    size_t at = 8;
    while (size - at >= 8) {
        const uint32_t length = be32(data + at);
        const uint8_t* t = data + at + 4;
        const uint32_t type = be32(t);
        if (length > size - at - 8) {
            platform::dbgprintf("PNG chunk size error [%c%c%c%c] (%08x) = %7u bytes\n", t[0], t[1], t[2], t[3],
                                static_cast<unsigned>(at), length);
            break;
        }
        const uint8_t* p = data + at + 8;
        if (type == kIHDR && at == 8) {   // a later IHDR is not believed, here or by the decode
            const Header h = readHeader(p);
            platform::dbgprintf("info_PNG: colortype=%d ( %d bits ), compress=%02xh, filter=%02xh, interlace=%02xh\n",
                                h.colour, h.depth, h.compression, h.filter, h.interlace);
            const int bits = bitsPerPixel(h);
            const uint64_t extra = inflatedSize(h);
            info->kind = IMAGE_PNG;
            info->depth = bits ? static_cast<uint32_t>(bits) : 8;
            info->width = h.width;
            info->height = h.height;
            info->images = 0;
            info->flags = h.colour;
            info->interlace = h.interlace;
            info->extraBytes = extra > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(extra);
        } else if (type == kACTL && length >= 8) {
            platform::dbgprintf("info_PNG: apng: %d frames, loop count %d\n", static_cast<int>(be32(p)),
                                static_cast<int>(be32(p + 4)));
            info->images = be32(p);
        } else if (type == kTRNS) {
            info->flags |= kAlphaBit;
        } else if (type == kIEND) {
            break;
        }
        if (size - at - 8 - length < 4) break;
        at += 8 + static_cast<size_t>(length) + 4;
    }
    return 1;
}

// ---- Decode ----

int decode_PNG(void* dest, const uint8_t* data, size_t size, int pixelFrames, const ImageContext& ctx) {
    if (!dest || !data || size < 8 || std::memcmp(data, kSignature, 8) != 0) return -1;
    int pixelSize = pixelFrames & 0xFF;
    if (pixelSize < 1 || pixelSize > 4) pixelSize = 4;
    const int frames = (pixelFrames >> 8) == 7 ? 7 : 1;

    PngDecoder d;
    inflate_reset();
    bool sawEnd = false;
    const int walked = readChunks(d, data, size, &sawEnd);
    if (walked == -1) {
        inflate_reset();
        return -1;
    }
    const Header& h = d.header;
    const size_t frameBytes = static_cast<size_t>(h.width) * h.height * static_cast<size_t>(pixelSize);
    auto* out = static_cast<uint8_t*>(dest);
    const size_t destBytes = frameBytes * static_cast<size_t>(frames);
    auto fail = [&](int result) {
        std::memset(out, 0, destBytes);
        inflate_reset();
        return result;
    };
    if (walked == -2) return fail(-2);

    // The shared palette becomes this image's palette (grey levels for colour images asked
    // for one byte per pixel).
    if (pixelSize == 1 && (h.colour & kColourBit) && !(h.colour & kPaletteBit)) buildGreyPalette(d.palette, 8);
    for (int i = 0; i < 256; ++i) ctx.palette->colour[i] = d.palette[i];
    ctx.palette->set = true;

    if (!sawEnd) platform::dbgprintf("PNG: error: IEND chunk is not found.");
    platform::dbgprintf("PNG: image data %d chunks, %d bytes\n", d.chunks, static_cast<int>(d.total));

    const uint64_t inflated = inflatedSize(h);
    if (inflated > 0x7FFFFFFF) return fail(-2);
    const int bits = bitsPerPixel(h);
    const int bpp = bits / 8 > 0 ? bits / 8 : 1;
    const size_t fullRow = static_cast<size_t>(rowBytes(h.width, bits));
    const size_t outRow = static_cast<size_t>(h.width) * static_cast<size_t>(pixelSize);
    // The inflated data fit at the end of the caller's block when every output row is at
    // least one byte longer than its data (filter byte and samples): then writing row y
    // never reaches the data of row y + 1.
    const bool straight = h.interlace != 1;
    const bool inDest = straight && frames == 1 && outRow >= fullRow + 1 && destBytes >= inflated;
    // One block: a zero row (the row above the first), two unfiltered rows for a straight
    // image, the inflated data unless they go in the caller's block, and the lines that
    // conversion goes through.
    const size_t line32Bytes = static_cast<size_t>(h.width) * 4;
    const size_t rowRoom = (fullRow + 16) & ~static_cast<size_t>(15);
    const size_t rawRoom = inDest ? 0 : (static_cast<size_t>(inflated) + 15) & ~static_cast<size_t>(15);
    const size_t blockBytes = rowRoom * (straight ? 3 : 1) + rawRoom + 2 * line32Bytes + 16;
    auto* block = static_cast<uint8_t*>(countedMalloc(g_pngAlloc, blockBytes));
    if (!block) return fail(-2);
    uint8_t* zeroRow = block;
    std::memset(zeroRow, 0, rowRoom);
    uint8_t* rows[2] = {block + rowRoom, block + 2 * rowRoom};
    uint8_t* raw = inDest ? out + (destBytes - static_cast<size_t>(inflated)) : block + rowRoom * (straight ? 3 : 1);
    auto* line32 = reinterpret_cast<uint32_t*>(block + rowRoom * (straight ? 3 : 1) + rawRoom);
    uint8_t* line = reinterpret_cast<uint8_t*>(line32) + line32Bytes;

    inflate_output(raw, static_cast<int>(inflated));
    inflate_method(8);
    platform::dbgprintf("pnginflate: CMF:%02x, FLG:%02x\n", d.cmf, d.flg);
    if (d.chunks == 0 || inflate_start() != 0) {
        platform::dbgprintf("pnginflate: inflate result: %d\n", -1);
        freeBlock(block);
        return fail(-1);
    }
    // Too little of the data inflated: the picture is refused rather than shown mostly blank.
    auto refused = [&](int r) { return r < 0 && -static_cast<int64_t>(r) * 3 > static_cast<int64_t>(inflated) * 2; };

    RowWriter w;
    w.size = pixelSize;
    w.alpha = (h.colour & kAlphaBit) || d.trns;
    w.to32 = to32For(h, d.keyed);
    w.to8 = to8For(h);
    w.scatter = scatterFor(pixelSize);
    w.cv = {d.palette, {d.key[0], d.key[1], d.key[2]}, d.keyed};
    w.line32 = line32;
    w.line = line;
    const Unfilter unfilter = unfilterFor(bpp);

    uint8_t* src = raw;
    if (straight) {
        platform::dbgprintf("decode_PNG: src=%dbpp, dist=%dbpp, clr=%d, bit=%d, width=%d, wwwww=%d, bp=%d\n", bits,
                            pixelSize * 8, h.colour, h.depth, static_cast<int>(h.width), static_cast<int>(fullRow), bpp);
        // Inflate about this far ahead of the row in hand, and keep the output rows this far
        // behind the inflating (what later data may copy from must stay as it was).
        constexpr size_t kAhead = 32768;
        constexpr size_t kHistory = 32768;
        const size_t total = static_cast<size_t>(inflated);
        const size_t rawStart = static_cast<size_t>(raw - out);   // in the caller's block, when inDest
        size_t made = 0;
        bool ended = false;
        int result = 0;
        auto finish = [&] {   // the rest inflated at once
            inflate_until(static_cast<int>(total));
            result = inflate_end();
            ended = true;
            made = total;
        };
        const uint8_t* prior = zeroRow;
        int current = 0;
        for (uint32_t y = 0; y < h.height; ++y) {
            const size_t need = (static_cast<size_t>(y) + 1) * (fullRow + 1);
            if (!ended && made < need) {
                const size_t target = need + kAhead < total ? need + kAhead : total;
                made = static_cast<size_t>(inflate_until(static_cast<int>(target)));
                if (made < target) finish();   // the stream stopped
            }
            const size_t outEnd = (static_cast<size_t>(y) + 1) * outRow;
            if (inDest && !ended && outEnd + kHistory > rawStart + made) finish();
            if (ended && refused(result)) break;
            uint8_t* row = rows[current];
            std::memcpy(row, src + 1, fullRow);
            unfilter(src[0], row, prior, fullRow);
            w.write(out + y * outRow, row, h.width, 1);
            prior = row;
            current ^= 1;
            src += fullRow + 1;
        }
        if (!ended) finish();
        platform::dbgprintf("pnginflate: inflate result: %d\n", result);
        if (refused(result)) {
            freeBlock(block);
            return fail(-1);
        }
    } else {
        inflate_until(static_cast<int>(inflated));
        const int r = inflate_end();
        platform::dbgprintf("pnginflate: inflate result: %d\n", r);
        if (refused(r)) {
            freeBlock(block);
            return fail(-1);
        }
        std::memset(out, 0, frameBytes);
        uint8_t* frame = out;
        for (int pass = 0; pass < 7; ++pass) {
            const Pass& p = kPasses[pass];
            const uint32_t pw = passSize(h.width, p.x0, p.dx);
            const uint32_t ph = passSize(h.height, p.y0, p.dy);
            const size_t passRow = static_cast<size_t>(rowBytes(pw, bits));
            platform::dbgprintf("decode_PNG: src=%dbpp, dist=%dbpp, clr=%d, bit=%d, width=%d, wwwww=%d, bp=%d\n", bits,
                                pixelSize * 8, h.colour, h.depth, static_cast<int>(pw), static_cast<int>(passRow), bpp);
            if (pw && ph) {
                const uint8_t* prior = zeroRow;
                for (uint32_t k = 0; k < ph; ++k) {
                    uint8_t* row = src + 1;
                    unfilter(src[0], row, prior, passRow);
                    const size_t y = p.y0 + static_cast<size_t>(k) * p.dy;
                    w.write(frame + y * outRow + p.x0 * static_cast<size_t>(pixelSize), row, pw, p.dx);
                    prior = row;
                    src += passRow + 1;
                }
            }
            if (frames == 7 && pass < 6) {
                std::memcpy(frame + frameBytes, frame, frameBytes);
                frame += frameBytes;
            }
        }
    }
    inflate_reset();
    freeBlock(block);
    return 0;
}

// ---- Palette tables ----

namespace {

// Entries 0 to 127 as a palette table starts them: from the high byte, alpha, blue, green, red.
constexpr uint32_t kStandardClut[128] = {
    0x80000000, 0x800000FF, 0x8000FF00, 0x8000FFFF, 0x80000000, 0x80FF00FF, 0x80FFFF00, 0x80FFFFFF,
    0x00000000, 0x800000AA, 0x8000AA00, 0x8000AAAA, 0x80AA0000, 0x80AA00AA, 0x80AAAA00, 0x80AAAAAA,
    0x80550000, 0x80005500, 0x80555500, 0x80AA5500, 0x80FF5500, 0x8055AA00, 0x80FFAA00, 0x8055FF00,
    0x80AAFF00, 0x80000055, 0x80550055, 0x80AA0055, 0x80FF0055, 0x80005555, 0x80555555, 0x80AA5555,
    0x80FF5555, 0x8000AA55, 0x8055AA55, 0x80AAAA55, 0x80FFAA55, 0x8000FF55, 0x8055FF55, 0x80AAFF55,
    0x80FFFF55, 0x805500AA, 0x80FF00AA, 0x800055AA, 0x805555AA, 0x80AA55AA, 0x80FF55AA, 0x8055AAAA,
    0x80FFAAAA, 0x8000FFAA, 0x8055FFAA, 0x80AAFFAA, 0x80FFFFAA, 0x805500FF, 0x80AA00FF, 0x800055FF,
    0x805555FF, 0x80AA55FF, 0x80FF55FF, 0x8000AAFF, 0x8055AAFF, 0x80AAAAFF, 0x80FFAAFF, 0x8055E1FF,
    0x80AAE1E1, 0x40000000, 0x400000FF, 0x4000FF00, 0x4000FFFF, 0x40FF0000, 0x40FF00FF, 0x40FFFF00,
    0x40FFFFFF, 0x400000AA, 0x4000AA00, 0x4000AAAA, 0x40AA0000, 0x40AA00AA, 0x40AAAA00, 0x40AAAAAA,
    0x40550000, 0x40005500, 0x40555500, 0x40AA5500, 0x40FF5500, 0x4055AA00, 0x40FFAA00, 0x4055FF00,
    0x40AAFF00, 0x40000055, 0x40550055, 0x40AA0055, 0x40FF0055, 0x40005555, 0x40555555, 0x40AA5555,
    0x40FF5555, 0x4000AA55, 0x4055AA55, 0x40AAAA55, 0x40FFAA55, 0x4000FF55, 0x4055FF55, 0x40AAFF55,
    0x40FFFF55, 0x405500AA, 0x40FF00AA, 0x400055AA, 0x405555AA, 0x40AA55AA, 0x40FF55AA, 0x4055AAAA,
    0x40FFAAAA, 0x4000FFAA, 0x4055FFAA, 0x40AAFFAA, 0x40FFFFAA, 0x405500FF, 0x40AA00FF, 0x400055FF,
    0x405555FF, 0x40AA55FF, 0x40FF55FF, 0x4000AAFF, 0x4055AAFF, 0x40AAAAFF, 0x40FFAAFF, 0x4055FFFF,
};

uint32_t clamp255(int64_t v) {
    const int64_t rounded = (v + 32768) >> 16;   // to nearest
    return static_cast<uint32_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// Limited-range YCbCr to red | green << 8 | blue << 16.
uint32_t fromYCbCr(int y, int cb, int cr) {
    const int64_t yy = static_cast<int64_t>(y - 16) * 76309;
    const uint32_t r = clamp255(yy + 104597LL * (cr - 128));
    const uint32_t g = clamp255(yy - 25675LL * (cb - 128) - 53279LL * (cr - 128));
    const uint32_t b = clamp255(yy + 132201LL * (cb - 128));
    return r | g << 8 | b << 16;
}

}  // namespace

int reload_clut_png(const uint8_t* data, size_t size, const ImageContext& ctx) {
    for (int i = 0; i < 128; ++i) ctx.palette->colour[i] = kStandardClut[i];
    ctx.palette->set = true;
    if (!data || size == 0) return 0;

    const uint8_t head = data[0];
    const int indexSize = (head >> 5) & 3;   // 0: 4-bit, 1: 8-bit, 2: 16-bit, 3: invalid
    if (indexSize == 3) {
        platform::dbgprintf("reload_clut_png: color depth error");
        return 1;
    }
    const bool rgb = head & 0x80;
    size_t at = (head & 0x10) && size > 8 ? 9 : 1;
    const uint32_t lastIndex[3] = {15, 255, 65535};
    uint32_t start = 0, end = lastIndex[indexSize];
    if (head & 0x08) {
        ByteReader r(data, size);
        r.seek(at);
        if (indexSize == 0) {
            const uint8_t b = r.u8();
            start = b >> 4;
            end = b & 15;
            at += 1;
        } else if (indexSize == 1) {
            start = r.u8();
            end = r.u8();
            at += 2;
        } else {
            start = r.be16();
            end = r.be16();
            at += 4;
        }
        if (at > size) at = size;
    }
    for (uint32_t i = start; i <= end && size - at >= 4; ++i, at += 4) {
        const uint8_t* e = data + at;
        if (i >= 256) continue;
        const uint32_t colour = rgb ? (e[0] | e[1] << 8 | e[2] << 16) : fromYCbCr(e[0], e[1], e[2]);
        ctx.palette->colour[i] = colour | static_cast<uint32_t>((e[3] + 1) / 2) << 24;
    }
    platform::dbgprintf("reload_clut_png: %d-%d, %d\n", static_cast<int>(start), static_cast<int>(end),
                        static_cast<int>(size - at));
    return 0;
}

}  // namespace koru
