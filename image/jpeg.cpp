// JPEG: marker walk, table-driven Huffman decoding, a separable integer inverse DCT,
// replicating upsampling and conversion of grey, YCbCr, RGB, CMYK or YCCK components into
// 16-, 24- or 32-bit pixels.
//
// A sequential scan that carries every component of the frame (the usual file) is decoded
// one MCU row at a time into small component planes and converted as it goes. Files whose
// components come in separate scans are decoded into whole-image planes first. Progressive
// frames gather every coefficient of the picture over their scans and are turned into
// samples one MCU row at a time at the end.
#include "image/jpeg.h"

#include <cstdlib>
#include <cstring>

#include "core/bytes.h"

#if defined(__SSE2__) && !defined(KORU_JPEG_SCALAR)
#include <emmintrin.h>
#define KORU_JPEG_SSE2 1
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KORU_JPEG_AVX2 1   // two blocks at once where the processor has it, chosen at run time
#endif
#endif

namespace koru {

namespace {

constexpr int kFastBits = 9;
constexpr int kAcBits = 11;    // AC codes and their value bits looked up together
constexpr int kMaxComponents = 4;

// Zig-zag position -> natural (row-major) position.
constexpr uint8_t kNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

struct Huffman {
    uint16_t fast[1 << kFastBits];    // (code length << 8) | symbol; 0 = a longer code
    uint32_t maxcode[17];             // codes of length l, left-justified to 16 bits, are below
    int32_t delta[17];                // symbol index = (code >> (16 - l)) + delta[l]
    uint8_t symbols[256];
    bool defined;
};

struct Component {
    uint8_t id, h, v, tq;
    uint8_t td, ta;           // Huffman table numbers of the current scan
    int pred;                 // DC predictor
    int blocksWide;           // blocks of this component per line of its own (non-interleaved) grid
    int blocksHigh;
    uint8_t* plane;           // samples, `stride` bytes a row
    size_t stride;
    int16_t* coef;            // progressive: every block's coefficients, zig-zag order
    int coefWide;             // blocks a row of `coef` holds
};

// Everything the two steps keep; lives in the caller's work area.
struct JpegState {
    uint32_t width, height;   // first: the viewer prints these two words
    int components;
    int hmax, vmax;
    bool frame;
    bool progressive;
    bool jfif;                // a JFIF marker was seen
    int adobe;                // the Adobe marker's transform flag, or -1 without one
    bool headerOnly;          // the info step: tables are not built
    Component comp[kMaxComponents];
    uint16_t quant[8][64];    // natural order
    bool quantDefined[8];
    int restartInterval;
    Huffman dc[4], ac[4];
    // Per AC table: value << 16 | run << 8 | code+value length, by the next kAcBits bits;
    // 0 = not this way. Value and run 0: end of block.
    int32_t acFast[4][1 << kAcBits];
};
static_assert(sizeof(JpegState) <= kJpegWorkArea, "the decoder's state must fit the work area");

// Everything but the tables' contents, which count only once defined: small pictures
// should not pay for clearing the whole work area.
void reset_state(JpegState& s) {
    s.width = s.height = 0;
    s.components = s.hmax = s.vmax = 0;
    s.frame = s.progressive = s.jfif = false;
    s.headerOnly = false;
    s.adobe = -1;
    std::memset(s.comp, 0, sizeof s.comp);
    std::memset(s.quantDefined, 0, sizeof s.quantDefined);
    s.restartInterval = 0;
    for (int i = 0; i < 4; ++i) s.dc[i].defined = s.ac[i].defined = false;
}

// ---- Marker segments ----

void build_huffman(Huffman& t, const uint8_t* counts, const uint8_t* symbols, int total, int32_t* acFast) {
    std::memset(&t, 0, sizeof t);
    if (acFast) std::memset(acFast, 0, sizeof(int32_t) << kAcBits);
    std::memcpy(t.symbols, symbols, static_cast<size_t>(total));
    // Every entry whose first `bits` bits are `prefix`.
    auto fill = [](auto* table, int tableBits, uint32_t prefix, int bits, auto value) {
        const uint32_t first = prefix << (tableBits - bits), n = 1u << (tableBits - bits);
        for (uint32_t j = 0; j < n; ++j) table[first + j] = value;
    };
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        t.delta[len] = k - static_cast<int>(code);
        for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
            // A table that promises more codes than fit has no sound meaning past that point.
            if (code >= (1u << len)) goto done;
            const int sym = t.symbols[k];
            if (len <= kFastBits) fill(t.fast, kFastBits, code, len, static_cast<uint16_t>(len << 8 | sym));
            if (!acFast || len > kAcBits) continue;
            const int run = sym >> 4, size = sym & 15;
            if (size == 0) {
                // End of block (run 0) and sixteen zeros (run 15, value 0) need no value bits.
                if (run == 0 || run == 15) fill(acFast, kAcBits, code, len, run << 8 | len);
                continue;
            }
            if (len + size > kAcBits) continue;
            for (int bits = 0; bits < (1 << size); ++bits) {
                const int v = bits < (1 << (size - 1)) ? bits - ((1 << size) - 1) : bits;
                fill(acFast, kAcBits, code << size | static_cast<uint32_t>(bits), len + size,
                     static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | run << 8 | (len + size));
            }
        }
        t.maxcode[len] = code << (16 - len);
        code <<= 1;
    }
done:
    for (int len = 1; len <= 16; ++len)
        if (t.maxcode[len] < t.maxcode[len - 1]) t.maxcode[len] = t.maxcode[len - 1];
    t.defined = true;
}

// The tables of the JPEG standard's annex K (K.3): what a frame without DHT segments, as
// Motion-JPEG cameras write them, is coded with. Counts per code length 1 to 16, then symbols.
constexpr uint8_t kStdDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kStdDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kStdDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kStdAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
constexpr uint8_t kStdAcLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};
constexpr uint8_t kStdAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kStdAcChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};

// A scan that names a table no DHT segment defined: tables 0 (luma) and 1 (chroma) fall
// back to the standard ones. False when there is nothing to fall back to.
bool ensure_tables(JpegState& s, int td, int ta) {
    if (td >= 0 && !s.dc[td].defined) {
        if (td > 1) return false;
        build_huffman(s.dc[td], td ? kStdDcChromaCounts : kStdDcLumaCounts, kStdDcSymbols, 12, nullptr);
    }
    if (ta >= 0 && !s.ac[ta].defined) {
        if (ta > 1) return false;
        build_huffman(s.ac[ta], ta ? kStdAcChromaCounts : kStdAcLumaCounts, ta ? kStdAcChromaSymbols : kStdAcLumaSymbols,
                      162, s.acFast[ta]);
    }
    return true;
}

// Each returns false only when the segment leaves nothing sound to decode with.
bool read_sof(JpegState& s, const uint8_t* p, size_t n) {
    if (n < 6 || p[0] != 8) return false;   // 8-bit samples only
    const uint32_t height = be16(p + 1), width = be16(p + 3);
    const int nc = p[5];
    if (nc < 1 || nc > kMaxComponents || n < 6 + 3 * static_cast<size_t>(nc) || !width || !height) return false;
    int hmax = 1, vmax = 1;
    for (int i = 0; i < nc; ++i) {
        Component& c = s.comp[i];
        c = Component{};
        c.id = p[6 + 3 * i];
        c.h = p[7 + 3 * i] >> 4;
        c.v = p[7 + 3 * i] & 15;
        c.tq = p[8 + 3 * i] & 7;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
        if (c.h > hmax) hmax = c.h;
        if (c.v > vmax) vmax = c.v;
    }
    s.width = width;
    s.height = height;
    s.components = nc;
    s.hmax = hmax;
    s.vmax = vmax;
    s.frame = true;
    return true;
}

void read_dht(JpegState& s, const uint8_t* p, size_t n) {
    while (n >= 17) {
        const int cls = p[0] >> 4, num = p[0] & 3;
        int total = 0;
        for (int i = 1; i <= 16; ++i) total += p[i];
        if (total > 256 || n < 17 + static_cast<size_t>(total)) return;
        build_huffman(cls ? s.ac[num] : s.dc[num], p + 1, p + 17, total, cls ? s.acFast[num] : nullptr);
        p += 17 + total;
        n -= 17 + static_cast<size_t>(total);
    }
}

void read_dqt(JpegState& s, const uint8_t* p, size_t n) {
    while (n >= 1) {
        const bool wide = (p[0] >> 4) != 0;
        const int num = p[0] & 7;
        const size_t need = 1 + (wide ? 128 : 64);
        if (n < need) return;
        for (int i = 0; i < 64; ++i) s.quant[num][kNatural[i]] = wide ? be16(p + 1 + 2 * i) : p[1 + i];
        s.quantDefined[num] = true;
        p += need;
        n -= need;
    }
}

