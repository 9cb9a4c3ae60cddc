// Raw inflate with Deflate64, gzip and the gzip size probe. Log prefixes "inflate: ",
// "gzdecode: ", "gz_getsize: ".
//
// The decoder works on the whole stream and the whole output at once. Bits are kept in a
// 64-bit buffer refilled a word at a time; each literal/length symbol is one lookup in a
// table indexed by the next bits (long codes go through one sub-table); matches are copied
// a word at a time. Near the ends of the input and the output a careful loop takes over
// that reads byte by byte (zeros past the end, which it notices when they are used) and
// checks every write.
#include "archive/inflate.h"

#include "archive/crc32.h"
#include "core/bytes.h"
#include "core/clock.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace koru {

namespace {

// ---- Decode tables ----
//
// Entry of the literal/length and distance tables (32 bits):
//   bits 0-7   bits to consume: codeword length plus extra bits (for a sub-table pointer,
//              the main table's index bits)
//   bits 8-12  codeword length (for a sub-table pointer, the sub-table's index bits)
//   bit 13     end of block
//   bit 14     sub-table pointer
//   bit 15     exceptional: sub-table pointer, end of block, or a code that is not valid
//   bits 16-30 literal, length base, distance base or sub-table start
//   bit 31     literal
constexpr uint32_t kEndOfBlock = 1u << 13;
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kExceptional = 1u << 15;
constexpr uint32_t kLiteral = 1u << 31;
constexpr uint32_t kInvalid = kExceptional;

constexpr int kLitlenBits = 11;
constexpr int kDistBits = 8;
constexpr int kPrecodeBits = 7;
constexpr int kMaxCodeLength = 15;
constexpr int kMaxPrecodeLength = 7;
constexpr int kLitlenSymbols = 288;
constexpr int kDistSymbols = 32;
constexpr int kPrecodeSymbols = 19;
// Main table plus one sub-table of the largest size for every symbol that could need one.
constexpr int kLitlenTableSize = (1 << kLitlenBits) + kLitlenSymbols * (1 << (kMaxCodeLength - kLitlenBits));
constexpr int kDistTableSize = (1 << kDistBits) + kDistSymbols * (1 << (kMaxCodeLength - kDistBits));

constexpr uint8_t kPrecodeOrder[kPrecodeSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t literalResult(uint32_t value) { return kLiteral | value << 16; }
constexpr uint32_t baseResult(uint32_t base, uint32_t extra) { return base << 16 | extra; }

struct Results {
    uint32_t litlen[kLitlenSymbols];
    uint32_t dist[kDistSymbols];
};

// What each symbol decodes to, for plain deflate (0) and Deflate64 (1).
constexpr Results makeResults(bool deflate64) {
    Results r{};
    for (uint32_t s = 0; s < 256; ++s) r.litlen[s] = literalResult(s);
    r.litlen[256] = kExceptional | kEndOfBlock;
    // Length codes: 257-264 give 3-10; then groups of four with 1 to 5 extra bits.
    for (uint32_t s = 257; s <= 264; ++s) r.litlen[s] = baseResult(s - 254, 0);
    uint32_t base = 11;
    for (uint32_t s = 265; s <= 284; ++s) {
        const uint32_t extra = (s - 261) / 4;
        r.litlen[s] = baseResult(base, extra);
        base += 1u << extra;
    }
    r.litlen[285] = deflate64 ? baseResult(3, 16) : baseResult(258, 0);
    r.litlen[286] = r.litlen[287] = kInvalid;
    // Distance codes: 1-4, then pairs with 1 to 14 extra bits (codes 30 and 31 reach the
    // Deflate64 distances up to 65,536; the whole output is the history, so both methods
    // take them).
    for (uint32_t d = 0; d < 4; ++d) r.dist[d] = baseResult(d + 1, 0);
    for (uint32_t d = 4; d < kDistSymbols; ++d) {
        const uint32_t extra = d / 2 - 1;
        r.dist[d] = baseResult((1u << (d / 2)) + (d % 2) * (1u << extra) + 1, extra);
    }
    return r;
}

constexpr Results kResults[2] = {makeResults(false), makeResults(true)};

struct ByteReverse {
    uint8_t value[256];
};
constexpr ByteReverse makeByteReverse() {
    ByteReverse r{};
    for (int i = 0; i < 256; ++i)
        for (int bit = 0; bit < 8; ++bit)
            if (i & (1 << bit)) r.value[i] = static_cast<uint8_t>(r.value[i] | 0x80 >> bit);
    return r;
}
constexpr ByteReverse kByteReverse = makeByteReverse();

// The lowest `length` bits of `code` (up to 16) in reverse order.
uint32_t reverseBits(uint32_t code, int length) {
    const uint32_t r16 = static_cast<uint32_t>(kByteReverse.value[code & 0xFF]) << 8 | kByteReverse.value[(code >> 8) & 0xFF];
    return r16 >> (16 - length);
}

// The table entry of a length, distance or literal result for a code of `len` bits (not
// counting the main table's bits when it is in a sub-table).
uint32_t tableEntry(uint32_t result, uint32_t len) {
    const uint32_t extra = result & kExceptional ? 0 : result & 0xFF;   // literals have none
    return (result & ~0xFFu) | len << 8 | (len + extra);
}

// The code as a string of binary digits, first bit first.
void binaryText(char* text, uint32_t code, int length) {
    for (int i = 0; i < length; ++i) text[i] = static_cast<char>('0' + ((code >> (length - 1 - i)) & 1));
    text[length > 0 ? length : 0] = '\0';
}

constexpr int kBuildOk = 0;
constexpr int kBuildEmpty = 1;
constexpr int kBuildError = -1;

// Builds a decode table from code lengths. Codes are numbered canonically (RFC 1951);
// codes longer than `tableBits` go through sub-tables. Unused codes of an incomplete set
// decode as invalid entries. kBuildError (logged) when the lengths are over-subscribed,
// kBuildEmpty when no symbol has a code.
int buildTable(uint32_t* table, const uint8_t* lengths, int symbols, const uint32_t* results, int tableBits,
               int maxLength) {
    int counts[kMaxCodeLength + 1] = {};
    for (int s = 0; s < symbols; ++s) ++counts[lengths[s]];
    int maxUsed = 0;
    for (int len = 1; len <= maxLength; ++len)
        if (counts[len]) maxUsed = len;
    if (maxUsed == 0) return kBuildEmpty;

    // Sorted by length, then symbol: the canonical order of the codes.
    uint16_t sorted[kLitlenSymbols];
    int offsets[kMaxCodeLength + 2];
    offsets[1] = 0;
    for (int len = 1; len <= maxLength; ++len) offsets[len + 1] = offsets[len] + counts[len];
    for (int s = 0; s < symbols; ++s)
        if (lengths[s]) sorted[offsets[lengths[s]]++] = static_cast<uint16_t>(s);

    // Numbering: a code that no longer fits in its length means the lengths are wrong.
    uint32_t next = 0;
    for (int len = 1; len <= maxUsed; ++len) {
        next <<= 1;
        if (next + static_cast<uint32_t>(counts[len]) > (1u << len)) {
            char text[kMaxCodeLength + 2];
            binaryText(text, 1u << len, len + 1);
            platform::dbgprintf("hufftree numbering error: %d bits, %s\n", len, text);
            return kBuildError;
        }
        next += static_cast<uint32_t>(counts[len]);
    }

    // A complete set (every bit string starts some code, as encoders make them) fills the
    // main table by doubling: after the codes of one length are placed among the first
    // 2^length entries, those entries are copied once to make room for the next length.
    // Entries not reached yet are filled by longer codes later. An incomplete set starts
    // from invalid entries and repeats each code over its stride.
    const bool complete = next == 1u << maxUsed;
    const int mainSize = 1 << tableBits;
    const int mainUsed = maxUsed < tableBits ? maxUsed : tableBits;
    if (!complete)
        for (int i = 0; i < mainSize; ++i) table[i] = kInvalid;
    uint32_t code = 0;
    int k = 0;
    int filled = 0;   // complete sets: the entries built so far
    for (int len = 1; len <= mainUsed; ++len) {
        code <<= 1;
        if (complete) {
            if (filled) {
                std::memcpy(table + filled, table, sizeof(uint32_t) * static_cast<size_t>(filled));
                filled *= 2;
            } else if (counts[len]) {
                filled = 1 << len;
            }
        }
        for (int n = 0; n < counts[len]; ++n, ++code, ++k) {
            const uint32_t entry = tableEntry(results[sorted[k]], static_cast<uint32_t>(len));
            const uint32_t reversed = reverseBits(code, len);
            if (complete) {
                table[reversed] = entry;
            } else {
                for (uint32_t i = reversed; i < static_cast<uint32_t>(mainSize); i += 1u << len) table[i] = entry;
            }
        }
    }
    if (complete) {
        for (; filled < mainSize; filled *= 2)
            std::memcpy(table + filled, table, sizeof(uint32_t) * static_cast<size_t>(filled));
    }

    // Longer codes go through sub-tables after the main table, one for each prefix.
    int remaining[kMaxCodeLength + 1];
    std::memcpy(remaining, counts, sizeof remaining);
    int subStart = mainSize;     // where the next sub-table goes
    int subBits = 0;
    uint32_t subPrefix = ~0u;
    for (int len = mainUsed + 1; len <= maxUsed; ++len) {
        code <<= 1;
        for (int n = 0; n < counts[len]; ++n, ++code, ++k) {
            const uint32_t reversed = reverseBits(code, len);
            const uint32_t prefix = reversed & static_cast<uint32_t>(mainSize - 1);
            if (prefix != subPrefix) {
                // A new sub-table: as large as the codes under this prefix need.
                if (subPrefix != ~0u) subStart += 1 << subBits;
                subPrefix = prefix;
                subBits = len - tableBits;
                int room = 1 << subBits;
                for (;;) {
                    room -= remaining[tableBits + subBits];
                    if (room <= 0 || tableBits + subBits >= maxUsed) break;
                    ++subBits;
                    room <<= 1;
                }
                for (int i = 0; i < (1 << subBits); ++i) table[subStart + i] = kInvalid;
                table[prefix] = kExceptional | kSubtable | static_cast<uint32_t>(subStart) << 16 |
                                static_cast<uint32_t>(subBits) << 8 | static_cast<uint32_t>(tableBits);
            }
            const int rel = len - tableBits;
            const uint32_t entry = tableEntry(results[sorted[k]], static_cast<uint32_t>(rel));
            for (uint32_t i = reversed >> tableBits; i < (1u << subBits); i += 1u << rel)
                table[subStart + static_cast<int>(i)] = entry;
            --remaining[len];
        }
    }
    return kBuildOk;
}

// ---- Decoder state ----

struct Piece {
    const uint8_t* data;
    int length;
};

struct InflateState {
    uint8_t* out;
    int limit;
    Piece inner[kInflatePieces];
    Piece* pieces;      // inner, or a list grown on the heap
    int pieceCount;
    int pieceRoom;
    int method;         // 1 for Deflate64
    int status;         // 0 running, 1 final block seen, 2 error
    bool reverseLogged;
    uint32_t litlen[kLitlenTableSize];
    uint32_t dist[kDistTableSize];
    uint32_t precode[1 << kPrecodeBits];
};

InflateState g_inflate = {};

struct FixedTables {
    bool built;
    uint32_t litlen[kLitlenTableSize];
    uint32_t dist[kDistTableSize];
};
FixedTables g_fixed[2];

constexpr int kRunning = 0;
constexpr int kFinal = 1;
constexpr int kError = 2;
constexpr int kBlockEnd = 3;   // a block decoder's result: its end-of-block code was read
constexpr int kPaused = 4;     // a block decoder's result: the pause position was reached

const FixedTables& fixedTables(int method) {
    FixedTables& f = g_fixed[method];
    if (!f.built) {
        uint8_t lengths[kLitlenSymbols + kDistSymbols];
        int s = 0;
        for (; s < 144; ++s) lengths[s] = 8;
        for (; s < 256; ++s) lengths[s] = 9;
        for (; s < 280; ++s) lengths[s] = 7;
        for (; s < 288; ++s) lengths[s] = 8;
        for (int d = 0; d < kDistSymbols; ++d) lengths[kLitlenSymbols + d] = 5;
        buildTable(f.litlen, lengths, kLitlenSymbols, kResults[method].litlen, kLitlenBits, kMaxCodeLength);
        buildTable(f.dist, lengths + kLitlenSymbols, kDistSymbols, kResults[method].dist, kDistBits, kMaxCodeLength);
        f.built = true;
    }
    return f;
}

// ---- Bit reader ----

// Branch hints for the fast loop: rare cases go out of line.
__attribute__((always_inline)) inline bool unlikely(bool c) { return __builtin_expect(c, 0); }
__attribute__((always_inline)) inline bool unlikely(uint32_t c) { return __builtin_expect(c != 0, 0); }

__attribute__((always_inline)) inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;   // little-endian hosts only (x86, ARM, the console's MIPS in its little-endian mode)
}
__attribute__((always_inline)) inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

struct Bits {
    const uint8_t* begin;
    const uint8_t* next;
    const uint8_t* end;
    uint64_t buffer;     // bits not consumed yet, first bit lowest
    uint32_t left;       // how many of them are valid
    uint32_t overread;   // zero bytes put in past the end of the input

