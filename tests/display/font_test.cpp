/*
 * Tests for the font layer. They cover how Shift JIS double-byte codes map to the glyph table, how
 * pitch, line height and text grid follow from margins, zoom and field rendering, and how fonts
 * load from FONTX2 files, gzip and tek packing, Windows raster files and the ROM font. Other tests
 * cover drawing of glyphs, strings, control-code substitutes and markup, and allocation
 * bookkeeping. Builder functions assemble font files in memory; tests write them into the host
 * file tree and load them by device path. Helpers read pixels back from the drawing buffer with
 * gsDownload and turn an area into rows of '#' for comparison. The fixture sets a 640x480 frame
 * mode and a known font state, and frees the fonts after each test.
 */
#include "display/font.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/tek_writer.h"

#include "display/draw.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <climits>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace koru;

namespace {

constexpr uint32_t kInk = 0x0000FF;      // 24-bit settings colours, as screens pass them
constexpr uint32_t kOther = 0x00FF00;
// Black with alpha byte 0x80, used to clear the screen.
constexpr uint32_t kBlack = 0x80000000;

// ---- Font file builders ----

void put16(std::string& s, size_t at, unsigned v) {
    if (s.size() < at + 2) s.resize(at + 2, '\0');
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
// The low half goes first, giving a little-endian 32-bit field.
void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// Glyph rows as text ('#' set), packed most significant bit first.
std::string packRows(const std::vector<std::string>& rows, int width) {
    // Each row takes (width + 7) / 8 bytes. Column c sets bit 0x80 >> (c % 8) of byte c / 8 of its
    // row; for width 12, column 9 sets 0x40 of the row's second byte. Columns missing from a short
    // row stay clear.
    const int bytesPerRow = (width + 7) / 8;
    std::string out(rows.size() * bytesPerRow, '\0');
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < width && c < static_cast<int>(rows[r].size()); ++c)
            if (rows[r][c] == '#') out[r * bytesPerRow + c / 8] |= static_cast<char>(0x80 >> (c % 8));
    return out;
}

// Layout: the six-byte magic, the name padded with spaces to eight bytes, then one byte each for
// width, height and code type. That makes 17 bytes, which is why glyph data starts at offset 17.
std::string fontx2Header(const char* name, int width, int height, int codeType) {
    std::string s = "FONTX2";
    std::string n(name);
    n.resize(8, ' ');
    s += n;
    s += static_cast<char>(width);
    s += static_cast<char>(height);
    s += static_cast<char>(codeType);
    return s;
}

// Single-byte FONTX2 with the given glyphs (others blank).
std::string fontx2Single(int width, int height, const std::vector<std::pair<int, std::vector<std::string>>>& glyphs) {
    std::string s = fontx2Header("TESTSB", width, height, 0);
    const size_t bytes = static_cast<size_t>((width + 7) / 8) * height;
    // Room for all 256 codes at (width + 7) / 8 * height bytes each; code n starts at 17 + n *
    // bytes.
    s.resize(17 + 256 * bytes, '\0');
    for (const auto& [code, rows] : glyphs) s.replace(17 + code * bytes, bytes, packRows(rows, width));
    return s;
}

struct Block {
    unsigned start, end;
};
// Double-byte FONTX2: blocks, then one glyph per code of each block; glyph n's first byte is
// n + 1 so tests can tell glyphs apart.
std::string fontx2Double(int width, int height, const std::vector<Block>& blocks) {
    std::string s = fontx2Header("TESTDB", width, height, 1);
    // After the header comes a block count byte, then a 16-bit start and end per block, then the
    // glyphs. Each code from start to end inclusive takes one glyph, whether or not it is a valid
    // code.
    s += static_cast<char>(blocks.size());
    for (const auto& b : blocks) {
        put16(s, s.size(), b.start);
        put16(s, s.size(), b.end);
    }
    const size_t bytes = static_cast<size_t>((width + 7) / 8) * height;
    int n = 0;
    for (const auto& b : blocks)
        for (unsigned code = b.start; code <= b.end; ++code, ++n) {
            std::string g(bytes, '\0');
            g[0] = static_cast<char>(n + 1);
            s += g;
        }
    return s;
}

struct FntGlyph {
    int code;
    int width;
    std::vector<std::string> rows;
};
// Windows 2.0 raster font: proportional, glyphs from `first` to `last` (the table holds an
// entry per code; codes without a glyph get width 0). Wide glyphs are stored column by column.
std::string winFnt(int height, int first, int last, const std::vector<FntGlyph>& glyphs) {
    // A 0x76-byte header. The fields set are the version at 0, type at 0x42, pixel width at 0x56,
    // height at 0x58, widest glyph at 0x5D, first and last code at 0x5F and 0x60, the face name's
    // offset at 0x69 and the offset just past the face name at 0x71.
    std::string s(0x76, '\0');
    put16(s, 0, 0x0200);
    put16(s, 0x42, 0);       // raster
    put16(s, 0x56, 0);       // proportional
    put16(s, 0x58, static_cast<unsigned>(height));
    int widest = 0;
    for (const auto& g : glyphs) widest = std::max(widest, g.width);
    put16(s, 0x5D, static_cast<unsigned>(widest));
    s[0x5F] = static_cast<char>(first);
    s[0x60] = static_cast<char>(last);
    // The table holds last - first + 2 entries of four bytes each, a 16-bit width and a 16-bit
    // offset. The extra entry stays zero. For 'A'..'C' that is four entries, from 0x76 to 0x86,
    // with the face name at 0x86.
    const size_t table = 0x76, entries = static_cast<size_t>(last - first + 2);
    const size_t face = table + 4 * entries;
    put32(s, 0x69, static_cast<uint32_t>(face));
    s.resize(face);
    s += "Testfont";
    s += '\0';
    put32(s, 0x71, static_cast<uint32_t>(s.size()));
    for (int code = first; code <= last; ++code) {
        const FntGlyph* g = nullptr;
        for (const auto& c : glyphs)
            if (c.code == code) g = &c;
        const size_t entry = table + 4 * static_cast<size_t>(code - first);
        // A code without a glyph keeps an all-zero entry.
        if (!g) continue;
        const size_t at = s.size();
        put16(s, entry, static_cast<unsigned>(g->width));
        put16(s, entry + 2, static_cast<unsigned>(at));
        const std::string rowMajor = packRows(g->rows, g->width);
        const int columns = (g->width + 7) / 8;
        // The bytes go column by column: for width 12 and height 4, the four bytes of column 0
        // come first, then the four of column 1.
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < height; ++r) s += rowMajor[static_cast<size_t>(r * columns + c)];
    }
    return s;
}

