// GIF decoder: GIF87a and GIF89a, every frame composed with its disposal, transparency and
// interlace, comments and plain-text blocks logged, and a scan that only counts frames.
// Log prefixes "info_GIF: ", "decode_GIF: ", "GIF: ".
//
// LZW codes are decoded into one line of colour indices per image. Every table entry is a
// (position, length) pair in that line, because a code's string is always a string already
// written there; a code is then one copy, not a walk along a prefix chain. The indices go
// to the canvas afterwards, row by row, through the image's own palette, so frames with
// different colour tables keep their colours on the canvas.
#include "image/gif.h"

#include "core/bytes.h"
#include "core/counted_alloc.h"
#include "platform/platform.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "canvas pixels are stored as little-endian words");

namespace koru {

namespace {

CountedAllocator g_gifAlloc{
    "GIF: malloc vaild (ofs: %08X, size: %d) [%d]\n",
    "GIF: malloc failed (ofs: %08X, size: %d)\n",
    "GIF: free vaild (ofs: %08X)\n",
    "GIF: free failed (ofs: %08X)\n",
    false,
    0,
    0,
    0,
};

constexpr int kMaxCodes = 4096;
constexpr size_t kCodeTableBytes = kMaxCodes * 6;   // position (u32) and length (u16) per code
constexpr uint32_t kOpaque = 0x80000000u;
constexpr size_t kSlack = 16;   // copies run up to this far past a string's end

// What the last scan found, for the info step.
struct GifScan {
    int frames = 0;
    size_t size = 0;
};
GifScan g_scan;

bool gifSignature(const uint8_t* data, size_t size) {
    if (!data || size < 6 || std::memcmp(data, "GIF", 3) != 0) return false;
    return data[3] >= '0' && data[3] <= '9' && data[4] >= '0' && data[4] <= '9' && data[5] >= 'a' && data[5] <= 'z';
}

// ---- Sub-block bit reader ----

// Codes least significant bit first, across the length-prefixed sub-blocks of one image.
struct BlockBits {
    const uint8_t* p;
    const uint8_t* blockEnd;
    const uint8_t* end;      // end of the file
    uint64_t bits = 0;
    int count = 0;
    bool done = false;       // the terminator (or the end of the file) has been reached

