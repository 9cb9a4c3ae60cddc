// Builders for compressed test inputs: a DEFLATE bit writer with the fixed code, stored
// blocks and gzip wrapping, and zlib-made raw streams (zlib is used only by tests).
#pragma once

#include "archive/crc32.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace koru::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes bits least significant first, as DEFLATE reads them.
class BitWriter {
public:
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // A Huffman code: its bits go out most significant first.
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void alignToByte() {
        while (used_ != 0) bit(0);
    }
    void byte(uint8_t b) { bits(b, 8); }

    // Block header: BFINAL, then BTYPE.
    void header(bool final, int type) {
        bits(final ? 1 : 0, 1);
        bits(static_cast<uint32_t>(type), 2);
    }
    // A literal/length symbol of the fixed code.
    void fixedSymbol(int sym) {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + (sym - 144), 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + (sym - 280), 8);
    }
    void fixedLiteral(uint8_t b) { fixedSymbol(b); }
    void fixedEnd() { fixedSymbol(256); }
    // A match of the fixed code. `deflate64` changes what code 285 means.
    void fixedMatch(uint32_t length, uint32_t distance, bool deflate64 = false) {
        lengthCode(length, deflate64, [this](int sym) { fixedSymbol(sym); });
        distanceCode(distance, [this](int sym) { code(static_cast<uint32_t>(sym), 5); });
    }
    // A stored block with these bytes.
    void stored(bool final, const Bytes& data) {
        header(final, 0);
        alignToByte();
        const uint32_t n = static_cast<uint32_t>(data.size());
        bits(n, 16);
        bits(~n & 0xFFFF, 16);
        for (uint8_t b : data) byte(b);
    }

    Bytes finish() {
        alignToByte();
        return out_;
    }

    // Length symbol and extra bits (RFC 1951; Deflate64's code 285 takes 16 extra bits for 3+).
    template <typename Emit>
    void lengthCode(uint32_t length, bool deflate64, Emit emit) {
        static const uint16_t base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                        35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        if (deflate64 && length > 257) {   // 285: 3 + 16 bits
            emit(285);
            bits(length - 3, 16);
            return;
        }
        int i = 28;
        if (deflate64) i = 27;
        while (base[i] > length) --i;
        emit(257 + i);
        bits(length - base[i], extra[i]);
    }
    template <typename Emit>
    void distanceCode(uint32_t distance, Emit emit) {
        int d = 0;
        uint32_t base = 1;
        for (int code = 0; code < 32; ++code) {
            const int e = code < 4 ? 0 : code / 2 - 1;
            const uint32_t b = code < 4 ? static_cast<uint32_t>(code + 1)
                                        : (1u << (code / 2)) + (code % 2) * (1u << e) + 1;
            if (b > distance) break;
            d = code;
            base = b;
        }
        emit(d);
        bits(distance - base, d < 4 ? 0 : d / 2 - 1);
    }

private:
    void bit(uint32_t b) {
        if (used_ == 0) out_.push_back(0);
        out_.back() |= static_cast<uint8_t>(b << used_);
        used_ = (used_ + 1) & 7;
    }
    Bytes out_;
    int used_ = 0;
};

// A raw DEFLATE stream made by zlib.
inline Bytes zlibDeflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A gzip file around a raw stream: header with these flags and fields, then the trailer.
struct GzipFields {
    uint8_t method = 8;
    std::string name;                 // FNAME when not empty
    std::string comment;              // FCOMMENT when not empty
    std::string extra;                // FEXTRA when not empty
    bool headerCrc = false;           // FHCRC
    uint8_t flagsOr = 0;              // more flag bits (reserved ones, to test refusals)
};
inline Bytes gzipWrap(const Bytes& raw, const Bytes& original, const GzipFields& f = {}) {
    Bytes g = {0x1F, 0x8B, f.method, 0, 0x78, 0x56, 0x34, 0x12, 0, 3};
    uint8_t flags = f.flagsOr;
    if (!f.extra.empty()) {
        flags |= 0x04;
        g.push_back(static_cast<uint8_t>(f.extra.size()));
        g.push_back(static_cast<uint8_t>(f.extra.size() >> 8));
        g.insert(g.end(), f.extra.begin(), f.extra.end());
    }
    if (!f.name.empty()) {
        flags |= 0x08;
        g.insert(g.end(), f.name.begin(), f.name.end());
        g.push_back(0);
    }
    if (!f.comment.empty()) {
        flags |= 0x10;
        g.insert(g.end(), f.comment.begin(), f.comment.end());
        g.push_back(0);
    }
    if (f.headerCrc) {
        flags |= 0x02;
        g[3] = flags;
        const uint32_t c = crc32_buffer(g.data(), g.size());
        g.push_back(static_cast<uint8_t>(c));
        g.push_back(static_cast<uint8_t>(c >> 8));
    }
    g[3] = flags;
    g.insert(g.end(), raw.begin(), raw.end());
    const uint32_t crc = crc32_buffer(original.data(), original.size());
    const uint32_t size = static_cast<uint32_t>(original.size());
    for (int i = 0; i < 4; ++i) g.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) g.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return g;
}

// Test data that compresses somewhat: words, numbers and some noise, from a fixed seed.
inline Bytes sampleData(size_t size, uint32_t seed = 1) {
    static const char* words[] = {"card ", "memory ", "save ", "BADATA-SYSTEM ", "icon.sys ", "\n",
                                  "0x1F8B ", "koru ", "mass:/", "zip ", "the ", "of "};
    Bytes out;
    out.reserve(size);
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const uint32_t r = x >> 16;
        if (r % 7 == 0) {
            out.push_back(static_cast<uint8_t>(r >> 3));
        } else {
            const char* w = words[r % (sizeof words / sizeof *words)];
            while (*w && out.size() < size) out.push_back(static_cast<uint8_t>(*w++));
        }
    }
    return out;
}

}  // namespace koru::test
