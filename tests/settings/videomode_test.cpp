// Video-mode records: built-in table, gsreg lines, field lists.
#include "settings/videomode.h"

#include "core/boot.h"
#include "platform/host/host.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace koru {
namespace {

// Turns a record into text for string comparison: the line `formatMode` writes, or "<undefined>"
// when `formatMode` returns a negative result.
std::string formatted(int mode) {
    char line[256];
    if (formatMode(mode, line, sizeof line) < 0) return "<undefined>";
    return line;
}

// Parsing and formatting must be inverses for the built-in table: each mode 1..kBuiltInModes
// formats to its table line, and reparsing that text leaves the record byte-identical under
// `memcmp`.
TEST(VideoMode, EveryBuiltInLineComesBackUnchanged) {
    resetVideoModes();
    for (int mode = 1; mode <= kBuiltInModes; ++mode) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(videoModes[mode].defined);
        EXPECT_EQ(formatted(mode), builtInModeLine(mode));
        // And a line written back parses into the same record.
        const VideoMode before = videoModes[mode];
        EXPECT_EQ(parseMode(mode, formatted(mode).c_str()), 1);
        EXPECT_EQ(std::memcmp(&before, &videoModes[mode], sizeof before), 0);
    }
    // Slot 0 must report undefined even though the reset fills in its vmode from the region, as
    // the next test shows.
    EXPECT_FALSE(videoModes[0].defined);
    EXPECT_EQ(formatted(0), "<undefined>");
}

// Checks the column order on NTSC: name, width, height, full width, full height, vmode, offsets,
// magX, then colour-depth and depth-buffer indices mapped to codes.
TEST(VideoMode, RecordsHoldTheColumnsOfTheirLine) {
    resetVideoModes();
    const VideoMode& ntsc = videoModes[1];
    EXPECT_STREQ(ntsc.name, "NTSC");
    EXPECT_EQ(ntsc.width, 640);
    EXPECT_EQ(ntsc.height, 448);
    EXPECT_EQ(ntsc.fullWidth, 720);
    EXPECT_EQ(ntsc.fullHeight, 480);
    EXPECT_EQ(ntsc.vmode, 0x02);
    EXPECT_EQ(ntsc.offsetX, 1914);
    EXPECT_EQ(ntsc.offsetY, 276);
    EXPECT_EQ(ntsc.magX, 3);
    EXPECT_EQ(ntsc.psm, platform::GS_PSM_CT32);   // index 4: 32 bits
    EXPECT_EQ(ntsc.interlace, 1);
    EXPECT_EQ(ntsc.ffmode, 0);
    EXPECT_EQ(ntsc.doubleBuffer, 1);
    EXPECT_EQ(ntsc.zpsm, 2);
    EXPECT_EQ(videoModes[4].psm, platform::GS_PSM_CT16);   // 1080i: index 2
    EXPECT_EQ(videoModes[15].vmode, 0xD0);
}

// The reset reads the region at call time: 'E' gives vmode 3 and 'J' gives 2. The saved region is
// put back so later tests see the host's own option.
TEST(VideoMode, AutomaticRecordFollowsTheRomRegion) {
    const char saved = host::options().region;
    host::options().region = 'E';
    resetVideoModes();
    EXPECT_EQ(videoModes[0].vmode, 3);
    host::options().region = 'J';
    resetVideoModes();
    EXPECT_EQ(videoModes[0].vmode, 2);
    host::options().region = saved;
}

// `bootKind` can be restored before the checks because the reset only reads it while running.
// Modes 1–3 become 480 high, mode 4 stays 1024, and a later normal reset gives mode 2 its 512
// again.
TEST(VideoMode, PcsxBootMakesTheTvModes480LinesHigh) {
    const int saved = bootKind;
    bootKind = PCSX_BOOT;
    resetVideoModes();
    bootKind = saved;
    EXPECT_EQ(videoModes[1].height, 480);
    EXPECT_EQ(videoModes[2].height, 480);
    EXPECT_EQ(videoModes[3].height, 480);
    EXPECT_EQ(videoModes[4].height, 1024);
    resetVideoModes();
    EXPECT_EQ(videoModes[2].height, 512);
}

