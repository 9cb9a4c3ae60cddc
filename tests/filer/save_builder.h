// Save files of other tools built byte by byte from their published layouts, independent
// of the readers under test: .max (with its own LZ arithmetic coder, literals only), .cbs
// (zlib data through the reference library, then the fixed-key stream cipher), .sps, .psv
// (PS2 and PS1) and .mcs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace koru::test {

// The fields follow the card's order; putTime writes them after a zero byte, with the year as two
// little-endian bytes, so 2006 (0x07D6) becomes D6 07.
struct SaveTime {
    uint8_t second, minute, hour, day, month;
    uint16_t year;
};

// Attributes and both times have defaults, so a test can list only a name and data, as the hostile
// cases and seeds do. The .max builder writes neither attributes nor times.
struct SaveItem {
    std::string name;
    std::string data;
    uint16_t attr = 0x8497;
    SaveTime created{1, 2, 3, 4, 5, 2006};
    SaveTime modified{6, 7, 8, 9, 10, 2007};
};

// The folder name goes into every format's folder-name field; attr and both times reach only the
// .cbs, .sps and .psv headers.
struct SaveModel {
    std::string name = "BESLES-12345SAVE";
    uint16_t attr = 0x8427;
    SaveTime created{11, 12, 13, 14, 3, 2008};
    SaveTime modified{15, 6, 5, 4, 3, 2008};
    std::vector<SaveItem> items;
};