    // At least 56 bits, byte by byte; zeros past the end (counted).
    void refillCareful() {
        while (left < 56) {
            uint64_t byte = 0;
            if (next < end) byte = *next++;
            else ++overread;
            buffer |= byte << left;
            left += 8;
        }
    }
    // At least 56 bits with one word load; needs 8 readable bytes at `next`.
    void refillFast() {
        buffer |= load64(next) << left;
        next += (63 - left) >> 3;
        left |= 56;
    }
    // At least 56 bits: one word load where 8 bytes remain, else byte by byte.
    void refill() {
        if (end - next >= 8) refillFast();
        else refillCareful();
    }
    uint32_t peek(int n) const { return static_cast<uint32_t>(buffer & ((1ull << n) - 1)); }
    void consume(uint32_t n) {
        buffer >>= n;
        left -= n;
    }
    uint32_t take(int n) {
        const uint32_t v = peek(n);
        consume(static_cast<uint32_t>(n));
        return v;
    }
    // Whether bits past the end of the input have been consumed.
    bool overrun() const { return left < overread * 8; }
};

// The low bits of `v`, as many as the low byte of `n` says (below 64). With BMI2 that is
// one instruction, which the compiler does not always find by itself.
template <bool kBmi2>
__attribute__((always_inline)) inline uint64_t lowBits(uint64_t v, uint32_t n) {
#if defined(__x86_64__)
    if constexpr (kBmi2) {
        uint64_t r;
        asm("bzhi %2, %1, %0" : "=r"(r) : "rm"(v), "r"(static_cast<uint64_t>(n)));
        return r;
    }
#endif
    return v & ((1ull << (n & 0xFF)) - 1);
}

// The extra bits of a length or distance entry, from the bits as they were before it was
// consumed: its low byte counts code and extra bits, bits 8-12 the code alone.
template <bool kBmi2 = false>
__attribute__((always_inline)) inline uint32_t extraBits(uint64_t saved, uint32_t entry) {
    return static_cast<uint32_t>(lowBits<kBmi2>(saved, entry) >> ((entry >> 8) & 63));
}
// The index into the sub-table a pointer entry names, from the bits after the main table's.
template <bool kBmi2>
__attribute__((always_inline)) inline uint32_t subtableIndex(uint64_t bits, uint32_t entry) {
    return static_cast<uint32_t>(lowBits<kBmi2>(bits, (entry >> 8) & 0x3F));
}

// ---- Blocks ----

// Stored block: LEN, NLEN, then LEN bytes as they are.
int storedBlock(Bits& b, uint8_t* out, int* wpos, int limit) {
    b.refillCareful();
    b.consume(b.left & 7);   // to the byte boundary
    const uint32_t len = b.take(16);
    const uint32_t nlen = b.take(16);
    if (b.overrun() || (len ^ nlen) != 0xFFFF || static_cast<int>(len) > limit - *wpos) return kError;
    // Give back the whole bytes still in the bit buffer: the data is read straight from the input.
    b.next -= (b.left >> 3) - b.overread;
    b.buffer = 0;
    b.left = 0;
    b.overread = 0;
    const size_t have = static_cast<size_t>(b.end - b.next);
    const size_t n = len <= have ? len : have;
    std::memcpy(out + *wpos, b.next, n);
    b.next += n;
    *wpos += static_cast<int>(n);
    return n == len ? kRunning : kError;
}

// The two code tables of a dynamic block, from its header.
int dynamicHeader(Bits& b, InflateState& s) {
    b.refillCareful();
    const int hlit = static_cast<int>(b.take(5)) + 257;
    const int hdist = static_cast<int>(b.take(5)) + 1;
    const int hclen = static_cast<int>(b.take(4)) + 4;
    uint8_t precodeLengths[kPrecodeSymbols] = {};
    for (int i = 0; i < hclen; ++i) {
        if (b.left < 3) b.refill();
        precodeLengths[kPrecodeOrder[i]] = static_cast<uint8_t>(b.take(3));
    }
    if (b.overrun()) return kError;
    uint32_t precodeResults[kPrecodeSymbols];
    for (int i = 0; i < kPrecodeSymbols; ++i) precodeResults[i] = static_cast<uint32_t>(i) << 16;
    if (buildTable(s.precode, precodeLengths, kPrecodeSymbols, precodeResults, kPrecodeBits, kMaxPrecodeLength) != kBuildOk)
        return kError;

    // The literal/length and distance lengths form one sequence: a repeat may run from one
    // into the other, as RFC 1951 allows and some encoders do. A 16 at the very start
    // repeats a length of 0.
    uint8_t lengths[kLitlenSymbols + kDistSymbols];
    const int total = hlit + hdist;
    int i = 0;
    while (i < total) {
        if (b.left < 7 + 7) b.refill();
        const uint32_t entry = s.precode[b.peek(kPrecodeBits)];
        if (entry & kInvalid) return kError;
        b.consume(entry & 0xFF);
        const uint32_t sym = entry >> 16;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        int run;
        if (sym == 16) {
            value = i > 0 ? lengths[i - 1] : 0;
            run = 3 + static_cast<int>(b.take(2));
        } else if (sym == 17) {
            run = 3 + static_cast<int>(b.take(3));
        } else {
            run = 11 + static_cast<int>(b.take(7));
        }
        if (run > total - i) return kError;
        std::memset(lengths + i, value, static_cast<size_t>(run));
        i += run;
    }
    if (b.overrun()) return kError;
    const Results& results = kResults[s.method];
    if (buildTable(s.litlen, lengths, hlit, results.litlen, kLitlenBits, kMaxCodeLength) != kBuildOk) return kError;
    if (buildTable(s.dist, lengths + hlit, hdist, results.dist, kDistBits, kMaxCodeLength) != kBuildOk) return kError;
    return kRunning;
}

// For a distance d of 1 to 7: the 8-byte pattern of the d bytes behind the match repeated
// (the product puts copies of them side by side), and how far one store of it may advance.
constexpr uint64_t repeatFactor(uint32_t d) {
    uint64_t f = 0;
    for (uint32_t shift = 0; shift < 64; shift += 8 * d) f |= 1ull << shift;
    return f;
}
constexpr uint64_t kRepeatFactor[8] = {0, repeatFactor(1), repeatFactor(2), repeatFactor(3),
                                       repeatFactor(4), repeatFactor(5), repeatFactor(6), repeatFactor(7)};
constexpr uint8_t kRepeatStride[8] = {0, 8, 8, 6, 8, 5, 6, 7};

// Copies `length` bytes from `distance` back, when there is room for kOutputSlack more
// bytes past the end (which get overwritten with scratch).
__attribute__((always_inline)) inline void copyMatchFast(uint8_t* dst, uint32_t distance, uint32_t length) {
    const uint8_t* src = dst - distance;
    uint8_t* const end = dst + length;
    if (distance >= 8) {
        // Words; five of them cover most matches with no loop and no look at the length.
        store64(dst, load64(src));
        store64(dst + 8, load64(src + 8));
        store64(dst + 16, load64(src + 16));
        store64(dst + 24, load64(src + 24));
        store64(dst + 32, load64(src + 32));
        if (length > 40) {
            dst += 40;
            src += 40;
            do {
                store64(dst, load64(src));
                store64(dst + 8, load64(src + 8));
                dst += 16;
                src += 16;
            } while (dst < end);
        }
    } else {
        // A run of a short pattern: one word holding it, stored at steps of whole patterns.
        const uint64_t v = (load64(src) & ((1ull << (8 * distance)) - 1)) * kRepeatFactor[distance];
        const uint32_t step = kRepeatStride[distance];
        store64(dst, v);
        dst += step;
        while (dst < end) {
            store64(dst, v);
            dst += step;
        }
    }
}

// Fast loop margins: a round refills at most twice (7 bytes each, reading 8), and a match
// writes at most 258 bytes plus 39 of scratch past its end.
constexpr ptrdiff_t kInputMargin = 32;
constexpr ptrdiff_t kOutputSlack = 40;
constexpr ptrdiff_t kOutputMargin = 258 + kOutputSlack;

// A block of Huffman-coded symbols with the given tables. Built for each method, each for
// any x86-64 and for processors with BMI2, whose shifts and bit extraction take fewer steps.
template <bool kDeflate64, bool kBmi2>
__attribute__((always_inline)) inline int huffmanBlockBody(Bits& b, const uint32_t* litlen, const uint32_t* dist,
                                                           uint8_t* out, int* wpos, int limit, int pause) {
    uint8_t* const outBegin = out;
    uint8_t* const outEnd = out + limit;
    uint8_t* o = out + *wpos;
    const uint8_t* const inFastEnd = b.end - b.begin > kInputMargin ? b.end - kInputMargin : b.begin;
    // Symbols stop being decoded from the pause position on (a copy may run past it).
    uint8_t* const pauseAt = out + (pause < limit ? pause : limit);
    uint8_t* const outFastEnd = limit > kOutputMargin ? (pauseAt < outEnd - kOutputMargin ? pauseAt : outEnd - kOutputMargin) : outBegin;
    int result = kRunning;

    // Fast loop: every refill is one word load, every write has room past its end. The bit
    // buffer lives in locals here, so that byte stores to the output (which may alias
    // anything in memory) do not force it back to memory.
    //
    // Each round starts with at least 56 bits and the entry of the next symbol looked up,
    // and consumes an entry as soon as it is read, keeping the bits before it in `saved`
    // for the extra bits. Its worst case before the distance is two literals (22 bits) and
    // a length through a sub-table (11 + 4 + 16 for Deflate64's code 285), 53 bits in all.
    uint64_t bitbuf = b.buffer;
    uint32_t bitsleft = b.left;
    const uint8_t* in = b.next;
    // Only the low 8 bits of `bitsleft` count: consuming an entry subtracts the whole entry,
    // whose low 8 bits are the bits it takes.
#define KORU_REFILL()                                             \
    do {                                                          \
        bitbuf |= load64(in) << (bitsleft & 63);                  \
        in += 7 - ((bitsleft >> 3) & 7);                          \
        bitsleft |= 56;                                           \
    } while (0)
#define KORU_CONSUME(entry_)                   \
    do {                                       \
        saved = bitbuf;                        \
        bitbuf >>= (entry_) & 63;              \
        bitsleft -= (entry_);                  \
    } while (0)
    constexpr uint32_t kLitlenMask = (1u << kLitlenBits) - 1;
    constexpr uint32_t kDistMask = (1u << kDistBits) - 1;
    if (in < inFastEnd && o < outFastEnd) {
        uint64_t saved;
        KORU_REFILL();
        uint32_t entry = litlen[bitbuf & kLitlenMask];
        do {
            KORU_CONSUME(entry);
            if (entry & kLiteral) {
                // Up to three literals on one refill.
                uint32_t lit = entry >> 16;
                entry = litlen[bitbuf & kLitlenMask];
                KORU_CONSUME(entry);
                *o++ = static_cast<uint8_t>(lit);
                if (entry & kLiteral) {
                    lit = entry >> 16;
                    entry = litlen[bitbuf & kLitlenMask];
                    KORU_CONSUME(entry);
                    *o++ = static_cast<uint8_t>(lit);
                    if (entry & kLiteral) {
                        lit = entry >> 16;
                        entry = litlen[bitbuf & kLitlenMask];
                        KORU_REFILL();
                        *o++ = static_cast<uint8_t>(lit);
                        continue;
                    }
                }
            }
            if (unlikely(entry & kExceptional)) {
                if (unlikely(entry & kEndOfBlock)) {
                    result = kBlockEnd;
                    break;
                }
                if (unlikely(!(entry & kSubtable))) {
                    result = kError;
                    break;
                }
                entry = litlen[(entry >> 16) + subtableIndex<kBmi2>(bitbuf, entry)];
                KORU_CONSUME(entry);
                if (entry & kLiteral) {
                    *o++ = static_cast<uint8_t>(entry >> 16);
                    entry = litlen[bitbuf & kLitlenMask];
                    KORU_REFILL();
                    continue;
                }
                if (unlikely(entry & kExceptional)) {
                    result = entry & kEndOfBlock ? kBlockEnd : kError;
                    break;
                }
            }
            const uint32_t length = (entry >> 16) + extraBits<kBmi2>(saved, entry);
            // A refill every time: cheaper than a branch that goes either way. It leaves at
            // least 56 - 29 bits after the distance for the next look-up. Plain deflate
            // lengths take at most 11 + 4 + 5 bits, so the distance entry can be looked up
            // before it; Deflate64's code 285 may leave fewer than the 8 bits needed.
            if constexpr (kDeflate64) {
                KORU_REFILL();
                entry = dist[bitbuf & kDistMask];
            } else {
                entry = dist[bitbuf & kDistMask];
                KORU_REFILL();
            }
            if (unlikely(entry & kExceptional)) {
                if (unlikely(!(entry & kSubtable))) {
                    result = kError;
                    break;
                }
                bitbuf >>= kDistBits;
                bitsleft -= kDistBits;
                entry = dist[(entry >> 16) + subtableIndex<kBmi2>(bitbuf, entry)];
                if (unlikely(entry & kExceptional)) {
                    result = kError;
                    break;
                }
            }
            KORU_CONSUME(entry);
            const uint32_t distance = (entry >> 16) + extraBits<kBmi2>(saved, entry);
            if (unlikely(distance > static_cast<uint32_t>(o - outBegin))) {
                result = kError;
                break;
            }
            // The next symbol's entry is looked up (and the bits refilled) before the copy,
            // so that the two overlap.
            entry = litlen[bitbuf & kLitlenMask];
            KORU_REFILL();
            // Plain deflate lengths always fit here; only Deflate64's long ones need a look.
            if (kDeflate64 && unlikely(length > 258) && length > static_cast<uint32_t>(outEnd - o) - kOutputSlack) {
                if (length > static_cast<uint32_t>(outEnd - o)) {
                    result = kError;
                    break;
                }
                const uint8_t* src = o - distance;   // a long match near the end
                for (uint32_t i = 0; i < length; ++i) o[i] = src[i];
            } else {
                copyMatchFast(o, distance, length);
            }
            o += length;
        } while (in < inFastEnd && o < outFastEnd);
    }
#undef KORU_REFILL
#undef KORU_CONSUME
    b.buffer = bitbuf;
    b.left = static_cast<uint8_t>(bitsleft);
    b.next = in;
    if (result != kRunning) {
        *wpos = static_cast<int>(o - outBegin);
        return result;
    }

    // Careful loop: byte-wise refills with the end of the input noticed, every write checked.
    for (;;) {
        if (o >= outEnd) break;   // the output is full: stop before the next symbol
        if (o >= pauseAt) {
            result = kPaused;
            break;
        }
        b.refillCareful();
        uint32_t entry = litlen[b.peek(kLitlenBits)];
        if (entry & kSubtable) {
            b.consume(entry & 0xFF);
            entry = litlen[(entry >> 16) + b.peek((entry >> 8) & 0x1F)];
        }
        if (entry & kLiteral) {
            b.consume(entry & 0xFF);
            if (b.overrun()) {
                result = kError;
                break;
            }
            *o++ = static_cast<uint8_t>(entry >> 16);
            continue;
        }
        if (entry & kExceptional) {
            if (entry & kEndOfBlock) {
                b.consume(entry & 0xFF);
                result = b.overrun() ? kError : kBlockEnd;
            } else {
                result = kError;
            }
            break;
        }
        uint64_t saved = b.buffer;
        b.consume(entry & 0xFF);
        const uint32_t length = (entry >> 16) + extraBits(saved, entry);
        b.refillCareful();
        entry = dist[b.peek(kDistBits)];
        if (entry & kSubtable) {
            b.consume(entry & 0xFF);
            entry = dist[(entry >> 16) + b.peek((entry >> 8) & 0x1F)];
        }
        if (entry & kExceptional) {
            result = kError;
            break;
        }
        saved = b.buffer;
        b.consume(entry & 0xFF);
        const uint32_t distance = (entry >> 16) + extraBits(saved, entry);
        if (b.overrun() || distance > static_cast<uint32_t>(o - outBegin) || length > static_cast<uint32_t>(outEnd - o)) {
            result = kError;
            break;
        }
        const uint8_t* src = o - distance;
        for (uint32_t i = 0; i < length; ++i) o[i] = src[i];
        o += length;
    }
    *wpos = static_cast<int>(o - outBegin);
    return result;
}

using HuffmanBlock = int (*)(Bits&, const uint32_t*, const uint32_t*, uint8_t*, int*, int, int);

template <bool kDeflate64>
int huffmanBlockPlain(Bits& b, const uint32_t* litlen, const uint32_t* dist, uint8_t* out, int* wpos, int limit,
                      int pause) {
    return huffmanBlockBody<kDeflate64, false>(b, litlen, dist, out, wpos, limit, pause);
}

#if defined(__x86_64__)
template <bool kDeflate64>
__attribute__((target("bmi,bmi2"))) int huffmanBlockBmi2(Bits& b, const uint32_t* litlen, const uint32_t* dist,
                                                         uint8_t* out, int* wpos, int limit, int pause) {
    return huffmanBlockBody<kDeflate64, true>(b, litlen, dist, out, wpos, limit, pause);
}
#endif

// The block decoder for each method: plain deflate, then Deflate64.
struct HuffmanBlocks {
    HuffmanBlock method[2];
};

HuffmanBlocks chooseHuffmanBlocks() {
#if defined(__x86_64__)
    __builtin_cpu_init();   // this runs before main, maybe before the library has done it
    if (__builtin_cpu_supports("bmi2")) return {{huffmanBlockBmi2<false>, huffmanBlockBmi2<true>}};
#endif
    return {{huffmanBlockPlain<false>, huffmanBlockPlain<true>}};
}

const HuffmanBlocks huffmanBlocks = chooseHuffmanBlocks();

void freePieces() {
    if (g_inflate.pieces && g_inflate.pieces != g_inflate.inner) std::free(g_inflate.pieces);
    g_inflate.pieces = g_inflate.inner;
    g_inflate.pieceCount = 0;
    g_inflate.pieceRoom = kInflatePieces;
}

// A run of the block loop over one contiguous stream, which may stop at a pause position
// inside a Huffman block and go on from there.
struct Run {
    Bits b;
    int wpos;
    bool lastOk;
    bool inBlock;              // paused inside a Huffman block with these tables
    bool done;
    bool active;               // started and not ended
    const uint32_t* litlen;
    const uint32_t* dist;
    uint8_t* joined;           // the pieces joined, when there were several
};
Run g_run;

void startRun(const uint8_t* in, size_t inSize) {
    g_run = Run{Bits{in, in, in + inSize, 0, 0, 0}, 0, true, false, false, true, nullptr, nullptr, g_run.joined};
    g_inflate.status = kRunning;
}

// Decodes until the output reaches `pause` (or a little past it), or the run is done.
void stepRun(int pause) {
    InflateState& s = g_inflate;
    Run& r = g_run;
    Bits& b = r.b;
    while (!r.done) {
        if (r.inBlock) {
            const int result = huffmanBlocks.method[s.method](b, r.litlen, r.dist, s.out, &r.wpos, s.limit, pause);
            if (result == kPaused) return;
            r.inBlock = false;
            if (result == kError) {
                s.status = kError;
                r.lastOk = false;
            }
            r.done = !(r.wpos < s.limit && s.status == kRunning);
            continue;
        }
        if (r.wpos >= pause && pause < s.limit) return;   // at the end, the next header is still read
        b.refillCareful();
        const bool final = b.take(1) != 0;
        const int type = static_cast<int>(b.take(2));
        if (b.overrun()) {
            s.status = kError;
            r.lastOk = false;
            r.done = true;
            break;
        }
        if (final) s.status = kFinal;
        if (r.wpos >= s.limit) {
            r.done = true;
            break;
        }
        int result = kRunning;
        if (type == 0) {
            result = storedBlock(b, s.out, &r.wpos, s.limit);
        } else if (type == 1) {
            const FixedTables& f = fixedTables(s.method);
            r.litlen = f.litlen;
            r.dist = f.dist;
            r.inBlock = true;
        } else if (type == 2) {
            result = dynamicHeader(b, s);
            r.litlen = s.litlen;
            r.dist = s.dist;
            r.inBlock = result != kError;
        } else {
            platform::dbgprintf("inflate: btype number error!");
            result = kError;
        }
        if (result == kError) {
            s.status = kError;
            r.lastOk = false;
        }
        if (!r.inBlock) r.done = !(r.wpos < s.limit && s.status == kRunning);
    }
}

int endRun() {
    InflateState& s = g_inflate;
    Run& r = g_run;
    // Bytes not decoded are zero, as if the output had been cleared first.
    std::memset(s.out + r.wpos, 0, static_cast<size_t>(s.limit - r.wpos));
    if (s.status == kFinal && r.wpos == s.limit && r.lastOk) platform::dbgprintf("inflate: return=ok");
    else platform::dbgprintf("inflate: return=ng");
    if (s.status == kRunning) platform::dbgprintf("inflate: bfinal error!");
    platform::dbgprintf("inflate: limit=%d, wpos=%d, remain=%d\n", s.limit, r.wpos, s.limit - r.wpos);
    std::free(r.joined);
    r.joined = nullptr;
    r.done = true;
    r.active = false;
    return r.wpos - s.limit;
}

}  // namespace

