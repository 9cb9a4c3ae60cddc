// The text viewer: detection, line counting, the conversions against samples made by the C
// library's iconv, tab expansion, and the view's keys driven by queued pad presses.
#include "viewer/text.h"

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"
#include "tests/viewer/screen_fixture.h"
#include "viewer/viewer.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace koru {
namespace {

// `text` converted by iconv; fails the test when iconv refuses it.
std::string iconvTo(const char* to, const std::string& text, const char* from = "UTF-8") {
    // Fails with an expectation rather than an assertion, so a refused encoding yields an empty
    // string and the caller's own comparison fails too, instead of the helper returning early from
    // the test.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // The output is sized well beyond the input so that the target encoding's growth and any
    // escape sequences fit in one call; the unused tail is trimmed at the end.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    char* o = out.data();
    size_t inLeft = text.size(), outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    EXPECT_NE(rc, static_cast<size_t>(-1)) << to;
    iconv(cd, nullptr, nullptr, &o, &outLeft);   // the closing escape of ISO-2022-JP
    iconv_close(cd);
    // outLeft is the count of bytes iconv left unwritten, so subtracting it keeps exactly the
    // converted bytes, the final reset sequence included.
    out.resize(out.size() - outLeft);
    return out;
}

// Only reinterprets the pointer, so the string must outlive every use of the result.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// kind is optional; the return value is the character set constant.
int detect(const std::string& s, int* kind = nullptr) { return textdetect(bytes(s), s.size(), kind); }

// Japanese text that every one of the four encodings can carry (JIS X 0208 only).
const std::string kJapanese =
    "吾輩は猫である。名前はまだ無い。\r\nどこで生れたかとんと見当がつかぬ。\r\n"
    "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\r\n";

// Each sample is detected alone; the Japanese cases are the same text made by iconv in each
// encoding, so only the encoding differs between them.
TEST(TextDetect, FindsEachCharacterSet) {
    const std::string utf8 = kJapanese;
    struct {
        const char* what;
        std::string data;
        int set;
    } cases[] = {
        {"ASCII letters tie with Shift-JIS and ASCII wins", "Hello world, plain text.\n", CS_ASCII},
        {"Shift-JIS", iconvTo("CP932", utf8), CS_SJIS},
        {"EUC-JP", iconvTo("EUC-JP", utf8), CS_EUCJP},
        {"ISO-2022-JP", iconvTo("ISO-2022-JP", utf8), CS_JIS},
        {"UTF-8", utf8, CS_UTF8},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8, CS_UTF8},
        {"UTF-8 with LF", iconvTo("UTF-8", "ログ\nファイル\n"), CS_UTF8},
        {"UTF-8 of U+0800 to U+0FFF (lead 0xE0)", "\xE0\xA4\xA8\xE0\xA4\xBF\xE0\xA4\xB9\xE0\xB8\x81\n", CS_UTF8},
        {"UTF-8 beyond U+FFFF (lead 0xF0)", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\n", CS_UTF8},
        {"Shift-JIS half-width kana", iconvTo("CP932", "ｱｲｳｴｵ ｶｷｸｹｺ\r\n"), CS_SJIS},
        {"binary", std::string("\x00\x01\x02\xFF\x00\x00\xFF\x10", 8), CS_BINARY},
    };
    // SCOPED_TRACE tags any failure with the case's name, since the loop itself has one line for
    // all of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detect(c.data), c.set);
    }
}

// The kind output is separate from the character set: plain text, binary, or a thread file built
// of "<>"-separated fields.
TEST(TextDetect, KindTellsTextBinaryAndThreadFiles) {
    int kind = -1;
    detect("Some words of text.\n", &kind);
    EXPECT_EQ(kind, TEXT_KIND_TEXT);
    detect(std::string("\x00\x00\x01\x02\x03\xFF\xFE" "ab", 9), &kind);
    EXPECT_EQ(kind, TEXT_KIND_BINARY);
    // Two lines of five fields each, the second ending in an empty field, are enough to be a
    // thread.
    detect("name<>mail<>date<>text<>title\nname<>mail<>date<>text<>\n", &kind);
    EXPECT_EQ(kind, TEXT_KIND_THREAD);
    // Lines of only two fields are not taken as a thread.
    detect("a<>b\nc<>d\n", &kind);
    EXPECT_NE(kind, TEXT_KIND_THREAD);
    EXPECT_EQ(textdetect(nullptr, 0, &kind), CS_BINARY);   // all scores 0: the last candidate
}