// Walks the markers from `pos`. Stops after a start-of-scan header (returns its position
// and length through `scan`), at the end of the image or at anything that is not a marker.
enum Walk { WALK_END, WALK_SCAN, WALK_BAD_FRAME };
Walk walk_markers(JpegState& s, const uint8_t* data, size_t size, size_t& pos, size_t& scanAt, size_t& scanLen) {
    while (pos + 2 <= size) {
        if (data[pos] != 0xFF) return WALK_END;
        size_t at = pos + 1;
        while (at < size && data[at] == 0xFF) ++at;   // fill bytes before a marker
        if (at >= size) return WALK_END;
        const uint8_t code = data[at];
        pos = at + 1;
        if (code == 0xD9) return WALK_END;                                   // EOI
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        if (pos + 2 > size) return WALK_END;
        const size_t len = be16(data + pos);
        if (len < 2) return WALK_END;
        const uint8_t* body = data + pos + 2;
        const size_t avail = size - pos - 2;
        const size_t n = len - 2 < avail ? len - 2 : avail;
        switch (code) {
        case 0xC0:   // baseline
        case 0xC1:   // extended sequential: the same decoding for 8-bit samples
        case 0xC2:   // progressive
            if (!s.frame) {
                if (!read_sof(s, body, n)) return WALK_BAD_FRAME;
                s.progressive = code == 0xC2;
            }
            break;
        case 0xE0:
            if (n >= 5 && std::memcmp(body, "JFIF", 5) == 0) s.jfif = true;
            break;
        case 0xEE:
            if (n >= 12 && std::memcmp(body, "Adobe", 5) == 0) s.adobe = body[11];
            break;
        case 0xC4:
            if (!s.headerOnly) read_dht(s, body, n);
            break;
        case 0xDB:
            if (!s.headerOnly) read_dqt(s, body, n);
            break;
        case 0xDD:
            if (n >= 2) s.restartInterval = be16(body);
            break;
        case 0xDA:
            scanAt = pos + 2;
            scanLen = n;
            pos = pos + 2 + n;
            return WALK_SCAN;
        default: break;
        }
        pos += len;
    }
    return WALK_END;
}

// ---- Entropy-coded data ----

struct BitReader {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf;     // next bits, most significant first
    int n;            // bits in buf
    int fake;         // how many of them are zeros fed past a marker or the end
};

// Refills byte by byte: stuffed bytes, markers and the end. Takes and returns the reader
// by value so that the callers' copies can live in registers.
[[gnu::noinline]] BitReader refill_slow(BitReader r) {
    while (r.n <= 56) {
        uint32_t b = 0;
        if (r.fake || r.p >= r.end) {
            r.fake += 8;
        } else if ((b = *r.p) != 0xFF) {
            ++r.p;
        } else if (r.p + 1 < r.end && r.p[1] == 0) {
            r.p += 2;
        } else {
            b = 0;   // a marker: it stays unread, zeros follow
            r.fake += 8;
        }
        r.buf |= static_cast<uint64_t>(b) << (56 - r.n);
        r.n += 8;
    }
    return r;
}

inline void refill(BitReader& r) {
    if (!r.fake && r.end - r.p >= 8) {
        // Whole bytes at once when none of the next eight is 0xFF. The bits of a byte only
        // partly taken are loaded again, at the same place, by the next refill.
        uint64_t w;
        std::memcpy(&w, r.p, 8);
        const uint64_t x = ~w;   // a 0xFF byte is a zero byte here
        if (!((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull)) {
            const int take = (64 - r.n) >> 3;
            r.buf |= __builtin_bswap64(w) >> r.n;
            r.p += take;
            r.n += 8 * take;
            return;
        }
    }
    r = refill_slow(r);
}

inline void consume(BitReader& r, int bits) {
    r.buf <<= bits;
    r.n -= bits;
}

// `bits` (1 to 16) bits as a signed value by the EXTEND rule.
inline int receive_extend(BitReader& r, int bits) {
    const uint32_t v = static_cast<uint32_t>(r.buf >> (64 - bits));
    consume(r, bits);
    const int limit = 1 << (bits - 1);
    return static_cast<int>(v) < limit ? static_cast<int>(v) - (2 * limit - 1) : static_cast<int>(v);
}

// A symbol, or -1 when no code of up to 16 bits matches (16 bits are then dropped).
// The buffer holds at least 16 bits.
inline int decode_symbol(BitReader& r, const Huffman& t) {
    const uint32_t e = t.fast[r.buf >> (64 - kFastBits)];
    if (e) {
        consume(r, static_cast<int>(e >> 8));
        return static_cast<int>(e & 0xFF);
    }
    const uint32_t code = static_cast<uint32_t>(r.buf >> 48);
    for (int len = kFastBits + 1; len <= 16; ++len) {
        if (code < t.maxcode[len]) {
            consume(r, len);
            return t.symbols[((code >> (16 - len)) + static_cast<uint32_t>(t.delta[len])) & 0xFF];
        }
    }
    consume(r, 16);
    return -1;
}

// One block's coefficients (not yet dequantised) into `blk` (all zero on entry). The highest
// zig-zag index written, or -1 when the DC code could not be decoded.
inline int decode_block(BitReader& reader, const Huffman& dc, const Huffman& ac, const int32_t* acFast, int& pred,
                        int16_t* blk) {
    BitReader r = reader;   // a copy the compiler can keep in registers
    if (r.n < 32) refill(r);
    int s = decode_symbol(r, dc);
    if (s < 0 || s > 16) {
        reader = r;
        return -1;
    }
    int diff = 0;
    if (s) {
        if (r.n < 32) refill(r);
        diff = receive_extend(r, s);
    }
    pred = static_cast<int16_t>(static_cast<uint16_t>(pred + diff));
    blk[0] = static_cast<int16_t>(pred);
    int last = 0;
    for (int k = 1; k < 64;) {
        if (r.n < 32) refill(r);
        const int32_t fa = acFast[r.buf >> (64 - kAcBits)];
        if (fa) {
            consume(r, fa & 31);
            if (!(fa >> 8)) break;   // end of block
            k += (fa >> 8) & 15;
            if (k > 63) break;
            blk[kNatural[k]] = static_cast<int16_t>(fa >> 16);
            last = k++;
            continue;
        }
        const int sym = decode_symbol(r, ac);
        if (sym < 0) break;
        const int run = sym >> 4, size = sym & 15;
        if (size == 0) {
            if (run != 15) break;   // end of block
            k += 16;
            continue;
        }
        k += run;
        if (k > 63) break;
        blk[kNatural[k]] = static_cast<int16_t>(receive_extend(r, size));
        last = k++;
    }
    reader = r;
    return last;
}

// ---- Inverse DCT ----
//
// Columns then rows of the even/odd butterfly with 13-bit constants and two extra fraction
// bits between the passes. Each output is a weighted sum of its line's inputs; the weights
// are those of the factored form (sqrt(2) cos(k pi / 16) and its sums, each rounded to 13
// bits before they are combined), which keeps pixels where other decoders put them.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
// Even part: t3 = a s2 + b s6, t2 = b s2 - c s6.
constexpr int kE2a = 10703, kE2b = 4433, kE2c = 10704;
// Odd part: four outputs, weights of s1, s3, s5, s7.
constexpr int kOdd[4][4] = {
    {11363, 9633, 6437, 2260},
    {9633, -2259, -11362, -6436},
    {6437, -11362, 2261, 9633},
    {2260, -6436, 9633, -11363},
};

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A block with only a DC coefficient is flat.
inline void idct_dc(const int16_t* blk, const uint16_t* q, uint8_t* out, size_t stride) {
    const int dc = static_cast<int16_t>(static_cast<uint16_t>(blk[0] * q[0]));
    const uint8_t v = clamp255(((dc + 4) >> 3) + 128);
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, v, 8);
}

#if KORU_JPEG_SSE2

// Both passes on eight lanes of 16-bit values: lane i of in[k] is coefficient k of line i.
struct Idct8 {
    __m128i v[8];
};