// ---- Raw inflate ----

void inflate_reset() {
    freePieces();
    std::free(g_run.joined);
    g_run.joined = nullptr;
    g_run.done = true;
    g_run.active = false;
    g_inflate.out = nullptr;
    g_inflate.limit = 0;
    g_inflate.method = 0;
    g_inflate.status = kRunning;
}

void inflate_output(void* out, int limit) {
    g_inflate.out = static_cast<uint8_t*>(out);
    g_inflate.limit = limit > 0 ? limit : 0;
}

int inflate_add(const void* data, int length) {
    InflateState& s = g_inflate;
    if (!s.pieces) freePieces();
    if (length < 0) return -1;
    if (s.pieceCount == s.pieceRoom) {
        const int room = s.pieceRoom * 2;
        auto* grown = static_cast<Piece*>(std::malloc(sizeof(Piece) * static_cast<size_t>(room)));
        if (!grown) return -1;
        std::memcpy(grown, s.pieces, sizeof(Piece) * static_cast<size_t>(s.pieceCount));
        if (s.pieces != s.inner) std::free(s.pieces);
        s.pieces = grown;
        s.pieceRoom = room;
    }
    s.pieces[s.pieceCount++] = {static_cast<const uint8_t*>(data), length};
    return 0;
}

void inflate_method(int method) { g_inflate.method = method & 1; }