// ---- Picture helpers ----

uint32_t pixel(int x, int y) {
    // gsDownload copies one pixel in the buffer's own format. The 32-bit case uses three of the
    // four bytes, and the 16-bit case uses two.
    uint8_t px[4] = {};
    platform::gsDownload(screen.fbAddress[screen.drawBuffer], screen.width, screen.psm, x, y, 1, 1, px);
    if (screen.psm == platform::GS_PSM_CT16) {
        const unsigned v = px[0] | px[1] << 8;
        // Each 5-bit channel is moved to the top of its 8-bit byte, with red in the low byte; for
        // example a full channel 0x1F reads as 0xF8.
        return (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19;
    }
    return px[0] | px[1] << 8 | px[2] << 16;
}

// The area as rows of '#' where the pixel has the colour (24-bit), '.' elsewhere.
std::vector<std::string> picture(int x, int y, int w, int h, uint32_t colour) {
    std::vector<std::string> rows;
    for (int r = 0; r < h; ++r) {
        std::string row;
        // The colour is masked to 24 bits so it can be compared with pixel(), which drops alpha.
        for (int c = 0; c < w; ++c) row += pixel(x + c, y + r) == (colour & 0xFFFFFF) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Counts pixels that are not black in the area.
int inkCount(int x, int y, int w, int h) {
    int n = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) n += pixel(x + c, y + r) != 0;
    return n;
}

class FontTest : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        vmode(16);   // 640x480 progressive
        ASSERT_EQ(screen.fieldRendering, 0);
        setFlickerControl(0);
        setFontZoom(0, 0);
        setFontBold(0);
        setDisableCtrlChars(1);
        // All six metrics are zeroed before the char and line margins are set to 2 and 4, the same
        // values freeFonts restores.
        for (int kind = 0; kind < 6; ++kind) setFontMetric(kind, 0);
        setFontMetric(FONT_CHAR_MARGIN, 2);
        setFontMetric(FONT_LINE_MARGIN, 4);
        // Starts each test on a black screen, so picture() and inkCount see only what the test
        // draws.
        clear();
    }
    void TearDown() override {
        // Frees the fonts so that no glyph data or allocations carry over into the next test.
        freeFonts();
        HostFixture::TearDown();
    }
    void clear() { fillRect(0, 0, screen.width, screen.height, kBlack); }
    void loadSystemFonts() {
        // "systemfont" loads the ROM font into each slot.
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
        ASSERT_EQ(loadKanjiFont("systemfont"), 0);
    }
};

// A 5 by 6 glyph, used in fonts with larger cells so that the blank right column and bottom row
// can be checked.
const std::vector<std::string> kGlyphA = {"..#..", ".#.#.", "#...#", "#####", "#...#", "#...#"};

}  // namespace

// ---- Glyph index ----

TEST(FontIndex, DoubleByteCodesMapToTheGlyphTable) {
    struct {
        unsigned lead, trail;
        int index;
    } cases[] = {
        {0x81, 0x40, 256},
        {0x81, 0x7E, 256 + 62},
        {0x81, 0x7F, -1},              // never a trail byte
        {0x81, 0x80, 256 + 63},
        {0x81, 0xFC, 256 + 187},
        {0x81, 0x3F, -1},
        {0x81, 0xFD, -1},
        {0x81, 0x20, -1},
        {0x9F, 0xFC, 256 + 30 * 188 + 187},
        {0xA0, 0x40, -1},               // half-width katakana range is not a lead byte
        {0xDF, 0x40, -1},
        {0xE0, 0x40, 256 + 31 * 188},   // lead index 31 follows 0x9F's 30
        {0xFC, 0xFC, kGlyphCount - 1},
        {0x80, 0x40, -1},
        {0xFD, 0x40, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.lead << " " << c.trail);
        EXPECT_EQ(sjisGlyphIndex(c.lead, c.trail), c.index);
    }
}

// ---- Metrics ----

