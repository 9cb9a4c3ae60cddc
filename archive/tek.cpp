// tek decompression: the container, the two byte-oriented variants and the range-coded
// variant. Every read is checked against the input and every write against the output.
#include "archive/tek.h"

#include <cstdlib>
#include <cstring>

namespace koru {

namespace {

constexpr uint8_t kSignature[15] = {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'O', 'S', 'A', 'S', 'K', 'C', 'M', 'P'};
// The header is the variant byte followed by the 15 signature bytes, so the stated unpacked size
// is the first number after it, at offset 16.
constexpr int kHeader = 16;
constexpr int kNumberBytesMax = 5;   // 35 bits: more is never a size this side of 2 GiB

// Reads the packed data: bytes, the two kinds of numbers, and (variant 0x85) single bits
// from bytes taken out of the same stream.
struct Reader {
    const uint8_t* p;
    size_t size;
    // The next byte to read. Byte, number and bit reads all advance it, so bit bytes and data
    // bytes interleave in the order they are needed.
    size_t pos;
    // Once any read runs past size this stays set, and later reads return 0. Callers test it after
    // a group of reads rather than after each byte.
    bool bad;
    uint32_t bits;     // bit byte being used, least significant bit first
    // The bits of `bits` not yet used. At 0 the next bit() takes a fresh byte at pos.
    int bitsLeft;