// Writes the low 16 bits of v little-endian at `at`. The string is first grown with zero bytes
// when too short, so header fields can be filled at fixed offsets in any order, and any gap left
// before `at` reads as zeros.
inline void put16(std::string& s, size_t at, uint32_t v) {
    if (s.size() < at + 2) s.resize(at + 2);
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}
// Same as put16 with four bytes; for example, 0x128 written at 8 gives 28 01 00 00.
inline void put32(std::string& s, size_t at, uint32_t v) {
    if (s.size() < at + 4) s.resize(at + 4);
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline void add32(std::string& s, uint32_t v) { put32(s, s.size(), v); }
// Copies at most width bytes. A shorter text leaves the rest of the field as it was, which is
// zeros when the field is new. A longer text is cut, so a full field has no terminator; a 40-byte
// name in a 32-byte field keeps 32 bytes.
inline void putText(std::string& s, size_t at, const std::string& text, size_t width) {
    if (s.size() < at + width) s.resize(at + width);
    std::memcpy(&s[at], text.data(), text.size() < width ? text.size() : width);
}
// Card time record: reserved, second, minute, hour, day, month, year (16 bits).
inline void putTime(std::string& s, size_t at, const SaveTime& t) {
    if (s.size() < at + 8) s.resize(at + 8);
    s[at] = 0;
    s[at + 1] = static_cast<char>(t.second);
    s[at + 2] = static_cast<char>(t.minute);
    s[at + 3] = static_cast<char>(t.hour);
    s[at + 4] = static_cast<char>(t.day);
    s[at + 5] = static_cast<char>(t.month);
    put16(s, at + 6, t.year);
}

// ---- .max ----

// An adaptive arithmetic coder over 314 symbols (256 literals, then copy lengths 3 to 60)
// with the published model, and copy distances over the fixed position model. Copies are
// found only at distances 1 to 16 (runs and short repeats), which is enough to exercise
// every path of a reader.
class LzLiteralCoder {
public:
    // Position p weighs 10000/(p+201), summed from the top into posCum_, so near distances get
    // wider slices: p=0 weighs 49 and p=4095 weighs 2. Symbols are ranks 1 to 314, with character
    // c starting at rank c+1 and weight 1, so cum_[0] starts at 314. freq_[0]=0 is a sentinel that
    // stops update's scan at rank 1.
    LzLiteralCoder() {
        posCum_[kWindow] = 0;
        for (int i = kWindow; i >= 1; --i) posCum_[i - 1] = posCum_[i] + 10000 / (i + 200);
        cum_[kSymbols] = 0;
        for (int s = kSymbols; s >= 1; --s) {
            symOf_[s - 1] = s;
            chOf_[s] = s - 1;
            freq_[s] = 1;
            cum_[s - 1] = cum_[s] + 1;
        }
        freq_[0] = 0;
    }
    // Greedy matching tries distances 1 to 16, never farther back than `at`, and counts up to 60
    // equal bytes. A match may overlap the text it copies, so distance 1 codes a run. Strict >
    // keeps the nearest of equal lengths. A match of 3 or more bytes sends symbol 256+length-3
    // (length 60 gives 313), then distance-1. With copies off, every byte is sent as a literal.
    std::string encode(const std::string& text, bool copies = true) {
        size_t at = 0;
        while (at < text.size()) {
            size_t bestLength = 0, bestDistance = 0;
            for (size_t d = 1; copies && d <= 16 && d <= at; ++d) {
                size_t n = 0;
                while (n < 60 && at + n < text.size() && text[at + n] == text[at + n - d]) ++n;
                if (n > bestLength) bestLength = n, bestDistance = d;
            }
            if (bestLength >= 3) {
                put(static_cast<int>(256 + bestLength - 3));
                putPosition(static_cast<int>(bestDistance - 1));
                at += bestLength;
            } else {
                put(static_cast<unsigned char>(text[at++]));
            }
        }
        // The ending adds one pending bit and emits the quarter that low_ lies in: 0 then 1 below
        // kQ1, else 1 then 0. Zero bits then fill the last byte.
        ++pending_;
        emit(low_ < kQ1 ? 0 : 1);
        while (bitCount_ % 8) out(0);
        // Nothing is reset after encoding, so each text needs a fresh coder; maxFile builds one
        // per call.
        return bytes_;
    }

private:
    static constexpr int kSymbols = 314;
    static constexpr int kWindow = 4096;
    // The interval is [0, 4*kQ1) = [0, 131072), with quarter marks at 32768, 65536 and 98304.
    // update halves the model when the total reaches kQ1-1.
    static constexpr uint32_t kQ1 = 1u << 15, kQ2 = 2 * kQ1, kQ3 = 3 * kQ1;

    // Bits go most significant first, and a new zero byte starts every eighth bit.
    void out(int bit) {
        if (bitCount_ % 8 == 0) bytes_.push_back('\0');
        if (bit) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bitCount_ % 8)));
        ++bitCount_;
    }
    // Each pending straddle step owes the opposite of the bit now resolved.
    void emit(int bit) {
        out(bit);
        for (; pending_ > 0; --pending_) out(!bit);
    }
    // Narrows to rank s's slice [cum_[s], cum_[s-1]) of the total. high_ is computed first because
    // it uses the old low_. For a first literal 'A' (rank 66, slice [248, 249) of 314), the
    // interval becomes [103521, 103939). The model is updated only after settling, so the coded
    // slice is the one held before this symbol.
    void put(int c) {
        const int s = symOf_[c];
        const uint64_t range = high_ - low_;
        high_ = low_ + static_cast<uint32_t>(range * cum_[s - 1] / cum_[0]);
        low_ += static_cast<uint32_t>(range * cum_[s] / cum_[0]);
        settle();
        update(s);
    }
    // Position p takes [posCum_[p+1], posCum_[p]) of a model that never adapts.
    void putPosition(int p) {
        const uint64_t range = high_ - low_;
        high_ = low_ + static_cast<uint32_t>(range * posCum_[p] / posCum_[0]);
        low_ += static_cast<uint32_t>(range * posCum_[p + 1] / posCum_[0]);
        settle();
    }
    // While the interval lies in one half, that half's bit is emitted. While it straddles the
    // middle within [kQ1, kQ3), a pending bit is counted and the interval shifts down a quarter.
    // Each pass doubles both ends. The loop ends once the interval spans more than the middle
    // half. For example, [103521, 103939) emits 1 and continues from [75970, 76806).
    void settle() {
        for (;;) {
            if (high_ <= kQ2) {
                emit(0);
            } else if (low_ >= kQ2) {
                emit(1);
                low_ -= kQ2;
                high_ -= kQ2;
            } else if (low_ >= kQ1 && high_ <= kQ3) {
                ++pending_;
                low_ -= kQ1;
                high_ -= kQ1;
            } else {
                break;
            }
            low_ += low_;
            high_ += high_;
        }
    }
    // At total kQ1-1, every frequency is halved rounding up, so none reaches zero, and cum_ is
    // rebuilt from the top. Ranks keep non-increasing frequencies: the lowest rank i sharing s's
    // frequency trades characters with s before it is incremented. The increment then widens slice
    // i and adds one to cum_ of every rank before it, including the total.
    void update(int s) {
        if (cum_[0] >= kQ1 - 1) {
            uint32_t c = 0;
            for (int i = kSymbols; i > 0; --i) {
                cum_[i] = c;
                freq_[i] = (freq_[i] + 1) >> 1;
                c += freq_[i];
            }
            cum_[0] = c;
        }
        int i = s;
        while (freq_[i] == freq_[i - 1]) --i;
        if (i < s) {
            const int a = chOf_[i], b = chOf_[s];
            chOf_[i] = b;
            chOf_[s] = a;
            symOf_[a] = s;
            symOf_[b] = i;
        }
        ++freq_[i];
        while (--i >= 0) ++cum_[i];
    }

    // symOf_ maps a character to its rank and chOf_ maps a rank back. cum_[r] is the total weight
    // of ranks above r, so cum_[0] is the whole.
    int symOf_[kSymbols] = {};
    int chOf_[kSymbols + 1] = {};
    uint32_t freq_[kSymbols + 1] = {};
    uint32_t cum_[kSymbols + 1] = {};
    uint32_t posCum_[kWindow + 1] = {};
    uint32_t low_ = 0, high_ = 4 * kQ1;
    // pending_ counts straddle steps whose bits are not yet known; bitCount_ places each bit
    // within its byte.
    int pending_ = 0;
    size_t bitCount_ = 0;
    std::string bytes_;
};