// A valid line has exactly 17 fields. Each case starts from a fresh reset, must return 0 and must
// leave slot 6 undefined. Slots 32 and -1 are rejected with -1, which is kept apart from a bad
// line.
TEST(VideoMode, LinesThatCannotDefineARecordLeaveItUndefined) {
    const struct {
        const char* what;
        const char* line;
    } cases[] = {
        {"16 fields", "\"X\",640,448,720,480,0x02,1914,276,3,0,4,0,1,0,0,1"},
        {"18 fields", "\"X\",640,448,720,480,0x02,1914,276,3,0,4,0,1,0,0,1,2,9"},
        {"empty name", "\"\",640,448,720,480,0x02,1914,276,3,0,4,0,1,0,0,1,2"},
        {"zero width", "\"X\",0,448,720,480,0x02,1914,276,3,0,4,0,1,0,0,1,2"},
        {"zero height", "\"X\",640,0,720,480,0x02,1914,276,3,0,4,0,1,0,0,1,2"},
        {"colour depth index 5", "\"X\",640,448,720,480,0x02,1914,276,3,0,5,0,1,0,0,1,2"},
        {"negative depth-buffer index", "\"X\",640,448,720,480,0x02,1914,276,3,0,4,0,1,0,0,1,-1"},
        {"empty value", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetVideoModes();
        EXPECT_EQ(parseMode(6, c.line), 0);
        EXPECT_FALSE(videoModes[6].defined);
        EXPECT_EQ(formatted(6), "<undefined>");
    }
    EXPECT_EQ(parseMode(32, builtInModeLine(1)), -1);
    EXPECT_EQ(parseMode(-1, builtInModeLine(1)), -1);
}

TEST(VideoMode, EditedLinesAreReadWithTheirIndexTables) {
    resetVideoModes();
    // Decimal output mode, 16 bits, depth-buffer index 1 (code 6, written back as 2).
    ASSERT_EQ(parseMode(9, "\"Edited \"\"Q\"\"\",800,600,800,600,42,1250,325,1,0,2,1,0,0,0,1,1"), 1);
    EXPECT_STREQ(videoModes[9].name, "Edited \"Q\"");
    EXPECT_EQ(videoModes[9].vmode, 0x2A);
    EXPECT_EQ(videoModes[9].psm, platform::GS_PSM_CT16);
    EXPECT_EQ(videoModes[9].zpsm, 6);
    // A quote inside the name is doubled, as in launcher titles, so the name survives a
    // save and a load.
    EXPECT_EQ(formatted(9), "\"Edited \"\"Q\"\"\",800,600,800,600,0x2A,1250,325,1,0,2,1,0,0,0,1,2");
    // Reparsing the formatted text into another slot shows the doubled quotes unescape to the same
    // name.
    ASSERT_EQ(parseMode(11, formatted(9).c_str()), 1);
    EXPECT_STREQ(videoModes[11].name, "Edited \"Q\"");
    // 4 and 8 bits per pixel come back as their own indices.
    ASSERT_EQ(parseMode(10, "\"T\",64,64,64,64,0x02,0,0,0,0,0,0,0,0,0,0,4"), 1);
    EXPECT_EQ(formatted(10), "\"T\",64,64,64,64,0x02,0,0,0,0,0,0,0,0,0,0,4");
    // Here depth-buffer indices 3 and 4 format back as written, unlike index 1 in the edited line
    // above.
    ASSERT_EQ(parseMode(10, "\"T\",64,64,64,64,0x02,0,0,0,0,1,0,0,0,0,0,3"), 1);
    EXPECT_EQ(formatted(10), "\"T\",64,64,64,64,0x02,0,0,0,0,1,0,0,0,0,0,3");
}

TEST(VideoMode, FormatModeCutsToTheBuffer) {
    resetVideoModes();
    char small[8];
    // Output is cut to the buffer: 8 bytes hold 7 characters plus the terminator, and the return
    // is the count written (7), not the length of the full line.
    EXPECT_EQ(formatMode(1, small, sizeof small), 7);
    EXPECT_STREQ(small, "\"NTSC\",");
}

// ---- parseFields ----

TEST(ParseFields, SplitsQuotedTextsAndNumbers) {
    // Declared static, so the buffers live outside the test's stack frame. Every case reuses it,
    // relying on `parseFields` to clear earlier results.
    static Fields f;
    const struct {
        const char* what;
        const char* value;
        int count;
        const char* text0;
        int64_t number1;
    } cases[] = {
        {"title, mask, path", "\"Title\",0x00002000,\"mc0:/BOOT/BOOT.ELF\"", 3, "Title", 0x2000},
        {"doubled quote", "\"a\"\"b\",7", 2, "a\"b", 7},
        {"empty text", "\"\",0", 2, "", 0},
        {"empty number fields", "\"t\",,5", 3, "t", 0},
        {"octal", "\"t\",010", 2, "t", 8},
        {"negative", "\"t\",-32", 2, "t", -32},
        {"blanks before a number", "\"t\", 12", 2, "t", 12},
        {"digits then junk", "\"t\",12abc,3", 3, "t", 12},
        {"bare 0x", "\"t\",0x,3", 3, "t", 0},
        {"trailing comma", "\"t\",5,", 2, "t", 5},
        {"quote not followed by a comma ends the list", "\"t\"x,5", 1, "t", 0},
        {"unterminated quote", "\"t,5", 1, "t,5", 0},
        {"line feed ends the value", "\"t\",5\n,6", 2, "t", 5},
        {"line feed inside a quote", "\"t\n\",5", 1, "t", 0},
        {"empty value", "", 0, "", 0},
        {"only a line feed", "\n1,2", 0, "", 0},
        {"number without a comma", "42", 1, "", 0},
    };
    // An empty number field counts and reads 0, while a trailing comma adds nothing. Numbers
    // follow C prefixes (0x hex, leading 0 octal), skip leading blanks and stop at junk. A line
    // feed ends the whole value, even inside a quote. A bare "42" is field 0, so text[0] is empty
    // and number[1] is 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseFields(c.value, f), c.count);
        EXPECT_STREQ(f.text[0], c.text0);
        EXPECT_EQ(f.number[1], c.number1);
    }
    EXPECT_EQ(parseFields("42", f), 1);
    EXPECT_EQ(f.number[0], 42);
    EXPECT_EQ(parseFields(nullptr, f), 0);
}