    void refill() {
        while (count <= 56) {
            if (blockEnd - p >= 8) {
                // Whole bytes that fit in the 64-bit buffer, in one load.
                const int take = (63 - count) >> 3;
                bits |= le64(p) << count;
                p += take;
                count += take * 8;
                bits &= count == 64 ? ~0ull : (1ull << count) - 1;
                return;
            }
            if (p < blockEnd) {
                bits |= static_cast<uint64_t>(*p++) << count;
                count += 8;
                continue;
            }
            if (done || p >= end) {
                done = true;
                return;
            }
            const uint8_t n = *p++;
            if (n == 0) {
                done = true;
                return;
            }
            blockEnd = end - p < n ? end : p + n;
        }
    }
    // The next code of `width` bits, or -1 when the data ran out.
    int get(int width) {
        if (count < width) {
            refill();
            if (count < width) return -1;
        }
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        count -= width;
        return code;
    }
};

// Offset just past the sub-blocks starting at `at` (past the terminator, or the end).
size_t skipSubBlocks(const uint8_t* data, size_t size, size_t at) {
    while (at < size) {
        const uint8_t n = data[at++];
        if (n == 0) return at;
        at += n;
    }
    return size;
}

// The most pixels that `bytes` bytes of LZW codes of at least `width` bits can produce:
// n codes since a clear make strings no longer than n + 1.
uint64_t lzwPixelBound(uint64_t bytes, int width) {
    const uint64_t codes = bytes * 8 / static_cast<uint64_t>(width) + 1;
    const uint64_t triangle = codes * (codes + 3) / 2;
    const uint64_t flat = codes * (kMaxCodes + 1);
    return triangle < flat ? triangle : flat;
}

// ---- LZW ----

struct CodeTable {
    uint32_t* position;
    uint16_t* length;
};

// Decodes one image's codes into `out` (room for `limit` indices plus kSlack bytes).
// Returns the number of indices written; stops at the end code, when `limit` is reached
// or when the data is damaged.
size_t decodeLzw(uint8_t* out, size_t limit, BlockBits& in, int minimum, const CodeTable& table) {
    const int clear = 1 << minimum;
    const int endCode = clear + 1;
    int width = minimum + 1;
    int next = clear + 2;
    size_t pos = 0;
    size_t prevPos = 0;
    uint32_t prevLen = 0;   // 0: no string since the last clear
    uint32_t* position = table.position;
    uint16_t* length = table.length;

    while (pos < limit) {
        const int code = in.get(width);
        if (code < 0) {
            platform::dbgprintf("getcode: stopped in out of filesize.");
            break;
        }
        if (code == clear) {
            width = minimum + 1;
            next = clear + 2;
            prevLen = 0;
            continue;
        }
        if (code == endCode) break;
        const size_t start = pos;
        uint32_t len;
        if (code < clear) {
            out[pos] = static_cast<uint8_t>(code);
            len = 1;
        } else if (prevLen == 0) {
            platform::dbgprintf("gifwrite: write length is 0, set to %d\n", 0);
            break;
        } else if (code < next) {
            // A string written earlier: one forward copy, eight bytes at a time (the
            // source ends before `pos`, so the copy never reads what it writes).
            len = length[code];
            const uint8_t* from = out + position[code];
            if (len > limit - pos) len = static_cast<uint32_t>(limit - pos);
            for (uint32_t k = 0; k < len; k += 8) std::memcpy(out + pos + k, from + k, 8);
        } else {
            // The code being defined (or one past it): the previous string and its first byte.
            len = prevLen + 1;
            if (len > limit - pos) len = static_cast<uint32_t>(limit - pos);
            const uint8_t* from = out + prevPos;
            const uint8_t first = *from;
            for (uint32_t k = 0; k < len; k += 8) std::memcpy(out + pos + k, from + k, 8);
            if (prevLen < len) out[pos + prevLen] = first;
        }
        pos += len;
        if (prevLen != 0 && next < kMaxCodes) {
            // The previous string and this string's first byte lie side by side in `out`.
            position[next] = static_cast<uint32_t>(prevPos);
            length[next] = static_cast<uint16_t>(prevLen + 1);
            ++next;
        }
        if (next == 1 << width && width < 12) ++width;
        prevPos = start;
        prevLen = len;
    }
    return pos;
}

// ---- Decoder ----

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

struct GifDecoder {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int screenW = 0, screenH = 0;
    int background = 0;
    uint32_t global[256];
    int globalEntries = 0;
    uint32_t current[256];
    // Output
    uint8_t* dest = nullptr;
    int pixelSize = 0;       // 0 scan only
    ImagePalette* palette = nullptr;   // receives the colours of 1-byte output
    bool allFrames = false;
    int capacity = 0;        // frames the destination holds
    int32_t* delays = nullptr;
    // Canvas: colour indices for 1-byte output, else 32-bit colours.
    uint8_t* canvas8 = nullptr;
    uint32_t* canvas32 = nullptr;
    bool ownCanvas = false;
    bool canvasFilled = false;
    // Graphic control block waiting for the next image.
    bool pending = false;
    uint8_t control = 0;
    int transparent = -1;
    // The previous image and its disposal.
    int disposal = 0;
    Rect previous;
    void* saved = nullptr;
    Rect savedRect;
    int drawn = 0;
    int frames = 0;
    CodeTable table{};
    void* tableBlock = nullptr;
    uint8_t* line = nullptr;
    size_t lineRoom = 0;
};

// The part of `r` inside the screen.
Rect clip(const GifDecoder& g, const Rect& r) {
    Rect c;
    c.left = r.left < g.screenW ? r.left : g.screenW;
    c.top = r.top < g.screenH ? r.top : g.screenH;
    const int right = r.left + r.width < g.screenW ? r.left + r.width : g.screenW;
    const int bottom = r.top + r.height < g.screenH ? r.top + r.height : g.screenH;
    c.width = right - c.left;
    c.height = bottom - c.top;
    return c;
}

void fillRect(GifDecoder& g, const Rect& area, uint32_t colour, uint8_t index) {
    const Rect r = clip(g, area);
    for (int y = r.top; y < r.top + r.height; ++y) {
        const size_t row = static_cast<size_t>(y) * g.screenW + r.left;
        if (g.canvas32) {
            for (int x = 0; x < r.width; ++x) g.canvas32[row + x] = colour;
        } else {
            std::memset(g.canvas8 + row, index, static_cast<size_t>(r.width));
        }
    }
}

// Copies the canvas under `area` into a new block (or back from it).
void* saveRect(GifDecoder& g, const Rect& area) {
    const Rect r = clip(g, area);
    const size_t unit = g.canvas32 ? 4 : 1;
    void* block = countedMalloc(g_gifAlloc, static_cast<size_t>(r.width) * r.height * unit + 1);
    if (!block) return nullptr;
    auto* to = static_cast<uint8_t*>(block);
    for (int y = 0; y < r.height; ++y) {
        const size_t row = (static_cast<size_t>(r.top + y) * g.screenW + r.left) * unit;
        const uint8_t* from = g.canvas32 ? reinterpret_cast<uint8_t*>(g.canvas32) + row : g.canvas8 + row;
        std::memcpy(to, from, static_cast<size_t>(r.width) * unit);
        to += static_cast<size_t>(r.width) * unit;
    }
    g.savedRect = r;
    return block;
}

void restoreRect(GifDecoder& g) {
    const Rect& r = g.savedRect;
    const size_t unit = g.canvas32 ? 4 : 1;
    const auto* from = static_cast<const uint8_t*>(g.saved);
    for (int y = 0; y < r.height; ++y) {
        const size_t row = (static_cast<size_t>(r.top + y) * g.screenW + r.left) * unit;
        uint8_t* to = g.canvas32 ? reinterpret_cast<uint8_t*>(g.canvas32) + row : g.canvas8 + row;
        std::memcpy(to, from, static_cast<size_t>(r.width) * unit);
        from += static_cast<size_t>(r.width) * unit;
    }
}

void readPalette(uint32_t* palette, const uint8_t* p, int entries) {
    for (int i = 0; i < entries; ++i) palette[i] = p[3 * i] | p[3 * i + 1] << 8 | p[3 * i + 2] << 16 | kOpaque;
}

// One row of an image's indices onto the canvas. Transparent indices are left out only
// when `skip` (later frames let the canvas show through).
template <bool SKIP>
void putRow32(uint32_t* to, const uint8_t* from, int n, const uint32_t* palette, int transparent) {
    for (int x = 0; x < n; ++x) {
        const uint8_t i = from[x];
        if constexpr (SKIP) to[x] = i == transparent ? to[x] : palette[i];
        else to[x] = palette[i];
    }
}
template <bool SKIP>
void putRow8(uint8_t* to, const uint8_t* from, int n, int transparent) {
    if constexpr (!SKIP) {
        std::memcpy(to, from, static_cast<size_t>(n));
    } else {
        for (int x = 0; x < n; ++x) to[x] = from[x] == transparent ? to[x] : from[x];
    }
}

// Row of the image for the `r`-th row of its data: straight, or the four interlace passes.
struct RowOrder {
    bool interlaced;
    int height;
    int pass = 0;
    int y = 0;
    int at(int) {
        if (!interlaced) return y++;
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        while (pass < 4 && y >= height) {
            ++pass;
            if (pass < 4) y = kStart[pass];
        }
        const int row = y;
        if (pass < 4) y += kStep[pass];
        return row;
    }
};

// The indices decoded for one image onto the canvas.
void drawImage(GifDecoder& g, const Rect& image, bool interlaced, size_t decoded) {
    const bool skip = g.pending && (g.control & 1) && g.drawn != 0;
    const int t = skip ? g.transparent : -1;
    const Rect visible = clip(g, image);
    const int w = visible.width;
    if (w <= 0 || image.width <= 0) return;
    const size_t rows = decoded / static_cast<size_t>(image.width);
    const size_t tail = decoded % static_cast<size_t>(image.width);   // a last row cut short
    RowOrder order{interlaced, image.height};
    for (size_t r = 0; r <= rows && r < static_cast<size_t>(image.height); ++r) {
        const int n = r < rows ? w : (static_cast<int>(tail) < w ? static_cast<int>(tail) : w);
        const int y = image.top + order.at(static_cast<int>(r));
        if (n <= 0 || y >= g.screenH) continue;
        const uint8_t* from = g.line + r * static_cast<size_t>(image.width);
        const size_t at = static_cast<size_t>(y) * g.screenW + visible.left;
        if (g.canvas32) {
            if (skip) putRow32<true>(g.canvas32 + at, from, n, g.current, t);
            else putRow32<false>(g.canvas32 + at, from, n, g.current, t);
        } else {
            if (skip) putRow8<true>(g.canvas8 + at, from, n, t);
            else putRow8<false>(g.canvas8 + at, from, n, t);
        }
    }
}

// The canvas as output pixels of the requested size.
void writeOutput(const GifDecoder& g, uint8_t* to) {
    const size_t n = static_cast<size_t>(g.screenW) * g.screenH;
    if (g.pixelSize == 1) {
        if (to != g.canvas8) std::memcpy(to, g.canvas8, n);
    } else if (g.pixelSize == 4) {
        if (to != reinterpret_cast<uint8_t*>(g.canvas32)) std::memcpy(to, g.canvas32, n * 4);
    } else if (g.pixelSize == 2) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t c = g.canvas32[i];
            const uint32_t v = (c >> 3 & 0x1F) | (c >> 11 & 0x1F) << 5 | (c >> 19 & 0x1F) << 10 | (c >> 31) << 15;
            putLe16(to + 2 * i, static_cast<uint16_t>(v));
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t c = g.canvas32[i];
            to[3 * i] = static_cast<uint8_t>(c);
            to[3 * i + 1] = static_cast<uint8_t>(c >> 8);
            to[3 * i + 2] = static_cast<uint8_t>(c >> 16);
        }
    }
}