    uint8_t byte() {
        if (pos >= size) {
            bad = true;
            return 0;
        }
        return p[pos++];
    }
    // First kind: 7 value bits a byte in bits 7..1, most significant group first; bit 0
    // marks the last byte.
    int64_t number() {
        int64_t v = 0;
        for (int i = 0; i < kNumberBytesMax; ++i) {
            const uint8_t b = byte();
            // Example: bytes 04 07. The 0x04 gives v = 2 with no end mark; the 0x07 gives 2 * 128
            // + 3 = 259 and ends the number.
            v = v * 128 + (b >> 1);
            if (bad || (b & 1)) return v;
        }
        // Five bytes without an end mark are rejected rather than read on.
        bad = true;
        return 0;
    }
    // Second kind: the same, plus 128 + 128^2 + ... for each byte after the first, so that
    // every length starts where the shorter ones end.
    int64_t number2() {
        int64_t v = 0, offset = 0, step = 1;
        for (int i = 0; i < kNumberBytesMax; ++i) {
            const uint8_t b = byte();
            v = v * 128 + (b >> 1);
            // The same bytes 04 07 give 259 + 128 = 387. One byte covers 0..127, and two bytes
            // start at 128.
            if (bad || (b & 1)) return v + offset;
            step *= 128;
            offset += step;
        }
        bad = true;
        return 0;
    }
    int bit() {
        if (bitsLeft == 0) {
            bits = byte();
            bitsLeft = 8;
        }
        const int b = static_cast<int>(bits & 1);
        bits >>= 1;
        --bitsLeft;
        return b;
    }
    // Zero bits up to a one: z zeros (up to 15) give z + 1; sixteen zeros give 17 + a number.
    int64_t unaryCount() {
        // Example: bits 0, 0, 1 give 3. A one first gives 1, so the count is never zero.
        for (int z = 0; z < 16; ++z)
            if (bit()) return z + 1;
        return 17 + number();
    }
};

// Copies a match byte by byte (overlaps repeat), at most up to the end of the output.
bool copyMatch(uint8_t* out, int64_t* at, int64_t length, int64_t distance, int64_t limit) {
    // The distance must point into bytes already written: 1 is the previous byte, and *at reaches
    // back to the first. A length running past limit is cut short, not rejected.
    if (distance <= 0 || distance > *at) return false;
    int64_t n = length < limit - *at ? length : limit - *at;
    uint8_t* d = out + *at;
    const uint8_t* s = d - distance;
    // Byte order matters: after "a", distance 1 and length 4 give "aaaa", because each byte can
    // read one just written.
    for (int64_t i = 0; i < n; ++i) d[i] = s[i];
    *at += n;
    return true;
}

// The flags number of the byte-oriented variants, its optional number and the zero after.
bool commonParameters(Reader& r, int64_t length) {
    const int64_t flags = r.number();
    if (r.bad) return false;
    // Example flags 0x0B: bits 1..4 hold 5, so the window is 1 << 13 = 8192 and must be at least
    // the stated length. Bit 0 must be set and bit 0x20 clear.
    const int64_t window = int64_t{1} << (8 + ((flags >> 1) & 15));
    if (window < length || !(flags & 1) || (flags & 0x20)) return false;
    // Bit 0x40 announces one more number, which is read and ignored.
    if (flags & 0x40) r.number();
    return r.number() == 0 && !r.bad;
}

// A literal run: bytes copied from the input. Runs past the output are malformed.
bool literals(Reader& r, uint8_t* out, int64_t* at, int64_t count, int64_t limit) {
    // A run of zero or negative length is malformed. The test against r.size - r.pos keeps memcpy
    // inside the input.
    if (count <= 0 || count > limit - *at || static_cast<size_t>(count) > r.size - r.pos) return false;
    std::memcpy(out + *at, r.p + r.pos, static_cast<size_t>(count));
    r.pos += static_cast<size_t>(count);
    *at += count;
    return true;
}

// Variant 0x83: each token byte holds the literal count in its low nibble and the match count in
// its high nibble. A zero nibble means that count follows as a number, the literal count first,
// both before the literal bytes. Example token 0x23: three literals, then two matches, each match
// reading a distance and then a length.
int unpack83(Reader& r, uint8_t* out, int64_t limit) {
    int64_t at = 0;
    while (at < limit) {
        const uint8_t t = r.byte();
        const int64_t lits = (t & 15) ? (t & 15) : r.number();
        const int64_t matches = t >= 16 ? (t >> 4) : r.number();
        if (r.bad || !literals(r, out, &at, lits, limit)) return -1;
        // The stream may end right after literals, with the match count never used.
        if (at == limit) return 0;
        if (matches <= 0) return -1;
        for (int64_t m = 0; m < matches; ++m) {
            const uint8_t b = r.byte();
            // The distance code starts with the low nibble of b and appends whole bytes (value *
            // 128 + byte) while its low bit is 0, up to five bytes. Example b = 0x25: value 5 is
            // odd, so distance = (5 >> 1) + 1 = 3 and length = 2 + 1 = 3.
            int64_t value = b & 15;
            for (int i = 0; !(value & 1); ++i) {
                if (i == kNumberBytesMax || r.bad) return -1;
                value = value * 128 + r.byte();
            }
            const int64_t length = (b >= 16 ? (b >> 4) : r.number()) + 1;
            if (r.bad || !copyMatch(out, &at, length, (value >> 1) + 1, limit)) return -1;
            if (at == limit) return 0;
        }
    }
    return 0;
}

// Variant 0x85: literal and match counts are unary bit counts. Each match byte e carries a code f
// in its low nibble, extended by a number2 when e's low bit is 0. Then i = f >> 1 picks one of
// four recent distances (0..3), the latest plus or minus a number2 (4, 5), or the plain distance i
// - 5. The high nibble is length - 1; when it is zero, the length is 17 + number2.
int unpack85(Reader& r, uint8_t* out, int64_t limit) {
    // The recent distances, latest first. They start at 1..4 before any match.
    int64_t rep[4] = {1, 2, 3, 4};
    int64_t at = 0;
    while (at < limit) {
        const int64_t lits = r.unaryCount();
        if (r.bad || !literals(r, out, &at, lits, limit)) return -1;
        if (at == limit) return 0;
        const int64_t matches = r.unaryCount();
        if (r.bad) return -1;
        for (int64_t m = 0; m < matches; ++m) {
            const uint8_t e = r.byte();
            int64_t f = e & 15;
            // Example e = 0x0D: f = 13, i = 6, distance 1. The zero high nibble makes the length
            // 17 + number2.
            if (!(e & 1)) f += (r.number2() + 1) * 16;
            const int64_t i = f >> 1;
            int64_t distance;
            // Case 5 can give a distance of zero or less, which copyMatch then rejects.
            if (i < 4) distance = rep[i];
            else if (i == 4) distance = rep[0] + r.number2() + 1;
            else if (i == 5) distance = rep[0] - (r.number2() + 1);
            else distance = i - 5;
            const int64_t length = e >= 16 ? (e >> 4) + 1 : r.number2() + 17;
            if (r.bad) return -1;
            // Using rep[0] leaves the list unchanged. rep[1] or rep[2] moves to the front while
            // the ones before it shift down. Any other distance (i of 3 or more) is pushed in
            // front and the old rep[3] drops out.
            if (i == 1) {
                rep[1] = rep[0];
                rep[0] = distance;
            } else if (i == 2) {
                rep[2] = rep[1];
                rep[1] = rep[0];
                rep[0] = distance;
            } else if (i >= 3) {
                rep[3] = rep[2];
                rep[2] = rep[1];
                rep[1] = rep[0];
                rep[0] = distance;
            }
            if (!copyMatch(out, &at, length, distance, limit)) return -1;
            if (at == limit) return 0;
        }
    }
    return 0;
}

// ---- Variant 0x89: range-coded LZ with adaptive binary probabilities ----
//
// The probabilities have the layout of the LZMA algorithm. Each group of them adapts with
// a parameter set (precision: low bits of a probability held at zero; shift: the speed).

enum Group : int {
    // Each group is a kind of decision. Model::setOf maps it to the parameter set that adapts its
    // probabilities.
    G_LITERAL, G_MATCHED_LITERAL, G_IS_MATCH, G_IS_REP, G_IS_REP_G0, G_IS_REP_G1, G_IS_REP_G2,
    G_IS_REP0_LONG, G_LEN_CHOICE, G_LEN_LOW, G_LEN_HIGH, G_POS_SLOT, G_SPEC_POS, G_ALIGN, kGroups
};

constexpr int kSets = 32;
constexpr int kStates = 12;
constexpr int kPosStatesMax = 16;
// The low and mid length trees have 3 bits per position state; the high tree has 8 bits.
constexpr int kLenLow = 8, kLenMid = 8, kLenHigh = 256;
constexpr int kLenStates = 4;
constexpr int kSpecPos = 115;   // indexed from distance - slot, which is at least 0

struct LenProbs {
    // choice = 0 selects the low tree. Otherwise choice2 = 0 selects mid, else high.
    uint16_t choice, choice2;
    uint16_t low[kPosStatesMax][kLenLow];
    uint16_t mid[kPosStatesMax][kLenMid];
    uint16_t high[kLenHigh];
};

struct Probs {
    uint16_t isMatch[kStates][kPosStatesMax];
    uint16_t isRep[kStates], isRepG0[kStates], isRepG1[kStates], isRepG2[kStates];
    uint16_t isRep0Long[kStates][kPosStatesMax];
    // A 6-bit tree per length state. Node 0 is unused because the walk starts at node 1.
    uint16_t posSlot[kLenStates][64];
    uint16_t specPos[kSpecPos];
    uint16_t align[16];
    LenProbs len, repLen;
};
static_assert(sizeof(Probs) <= 9984, "the fixed part of the model fits its share");

struct Model {
    uint32_t mask;            // range bits used for the bound
    int taken;                // decoded bit that takes a decision (is match, is repeat, ...)
    int setOf[kGroups];       // parameter set of each group
    int literalSpread;        // 0..3: literal bits spread over 1, 2, 4 or 8 sets
    // Low bits of a probability that the update keeps at zero. 1 << precision is also the least
    // probability allowed.
    int precision[kSets];
    // How far the gap to 0 or 0x10000 is shifted on each update. A larger shift adapts more
    // slowly.
    int shift[kSets];
};

// Keeps a 32-bit range and the code within it. normalize() shifts in a byte whenever range drops
// below 2^24.
struct RangeDecoder {
    const uint8_t* p;
    size_t size;
    size_t pos;
    uint32_t range;
    uint32_t code;
    bool bad;
    const Model* model;

