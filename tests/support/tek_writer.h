// A tek encoder for tests: the container, the two kinds of numbers, and greedy encoders
// for the byte-oriented variants (0x83, 0x85) and the range-coded one (0x89, with the
// standard, second and given models).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace koru::test {

using std::size_t;

using TekBytes = std::vector<uint8_t>;

// First kind: 7 bits a byte in bits 7..1, most significant first; bit 0 set on the last.
inline void tekNumber(TekBytes& out, uint64_t v) {
    // n counts 7-bit groups, at most 9; e.g. 300 has groups 2 and 44, written as 0x04 then 0x59
    // with the stop bit set.
    int n = 1;
    while (n < 9 && (v >> (7 * n)) != 0) ++n;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) << 1 | (i == 0)));
}
// Second kind: every length starts where the shorter ones end.
inline void tekNumber2(TekBytes& out, uint64_t v) {
    // Each added byte shifts the range past all shorter codes: 128 is the first two-byte value
    // (0x00 0x01), and 300 becomes 172 after the offset, written 0x02 0x59.
    uint64_t offset = 0, step = 1;
    int n = 1;
    while (v - offset >= step * 128) {
        step *= 128;
        offset += step;
        ++n;
    }
    v -= offset;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) << 1 | (i == 0)));
}

inline TekBytes tekHeader(uint8_t variant, uint64_t size) {
    TekBytes out = {variant, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'O', 'S', 'A', 'S', 'K', 'C', 'M', 'P'};
    tekNumber(out, size);
    return out;
}
// Flags of the byte-oriented variants: window 2^(8 + w), bit 0 set; then the zero number.
inline void tekParameters(TekBytes& out, int windowBits) {
    // windowBits 20 gives the value 25, written as the single byte 0x33.
    tekNumber(out, static_cast<uint64_t>((windowBits - 8) << 1 | 1));
    tekNumber(out, 0);
}

// Greedy matches: for each position the longest earlier match of at least 3 bytes.
struct TekMatch {
    size_t length;
    size_t distance;
};
// Scans backward from the nearest position, and only a strictly longer run replaces the best, so
// among equal lengths the smallest distance wins; the run may overlap the current position, which
// codes repeats of one byte as distance 1.
inline TekMatch tekLongest(const TekBytes& d, size_t at, size_t window = 4096, size_t maxLength = 300) {
    TekMatch best{0, 0};
    const size_t first = at > window ? at - window : 0;
    for (size_t s = at; s-- > first;) {
        size_t n = 0;
        while (at + n < d.size() && n < maxLength && d[s + n] == d[at + n]) ++n;
        if (n > best.length) best = {n, at - s};
    }
    return best.length >= 3 ? best : TekMatch{0, 0};
}

// Variant 0x83: control byte (literal count, match count), literals, matches.
inline TekBytes tekEncode83(const TekBytes& d) {
    TekBytes out = tekHeader(0x83, d.size());
    tekParameters(out, 20);
    size_t at = 0;
    while (at < d.size()) {
        // The literal run grows until the next position has a match, so matches below always start
        // right after the literals.
        size_t lits = 1;   // every round starts with at least one literal
        while (at + lits < d.size() && tekLongest(d, at + lits).length == 0) ++lits;
        std::vector<TekMatch> matches;
        size_t p = at + lits;
        while (p < d.size()) {
            const TekMatch m = tekLongest(d, p);
            if (m.length == 0) break;
            matches.push_back(m);
            p += m.length;
        }
        // The low nibble holds the literal count below 16, else 0 with the count as a number
        // after; the high nibble holds 1 to 15 matches, else 0 with the count as a number. E.g. 3
        // literals and 2 matches give 0x23.
        const uint8_t t = static_cast<uint8_t>((lits < 16 ? lits : 0) | (matches.size() < 16 && !matches.empty() ? matches.size() << 4 : 0));
        out.push_back(t);
        if (lits >= 16) tekNumber(out, lits);
        if (t < 16) tekNumber(out, matches.size());
        out.insert(out.end(), d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + lits));
        at += lits;
        // Data that ends in literals leaves no matches, so the round ends here.
        if (at == d.size()) break;
        for (const TekMatch& m : matches) {
            // Distance value: (distance - 1) << 1 with a stop bit, in a nibble then bytes.
            const uint64_t v = static_cast<uint64_t>(m.distance - 1);
            const uint64_t lenValue = m.length - 1;
            // Lengths are at least 3, so the nibble is never 0 for a short length; 0 only flags a
            // length-1 value of 16 or more written as a number after the distance.
            const uint8_t high = static_cast<uint8_t>(lenValue < 16 ? lenValue << 4 : 0);
            if (v < 8) {
                // Distances 1 to 8 fit in the nibble: distance 5 gives v 4 and low bits 0x9.
                out.push_back(static_cast<uint8_t>(high | (v << 1 | 1)));
            } else {
                // Otherwise the nibble holds the top 3 bits with the stop bit clear; e.g. distance
                // 101 gives v 100, nibble 0 and one byte 0xC9.
                int extra = 1;
                while ((v >> (3 + 7 * extra)) != 0) ++extra;
                out.push_back(static_cast<uint8_t>(high | (((v >> (7 * extra)) << 1) & 15)));
                for (int i = extra - 1; i >= 0; --i)
                    out.push_back(static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) << 1 | (i == 0)));
            }
            if (lenValue >= 16) tekNumber(out, lenValue);
            at += m.length;
        }
    }
    return out;
}

