/*
 * Tests the built-in message table. fillMessages copies one language's texts into a table of
 * fixed-size slots taken from draw memory, and message(k) reads slot k. A text longer than one
 * slot runs on into the following slots, so reading the next number gives its tail. The fixture
 * frees the table after each test, so every test calls fillMessages before reading. The helpers
 * turn UTF-8 into Shift-JIS with iconv, pull out printf directives and check that bytes form whole
 * Shift-JIS characters.
 */
#include "settings/message.h"

#include "display/draw.h"
#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace koru;

namespace {

// Shift-JIS bytes of a UTF-8 literal, for texts whose exact bytes are checked elsewhere.
std::string sjis(const std::string& utf8) {
    // CP932 converts the readable UTF-8 expectations into the bytes the table holds; a failed open
    // or conversion fails the test instead of stopping it.
    iconv_t cd = iconv_open("CP932", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = utf8;
    std::string out(utf8.size() * 2 + 8, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// Every built-in text of a language by number, whole (a long one not cut at its slot).
std::map<int, std::string> textsByNumber(int language) {
    std::map<int, std::string> texts;
    // Taking m.length bytes keeps a text whole even where it runs past its slot; a repeated number
    // keeps the last text seen.
    for (const MessageText& m : messageTexts(language)) texts[m.number] = std::string(m.text, m.length);
    return texts;
}

// The printf directives of a text, in order ("%d", "%3d", "%s", ...).
std::vector<std::string> directives(const std::string& text) {
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t end = i + 1;
        while (end < text.size() && std::strchr("-+ #0123456789.hlLzjt", text[end])) ++end;
        // The conversion letter is the byte after the flags and width, so "x%3d" at i=1 stops at
        // 'd' (index 3) and takes "%3d". Setting i to end resumes after it, so "%%" is taken once
        // as "%%".
        found.push_back(text.substr(i, end - i + 1));
        i = end;
    }
    return found;
}

// True when the bytes are whole Shift-JIS characters: ASCII, half-width katakana, or a lead
// byte followed by a trail byte.
bool isShiftJis(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A lead byte (0x81–0x9F or 0xE0–0xFC) needs a trail byte; one at the very end fails.
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            if (i + 1 >= text.size()) return false;
            const unsigned char t = static_cast<unsigned char>(text[++i]);
            // Trail bytes run 0x40–0xFC, except 0x7F.
            if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
        } else if (!((c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c <= 0xDF) || c == '\n')) {
            // Outside a pair, only printable ASCII, half-width katakana (0xA1–0xDF) or a newline
            // passes; any other control byte fails.
            return false;
        }
    }
    return true;
}

class Message : public test::HostFixture {
protected:
    void TearDown() override {
        freeMessages();
        HostFixture::TearDown();
    }
    // The whole table as it reads now, slot by slot.
    static std::string tableImage() {
        std::string image;
        // The whole slot is appended, bytes after the terminator included, so leftovers of an
        // earlier fill show up.
        for (int k = 0; k < kMessageCount; ++k) image.append(message(k), kMessageSlotSize);
        return image;
    }
    // The table a fresh fill of `language` must give, built from the texts alone.
    static std::string expectedImage(int language) {
        // Everything not covered by a text stays zero, and a long text fills the slots after its
        // own number.
        std::string image(kMessageTableSize, '\0');
        for (const MessageText& m : messageTexts(language))
            image.replace(static_cast<size_t>(m.number) * kMessageSlotSize, m.length, m.text, m.length);
        return image;
    }
};

TEST_F(Message, LanguageOneIsJapaneseEveryOtherValueEnglish) {
    struct {
        int language;
        const char* first;
    } cases[] = {
        {1, "\x8c\x88\x92\xe8"},   // 決定
        {0, "OK"},
        {2, "OK"},
        {-1, "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // A refill without freeing is allowed, so every case runs against the one table.
        ASSERT_EQ(fillMessages(c.language), 0);
        EXPECT_STREQ(message(0), c.first);
    }
}

TEST_F(Message, ButtonSymbolsAreShiftJisAndLongTextsRunOn) {
    ASSERT_EQ(fillMessages(0), 0);
    // The tail of message 96, read by itself: × is 0x81 0x7E.
    EXPECT_STREQ(message(97), ":%d\x81\x7e%d (%dx%d)");
    // ○ □ ← → △ × in the image viewer's hint.
    EXPECT_TRUE(std::string(message(92)).starts_with(
        "\x81\x9b:Frame \x81\xa0:Zoom \x81\xa9:Back \x81\xa8:Next \x81\xa2/\x81\x7e:Exit"));

    struct {
        int number;
        size_t length;
    } longOnes[] = {{92, 64}, {96, 79}, {160, 98}, {164, 114}};
    const auto english = textsByNumber(0);
    for (const auto& c : longOnes) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(std::strlen(message(c.number)), c.length);
        // The following slot holds the rest (for 92, only the terminator).
        EXPECT_EQ(std::string(message(c.number + 1)), english.at(c.number).substr(kMessageSlotSize));
        // The slot a long text runs into must have no text of its own, or one would overwrite the
        // other.
        EXPECT_EQ(english.count(c.number + 1), 0u);
    }
    EXPECT_STREQ(message(93), "");
    EXPECT_STREQ(message(368), "In case of setting to system crash. continue the setting?");
    EXPECT_STREQ(message(369), "");

    ASSERT_EQ(fillMessages(1), 0);
    // 76 bytes leaves a 12-byte tail in slot 369: six full-width characters of two bytes each.
    EXPECT_EQ(std::strlen(message(368)), 76u);
    EXPECT_EQ(std::string(message(369)), sjis("続けますか？"));
}

TEST_F(Message, OnlyTheKnownTextsTakeMoreThanOneSlot) {
    std::set<int> englishLong, japaneseLong;
    for (const MessageText& m : messageTexts(0))
        if (m.slots > 1) englishLong.insert(m.number);
    for (const MessageText& m : messageTexts(1))
        if (m.slots > 1) japaneseLong.insert(m.number);
    EXPECT_EQ(englishLong, (std::set<int>{92, 96, 160, 164}));
    EXPECT_TRUE(japaneseLong.count(368));
    for (int n : japaneseLong) {
        SCOPED_TRACE(n);
        // Japanese may take extra slots only where English does, or for 368.
        EXPECT_TRUE(englishLong.count(n) || n == 368);
    }
}

TEST_F(Message, RefillLeavesNothingOfTheOldLanguage) {
    struct {
        int before;
        int after;
    } cases[] = {{0, 1}, {1, 0}, {1, 2}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.after);
        ASSERT_EQ(fillMessages(c.before), 0);
        ASSERT_EQ(fillMessages(c.after), 0);
        const std::string image = tableImage();
        const std::string expected = expectedImage(c.after);
        for (int k = 0; k < kMessageCount; ++k) {
            SCOPED_TRACE(k);
            // Comparing slot by slot lets the trace name the first slot that differs.
            ASSERT_EQ(image.compare(static_cast<size_t>(k) * kMessageSlotSize, kMessageSlotSize, expected,
                                    static_cast<size_t>(k) * kMessageSlotSize, kMessageSlotSize),
                      0);
        }
    }
}

