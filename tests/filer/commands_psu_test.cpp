// The save commands of `koru` (psu-export, psu-import, titles, ls --json), run as a PC user
// would.
#include "device/dirlist.h"
#include "tests/filer/psu_builder.h"
#include "tests/support/host_fixture.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace koru {
namespace {

using test::HostFixture;
using test::iconSys;
using test::psuFile;
using test::runKoru;

// Runs koru against the fixture's root_, here for the save commands.
class SaveCommands : public HostFixture {
protected:
    // Prepends --root root_ so that mc0:, mc1: and mass: resolve to folders under the test's root.
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return runKoru(args);
    }
};

// Full-width "ＳＡＶＥ" and the kanji for "save" (Shift-JIS 0x95DB 0x91B6).
const std::string kTitle = "\x82\x72\x82\x60\x82\x75\x82\x64 \x95\xDB\x91\xB6";
// The UTF-8 text koru is expected to print for kTitle.
const std::string kTitleUtf8 = "SAVE \xE4\xBF\x9D\xE5\xAD\x98";

TEST_F(SaveCommands, ExportImportAndListASaveThroughCardsAndACardImage) {
    writeHostFile("mass/in.psu", psuFile("BESLES-1", {{"icon.sys", iconSys(kTitle)}, {"DATA", std::string(5000, 'd')}}));
    makeHostFolder("mc0");
    makeHostFolder("mc1");

    auto r = koru({"psu-import", "mass:/in.psu", "mc0:"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each command prints the path it made, one per line.
    EXPECT_EQ(r.out, "mc0:/BESLES-1/\n");
    EXPECT_EQ(readHostFile("mc0/BESLES-1/DATA"), std::string(5000, 'd'));

    r = koru({"psu-export", "mc0:/BESLES-1", "mass:/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mass:/BESLES-1.psu\n");
    EXPECT_EQ(readHostFile("mass/BESLES-1.psu").size(), readHostFile("mass/in.psu").size());

    // --title names the export from the save's title. The first 18 bytes are compared: "mass:/"
    // (6), "SAVE " (5), the 6 UTF-8 bytes of the kanji, and the following "_" (1).
    r = koru({"psu-export", "--title", "--exportname", "1", "mc0:/BESLES-1/", "mass:/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 18), "mass:/SAVE \xE4\xBF\x9D\xE5\xAD\x98_");   // the title, in UTF-8

    // A card image made by koru: import into it, list it, export out of it.
    ASSERT_EQ(koru({"mkcard", "mass:/card.ps2"}).status, 0);
    r = koru({"psu-import", "mass:/in.psu", "mass:/card.ps2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mass:/card.ps2:/BESLES-1/\n");
    // Card images keep created times too; the listing reads them from the card's table.
    r = koru({"ls", "--json", "mass:/card.ps2:/"});
    // Both times must appear together, created before modified, each with the +09:00 offset.
    EXPECT_NE(r.out.find("\"created\":\"2008-03-14T13:12:11+09:00\",\"modified\":\"2008-03-04T05:06:15+09:00\""),
              std::string::npos)
        << r.out;
    r = koru({"titles", "mass:/card.ps2:/"});
    EXPECT_EQ(r.status, 0) << r.err;
    // titles prints the folder name with a trailing slash, a tab and then the title.
    EXPECT_EQ(r.out, "BESLES-1/\t" + kTitleUtf8 + "\n");
    makeHostFolder("mass/OUT");
    r = koru({"psu-export", "mass:/card.ps2:/BESLES-1", "mass:/OUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mass:/OUT/BESLES-1.psu\n");
    // The export out of the image must be the same size as the source .psu and match it byte for
    // byte from offset 1536 on.
    const std::string a = readHostFile("mass/in.psu"), b = readHostFile("mass/OUT/BESLES-1.psu");
    ASSERT_EQ(a.size(), b.size());
    // Past the folder header and the card's own "." and "..": the same entries and bytes.
    EXPECT_TRUE(a.compare(1536, std::string::npos, b, 1536, std::string::npos) == 0);

    r = koru({"titles", "mass:/"});
    EXPECT_EQ(r.status, 0);
    // titles also reads the title from a .psu file; a folder with no title prints nothing after
    // its tab.
    EXPECT_NE(r.out.find("in.psu\t" + kTitleUtf8 + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OUT/\t\n"), std::string::npos) << r.out;

    // ls --json of a card shows a save as a folder with kind 10, kind_name "ps2_save" and its
    // title.
    r = koru({"ls", "--json", "mc0:/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"name\":\"BESLES-1\",\"size\":"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"folder\":true,\"created\":\"2008-03-14T13:12:11+09:00\","
                         "\"modified\":\"2008-03-04T05:06:15+09:00\",\"kind\":10,\"kind_name\":\"ps2_save\","
                         "\"title\":\"" + kTitleUtf8 + "\"}\n"),
              std::string::npos)
        << r.out;
}

// ls --json escapes quote, backslash and newline in names. It converts a Shift-JIS name to UTF-8
// and adds name_hex with the raw bytes, while a UTF-8 name stays as it is, with "size" directly
// after "name" and no name_hex.
TEST_F(SaveCommands, JsonNamesAreEscapedAndShiftJisNamesConverted) {
    writeHostFile("mass/D/quote\"back\\slash", "x");
    writeHostFile("mass/D/line\nbreak", "xy");
    writeHostFile("mass/D/\x95\xDB\x91\xB6.txt", "xyz");   // Shift-JIS bytes, not UTF-8
    writeHostFile("mass/D/caf\xC3\xA9", "");              // UTF-8 stays as it is
    const auto r = koru({"ls", "--json", "mass:/D/"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The file on mass carries no created time, so "created" is null while "modified" is a string.
    EXPECT_NE(r.out.find("{\"name\":\"quote\\\"back\\\\slash\",\"size\":1,\"attributes\":0,\"folder\":false,"
                         "\"created\":null,\"modified\":\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"name\":\"line\\nbreak\",\"size\":2,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"name\":\"\xE4\xBF\x9D\xE5\xAD\x98.txt\",\"name_hex\":\"95db91b62e747874\",\"size\":3,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"name\":\"caf\xC3\xA9\",\"size\":0,"), std::string::npos) << r.out;
    // Times carry the console's offset.
    EXPECT_NE(r.out.find("+09:00\",\"kind\":7,\"kind_name\":\"file\",\"title\":null}\n"), std::string::npos);
}

// Every command's --json prints one object a line, with the conventions of ls --json.
TEST_F(SaveCommands, EveryJsonIsOneObjectALine) {
    writeHostFile("mass/in.psu", psuFile("BESLES-1", {{"icon.sys", iconSys(kTitle)}, {"DATA", "data"}}));
    writeHostFile("mass/\x95\xDB/a", "xyz");   // a Shift-JIS folder name
    makeHostFolder("mass/OUT");
    makeHostFolder("mc0");
    // The cases run in order and build on each other: the image from mkcard is imported into,
    // checked, measured and listed by later cases. For example, free_clusters falls from 8134 to
    // 8129 once the save is in, and df's 8324096 free bytes is 8129 × 1024.
    struct {
        std::vector<std::string> args;
        std::string line;   // the whole output, or (ending in '*') how it starts
    } cases[] = {
        {{"mkcard", "--json", "mass:/card.ps2"},
         "{\"path\":\"mass:/card.ps2\",\"megabytes\":8,\"spare_areas\":true,\"free_clusters\":8134,\"cluster_bytes\":1024}"},
        {{"psu-import", "--json", "mass:/in.psu", "mass:/card.ps2"},
         "{\"path\":\"mass:/card.ps2:/BESLES-1/\",\"psu\":\"mass:/in.psu\"}"},
        {{"psu-import", "--json", "mass:/in.psu", "mc0:"}, "{\"path\":\"mc0:/BESLES-1/\",\"psu\":\"mass:/in.psu\"}"},
        {{"psu-export", "--json", "mc0:/BESLES-1", "mass:/OUT"},
         "{\"path\":\"mass:/OUT/BESLES-1.psu\",\"save\":\"mc0:/BESLES-1\",\"title\":\"" + kTitleUtf8 + "\"}"},
        {{"mccheck", "--json", "mass:/card.ps2"},
         "{\"path\":\"mass:/card.ps2\",\"readable\":true,\"folders\":2,\"files\":2,\"free_clusters\":8129,"
         "\"clusters\":8135,\"lost\":0,\"damaged\":0,\"clean\":true,\"problems\":[]}"},
        {{"df", "--json", "mass:/card.ps2"}, "{\"path\":\"mass:/card.ps2\",\"free_bytes\":8324096}"},
        {{"du", "--json", "mass:/\x95\xDB"}, "{\"path\":\"mass:/\xE4\xBF\x9D\",\"path_hex\":\"6d6173733a2f95db\",\"size\":3}"},
        {{"titles", "--json", "mass:/card.ps2:/"},
         "{\"name\":\"BESLES-1\",\"size\":4,\"attributes\":33831,\"folder\":true,\"created\":\"2008-03-14T13:12:11+09:00\","
         "\"modified\":\"2008-03-04T05:06:15+09:00\",\"kind\":10,\"kind_name\":\"ps2_save\",\"title\":\"" + kTitleUtf8 + "\"}"},
    };
    // Each command's whole output must be exactly one JSON object followed by a newline.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto r = koru(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.line + "\n");
    }
}

// An import names its card as the device or the card image file, in any of the forms a
// user types; anything else that looks like a card name is refused, not guessed at.
TEST_F(SaveCommands, ImportTargetsAreACardDeviceOrACardImage) {
    writeHostFile("mass/in.psu", psuFile("BESLES-1", {{"DATA", "d"}}));
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    // Two card images, so that both the "card.ps2:/" form and the "other.ps2:" form have a target.
    ASSERT_EQ(koru({"mkcard", "mass:/card.ps2"}).status, 0);
    ASSERT_EQ(koru({"mkcard", "mass:/other.ps2"}).status, 0);
    struct {
        const char* target;
        const char* prints;   // null: refused as no card
    } cases[] = {
        {"mc1:/", "mc1:/BESLES-1/\n"},
        {"mc0://", "mc0:/BESLES-1/\n"},
        {"mass:/card.ps2:/", "mass:/card.ps2:/BESLES-1/\n"},
        {"mass:/other.ps2:", "mass:/other.ps2:/BESLES-1/\n"},
        {"mc2:", nullptr},
        {"mc00:", nullptr},
        {"vmc:", nullptr},
        {"vmc2:", nullptr},
        {"mass:/card.ps2:/BESLES-1", nullptr},
        {"mass:", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto r = koru({"psu-import", "mass:/in.psu", c.target});
        if (c.prints) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.prints);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("not mc0:, mc1:, vmc0:, vmc1: or a memory card image"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(readHostFile("mc1/BESLES-1/DATA"), "d");
}

TEST_F(SaveCommands, FailuresSayWhy) {
    writeHostFile("mass/not.psu", std::string(600, 'x'));
    // The first 3000 bytes of a .psu whose DATA is 5000 bytes, so its contents run past the end of
    // the file.
    writeHostFile("mass/cut.psu", psuFile("S", {{"DATA", std::string(5000, 'd')}}).substr(0, 3000));
    // A member named "../x", which import must refuse as not a plain name.
    writeHostFile("mass/evil.psu", psuFile("S", {{"../x", "evil"}}));
    writeHostFile("mass/plain.txt", "text");
    makeHostFolder("mc0/FOLDER");
    struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"psu-import", "mass:/not.psu", "mc0:"}, "not a .psu file (-90)"},
        {{"psu-import", "mass:/cut.psu", "mc0:"}, "beyond the end of the .psu file (-6)"},
        {{"psu-import", "mass:/evil.psu", "mc0:"}, "not a plain name"},
        {{"psu-import", "mass:/none.psu", "mc0:"}, "no such file"},
        {{"psu-import", "mass:/not.psu", "mc1:"}, "not a .psu file"},
        {{"psu-import", "mass:/cut.psu", "mc1:"}, "-6"},
        {{"psu-import", "mass:/not.psu", "mass:/plain.txt"}, "not mc0:, mc1:, vmc0:, vmc1: or a memory card image"},
        {{"psu-export", "mass:/plain.txt", "mass:/"}, "not a save folder on a memory card or card image (-1)"},
        {{"psu-export", "mc0:/NOSUCH", "mass:/"}, "no such save folder"},
        {{"psu-export", "mc0:/FOLDER", "mass:/NOWHERE"}, "no such folder to export into"},
        {{"psu-export", "mc0:/FOLDER", "cdfs:/"}, ""},
    };
    // The last case expects an empty string, which find always locates at 0, so for cdfs:/ only
    // the status is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const auto r = koru(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Neither the truncated save S nor the "../x" file reached the card.
    EXPECT_FALSE(hostExists("mc0/S"));
    EXPECT_FALSE(hostExists("mc0/x"));
    // A missing argument exits with 2 instead of 1.
    EXPECT_EQ(koru({"psu-import", "mass:/not.psu"}).status, 2);
    EXPECT_EQ(koru({"psu-export"}).status, 2);
}

TEST_F(SaveCommands, ExistingSavesAndFilesAreReplacedOnlyWithOverwrite) {
    writeHostFile("mass/in.psu", psuFile("BESLES-1", {{"DATA", "new"}}));
    writeHostFile("mc0/BESLES-1/DATA", "old");
    writeHostFile("mc0/BESLES-1/OLDONLY", "old");
    auto r = koru({"psu-import", "mass:/in.psu", "mc0:"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("give --overwrite"), std::string::npos) << r.err;
    EXPECT_EQ(readHostFile("mc0/BESLES-1/DATA"), "old");
    r = koru({"psu-import", "--overwrite", "mass:/in.psu", "mc0:"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mc0/BESLES-1/DATA"), "new");
    // OLDONLY, which is not in the .psu, is gone after the overwrite, so the save is replaced as a
    // whole and not merged.
    EXPECT_FALSE(hostExists("mc0/BESLES-1/OLDONLY"));

    writeHostFile("mass/OUT/BESLES-1.psu", "older export");
    r = koru({"psu-export", "mc0:/BESLES-1", "mass:/OUT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("give --overwrite"), std::string::npos) << r.err;
    EXPECT_EQ(readHostFile("mass/OUT/BESLES-1.psu"), "older export");
    r = koru({"psu-export", "--overwrite", "mc0:/BESLES-1", "mass:/OUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mass/OUT/BESLES-1.psu").size(), readHostFile("mass/in.psu").size());
}

TEST_F(SaveCommands, ImportSaysHowMuchRoomIsMissing) {
    // Four 2 MB files: more than an 8 MB card holds with 2 MB taken.
    std::vector<test::PsuItem> items;
    // Four files of 2 << 20 bytes, 2 MiB each and 8 MiB in all.
    for (const char* n : {"A", "B", "C", "D"}) items.push_back({n, std::string(2 << 20, n[0])});
    writeHostFile("mass/big.psu", psuFile("BIG", items));
    // Another save takes 2 MiB of mc0 first.
    writeHostFile("mc0/OTHER/DATA", std::string(2 << 20, 'o'));
    const auto r = koru({"psu-import", "mass:/big.psu", "mc0:"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not enough room on the card: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" KB more needed; nothing was written"), std::string::npos) << r.err;
    // The refused import leaves no BIG folder behind.
    EXPECT_FALSE(hostExists("mc0/BIG"));
}

// The commands look for their entry in the whole folder, not in the part the browser's list
// holds: a .psu past it is found; a save folder past what a card's table lists fails saying so.
TEST_F(SaveCommands, EntriesPastTheBrowsersListAreFoundOrTheCutIsSaid) {
    const std::string psu = psuFile("BESLES-1", {{"DATA", "data"}});
    // 3 × kMaxDirEntries .psu files, so some must fall outside any list of kMaxDirEntries entries.
    for (int i = 0; i < 3 * kMaxDirEntries; ++i) writeHostFile("mass/MANY/S" + std::to_string(10000 + i) + ".psu", psu);
    // kMaxDirEntries + 50 folders on mc1, more than its table lists.
    for (int i = 0; i < kMaxDirEntries + 50; ++i) makeHostFolder("mc1/F" + std::to_string(10000 + i));
    // An entry of each folder that the browser's list leaves out.
    auto pastTheList = [](const char* folder, const char* head, const char* tail, int count) {
        auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
        const int n = getDir(folder, list.get());
        std::set<std::string> shown;
        for (int i = 0; i < n; ++i) shown.insert(list[i].name);
        for (int i = 0; i < count; ++i)
            if (const std::string name = head + std::to_string(10000 + i) + tail; !shown.count(name)) return name;
        return std::string();
    };
    const std::string psuName = pastTheList("mass:/MANY/", "S", ".psu", 3 * kMaxDirEntries);
    const std::string saveName = pastTheList("mc1:/", "F", "", kMaxDirEntries + 50);
    ASSERT_FALSE(psuName.empty());
    ASSERT_FALSE(saveName.empty());
    makeHostFolder("mc0");

    // The import finds its .psu even though it lies past the browser's list.
    auto r = koru({"psu-import", "mass:/MANY/" + psuName, "mc0:"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mc0/BESLES-1/DATA"), "data");

    // Exporting a folder past the card's table fails, saying the listing stops, and writes no
    // .psu.
    r = koru({"psu-export", "mc1:/" + saveName, "mass:/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the listing stops after"), std::string::npos) << r.err;
    EXPECT_FALSE(hostExists("mass/" + saveName + ".psu"));
}

TEST_F(SaveCommands, ExportFromACardImagePrintsThePathAsGiven) {
    writeHostFile("mass/in.psu", psuFile("SAVE1", {{"DATA", "data"}}));
    makeHostFolder("mass/emu");
    ASSERT_EQ(koru({"mkcard", "mass:/emu/saves.ps2"}).status, 0);
    ASSERT_EQ(koru({"psu-import", "mass:/in.psu", "mass:/emu/saves.ps2"}).status, 0);
    // Given only the save, psu-export writes the .psu beside it inside the card image and prints
    // that path in the form given, which ls then finds.
    auto r = koru({"psu-export", "mass:/emu/saves.ps2:/SAVE1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mass:/emu/saves.ps2:/SAVE1.psu\n");
    // The printed path is one the next command finds.
    r = koru({"ls", "mass:/emu/saves.ps2:/SAVE1.psu"});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace koru