[[gnu::always_inline]] inline void idct_pass(Idct8& d, int shift, __m128i bias) {
    // Even part: (s0 +- s4) and the (s2, s6) rotation.
    const __m128i s04lo = _mm_unpacklo_epi16(d.v[0], d.v[4]), s04hi = _mm_unpackhi_epi16(d.v[0], d.v[4]);
    const __m128i s26lo = _mm_unpacklo_epi16(d.v[2], d.v[6]), s26hi = _mm_unpackhi_epi16(d.v[2], d.v[6]);
    const __m128i kSum = _mm_setr_epi16(8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192);
    const __m128i kDif = _mm_setr_epi16(8192, -8192, 8192, -8192, 8192, -8192, 8192, -8192);
    const __m128i kT3 = _mm_setr_epi16(kE2a, kE2b, kE2a, kE2b, kE2a, kE2b, kE2a, kE2b);
    const __m128i kT2 = _mm_setr_epi16(kE2b, -kE2c, kE2b, -kE2c, kE2b, -kE2c, kE2b, -kE2c);
    __m128i t0lo = _mm_add_epi32(_mm_madd_epi16(s04lo, kSum), bias), t0hi = _mm_add_epi32(_mm_madd_epi16(s04hi, kSum), bias);
    __m128i t1lo = _mm_add_epi32(_mm_madd_epi16(s04lo, kDif), bias), t1hi = _mm_add_epi32(_mm_madd_epi16(s04hi, kDif), bias);
    const __m128i t3lo = _mm_madd_epi16(s26lo, kT3), t3hi = _mm_madd_epi16(s26hi, kT3);
    const __m128i t2lo = _mm_madd_epi16(s26lo, kT2), t2hi = _mm_madd_epi16(s26hi, kT2);
    const __m128i e0lo = _mm_add_epi32(t0lo, t3lo), e0hi = _mm_add_epi32(t0hi, t3hi);
    const __m128i e3lo = _mm_sub_epi32(t0lo, t3lo), e3hi = _mm_sub_epi32(t0hi, t3hi);
    const __m128i e1lo = _mm_add_epi32(t1lo, t2lo), e1hi = _mm_add_epi32(t1hi, t2hi);
    const __m128i e2lo = _mm_sub_epi32(t1lo, t2lo), e2hi = _mm_sub_epi32(t1hi, t2hi);

    // Odd part: each output a sum over s1, s3, s5, s7.
    const __m128i s13lo = _mm_unpacklo_epi16(d.v[1], d.v[3]), s13hi = _mm_unpackhi_epi16(d.v[1], d.v[3]);
    const __m128i s57lo = _mm_unpacklo_epi16(d.v[5], d.v[7]), s57hi = _mm_unpackhi_epi16(d.v[5], d.v[7]);
#define KORU_ODD(name, i)                                                                  \
    const int16_t name##a = kOdd[i][0], name##b = kOdd[i][1], name##c = kOdd[i][2], name##e = kOdd[i][3]; \
    const __m128i name##ab = _mm_setr_epi16(name##a, name##b, name##a, name##b, name##a, name##b, name##a, name##b); \
    const __m128i name##ce = _mm_setr_epi16(name##c, name##e, name##c, name##e, name##c, name##e, name##c, name##e); \
    const __m128i name##lo = _mm_add_epi32(_mm_madd_epi16(s13lo, name##ab), _mm_madd_epi16(s57lo, name##ce)); \
    const __m128i name##hi = _mm_add_epi32(_mm_madd_epi16(s13hi, name##ab), _mm_madd_epi16(s57hi, name##ce));
    KORU_ODD(o0, 0)
    KORU_ODD(o1, 1)
    KORU_ODD(o2, 2)
    KORU_ODD(o3, 3)
#undef KORU_ODD
    const __m128i cnt = _mm_cvtsi32_si128(shift);
#define KORU_OUT(i, j, e, o)                                                                           \
    d.v[i] = _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(e##lo, o##lo), cnt), _mm_sra_epi32(_mm_add_epi32(e##hi, o##hi), cnt)); \
    d.v[j] = _mm_packs_epi32(_mm_sra_epi32(_mm_sub_epi32(e##lo, o##lo), cnt), _mm_sra_epi32(_mm_sub_epi32(e##hi, o##hi), cnt));
    KORU_OUT(0, 7, e0, o0)
    KORU_OUT(1, 6, e1, o1)
    KORU_OUT(2, 5, e2, o2)
    KORU_OUT(3, 4, e3, o3)
#undef KORU_OUT
}

[[gnu::always_inline]] inline void transpose(Idct8& d) {
    const __m128i a0 = _mm_unpacklo_epi16(d.v[0], d.v[1]), a1 = _mm_unpackhi_epi16(d.v[0], d.v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(d.v[2], d.v[3]), a3 = _mm_unpackhi_epi16(d.v[2], d.v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(d.v[4], d.v[5]), a5 = _mm_unpackhi_epi16(d.v[4], d.v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(d.v[6], d.v[7]), a7 = _mm_unpackhi_epi16(d.v[6], d.v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    d.v[0] = _mm_unpacklo_epi64(b0, b4);
    d.v[1] = _mm_unpackhi_epi64(b0, b4);
    d.v[2] = _mm_unpacklo_epi64(b1, b5);
    d.v[3] = _mm_unpackhi_epi64(b1, b5);
    d.v[4] = _mm_unpacklo_epi64(b2, b6);
    d.v[5] = _mm_unpackhi_epi64(b2, b6);
    d.v[6] = _mm_unpacklo_epi64(b3, b7);
    d.v[7] = _mm_unpackhi_epi64(b3, b7);
}

void idct_block(const int16_t* blk, const uint16_t* q, uint8_t* out, size_t stride) {
    Idct8 d;
    // Rows of the block are the lanes: the first pass works down the columns. Dequantised
    // values keep their low 16 bits.
    for (int i = 0; i < 8; ++i)
        d.v[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8 * i)));
    idct_pass(d, kConstBits - kPass1Bits, _mm_set1_epi32(1 << (kConstBits - kPass1Bits - 1)));
    transpose(d);
    constexpr int shift2 = kConstBits + kPass1Bits + 3;
    idct_pass(d, shift2, _mm_set1_epi32((1 << (shift2 - 1)) + (128 << shift2)));
    transpose(d);
    for (int y = 0; y < 8; y += 2) {
        const __m128i px = _mm_packus_epi16(d.v[y], d.v[y + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * stride), px);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (y + 1) * stride), _mm_srli_si128(px, 8));
    }
}

#if KORU_JPEG_AVX2

#define KORU_AVX2 __attribute__((target("avx2")))
#define KORU_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// The same passes on two blocks: the low 128 bits hold one, the high 128 bits the other.
struct Idct16 {
    __m256i v[8];
};

// Both halves of every 32-bit lane: a, then b.
KORU_AVX2_INLINE __m256i pair16(int a, int b) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<uint16_t>(a) | static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

KORU_AVX2_INLINE void idct_pass2(Idct16& d, int shift, __m256i bias) {
    const __m256i s04lo = _mm256_unpacklo_epi16(d.v[0], d.v[4]), s04hi = _mm256_unpackhi_epi16(d.v[0], d.v[4]);
    const __m256i s26lo = _mm256_unpacklo_epi16(d.v[2], d.v[6]), s26hi = _mm256_unpackhi_epi16(d.v[2], d.v[6]);
    const __m256i kSum = pair16(8192, 8192), kDif = pair16(8192, -8192);
    const __m256i kT3 = pair16(kE2a, kE2b), kT2 = pair16(kE2b, -kE2c);
    const __m256i t0lo = _mm256_add_epi32(_mm256_madd_epi16(s04lo, kSum), bias);
    const __m256i t0hi = _mm256_add_epi32(_mm256_madd_epi16(s04hi, kSum), bias);
    const __m256i t1lo = _mm256_add_epi32(_mm256_madd_epi16(s04lo, kDif), bias);
    const __m256i t1hi = _mm256_add_epi32(_mm256_madd_epi16(s04hi, kDif), bias);
    const __m256i t3lo = _mm256_madd_epi16(s26lo, kT3), t3hi = _mm256_madd_epi16(s26hi, kT3);
    const __m256i t2lo = _mm256_madd_epi16(s26lo, kT2), t2hi = _mm256_madd_epi16(s26hi, kT2);
    const __m256i e0lo = _mm256_add_epi32(t0lo, t3lo), e0hi = _mm256_add_epi32(t0hi, t3hi);
    const __m256i e3lo = _mm256_sub_epi32(t0lo, t3lo), e3hi = _mm256_sub_epi32(t0hi, t3hi);
    const __m256i e1lo = _mm256_add_epi32(t1lo, t2lo), e1hi = _mm256_add_epi32(t1hi, t2hi);
    const __m256i e2lo = _mm256_sub_epi32(t1lo, t2lo), e2hi = _mm256_sub_epi32(t1hi, t2hi);
    const __m256i s13lo = _mm256_unpacklo_epi16(d.v[1], d.v[3]), s13hi = _mm256_unpackhi_epi16(d.v[1], d.v[3]);
    const __m256i s57lo = _mm256_unpacklo_epi16(d.v[5], d.v[7]), s57hi = _mm256_unpackhi_epi16(d.v[5], d.v[7]);
    __m256i olo[4], ohi[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i ab = pair16(kOdd[i][0], kOdd[i][1]), ce = pair16(kOdd[i][2], kOdd[i][3]);
        olo[i] = _mm256_add_epi32(_mm256_madd_epi16(s13lo, ab), _mm256_madd_epi16(s57lo, ce));
        ohi[i] = _mm256_add_epi32(_mm256_madd_epi16(s13hi, ab), _mm256_madd_epi16(s57hi, ce));
    }
    const __m128i cnt = _mm_cvtsi32_si128(shift);
#define KORU_OUT(i, j, e, o)                                                                                         \
    d.v[i] = _mm256_packs_epi32(_mm256_sra_epi32(_mm256_add_epi32(e##lo, olo[o]), cnt),                             \
                                _mm256_sra_epi32(_mm256_add_epi32(e##hi, ohi[o]), cnt));                            \
    d.v[j] = _mm256_packs_epi32(_mm256_sra_epi32(_mm256_sub_epi32(e##lo, olo[o]), cnt),                             \
                                _mm256_sra_epi32(_mm256_sub_epi32(e##hi, ohi[o]), cnt));
    KORU_OUT(0, 7, e0, 0)
    KORU_OUT(1, 6, e1, 1)
    KORU_OUT(2, 5, e2, 2)
    KORU_OUT(3, 4, e3, 3)
#undef KORU_OUT
}

KORU_AVX2_INLINE void transpose2(Idct16& d) {
    const __m256i a0 = _mm256_unpacklo_epi16(d.v[0], d.v[1]), a1 = _mm256_unpackhi_epi16(d.v[0], d.v[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(d.v[2], d.v[3]), a3 = _mm256_unpackhi_epi16(d.v[2], d.v[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(d.v[4], d.v[5]), a5 = _mm256_unpackhi_epi16(d.v[4], d.v[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(d.v[6], d.v[7]), a7 = _mm256_unpackhi_epi16(d.v[6], d.v[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    d.v[0] = _mm256_unpacklo_epi64(b0, b4);
    d.v[1] = _mm256_unpackhi_epi64(b0, b4);
    d.v[2] = _mm256_unpacklo_epi64(b1, b5);
    d.v[3] = _mm256_unpackhi_epi64(b1, b5);
    d.v[4] = _mm256_unpacklo_epi64(b2, b6);
    d.v[5] = _mm256_unpackhi_epi64(b2, b6);
    d.v[6] = _mm256_unpacklo_epi64(b3, b7);
    d.v[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Where a block goes: its coefficients, quantisation table and destination.
struct BlockOut {
    const int16_t* blk;
    const uint16_t* q;
    uint8_t* out;
    size_t stride;
};

// Eight 16-bit values from x in the low half, eight from y in the high half.
KORU_AVX2_INLINE __m256i load_both(const void* x, const void* y) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(x))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(y)), 1);
}

KORU_AVX2 void idct_blocks2(const BlockOut& a, const BlockOut& b) {
    Idct16 d;
    for (int i = 0; i < 8; ++i)
        d.v[i] = _mm256_mullo_epi16(load_both(a.blk + 8 * i, b.blk + 8 * i), load_both(a.q + 8 * i, b.q + 8 * i));
    idct_pass2(d, kConstBits - kPass1Bits, _mm256_set1_epi32(1 << (kConstBits - kPass1Bits - 1)));
    transpose2(d);
    constexpr int shift2 = kConstBits + kPass1Bits + 3;
    idct_pass2(d, shift2, _mm256_set1_epi32((1 << (shift2 - 1)) + (128 << shift2)));
    transpose2(d);
    for (int y = 0; y < 8; y += 2) {
        const __m256i px = _mm256_packus_epi16(d.v[y], d.v[y + 1]);   // per half: row y, row y + 1
        const __m128i pa = _mm256_castsi256_si128(px), pb = _mm256_extracti128_si256(px, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a.out + y * a.stride), pa);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a.out + (y + 1) * a.stride), _mm_srli_si128(pa, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b.out + y * b.stride), pb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b.out + (y + 1) * b.stride), _mm_srli_si128(pb, 8));
    }
}

const bool g_avx2 = __builtin_cpu_supports("avx2");

#endif

#else

// One line of eight values, in place; `shift` descales the results.
inline void idct_line(int* v, int stride, int shift, int bias, int lo, int hi) {
    const int s0 = v[0], s1 = v[stride], s2 = v[2 * stride], s3 = v[3 * stride];
    const int s4 = v[4 * stride], s5 = v[5 * stride], s6 = v[6 * stride], s7 = v[7 * stride];
    const int t0 = ((s0 + s4) << kConstBits) + bias, t1 = ((s0 - s4) << kConstBits) + bias;
    const int t3 = s2 * kE2a + s6 * kE2b, t2 = s2 * kE2b - s6 * kE2c;
    const int e0 = t0 + t3, e3 = t0 - t3, e1 = t1 + t2, e2 = t1 - t2;
    auto odd = [&](int i) { return s1 * kOdd[i][0] + s3 * kOdd[i][1] + s5 * kOdd[i][2] + s7 * kOdd[i][3]; };
    const int o0 = odd(0), o1 = odd(1), o2 = odd(2), o3 = odd(3);
    auto put = [&](int i, int x) {
        x >>= shift;
        v[i * stride] = x < lo ? lo : x > hi ? hi : x;
    };
    put(0, e0 + o0), put(7, e0 - o0), put(1, e1 + o1), put(6, e1 - o1);
    put(2, e2 + o2), put(5, e2 - o2), put(3, e3 + o3), put(4, e3 - o3);
}

void idct_block(const int16_t* blk, const uint16_t* q, uint8_t* out, size_t stride) {
    int w[64];
    for (int i = 0; i < 64; ++i) w[i] = static_cast<int16_t>(static_cast<uint16_t>(blk[i] * q[i]));
    for (int x = 0; x < 8; ++x) idct_line(w + x, 8, kConstBits - kPass1Bits, 1 << (kConstBits - kPass1Bits - 1), -32768, 32767);
    constexpr int shift2 = kConstBits + kPass1Bits + 3;
    for (int y = 0; y < 8; ++y) {
        idct_line(w + 8 * y, 1, shift2, (1 << (shift2 - 1)) + (128 << shift2), 0, 255);
        for (int x = 0; x < 8; ++x) out[y * stride + x] = static_cast<uint8_t>(w[8 * y + x]);
    }
}

#endif

inline void clear_block(int16_t* blk) {
#if KORU_JPEG_SSE2
    for (int i = 0; i < 64; i += 8) _mm_store_si128(reinterpret_cast<__m128i*>(blk + i), _mm_setzero_si128());
#else
    std::memset(blk, 0, 64 * sizeof *blk);
#endif
}

// ---- Colour conversion ----

struct ColourTables {
    int crR[256], cbB[256], cbG[256], crG[256];
    ColourTables() {
        for (int i = 0; i < 256; ++i) {
            const int c = i - 128;
            crR[i] = (5742 * c + 2048) >> 12;
            cbB[i] = (7257 * c + 2048) >> 12;
            cbG[i] = -1410 * c;
            crG[i] = -2924 * c + 2048;
        }
    }
};
const ColourTables g_colour;

inline void put_pixel(uint8_t* out, int pixelSize, int r, int g, int b) {
    if (pixelSize == 2) {
        putLe16(out, static_cast<uint16_t>(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10));
    } else {
        out[0] = static_cast<uint8_t>(r);
        out[1] = static_cast<uint8_t>(g);
        out[2] = static_cast<uint8_t>(b);
        if (pixelSize == 4) out[3] = 0;
    }
}

#if KORU_JPEG_SSE2
// Eight pixels' worth of R, G, B as 16-bit lanes, saturated to 0..255.
inline __m128i load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
// Four samples, each twice.
inline __m128i load4x2(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(v));
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(b, b), _mm_setzero_si128());
}

// The chroma terms of eight samples: what Cr adds to red, Cb and Cr to green, Cb to blue.
inline void chroma8(__m128i cbv, __m128i crv, __m128i& dr, __m128i& dg, __m128i& db) {
    const __m128i k128 = _mm_set1_epi16(128);
    cbv = _mm_sub_epi16(cbv, k128);
    crv = _mm_sub_epi16(crv, k128);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i cr1lo = _mm_unpacklo_epi16(crv, one), cr1hi = _mm_unpackhi_epi16(crv, one);
    const __m128i cb1lo = _mm_unpacklo_epi16(cbv, one), cb1hi = _mm_unpackhi_epi16(cbv, one);
    const __m128i cbcrlo = _mm_unpacklo_epi16(cbv, crv), cbcrhi = _mm_unpackhi_epi16(cbv, crv);
    const __m128i kR = _mm_setr_epi16(5742, 2048, 5742, 2048, 5742, 2048, 5742, 2048);
    const __m128i kB = _mm_setr_epi16(7257, 2048, 7257, 2048, 7257, 2048, 7257, 2048);
    const __m128i kG = _mm_setr_epi16(-1410, -2924, -1410, -2924, -1410, -2924, -1410, -2924);
    const __m128i round = _mm_set1_epi32(2048);
    dr = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(cr1lo, kR), 12), _mm_srai_epi32(_mm_madd_epi16(cr1hi, kR), 12));
    db = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(cb1lo, kB), 12), _mm_srai_epi32(_mm_madd_epi16(cb1hi, kB), 12));
    dg = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cbcrlo, kG), round), 12),
                         _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cbcrhi, kG), round), 12));
}

// Eight pixels' worth of R, G, B as 16-bit lanes, saturated to 0..255.
inline void add_luma8(__m128i yv, __m128i dr, __m128i dg, __m128i db, __m128i& r, __m128i& g, __m128i& b) {
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
    r = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yv, dr), zero), k255);
    g = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yv, dg), zero), k255);
    b = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yv, db), zero), k255);
}