// Variant 0x85: unary counts in bits (bit bytes taken from the same stream when needed),
// distances as repeats or plain values.
inline TekBytes tekEncode85(const TekBytes& d) {
    TekBytes out = tekHeader(0x85, d.size());
    tekParameters(out, 20);
    // bitByte is the index of a byte reserved in out when the previous one is full; literals and
    // numbers written meanwhile come after it, so one byte's eight bits can describe items spread
    // across later output.
    size_t bitByte = 0;
    int bitsUsed = 8;
    auto bit = [&](int b) {
        if (bitsUsed == 8) {
            bitByte = out.size();
            out.push_back(0);
            bitsUsed = 0;
        }
        out[bitByte] = static_cast<uint8_t>(out[bitByte] | b << bitsUsed++);
    };
    // Up to 16 is unary: n-1 zero bits then a one, so 3 becomes 0,0,1; larger counts are 16 zeros
    // then n-17 as a first-kind number. Literal runs and match groups both have at least one
    // element here.
    auto count = [&](size_t n) {   // n >= 1
        if (n <= 16) {
            for (size_t z = 1; z < n; ++z) bit(0);
            bit(1);
        } else {
            for (int z = 0; z < 16; ++z) bit(0);
            tekNumber(out, n - 17);
        }
    };
    // The four most recent distances, most recent first.
    uint64_t rep[4] = {1, 2, 3, 4};
    size_t at = 0;
    while (at < d.size()) {
        size_t lits = 1;
        while (at + lits < d.size() && tekLongest(d, at + lits).length == 0) ++lits;
        count(lits);
        out.insert(out.end(), d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + lits));
        at += lits;
        if (at == d.size()) break;
        std::vector<TekMatch> matches;
        size_t p = at;
        while (p < d.size()) {
            const TekMatch m = tekLongest(d, p);
            if (m.length == 0) break;
            matches.push_back(m);
            p += m.length;
        }
        count(matches.size());
        for (const TekMatch& m : matches) {
            int i = -1;
            for (int k = 0; k < 4; ++k)
                if (rep[k] == m.distance) {
                    i = k;
                    break;
                }
            uint64_t code;   // f = 2i + 1 for i < 8 (bit 0 set), else f = 2i with the high part as a number
            // A distance not in rep gets i = distance + 5; e.g. a new distance 10 gives f 30,
            // written as nibble 14 then the second-kind number 0, while rep[0] gives f 0 and code
            // 1.
            if (i < 0) i = static_cast<int>(m.distance) + 5;
            const uint64_t f = static_cast<uint64_t>(i) * 2;
            // Lengths up to 16 go in the high nibble as length-1 (16 gives 0xF0); longer ones
            // leave it 0 and follow as length-17.
            const uint64_t lenField = m.length <= 16 ? (m.length - 1) << 4 : 0;
            if (f < 16) {
                code = f | 1;
                out.push_back(static_cast<uint8_t>(lenField | code));
            } else {
                out.push_back(static_cast<uint8_t>(lenField | (f & 15)));
                tekNumber2(out, f / 16 - 1);
            }
            if (m.length > 16) tekNumber2(out, m.length - 17);
            const uint64_t distance = m.distance;
            // Index 0 leaves the list as is, 1 swaps the first two, 2 moves the third to the
            // front, and 3 or a new distance shifts all down and drops the oldest.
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
            at += m.length;
        }
    }
    return out;
}

// ---- Variant 0x89 ----

