// Host graphics synthesizer: 4 MB of video memory drawn in software, and the picture the
// display shows (for the window, screenshots and tests).
//
// Choices of this graphics synthesizer, where the console's would not fit a PC window:
// - Drawing happens at once; gsFinish has nothing to wait for.
// - Dithering is accepted and ignored: 16-bit buffers get plain truncated colours.
// - The picture is the frame-buffer content itself (width x height, or both fields woven
//   into 2 x height lines). Magnification and display offsets only place the picture on a
//   television; the window scales the picture itself, so they do not shift or stretch it.
// - 16-bit pixels widen to 8 bits by repeating their top bits (31 -> 255); their alpha bit
//   reads as 0x80 when set and 0 when clear, and is written set for alpha 0x80 and above.
// - Coordinates far outside any buffer are clamped before any arithmetic, so no input can
//   overflow or reach outside video memory.
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace koru::host {
namespace {

using namespace koru::platform;

constexpr int64_t kVram = kVideoMemorySize;
// Coordinates beyond this many pixels (or sixteenths) are clamped; far more than any buffer.
constexpr int kCoordLimit = 1 << 20;
// A row width beyond every texel of video memory cannot address anything new.
constexpr int64_t kRowWidthLimit = kVram * 2;
// The largest picture the display can show.
constexpr int kPictureLimit = 4096;

// Kept apart from the state so that the address sanitizer guards its edges.
alignas(64) uint8_t g_vram[kVideoMemorySize];

// Half-open rectangle [x1, x2) x [y1, y2); empty when x1 >= x2 or y1 >= y2.
struct Rect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Target {
    uint32_t address = 0;
    int width = 0, height = 0, psm = GS_PSM_CT32;
    int64_t stride = 0;   // bytes per row
    Rect bounds;          // the buffer's rows that lie wholly in video memory
    Rect clip;            // bounds and scissor
    bool visible = false; // the buffer overlaps the displayed picture
};

struct GsState {
    GsVideoMode mode{};
    int displayed = 0;
    Target target;
    bool alpha = false;
    bool dither = false;
    uint64_t generation = 1;   // advances whenever the displayed picture may have changed
    // Woven fields: the fields drawn into since the window last took the picture (bit k for
    // field k). A screen draws one field a frame, so between the two the picture is half new.
    int fieldsDrawn = 0;
};
GsState g_gs;

// ---- Pixel formats ----

int bitsPerPixel(int psm) {
    switch (psm) {
        case GS_PSM_CT32: return 32;
        case GS_PSM_CT24: return 24;
        case GS_PSM_CT16: return 16;
        case GS_PSM_T8: return 8;
        case GS_PSM_T4: return 4;
        default: return 0;
    }
}

bool isFrameFormat(int psm) { return psm == GS_PSM_CT32 || psm == GS_PSM_CT24 || psm == GS_PSM_CT16; }

inline uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }

inline uint32_t from16(uint32_t v) {
    return widen5(v & 31) | widen5((v >> 5) & 31) << 8 | widen5((v >> 10) & 31) << 16 |
           ((v & 0x8000) ? 0x80u << 24 : 0);
}

inline uint16_t to16(uint32_t c) {
    return static_cast<uint16_t>(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10 |
                                 ((c >> 24) >= 0x80 ? 0x8000 : 0));
}

struct Ct32 {
    static constexpr int kBytes = 4;
    static uint32_t get(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void put(uint8_t* p, uint32_t c) { std::memcpy(p, &c, 4); }
};

struct Ct24 {
    static constexpr int kBytes = 3;
    static uint32_t get(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | 0x80u << 24; }
    static void put(uint8_t* p, uint32_t c) {
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c >> 16);
    }
};

struct Ct16 {
    static constexpr int kBytes = 2;
    static uint32_t get(const uint8_t* p) { return from16(p[0] | p[1] << 8); }
    static void put(uint8_t* p, uint32_t c) {
        uint16_t v = to16(c);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
};

// Calls f with the pixel format record of a frame-buffer format.
template <class F>
void withFormat(int psm, F&& f) {
    switch (psm) {
        case GS_PSM_CT32: f(Ct32{}); break;
        case GS_PSM_CT24: f(Ct24{}); break;
        case GS_PSM_CT16: f(Ct16{}); break;
        default: break;
    }
}

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Source over destination by the source's alpha, 0x80 being opaque; the result keeps the
// source's alpha.
inline uint32_t blend(uint32_t s, uint32_t d) {
    const int a = static_cast<int>(s >> 24);
    if (a == 0x80) return s;
    uint32_t out = s & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        int cs = (s >> shift) & 0xFF, cd = (d >> shift) & 0xFF;
        out |= uint32_t{clamp255((cs * a + cd * (128 - a)) >> 7)} << shift;
    }
    return out;
}

// Texel times colour, 0x80 being 1.0, per channel and alpha.
inline uint32_t modulate(uint32_t t, uint32_t c) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int v = static_cast<int>(((t >> shift) & 0xFF) * ((c >> shift) & 0xFF)) >> 7;
        out |= uint32_t{clamp255(v)} << shift;
    }
    return out;
}

