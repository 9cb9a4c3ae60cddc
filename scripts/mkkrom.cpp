// Build tool: writes the console ROM font image rom0:KROM from two hex bitmap fonts.
//   mkkrom <japanese hex font> <hex font> <output>
// The image holds 3489 double-byte glyphs (16x15, 30 bytes each, in the order of the fixed
// Shift-JIS block table) from offset 0, then the 95 single-byte glyphs 0x20-0x7E (8x15, 15
// bytes each) at 0x198DE. Shift-JIS codes are turned into Unicode with the C library's iconv.
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kSingleByteOffset = 0x198DE;
constexpr int kDoubleByteGlyphs = 3489;
constexpr int kRows = 15;

struct Block {
    unsigned first, last;
};

std::vector<Block> blockTable() {
    std::vector<Block> t = {{0x8140, 0x817E}, {0x8180, 0x81AC}, {0x81B8, 0x81BF}, {0x81C8, 0x81CE},
                            {0x81DA, 0x81E8}, {0x81F0, 0x81F7}, {0x81FC, 0x81FC}, {0x824F, 0x8258},
                            {0x8260, 0x8279}, {0x8281, 0x829A}, {0x829F, 0x82F1}, {0x8340, 0x837E},
                            {0x8380, 0x8396}, {0x839F, 0x83B6}, {0x83BF, 0x83D6}, {0x8440, 0x8460},
                            {0x8470, 0x847E}, {0x8480, 0x8491}, {0x849F, 0x84BE}, {0x889F, 0x88FC}};
    for (unsigned lead = 0x89; lead <= 0x97; ++lead) {
        t.push_back({lead << 8 | 0x40, lead << 8 | 0x7E});
        t.push_back({lead << 8 | 0x80, lead << 8 | 0xFC});
    }
    t.push_back({0x9840, 0x9872});
    return t;
}

// One glyph of a hex font: 16 rows, the leftmost pixel in bit 15.
struct HexGlyph {
    uint8_t width = 0;   // 0 = none, 8 or 16
    uint16_t rows[16] = {};
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads "CODE:BITMAP" lines of the basic plane; 32 hex digits are an 8x16 glyph, 64 a 16x16.
bool readHexFont(const char* path, std::vector<HexGlyph>& font) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "mkkrom: cannot read hex font %s (install Debian's unifont package)\n", path);
        return false;
    }
    font.assign(0x10000, HexGlyph{});
    char line[512];
    int glyphs = 0;
    while (std::fgets(line, sizeof line, f)) {
        char* colon = std::strchr(line, ':');
        if (!colon) continue;
        unsigned long code = std::strtoul(line, nullptr, 16);
        if (code > 0xFFFF) continue;
        const char* hex = colon + 1;
        size_t digits = 0;
        while (hexDigit(hex[digits]) >= 0) ++digits;
        if (digits != 32 && digits != 64) continue;
        HexGlyph& g = font[code];
        g.width = digits == 32 ? 8 : 16;
        const size_t perRow = digits / 16;
        for (int r = 0; r < 16; ++r) {
            unsigned v = 0;
            for (size_t d = 0; d < perRow; ++d) v = v << 4 | static_cast<unsigned>(hexDigit(hex[r * perRow + d]));
            g.rows[r] = static_cast<uint16_t>(perRow == 2 ? v << 8 : v);
        }
        ++glyphs;
    }
    std::fclose(f);
    if (glyphs == 0) {
        std::fprintf(stderr, "mkkrom: no glyphs in hex font %s\n", path);
        return false;
    }
    return true;
}

// Unicode of a Shift-JIS code through one converter; 0 when it has none.
unsigned toUnicode(iconv_t cd, unsigned sjis) {
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char in[2] = {static_cast<char>(sjis >> 8), static_cast<char>(sjis & 0xFF)};
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 2, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != 4) return 0;
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<unsigned>(out[3]) << 24;
}

const HexGlyph* lookup(const std::vector<HexGlyph>& jp, const std::vector<HexGlyph>& base, unsigned u) {
    if (u == 0 || u > 0xFFFF) return nullptr;
    if (jp[u].width) return &jp[u];
    if (base[u].width) return &base[u];
    return nullptr;
}

// Symbols that a full-width font draws large: ± × ÷, arrows, mathematical operators,
// geometric shapes (the pad's button marks), stars and signs, the reference mark.
bool drawnLarge(unsigned u) {
    return u == 0xB1 || u == 0xD7 || u == 0xF7 || u == 0x203B || (u >= 0x2190 && u <= 0x22FF) ||
           (u >= 0x25A0 && u <= 0x26FF);
}

