// The software scaler and the colour operations around it. Log prefix "stretchblt: ".
//
// stretchblt works a row at a time in two table-driven stages: the source pixels of the row
// are fetched as colours into a row of 32-bit words (nearest or bilinear), then stored in the
// destination's pixel size (dithered for 16 bits and the cube). Each stage is instantiated
// per pixel size, so the inner loops carry no per-pixel decisions.
#include "image/stretch.h"

#include "core/bytes.h"
#include "image/image.h"
#include "platform/platform.h"
#include "core/viewer_alloc.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace koru {

bool stretchCompositing = false;
int stretchDither = 0;
int stretchRowPhase = 0;

namespace {
// Wiring, not state: it survives the console reset.
StretchBackground g_background = nullptr;
}  // namespace

void setStretchBackground(StretchBackground colour) { g_background = colour; }

namespace {

// ---- Tables ----

// Offsets of the 16-bit dither: the 4 × 4 pattern, and its even and odd rows for the two
// fields of a field-rendered picture.
constexpr uint8_t kDither16[4][4] = {{0, 4, 1, 5}, {6, 2, 7, 3}, {1, 5, 0, 4}, {7, 3, 6, 2}};
constexpr uint8_t kDither16Field[2][2][4] = {{{0, 4, 1, 5}, {1, 5, 0, 4}}, {{6, 2, 7, 3}, {7, 3, 6, 2}}};
constexpr uint8_t kDitherCube[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr uint8_t kNoDither[4] = {0, 0, 0, 0};

// The 5-bit value of an 8-bit channel after adding a dither offset (0-7): a channel that
// would pass 255 keeps its own value.
constexpr auto kTo5 = [] {
    std::array<std::array<uint8_t, 256>, 8> t{};
    for (int o = 0; o < 8; ++o)
        for (int c = 0; c < 256; ++c) t[o][c] = static_cast<uint8_t>((c + o > 255 ? c : c + o) >> 3);
    return t;
}();
// A 5-bit field widened to 8 bits (v × 33 / 4).
constexpr auto kFrom5 = [] {
    std::array<uint32_t, 32> t{};
    for (int v = 0; v < 32; ++v) t[v] = static_cast<uint32_t>(v * 33 / 4);
    return t;
}();
// Cube levels: undithered (c × 6 + 3) / 256; dithered, c × 16 / 51 before the offset.
constexpr auto kCubeLevel = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>((c * 6 + 3) / 256);
    return t;
}();
constexpr auto kCubeFine = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c * 16 / 51);
    return t;
}();

constexpr uint32_t kAlphaOpaque = 0x80000000u;

const uint8_t* ditherRow16(int dither, int phase, int y) {
    if (dither == 0) return kNoDither;
    if (dither & 1) return kDither16[y & 3];
    return kDither16Field[phase & 1][y & 1];
}

// blendColour's formula on all four channels at once: two channels per 32-bit lane, each
// product below 2^16.
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t f) {
    const uint32_t g = 256 - f;
    const uint32_t rb = ((b & 0x00FF00FF) * f + (a & 0x00FF00FF) * g) >> 8 & 0x00FF00FF;
    const uint32_t ga = ((b >> 8 & 0x00FF00FF) * f + (a >> 8 & 0x00FF00FF) * g) >> 8 & 0x00FF00FF;
    return rb | ga << 8;
}

inline uint32_t from16(uint32_t p) {
    return kFrom5[p & 31] | kFrom5[p >> 5 & 31] << 8 | kFrom5[p >> 10 & 31] << 16 | (p >> 15) << 31;
}

// ---- Stage 1: a row of source colours ----

struct Fetch {
    const uint8_t* row0;      // source row
    const uint8_t* row1;      // the row below (smoothing; the same row at the buffer's end)
    const int32_t* x0;        // source column of each output column
    const int32_t* x1;        // its right neighbour (smoothing)
    const uint8_t* fx;        // column fractions (smoothing)
    uint32_t fy;              // row fraction (smoothing)
    const uint32_t* palette;  // 256 colours for 1-byte sources
};