inline void store_rgb8(uint8_t* out, int pixelSize, __m128i r, __m128i g, __m128i b) {
    if (pixelSize == 4) {
        const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));   // R G pairs
        const __m128i b0 = b;                                         // B 0 pairs
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, b0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, b0));
    } else if (pixelSize == 2) {
        const __m128i px = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(r, 3), _mm_slli_epi16(_mm_srli_epi16(g, 3), 5)),
                                        _mm_slli_epi16(_mm_srli_epi16(b, 3), 10));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), px);
    } else {
        // Red, green, blue, x quads; then each pair of pixels closed up to six bytes.
        const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
        const __m128i lo = _mm_unpacklo_epi16(rg, b), hi = _mm_unpackhi_epi16(rg, b);
        const __m128i m0 = _mm_set1_epi64x(0xFFFFFF), m1 = _mm_set1_epi64x(0xFFFFFF000000ll);
        const __m128i a = _mm_or_si128(_mm_and_si128(lo, m0), _mm_and_si128(_mm_srli_epi64(lo, 8), m1));
        const __m128i c = _mm_or_si128(_mm_and_si128(hi, m0), _mm_and_si128(_mm_srli_epi64(hi, 8), m1));
        // Eight-byte stores that overlap: the last reaches two bytes past these 24.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), a);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_srli_si128(a, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), c);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 18), _mm_srli_si128(c, 8));
    }
}
#endif