// CRC-32 of the gzip polynomial, a bit at a time.
inline uint32_t crcOf(const std::string& s) {
    // 0u-(crc&1) is all ones only when the low bit is set, so the polynomial is applied only then.
    // The start of all ones and the final inversion give the same value as zlib's crc32.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : s) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Header 0x5C bytes: magic, CRC-32, folder name, icon.sys name, packed size, file count,
// then the stream: its unpacked length and the coded bits.
inline std::string maxFile(const SaveModel& model, bool withCrc = true, bool copies = true) {
    // Each entry is a size word, a 32-byte name and the data, zero-padded until size+8 is a
    // multiple of 16. With 964 bytes of icon.sys the stream is at 1000, and 1008 is already a
    // multiple of 16, so no padding follows; the 33688-byte icon then ends at 34724 and gets 4
    // bytes.
    std::string plain;
    for (const auto& it : model.items) {
        add32(plain, static_cast<uint32_t>(it.data.size()));
        putText(plain, plain.size(), it.name, 32);
        plain += it.data;
        while ((plain.size() + 8) % 16) plain.push_back('\0');
    }
    const std::string coded = LzLiteralCoder().encode(plain, copies);
    std::string f;
    putText(f, 0, "Ps2PowerSave", 12);
    putText(f, 16, model.name, 32);
    putText(f, 48, "icon.sys", 32);
    // The packed size counts the coded bits plus the 4-byte unpacked length at 0x58, since the
    // coded bits start at 0x5C.
    put32(f, 0x50, static_cast<uint32_t>(coded.size() + 4));
    put32(f, 0x54, static_cast<uint32_t>(model.items.size()));
    put32(f, 0x58, static_cast<uint32_t>(plain.size()));
    f += coded;
    // The CRC is taken over the whole file while its own field is still zero, so it must be
    // written last. Without it, the field stays zero; the tests that alter sizes or cut the file
    // build it that way.
    if (withCrc) put32(f, 12, crcOf(f));
    return f;
}

// ---- .cbs ----

inline void cbsCipher(std::string& s) {
    static const uint8_t kState[256] = {
        0x5f, 0x1f, 0x85, 0x6f, 0x31, 0xaa, 0x3b, 0x18, 0x21, 0xb9, 0xce, 0x1c, 0x07, 0x4c, 0x9c, 0xb4,
        0x81, 0xb8, 0xef, 0x98, 0x59, 0xae, 0xf9, 0x26, 0xe3, 0x80, 0xa3, 0x29, 0x2d, 0x73, 0x51, 0x62,
        0x7c, 0x64, 0x46, 0xf4, 0x34, 0x1a, 0xf6, 0xe1, 0xba, 0x3a, 0x0d, 0x82, 0x79, 0x0a, 0x5c, 0x16,
        0x71, 0x49, 0x8e, 0xac, 0x8c, 0x9f, 0x35, 0x19, 0x45, 0x94, 0x3f, 0x56, 0x0c, 0x91, 0x00, 0x0b,
        0xd7, 0xb0, 0xdd, 0x39, 0x66, 0xa1, 0x76, 0x52, 0x13, 0x57, 0xf3, 0xbb, 0x4e, 0xe5, 0xdc, 0xf0,
        0x65, 0x84, 0xb2, 0xd6, 0xdf, 0x15, 0x3c, 0x63, 0x1d, 0x89, 0x14, 0xbd, 0xd2, 0x36, 0xfe, 0xb1,
        0xca, 0x8b, 0xa4, 0xc6, 0x9e, 0x67, 0x47, 0x37, 0x42, 0x6d, 0x6a, 0x03, 0x92, 0x70, 0x05, 0x7d,
        0x96, 0x2f, 0x40, 0x90, 0xc4, 0xf1, 0x3e, 0x3d, 0x01, 0xf7, 0x68, 0x1e, 0xc3, 0xfc, 0x72, 0xb5,
        0x54, 0xcf, 0xe7, 0x41, 0xe4, 0x4d, 0x83, 0x55, 0x12, 0x22, 0x09, 0x78, 0xfa, 0xde, 0xa7, 0x06,
        0x08, 0x23, 0xbf, 0x0f, 0xcc, 0xc1, 0x97, 0x61, 0xc5, 0x4a, 0xe6, 0xa0, 0x11, 0xc2, 0xea, 0x74,
        0x02, 0x87, 0xd5, 0xd1, 0x9d, 0xb7, 0x7e, 0x38, 0x60, 0x53, 0x95, 0x8d, 0x25, 0x77, 0x10, 0x5e,
        0x9b, 0x7f, 0xd8, 0x6e, 0xda, 0xa2, 0x2e, 0x20, 0x4f, 0xcd, 0x8f, 0xcb, 0xbe, 0x5a, 0xe0, 0xed,
        0x2c, 0x9a, 0xd4, 0xe2, 0xaf, 0xd0, 0xa9, 0xe8, 0xad, 0x7a, 0xbc, 0xa8, 0xf2, 0xee, 0xeb, 0xf5,
        0xa6, 0x99, 0x28, 0x24, 0x6c, 0x2b, 0x75, 0x5d, 0xf8, 0xd3, 0x86, 0x17, 0xfb, 0xc0, 0x7b, 0xb3,
        0x58, 0xdb, 0xc7, 0x4b, 0xff, 0x04, 0x50, 0xe9, 0x88, 0x69, 0xc9, 0x2a, 0xab, 0xfd, 0x5b, 0x1b,
        0x8a, 0xd9, 0xec, 0x27, 0x44, 0x0e, 0x33, 0xc8, 0x6b, 0x93, 0x32, 0x48, 0xb6, 0x30, 0x43, 0xa5,
    };
    // The fixed state is copied on every call, so each call restarts the keystream. XOR makes a
    // second pass on the output give back the input.
    uint8_t st[256];
    std::memcpy(st, kState, 256);
    unsigned i = 0, j = 0;
    for (char& c : s) {
        i = (i + 1) & 255;
        j = (j + st[i]) & 255;
        std::swap(st[i], st[j]);
        c = static_cast<char>(static_cast<uint8_t>(c) ^ st[(st[i] + st[j]) & 255]);
    }
}

// Header 0x128 bytes: "CFU\0", a word, data offset, unpacked and packed sizes, folder name,
// times, mode, title; then the ciphered zlib data of 64-byte entry headers and file bytes.
inline std::string cbsFile(const SaveModel& model) {
    // Each entry header is 64 bytes: created at 0, modified at 8, size at 16, attr at 20 and name
    // at 32. The data follows with no padding.
    std::string plain;
    for (const auto& it : model.items) {
        const size_t at = plain.size();
        putTime(plain, at, it.created);
        putTime(plain, at + 8, it.modified);
        put32(plain, at + 16, static_cast<uint32_t>(it.data.size()));
        put32(plain, at + 20, it.attr);
        putText(plain, at + 32, it.name, 32);
        plain += it.data;
    }
    // The buffer starts at compressBound's worst case, and compress2 sets packedSize to the bytes
    // it wrote, which the resize keeps.
    uLongf packedSize = compressBound(plain.size());
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(plain.data()),
              plain.size(), 9);
    packed.resize(packedSize);
    cbsCipher(packed);
    std::string f;
    // The literal is built with an explicit length so its zero byte is part of the magic.
    putText(f, 0, std::string("CFU\0", 4), 4);
    put32(f, 4, 0x1F40);
    put32(f, 8, 0x128);
    put32(f, 12, static_cast<uint32_t>(plain.size()));
    put32(f, 16, static_cast<uint32_t>(packed.size()));
    putText(f, 20, model.name, 32);
    putTime(f, 52, model.created);
    putTime(f, 60, model.modified);
    put32(f, 72, model.attr);
    putText(f, 92, "A title", 72);
    // Padding to 0x128 puts the ciphered data at the data offset stored at 8; the title ends at
    // 164, inside the header.
    f.resize(0x128);
    return f + packed;
}