template <int S>
inline uint32_t load(const uint8_t* row, int x, const uint32_t* palette) {
    const uint8_t* p = row + static_cast<size_t>(x) * S;
    if constexpr (S == 4) return le32(p);
    if constexpr (S == 3) return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | kAlphaOpaque;
    if constexpr (S == 2) return from16(le16(p));
    if constexpr (S == 1) return palette[*p];
    return 0;
}

template <int S>
void fetchNearest(const Fetch& f, uint32_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = load<S>(f.row0, f.x0[i], f.palette);
}

template <int S>
void fetchSmooth(const Fetch& f, uint32_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t top = blend(load<S>(f.row0, f.x0[i], f.palette), load<S>(f.row0, f.x1[i], f.palette), f.fx[i]);
        const uint32_t bottom =
            blend(load<S>(f.row1, f.x0[i], f.palette), load<S>(f.row1, f.x1[i], f.palette), f.fx[i]);
        out[i] = blend(top, bottom, f.fy);
    }
}

using FetchFn = void (*)(const Fetch&, uint32_t*, int);
constexpr FetchFn kFetchNearest[5] = {nullptr, fetchNearest<1>, fetchNearest<2>, fetchNearest<3>, fetchNearest<4>};
constexpr FetchFn kFetchSmooth[5] = {nullptr, fetchSmooth<1>, fetchSmooth<2>, fetchSmooth<3>, fetchSmooth<4>};

// ---- Stage 2: storing a row of colours ----

struct Store {
    int x;           // destination x of the first colour
    int y;           // destination y of the row
    int dither;
    int phase;
};

template <int D>
void storeRow(const Store& s, const uint32_t* in, uint8_t* out, int n) {
    if constexpr (D == 4) {
        for (int i = 0; i < n; ++i) putLe32(out + 4 * i, in[i]);
    } else if constexpr (D == 3) {
        for (int i = 0; i < n; ++i) {
            out[3 * i] = static_cast<uint8_t>(in[i]);
            out[3 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
            out[3 * i + 2] = static_cast<uint8_t>(in[i] >> 16);
        }
    } else if constexpr (D == 2) {
        const uint8_t* offsets = ditherRow16(s.dither, s.phase, s.y);
        for (int i = 0; i < n; ++i) {
            const auto& q = kTo5[offsets[(s.x + i) & 3]];
            const uint32_t c = in[i];
            const uint32_t p = q[c & 0xFF] | q[c >> 8 & 0xFF] << 5 | q[c >> 16 & 0xFF] << 10 | 0x8000;
            putLe16(out + 2 * i, static_cast<uint16_t>(p));
        }
    } else {
        if (s.dither == 0) {
            for (int i = 0; i < n; ++i) {
                const uint32_t c = in[i];
                out[i] = static_cast<uint8_t>(32 + kCubeLevel[c >> 16 & 0xFF] * 36 + kCubeLevel[c >> 8 & 0xFF] * 6 +
                                              kCubeLevel[c & 0xFF]);
            }
        } else {
            const uint8_t* m = kDitherCube[s.y & 3];
            for (int i = 0; i < n; ++i) {
                const uint32_t c = in[i];
                const int o = m[(s.x + i) & 3];
                out[i] = static_cast<uint8_t>(32 + ((kCubeFine[c >> 16 & 0xFF] + o) >> 4) * 36 +
                                              ((kCubeFine[c >> 8 & 0xFF] + o) >> 4) * 6 +
                                              ((kCubeFine[c & 0xFF] + o) >> 4));
            }
        }
    }
}

using StoreFn = void (*)(const Store&, const uint32_t*, uint8_t*, int);
constexpr StoreFn kStore[5] = {nullptr, storeRow<1>, storeRow<2>, storeRow<3>, storeRow<4>};

// Lays each colour over the background by its alpha (0x80 keeps the colour).
void composite(uint32_t* row, int n, uint32_t background) {
    for (int i = 0; i < n; ++i) {
        const uint32_t a = row[i] >> 24;
        const uint32_t f = a >= 128 ? 256 : a * 2;
        row[i] = blend(background, row[i], f);
    }
}

}  // namespace