// ---- Draw target ----

void markChanged() { ++g_gs.generation; }

// Byte ranges of video memory that the displayed picture reads.
int pictureRanges(int64_t begin[2], int64_t end[2]) {
    const GsVideoMode& m = g_gs.mode;
    const int64_t size = int64_t{std::clamp(m.width, 0, kPictureLimit)} * std::clamp(m.height, 0, kPictureLimit) *
                         bitsPerPixel(m.psm) / 8;
    int n = 0;
    auto add = [&](uint32_t address) {
        begin[n] = address;
        end[n] = address + size;
        ++n;
    };
    if (m.fieldRendering) {
        add(m.fbAddress[0]);
        add(m.fbAddress[1]);
    } else {
        add(m.fbAddress[g_gs.displayed & 1]);
    }
    return n;
}

bool overlapsPicture(int64_t from, int64_t to) {
    int64_t begin[2], end[2];
    int n = pictureRanges(begin, end);
    for (int i = 0; i < n; ++i)
        if (from < end[i] && begin[i] < to) return true;
    return false;
}

void updateTargetVisibility() {
    Target& t = g_gs.target;
    t.visible = t.bounds.y2 > 0 && overlapsPicture(t.address, t.address + t.stride * t.bounds.y2);
}

Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

bool empty(const Rect& r) { return r.x1 >= r.x2 || r.y1 >= r.y2; }

inline uint8_t* rowAt(int y) { return g_vram + g_gs.target.address + g_gs.target.stride * y; }

// Every primitive ends here: the picture may have changed if the target is shown.
void drew() {
    if (!g_gs.target.visible) return;
    markChanged();
    const GsVideoMode& m = g_gs.mode;
    if (!m.fieldRendering) return;
    int64_t begin[2], end[2];
    const int n = pictureRanges(begin, end);
    const int64_t from = g_gs.target.address, to = from + g_gs.target.stride * g_gs.target.bounds.y2;
    for (int k = 0; k < n; ++k)
        if (from < end[k] && begin[k] < to) g_gs.fieldsDrawn |= 1 << k;
}

int clampCoord(int v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }

// floor(a / b) and ceil(a / b) for b > 0.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// ---- Spans ----

template <class Fmt>
void fillSpan(uint8_t* row, int x1, int x2, uint32_t colour, bool alpha) {
    uint8_t* p = row + int64_t{x1} * Fmt::kBytes;
    const int n = x2 - x1;
    if (n <= 0) return;
    if (!alpha || (colour >> 24) == 0x80) {
        if constexpr (Fmt::kBytes == 4) {
            // Doubling copies make long spans cost a few memcpy calls.
            Fmt::put(p, colour);
            int done = 1;
            while (done < n) {
                int step = std::min(done, n - done);
                std::memcpy(p + done * 4, p, static_cast<size_t>(step) * 4);
                done += step;
            }
        } else {
            for (int i = 0; i < n; ++i, p += Fmt::kBytes) Fmt::put(p, colour);
        }
        return;
    }
    for (int i = 0; i < n; ++i, p += Fmt::kBytes) Fmt::put(p, blend(colour, Fmt::get(p)));
}

template <class Fmt>
inline void plot(uint8_t* p, uint32_t colour, bool alpha) {
    Fmt::put(p, alpha ? blend(colour, Fmt::get(p)) : colour);
}

inline bool inside(const Rect& r, int x, int y) { return x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2; }

void point(int x, int y, uint32_t colour) {
    const Target& t = g_gs.target;
    if (!inside(t.clip, x, y)) return;
    withFormat(t.psm, [&](auto fmt) {
        using Fmt = decltype(fmt);
        plot<Fmt>(rowAt(y) + int64_t{x} * Fmt::kBytes, colour, g_gs.alpha);
    });
}