    uint8_t next() {
        if (pos >= size) {
            bad = true;
            return 0;
        }
        return p[pos++];
    }
    void normalize() {
        while (range < (1u << 24)) {
            if (range == 0) {   // only a model with tiny probabilities gets here
                bad = true;
                return;
            }
            range <<= 8;
            code = code << 8 | next();
        }
    }
    // One adaptive decision: 1 when the code lies below the bound.
    int bit(uint16_t& prob, int set) {
        const Model& m = *model;
        const uint32_t keep = 1u << m.precision[set];
        const uint32_t precisionMask = ~((1u << (m.precision[set] + m.shift[set])) - 1);
        uint32_t p = prob;
        // Example: kind 1's mask clears the low 11 bits; with range 0x80000000 and p 0x8000, the
        // bound is 0x40000000.
        const uint32_t bound = static_cast<uint32_t>((static_cast<uint64_t>(range & m.mask) * p) >> 16);
        int b;
        if (code < bound) {
            range = bound;
            // A probability is the chance of a 1, in units of 1/65536. Example with precision 5
            // and shift 5: p 0x8000 after a 1 gains (0x8000 & ~0x3FF) >> 5 = 0x400 and becomes
            // 0x8400.
            p += ((0x10000 - p) & precisionMask) >> m.shift[set];
            b = 1;
        } else {
            code -= bound;
            range -= bound;
            p -= (p & precisionMask) >> m.shift[set];
            b = 0;
        }
        // The clamp keeps the probability storable in 16 bits and never zero. A zero would make
        // the bound 0 whatever the code.
        if (p < keep) p = keep;
        if (p > 0x10000 - keep) p = 0x10000 - keep;
        prob = static_cast<uint16_t>(p);
        normalize();
        return b;
    }
    // taken sets the polarity: kind 1 counts a decoded 1 as the decision taken, the other kinds a
    // 0.
    bool decision(uint16_t& prob, Group g) { return bit(prob, model->setOf[g]) == model->taken; }
    int tree(uint16_t* probs, int count, Group g) {
        int m = 1;
        // Most significant bit first from node 1. Example: count 3, bits 1, 0, 1: m goes 1, 3, 6,
        // 13, and the result is 13 - 8 = 5.
        for (int i = 0; i < count; ++i) m = m << 1 | bit(probs[m], model->setOf[g]);
        return m - (1 << count);
    }
    int reverseTree(uint16_t* probs, int count, Group g) {
        // Same walk as tree(), but the first bit is the least significant: bits 1, 1, 0 give 3
        // where tree() would give 6.
        int m = 1, symbol = 0;
        for (int i = 0; i < count; ++i) {
            const int b = bit(probs[m], model->setOf[g]);
            m = m << 1 | b;
            symbol |= b << i;
        }
        return symbol;
    }
    // Bits without a probability: halves of the range.
    uint32_t direct(int count) {
        // Each bit halves range and is 1 when the code lies in the upper half. Bits come most
        // significant first.
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            range >>= 1;
            uint32_t b = 0;
            if (code >= range) {
                code -= range;
                b = 1;
            }
            v = v << 1 | b;
            normalize();
        }
        return v;
    }
};

// Lengths 2..9 come from the low tree, 10..17 from mid and 18..273 from high.
int decodeLength(RangeDecoder& rc, LenProbs& l, int posState) {
    if (rc.bit(l.choice, rc.model->setOf[G_LEN_CHOICE]) == 0) return 2 + rc.tree(l.low[posState], 3, G_LEN_LOW);
    if (rc.bit(l.choice2, rc.model->setOf[G_LEN_CHOICE]) == 0) return 10 + rc.tree(l.mid[posState], 3, G_LEN_LOW);
    return 18 + rc.tree(l.high, 8, G_LEN_HIGH);
}

// Literal bit i (0 the first) of a model whose literals use several parameter sets.
int literalSet(const Model& m, Group g, int i) { return m.setOf[g] + (i >> (3 - m.literalSpread)); }

// Walks an 8-bit tree from symbol 1. After a match, bits are decoded against the byte at the last
// distance, using the upper 0x200 probabilities while they agree; the rest use the plain ones. i
// counts decoded bits for literalSet.
int decodeLiteral(RangeDecoder& rc, uint16_t* probs, bool matched, uint8_t matchByte) {
    const Model& m = *rc.model;
    int symbol = 1, i = 0;
    if (matched) {
        for (; symbol < 0x100; ++i) {
            const int matchBit = (matchByte >> 7) & 1;
            matchByte = static_cast<uint8_t>(matchByte << 1);
            const int b = rc.bit(probs[0x100 + (matchBit << 8) + symbol], literalSet(m, G_MATCHED_LITERAL, i));
            symbol = symbol << 1 | b;
            // The first disagreement ends matched mode. i is advanced here because break skips the
            // loop's own increment.
            if (b != matchBit) {
                ++i;
                break;
            }
        }
    }
    for (; symbol < 0x100; ++i) symbol = symbol << 1 | rc.bit(probs[symbol], literalSet(m, G_LITERAL, i));
    // symbol ends in 0x100..0x1FF, and its low byte is the literal.
    return symbol & 0xFF;
}

// The state after a literal: states below 4 go to 0, the others step down toward them.
constexpr uint8_t kLiteralNext[kStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

int decodeRange(const uint8_t* data, size_t size, uint8_t* out, int64_t limit, const Model& model, int lc, int lp, int pb) {
    // One coder of 0x300 probabilities per combination of lp low position bits and the lc top bits
    // of the previous byte. With lc 3 and lp 0 that is 8 coders.
    const size_t literalProbs = size_t{0x300} << (lc + lp);
    // Reserves 3072 bytes per coder, more than the 1536 its probabilities use, plus 9984 for the
    // fixed part. Only the used part is initialised below.
    const size_t bytes = 3072 * (size_t{1} << (lc + lp)) + 9984;
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block) return -1;
    auto* probs = reinterpret_cast<Probs*>(block);
    auto* lit = reinterpret_cast<uint16_t*>(block + sizeof(Probs));
    // Every probability starts at one half.
    auto* all = reinterpret_cast<uint16_t*>(block);
    const size_t count = (sizeof(Probs) + literalProbs * sizeof(uint16_t)) / sizeof(uint16_t);
    for (size_t i = 0; i < count; ++i) all[i] = 0x8000;

    RangeDecoder rc{data, size, 0, 0xFFFFFFFFu, 0, false, &model};
    // The first four data bytes prime the code, and range starts full.
    for (int i = 0; i < 4; ++i) rc.code = rc.code << 8 | rc.next();
    // All four recent distances start at 1, the previous byte.
    int64_t rep[4] = {1, 1, 1, 1};
    int state = 0;
    int64_t at = 0;
    int result = 0;
    const int pbMask = (1 << pb) - 1, lpMask = (1 << lp) - 1;
    while (at < limit) {
        if (rc.bad) {
            result = -1;
            break;
        }
        const int posState = static_cast<int>(at) & pbMask;
        if (!rc.decision(probs->isMatch[state][posState], G_IS_MATCH)) {
            const int prev = at > 0 ? out[at - 1] : 0;
            // Example, lc 3 and lp 0: previous byte 0xE5 >> 5 = 7, so the coder starts at lit + 7
            // * 0x300. With lc 0 the shift by 8 ignores the previous byte.
            uint16_t* p = lit + 0x300 * static_cast<size_t>(((static_cast<int>(at) & lpMask) << lc) + (prev >> (8 - lc)));
            // States 7 and up follow a match or repeat. rep[0] never exceeds at here because every
            // match passes the check below.
            const bool matched = state >= 7;
            out[at] = static_cast<uint8_t>(decodeLiteral(rc, p, matched, matched ? out[at - rep[0]] : 0));
            ++at;
            state = kLiteralNext[state];
            continue;
        }
        if (at == 0) {   // nothing to refer to yet
            result = -1;
            break;
        }
        int length;
        if (rc.decision(probs->isRep[state], G_IS_REP)) {
            if (!rc.decision(probs->isRepG0[state], G_IS_REP_G0)) {
                if (!rc.decision(probs->isRep0Long[state][posState], G_IS_REP0_LONG)) {
                    state = state < 7 ? 9 : 11;   // one byte from the last distance
                    out[at] = out[at - rep[0]];
                    ++at;
                    continue;
                }
            } else {
                // The chosen distance moves to the front; those before it shift down one place and
                // those after it stay.
                int64_t distance;
                if (!rc.decision(probs->isRepG1[state], G_IS_REP_G1)) {
                    distance = rep[1];
                } else {
                    if (!rc.decision(probs->isRepG2[state], G_IS_REP_G2)) {
                        distance = rep[2];
                    } else {
                        distance = rep[3];
                        rep[3] = rep[2];
                    }
                    rep[2] = rep[1];
                }
                rep[1] = rep[0];
                rep[0] = distance;
            }
            length = decodeLength(rc, probs->repLen, posState);
            // After a repeat match the state is 8, or 11 when the previous symbol was a match or
            // repeat.
            state = state < 7 ? 8 : 11;
        } else {
            // A new distance pushes the list down; rep[0] is replaced below.
            rep[3] = rep[2];
            rep[2] = rep[1];
            rep[1] = rep[0];
            length = decodeLength(rc, probs->len, posState);
            state = state < 7 ? 7 : 10;
            // This is min(length - 2, 3): lengths 2, 3 and 4 have their own slot tree, and longer
            // ones share the fourth.
            const int lenState = length - 2 < kLenStates - 1 ? length - 2 : kLenStates - 1;
            const int slot = rc.tree(probs->posSlot[lenState], 6, G_POS_SLOT);
            int64_t distance;
            if (slot < 4) {
                distance = slot;
            } else {
                // Example slot 9: direct = 3, base 3 << 3 = 24, and three reverse-tree bits give
                // 24..31. Slot 14: base 128, plus two raw bits shifted by 4, plus four align bits.
                const int direct = (slot >> 1) - 1;
                distance = static_cast<int64_t>(2 | (slot & 1)) << direct;
                if (slot < 14) {
                    // The offset distance - slot is 0 for slot 4. For slot 13 the largest index is
                    // 83 + 31 = 114, inside kSpecPos.
                    distance += rc.reverseTree(probs->specPos + (distance - slot), direct, G_SPEC_POS);
                } else {
                    distance += static_cast<int64_t>(rc.direct(direct - 4)) << 4;
                    distance += rc.reverseTree(probs->align, 4, G_ALIGN);
                }
            }
            // Stored plus one so rep values are byte distances as copyMatch takes them: a decoded
            // 0 means the previous byte.
            rep[0] = distance + 1;
        }
        // A distance reaching before the output start ends decoding as malformed.
        if (rc.bad || rep[0] > at) {
            result = -1;
            break;
        }
        // The distance was checked just above; copyMatch only cuts the length at limit.
        copyMatch(out, &at, length, rep[0], limit);
    }
    // A read past the input during the last symbol, after the loop stopped at limit, still fails.
    if (rc.bad) result = -1;
    std::free(block);
    return result;
}

// Models of the range-coded variant: 1 standard, 5 the second, 9 given by a flags byte.
bool makeModel(int kind, int flags, Model* m) {
    *m = {};
    // Every set starts with precision 5 and shift 5.
    for (int s = 0; s < kSets; ++s) {
        m->precision[s] = 5;
        m->shift[s] = 5;
    }
    if (kind == 1) {
        // This mask together with precision 5 makes the bound equal (range >> 11) * (p >> 5):
        // eleven-bit probabilities scaled by 32.
        m->mask = 0xFFFFF800u;
        m->taken = 1;
        for (int g = 0; g < kGroups; ++g) m->setOf[g] = 8;
        return true;
    }
    m->mask = 0xFFFFFFFFu;
    m->taken = 0;
    m->precision[1] = 5;
    m->shift[1] = 3;
    m->precision[2] = 9;
    m->shift[2] = 2;
    // Both tables map groups to sets in the enum's order.
    static const int kSecond[kGroups] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 18, 18, 18, 8};
    static const int kGiven[kGroups] = {8, 8, 10, 11, 12, 12, 14, 15, 16, 16, 18, 18, 20, 21};
    if (kind == 5) {
        std::memcpy(m->setOf, kSecond, sizeof kSecond);
        return true;
    }
    std::memcpy(m->setOf, kGiven, sizeof kGiven);
    // Flag bits 0x04, 0x08, 0x10 and 0x20 move G_MATCHED_LITERAL, G_IS_REP_G1, G_LEN_LOW and
    // G_POS_SLOT to the next set.
    if (flags & 0x04) ++m->setOf[1];
    if (flags & 0x08) ++m->setOf[5];
    if (flags & 0x10) ++m->setOf[9];
    if (flags & 0x20) ++m->setOf[11];
    m->literalSpread = flags & 3;
    if (flags & 0x40) {
        m->precision[0] = 0;
        m->shift[0] = 1;
    }
    return true;
}