// ---- The scaler ----

int stretchblt(void* dest, const void* src, int destBufWidth, int srcBufWidth, int destBufHeight, int srcBufHeight,
               int destPixel, int srcPixel, int dx, int dy, int sx, int sy, int dw, int dh, int sw, int sh,
               int rowPhase, int dither, int smoothing) {
    destPixel &= 15;
    srcPixel &= 15;
    rowPhase &= 1;
    stretchDither = dither;
    stretchRowPhase = rowPhase;
    if (destPixel < 1 || destPixel > 4 || srcPixel < 1 || srcPixel > 4 || !dest || !src) return -1;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || destBufWidth <= 0 || srcBufWidth <= 0 || destBufHeight <= 0 ||
        srcBufHeight <= 0)
        return -1;
    // Interpolation reads the right and lower neighbours: keep them inside the source.
    if (smoothing) {
        if (sw != dw && sw > 1) --sw;
        if (sh != dh && sh != 2 * dh && sh > 1) --sh;
    }
    const double fx = static_cast<double>(dw) / sw;
    const double fy = 2.0 * dh / sh;
    auto columnPos = [&](int64_t c) { return c * 256 * sw / dw; };
    auto rowPos = [&](int64_t r) { return (2 * r + rowPhase) * 256 * sh / (2 * static_cast<int64_t>(dh)); };

    platform::dbgprintf("stretchblt: s:(%4d,%4d)-(%4dx%4d) buf=%4dx%4dx%2d f=%10.4fx%10.4f\n", sx, sy, sw, sh,
                        srcBufWidth, srcBufHeight, srcPixel * 8, fx, fy);
    platform::dbgprintf("stretchbit: d:(%4d,%4d)-(%4dx%4d) buf=%4dx%4dx%2d (%4d,%4d)-(%4d,%4d)\n", dx, dy, dw, dh,
                        destBufWidth, destBufHeight, destPixel * 8, sx + static_cast<int>(columnPos(0) >> 8),
                        sy + static_cast<int>(rowPos(0) >> 8), sx + static_cast<int>(columnPos(dw - 1) >> 8),
                        sy + static_cast<int>(rowPos(dh - 1) >> 8));

    // Columns that land inside the destination buffer and read inside the source: the map
    // is monotonic, so they form one run [c0, c1).
    auto columnOk = [&](int c) {
        const int64_t x = sx + (columnPos(c) >> 8);
        return dx + c >= 0 && dx + c < destBufWidth && x >= 0 && x < srcBufWidth;
    };
    int c0 = std::max(0, -dx);
    int c1 = std::min(dw, destBufWidth - dx);
    while (c0 < c1 && !columnOk(c0)) ++c0;
    while (c1 > c0 && !columnOk(c1 - 1)) --c1;
    const int n = c1 - c0;
    if (n <= 0) return 0;

    // One block: output colours, column maps and fractions.
    const size_t bytes = static_cast<size_t>(n) * (4 + 4 + 4 + 1);
    auto* block = static_cast<uint8_t*>(viewerMalloc(bytes));
    if (!block) return -1;
    auto* colours = reinterpret_cast<uint32_t*>(block);
    auto* x0 = reinterpret_cast<int32_t*>(block + 4 * static_cast<size_t>(n));
    auto* x1 = reinterpret_cast<int32_t*>(block + 8 * static_cast<size_t>(n));
    uint8_t* fracX = block + 12 * static_cast<size_t>(n);
    for (int i = 0; i < n; ++i) {
        const int64_t p = columnPos(c0 + i);
        x0[i] = static_cast<int32_t>(sx + (p >> 8));
        x1[i] = std::min(x0[i] + 1, srcBufWidth - 1);
        fracX[i] = static_cast<uint8_t>(p & 0xFF);
    }

    uint32_t palette[256];
    if (srcPixel == 1)
        for (int i = 0; i < 256; ++i) palette[i] = paletteColour(i);

    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dest);
    const size_t srcStride = static_cast<size_t>(srcBufWidth) * srcPixel;
    const size_t destStride = static_cast<size_t>(destBufWidth) * destPixel;
    const bool copy = destPixel == srcPixel && !stretchCompositing && sw == dw;
    const FetchFn fetch = smoothing ? kFetchSmooth[srcPixel] : kFetchNearest[srcPixel];
    const StoreFn store = kStore[destPixel];
    const uint32_t background = stretchCompositing && g_background ? g_background() : 0;

    for (int r = std::max(0, -dy); r < dh && dy + r < destBufHeight; ++r) {
        const int64_t p = rowPos(r);
        const int64_t row = p >> 8;
        const int64_t y = sy + row;
        if (row < 0 || row >= sh || y < 0 || y >= srcBufHeight) continue;
        const uint8_t* srcRow = in + static_cast<size_t>(y) * srcStride;
        uint8_t* destRow = out + static_cast<size_t>(dy + r) * destStride + static_cast<size_t>(dx + c0) * destPixel;
        if (copy) {
            std::memcpy(destRow, srcRow + static_cast<size_t>(x0[0]) * srcPixel, static_cast<size_t>(n) * srcPixel);
            continue;
        }
        const int64_t yBelow = std::min<int64_t>(y + 1, srcBufHeight - 1);
        const Fetch f{srcRow, in + static_cast<size_t>(yBelow) * srcStride, x0, x1, fracX,
                      static_cast<uint32_t>(p & 0xFF), palette};
        fetch(f, colours, n);
        if (stretchCompositing) composite(colours, n, background);
        store(Store{dx + c0, dy + r, dither, rowPhase}, colours, destRow, n);
    }
    viewerFree(block);
    return 0;
}