struct TekModel {
    // setOf maps each probability group to a set, and each set has its own precision and shift in
    // bit(). Model 1 trims the low 11 bits of the range before scaling and codes decisions as 1;
    // the others use the full range, code them as 0, and change sets 1 and 2.
    int kind = 1;            // 1 standard, 5 second, 9 given
    int flags = 0;           // the given model's flags byte
    uint32_t mask = 0xFFFFF800u;
    int taken = 1;
    int setOf[14] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    int spread = 0;
    int precision[32];
    int shift[32];
    TekModel(int k = 1, int f = 0) : kind(k), flags(f) {
        for (int s = 0; s < 32; ++s) precision[s] = shift[s] = 5;
        if (k == 1) return;
        mask = 0xFFFFFFFFu;
        taken = 0;
        shift[1] = 3;
        precision[2] = 9;
        shift[2] = 2;
        static const int second[14] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 18, 18, 18, 8};
        static const int given[14] = {8, 8, 10, 11, 12, 12, 14, 15, 16, 16, 18, 18, 20, 21};
        for (int g = 0; g < 14; ++g) setOf[g] = k == 5 ? second[g] : given[g];
        if (k == 9) {
            if (f & 0x04) ++setOf[1];
            if (f & 0x08) ++setOf[5];
            if (f & 0x10) ++setOf[9];
            if (f & 0x20) ++setOf[11];
            // spread widens how many sets literal bits use: bit i uses base + (i >> (3 - spread)),
            // so 0 keeps one set and 3 gives each bit its own.
            spread = f & 3;
            if (f & 0x40) {
                precision[0] = 0;
                shift[0] = 1;
            }
        }
    }
};

class TekRangeEncoder {
public:
    explicit TekRangeEncoder(const TekModel& m) : m_(m) {}
    // prob is the chance of a 1, which takes the lower bound part. pm clears the low
    // precision+shift bits before the shift, so with 5 and 5, p 0x8000 and b 1 move p by 0x400 to
    // 0x8400; the clamp keeps p within keep of 0 and 0x10000, so it fits 16 bits.
    void bit(uint16_t& prob, int set, int b) {
        const uint32_t keep = 1u << m_.precision[set];
        const uint32_t pm = ~((1u << (m_.precision[set] + m_.shift[set])) - 1);
        uint32_t p = prob;
        const uint32_t bound = static_cast<uint32_t>((static_cast<uint64_t>(range_ & m_.mask) * p) >> 16);
        if (b) {
            range_ = bound;
            p += ((0x10000 - p) & pm) >> m_.shift[set];
        } else {
            low_ += bound;
            range_ -= bound;
            p -= (p & pm) >> m_.shift[set];
        }
        if (p < keep) p = keep;
        if (p > 0x10000 - keep) p = 0x10000 - keep;
        prob = static_cast<uint16_t>(p);
        normalize();
    }
    // Equal-probability bits, most significant first, each halving the range.
    void direct(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; --i) {
            range_ >>= 1;
            if ((v >> i) & 1) low_ += range_;
            normalize();
        }
    }
    TekBytes finish() {
        // Five shifts push out the cache byte and the four bytes of low.
        for (int i = 0; i < 5; ++i) shiftLow();
        return TekBytes(out_.begin() + 1, out_.end());   // the first byte is always zero
    }
    const TekModel& model() const { return m_; }

private:
    void normalize() {
        // Keeps the range at least 2^24 by emitting one byte per 8-bit growth.
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shiftLow();
        }
    }
    void shiftLow() {
        // Bytes of 0xFF are held back (cacheSize_ counts them with the cache byte) until a carry
        // out of bit 32 is known; a carry adds one to the cache byte and wraps the held 0xFF bytes
        // to 0x00.
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
            uint8_t temp = cache_;
            do {
                out_.push_back(static_cast<uint8_t>(temp + carry));
                temp = 0xFF;
            } while (--cacheSize_ != 0);
            cache_ = static_cast<uint8_t>(low_ >> 24);
        }
        ++cacheSize_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }
    TekModel m_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
    TekBytes out_;
};