// Rows of Y (one, or two sharing their chroma when `y1` is set) to pixels; with `Half` the
// chroma rows hold every second sample. The chroma terms are worked out once per sample.
template <int P, bool Half>
void convert_rows_ycc(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* out0,
                      uint8_t* out1) {
    int x = 0;
#if KORU_JPEG_SSE2
    // Three-byte pixels keep one pixel in hand for the overlapping stores.
    const int room = n - (P == 3 ? 1 : 0);
    auto put8 = [&](const uint8_t* y, uint8_t* out, int at, __m128i dr, __m128i dg, __m128i db) {
        __m128i r, g, b;
        add_luma8(load8(y + at), dr, dg, db, r, g, b);
        store_rgb8(out + at * P, P, r, g, b);
    };
    if (Half) {
        for (; x + 16 <= room; x += 16) {
            __m128i dr, dg, db;
            chroma8(load8(cb + x / 2), load8(cr + x / 2), dr, dg, db);
            const __m128i rlo = _mm_unpacklo_epi16(dr, dr), glo = _mm_unpacklo_epi16(dg, dg), blo = _mm_unpacklo_epi16(db, db);
            const __m128i rhi = _mm_unpackhi_epi16(dr, dr), ghi = _mm_unpackhi_epi16(dg, dg), bhi = _mm_unpackhi_epi16(db, db);
            put8(y0, out0, x, rlo, glo, blo);
            put8(y0, out0, x + 8, rhi, ghi, bhi);
            if (y1) {
                put8(y1, out1, x, rlo, glo, blo);
                put8(y1, out1, x + 8, rhi, ghi, bhi);
            }
        }
    }
    for (; x + 8 <= room; x += 8) {
        __m128i dr, dg, db;
        if (Half) chroma8(load4x2(cb + x / 2), load4x2(cr + x / 2), dr, dg, db);
        else chroma8(load8(cb + x), load8(cr + x), dr, dg, db);
        put8(y0, out0, x, dr, dg, db);
        if (y1) put8(y1, out1, x, dr, dg, db);
    }
#endif
    for (; x < n; ++x) {
        const int u = cb[Half ? x / 2 : x], v = cr[Half ? x / 2 : x];
        const int dr = g_colour.crR[v], dg = (g_colour.cbG[u] + g_colour.crG[v]) >> 12, db = g_colour.cbB[u];
        put_pixel(out0 + x * P, P, clamp255(y0[x] + dr), clamp255(y0[x] + dg), clamp255(y0[x] + db));
        if (y1) put_pixel(out1 + x * P, P, clamp255(y1[x] + dr), clamp255(y1[x] + dg), clamp255(y1[x] + db));
    }
}

using ConvertRows = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*);
constexpr ConvertRows kConvert[2][3] = {
    {convert_rows_ycc<2, false>, convert_rows_ycc<3, false>, convert_rows_ycc<4, false>},
    {convert_rows_ycc<2, true>, convert_rows_ycc<3, true>, convert_rows_ycc<4, true>},
};

void convert_row_grey(const uint8_t* y, int n, int pixelSize, uint8_t* out) {
    int x = 0;
#if KORU_JPEG_SSE2
    const __m128i zero = _mm_setzero_si128();
    const int room = n - (pixelSize == 3 ? 1 : 0);
    for (; x + 8 <= room; x += 8) {
        const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
        store_rgb8(out + x * pixelSize, pixelSize, v, v, v);
    }
#endif
    for (; x < n; ++x) put_pixel(out + x * pixelSize, pixelSize, y[x], y[x], y[x]);
}

// Nearest-neighbour horizontal spread of a component row to `n` output samples.
void spread_row(const uint8_t* in, int h, int hmax, int n, uint8_t* out) {
    if (2 * h == hmax) {
        int x = 0;
#if KORU_JPEG_SSE2
        for (; x + 32 <= n; x += 32) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x / 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16), _mm_unpackhi_epi8(v, v));
        }
#endif
        for (; x < n; ++x) out[x] = in[x >> 1];
        return;
    }
    // Any other ratio: x * h / hmax by a 16-bit fraction rounded up, exact for widths below 65536.
    const uint32_t step = (static_cast<uint32_t>(h) * 65536 + hmax - 1) / hmax;
    for (int x = 0; x < n; ++x) out[x] = in[(static_cast<uint32_t>(x) * step) >> 16];
}

// ---- The decode ----

// How the components make colours.
enum Colours { COLOURS_GREY, COLOURS_YCC, COLOURS_RGB, COLOURS_CMYK, COLOURS_YCCK };

// JFIF pictures are YCbCr; otherwise the Adobe marker's transform flag decides (0: as
// stored, 1: YCbCr, 2: YCCK), and without either three components named R, G, B are RGB.
Colours colours_of(const JpegState& s) {
    if (s.components < 3) return s.components == 1 ? COLOURS_GREY : COLOURS_YCC;
    if (s.components == 3) {
        if (s.jfif) return COLOURS_YCC;
        if (s.adobe >= 0) return s.adobe == 0 ? COLOURS_RGB : COLOURS_YCC;
        return s.comp[0].id == 'R' && s.comp[1].id == 'G' && s.comp[2].id == 'B' ? COLOURS_RGB : COLOURS_YCC;
    }
    return s.adobe == 2 ? COLOURS_YCCK : COLOURS_CMYK;
}

// a * b / 255, rounded.
inline int mul255(int a, int b) {
    const int x = a * b + 128;
    return (x + (x >> 8)) >> 8;
}

void convert_row_rgb(const uint8_t* r, const uint8_t* g, const uint8_t* b, int n, int pixelSize, uint8_t* out) {
    int x = 0;
#if KORU_JPEG_SSE2
    const int room = n - (pixelSize == 3 ? 1 : 0);
    for (; x + 8 <= room; x += 8) store_rgb8(out + x * pixelSize, pixelSize, load8(r + x), load8(g + x), load8(b + x));
#endif
    for (; x < n; ++x) put_pixel(out + x * pixelSize, pixelSize, r[x], g[x], b[x]);
}

// Four-component pictures as Adobe writes them: inverted inks (255 = none), so each colour
// is the ink value scaled by black's. With `ycck` the first three are the YCbCr form of the
// inks' complements.
void convert_row_cmyk(const uint8_t* const* src, int n, int pixelSize, bool ycck, uint8_t* out) {
    for (int x = 0; x < n; ++x) {
        int c = src[0][x], m = src[1][x], y = src[2][x];
        const int k = src[3][x];
        if (ycck) {
            const int luma = c, u = m, v = y;
            c = 255 - clamp255(luma + g_colour.crR[v]);
            m = 255 - clamp255(luma + ((g_colour.cbG[u] + g_colour.crG[v]) >> 12));
            y = 255 - clamp255(luma + g_colour.cbB[u]);
        }
        put_pixel(out + x * pixelSize, pixelSize, mul255(c, k), mul255(m, k), mul255(y, k));
    }
}

struct Decoder {
    JpegState* s;
    const uint8_t* data;
    size_t size;
    int pixelSize;
    uint8_t* dest;
    int mcusWide, mcusHigh;
    bool whole;                 // planes hold the whole image
    Colours colours;
    uint8_t* planes;            // one block for every plane
    uint8_t* rows;              // spread rows, one per component and a second luma, width bytes each
};

// Converts output rows [y0, y1) from the planes; `planeY0` is the output row of plane row 0
// and `cols` the columns decoded.
void output_rows(Decoder& d, int y0, int y1, int planeY0, int cols) {
    JpegState& s = *d.s;
    const int w = static_cast<int>(s.width);
    if (cols > w) cols = w;
    if (y1 > static_cast<int>(s.height)) y1 = static_cast<int>(s.height);
    if (cols <= 0) return;
    const size_t outStride = static_cast<size_t>(w) * static_cast<size_t>(d.pixelSize);
    const bool ycc = d.colours == COLOURS_YCC;
    // Chroma at half the luma's width (4:2:0, 4:2:2) is widened inside the conversion.
    const bool half = ycc && s.components == 3 && s.comp[0].h == s.hmax && 2 * s.comp[1].h == s.hmax &&
                      2 * s.comp[2].h == s.hmax;
    const ConvertRows convert = kConvert[half][d.pixelSize - 2];
    const int used = s.components < 3 ? 3 : s.components;
    // Row of component i's plane that holds output row y.
    auto planeRow = [&](int i, int y) {
        const Component& c = s.comp[i];
        return static_cast<int>(static_cast<uint32_t>(y) * c.v / s.vmax) -
               static_cast<int>(static_cast<uint32_t>(planeY0) * c.v / s.vmax);
    };
    for (int y = y0; y < y1;) {
        const uint8_t* src[kMaxComponents];
        bool spread = false;
        for (int i = 0; i < used; ++i) {
            if (i >= s.components) {
                src[i] = d.rows + static_cast<size_t>(i) * static_cast<size_t>(w);
                continue;
            }
            const Component& c = s.comp[i];
            const uint8_t* row = c.plane + static_cast<size_t>(planeRow(i, y)) * c.stride;
            if (c.h == s.hmax || half) {
                src[i] = row;
            } else {
                uint8_t* out = d.rows + static_cast<size_t>(i) * static_cast<size_t>(w);
                spread_row(row, c.h, s.hmax, cols, out);
                src[i] = out;
                spread |= i > 0;
            }
        }
        uint8_t* out = d.dest + static_cast<size_t>(y) * outStride;
        if (!ycc) {
            if (d.colours == COLOURS_GREY) convert_row_grey(src[0], cols, d.pixelSize, out);
            else if (d.colours == COLOURS_RGB) convert_row_rgb(src[0], src[1], src[2], cols, d.pixelSize, out);
            else convert_row_cmyk(src, cols, d.pixelSize, d.colours == COLOURS_YCCK, out);
            ++y;
            continue;
        }
        // The next row too when it shares this one's chroma rows (vertically subsampled chroma).
        const bool pair = s.components >= 3 && y + 1 < y1 && !spread && planeRow(1, y + 1) == planeRow(1, y) &&
                          planeRow(2, y + 1) == planeRow(2, y);
        const uint8_t* luma1 = pair ? s.comp[0].plane + static_cast<size_t>(planeRow(0, y + 1)) * s.comp[0].stride : nullptr;
        if (pair && s.comp[0].h != s.hmax) {
            uint8_t* spreadLuma = d.rows + kMaxComponents * static_cast<size_t>(w);
            spread_row(luma1, s.comp[0].h, s.hmax, cols, spreadLuma);
            luma1 = spreadLuma;
        }
        convert(src[0], luma1, src[1], src[2], cols, out, pair ? out + outStride : nullptr);
        y += pair ? 2 : 1;
    }
}