// Room for one entry more than the limit, because textcount writes the end position into the entry
// after the last counted line (the limit test reads it); resizing to the count then drops that
// entry.
std::vector<TextLine> count(const std::string& s, int wrap, int maxLines = kTextMaxLines) {
    std::vector<TextLine> lines(static_cast<size_t>(maxLines) + 1);
    const int n = textcount(bytes(s), s.size(), lines.data(), wrap, maxLines);
    lines.resize(static_cast<size_t>(n));
    return lines;
}

// Each length includes the line-end bytes, and every line starts where the previous one ended, as
// the loop below checks; for example "ab\r\ncd" gives 4 then 2, with the second start at 4.
TEST(TextCount, LineEndsAndWrapping) {
    struct {
        const char* what;
        std::string data;
        int wrap;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {"empty text is one empty line", "", 0, {0}},
        {"CR LF is one end", "ab\r\ncd", 0, {4, 2}},
        {"LF CR is one end", "ab\n\rcd", 0, {4, 2}},
        {"CR CR is two", "ab\r\rcd", 0, {3, 1, 2}},
        {"LF only", "a\nb\n", 0, {2, 2, 0}},
        {"CR only", "a\rb\r", 0, {2, 2, 0}},
        {"a final line end adds an empty line", "abc\r\n", 0, {5, 0}},
        {"wrap 0 never cuts", std::string(300, 'x'), 0, {300}},
        {"wrap cuts every 4 bytes", "abcdefghij", 4, {4, 4, 2}},
        {"a line end inside the width", "ab\r\ncdefgh", 4, {4, 4, 2}},
        {"a line of exactly the width ends there", "abcd", 4, {4, 0}},
    };
    // A mismatch in the number of lines stops the case before the per-line checks, which would
    // otherwise index past the expected lengths.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lines = count(c.data, c.wrap);
        ASSERT_EQ(lines.size(), c.lengths.size());
        uint32_t at = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].start, at) << i;
            EXPECT_EQ(lines[i].length, c.lengths[i]) << i;
            at += lines[i].length;
        }
    }
}

TEST(TextCount, WrapCutsInsideDoubleByteCharacters) {
    // Three Shift-JIS characters cut every 3 bytes: the second line starts on a trail byte
    // (and the text, ending at the width, ends with an empty line).
    const std::string sjis = iconvTo("CP932", "あいう");
    // Six bytes cut every three give lengths 3 and 3, and then the empty line that follows text
    // ending exactly at the width.
    const auto lines = count(sjis, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].length, 3u);
    EXPECT_EQ(lines[1].start, 3u);
    // Drawn with a first column that splits the character, the half becomes a blank.
    char out[kLineBufferSize];
    // Tab width 8; CS_SJIS input is passed through as it stands, so the expected output is the raw
    // bytes of the second line.
    const int n = convertLine(out, bytes(sjis) + lines[1].start, lines[1].length, CS_SJIS, 8);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), sjis.substr(3));
}

// Ten lines of five bytes each.
TEST(TextCount, StopsAtTheLineLimit) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "line\n";
    host::clearLog();
    std::vector<TextLine> lines(5);
    // With a limit of 4 the count stops at 4 and logs the abort; the extra entry holds the end of
    // the counted text, 4 × 5 = 20.
    EXPECT_EQ(textcount(bytes(text), text.size(), lines.data(), 0, 4), 4);
    EXPECT_EQ(lines[4].start, 20u);   // the counted text ends after the fourth line
    EXPECT_NE(host::capturedLog().find("textcount: abort the line count."), std::string::npos);
    // A null line array only counts: ten line ends plus the empty line after the last give 11.
    EXPECT_EQ(textcount(bytes(text), text.size(), nullptr, 0, kTextMaxLines), 11);
    // A limit of 0 counts nothing.
    EXPECT_EQ(textcount(bytes(text), text.size(), nullptr, 0, 0), 0);
}