// Greedy: short repeats, repeats of the last distance, new matches and literals, coded
// with probabilities laid out like the decoder's.
inline TekBytes tekEncode89(const TekBytes& d, const TekModel& model, int props = 0x5D) {
    // 0x5D gives lc 3, lp 0 and pb 2; for models other than 1 lp and pb swap, giving lp 2 and pb
    // 0.
    const int lc = props % 9;
    int lp = (props / 9) % 5, pb = props / 45;
    if (model.kind != 1) std::swap(lp, pb);
    TekBytes out = tekHeader(0x89, d.size());
    // Unlike tekParameters no zero number follows; the model kind, props and, for model 9, its
    // flags byte come next.
    tekNumber(out, (20 - 8) << 1 | 1);    // flags: window 2^20
    out.push_back(static_cast<uint8_t>(model.kind));
    out.push_back(static_cast<uint8_t>(props));
    if (model.kind == 9) out.push_back(static_cast<uint8_t>(model.flags));

    TekRangeEncoder rc(model);
    const TekModel& m = model;
    // Every probability starts at half, 0x8000.
    auto P = [](size_t n) { return std::vector<uint16_t>(n, 0x8000); };
    std::vector<uint16_t> isMatch = P(12 * 16), isRep = P(12), isRepG0 = P(12), isRep0Long = P(12 * 16);
    std::vector<uint16_t> posSlot = P(4 * 64), specPos = P(115), align = P(16);
    // One table of 0x300 per literal context, 2^(lc + lp) of them: 8 for lc 3 and lp 0.
    std::vector<uint16_t> lit = P(size_t{0x300} << (lc + lp));
    struct Len {
        std::vector<uint16_t> choice = std::vector<uint16_t>(2, 0x8000), low = std::vector<uint16_t>(16 * 8, 0x8000),
                              mid = std::vector<uint16_t>(16 * 8, 0x8000), high = std::vector<uint16_t>(256, 0x8000);
    } len, repLen;
    auto decisionBit = [&](bool take) { return take ? m.taken : 1 - m.taken; };
    // Codes value most significant bit first, walking from index 1 so each prefix has its own
    // probability; reverseTree does the same from the least significant bit.
    auto tree = [&](uint16_t* probs, int count, int value, int set) {
        int mm = 1;
        for (int i = count - 1; i >= 0; --i) {
            const int b = (value >> i) & 1;
            rc.bit(probs[mm], set, b);
            mm = mm << 1 | b;
        }
    };
    auto reverseTree = [&](uint16_t* probs, int count, int value, int set) {
        int mm = 1;
        for (int i = 0; i < count; ++i) {
            const int b = (value >> i) & 1;
            rc.bit(probs[mm], set, b);
            mm = mm << 1 | b;
        }
    };
    auto encodeLen = [&](Len& l, int length, int posState) {
        // v 0 to 7 (lengths 2 to 9) use the low tree, 8 to 15 the mid tree, both per posState;
        // longer lengths, up to 273, code v-16 in 8 bits, e.g. length 20 as 2.
        const int v = length - 2;
        if (v < 8) {
            rc.bit(l.choice[0], m.setOf[8], 0);
            tree(&l.low[static_cast<size_t>(posState) * 8], 3, v, m.setOf[9]);
        } else if (v < 16) {
            rc.bit(l.choice[0], m.setOf[8], 1);
            rc.bit(l.choice[1], m.setOf[8], 0);
            tree(&l.mid[static_cast<size_t>(posState) * 8], 3, v - 8, m.setOf[9]);
        } else {
            rc.bit(l.choice[0], m.setOf[8], 1);
            rc.bit(l.choice[1], m.setOf[8], 1);
            tree(l.high.data(), 8, v - 16, m.setOf[10]);
        }
    };
    // The state after a literal; states 7 and up follow a match or repeat.
    static const int next[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
    int state = 0;
    size_t rep0 = 1;
    size_t at = 0;
    while (at < d.size()) {
        const int posState = static_cast<int>(at) & ((1 << pb) - 1);
        // A 4096-byte window and 273 as the longest match, the longest the length coder above can
        // express.
        TekMatch mt = at > 0 ? tekLongest(d, at, 1 << 12, 273) : TekMatch{0, 0};
        size_t repLength = 0;
        if (at >= rep0)
            while (at + repLength < d.size() && repLength < 273 && d[at + repLength] == d[at + repLength - rep0]) ++repLength;
        uint16_t& im = isMatch[static_cast<size_t>(state) * 16 + static_cast<size_t>(posState)];
        // The repeat wins unless the new match is at least two bytes longer: a repeat of 5 beats a
        // match of 6.
        if (repLength >= 2 && repLength + 1 >= mt.length) {
            rc.bit(im, m.setOf[2], decisionBit(true));
            rc.bit(isRep[static_cast<size_t>(state)], m.setOf[3], decisionBit(true));
            rc.bit(isRepG0[static_cast<size_t>(state)], m.setOf[4], decisionBit(false));
            rc.bit(isRep0Long[static_cast<size_t>(state) * 16 + static_cast<size_t>(posState)], m.setOf[7], decisionBit(true));
            encodeLen(repLen, static_cast<int>(repLength), posState);
            state = state < 7 ? 8 : 11;
            at += repLength;
            continue;
        }
        // A single byte equal to the one rep0 back, with no new match, costs only decision bits.
        if (repLength == 1 && mt.length == 0) {   // short repeat: one byte
            rc.bit(im, m.setOf[2], decisionBit(true));
            rc.bit(isRep[static_cast<size_t>(state)], m.setOf[3], decisionBit(true));
            rc.bit(isRepG0[static_cast<size_t>(state)], m.setOf[4], decisionBit(false));
            rc.bit(isRep0Long[static_cast<size_t>(state) * 16 + static_cast<size_t>(posState)], m.setOf[7], decisionBit(false));
            state = state < 7 ? 9 : 11;
            at += 1;
            continue;
        }
        if (mt.length >= 3) {
            rc.bit(im, m.setOf[2], decisionBit(true));
            rc.bit(isRep[static_cast<size_t>(state)], m.setOf[3], decisionBit(false));
            encodeLen(len, static_cast<int>(mt.length), posState);
            const uint32_t dist = static_cast<uint32_t>(mt.distance - 1);
            int slot;
            if (dist < 4) {
                slot = static_cast<int>(dist);
            } else {
                // Slot is twice the top bit's index plus the next bit: distance 100 gives dist 99,
                // top 6, slot 13, base 96 and rest 3, coded in 5 reverse bits from specPos index
                // 83.
                int top = 31;
                while (!((dist >> top) & 1)) --top;
                slot = top * 2 + static_cast<int>((dist >> (top - 1)) & 1);
            }
            // Lengths 2, 3 and 4 pick slot tables 0 to 2; all longer ones share table 3.
            const int lenState = mt.length - 2 < 3 ? static_cast<int>(mt.length) - 2 : 3;
            tree(&posSlot[static_cast<size_t>(lenState) * 64], 6, slot, m.setOf[11]);
            if (slot >= 4) {
                const int direct = (slot >> 1) - 1;
                const uint32_t base = static_cast<uint32_t>(2 | (slot & 1)) << direct;
                const uint32_t rest = dist - base;
                if (slot < 14) {
                    reverseTree(&specPos[base - static_cast<uint32_t>(slot)], direct, static_cast<int>(rest), m.setOf[12]);
                } else {
                    // From slot 14 the bits above the low four go out as direct bits and the low
                    // four through the align tree.
                    rc.direct(rest >> 4, direct - 4);
                    reverseTree(align.data(), 4, static_cast<int>(rest & 15), m.setOf[13]);
                }
            }
            rep0 = mt.distance;
            state = state < 7 ? 7 : 10;
            at += mt.length;
            continue;
        }
        // Literal.
        rc.bit(im, m.setOf[2], decisionBit(false));
        const int prev = at > 0 ? d[at - 1] : 0;
        // The context is the low lp bits of the position and the top lc bits of the previous byte:
        // with lc 3 and lp 0, a previous 0xE1 selects table 7.
        uint16_t* probs = &lit[size_t{0x300} * static_cast<size_t>(((static_cast<int>(at) & ((1 << lp) - 1)) << lc) + (prev >> (8 - lc)))];
        int symbol = 1, i = 0;
        const int value = d[at];
        if (state >= 7) {
            // A state of 7 or more only follows a match or repeat, so at is at least rep0 here;
            // bits are coded against that byte's bits until the first mismatch, then plainly.
            int matchByte = d[at - rep0];
            for (; i < 8; ++i) {
                const int matchBit = (matchByte >> 7) & 1;
                matchByte <<= 1;
                const int b = (value >> (7 - i)) & 1;
                rc.bit(probs[0x100 + (matchBit << 8) + symbol], m.setOf[1] + (i >> (3 - m.spread)), b);
                symbol = symbol << 1 | b;
                if (b != matchBit) {
                    ++i;
                    break;
                }
            }
        }
        for (; i < 8; ++i) {
            const int b = (value >> (7 - i)) & 1;
            rc.bit(probs[symbol], m.setOf[0] + (i >> (3 - m.spread)), b);
            symbol = symbol << 1 | b;
        }
        state = next[state];
        at += 1;
    }
    // Only the range coder's bytes follow the header and parameters; nothing marks the end.
    const TekBytes data = rc.finish();
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace koru::test