// Variant 0x89: an optional flags number like the byte-oriented variants, then a parameter byte.
// Its low nibble gives the model kind; its high nibble gives a preset, or when zero a props byte
// follows. Kind 9 then reads a model flags byte. The rest is range-coded data.
int unpack89(Reader& r, uint8_t* out, int64_t limit) {
    const size_t flagsAt = r.pos;
    const int64_t flags = r.number();
    if (r.bad) return -1;
    if (flags & 1) {
        if (flags & 0x20) return -1;
        const int64_t window = int64_t{1} << (8 + ((flags >> 1) & 15));
        // A window of 256 passes whatever the length.
        if (window < limit && window != 256) return -1;
        if (flags & 0x40) r.number();
    } else {
        r.pos = flagsAt;   // that byte is the first parameter
    }
    const uint8_t p = r.byte();
    const int kind = p & 15;
    if (kind != 1 && kind != 5 && kind != 9) return -1;
    int props;
    if (p >= 16) {
        const int preset = p >> 4;
        // 0x5D = 93 gives lc 93 % 9 = 3, lp (93 / 9) % 5 = 0 and pb 93 / 45 = 2. The other
        // accepted presets give all zero.
        if (kind == 1 && preset == 1) props = 0x5D;
        else if (preset == 1 || (kind == 1 && preset == 2)) props = 0x00;
        else return -1;
    } else {
        props = r.byte();
    }
    const int modelFlags = kind == 9 ? r.byte() : 0;
    // props below 225 keeps lc at 8 or less and lp and pb at 4 or less, so a position state stays
    // below kPosStatesMax.
    if (r.bad || props >= 9 * 5 * 5) return -1;
    const int lc = props % 9;
    int lp = (props / 9) % 5, pb = props / 45;
    // Kinds 5 and 9 hold the two position counts in the opposite order.
    if (kind != 1) {
        const int t = lp;
        lp = pb;
        pb = t;
    }
    Model model;
    if (!makeModel(kind, modelFlags, &model)) return -1;
    return decodeRange(r.p + r.pos, r.size - r.pos, out, limit, model, lc, lp, pb);
}

}  // namespace