// ---- .sps / .xps ----

inline std::string spsEntry(const std::string& name, uint32_t length, uint32_t mode, const SaveTime& c,
                            const SaveTime& m) {
    // The record's first word is its own length, 242. The name takes 64 bytes, then come length at
    // 66, mode at 78 and times at 82 and 90, with zeros elsewhere.
    std::string e;
    put16(e, 0, 242);
    putText(e, 2, name, 64);
    put32(e, 66, length);
    put32(e, 78, mode);
    putTime(e, 82, c);
    putTime(e, 90, m);
    e.resize(242);
    return e;
}

inline std::string spsFile(const SaveModel& model) {
    // A 13-byte length-prefixed magic, a zero word and three length-prefixed texts precede the
    // body size. The body holds the folder record, whose length field carries items+2, then each
    // item's record followed directly by its data.
    std::string f;
    add32(f, 13);
    f += "SharkPortSave";
    add32(f, 0);
    for (const std::string text : {"Title", "Description", "Comment"}) {
        add32(f, static_cast<uint32_t>(text.size()));
        f += text;
    }
    std::string body = spsEntry(model.name, static_cast<uint32_t>(model.items.size() + 2), model.attr, model.created,
                                model.modified);
    for (const auto& it : model.items)
        body += spsEntry(it.name, static_cast<uint32_t>(it.data.size()), it.attr, it.created, it.modified) + it.data;
    add32(f, static_cast<uint32_t>(body.size()));
    return f + body;
}