int inflate_start() {
    InflateState& s = g_inflate;
    if (!s.pieces) freePieces();
    std::free(g_run.joined);
    g_run.joined = nullptr;
    g_run.done = true;
    g_run.active = false;
    if (!s.out || s.pieceCount == 0) return -1;
    if (!s.reverseLogged) {
        platform::dbgprintf("inflate: bit swap cache inited.");
        s.reverseLogged = true;
    }
    platform::dbgprintf("inflate: deflate type: %d\n", s.method);
    if (s.pieceCount == 1) {
        startRun(s.pieces[0].data, static_cast<size_t>(s.pieces[0].length));
        return 0;
    }
    // Several pieces are joined, so that codes across their boundaries read as one stream.
    size_t total = 0;
    for (int i = 0; i < s.pieceCount; ++i) total += static_cast<size_t>(s.pieces[i].length);
    auto* joined = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!joined) return -1;
    size_t at = 0;
    for (int i = 0; i < s.pieceCount; ++i) {
        if (s.pieces[i].length > 0) std::memcpy(joined + at, s.pieces[i].data, static_cast<size_t>(s.pieces[i].length));
        at += static_cast<size_t>(s.pieces[i].length);
    }
    g_run.joined = joined;
    startRun(joined, total);
    return 0;
}