// A half-width glyph in a full-width cell. Strokes that run edge to edge (rules, box
// drawing) are stretched so that neighbours join. Large symbols of 4 to 8 rows are drawn at
// twice the size with strokes kept one pixel thin: each pixel goes to (2x, 2y), the pixel
// between two set neighbours is set too (diagonally only where no corner joins them), and
// full 2x2 blocks stay full. Anything else (dots, quotes, marks) sits centred.
HexGlyph widen(const HexGlyph& g, unsigned unicode) {
    bool left = false, right = false;
    int top = 16, bottom = -1, first = 8, last = -1;
    auto bit = [&](int x, int y) { return x >= 0 && x < 8 && y >= 0 && y < 16 && (g.rows[y] >> (15 - x) & 1); };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            if (bit(x, y)) {
                left |= x == 0;
                right |= x == 7;
                top = std::min(top, y), bottom = std::max(bottom, y);
                first = std::min(first, x), last = std::max(last, x);
            }
    HexGlyph w;
    w.width = 16;
    if (bottom < 0) return w;
    const int inkRows = bottom - top + 1;
    if ((left && right) || (unicode >= 0x2500 && unicode <= 0x257F)) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                if (bit(x, y)) w.rows[y] |= static_cast<uint16_t>(0xC000u >> (2 * x));
        return w;
    }
    if (!drawnLarge(unicode) || inkRows < 4 || inkRows > 8) {
        for (int y = 0; y < 16; ++y) w.rows[y] = static_cast<uint16_t>(g.rows[y] >> 4);
        return w;
    }
    const int width = 2 * (last - first) + 1, height = 2 * inkRows - 1;
    const int x0 = (16 - width) / 2;
    // Keep the symbol's middle where it was, inside the fifteen rows the ROM keeps.
    const int y0 = std::clamp((top + bottom - (height - 1)) / 2, 0, 15 - height);
    auto set = [&](int x, int y) { w.rows[y0 + y] |= static_cast<uint16_t>(0x8000u >> (x0 + x)); };
    for (int y = top; y <= bottom; ++y)
        for (int x = first; x <= last; ++x) {
            if (!bit(x, y)) continue;
            const int sx = 2 * (x - first), sy = 2 * (y - top);
            set(sx, sy);
            if (bit(x + 1, y)) set(sx + 1, sy);
            if (bit(x, y + 1)) set(sx, sy + 1);
            const bool right = bit(x + 1, y), below = bit(x, y + 1), above = bit(x, y - 1);
            if (bit(x + 1, y + 1) && (right == below) ) set(sx + 1, sy + 1);
            if (bit(x + 1, y - 1) && !right && !above) set(sx + 1, sy - 1);
        }
    return w;
}

// 15 of the 16 rows. `usualDrop` is the row that is empty in most glyphs of the set; when
// this glyph has ink there but none at the other end, the other end row goes instead.
int firstKeptRow(const HexGlyph& g, int usualDrop) {
    if (usualDrop == 15) return g.rows[15] && !g.rows[0] ? 1 : 0;
    return g.rows[0] && !g.rows[15] ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkkrom <japanese hex font> <hex font> <output KROM>\n");
        return 2;
    }
    std::vector<HexGlyph> jp, base;
    if (!readHexFont(argv[1], jp) || !readHexFont(argv[2], base)) return 1;

    iconv_t sjis = iconv_open("UCS-4LE", "SHIFT_JIS");
    iconv_t cp932 = iconv_open("UCS-4LE", "CP932");
    if (sjis == reinterpret_cast<iconv_t>(-1) && cp932 == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "mkkrom: the C library has no Shift-JIS converter\n");
        return 1;
    }

    std::vector<uint8_t> image(kSingleByteOffset + 95 * kRows, 0);
    int index = 0, drawn = 0;
    for (const Block& b : blockTable()) {
        for (unsigned code = b.first; code <= b.last; ++code, ++index) {
            // The standard mapping first; the vendor mapping often names a full-width form.
            const unsigned u1 = toUnicode(sjis, code), u2 = toUnicode(cp932, code);
            const HexGlyph* g1 = lookup(jp, base, u1);
            const HexGlyph* g2 = lookup(jp, base, u2);
            const HexGlyph* g = g1 && g1->width == 16 ? g1 : g2 && g2->width == 16 ? g2 : g1 ? g1 : g2;
            if (!g) continue;
            const HexGlyph cell = g->width == 16 ? *g : widen(*g, g == g1 ? u1 : u2);
            const int from = firstKeptRow(cell, 15);
            uint8_t* out = &image[static_cast<size_t>(index) * 2 * kRows];
            for (int r = 0; r < kRows; ++r) {
                out[2 * r] = static_cast<uint8_t>(cell.rows[from + r] >> 8);
                out[2 * r + 1] = static_cast<uint8_t>(cell.rows[from + r]);
            }
            ++drawn;
        }
    }
    if (index != kDoubleByteGlyphs) {
        std::fprintf(stderr, "mkkrom: block table holds %d codes\n", index);
        return 1;
    }
    if (sjis != reinterpret_cast<iconv_t>(-1)) iconv_close(sjis);
    if (cp932 != reinterpret_cast<iconv_t>(-1)) iconv_close(cp932);

    // Single-byte glyphs: plain ASCII, which the half-width font draws with its top row empty.
    for (unsigned code = 0x20; code <= 0x7E; ++code) {
        const HexGlyph& g = base[code].width == 8 ? base[code] : jp[code];
        if (g.width != 8) continue;
        const int from = firstKeptRow(g, 0);
        uint8_t* out = &image[kSingleByteOffset + (code - 0x20) * kRows];
        for (int r = 0; r < kRows; ++r) out[r] = static_cast<uint8_t>(g.rows[from + r] >> 8);
    }

    FILE* f = std::fopen(argv[3], "wb");
    if (!f) {
        std::fprintf(stderr, "mkkrom: cannot write %s\n", argv[3]);
        return 1;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "mkkrom: cannot write %s\n", argv[3]);
        std::remove(argv[3]);
        return 1;
    }
    std::printf("mkkrom: %d of %d double-byte glyphs\n", drawn, kDoubleByteGlyphs);
    return 0;
}