// ---- .psv ----

inline std::string psvHeader(uint32_t type) {
    std::string f;
    // The magic is built with an explicit length so its leading zero byte is kept. The callers
    // pass type 2 for PS2 saves and type 1 for PS1 saves.
    putText(f, 0, std::string("\0VSP", 4), 4);
    put32(f, 0x38, type == 2 ? 0x2C : 0x14);
    put32(f, 0x3C, type);
    return f;
}

inline std::string psvFile(const SaveModel& model) {
    // Folder fields sit from 0x64 to 0xA0. A 0x3C-byte record per item follows, each holding its
    // times, size, attr, name, and at +56 the absolute offset of its data.
    std::string f = psvHeader(2);
    put32(f, 0x64, static_cast<uint32_t>(model.items.size()));
    putTime(f, 0x68, model.created);
    putTime(f, 0x70, model.modified);
    put32(f, 0x78, static_cast<uint32_t>(model.items.size() + 2));
    put32(f, 0x7C, model.attr);
    putText(f, 0x80, model.name, 32);
    // With the four sample items, data starts at 0xA0+4*0x3C = 400: icon.sys fills 400 to 1364 and
    // icon.ico starts at 1364. The last record's offset field ends exactly there, so appending the
    // data matches the offsets.
    uint32_t at = static_cast<uint32_t>(0xA0 + 0x3C * model.items.size());
    for (size_t k = 0; k < model.items.size(); ++k) {
        const auto& it = model.items[k];
        const size_t info = 0xA0 + 0x3C * k;
        putTime(f, info, it.created);
        putTime(f, info + 8, it.modified);
        put32(f, info + 16, static_cast<uint32_t>(it.data.size()));
        put32(f, info + 20, it.attr);
        putText(f, info + 24, it.name, 32);
        put32(f, info + 56, at);
        at += static_cast<uint32_t>(it.data.size());
    }
    for (const auto& it : model.items) f += it.data;
    return f;
}