// Colour between c1 (at 0) and c2 (at n), channel by channel.
inline uint32_t lerpColour(uint32_t c1, uint32_t c2, int64_t t, int64_t n) {
    if (n == 0 || c1 == c2) return c1;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int64_t a = (c1 >> shift) & 0xFF, b = (c2 >> shift) & 0xFF;
        out |= static_cast<uint32_t>(a + (b - a) * t / n) << shift;
    }
    return out;
}

// ---- Triangles ----

struct Vtx {
    int64_t x, y;
    uint32_t c;
};

// Edge function of the edge a->b at p: positive on the inner side of a counter-clockwise
// (in screen coordinates, y down: clockwise on screen) triangle.
inline int64_t edge(const Vtx& a, const Vtx& b, int64_t px, int64_t py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Pixels are sampled at their integer positions; pixels on an edge belong to the triangle
// only on its top or left edges, so the triangles of a strip never overlap.
bool topLeft(const Vtx& a, const Vtx& b) {
    const int64_t dy = b.y - a.y, dx = b.x - a.x;
    return dy < 0 || (dy == 0 && dx > 0);
}

template <class Fmt>
void triangle(Vtx v0, Vtx v1, Vtx v2) {
    int64_t area = edge(v0, v1, v2.x, v2.y);
    if (area == 0) return;
    if (area < 0) {
        std::swap(v1, v2);
        area = -area;
    }
    const Target& t = g_gs.target;
    Rect box{static_cast<int>(std::min({v0.x, v1.x, v2.x})), static_cast<int>(std::min({v0.y, v1.y, v2.y})),
             static_cast<int>(std::max({v0.x, v1.x, v2.x})) + 1, static_cast<int>(std::max({v0.y, v1.y, v2.y})) + 1};
    box = intersect(box, t.clip);
    if (empty(box)) return;
    // Weight of each vertex: the edge function of the opposite edge.
    const Vtx* ea[3] = {&v1, &v2, &v0};
    const Vtx* eb[3] = {&v2, &v0, &v1};
    int64_t bias[3];
    for (int i = 0; i < 3; ++i) bias[i] = topLeft(*ea[i], *eb[i]) ? 0 : 1;
    const bool flat = v0.c == v1.c && v1.c == v2.c;
    const uint32_t cs[3] = {v0.c, v1.c, v2.c};
    for (int y = box.y1; y < box.y2; ++y) {
        // Each edge bounds x from one side: w(x) = w(0) + dx * x >= bias.
        int64_t lo = box.x1, hi = box.x2 - 1;
        int64_t w0[3], dw[3];
        for (int i = 0; i < 3; ++i) {
            w0[i] = edge(*ea[i], *eb[i], 0, y);
            dw[i] = -(eb[i]->y - ea[i]->y);
            if (dw[i] > 0) lo = std::max(lo, ceilDiv(bias[i] - w0[i], dw[i]));
            else if (dw[i] < 0) hi = std::min(hi, floorDiv(w0[i] - bias[i], -dw[i]));
            else if (w0[i] < bias[i]) hi = lo - 1;
        }
        if (lo > hi) continue;
        uint8_t* row = rowAt(y);
        if (flat) {
            fillSpan<Fmt>(row, static_cast<int>(lo), static_cast<int>(hi) + 1, v0.c, g_gs.alpha);
            continue;
        }
        int64_t w[3];
        for (int i = 0; i < 3; ++i) w[i] = w0[i] + dw[i] * lo;
        uint8_t* p = row + lo * Fmt::kBytes;
        for (int64_t x = lo; x <= hi; ++x, p += Fmt::kBytes) {
            uint32_t c = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                int64_t sum = 0;
                for (int i = 0; i < 3; ++i) sum += w[i] * ((cs[i] >> shift) & 0xFF);
                c |= static_cast<uint32_t>(clamp255(static_cast<int>(sum / area))) << shift;
            }
            plot<Fmt>(p, c, g_gs.alpha);
            for (int i = 0; i < 3; ++i) w[i] += dw[i];
        }
    }
}

// ---- Textures ----

// Reads texels of a texture in video memory; addresses outside video memory read as 0.
struct TexelReader {
    const GsTexture& tex;
    int bits;
    uint32_t clut[256];

    int64_t rowWidth;