TEST_F(FontTest, MetricsFollowMarginsAndZoom) {
    loadSystemFonts();
    EXPECT_EQ(charPitch, 10);
    EXPECT_EQ(linePitch, 20);
    EXPECT_EQ(kanjiAdvance, 20);
    EXPECT_EQ(textRows, 24);
    EXPECT_EQ(textColumns, 64);
    EXPECT_EQ(topOffset, (480 - 20 * 23) / 2);

    struct {
        const char* what;
        int charMargin, lineMargin, zoomH, zoomV;
        int pitch, line, kanji, asciiW, asciiH;
    } cases[] = {
        {"char margin -1", -1, 4, 0, 0, 7, 20, 14, 8, 16},
        {"zoom -1 doubles", 2, 4, -1, -1, 18, 36, 36, 16, 32},
        {"zoom -2 triples", 0, 0, -2, -2, 24, 48, 48, 24, 48},
        {"zoom 1 halves", 2, 4, 1, 1, 6, 12, 12, 4, 8},
        {"zoom 2 rounds up", 0, 0, 2, 2, 3, 6, 6, 3, 6},   // 8/3 -> 3, 16/3 -> 6
        {"pitch at least 1", -20, -30, 0, 0, 1, 1, -24, 8, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setFontMetric(FONT_CHAR_MARGIN, c.charMargin);
        setFontMetric(FONT_LINE_MARGIN, c.lineMargin);
        setFontZoom(c.zoomH, c.zoomV);
        EXPECT_EQ(charPitch, c.pitch);
        EXPECT_EQ(linePitch, c.line);
        EXPECT_EQ(kanjiAdvance, c.kanji);
        EXPECT_EQ(glyphWidth(GLYPH_ASCII_WIDTH), c.asciiW);
        EXPECT_EQ(glyphWidth(GLYPH_ASCII_HEIGHT), c.asciiH);
        EXPECT_EQ(textRows, 480 / c.line);
        EXPECT_EQ(textColumns, 640 / c.pitch);
    }
    // Margins and zoom do not change the kanji glyph width. Metric kinds run 0..5; kind 6 or -1,
    // and glyph width kind 4, give -1.
    EXPECT_EQ(glyphWidth(GLYPH_KANJI_WIDTH), 16);
    EXPECT_EQ(glyphWidth(4), -1);
    EXPECT_EQ(setFontMetric(6, 1), -1);
    EXPECT_EQ(getFontMetric(-1), -1);
    // Kanji margins may be negative and are kept as given.
    setFontMetric(FONT_KANJI_MARGIN_LEFT, -3);
    EXPECT_EQ(getFontMetric(FONT_KANJI_MARGIN_LEFT), -3);
}

TEST_F(FontTest, FieldRenderingHalvesTheLineHeight) {
    loadSystemFonts();
    vmode(1);   // interlaced TV mode
    if (!screen.fieldRendering) GTEST_SKIP() << "mode 1 is not field-rendered here";
    struct {
        int zoomV, line;
    } cases[] = {{0, 8 + 4}, {-1, 16 + 4}, {1, 4 + 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoomV);
        setFontZoom(0, c.zoomV);
        EXPECT_EQ(linePitch, c.line);
        EXPECT_EQ(textRows, screen.height / c.line);
    }
}

// ---- Loading ----

TEST_F(FontTest, LoadsSingleByteFontx2) {
    // The writeHostFile path under "mass/" is what the "mass:/" device path reads.
    writeHostFile("mass/FONT/SB.FNT", fontx2Single(6, 7, {{'A', kGlyphA}}));
    ASSERT_EQ(loadAsciiFont("mass:/FONT/SB.FNT"), 0);
    EXPECT_STREQ(fontName(0), "TESTSB  ");
    EXPECT_TRUE(glyphTable['A'].flags & GLYPH_INK);
    EXPECT_FALSE(glyphTable['B'].flags & GLYPH_INK);
    EXPECT_EQ(glyphTable['A'].width, 6);
    EXPECT_EQ(glyphTable['A'].height, 7);
    // The pitch follows the loaded cell width: 6 + 2 = 8.
    EXPECT_EQ(charPitch, 8);
    drawChar('A', 20, 30, kInk, kOther, nullptr);
    // The 5 by 6 glyph sits in a 6 by 7 cell, so the last column and row stay blank.
    const std::vector<std::string> want = {"..#...", ".#.#..", "#...#.", "#####.", "#...#.", "#...#.", "......"};
    EXPECT_EQ(picture(20, 30, 6, 7, kInk), want);
}

TEST_F(FontTest, LoadsDoubleByteFontx2ByBlocks) {
    // 0x817F is no code but still takes a glyph; 0x8180 therefore gets glyph 2.
    writeHostFile("mass/DB.FNT", fontx2Double(16, 16, {{0x817E, 0x8180}, {0x889F, 0x88A0}}));
    ASSERT_EQ(loadKanjiFont("mass:/DB.FNT"), 0);
    struct {
        unsigned lead, trail;
        int firstByte;
    } cases[] = {{0x81, 0x7E, 1}, {0x81, 0x80, 3}, {0x88, 0x9F, 4}, {0x88, 0xA0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.lead << c.trail);
        const int index = sjisGlyphIndex(c.lead, c.trail);
        ASSERT_NE(glyphBitmap(index), nullptr);
        EXPECT_EQ(glyphBitmap(index)[0], c.firstByte);
        EXPECT_TRUE(glyphTable[index].flags & GLYPH_INK);
    }
    // A code outside every block has no bitmap.
    EXPECT_EQ(glyphBitmap(sjisGlyphIndex(0x81, 0x40)), nullptr);
    EXPECT_EQ(glyphWidth(GLYPH_KANJI_WIDTH), 16);
}

TEST_F(FontTest, LoadsGzipAndTekPackedFonts) {
    const std::string single = fontx2Single(6, 7, {{'A', kGlyphA}});
    const test::Bytes plain(single.begin(), single.end());
    // gzip wrapping of deflate data, and tek encoding, both decode to the same FONTX2 bytes, so
    // both must give the same font.
    const test::Bytes gz = test::gzipWrap(test::zlibDeflate(plain, 9), plain);
    const test::TekBytes tek = test::tekEncode85(plain);
    for (const test::Bytes& packed : {gz, tek}) {
        // Each format is written over the same file name and loaded in turn.
        writeHostFile("mass/PACKED.FNT", std::string(packed.begin(), packed.end()));
        ASSERT_EQ(loadAsciiFont("mass:/PACKED.FNT"), 0);
        EXPECT_STREQ(fontName(0), "TESTSB  ");
        EXPECT_TRUE(glyphTable['A'].flags & GLYPH_INK);
    }
}

TEST_F(FontTest, RefusesFilesThatAreNotFontsOfTheSlot) {
    const std::string single = fontx2Single(8, 8, {{'A', kGlyphA}});
    const std::string dbl = fontx2Double(16, 16, {{0x8140, 0x8141}});
    std::string badMagic = single;
    badMagic[0] = 'G';
    // A gzip header followed by bytes that are not deflate data.
    std::string gzip = std::string("\x1F\x8B\x08\x00", 4) + single;
    // A tek header followed by bytes that are not tek data.
    std::string tek = std::string("\x89\xFF\xFF\xFF\x01\x00\x00\x00OSASKCMP", 16) + single;
    // 19 bytes is the 17-byte header, the count byte and one byte of a block that needs four.
    std::string truncated = dbl.substr(0, 19);   // promises 1 block, holds half of it
    struct {
        const char* what;
        bool kanji;
        std::string bytes;
    } cases[] = {
        {"double-byte file in the single-byte slot", false, dbl},
        {"single-byte file in the double-byte slot", true, single},
        {"bad magic", false, badMagic},
        {"broken gzip", false, gzip},
        {"broken tek", true, tek},
        {"empty", false, ""},
        {"short header", true, truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeHostFile("mass/X.FNT", c.bytes);
        const int rc = c.kanji ? loadKanjiFont("mass:/X.FNT") : loadAsciiFont("mass:/X.FNT");
        EXPECT_EQ(rc, -1);
        // After each refused load the slot's name is empty, so no part of a refused file is kept.
        EXPECT_STREQ(fontName(c.kanji ? 1 : 0), "");
    }
    // A file that does not exist and a null path are refused too.
    EXPECT_EQ(loadAsciiFont("mass:/NONE.FNT"), -1);
    EXPECT_EQ(loadKanjiFont(nullptr), -1);
}

TEST_F(FontTest, FailedLoadLeavesTheSlotEmptyAndFallbackWorks) {
    loadSystemFonts();
    writeHostFile("mass/BAD.FNT", "FONTX2 not really");
    EXPECT_EQ(loadAsciiFont("mass:/BAD.FNT"), -1);
    // The failed load emptied the single-byte slot that held the ROM font, so 'A' has neither ink
    // nor a bitmap.
    EXPECT_FALSE(glyphTable['A'].flags & GLYPH_INK);
    EXPECT_EQ(glyphBitmap('A'), nullptr);
    drawString("AAAA", TEXT_SINGLE_BYTE, 0, 0, kInk, kInk, nullptr, 0);   // draws nothing, no crash
    EXPECT_EQ(inkCount(0, 0, 64, 20), 0);
    ASSERT_EQ(loadAsciiFont("systemfont"), 0);
    EXPECT_TRUE(glyphTable['A'].flags & GLYPH_INK);
}

TEST_F(FontTest, CardPathTriesTheSecondCard) {
    // The first card exists but has no such file, so the loader goes on to mc1.
    makeHostFolder("mc0");
    writeHostFile("mc1/FONTS/K.FNT", fontx2Double(16, 16, {{0x8140, 0x8142}}));
    ASSERT_EQ(loadKanjiFont("mc:/FONTS/K.FNT"), 0);
    EXPECT_STREQ(fontName(1), "TESTDB  ");

    // A file without a font header on the first card does not hide the second.
    writeHostFile("mc0/FONTS/A.FNT", "not a font at all, just text");
    writeHostFile("mc1/FONTS/A.FNT", fontx2Single(8, 8, {{'A', kGlyphA}}));
    ASSERT_EQ(loadAsciiFont("mc:/FONTS/A.FNT"), 0);
    EXPECT_STREQ(fontName(0), "TESTSB  ");

    EXPECT_EQ(loadAsciiFont("mc:/FONTS/MISSING.FNT"), -1);
}

TEST_F(FontTest, LoadsProportionalWindowsRasterFont) {
    // 12 pixels wide, so each row takes two bytes, stored as two separate columns in the file.
    const std::vector<std::string> wide = {
        "############",   // 12 pixels: two byte columns in the file
        "#..........#",
        "#.########.#",
        "############",
    };
    writeHostFile("host/PROP.FNT", winFnt(4, 'A', 'C',
                                          {{'A', 3, {"###", "#.#", "###", "#.#"}},
                                           {'B', 12, wide},
                                           {'C', 1, {"#", "#", "#", "#"}}}));
    ASSERT_EQ(loadAsciiFont("host:PROP.FNT"), 0);
    EXPECT_STREQ(fontName(0), "Testfont");
    EXPECT_EQ(glyphTable['A'].width, 3);
    EXPECT_EQ(glyphTable['B'].width, 12);
    EXPECT_EQ(glyphTable['C'].width, 1);
    EXPECT_EQ(glyphTable['B'].height, 4);
    EXPECT_EQ(glyphWidth(GLYPH_ASCII_WIDTH), 12);   // the widest glyph

    // Drawn from the column-by-column data, the glyph must come out row by row exactly as given.
    drawChar('B', 10, 10, kInk, kOther, nullptr);
    std::vector<std::string> got = picture(10, 10, 12, 4, kInk);
    EXPECT_EQ(got, wide);
    // Codes outside first..last draw nothing.
    clear();
    drawChar('@', 10, 10, kInk, kInk, nullptr);
    drawChar('D', 30, 10, kInk, kInk, nullptr);
    EXPECT_EQ(inkCount(0, 0, 60, 30), 0);
    // 'D' lies past the last code, so its table entry has no ink.
    EXPECT_FALSE(glyphTable['D'].flags & GLYPH_INK);
}

TEST_F(FontTest, RasterFontHeaderChecks) {
    // Each case changes one byte of a valid font; at 0 means unchanged. Byte 1 set to 3 turns the
    // version 0x0200 into 0x0300. A nonzero type, italic 2 or strike-out 7, or a nonzero byte at
    // 0x75, is refused, while underline 1 is accepted.
    const std::string good = winFnt(4, 'A', 'A', {{'A', 3, {"###", "#.#", "###", "#.#"}}});
    struct {
        const char* what;
        size_t at;
        char value;
        int rc;
    } cases[] = {{"as built", 0, 0, 0},       {"version 3", 1, 3, -1},     {"vector type", 0x42, 1, -1},
                 {"italic 2", 0x50, 2, -1},   {"underline 1", 0x51, 1, 0}, {"strike-out 7", 0x52, 7, -1},
                 {"reserved byte", 0x75, 1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = good;
        if (c.at) f[c.at] = c.value;
        writeHostFile("mass/W.FNT", f);
        EXPECT_EQ(loadAsciiFont("mass:/W.FNT"), c.rc);
    }
    // Raster fonts serve the single-byte slot only.
    EXPECT_EQ(loadKanjiFont("mass:/W.FNT"), -1);
}

TEST_F(FontTest, RomFontComesFromKrom) {
    loadSystemFonts();
    // Both slots take names from the ROM image, the kanji slot with the "_k" suffix.
    EXPECT_STREQ(fontName(0), "KROM");
    EXPECT_STREQ(fontName(1), "KROM_k");
    EXPECT_EQ(glyphTable['A'].width, 8);
    EXPECT_EQ(glyphTable['A'].height, 16);
    EXPECT_TRUE(glyphTable['A'].flags & GLYPH_INK);
    EXPECT_FALSE(glyphTable[' '].flags & GLYPH_INK);
    EXPECT_FALSE(glyphTable[0xB1].flags & GLYPH_INK);   // half-width kana are not in the ROM
    // The cell is 16 rows tall, and the last row of 'A' holds no ink.
    EXPECT_EQ(glyphBitmap('A')[15], 0);                 // the sixteenth row stays empty

    struct {
        const char* what;
        unsigned lead, trail;
    } inked[] = {{"circle", 0x81, 0x9B}, {"hiragana a", 0x82, 0xA0}, {"first kanji", 0x88, 0x9F},
                 {"last kanji", 0x98, 0x72}, {"box drawing", 0x84, 0x9F}};
    for (const auto& c : inked) {
        SCOPED_TRACE(c.what);
        const int index = sjisGlyphIndex(c.lead, c.trail);
        EXPECT_TRUE(glyphTable[index].flags & GLYPH_INK);
        EXPECT_EQ(glyphTable[index].width, 16);
        // Bytes 30 and 31 are the last row of a 16 by 16 glyph at two bytes a row, and they stay
        // empty.
        EXPECT_EQ(glyphBitmap(index)[30] | glyphBitmap(index)[31], 0);
    }
    // Codes outside the ROM's blocks have no glyph.
    EXPECT_FALSE(glyphTable[sjisGlyphIndex(0x98, 0x73)].flags & GLYPH_INK);
    EXPECT_FALSE(glyphTable[sjisGlyphIndex(0xE0, 0x40)].flags & GLYPH_INK);

    drawChar('A', 0, 0, kInk, kInk, nullptr);
    EXPECT_GT(inkCount(0, 0, 8, 16), 10);

    // Loading the ROM image by its device path gives the same font as "systemfont".
    EXPECT_EQ(loadAsciiFont("rom0:KROM"), 0);
    EXPECT_STREQ(fontName(0), "KROM");
}

TEST_F(FontTest, MissingRomFontFails) {
    // Removing the ROM image from the host tree makes both slots fail to load it.
    std::remove(hostPath("rom0/KROM").c_str());
    EXPECT_EQ(loadAsciiFont("systemfont"), -1);
    EXPECT_EQ(loadKanjiFont("rom0:KROM"), -1);
}

// ---- Drawing ----

TEST_F(FontTest, BoldZoomAndFlickerShapeTheRuns) {
    writeHostFile("mass/SB.FNT", fontx2Single(4, 2, {{'x', {"#.##", ".#.."}}}));
    ASSERT_EQ(loadAsciiFont("mass:/SB.FNT"), 0);
    struct {
        const char* what;
        int bold, zoomH, zoomV;
        std::vector<std::string> want;
    } cases[] = {
        {"natural", 0, 0, 0, {"#.##..", ".#....", "......"}},
        {"bold", 1, 0, 0, {"#####.", ".##...", "......"}},
        {"zoom -1", 0, -1, -1, {"##..####", "##..####", "..##....", "..##....", "........"}},
        {"zoom 1 samples columns 0 and 2", 0, 1, 1, {"##..", "...."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        setFontBold(c.bold);
        setFontZoom(c.zoomH, c.zoomV);
        drawChar('x', 5, 5, kInk, kInk, nullptr);
        const int w = static_cast<int>(c.want[0].size()), h = static_cast<int>(c.want.size());
        EXPECT_EQ(picture(5, 5, w, h, kInk), c.want);
    }
    setFontBold(0);
    setFontZoom(0, 0);

    // Flicker control: a translucent copy one line lower under the glyph.
    clear();
    setFlickerAlpha(64);
    setFlickerControl(1);
    drawChar('x', 5, 5, kInk, kInk, nullptr);
    EXPECT_EQ(picture(5, 5, 4, 1, kInk), std::vector<std::string>{"#.##"});
    // Row 0 has ink at column 2 and row 1 does not, so (7, 6) shows only the shadow: a mix that is
    // neither black nor ink.
    const uint32_t shadow = pixel(7, 6);   // below the run at row 0, not ink in row 1
    EXPECT_NE(shadow, 0u);
    EXPECT_NE(shadow, kInk);
    // The glyph is drawn over its shadow, so row 1's own ink keeps the ink colour.
    EXPECT_EQ(pixel(6, 6), kInk);          // ink of row 1 stays ink
    EXPECT_NE(pixel(6, 7), 0u);            // and has its own shadow
    setFlickerControl(0);
}

TEST_F(FontTest, FieldRenderingDrawsTheRowsOfTheCurrentField) {
    writeHostFile("mass/SB.FNT", fontx2Single(3, 4, {{'x', {"#..", ".#.", "..#", "###"}}}));
    ASSERT_EQ(loadAsciiFont("mass:/SB.FNT"), 0);
    vmode(1);
    if (!screen.fieldRendering) GTEST_SKIP() << "mode 1 is not field-rendered here";
    // Each field holds every second line of the zoomed glyph, so a zoomed glyph is as tall
    // on the screen as in a frame mode.
    struct {
        const char* what;
        int zoom;
        std::vector<std::string> even, odd;
    } cases[] = {
        {"natural", 0, {"#..", "..#", "..."}, {".#.", "###", "..."}},
        {"x2 shows every row in both fields", -1,
         {"##....", "..##..", "....##", "######", "......"}, {"##....", "..##..", "....##", "######", "......"}},
        {"1/2 keeps rows 0 and 2, one per field", 1, {"#.", ".."}, {".#", ".."}},
    };
    for (const auto& c : cases) {
        for (int pass = 0; pass < 2; ++pass) {
            // drawBuffer & 1 selects the field being drawn. The even field takes glyph rows 0, 2
            // and so on; the odd field takes rows 1, 3 and so on.
            SCOPED_TRACE(testing::Message() << c.what << ", field " << (screen.drawBuffer & 1));
            clear();
            // With zoom 1, column and row sampling keep rows 0 and 2 and columns 0 and 2: "#.."
            // becomes "#." in the even field, and "..#" becomes ".#" in the odd field.
            setFontZoom(c.zoom, c.zoom);
            drawChar('x', 4, 4, kInk, kInk, nullptr);
            const auto& want = screen.drawBuffer & 1 ? c.odd : c.even;
            EXPECT_EQ(picture(4, 4, static_cast<int>(want[0].size()), static_cast<int>(want.size()), kInk), want);
            // present moves drawing to the other buffer, and so to the other field, for the second
            // pass.
            present();   // the other field next
        }
    }
}

TEST_F(FontTest, ExtremeMarginsAreClampedWhereTheyApply) {
    loadSystemFonts();
    // A char margin of INT_MAX must not wrap: the kanji advance stays above the pitch. A line
    // margin of INT_MIN still leaves a line of 1.
    setFontMetric(FONT_CHAR_MARGIN, INT_MAX);
    setFontMetric(FONT_LINE_MARGIN, INT_MIN);
    setFontMetric(FONT_ASCII_MARGIN_LEFT, INT_MAX);
    EXPECT_GT(kanjiAdvance, charPitch);
    EXPECT_EQ(linePitch, 1);
    // The stored margins stay far beyond the screen width, on each side.
    EXPECT_GT(getFontMetric(FONT_CHAR_MARGIN), 640);
    EXPECT_LT(getFontMetric(FONT_LINE_MARGIN), -640);
    // Drawing far off the screen draws nothing and ends on a position that did not wrap.
    EXPECT_GT(drawString("AB", 0, 0, kInk), 0);
    EXPECT_EQ(inkCount(0, 0, screen.width, screen.height), 0);
}

TEST_F(FontTest, DrawStringSqueezesToTheRightLimit) {
    loadSystemFonts();
    const std::string text = "ABCDEFGHIJ";
    // Ten characters at pitch 10 end at 100. With a right limit of 60 starting from x 10, the
    // pitch is squeezed to 5: 10 + 10 * 5 = 60.
    EXPECT_EQ(drawString(text.c_str(), TEXT_SJIS, 0, 0, kInk, kInk, nullptr, 0), 100);
    EXPECT_EQ(drawString(text.c_str(), TEXT_SJIS, 10, 0, kInk, kInk, nullptr, 60), 10 + 50);
    // Kanji advance twice the squeezed pitch: 3 bytes into 30 pixels.
    EXPECT_EQ(drawString("\x82\xA0" "A", TEXT_SJIS, 0, 40, kInk, kInk, nullptr, 24), 24);
    EXPECT_EQ(drawString("\x82\xA0" "A", TEXT_SJIS, 0, 40, kInk, kInk, nullptr, 0), 30);
    // A limit far enough away changes nothing.
    EXPECT_EQ(drawString(text.c_str(), TEXT_SJIS, 0, 60, kInk, kInk, nullptr, 500), 100);
    // A lead byte with an invalid trail is two single-byte characters.
    EXPECT_EQ(drawString("\x81\x20", TEXT_SJIS, 0, 80, kInk, kInk, nullptr, 0), 20);
    // Mode 1 never pairs bytes.
    EXPECT_EQ(drawString("\x82\xA0", TEXT_SINGLE_BYTE, 0, 80, kInk, kInk, nullptr, 0), 20);
}

TEST_F(FontTest, DrawStringSkipsCharactersOffTheScreen) {
    loadSystemFonts();
    // The first 'A' at -4 would show its right half if it were clipped rather than skipped.
    EXPECT_EQ(drawString("AA", TEXT_SJIS, -4, 0, kInk, kInk, nullptr, 0), 16);
    EXPECT_EQ(inkCount(0, 0, 6, 16), 0);
    EXPECT_GT(inkCount(6, 0, 10, 16), 0);
    clear();
    // Characters start at 0, 10, 20 and 30; only those starting inside [10, 30) are drawn.
    drawStringClipped("AAAA", TEXT_SJIS, 0, 0, kInk, 10, 30);
    EXPECT_EQ(inkCount(0, 0, 10, 16), 0);
    EXPECT_GT(inkCount(10, 0, 20, 16), 0);
    EXPECT_EQ(inkCount(30, 0, 20, 16), 0);
}

TEST_F(FontTest, ControlCodesDrawTheirSubstitutes) {
    loadSystemFonts();
    // The reference picture: 'J' in the second colour.
    drawChar('J', 0, 0, kOther, kOther, nullptr);
    const auto j = picture(0, 0, 8, 16, kOther);
    clear();

    setDisableCtrlChars(1);
    // With control characters disabled, 0x0A draws its substitute, which matches 'J' in the second
    // colour. Code 0 draws nothing.
    drawChar(0x0A, 0, 0, kInk, kOther, nullptr);
    EXPECT_EQ(picture(0, 0, 8, 16, kOther), j);
    clear();
    drawChar(0, 0, 0, kInk, kOther, nullptr);
    EXPECT_EQ(inkCount(0, 0, 8, 16), 0);

    // With control characters on, the ROM font has no glyph of its own for 0x0A but has '*'
    // at 0x2A: the substitute is drawn, except in a same-colour pass of a plain colour.
    setDisableCtrlChars(0);
    drawChar(0x0A, 0, 0, kInk, kOther, nullptr);
    EXPECT_EQ(picture(0, 0, 8, 16, kOther), j);
    clear();
    drawChar(0x0A, 0, 0, kInk, kInk, nullptr);
    EXPECT_EQ(inkCount(0, 0, 8, 16), 0);
    // A same-colour pass in the highlight colour still draws the substitute, unlike the plain ink
    // pass just above.
    drawChar(0x0A, 0, 0, highlightTextColour(), highlightTextColour(), nullptr);
    EXPECT_GT(inkCount(0, 0, 8, 16), 0);

    // The short form: marks in the highlight colour, or in the text's own colour when that is
    // the disabled-text colour.
    clear();
    setDisableCtrlChars(1);
    drawString("\n", 0, 0, normalTextColour());
    EXPECT_EQ(picture(0, 0, 8, 16, highlightTextColour()), j);
    clear();
    drawString("\n", 0, 0, disableTextColour());
    EXPECT_EQ(picture(0, 0, 8, 16, disableTextColour()), j);

    // A caller's own table.
    clear();
    uint8_t marks[32];
    // The caller's table replaces the substitute of code 9 with 'v'; the other entries are copied
    // from kControlSubstitutes.
    std::memcpy(marks, kControlSubstitutes, 32);
    marks[9] = 'v';
    drawChar('v', 20, 0, kOther, kOther, nullptr);
    const auto v = picture(20, 0, 8, 16, kOther);
    drawString("\t", TEXT_SJIS, 0, 0, kInk, kOther, marks, 0);
    EXPECT_EQ(picture(0, 0, 8, 16, kOther), v);
}

TEST_F(FontTest, MarkupEscapesColourAndMove) {
    loadSystemFonts();
    // Palette entries 1 to 3 are the colours that escape digits 1 to 3 select.
    const uint32_t palette[10] = {0, kInk, kOther, 0x00FFFF, 0, 0, 0, 0, 0, 0};
    const auto glyph = [&](int x, uint32_t colour) { return picture(x, 0, 8, 16, colour); };
    drawChar('H', 100, 100, kInk, kInk, nullptr);
    const auto h = picture(100, 100, 8, 16, kInk);
    clear();

    struct {
        const char* what;
        std::string text;
        int endX;
        // Each case lists the x at which each 'H' must appear and its colour. Comparing with h
        // checks both the glyph's shape and its colour.
        std::vector<std::pair<int, uint32_t>> glyphs;   // x of each 'H' and its colour
    } cases[] = {
        {"plain", "HH", 16, {{0, kInk}, {8, kInk}}},
        {"push and pop", "\x1b" "2H\x1b@H", 16, {{0, kOther}, {8, kInk}}},
        {"nested pushes", "\x1b" "2\x1b" "3H\x1b@H\x1b@H", 24, {{0, 0x00FFFF}, {8, kOther}, {16, kInk}}},
        {"hex colour", "\x1b#00FF00" "xH\x1b@H", 16, {{0, 0x00FF00}, {8, 0x00FF00}}},
        {"grey for one character", "\x1b\x03HH", 16, {{0, 0x808080}, {8, kInk}}},
        {"tab", "H\tH", 28, {{0, kInk}, {20, kInk}}},
        {"move right", "H\x1b\x84H", 20, {{0, kInk}, {12, kInk}}},   // 4 eighths of 8 pixels
        {"unknown escape", "\x1bzH", 8, {{0, kInk}}},
        {"control bytes skipped", "\x01H", 8, {{0, kInk}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        EXPECT_EQ(drawMarkupString(c.text.c_str(), 0, 0, palette, 0, 640), c.endX);
        for (const auto& [x, colour] : c.glyphs) {
            SCOPED_TRACE(x);
            EXPECT_EQ(glyph(x, colour), h);
        }
    }
}

TEST_F(FontTest, MarkupUsesProportionalWidthsAndClips) {
    loadSystemFonts();
    const uint32_t palette[10] = {0, kInk, kOther};
    // Widths are indexed by glyph index, so a kanji's width sits at its sjisGlyphIndex. Width 0
    // makes a character advance nothing.
    std::vector<uint8_t> widths(kGlyphCount, 8);
    widths['i'] = 4;
    widths['x'] = 0;
    widths[sjisGlyphIndex(0x82, 0xA0)] = 12;
    EXPECT_EQ(drawMarkupString("ii", 0, 0, palette, 0, 640, widths.data()), 8);
    EXPECT_EQ(drawMarkupString("xxx", 0, 0, palette, 0, 640, widths.data()), 0);
    EXPECT_EQ(drawMarkupString("\x82\xA0" "i", 0, 0, palette, 0, 640, widths.data()), 16);
    // Fractions accumulate: width 1 of a 4-pixel (zoomed) glyph is half a pixel.
    widths['.'] = 1;
    // Without zoom, width 1 advances one pixel, so eight dots end at 8. Zoom 1 halves that: eight
    // half-pixel steps make 4, and a single half pixel rounds down to 0.
    EXPECT_EQ(drawMarkupString("........", 0, 0, palette, 0, 640, widths.data()), 8);
    setFontZoom(1, 0);
    EXPECT_EQ(drawMarkupString("........", 0, 0, palette, 0, 640, widths.data()), 4);
    EXPECT_EQ(drawMarkupString(".", 0, 0, palette, 0, 640, widths.data()), 0);
    setFontZoom(0, 0);

    clear();
    // Only characters between x 8 and 24 are drawn, so only the second and third 'H' appear.
    drawMarkupString("HHHH", 0, 0, palette, 8, 24);
    EXPECT_EQ(inkCount(0, 0, 8, 16), 0);
    EXPECT_GT(inkCount(8, 0, 8, 16), 0);
    EXPECT_GT(inkCount(16, 0, 8, 16), 0);
    EXPECT_EQ(inkCount(24, 0, 16, 16), 0);
}

TEST_F(FontTest, MarkupUnderlinesAStretch) {
    loadSystemFonts();
    const uint32_t palette[10] = {0, kInk, kOther};
    // The underline is drawn on the last row of the line.
    const int lineY = linePitch - 1;
    drawMarkupString("A\x1buBC\x1bUD", 0, 0, palette, 0, 640);
    // ESC u starts the underline and ESC U ends it, so it runs under 'B' and 'C' only, from x 8 to
    // 23.
    EXPECT_EQ(picture(0, lineY, 32, 1, kInk), std::vector<std::string>{"........################........"});
    // The '#' colour escape's extra byte acts as the modifier.
    clear();
    drawMarkupString("\x1b#0000FFuAB", 0, 0, palette, 0, 640);
    EXPECT_EQ(picture(0, lineY, 16, 1, 0x0000FF), std::vector<std::string>{"################"});
}

TEST_F(FontTest, FreeingTheFontsRestoresThePowerOnLook) {
    loadSystemFonts();
    setFontBold(0);
    setFontZoom(3, -2);
    setFontMetric(FONT_CHAR_MARGIN, 7);
    setFontMetric(FONT_LINE_MARGIN, -1);
    setFontMetric(FONT_KANJI_MARGIN_TOP, 5);
    freeFonts();
    // What the next program (or test) starts from: bold, no zoom, margins 2 and 4.
    EXPECT_EQ(getFontBold(), 1);
    EXPECT_EQ(getFontZoomH(), 0);
    EXPECT_EQ(getFontZoomV(), 0);
    EXPECT_EQ(getFontMetric(FONT_CHAR_MARGIN), 2);
    EXPECT_EQ(getFontMetric(FONT_LINE_MARGIN), 4);
    EXPECT_EQ(getFontMetric(FONT_KANJI_MARGIN_TOP), 0);
}

TEST_F(FontTest, FontsFreeEverythingTheyAllocate) {
    const int live = drawAllocator.live;
    loadSystemFonts();
    writeHostFile("mass/SB.FNT", fontx2Single(8, 8, {{'A', kGlyphA}}));
    // Loading over the ROM font must release the image it replaces, or the live count would not
    // return.
    ASSERT_EQ(loadAsciiFont("mass:/SB.FNT"), 0);   // replaces the ROM font's image
    freeFonts();
    EXPECT_EQ(drawAllocator.live, live);
    // freeFonts also drops the glyph table itself.
    EXPECT_EQ(glyphTable, nullptr);

    // A failed allocation at each step of a load fails cleanly and leaks nothing.
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        // failAllocation(nth) makes the nth allocation from now on fail, and 0 turns the failures
        // off. Each of the first three allocation steps of a kanji load must make the load return
        // -1 and leave nothing allocated after freeFonts.
        host::failAllocation(nth);
        const int rc = loadKanjiFont("systemfont");
        host::failAllocation(0);
        EXPECT_EQ(rc, -1);
        freeFonts();
        EXPECT_EQ(drawAllocator.live, live);
    }
}