int inflate_until(int bytes) {
    if (!g_run.active) return 0;
    if (!g_run.done) stepRun(bytes);
    return g_run.wpos;
}

int inflate_end() {
    if (!g_run.active) return -1;
    return endRun();
}

int inflate_run() {
    if (inflate_start() != 0) return -1;
    stepRun(g_inflate.limit);
    return endRun();
}

int inflate_buffer(void* out, int outSize, const void* in, int inSize, int method) {
    inflate_reset();
    inflate_output(out, outSize);
    int r = inflate_add(in, inSize);
    if (r == 0) {
        inflate_method(method);
        r = inflate_run();
    }
    inflate_reset();
    return r;
}

// ---- gzip ----

namespace {

constexpr uint8_t kFhcrc = 0x02;
constexpr uint8_t kFextra = 0x04;
constexpr uint8_t kFname = 0x08;
constexpr uint8_t kFcomment = 0x10;
constexpr uint8_t kReservedFlags = 0xE0;
constexpr int kGzipHeader = 10;
constexpr int kGzipTrailer = 8;
constexpr int kGzipMinimum = 18;   // 17 bytes or fewer are refused

// The checks both gzdecode and gz_getsize make on the fixed header.
bool headerAcceptable(const uint8_t* p, int size) {
    if (size < kGzipMinimum) return false;
    if (p[0] != 0x1F || p[1] != 0x8B) return false;   // ID1, ID2
    if (p[2] != 8 && p[2] != 9) return false;           // CM: deflate, Deflate64
    return (p[3] & kReservedFlags) == 0;                // FLG
}

// Walks the optional header fields; the offset of the deflate data, or -1 when they run
// past `end`. `log` writes the gzdecode lines.
int headerEnd(const uint8_t* p, int end, bool log) {
    const uint8_t flags = p[3];
    int at = kGzipHeader;   // ID1 ID2 CM FLG MTIME(4) XFL OS
    if (flags & kFextra) {   // XLEN, then XLEN bytes
        if (at + 2 > end) return -1;
        const int xlen = le16(p + at);
        if (log) platform::dbgprintf("gzdecode: found FLG.FEXTRA, %d bytes\n", xlen);
        at += 2 + xlen;
        if (at > end) return -1;
    }
    for (const uint8_t field : {kFname, kFcomment}) {   // zero-terminated texts
        if (!(flags & field)) continue;
        const void* zero = at < end ? std::memchr(p + at, 0, static_cast<size_t>(end - at)) : nullptr;
        if (!zero) return -1;
        if (log) {
            const char* text = reinterpret_cast<const char*>(p + at);
            if (field == kFname) platform::dbgprintf("gzdecode: found FLG.FNAME: %s\n", text);
            else platform::dbgprintf("gzdecode: found FLG.FCOMMENT: %s\n", text);
        }
        at = static_cast<int>(static_cast<const uint8_t*>(zero) - p) + 1;
    }
    if (flags & kFhcrc) {   // CRC16 of the header before it: logged, not compared
        if (at + 2 > end) return -1;
        if (log)
            platform::dbgprintf("gzdecode: found FLG.FHCRC: crc16=%04X, result=%08X\n", le16(p + at),
                                crc32_buffer(p, static_cast<size_t>(at)));
        at += 2;
    }
    return at;
}

}  // namespace