void publishPalette(const GifDecoder& g) {
    if (!g.palette) return;
    for (int i = 0; i < 256; ++i) g.palette->colour[i] = g.current[i];
    g.palette->set = true;
}

// Image rows that reach the screen, counted in data order (the data stops being needed
// after the last of them).
size_t rowsNeeded(const GifDecoder& g, const Rect& image, bool interlaced) {
    const int visibleRows = g.screenH - image.top < image.height ? g.screenH - image.top : image.height;
    if (visibleRows <= 0 || image.left >= g.screenW) return 0;
    if (!interlaced || visibleRows == image.height) return static_cast<size_t>(visibleRows);
    RowOrder order{true, image.height};
    size_t last = 0;
    for (int r = 0; r < image.height; ++r)
        if (order.at(r) < visibleRows) last = static_cast<size_t>(r) + 1;
    return last;
}

enum : int { kContinue = 0, kStop = 1, kNoMemory = -2 };

// Image descriptor: one frame. `at` is just past the ',' and moves past the image data.
int readImage(GifDecoder& g, size_t* at) {
    const size_t descriptor = *at - 1;
    ByteReader r(g.data, g.size);
    r.seek(*at);
    Rect image;
    image.left = r.le16();
    image.top = r.le16();
    image.width = r.le16();
    image.height = r.le16();
    const uint8_t packed = r.u8();
    const bool interlaced = packed & 0x40;
    const int localEntries = (packed & 0x80) ? 2 << (packed & 7) : 0;
    const uint8_t* local = localEntries ? r.take(static_cast<size_t>(localEntries) * 3) : nullptr;
    const int minimum = r.u8();
    if (r.failed()) return kStop;
    *at = r.position();

    if (g.pixelSize == 0) {
        platform::dbgprintf("info_GIF: #%03d: %08X\n", g.frames, static_cast<unsigned>(descriptor));
        *at = skipSubBlocks(g.data, g.size, *at);
        ++g.frames;
        g.pending = false;
        return kContinue;
    }
    if (g.allFrames && g.frames >= g.capacity) return kStop;
    if (g.allFrames && g.pixelSize == 4 && g.frames > 0) {
        // 32-bit frames are their own canvas: the next one starts as a copy of the last.
        const size_t frameBytes = static_cast<size_t>(g.screenW) * g.screenH * 4;
        uint8_t* next = g.dest + frameBytes * static_cast<size_t>(g.frames);
        std::memcpy(next, next - frameBytes, frameBytes);
        g.canvas32 = reinterpret_cast<uint32_t*>(next);
    }

    // This image's palette, with its transparent colour.
    if (local) {
        for (int i = 0; i < 256; ++i) g.current[i] = kOpaque;
        readPalette(g.current, local, localEntries);
    } else {
        std::memcpy(g.current, g.global, sizeof g.current);
    }
    if (g.pending && (g.control & 1) && g.transparent >= 0) g.current[g.transparent] &= ~kOpaque;

    // The previous image leaves the canvas as its disposal says. The background colour is
    // the global table's (the index belongs to that table); it is transparent when this
    // image makes the background index its transparent one.
    const uint8_t bgIndex = static_cast<uint8_t>(g.background);
    const uint32_t bg = ((bgIndex < g.globalEntries ? g.global[bgIndex] : g.current[bgIndex]) & ~kOpaque) | (g.current[bgIndex] & kOpaque);
    if (!g.canvasFilled) {
        fillRect(g, {0, 0, g.screenW, g.screenH}, bg, bgIndex);
        g.canvasFilled = true;
    } else if (g.saved) {
        restoreRect(g);
        countedFree(g_gifAlloc, g.saved);
        g.saved = nullptr;
        if (g.drawn > 0) --g.drawn;
    } else if (g.disposal == 2) {
        fillRect(g, g.previous, bg, bgIndex);
        if (g.drawn > 0) --g.drawn;
    }
    g.disposal = g.pending ? (g.control >> 2) & 7 : 0;
    g.previous = image;
    if (g.disposal == 3) {
        g.saved = saveRect(g, image);
        g.disposal = 2;
    }

    // Pixels.
    const size_t dataStart = *at;
    *at = skipSubBlocks(g.data, g.size, dataStart);
    size_t decoded = 0;
    if (minimum >= 1 && minimum <= 11 && image.width > 0 && image.height > 0) {
        uint64_t room = static_cast<uint64_t>(image.width) * rowsNeeded(g, image, interlaced);
        const uint64_t bound = lzwPixelBound(*at - dataStart, minimum + 1);
        if (room > bound) room = bound;
        if (room > 0) {
            if (room + kSlack > g.lineRoom) {
                if (g.line) countedFree(g_gifAlloc, g.line);
                g.line = static_cast<uint8_t*>(countedMalloc(g_gifAlloc, static_cast<size_t>(room) + kSlack));
                g.lineRoom = g.line ? static_cast<size_t>(room) + kSlack : 0;
                if (!g.line) return kNoMemory;
            }
            BlockBits bits{g.data + dataStart, g.data + dataStart, g.data + g.size};
            decoded = decodeLzw(g.line, static_cast<size_t>(room), bits, minimum, g.table);
        }
    }
    drawImage(g, image, interlaced, decoded);
    if (g.pixelSize == 1) publishPalette(g);

    if (g.allFrames) {
        const size_t frameBytes = static_cast<size_t>(g.screenW) * g.screenH * static_cast<size_t>(g.pixelSize);
        writeOutput(g, g.dest + frameBytes * static_cast<size_t>(g.frames));
    }
    ++g.frames;
    ++g.drawn;
    g.pending = false;
    return kContinue;
}