TEST(ParseFields, StopsAfterThirtyTwoFields) {
    static Fields f;
    std::string value;
    for (int i = 0; i < 40; ++i) value += std::to_string(i) + ",";
    // Of 40 comma-ended numbers, only the first kMaxFields are stored, so the last is 31.
    EXPECT_EQ(parseFields(value.c_str(), f), kMaxFields);
    EXPECT_EQ(f.number[31], 31);
}

TEST(ParseFields, CutsLongTextsAndClearsEarlierResults) {
    static Fields f;
    // Fills text 0, number 1 and text 2, so the next parse must visibly clear them.
    parseFields("\"old\",99,\"old2\"", f);
    const std::string longText(600, 'x');
    EXPECT_EQ(parseFields(("\"" + longText + "\",3").c_str(), f), 2);
    // A 600-character text is cut to 511 characters, and the number after it is still read as
    // field 1.
    EXPECT_EQ(std::strlen(f.text[0]), 511u);
    EXPECT_EQ(f.number[1], 3);
    EXPECT_STREQ(f.text[2], "");
    EXPECT_EQ(f.number[0], 0);
}

TEST(ParseFields, KeepsAFullPadMaskAndSaturatesHugeNumbers) {
    static Fields f;
    // 0xFFFFFFFF keeps all 32 bits as a positive 64-bit value. Decimals beyond int64 clamp to
    // INT64_MAX or INT64_MIN instead of wrapping.
    EXPECT_EQ(parseFields("\"t\",0xFFFFFFFF,99999999999999999999999,-99999999999999999999999", f), 4);
    EXPECT_EQ(f.number[1], 0xFFFFFFFFll);
    EXPECT_EQ(f.number[2], INT64_MAX);
    EXPECT_EQ(f.number[3], INT64_MIN);
}

}  // namespace
}  // namespace koru