TEST_F(Message, BothLanguagesHaveTheSameNumbersAndDirectives) {
    const auto english = textsByNumber(0);
    const auto japanese = textsByNumber(1);
    for (int k = 0; k < kMessageCount; ++k) {
        SCOPED_TRACE(k);
        const bool inEnglish = english.count(k) != 0;
        ASSERT_EQ(inEnglish, japanese.count(k) != 0);
        if (!inEnglish) continue;
        const std::string& en = english.at(k);
        const std::string& ja = japanese.at(k);
        EXPECT_FALSE(en.empty());
        EXPECT_FALSE(ja.empty());
        // These two differ only in field width, so they cannot share the plain equality check.
        if (k == 424 || k == 425) {
            EXPECT_EQ(directives(en), std::vector<std::string>{"%6d"});
            EXPECT_EQ(directives(ja), std::vector<std::string>{"%7d"});
        } else {
            EXPECT_EQ(directives(en), directives(ja));
        }
    }
}

TEST_F(Message, EveryTextIsWholeShiftJis) {
    for (int language : {0, 1}) {
        for (const MessageText& m : messageTexts(language)) {
            SCOPED_TRACE(testing::Message() << "language " << language << " message " << m.number);
            const std::string text(m.text, m.length);
            // No embedded NUL: the length agrees with the terminator.
            EXPECT_EQ(std::strlen(m.text), static_cast<size_t>(m.length));
            EXPECT_TRUE(isShiftJis(text));
            // Strictly less leaves room for the terminator in the slots the text takes.
            EXPECT_LT(m.length, m.slots * kMessageSlotSize);
        }
    }
}