    explicit TexelReader(const GsTexture& t)
        : tex(t), bits(bitsPerPixel(t.psm)), rowWidth(std::min<int64_t>(t.rowWidth, kRowWidthLimit)) {
        const int entries = t.psm == GS_PSM_T8 ? 256 : t.psm == GS_PSM_T4 ? 16 : 0;
        for (int i = 0; i < entries; ++i) {
            int64_t at = int64_t{t.clutAddress} + int64_t{i} * 4;
            clut[i] = at + 4 <= kVram ? Ct32::get(g_vram + at) : 0;
        }
    }

    // Bit offset of texel (0, v).
    int64_t rowBits(int v) const { return int64_t{tex.address} * 8 + int64_t{v} * rowWidth * bits; }

    uint32_t at(int64_t rowBit, int u) const {
        const int64_t bit = rowBit + int64_t{u} * bits;
        const int64_t byte = bit >> 3;
        if (byte + bits / 8 > kVram || (bits == 4 && byte >= kVram)) return 0;
        const uint8_t* p = g_vram + byte;
        switch (tex.psm) {
            case GS_PSM_CT32: return Ct32::get(p);
            case GS_PSM_CT24: return Ct24::get(p);
            case GS_PSM_CT16: return Ct16::get(p);
            case GS_PSM_T8: return clut[*p];
            case GS_PSM_T4: return clut[(bit & 4) ? *p >> 4 : *p & 15];
            default: return 0;
        }
    }
};

// Texel index of each of n pixels starting at pixel p0, for a sprite edge from s1 to s2
// (sixteenths of a pixel) mapped to t1..t2 (sixteenths of a texel), sampled at the pixels'
// centres and clamped to [0, size).
void texelIndices(std::vector<int>& out, int p0, int n, int64_t s1, int64_t s2, int64_t t1, int64_t t2, int size) {
    out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int64_t s = int64_t{p0 + i} * 16 + 8 - s1;
        const int64_t t = t1 + floorDiv(s * (t2 - t1), s2 - s1);
        out[static_cast<size_t>(i)] = static_cast<int>(std::clamp<int64_t>(floorDiv(t, 16), 0, size - 1));
    }
}

// ---- Transfers ----

// Calls f(byte offset of the row's first pixel, first pixel's bit phase, first column, count)
// for every row of a rectangle transfer that lies in video memory; columns outside the row
// width or outside video memory are left out.
template <class F>
void forTransferRows(uint32_t address, int rowWidth, int psm, int x, int y, int width, int height, F&& f) {
    const int bits = bitsPerPixel(psm);
    if (bits == 0 || rowWidth <= 0 || width <= 0 || height <= 0 || address >= kVram) return;
    const int64_t rw = std::min<int64_t>(rowWidth, kRowWidthLimit);
    const int64_t c1 = std::max<int64_t>(0, -int64_t{x}), c2 = std::min<int64_t>(width, rw - x);
    if (c1 >= c2) return;
    const int64_t r1 = std::max<int64_t>(0, -int64_t{y});
    const int64_t lastRow = (kVram - address) * 8 / (rw * bits) + 1;   // no row beyond starts in memory
    const int64_t r2 = std::min<int64_t>(height, lastRow - y + 1);
    for (int64_t r = r1; r < r2; ++r) {
        const int64_t firstBit = int64_t{address} * 8 + ((y + r) * rw + x + c1) * bits;
        // Columns whose pixel ends inside video memory.
        const int64_t room = (kVram * 8 - firstBit) / bits;
        if (room <= 0) break;
        const int64_t n = std::min(c2 - c1, room);
        f(r, firstBit, static_cast<int>(c1), static_cast<int>(n));
    }
}

inline uint8_t nibble(const uint8_t* data, int64_t index) {
    return (index & 1) ? data[index >> 1] >> 4 : data[index >> 1] & 15;
}

inline void setNibble(uint8_t* data, int64_t index, uint8_t v) {
    uint8_t& b = data[index >> 1];
    b = (index & 1) ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | (v & 15));
}

// ---- Picture ----

void readRow(uint32_t address, int width, int psm, int line, uint32_t* out) {
    const int bits = bitsPerPixel(psm);
    const int64_t start = int64_t{address} + int64_t{line} * width * bits / 8;
    int x = 0;
    withFormat(psm, [&](auto fmt) {
        using Fmt = decltype(fmt);
        const int64_t room = start < kVram ? (kVram - start) / Fmt::kBytes : 0;
        const int n = static_cast<int>(std::min<int64_t>(width, room));
        const uint8_t* p = g_vram + (n > 0 ? start : 0);
        for (; x < n; ++x, p += Fmt::kBytes) out[x] = Fmt::get(p) | 0xFF000000u;
    });
    for (; x < width; ++x) out[x] = 0xFF000000u;
}