void logText(const char* prefix, const uint8_t* data, size_t size, size_t at) {
    platform::dbgprintf("%s", prefix);
    while (at < size) {
        const uint8_t n = data[at++];
        if (n == 0) break;
        const size_t len = size - at < n ? size - at : n;
        platform::dbgprintf("%.*s", static_cast<int>(len), reinterpret_cast<const char*>(data + at));
        at += n;
    }
    platform::dbgprintf("\"\n");
}

// Extension: `at` is just past the '!' and moves past its sub-blocks.
void readExtension(GifDecoder& g, size_t* at) {
    if (*at >= g.size) {
        *at = g.size;
        return;
    }
    const uint8_t label = g.data[(*at)++];
    const size_t blocks = *at;
    const uint8_t first = blocks < g.size ? g.data[blocks] : 0;
    const uint8_t* p = g.data + blocks + 1;
    const bool whole = g.size - blocks - 1 >= first && blocks < g.size;
    if (label == 0xF9) {
        if (g.pending) platform::dbgprintf("decode_GIF: warning: graphics extened block was already existed.");
        g.pending = true;
        g.control = 0;
        g.transparent = -1;
        if (whole && first >= 4) {
            g.control = p[0];
            g.transparent = p[3];
            const int32_t delay = le16(p + 1) * 10000;
            if (g.delays && g.frames < g.capacity) g.delays[g.frames] = delay;
        }
    } else if (label == 0x01) {
        if (g.pixelSize != 0 && whole && first >= 12) {
            platform::dbgprintf(
                "decode_GIF: PlainText: textbox offset=(%d,%d), size=%dx%d, fontsize=%dx%d, fill=%d, back=%d\n",
                le16(p), le16(p + 2), le16(p + 4), le16(p + 6), p[8], p[9], p[10], p[11]);
            platform::dbgprintf("decode_GIF: PlainText: fill=0x%08X, back=0x%08X\n", g.global[p[10]], g.global[p[11]]);
            logText("decode_GIF: PlainText: \"", g.data, g.size, blocks + 1 + first);
        }
        g.pending = false;
    } else if (label == 0xFE) {
        logText("decode_GIF: comment: \"", g.data, g.size, blocks);
    }
    *at = skipSubBlocks(g.data, g.size, blocks);
}