// Decodes one scan whose header is at data[at, at + len). Returns the position after its
// entropy-coded data, or 0 when the data ran out (the image stops there).
size_t decode_scan(Decoder& d, size_t at, size_t len, bool& ranOut) {
    JpegState& s = *d.s;
    ranOut = false;
    if (len < 1) return 0;
    const int ns = d.data[at];
    if (ns < 1 || ns > 4 || len < 1 + 2 * static_cast<size_t>(ns) + 3) return 0;
    Component* sc[4];
    for (int i = 0; i < ns; ++i) {
        const uint8_t id = d.data[at + 1 + 2 * i], tables = d.data[at + 2 + 2 * i];
        Component* c = nullptr;
        for (int k = 0; k < s.components && !c; ++k)
            if (s.comp[k].id == id) c = &s.comp[k];
        if (!c) return 0;
        c->td = tables >> 4 & 3;
        c->ta = tables & 3;
        if (!ensure_tables(s, c->td, c->ta) || !s.quantDefined[c->tq]) return 0;
        c->pred = 0;
        sc[i] = c;
    }
    BitReader r{d.data + at + len, d.data + d.size, 0, 0, 0};
    // Two coefficient blocks: with AVX2 a full block waits in one for a partner, and the
    // next is decoded into the other.
    alignas(16) int16_t blks[2][64];
    std::memset(blks, 0, sizeof blks);
#if KORU_JPEG_AVX2
    BlockOut waiting{};
#endif
    auto block = [&](Component& c, uint8_t* out) {
#if KORU_JPEG_AVX2
        int16_t* blk = blks[waiting.blk == blks[0] ? 1 : 0];
#else
        int16_t* blk = blks[0];
#endif
        const uint16_t* q = s.quant[c.tq];
        const int last = decode_block(r, s.dc[c.td], s.ac[c.ta], s.acFast[c.ta], c.pred, blk);
        if (last < 0) {
            // An undecodable DC code: the block keeps the predicted level.
            blk[0] = static_cast<int16_t>(c.pred);
            idct_dc(blk, q, out, c.stride);
        } else if (last == 0) {
            idct_dc(blk, q, out, c.stride);
        } else {
#if KORU_JPEG_AVX2
            if (g_avx2) {
                const BlockOut here{blk, q, out, c.stride};
                if (!waiting.blk) {
                    waiting = here;
                    return;
                }
                idct_blocks2(waiting, here);
                clear_block(blks[0]);
                clear_block(blks[1]);
                waiting.blk = nullptr;
                return;
            }
#endif
            idct_block(blk, q, out, c.stride);
            clear_block(blk);
            return;
        }
        blk[0] = 0;   // the only coefficient written
    };
    // Finishes the block still waiting, before its rows are read.
    auto flush = [&]() {
#if KORU_JPEG_AVX2
        if (!waiting.blk) return;
        idct_block(waiting.blk, waiting.q, waiting.out, waiting.stride);
        clear_block(blks[waiting.blk == blks[0] ? 0 : 1]);
        waiting.blk = nullptr;
#endif
    };
    auto restart = [&]() {
        r.buf = 0;
        r.n = 0;
        r.fake = 0;
        // Skip to the restart marker and past it; any other marker stays for the walk.
        while (r.p + 1 < r.end) {
            if (r.p[0] == 0xFF && r.p[1] >= 0xD0 && r.p[1] <= 0xD7) {
                r.p += 2;
                break;
            }
            if (r.p[0] == 0xFF && r.p[1] != 0 && r.p[1] != 0xFF) break;
            ++r.p;
        }
        for (int i = 0; i < ns; ++i) sc[i]->pred = 0;
    };
    const int interval = s.restartInterval;
    int untilRestart = interval;

    if (ns == 1) {
        // One component: blocks in its own grid, each its own MCU.
        Component& c = *sc[0];
        const int bw = c.blocksWide, bh = c.blocksHigh;
        for (int by = 0; by < bh; ++by) {
            // Streaming planes hold one row of blocks; whole planes all of them.
            uint8_t* line = c.plane + (d.whole ? static_cast<size_t>(by) * 8 * c.stride : 0);
            int bx = 0;
            for (; bx < bw; ++bx) {
                if (interval && untilRestart-- == 0) {
                    restart();
                    untilRestart = interval - 1;
                }
                block(c, line + 8 * bx);
                if (r.n < r.fake) break;
            }
            flush();
            if (!d.whole) output_rows(d, 8 * by, 8 * by + 8, 8 * by, bx * 8);
            if (r.n < r.fake) {
                ranOut = true;
                return 0;
            }
        }
    } else {
        for (int my = 0; my < d.mcusHigh; ++my) {
            int mx = 0;
            for (; mx < d.mcusWide; ++mx) {
                if (interval && untilRestart-- == 0) {
                    restart();
                    untilRestart = interval - 1;
                }
                for (int i = 0; i < ns; ++i) {
                    Component& c = *sc[i];
                    uint8_t* base = c.plane + (d.whole ? static_cast<size_t>(my) * c.v * 8 * c.stride : 0);
                    for (int v = 0; v < c.v; ++v)
                        for (int h = 0; h < c.h; ++h)
                            block(c, base + static_cast<size_t>(v) * 8 * c.stride + static_cast<size_t>(mx * c.h + h) * 8);
                }
                if (r.n < r.fake) break;
            }
            flush();
            if (!d.whole) output_rows(d, 8 * s.vmax * my, 8 * s.vmax * (my + 1), 8 * s.vmax * my, mx * 8 * s.hmax);
            if (r.n < r.fake) {
                ranOut = true;
                return 0;
            }
        }
    }
    // The bytes fed into the buffer but not used are padding; the walk resumes at the
    // next marker.
    const uint8_t* p = r.p;
    while (p + 1 < d.data + d.size && !(p[0] == 0xFF && p[1] != 0 && !(p[1] >= 0xD0 && p[1] <= 0xD7))) ++p;
    return static_cast<size_t>(p - d.data);
}

// ---- Progressive frames ----
//
// Every scan adds to a store of all the picture's coefficients (a band of them, or one more
// bit of their values), kept in zig-zag order so that a band is contiguous; the samples are
// worked out once the scans are done.

inline int get_bit(BitReader& r) {
    const int b = static_cast<int>(r.buf >> 63);
    consume(r, 1);
    return b;
}

inline int get_bits(BitReader& r, int n) {
    const int v = static_cast<int>(r.buf >> (64 - n));
    consume(r, n);
    return v;
}

inline int16_t scaled(int v, int al) { return static_cast<int16_t>(static_cast<uint16_t>(v * (1 << al))); }

// The first bits of a DC coefficient.
inline void dc_first(BitReader& r, const Huffman& dc, int& pred, int16_t* blk, int al) {
    if (r.n < 32) refill(r);
    const int s = decode_symbol(r, dc);
    if (s < 0 || s > 16) return;
    int diff = 0;
    if (s) {
        if (r.n < 32) refill(r);
        diff = receive_extend(r, s);
    }
    pred = static_cast<int16_t>(static_cast<uint16_t>(pred + diff));
    blk[0] = scaled(pred, al);
}

