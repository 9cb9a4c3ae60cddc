// Save titles as the browser shows them: icon.sys, PS1 save files, .psu files, narrowing.
#include "filer/titles.h"

#include "filer/psu.h"
#include "tests/filer/fileops_fixture.h"
#include "tests/filer/psu_builder.h"

#include <string>

namespace koru {
namespace {

using Titles = test::FileOpsFixture;
using test::iconSys;
using test::ps1Save;
using test::psuFile;

// At most kTitleSize bytes are copied into a zeroed buffer one byte longer, so a long input is cut
// and a short one ends with a terminator.
std::string narrowed(const std::string& in) {
    char raw[kTitleSize + 1] = {};
    in.copy(raw, kTitleSize);
    char out[kTitleSize + 1];
    narrowTitle(out, raw);
    return out;
}

// Each full-width character is two bytes that narrow to one byte only where an ASCII twin exists.
TEST(TitleNarrowing, FullWidthCharactersWithAnAsciiTwinBecomeSingleBytes) {
    struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"digits", "\x82\x4F\x82\x58", "09"},
        {"capitals", "\x82\x60\x82\x79", "AZ"},
        {"small letters", "\x82\x81\x82\x9A", "az"},
        {"space and punctuation", "\x81\x40\x81\x41\x81\x42\x81\x43\x81\x44\x81\x46\x81\x47\x81\x48\x81\x49",
         " ,.,.:;?!"},
        {"quotes and accents", "\x81\x4C\x81\x4D\x81\x4F\x81\x51\x81\x65\x81\x66\x81\x67\x81\x68", "'`^_''\"\""},
        {"dashes and slashes", "\x81\x5C\x81\x5D\x81\x5E\x81\x7C\x81\x80\x81\x8F", "--/-/\\"},
        {"brackets", "\x81\x69\x81\x6A\x81\x6B\x81\x6C\x81\x6D\x81\x6E\x81\x6F\x81\x70", "()[][]{}"},
        {"signs", "\x81\x7B\x81\x7E\x81\x81\x81\x83\x81\x84\x81\x90\x81\x93\x81\x94\x81\x95\x81\x96\x81\x97\x81\xF2",
         "+*=<>$%#&*@#"},
        // Characters without a twin stay whole, even where the trail byte looks like ASCII.
        {"kanji and kana stay", "\x88\xA2\x83\x7C\x82\xA0", "\x88\xA2\x83\x7C\x82\xA0"},
        {"neighbours without a twin", "\x81\x45\x82\x50\x82\x5F\x82\x80", "\x81\x45" "1" "\x82\x5F\x82\x80"},
        {"ASCII and half-width kana", "Save \xB1\xB2 1", "Save \xB1\xB2 1"},
        {"mixed", "\x82\x72\x82\x60\x82\x75\x82\x64\x81\x40\x82\x50", "SAVE 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(narrowed(c.in), c.out);
    }
}

TEST(TitleNarrowing, ReadsAtMostSixtyFourBytes) {
    // A title field without a terminator, and one whose last byte is a lone lead byte.
    char raw[kTitleSize + 8];
    std::memset(raw, 'x', sizeof raw);
    char out[kTitleSize + 1];
    narrowTitle(out, raw);
    EXPECT_EQ(std::string(out), std::string(kTitleSize, 'x'));
    // A lead byte in the field's last place is kept alone; its trail byte lies beyond the 64 bytes
    // and is not joined to it.
    raw[kTitleSize - 1] = '\x82';
    raw[kTitleSize] = '\x60';   // outside the field: not part of the title
    narrowTitle(out, raw);
    EXPECT_EQ(std::string(out), std::string(kTitleSize - 1, 'x') + "\x82");
}

TEST_F(Titles, FromIconSysPs1SavesAndPsuFiles) {
    const std::string title = "\x82\x72\x82\x60\x82\x75\x82\x64 One";   // full-width SAVE
    // The same .psu is written under a lower- and an upper-case extension, and both must give the
    // title.
    const auto psu = psuFile("BESLES-1", {{"icon.sys", iconSys(title)}, {"data", "abc"}});
    writeHostFile("mc0/BESLES-1/icon.sys", iconSys(title));
    writeHostFile("mc0/SHORT/icon.sys", iconSys(title, 256));
    writeHostFile("mc0/BESCES-00001/BESCES-00001", ps1Save("PS1 Game"));
    // One byte short of a whole 8192-byte block.
    writeHostFile("mc0/SMALLPS1/SMALLPS1", ps1Save("PS1 Game", 8191));
    writeHostFile("mc0/EMPTY/file", "x");
    writeHostFile("mass/save.mcs", ps1Save("Loose PS1", 8320));
    writeHostFile("mass/notsave.bin", std::string(9000, 'S'));
    writeHostFile("mass/game.psu", psu);
    writeHostFile("mass/GAME.PSU", psu);
    writeHostFile("mass/late.psu", psuFile("X", {{"data", std::string(3000, 'd')}, {"icon.sys", iconSys("Late")}}));
    writeHostFile("mass/noicon.psu", psuFile("X", {{"data", "abc"}}));
    // The cut keeps the 512-byte header, three entry headers and 100 more bytes.
    writeHostFile("mass/cut.psu", psu.substr(0, 512 + 3 * 512 + 100));
    // One byte short of the 512-byte header.
    writeHostFile("mass/tiny.psu", psu.substr(0, 511));
    writeHostFile("mass/smallicon.psu", psuFile("X", {{"icon.sys", iconSys("Small", 256)}}));
    // A folder named icon.sys inside a partition must still give no title.
    makeHostFolder("hdd0/+OPL/icon.sys");

    struct {
        const char* folder;
        const char* name;
        bool isFolder;
        int kind;
        std::string title;
    } cases[] = {
        {"mc0:/", "BESLES-1", true, TITLE_PS2, "SAVE One"},
        {"mc0:/", "SHORT", true, TITLE_NONE, ""},
        {"mc0:/", "BESCES-00001", true, TITLE_PS1, "PS1 Game"},
        {"mc0:/", "SMALLPS1", true, TITLE_NONE, ""},
        {"mc0:/", "EMPTY", true, TITLE_NONE, ""},
        {"mc0:/", "MISSING", true, TITLE_NONE, ""},
        {"mass:/", "save.mcs", false, TITLE_PS1, "Loose PS1"},
        {"mass:/", "notsave.bin", false, TITLE_NONE, ""},
        {"mass:/", "game.psu", false, TITLE_PS2, "SAVE One"},
        {"mass:/", "GAME.PSU", false, TITLE_PS2, "SAVE One"},
        {"mass:/", "late.psu", false, TITLE_PS2, "Late"},
        {"mass:/", "noicon.psu", false, TITLE_NONE, ""},
        {"mass:/", "cut.psu", false, TITLE_NONE, ""},
        {"mass:/", "tiny.psu", false, TITLE_NONE, ""},
        {"mass:/", "smallicon.psu", false, TITLE_NONE, ""},
        {"hdd0:/", "+OPL", true, TITLE_NONE, ""},   // partitions never have titles
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts as "junk", so every case, found or not, must overwrite it.
        char out[kTitleSize + 1] = "junk";
        EXPECT_EQ(saveTitle(c.folder, c.name, c.isFolder, out), c.kind);
        EXPECT_EQ(std::string(out), c.title);
    }
}

TEST_F(Titles, APsuWhoseCountRunsPastItsEndStopsAtTheEnd) {
    // A header that claims four billion entries: the walk ends where the file does.
    auto psu = psuFile("X", {{"data", "abc"}});
    // Bytes 4 to 7 become 0xFFFFFFFF, the count the comment above describes.
    psu[4] = psu[5] = psu[6] = psu[7] = '\xFF';
    writeHostFile("mass/huge.psu", psu);
    char out[kTitleSize + 1];
    EXPECT_EQ(psuTitle("mass:/huge.psu", out), TITLE_NONE);
    // A file that does not exist also gives no title.
    EXPECT_EQ(psuTitle("mass:/absent.psu", out), TITLE_NONE);
}

}  // namespace
}  // namespace koru