// ---- Colours ----

void buildBasicPalette(uint64_t* palette, int start) {
    for (int i = 0; i < 16; ++i) {
        uint32_t level = i < 8 ? 128 : 255;
        uint32_t c;
        if (i == 0) c = 0;
        else if (i == 8) c = 0xC0C0C0;
        else c = (i & 1 ? level : 0) | (i & 2 ? level : 0) << 8 | (i & 4 ? level : 0) << 16;
        palette[start + i] = c | kAlphaOpaque;
    }
}

void buildCubePalette(uint64_t* palette, int start) {
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < 6; ++g)
            for (int r = 0; r < 6; ++r)
                palette[start + b * 36 + g * 6 + r] =
                    static_cast<uint32_t>(r * 51) | static_cast<uint32_t>(g * 51) << 8 |
                    static_cast<uint32_t>(b * 51) << 16 | kAlphaOpaque;
}

int quantiseToCube(uint32_t colour, int x, int y, int dither) {
    uint8_t out;
    storeRow<1>(Store{x, y, dither, 0}, &colour, &out, 1);
    return out;
}

uint16_t quantiseTo16(uint32_t colour, int x, int y, int dither, int rowPhase) {
    uint8_t out[2];
    storeRow<2>(Store{x, y, dither, rowPhase}, &colour, out, 1);
    return le16(out);
}

uint32_t expand16To32(uint16_t pixel) { return from16(pixel); }

uint32_t paletteColour(int index) {
    if (!imagePalette.set || index < 0 || index > 255) return 0;
    return static_cast<uint32_t>(imagePalette.colour[index]);
}

uint32_t readImageColour(const uint8_t* p, int kind) {
    const bool transparent = (kind & PIXEL_TRANSPARENT) != 0;
    switch (kind & 15) {
    case 1: {
        const uint32_t c = paletteColour(*p);
        return transparent ? c : c | kAlphaOpaque;
    }
    case 2: {
        const uint32_t v = le16(p);
        const uint32_t c = (v & 31) << 3 | (v >> 5 & 31) << 11 | (v >> 10 & 31) << 19;
        return c | (transparent ? (v >> 15) << 31 : kAlphaOpaque);
    }
    case 3:
        return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | kAlphaOpaque;
    case 4:
        return transparent ? le32(p) : (le32(p) & 0xFFFFFF) | kAlphaOpaque;
    default:
        return 0;
    }
}

}  // namespace koru