// The first bits of the band [ss, se] of one block.
inline void ac_first(BitReader& reader, const Huffman& ac, const int32_t* acFast, int16_t* blk, int ss, int se, int al,
                     int& eobrun) {
    if (eobrun) {
        --eobrun;
        return;
    }
    BitReader r = reader;
    for (int k = ss; k <= se;) {
        if (r.n < 32) refill(r);
        const int32_t fa = acFast[r.buf >> (64 - kAcBits)];
        if (fa) {
            consume(r, fa & 31);
            if (!(fa >> 8)) break;   // end of block
            k += (fa >> 8) & 15;
            if (k > se) break;
            blk[k] = scaled(fa >> 16, al);
            ++k;
            continue;
        }
        const int sym = decode_symbol(r, ac);
        if (sym < 0) break;
        const int run = sym >> 4, size = sym & 15;
        if (size) {
            k += run;
            if (k > se) break;
            blk[k] = scaled(receive_extend(r, size), al);
            ++k;
        } else if (run == 15) {
            k += 16;
        } else {
            // A run of 2^run + extra bits ends of block, this one among them.
            eobrun = (1 << run) - 1;
            if (run) eobrun += get_bits(r, run);
            break;
        }
    }
    reader = r;
}

// Bit k set where coefficient k (zig-zag order) is not zero.
inline uint64_t nonzero_mask(const int16_t* blk) {
#if KORU_JPEG_SSE2
    uint64_t m = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + i)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + i + 8)), zero);
        m |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << i;
    }
    return m;
#else
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i)
        if (blk[i]) m |= 1ull << i;
    return m;
#endif
}

// Bits lo to hi (up to 64 = none above).
inline uint64_t bits_from(int lo) { return lo >= 64 ? 0 : ~0ull << lo; }

// One more bit of the band [ss, se] of one block (zig-zag order): new coefficients of
// magnitude 1 << al, and a correction bit for each that already has a value.
inline void ac_refine(BitReader& reader, const Huffman& ac, int16_t* blk, int ss, int se, int al, int& eobrun) {
    BitReader r = reader;
    const int p1 = 1 << al, m1 = -p1;
    const uint64_t band = bits_from(ss) & ~bits_from(se + 1);
    uint64_t nz = nonzero_mask(blk) & band;
    // A correction bit for each coefficient of `m`, in order.
    auto correct = [&](uint64_t m) {
        while (m) {
            const int k = __builtin_ctzll(m);
            m &= m - 1;
            if (!r.n) refill(r);
            const int bit = static_cast<int>(r.buf >> 63);
            consume(r, 1);
            const int c = blk[k];
            const int add = (c >= 0 ? p1 : m1) & -(bit & static_cast<int>((c & p1) == 0));
            blk[k] = static_cast<int16_t>(c + add);
        }
    };
    int k = ss;
    if (!eobrun) {
        while (k <= se) {
            if (r.n < 32) refill(r);
            const int sym = decode_symbol(r, ac);
            if (sym < 0) break;
            const int run = sym >> 4, size = sym & 15;
            int value = 0;
            if (size) {
                value = get_bit(r) ? p1 : m1;   // size is 1 in a sound file
            } else if (run != 15) {
                eobrun = 1 << run;
                if (run) eobrun += get_bits(r, run);
                break;
            }
            // The place after `run` coefficients still zero; those with a value on the way
            // each take a correction bit.
            uint64_t zeros = ~nz & band & bits_from(k);
            for (int i = 0; i < run && zeros; ++i) zeros &= zeros - 1;
            const int at = zeros ? __builtin_ctzll(zeros) : se + 1;
            correct(nz & bits_from(k) & ~bits_from(at));
            if (at > se) {
                k = at;
                break;
            }
            if (value) {
                blk[at] = static_cast<int16_t>(value);
                nz |= 1ull << at;
            }
            k = at + 1;
        }
    }
    if (eobrun) {
        correct(nz & bits_from(k));
        --eobrun;
    }
    reader = r;
}

// Past the next restart marker: the bit buffer starts afresh.
void restart_reader(BitReader& r) {
    r.buf = 0;
    r.n = 0;
    r.fake = 0;
    while (r.p + 1 < r.end) {
        if (r.p[0] == 0xFF && r.p[1] >= 0xD0 && r.p[1] <= 0xD7) {
            r.p += 2;
            break;
        }
        if (r.p[0] == 0xFF && r.p[1] != 0 && r.p[1] != 0xFF) break;
        ++r.p;
    }
}

// The position of the next marker other than a restart at or after `p`.
size_t next_marker(const Decoder& d, const uint8_t* p) {
    while (p + 1 < d.data + d.size && !(p[0] == 0xFF && p[1] != 0 && !(p[1] >= 0xD0 && p[1] <= 0xD7))) ++p;
    return static_cast<size_t>(p - d.data);
}

// One scan of a progressive frame into the coefficient store. The position after its data,
// or 0 when the header is unsound or the data ran out (`ranOut`).
size_t decode_progressive_scan(Decoder& d, size_t at, size_t len, bool& ranOut) {
    JpegState& s = *d.s;
    ranOut = false;
    if (len < 1) return 0;
    const int ns = d.data[at];
    if (ns < 1 || ns > 4 || len < 1 + 2 * static_cast<size_t>(ns) + 3) return 0;
    const uint8_t* tail = d.data + at + 1 + 2 * ns;
    const int ss = tail[0], se = tail[1], ah = tail[2] >> 4, al = tail[2] & 15;
    // DC scans carry nothing else; AC scans one component and a band within 1 to 63.
    if (ss == 0 ? se != 0 : (ns != 1 || se < ss || se > 63)) return 0;
    if (al > 13) return 0;
    Component* sc[4];
    for (int i = 0; i < ns; ++i) {
        const uint8_t id = d.data[at + 1 + 2 * i], tables = d.data[at + 2 + 2 * i];
        Component* c = nullptr;
        for (int k = 0; k < s.components && !c; ++k)
            if (s.comp[k].id == id) c = &s.comp[k];
        if (!c) return 0;
        c->td = tables >> 4 & 3;
        c->ta = tables & 3;
        if (!s.quantDefined[c->tq]) return 0;
        if (ss == 0 && ah == 0 && !ensure_tables(s, c->td, -1)) return 0;
        if (ss != 0 && !ensure_tables(s, -1, c->ta)) return 0;
        c->pred = 0;
        sc[i] = c;
    }
    BitReader r{d.data + at + len, d.data + d.size, 0, 0, 0};
    int eobrun = 0;
    auto block = [&](Component& c, int16_t* blk) {
        if (ss == 0) {
            if (ah == 0) {
                dc_first(r, s.dc[c.td], c.pred, blk, al);
            } else {
                if (r.n < 16) refill(r);
                if (get_bit(r)) blk[0] = static_cast<int16_t>(blk[0] | (1 << al));
            }
        } else if (ah == 0) {
            ac_first(r, s.ac[c.ta], s.acFast[c.ta], blk, ss, se, al, eobrun);
        } else {
            ac_refine(r, s.ac[c.ta], blk, ss, se, al, eobrun);
        }
    };
    const int interval = s.restartInterval;
    int untilRestart = interval;
    auto restart = [&]() {
        if (!interval || untilRestart-- != 0) return;
        restart_reader(r);
        for (int i = 0; i < ns; ++i) sc[i]->pred = 0;
        eobrun = 0;
        untilRestart = interval - 1;
    };
    if (ns == 1) {
        Component& c = *sc[0];
        for (int by = 0; by < c.blocksHigh; ++by) {
            int16_t* line = c.coef + static_cast<size_t>(by) * c.coefWide * 64;
            // Where the data runs out the MCU is read with zeros, and the scan ends there.
            for (int bx = 0; bx < c.blocksWide; ++bx) {
                restart();
                block(c, line + 64 * bx);
                if (r.n < r.fake) {
                    ranOut = true;
                    return 0;
                }
            }
        }
    } else {
        for (int my = 0; my < d.mcusHigh; ++my) {
            for (int mx = 0; mx < d.mcusWide; ++mx) {
                restart();
                for (int i = 0; i < ns; ++i) {
                    Component& c = *sc[i];
                    for (int v = 0; v < c.v; ++v) {
                        int16_t* line = c.coef + (static_cast<size_t>(my) * c.v + v) * c.coefWide * 64;
                        for (int h = 0; h < c.h; ++h) block(c, line + 64 * (mx * c.h + h));
                    }
                }
                if (r.n < r.fake) {
                    ranOut = true;
                    return 0;
                }
            }
        }
    }
    return next_marker(d, r.p);
}

inline bool only_dc(const int16_t* blk) {
#if KORU_JPEG_SSE2
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk));
    any = _mm_and_si128(any, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
    for (int i = 8; i < 64; i += 8) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + i)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
    for (int i = 1; i < 64; ++i)
        if (blk[i]) return false;
    return true;
#endif
}