bool is_gzip(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return size >= 4 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8 && p[3] < 32;
}

int gzdecode(void* out, int outSize, const void* in, int inSize) {
    const auto* p = static_cast<const uint8_t*>(in);
    const int method = inSize > 2 ? p[2] : 0;
    platform::dbgprintf("gzdecode: compression type id: %d ( 0x%02X )\n", method, method);
    if (!p || !headerAcceptable(p, inSize)) return -1;
    const int dataEnd = inSize - kGzipTrailer;
    const int start = headerEnd(p, dataEnd, true);
    if (start < 0) return -1;

    const int startFrame = frameClock();
    const int r = inflate_buffer(out, outSize, p + start, dataEnd - start, method);
    platform::dbgprintf("gzdecode: decode time %ld frames\n", static_cast<long>(frameClock() - startFrame));
    const uint32_t crc = out && outSize > 0 ? crc32_buffer(out, static_cast<size_t>(outSize)) : 0;
    platform::dbgprintf("gzdecode: uncompressed crc32=%08X ( %08X )\n", crc, le32(p + dataEnd));
    return r;
}

int gz_getsize(const void* in, int inSize) {
    const auto* p = static_cast<const uint8_t*>(in);
    if (!p || !headerAcceptable(p, inSize)) return -1;
    const int start = headerEnd(p, inSize - kGzipTrailer, false);
    if (start < 0) return -1;
    const uint32_t size = le32(p + inSize - 4);   // ISIZE
    platform::dbgprintf("gz_getsize: decoded size: %d\n", static_cast<int>(size));
    if (size >= static_cast<uint32_t>(kGzipMaxSize)) {
        platform::dbgprintf("gz_getsize: decoded filesize was to bigger, wrong or broken file?");
        return -1;
    }
    // A damaged trailer may claim any size: no more than the deflate data can give.
    const int64_t most = static_cast<int64_t>(inSize - kGzipTrailer - start) * (p[2] == 9 ? kDeflate64MaxRatio : kDeflateMaxRatio);
    if (size > most) {
        platform::dbgprintf("gz_getsize: %u bytes cannot come from %d bytes of deflate data\n", size,
                            inSize - kGzipTrailer - start);
        return -1;
    }
    return static_cast<int>(size);
}

}  // namespace koru