void defaultMode() {
    GsVideoMode m{};
    m.outputMode = 0x02;
    m.interlace = 1;
    m.fieldMode = 1;
    m.refreshHz = 60;
    m.width = 640;
    m.height = 448;
    m.psm = GS_PSM_CT32;
    m.buffers = 1;
    g_gs.mode = m;
    g_gs.displayed = 0;
}

void resetRegisters() {
    defaultMode();
    g_gs.alpha = false;
    g_gs.dither = false;
    platform::gsSetDrawBuffer(0, 640, 448, GS_PSM_CT32);
    markChanged();
}

struct GsInit {
    GsInit() { resetRegisters(); }
} g_init;

// ---- Screenshot files ----

bool writeAll(FILE* f, const void* data, size_t size) { return std::fwrite(data, 1, size, f) == size; }

void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put32be(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

bool writeBmp(FILE* f, const std::vector<uint32_t>& pixels, int w, int h) {
    const uint32_t rowBytes = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
    const uint32_t dataSize = rowBytes * static_cast<uint32_t>(h);
    uint8_t header[54] = {'B', 'M'};
    put32le(header + 2, 54 + dataSize);   // file size
    put32le(header + 10, 54);             // pixel data offset
    put32le(header + 14, 40);             // info header size
    put32le(header + 18, static_cast<uint32_t>(w));
    put32le(header + 22, static_cast<uint32_t>(h));   // positive: bottom row first
    header[26] = 1;                       // planes
    header[28] = 24;                      // bits per pixel
    put32le(header + 34, dataSize);
    put32le(header + 38, 2835);           // 72 dots per inch
    put32le(header + 42, 2835);
    if (!writeAll(f, header, sizeof header)) return false;
    std::vector<uint8_t> row(rowBytes, 0);
    for (int y = h - 1; y >= 0; --y) {
        const uint32_t* src = pixels.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            row[x * 3 + 0] = static_cast<uint8_t>(src[x] >> 16);   // blue
            row[x * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(src[x]);
        }
        if (!writeAll(f, row.data(), row.size())) return false;
    }
    return true;
}

bool writeChunk(FILE* f, const char type[4], const uint8_t* data, size_t size) {
    uint8_t head[8];
    put32be(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size) crc = crc32(crc, data, static_cast<uInt>(size));
    uint8_t tail[4];
    put32be(tail, static_cast<uint32_t>(crc));
    return writeAll(f, head, 8) && (size == 0 || writeAll(f, data, size)) && writeAll(f, tail, 4);
}

bool writePng(FILE* f, const std::vector<uint32_t>& pixels, int w, int h) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {};
    put32be(ihdr, static_cast<uint32_t>(w));
    put32be(ihdr + 4, static_cast<uint32_t>(h));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // colour type: RGB
    // Rows of filter byte 0 and RGB triples.
    const size_t rowBytes = 1 + static_cast<size_t>(w) * 3;
    std::vector<uint8_t> raw(rowBytes * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        uint8_t* out = raw.data() + rowBytes * y;
        *out++ = 0;
        const uint32_t* src = pixels.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            *out++ = static_cast<uint8_t>(src[x]);
            *out++ = static_cast<uint8_t>(src[x] >> 8);
            *out++ = static_cast<uint8_t>(src[x] >> 16);
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
    return writeAll(f, kSignature, 8) && writeChunk(f, "IHDR", ihdr, sizeof ihdr) &&
           writeChunk(f, "IDAT", packed.data(), packedSize) && writeChunk(f, "IEND", nullptr, 0);
}

// 8-bit RGBA rows (colour type 6), one filter byte before each.
bool writeRgbaPng(FILE* f, const uint8_t* rgba, int w, int h) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {};
    put32be(ihdr, static_cast<uint32_t>(w));
    put32be(ihdr + 4, static_cast<uint32_t>(h));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type: RGBA
    const size_t rowBytes = 1 + static_cast<size_t>(w) * 4;
    std::vector<uint8_t> raw(rowBytes * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        raw[rowBytes * y] = 0;
        std::memcpy(raw.data() + rowBytes * y + 1, rgba + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
    return writeAll(f, kSignature, 8) && writeChunk(f, "IHDR", ihdr, sizeof ihdr) &&
           writeChunk(f, "IDAT", packed.data(), packedSize) && writeChunk(f, "IEND", nullptr, 0);
}

bool endsWithPng(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".png";
}

}  // namespace

int refreshRate() { return std::clamp(g_gs.mode.refreshHz, 1, 240); }

void graphicsReset() {
    std::memset(g_vram, 0, sizeof g_vram);
    resetRegisters();
}

uint64_t pictureGeneration() { return g_gs.generation; }

bool pictureHalfDrawn() { return g_gs.mode.fieldRendering && (g_gs.fieldsDrawn == 1 || g_gs.fieldsDrawn == 2); }

void pictureTaken() { g_gs.fieldsDrawn = 0; }

int pictureOutputMode() { return g_gs.mode.outputMode; }

void displayedPicture(std::vector<uint32_t>& pixels, int& width, int& height) {
    const GsVideoMode& m = g_gs.mode;
    const int w = std::clamp(m.width, 0, kPictureLimit);
    const int fieldLines = std::clamp(m.height, 0, kPictureLimit);
    const bool woven = m.fieldRendering != 0;
    const int h = woven ? fieldLines * 2 : fieldLines;
    width = w;
    height = h;
    pixels.resize(static_cast<size_t>(w) * h);
    if (!isFrameFormat(m.psm)) {
        std::fill(pixels.begin(), pixels.end(), 0xFF000000u);
        return;
    }
    for (int y = 0; y < h; ++y) {
        uint32_t* out = pixels.data() + static_cast<size_t>(y) * w;
        if (woven) readRow(m.fbAddress[y & 1], w, m.psm, y >> 1, out);
        else readRow(m.fbAddress[g_gs.displayed & 1], w, m.psm, y, out);
    }
}

int writeShot(const std::string& path) {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    displayedPicture(pixels, w, h);
    if (w <= 0 || h <= 0 || path.empty()) return -1;
    const std::string temp = path + ".part" + std::to_string(getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return -1;
    bool ok = endsWithPng(path) ? writePng(f, pixels, w, h) : writeBmp(f, pixels, w, h);
    ok = (std::fclose(f) == 0) && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return 0;
    std::remove(temp.c_str());
    return -1;
}

int writePngFile(const std::string& path, const uint8_t* rgba, int width, int height) {
    if (width <= 0 || height <= 0 || !rgba || path.empty()) return -1;
    const std::string temp = path + ".part" + std::to_string(getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return -1;
    bool ok = writeRgbaPng(f, rgba, width, height);
    ok = (std::fclose(f) == 0) && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return 0;
    std::remove(temp.c_str());
    return -1;
}

}  // namespace koru::host

namespace koru::platform {
using namespace koru::host;

// ---- Registers ----

void gsReset() { resetRegisters(); }

void gsSetVideoMode(const GsVideoMode& mode) {
    g_gs.mode = mode;
    g_gs.displayed = 0;
    updateTargetVisibility();
    markChanged();
}

void gsSetDisplayed(int buffer) {
    buffer &= 1;
    if (buffer == g_gs.displayed) return;
    g_gs.displayed = buffer;
    updateTargetVisibility();
    // Woven fields show both buffers whichever is current.
    if (!g_gs.mode.fieldRendering) markChanged();
}

void gsSetDrawBuffer(uint32_t address, int width, int height, int psm) {
    Target& t = g_gs.target;
    t = Target{};
    t.address = address;
    t.width = width;
    t.height = height;
    t.psm = psm;
    if (isFrameFormat(psm) && address < kVram && width > 0 && height > 0) {
        t.stride = int64_t{width} * bitsPerPixel(psm) / 8;
        const int64_t rows = std::min<int64_t>(height, (kVram - address) / t.stride);
        t.bounds = {0, 0, width, static_cast<int>(rows)};
    }
    t.clip = t.bounds;
    updateTargetVisibility();
}

void gsSetScissor(int x1, int y1, int x2, int y2) {
    Target& t = g_gs.target;
    // Inclusive corners; x2 + 1 cannot overflow once clamped to the buffer.
    Rect s{x1, y1, std::min(x2, t.bounds.x2 - 1) + 1, std::min(y2, t.bounds.y2 - 1) + 1};
    t.clip = intersect(t.bounds, s);
}

void gsSetAlpha(bool enabled) { g_gs.alpha = enabled; }
void gsSetDither(bool enabled) { g_gs.dither = enabled; }

// ---- Primitives ----

void gsFillRect(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    const Rect r = intersect({x1, y1, x2, y2}, g_gs.target.clip);
    if (empty(r)) return;
    withFormat(g_gs.target.psm, [&](auto fmt) {
        using Fmt = decltype(fmt);
        for (int y = r.y1; y < r.y2; ++y) fillSpan<Fmt>(rowAt(y), r.x1, r.x2, colour, g_gs.alpha);
    });
    drew();
}

void gsLine(int x1, int y1, int x2, int y2, uint32_t colour1, uint32_t colour2) {
    const Rect& clip = g_gs.target.clip;
    if (empty(clip)) return;
    x1 = clampCoord(x1), y1 = clampCoord(y1), x2 = clampCoord(x2), y2 = clampCoord(y2);
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    withFormat(g_gs.target.psm, [&](auto fmt) {
        using Fmt = decltype(fmt);
        const bool alpha = g_gs.alpha;
        if (dy == 0 && colour1 == colour2) {
            // Horizontal runs (text, frames) are one span.
            if (y1 < clip.y1 || y1 >= clip.y2) return;
            const int a = std::max(std::min(x1, x2), clip.x1), b = std::min(std::max(x1, x2) + 1, clip.x2);
            if (a < b) fillSpan<Fmt>(rowAt(y1), a, b, colour1, alpha);
            return;
        }
        // Both end points are drawn; the minor coordinate is rounded from the exact line.
        const bool steep = (dy < 0 ? -dy : dy) > (dx < 0 ? -dx : dx);
        const int64_t n = steep ? (dy < 0 ? -dy : dy) : (dx < 0 ? -dx : dx);
        const int64_t majorStep = steep ? (dy < 0 ? -1 : 1) : (dx < 0 ? -1 : 1);
        const int64_t major0 = steep ? y1 : x1, minor0 = steep ? x1 : y1;
        const int64_t dminor = steep ? dx : dy;
        // Steps whose major coordinate falls inside the clip.
        const int64_t lo = steep ? clip.y1 : clip.x1, hi = (steep ? clip.y2 : clip.x2) - 1;
        int64_t t1, t2;
        if (majorStep > 0) t1 = lo - major0, t2 = hi - major0;
        else t1 = major0 - hi, t2 = major0 - lo;
        t1 = std::max<int64_t>(t1, 0);
        t2 = std::min<int64_t>(t2, n);
        for (int64_t t = t1; t <= t2; ++t) {
            const int64_t major = major0 + majorStep * t;
            const int64_t minor = n ? minor0 + floorDiv(2 * t * dminor + n, 2 * n) : minor0;
            const int64_t x = steep ? minor : major, y = steep ? major : minor;
            if (x < clip.x1 || x >= clip.x2 || y < clip.y1 || y >= clip.y2) continue;
            plot<Fmt>(rowAt(static_cast<int>(y)) + x * Fmt::kBytes, lerpColour(colour1, colour2, t, n), alpha);
        }
    });
    drew();
}

void gsPoint(int x, int y, uint32_t colour) {
    point(x, y, colour);
    drew();
}

void gsPoints2(int x1, int y1, uint32_t colour1, int x2, int y2, uint32_t colour2) {
    point(x1, y1, colour1);
    point(x2, y2, colour2);
    drew();
}

void gsSprite(const GsTexture& texture, int x1, int y1, int x2, int y2, int u1, int v1, int u2, int v2,
              uint32_t colour) {
    const Target& t = g_gs.target;
    if (bitsPerPixel(texture.psm) == 0 || texture.width <= 0 || texture.height <= 0 || texture.rowWidth <= 0 ||
        empty(t.clip))
        return;
    x1 = clampCoord(x1), y1 = clampCoord(y1), x2 = clampCoord(x2), y2 = clampCoord(y2);
    u1 = clampCoord(u1), v1 = clampCoord(v1), u2 = clampCoord(u2), v2 = clampCoord(v2);
    // A sprite given right to left (or bottom to top) keeps its texels mirrored.
    if (x2 < x1) std::swap(x1, x2), std::swap(u1, u2);
    if (y2 < y1) std::swap(y1, y2), std::swap(v1, v2);
    if (x1 == x2 || y1 == y2) return;
    // Pixels whose centre lies in [x1, x2) in sixteenths; each takes the texel under its centre.
    Rect r{static_cast<int>(ceilDiv(x1 - 8, 16)), static_cast<int>(ceilDiv(y1 - 8, 16)),
           static_cast<int>(ceilDiv(x2 - 8, 16)), static_cast<int>(ceilDiv(y2 - 8, 16))};
    r = intersect(r, t.clip);
    if (empty(r)) return;
    static std::vector<int> columns, lines;
    texelIndices(columns, r.x1, r.x2 - r.x1, x1, x2, u1, u2, texture.width);
    texelIndices(lines, r.y1, r.y2 - r.y1, y1, y2, v1, v2, texture.height);
    const TexelReader reader(texture);
    const bool alpha = g_gs.alpha;
    const bool mod = texture.modulate && colour != 0x80808080u;
    withFormat(t.psm, [&](auto fmt) {
        using Fmt = decltype(fmt);
        for (int y = r.y1; y < r.y2; ++y) {
            const int64_t rowBit = reader.rowBits(lines[static_cast<size_t>(y - r.y1)]);
            uint8_t* p = rowAt(y) + int64_t{r.x1} * Fmt::kBytes;
            for (int x = r.x1; x < r.x2; ++x, p += Fmt::kBytes) {
                uint32_t c = reader.at(rowBit, columns[static_cast<size_t>(x - r.x1)]);
                if (mod) c = modulate(c, colour);
                plot<Fmt>(p, c, alpha);
            }
        }
    });
    drew();
}

void gsTriangleStrip(const GsVertex* vertices, int count) {
    if (!vertices || count < 3 || empty(g_gs.target.clip)) return;
    withFormat(g_gs.target.psm, [&](auto fmt) {
        using Fmt = decltype(fmt);
        auto vtx = [&](int i) {
            return Vtx{clampCoord(vertices[i].x), clampCoord(vertices[i].y), vertices[i].colour};
        };
        for (int i = 0; i + 2 < count; ++i) triangle<Fmt>(vtx(i), vtx(i + 1), vtx(i + 2));
    });
    drew();
}

// ---- Transfers ----

void gsUpload(uint32_t address, int rowWidth, int psm, int x, int y, int width, int height, const void* pixels) {
    if (!pixels) return;
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    const int bits = bitsPerPixel(psm);
    bool any = false;
    int64_t from = kVram, to = 0;
    // Source pixels are packed row after row (4-bit texels two a byte, even one low).
    forTransferRows(address, rowWidth, psm, x, y, width, height, [&](int64_t r, int64_t bit, int c, int n) {
        const int64_t index = r * width + c;
        if (bits == 4) {
            for (int i = 0; i < n; ++i) {
                const int64_t b = bit + int64_t{i} * 4;
                setNibble(g_vram, b >> 2, nibble(src, index + i));
            }
        } else {
            std::memcpy(g_vram + (bit >> 3), src + index * (bits / 8), static_cast<size_t>(n) * (bits / 8));
        }
        from = std::min(from, bit >> 3);
        to = std::max(to, ((bit + int64_t{n} * bits) >> 3) + 1);
        any = true;
    });
    if (any && overlapsPicture(from, to)) markChanged();
}

void gsDownload(uint32_t address, int rowWidth, int psm, int x, int y, int width, int height, void* pixels) {
    const int bits = bitsPerPixel(psm);
    if (!pixels || bits == 0 || width <= 0 || height <= 0) return;
    uint8_t* dst = static_cast<uint8_t*>(pixels);
    // Pixels that lie outside video memory or the row come back as zero.
    std::memset(dst, 0, static_cast<size_t>((int64_t{width} * height * bits + 7) / 8));
    forTransferRows(address, rowWidth, psm, x, y, width, height, [&](int64_t r, int64_t bit, int c, int n) {
        const int64_t index = r * width + c;
        if (bits == 4) {
            for (int i = 0; i < n; ++i) {
                const int64_t b = bit + int64_t{i} * 4;
                setNibble(dst, index + i, nibble(g_vram, b >> 2));
            }
        } else {
            std::memcpy(dst + index * (bits / 8), g_vram + (bit >> 3), static_cast<size_t>(n) * (bits / 8));
        }
    });
}

void gsFinish() {}

}  // namespace koru::platform

const uint8_t* koru::host::videoMemory() { return g_vram; }