// The samples of the whole store, a row of MCUs at a time through the small planes.
void output_progressive(Decoder& d) {
    JpegState& s = *d.s;
#if KORU_JPEG_AVX2
    BlockOut waiting{};
#endif
    // Blocks in natural order for the transform; with AVX2 one may wait for a partner.
    alignas(16) int16_t natural[2][64];
    int spare = 0;
    for (int my = 0; my < d.mcusHigh; ++my) {
        for (int i = 0; i < s.components; ++i) {
            Component& c = s.comp[i];
            const uint16_t* q = s.quant[c.tq];
            for (int v = 0; v < c.v; ++v) {
                const int16_t* line = c.coef + (static_cast<size_t>(my) * c.v + v) * c.coefWide * 64;
                uint8_t* out = c.plane + static_cast<size_t>(v) * 8 * c.stride;
                for (int bx = 0; bx < c.coefWide; ++bx) {
                    const int16_t* zz = line + 64 * bx;
                    if (only_dc(zz)) {
                        idct_dc(zz, q, out + 8 * bx, c.stride);
                        continue;
                    }
                    int16_t* blk = natural[spare];
                    for (int k = 0; k < 64; ++k) blk[kNatural[k]] = zz[k];
#if KORU_JPEG_AVX2
                    if (g_avx2) {
                        const BlockOut here{blk, q, out + 8 * bx, c.stride};
                        if (!waiting.blk) {
                            waiting = here;
                            spare ^= 1;
                        } else {
                            idct_blocks2(waiting, here);
                            waiting.blk = nullptr;
                        }
                        continue;
                    }
#endif
                    idct_block(blk, q, out + 8 * bx, c.stride);
                }
            }
        }
#if KORU_JPEG_AVX2
        if (waiting.blk) {
            idct_block(waiting.blk, waiting.q, waiting.out, waiting.stride);
            waiting.blk = nullptr;
        }
#endif
        output_rows(d, 8 * s.vmax * my, 8 * s.vmax * (my + 1), 8 * s.vmax * my, static_cast<int>(s.width));
    }
}

// A progressive frame from its first scan (header at `scanAt`) to its end.
int decode_progressive(Decoder& d, const ImageContext* ctx, size_t pos, size_t scanAt, size_t scanLen) {
    JpegState& s = *d.s;
    const int w8 = 8 * s.hmax, h8 = 8 * s.vmax;
    d.mcusWide = static_cast<int>((s.width + w8 - 1) / w8);
    d.mcusHigh = static_cast<int>((s.height + h8 - 1) / h8);
    // The coefficient store: 128 bytes a block over the whole MCU grid.
    size_t blocks = 0, planeBytes = 0;
    size_t coefAt[kMaxComponents], planeAt[kMaxComponents];
    for (int i = 0; i < s.components; ++i) {
        Component& c = s.comp[i];
        c.blocksWide = static_cast<int>(((s.width * c.h + s.hmax - 1) / s.hmax + 7) / 8);
        c.blocksHigh = static_cast<int>(((s.height * c.v + s.vmax - 1) / s.vmax + 7) / 8);
        c.coefWide = d.mcusWide * c.h;
        c.stride = static_cast<size_t>(c.coefWide) * 8;
        coefAt[i] = blocks;
        planeAt[i] = planeBytes;
        if (!checkedMulAdd(static_cast<size_t>(c.coefWide), static_cast<size_t>(d.mcusHigh) * c.v, blocks, &blocks))
            return -2;
        planeBytes += c.stride * c.v * 8;
    }
    size_t storeBytes = 0;
    if (!checkedMul<size_t>(blocks, 64 * sizeof(int16_t), &storeBytes)) return -2;
    auto* store = static_cast<int16_t*>(ctx ? ctx->alloc(storeBytes) : std::malloc(storeBytes));
    if (!store) return -2;
    std::memset(store, 0, storeBytes);
    const size_t rowsAt = planeBytes;
    size_t total = 0;
    if (!checkedMulAdd<size_t>(kMaxComponents + 1, s.width, rowsAt + 32, &total) || !(d.planes = static_cast<uint8_t*>(std::malloc(total)))) {
        if (ctx) ctx->release(store);
        else std::free(store);
        return -2;
    }
    std::memset(d.planes, 128, total);
    for (int i = 0; i < s.components; ++i) {
        s.comp[i].coef = store + coefAt[i] * 64;
        s.comp[i].plane = d.planes + planeAt[i];
    }
    d.rows = d.planes + rowsAt;
    // Every scan that can be read; a picture cut short shows what its scans so far hold.
    int scans = 0;
    for (;;) {
        bool ranOut = false;
        const size_t next = decode_progressive_scan(d, scanAt, scanLen, ranOut);
        if (next || ranOut) ++scans;
        if (!next) break;
        pos = next;
        if (walk_markers(s, d.data, d.size, pos, scanAt, scanLen) != WALK_SCAN) break;
    }
    if (scans) output_progressive(d);
    if (ctx) ctx->release(store);
    else std::free(store);
    return scans ? 0 : -1;
}

}  // namespace

int jpeg_kind(const uint8_t* data, size_t size) {
    if (!data) return JPEG_KIND_NO_FRAME;
    size_t pos = 0;
    while (pos + 2 <= size && data[pos] == 0xFF) {
        size_t at = pos + 1;
        while (at < size && data[at] == 0xFF) ++at;   // fill bytes before a marker
        if (at >= size) break;
        const uint8_t code = data[at];
        pos = at + 1;
        if (code == 0xD9 || code == 0xDA) break;   // EOI, or a scan before any frame
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;   // no length
        if (pos + 3 > size) break;
        const size_t len = be16(data + pos);
        if (len < 2) break;
        // SOF0 to SOF15, except DHT (C4), JPG (C8) and DAC (CC).
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            const int precision = data[pos + 2];
            if (code >= 0xC9) return JPEG_KIND_ARITHMETIC;
            if (code == 0xC3 || code == 0xC7) return JPEG_KIND_LOSSLESS;
            if (code >= 0xC5) return JPEG_KIND_OTHER;   // hierarchical
            if (precision != 8) return JPEG_KIND_12BIT;
            return code == 0xC0 ? JPEG_KIND_BASELINE : code == 0xC1 ? JPEG_KIND_EXTENDED : JPEG_KIND_PROGRESSIVE;
        }
        pos += len;
    }
    return JPEG_KIND_NO_FRAME;
}

int info_JPG(void* work, ImageInfo* info, size_t size, const uint8_t* data) {
    if (!work || !info || (!data && size)) return 0;
    JpegState& s = *static_cast<JpegState*>(work);
    reset_state(s);
    s.headerOnly = true;
    size_t pos = 0, scanAt = 0, scanLen = 0;
    // The walk stops at the first scan: the frame header comes before it.
    walk_markers(s, data, size, pos, scanAt, scanLen);
    if (!s.frame) return 0;
    info->kind = IMAGE_JPEG;
    info->depth = 0;
    info->width = s.width;
    info->height = s.height;
    return 1;
}

int decode_JPG(void* work, size_t size, const uint8_t* data, int pixelSize, void* dest, const ImageContext* ctx) {
    if (!work || !dest || (!data && size) || pixelSize < 2 || pixelSize > 4) return -1;
    JpegState& s = *static_cast<JpegState*>(work);
    reset_state(s);
    Decoder d{};
    d.s = &s;
    d.data = data;
    d.size = size;
    d.pixelSize = pixelSize;
    d.dest = static_cast<uint8_t*>(dest);

    size_t pos = 0, scanAt = 0, scanLen = 0;
    int result = -1;
    bool first = true;
    for (;;) {
        const Walk w = walk_markers(s, data, size, pos, scanAt, scanLen);
        if (w != WALK_SCAN) break;
        if (!s.frame) break;
        if (first) {
            first = false;
            d.colours = colours_of(s);
            if (s.progressive) {
                result = decode_progressive(d, ctx, pos, scanAt, scanLen);
                break;
            }
            // Geometry: MCUs of the interleaved grid; every plane is as wide as its share of it.
            const int w8 = 8 * s.hmax, h8 = 8 * s.vmax;
            d.mcusWide = static_cast<int>((s.width + w8 - 1) / w8);
            d.mcusHigh = static_cast<int>((s.height + h8 - 1) / h8);
            // A first scan with every component is the whole image; otherwise scans come
            // one after another and each fills its planes for the end.
            const int ns = scanLen ? data[scanAt] : 0;
            d.whole = !(ns == s.components);
            size_t total = 0;
            size_t at[kMaxComponents];
            for (int i = 0; i < s.components; ++i) {
                Component& c = s.comp[i];
                c.blocksWide = static_cast<int>(((s.width * c.h + s.hmax - 1) / s.hmax + 7) / 8);
                c.blocksHigh = static_cast<int>(((s.height * c.v + s.vmax - 1) / s.vmax + 7) / 8);
                c.stride = static_cast<size_t>(d.mcusWide) * c.h * 8;
                const size_t rows = d.whole ? static_cast<size_t>(d.mcusHigh) * c.v * 8 : (s.components == 1 ? 8 : c.v * 8u);
                at[i] = total;
                if (!checkedMulAdd(c.stride, rows, total, &total)) return -2;
            }
            const size_t rowsAt = total;
            if (!checkedMulAdd<size_t>(kMaxComponents + 1, s.width, total + 32, &total)) return -2;
            d.planes = static_cast<uint8_t*>(std::malloc(total));
            if (!d.planes) return -2;
            // Planes of components no scan reaches stay neutral.
            std::memset(d.planes, 128, total);
            for (int i = 0; i < s.components; ++i) s.comp[i].plane = d.planes + at[i];
            d.rows = d.planes + rowsAt;
        }
        bool ranOut = false;
        const size_t next = decode_scan(d, scanAt, scanLen, ranOut);
        if (ranOut) {
            result = 0;
            break;
        }
        if (!next) break;
        result = 0;
        if (!d.whole) break;
        pos = next;
    }
    if (d.whole && result == 0) output_rows(d, 0, static_cast<int>(s.height), 0, static_cast<int>(s.width));
    std::free(d.planes);
    return result;
}

}  // namespace koru