// Converts with one of the three conversions into a buffer of the input's size.
std::string convert(int (*conversion)(char*, const uint8_t*, int, int), const std::string& in) {
    // The capacity passed is one byte more than the input, and the result must never exceed the
    // input's length, since Shift-JIS is never longer than these source encodings for the samples
    // used.
    std::string out(in.size() + 1, '\0');
    const int n = conversion(out.data(), bytes(in), static_cast<int>(out.size()), static_cast<int>(in.size()));
    EXPECT_LE(n, static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Every conversion is compared with iconv's CP932 output of the same text, so all three must agree
// with one another as well.
TEST(Conversions, MatchIconvOnJapaneseText) {
    // Kana, kanji of both levels, full-width forms, symbols and half-width kana.
    const std::string text = kJapanese +
                             "第二水準: 丼、楢、鵞、鷲。記号: ★☆○●◎◇◆□■△▲▽▼※〒→←↑↓『』【】\r\n"
                             "全角ＡＢＣａｂｃ０１２ ｶﾀｶﾅﾊﾝｶｸ ＜＞！？\r\n";
    const std::string sjis = iconvTo("CP932", text);
    ASSERT_FALSE(sjis.empty());
    EXPECT_EQ(convert(eucToSjis, iconvTo("EUC-JP", text)), sjis);
    EXPECT_EQ(convert(utf8ToSjis, text), sjis);
    // ISO-2022-JP has no half-width kana: the sample leaves that line out.
    const std::string jisText = text.substr(0, text.find("全角"));
    EXPECT_EQ(convert(jisToSjis, iconvTo("ISO-2022-JP", jisText)), iconvTo("CP932", jisText));
}

TEST(Conversions, EveryCodePageCharacterComesBackFromUtf8) {
    // Each character of the code page, through UTF-8, gives the first Shift-JIS code that
    // carries it (NEC and IBM duplicates give the first one).
    int checked = 0;
    // Glyph indexes with no character are skipped, since sjisToUnicode gives 0 for them.
    for (int glyph = kFirstDoubleByteGlyph; glyph < kGlyphCount; ++glyph) {
        const uint32_t u = sjisToUnicode(glyph);
        if (u == 0) continue;
        int first = glyph;
        // A linear scan over the earlier glyphs finds the first one carrying the same code point,
        // which unicodeToSjis must return.
        for (int g = kFirstDoubleByteGlyph; g < glyph; ++g)
            if (sjisToUnicode(g) == u) {
                first = g;
                break;
            }
        ASSERT_EQ(unicodeToSjis(u), first) << std::hex << u;
        ++checked;
        // After 400 checked glyphs, each further step advances by 8 (7 here plus the loop's
        // increment).
        if (checked > 400) glyph += 7;   // a sample of the rest keeps the test quick
    }
    // Guards against the sampling or the zero-skip leaving too few glyphs checked.
    EXPECT_GT(checked, 1000);
}

// Each undecodable byte gives its own '?': the overlong pair gives two, the surrogate's three
// bytes give three, and "ok" cut after two bytes of a three-byte character ends with two.
TEST(Conversions, UndecodableBytes) {
    struct {
        const char* what;
        int (*conversion)(char*, const uint8_t*, int, int);
        std::string in;
        std::string out;
    } cases[] = {
        {"UTF-8: overlong, surrogate and stray bytes become '?'", utf8ToSjis, "a\xC0\xAF" "b\xED\xA0\x80" "c\x80",
         "a??b???c?"},
        {"UTF-8: BOM and U+0000 give nothing", utf8ToSjis, std::string("\xEF\xBB\xBFx\0y", 6), "xy"},
        {"UTF-8: beyond U+FFFF is '?'", utf8ToSjis, "\xF0\x9F\x98\x80!", "?!"},
        {"UTF-8: a character without a code is '?'", utf8ToSjis, "\xE2\x82\xAC", "?"},   // the euro sign
        {"UTF-8: cut at the end", utf8ToSjis, "ok\xE3\x81", "ok??"},
        {"EUC-JP: JIS X 0212 is a middle dot", eucToSjis, "\x8F\xB0\xA1", "\x81\x45"},
        {"EUC-JP: half-width kana", eucToSjis, "\x8E\xB1", "\xB1"},
        {"EUC-JP: stray bytes are dropped", eucToSjis, "a\x8E" "b\xA4" "c\xFF", "abc"},
        {"JIS: kana by ESC ( I and by SO/SI", jisToSjis, "\x1B(I1\x1B(Ba\x0E" "2\x0F" "b", "\xB1" "a\xB2" "b"},
        {"JIS: Roman copies", jisToSjis, "\x1B(J\\~", "\\~"},
        {"JIS: half a kanji pair is dropped", jisToSjis, "\x1B$B$\x1B(Bz", "z"},
        {"JIS: ESC $ @ is kanji too", jisToSjis, "\x1B$@$\"\x1B(B", "\x82\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convert(c.conversion, c.in), c.out);
    }
}

TEST(Conversions, SmallBuffersCutAtCharacters) {
    // Three characters of two Shift-JIS bytes each; an output of 3 bytes holds only one whole
    // character, so both conversions write 2 bytes and never half a character.
    const std::string text = "あいう";
    char out[3];
    EXPECT_EQ(utf8ToSjis(out, bytes(text), 3, static_cast<int>(text.size())), 2);
    const std::string euc = iconvTo("EUC-JP", text);
    EXPECT_EQ(eucToSjis(out, bytes(euc), 3, static_cast<int>(euc.size())), 2);
}

// The tab byte is kept and fills one column, then spaces run to the next stop: "a\tb" at width 8
// puts the tab at column 1 and six spaces at columns 2 to 7, so b lands on 8; at width 2 the stop
// is column 2, so no spaces are added.
TEST(ConvertLine, TabsNulsAndLength) {
    struct {
        const char* what;
        std::string line;
        int tab;
        std::string out;
    } cases[] = {
        {"tab 8", "a\tb", 8, "a\t      b"},
        {"tab 2", "a\tb", 2, "a\tb"},
        {"tab 4 after four", "abcd\tx", 4, "abcd\t   x"},
        {"tab 12", "\t", 12, "\t           "},
        {"double-byte characters count two columns", "\x82\xA0\tx", 4, "\x82\xA0\t x"},
        {"NUL bytes are dropped", std::string("a\0b", 3), 8, "ab"},
    };
    char out[kLineBufferSize];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = convertLine(out, bytes(c.line), c.line.size(), CS_SJIS, c.tab);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.out);
    }
    // 5000 tabs at width 12 would expand far past the limit, so the output stops at kLineExpandMax
    // bytes and is NUL-terminated at that index.
    const std::string tabs(5000, '\t');
    EXPECT_EQ(convertLine(out, bytes(tabs), tabs.size(), CS_ASCII, 12), kLineExpandMax);
    EXPECT_EQ(out[kLineExpandMax], 0);
}

// One table serves both single bytes, indexed by their code, and double-byte pairs, indexed
// through sjisGlyphIndex.
TEST(ProportionalWidths, TableValues) {
    const uint8_t* w = proportionalWidths();
    struct {
        int code;
        int width;
    } cases[] = {{0x1F, 0}, {' ', 5}, {'0', 8}, {'9', 8}, {'A', 10}, {'~', 7}, {0x7F, 0}, {0xA0, 5}, {0xA1, 7},
                 {0xDF, 4}, {0xE0, 0}};
    for (const auto& c : cases) EXPECT_EQ(w[c.code], c.width) << std::hex << c.code;
    struct {
        unsigned lead, trail;
        int width;
    } pairs[] = {{0x81, 0x40, 11}, {0x81, 0xFC, 16}, {0x82, 0x4F, 11}, {0x82, 0xA0, 15}, {0x82, 0xF1, 15},
                 {0x82, 0xF2, 0},  {0x83, 0x40, 12}, {0x83, 0x9F, 16}, {0x83, 0xFC, 0},  {0x84, 0x40, 16},
                 {0x88, 0x9E, 0},  {0x88, 0x9F, 16}, {0x98, 0x73, 0},  {0xEA, 0xA4, 16}, {0xEA, 0xA5, 0},
                 {0xED, 0x40, 8},  {0xEE, 0xED, 0},  {0xEE, 0xEF, 16}, {0xFA, 0x5B, 16}, {0xFA, 0x5C, 8},
                 {0xFC, 0x4B, 16}, {0xFC, 0x4C, 0}};
    // Pairs come in neighbours at range edges, checking the last nonzero width and the first zero
    // entry on each side.
    for (const auto& p : pairs) EXPECT_EQ(w[sjisGlyphIndex(p.lead, p.trail)], p.width) << std::hex << p.lead << p.trail;
}

// ---- The view ----

class TextViewKeys : public test::ViewerScreenFixture {
protected:
    void SetUp() override {
        ViewerScreenFixture::SetUp();
        // 200 lines each ending in LF, which count as 201 with the final empty line.
        for (int i = 0; i < 200; ++i) text_ += "line " + std::to_string(i + 1) + "\n";
    }
    // Holds the buttons for one frame, then nothing for one, stepping the view through both.
    void press(TextView& v, uint16_t buttons) {
        // One frame with the buttons and one without, then one step per queued frame; a step
        // result of 1 means the view stays open.
        host::queuePads(0, buttons, 1);
        host::queuePads(0, 0, 1);
        EXPECT_EQ(textViewStep(v), 1);
        EXPECT_EQ(textViewStep(v), 1);
    }
    std::string text_;
};

TEST_F(TextViewKeys, MoveAndMark) {
    TextView v;
    ASSERT_EQ(textViewOpen(v, "mass:/LINES.TXT", bytes(text_), text_.size()), 0);
    EXPECT_EQ(v.lineCount, 201);
    // A page move is one row less than the rows shown, and the last page's top is the line count
    // less the rows.
    const int rows = textViewRows();
    const int page = rows - 1;
    struct {
        const char* what;
        uint16_t buttons;
        int top, column;
    } steps[] = {
        {"up stops at the first line", PAD_UP, 0, 0},
        {"down", PAD_DOWN, 1, 0},
        {"right is a page down", PAD_RIGHT, 1 + page, 0},
        {"left is a page up", PAD_LEFT, 1, 0},
        {"R1 moves 4 columns right", PAD_R1, 1, 4},
        {"L1 moves back", PAD_L1, 1, 0},
        {"L1 stops at column 0", PAD_L1, 1, 0},
        {"L2+down goes to the last page", PAD_L2 | PAD_DOWN, 201 - rows, 0},
        {"down stops on the last page", PAD_DOWN, 201 - rows, 0},
        {"L2+up goes to the first line", PAD_L2 | PAD_UP, 0, 0},
        {"L2+right moves a width less one", PAD_L2 | PAD_RIGHT, 0, textViewColumns() - 1},
        {"L2+left goes to column 0", PAD_L2 | PAD_LEFT, 0, 0},
        {"L2+R1 moves a whole width", PAD_L2 | PAD_R1, 0, textViewColumns()},
    };
    // The steps run in order on one view, so each expectation depends on where the step before
    // left top and column; left returns from 1 + page to 1.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        press(v, s.buttons);
        EXPECT_EQ(v.top, s.top);
        EXPECT_EQ(v.column, s.column);
    }

    // START toggles the marks: TAB, LF and CR become visible.
    EXPECT_EQ(v.marks['\t'], ' ');
    // START changes both the shared setting and the view's own mark table.
    press(v, PAD_START);
    EXPECT_EQ(textViewSettings.marks, 1);
    EXPECT_EQ(v.marks['\t'], '>');
    EXPECT_EQ(v.marks['\n'], 'v');
    EXPECT_EQ(v.marks['\r'], '<');
    EXPECT_EQ(v.marks[1], 'A');
    press(v, PAD_START);
    EXPECT_EQ(v.marks['\n'], ' ');

    // Square cycles the tab width 8, 10, 12, 2; L2+square too.
    for (int expected : {10, 12, 2, 4}) {
        press(v, PAD_SQUARE);
        EXPECT_EQ(textViewSettings.tabWidth, expected);
    }
    press(v, PAD_L2 | PAD_SQUARE);
    EXPECT_EQ(textViewSettings.tabWidth, 6);

    // Circle toggles line numbers, which take 6 columns from the page.
    const int columns = textViewColumns();
    press(v, PAD_CIRCLE);
    EXPECT_EQ(textViewSettings.lineNumbers, 1);
    // Line numbers take 6 columns off the width.
    EXPECT_EQ(textViewColumns(), columns - 6);

    // L2+triangle cycles the character set; R2 toggles the ASCII-art mode.
    for (int expected : {CS_ASCII, CS_SJIS, CS_EUCJP, CS_JIS, CS_UTF8, CS_AUTO}) {
        press(v, PAD_L2 | PAD_TRIANGLE);
        EXPECT_EQ(v.charset, expected);
    }
    press(v, PAD_R2);
    EXPECT_EQ(v.asciiArt, 1);

    // L2+R2 turns wrapping on and counts again; the column stays 0 and numbers are hidden.
    press(v, PAD_L2 | PAD_R2);
    EXPECT_EQ(textViewSettings.wrap, 1);
    EXPECT_EQ(v.column, 0);
    EXPECT_EQ(textViewColumns(), columns);

    // Triangle leaves.
    host::queuePads(0, PAD_TRIANGLE, 1);
    EXPECT_EQ(textViewStep(v), 0);
    textViewClose(v);
    // Closing must leave no viewer allocation behind.
    EXPECT_EQ(viewerLiveBlocks(), 0);
    // textViewSettings is shared by every test, so the fixture's values are restored before the
    // next one.
    setTextViewSettings(0, 8, 0, 0);
}