void release(GifDecoder& g) {
    if (g.saved) countedFree(g_gifAlloc, g.saved);
    if (g.line) countedFree(g_gifAlloc, g.line);
    if (g.ownCanvas) countedFree(g_gifAlloc, g.canvas8 ? static_cast<void*>(g.canvas8) : g.canvas32);
    if (g.tableBlock) countedFree(g_gifAlloc, g.tableBlock);
}

}  // namespace

int decode_GIF(void* dest, const uint8_t* data, size_t size, int pixelFrames, const ImageContext& ctx) {
    if (!gifSignature(data, size) || size < 13) return -1;
    GifDecoder g;
    g.data = data;
    g.size = size;
    g.screenW = le16(data + 6);
    g.screenH = le16(data + 8);
    g.background = data[11];
    g.pixelSize = dest ? pixelFrames & 0xFF : 0;
    if (g.pixelSize > 4) g.pixelSize = 4;
    g.capacity = pixelFrames >> 8;
    g.allFrames = g.pixelSize > 0 && g.capacity > 0;
    g.dest = static_cast<uint8_t*>(dest);
    g.palette = ctx.palette;
    for (uint32_t& c : g.global) c = kOpaque;
    const uint8_t flags = data[10];
    size_t at = 13;
    if (flags & 0x80) {
        const int entries = 2 << (flags & 7);
        if (size - at >= static_cast<size_t>(entries) * 3) readPalette(g.global, data + at, entries);
        g.globalEntries = entries;
        at += static_cast<size_t>(entries) * 3;
    }
    std::memcpy(g.current, g.global, sizeof g.current);

    g.tableBlock = countedMalloc(g_gifAlloc, kCodeTableBytes);
    if (!g.tableBlock) return -2;
    g.table.position = static_cast<uint32_t*>(g.tableBlock);
    g.table.length = reinterpret_cast<uint16_t*>(g.table.position + kMaxCodes);

    const size_t pixels = static_cast<size_t>(g.screenW) * g.screenH;
    if (g.pixelSize > 0) {
        if (g.pixelSize == 1 && !g.allFrames) {
            g.canvas8 = g.dest;   // the destination is the canvas
        } else if (g.pixelSize == 4) {
            g.canvas32 = reinterpret_cast<uint32_t*>(g.dest);   // so is the (first) frame
        } else {
            void* canvas = countedMalloc(g_gifAlloc, pixels * (g.pixelSize == 1 ? 1 : 4) + 1);
            if (!canvas) {
                release(g);
                return -2;
            }
            g.ownCanvas = true;
            if (g.pixelSize == 1) g.canvas8 = static_cast<uint8_t*>(canvas);
            else g.canvas32 = static_cast<uint32_t*>(canvas);
        }
        if (g.canvas8) {
            std::memset(g.canvas8, g.background, pixels);
            g.canvasFilled = true;
        }
        if (g.allFrames) {
            const size_t frameBytes = pixels * static_cast<size_t>(g.pixelSize);
            const size_t table = (frameBytes * static_cast<size_t>(g.capacity) + 3) & ~static_cast<size_t>(3);
            g.delays = reinterpret_cast<int32_t*>(g.dest + table);
            for (int i = 0; i < g.capacity; ++i) g.delays[i] = -1;
        }
    }

    int result = 0;
    bool running = true;
    while (running && at < size) {
        const uint8_t id = data[at++];
        if (id == ',') {
            const int r = readImage(g, &at);
            if (r == kNoMemory) result = -2;
            running = r == kContinue;
        } else if (id == '!') {
            readExtension(g, &at);
        } else if (id == ';') {
            running = false;
        } else {
            platform::dbgprintf("decode_GIF: invaild ID #%02X\n", id);
            running = false;
        }
    }

    if (g.pixelSize > 0 && !g.allFrames && result == 0) {
        if (!g.canvasFilled) {
            fillRect(g, {0, 0, g.screenW, g.screenH}, g.global[static_cast<uint8_t>(g.background)], 0);
            g.canvasFilled = true;
        }
        writeOutput(g, g.dest);
    }
    if (g.pixelSize == 1 && g.frames == 0) publishPalette(g);
    g_scan.frames = g.frames;
    g_scan.size = size;
    release(g);
    return result;
}

int info_GIF(ImageInfo* info, const uint8_t* data, size_t size) {
    if (!gifSignature(data, size)) return 0;
    ByteReader r(data, size);
    r.seek(6);
    const uint16_t width = r.le16();
    const uint16_t height = r.le16();
    const uint8_t flags = r.u8();
    info->kind = IMAGE_GIF;
    info->depth = (flags & 7) + 1u;
    info->width = width;
    info->height = height;
    g_scan = {};
    if (decode_GIF(nullptr, data, size, 0, ImageContext{}) == 0) {
        info->images = static_cast<uint32_t>(g_scan.frames);
        info->flags = static_cast<uint32_t>(g_scan.size);
    } else {
        info->images = 0;
        info->flags = 0;
    }
    return 1;
}

}  // namespace koru