TEST_F(Message, FixedTextsReadAsGiven) {
    struct {
        int language;
        int number;
        const char* utf8;
    } cases[] = {
        {1, 11, "SYSTEM.CNF を読み込み失敗しました"},
        {1, 55, "○:決定 ×:削除 L1:左へ R1:右へ"},
        {1, 56, "○:決定 △:上へ ×:マーク □:マーク反転 L1:タイトル R1:メニュー"},
        {1, 57, "○:決定 △:上へ ×:マーク □:マーク反転 L1:タイトル R1:メニュー"},
        {1, 69, "○:決定 ×:キャンセル △:上へ Start:フォルダ選択"},
        {1, 241, "ENGLISH"},
        {1, 242, "日本語"},
        {0, 241, "ENGLISH"},
        {0, 242, "日本語"},
        {0, 11, "Failed"},
        {0, 55, "○:OK ×:Back L1:Left R1:Right START:Enter"},
        {0, 57, "○:OK △:Up ×:Mark □:RevMark L1:TitleON  R1:Menu R2:GetSize"},
        {0, 129, "BACK GROUND   "},
        {0, 220, " 4:3"},
        {0, 424, "Cursor Max Velocity:%6d"},
        {0, 160, "You want to change the setting.\nIf screen isn't displayed,\nreturn to old setting\n10 seconds later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << c.language << " message " << c.number);
        ASSERT_EQ(fillMessages(c.language), 0);
        EXPECT_EQ(std::string(message(c.number)), sjis(c.utf8));
    }
}

TEST_F(Message, TableComesFromDrawMemoryAndIsFreed) {
    // Counts are relative to the start, since the fixture may already hold draw blocks.
    const int live = drawAllocator.live;
    host::clearLog();
    ASSERT_EQ(fillMessages(0), 0);
    // 34944 bytes is the whole table; at 64-byte slots that is 546 slots.
    EXPECT_NE(host::capturedLog().find(", size: 34944) ["), std::string::npos) << host::capturedLog();
    EXPECT_EQ(drawAllocator.live, live + 1);
    ASSERT_EQ(fillMessages(1), 0);   // a refill reuses the table
    EXPECT_EQ(drawAllocator.live, live + 1);

    freeMessages();
    EXPECT_EQ(drawAllocator.live, live);
    // The log text is matched as the code writes it.
    EXPECT_NE(host::capturedLog().find("draw: free vaild"), std::string::npos);
    // After freeing, reads fall back to an empty string instead of stale memory.
    EXPECT_STREQ(message(0), "");
    freeMessages();   // nothing held: nothing freed
    EXPECT_EQ(drawAllocator.live, live);
}

TEST_F(Message, FailedAllocationLeavesEveryMessageEmpty) {
    host::clearLog();
    host::failAllocation(1);
    EXPECT_EQ(fillMessages(0), -1);
    EXPECT_NE(host::capturedLog().find("draw: malloc failed (ofs: 00000000, size: 34944)\n"), std::string::npos)
        << host::capturedLog();
    // Slot 97 holds a tail and 545 is the last text; none of them is readable after a failed fill.
    for (int k : {0, 97, 545}) EXPECT_STREQ(message(k), "");
    // A failed fill does not stop the next fill from allocating and succeeding.
    EXPECT_EQ(fillMessages(0), 0);
    EXPECT_STREQ(message(0), "OK");
}

TEST_F(Message, NumbersOutsideTheTableReadEmpty) {
    ASSERT_EQ(fillMessages(0), 0);
    for (int k : {-1, kMessageCount, 100000}) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(message(k), "");
    }
    // A number inside the table with no text reads as its zeroed slot.
    EXPECT_STREQ(message(85), "");   // a number without a text
    EXPECT_STREQ(message(545), "VIRTUAL KEYBOARD DATA WRITE");
}

}  // namespace