// A PS1 save of `blocks` blocks: "SC", an icon flag, the block count, then filler.
inline std::string ps1Blocks(int blocks) {
    // Each block is 8192 bytes. The count byte wraps past 255 blocks, and the filler i*7+3 keeps
    // the bytes from being uniform.
    std::string s(static_cast<size_t>(blocks) * 8192, '\0');
    s[0] = 'S';
    s[1] = 'C';
    s[2] = 0x11;
    s[3] = static_cast<char>(blocks);
    for (size_t i = 4; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

inline std::string psvPs1File(const std::string& name, const std::string& blocks) {
    // Both size fields hold the block bytes. The header is cut to 0x84, which matches the value at
    // 0x44, so the blocks start there; the 20-byte name ends at 0x78.
    std::string f = psvHeader(1);
    put32(f, 0x40, static_cast<uint32_t>(blocks.size()));
    put32(f, 0x44, 0x84);
    put32(f, 0x48, 0x200);
    put32(f, 0x5C, static_cast<uint32_t>(blocks.size()));
    put32(f, 0x60, 0x9003);
    putText(f, 0x64, name, 20);
    f.resize(0x84);
    return f + blocks;
}

// ---- .mcs: a PS1 directory frame (state 0x51, size, no next block, name, checksum) ----

inline std::string mcsFile(const std::string& name, const std::string& blocks) {
    // The 128-byte frame holds the size at 4 and 0xFFFF at 8. Its last byte is the XOR of bytes 0
    // to 126, so the frame must not change after it is set.
    std::string f(128, '\0');
    f[0] = 0x51;
    put32(f, 4, static_cast<uint32_t>(blocks.size()));
    put16(f, 8, 0xFFFF);
    putText(f, 10, name, 20);
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= static_cast<uint8_t>(f[i]);
    f[127] = static_cast<char>(x);
    return f + blocks;
}

}  // namespace koru::test