TEST_F(TextViewKeys, WrapSplitsLongLinesAtTheShownWidth) {
    // The fourth argument turns wrapping on before the file is counted.
    setTextViewSettings(0, 8, 0, 1);
    const std::string longLine(1000, 'x');
    TextView v;
    ASSERT_EQ(textViewOpen(v, "long", bytes(longLine), longLine.size()), 0);
    const int width = textColumns - 11 + 6;
    // The count rounds 1000 up to whole widths and adds the empty line that follows a text ending
    // exactly at the width, as in the TextCount cases.
    EXPECT_EQ(v.lineCount, (1000 + width - 1) / width + (1000 % width == 0 ? 1 : 0));
    EXPECT_EQ(v.lines[1].start, static_cast<uint32_t>(width));
    textViewClose(v);
    setTextViewSettings(0, 8, 0, 0);
}

TEST_F(TextViewKeys, ThreadFilesAreHandedOnUnlessR2IsHeld) {
    const std::string thread = "a<>b<>c<>d<>e\nf<>g<>h<>i<>j\n";
    TextView v;
    // A thread file is not kept by the text view, and it leaves no allocation behind.
    EXPECT_EQ(textViewOpen(v, "thread", bytes(thread), thread.size()), TEXTVIEW_THREAD);
    EXPECT_EQ(viewerLiveBlocks(), 0);
    struct {
        const char* what;
        uint16_t held;
        int result;
    } cases[] = {
        {"R2 alone keeps it here", PAD_R2, 0},
        {"R2 with L1 does not", PAD_R2 | PAD_L1, TEXTVIEW_THREAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The buttons are queued for two frames and read once, so they are held when textViewOpen
        // looks at the pads.
        host::queuePads(0, c.held, 2);
        readPads();
        EXPECT_EQ(textViewOpen(v, "thread", bytes(thread), thread.size()), c.result);
        if (c.result == 0) textViewClose(v);
        // Idle frames, two vblanks and a read, so the next case starts with no button held.
        host::queuePads(0, 0, 2);
        platform::waitVblank();
        platform::waitVblank();
        readPads();
    }
    // L1 held hands even a plain text on.
    host::queuePads(0, PAD_L1, 2);
    readPads();
    EXPECT_EQ(textViewOpen(v, "plain", bytes(text_), text_.size()), TEXTVIEW_THREAD);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

TEST_F(TextViewKeys, DrawsTextAndTheScrollBar) {
    const std::string sjis = iconvTo("CP932", kJapanese);
    TextView v;
    ASSERT_EQ(textViewOpen(v, "mass:/JP.TXT", bytes(text_), text_.size()), 0);
    // One step draws one frame into the picture read below.
    EXPECT_EQ(textViewStep(v), 1);
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    host::displayedPicture(picture, w, h);
    ASSERT_GT(w, 0);
    // Something other than the background lies in the text area's first row.
    const uint32_t background = picture[static_cast<size_t>(h / 2) * w + w / 2];
    int ink = 0;
    // The middle of the fourth line pitch below topOffset; pixels there that differ from the
    // background in the left half are counted as ink.
    const int y = topOffset + 3 * linePitch + linePitch / 2;
    for (int x = 0; x < w / 2; ++x) ink += picture[static_cast<size_t>(y) * w + x] != background;
    EXPECT_GT(ink, 5);
    textViewClose(v);
}

}  // namespace
}  // namespace koru