bool is_tek(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    // The size test comes first so memcmp reads no more than was given.
    return size >= kHeader && (p[0] == 0x83 || p[0] == 0x85 || p[0] == 0x89) && std::memcmp(p + 1, kSignature, 15) == 0;
}

int tek_getsize(const void* head, int size) {
    if (!head || size < kHeader || !is_tek(head, static_cast<size_t>(size))) return -1;
    // The reader is bounded to kTekProbe bytes, so the size number must end within them.
    Reader r{static_cast<const uint8_t*>(head), static_cast<size_t>(size < kTekProbe ? size : kTekProbe), kHeader, false, 0, 0};
    const int64_t length = r.number();
    // number() is never negative, so only the upper bound needs a test.
    if (r.bad || length > 0x7FFFFFFF) return -1;
    return static_cast<int>(length);
}

int tek_decomp(const void* in, int inSize, void* out, int outSize) {
    if (!in || inSize < kHeader || !is_tek(in, static_cast<size_t>(inSize))) return -1;
    Reader r{static_cast<const uint8_t*>(in), static_cast<size_t>(inSize), kHeader, false, 0, 0};
    const int64_t length = r.number();
    if (r.bad) return -1;
    // A stated size of 0 succeeds with nothing written, even when out is null.
    if (length <= 0) return 0;
    if (!out || length > outSize) return -1;
    auto* o = static_cast<uint8_t*>(out);
    switch (static_cast<const uint8_t*>(in)[0]) {
        case 0x83: return commonParameters(r, length) ? unpack83(r, o, length) : -1;
        case 0x85: return commonParameters(r, length) ? unpack85(r, o, length) : -1;
        // is_tek admits only three variant bytes, so the default is 0x89.
        default: return unpack89(r, o, length);
    }
}

}  // namespace koru
