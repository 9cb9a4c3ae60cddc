// The card formatter: the region folder's two files kept across a format, the questions, and
// a file that cannot go back written to another device instead of being lost.
#include "tools/mcformat.h"

#include "core/boot.h"
#include "tests/settings/screen_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace koru {
namespace {

using test::press;

std::string bytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

class McFormat : public test::SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        // Every test runs with this ROM version text. The expectations below treat BIDATA-SYSTEM
        // as the folder to keep and BADATA-SYSTEM as an ordinary folder that a format erases.
        copyText(romVersion, sizeof romVersion, "0220JC20060905");
    }
    // A card with the region folder's files and a save beside them.
    void card(size_t bootSize, size_t titleSize) {
        // The seeds 1 and 2 here are the ones the tests pass to bytes() when they compare what
        // came back.
        writeHostFile("mc0/BIDATA-SYSTEM/BOOT.ELF", bytes(bootSize, 1));
        writeHostFile("mc0/BIDATA-SYSTEM/TITLE.DB", bytes(titleSize, 2));
        writeHostFile("mc0/BISLPS-12345/DATA", "save");
    }
    // Builds one pad-script line that saves a screenshot. The folder is KORU_SHOT_DIR when that
    // variable is set, otherwise the fixture's host path for an empty name. For example,
    // "format-kept-mass" gives "shot <folder>/format-kept-mass.png".
    std::string shot(const std::string& name) {
        const char* dir = std::getenv("KORU_SHOT_DIR");
        return "shot " + (dir ? std::string(dir) : hostPath("")) + "/" + name + ".png\n";
    }
    // YES twice (the cursor starts on NO), then `after` on the last box.
    void formatOnScreen(const std::string& after) {
        // The two-frame wait after the second YES comes before `after`. Callers pass either a
        // single ○ or a longer wait, a shot and ○.
        script(press("LEFT") + press("CIRCLE") + press("LEFT") + press("CIRCLE") + "2 -\n" + after, press("CIRCLE"));
        mcFormatTool();
    }
};

// The 300000-byte BOOT.ELF spans many 512-byte steps of the bytes() pattern, so an offset or a
// dropped block would show in the comparison.
TEST_F(McFormat, TheRegionFilesComeBackByteForByteAndTheRestIsGone) {
    card(300000, 5000);
    formatOnScreen(press("CIRCLE"));
    EXPECT_EQ(readHostFile("mc0/BIDATA-SYSTEM/BOOT.ELF"), bytes(300000, 1));
    EXPECT_EQ(readHostFile("mc0/BIDATA-SYSTEM/TITLE.DB"), bytes(5000, 2));
    EXPECT_FALSE(hostExists("mc0/BISLPS-12345"));
    const std::string lines = log();
    // Each line is searched on its own, so this checks only that every line is present, not the
    // order they appear in.
    for (const char* line : {"McFormat: MC_TYPE_PS2", "McFormat: format start",
                             "McFormat: backup mc0:/BIDATA-SYSTEM/BOOT.ELF", "McFormat: Initialize...",
                             "McFormat: format...", "McFormat: restore mc0:/BIDATA-SYSTEM/TITLE.DB",
                             "McFormat: format end"})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
}

// Only another region's folder is on the card. It is erased like any save, and the format must not
// create BIDATA-SYSTEM.
TEST_F(McFormat, ACardWithoutTheRegionFolderStaysWithoutOne) {
    writeHostFile("mc0/BASLUS-00001/DATA", "save");
    writeHostFile("mc0/BADATA-SYSTEM/BOOT.ELF", "another region's");
    formatOnScreen(press("CIRCLE"));
    EXPECT_FALSE(hostExists("mc0/BIDATA-SYSTEM"));
    EXPECT_FALSE(hostExists("mc0/BADATA-SYSTEM"));
    EXPECT_FALSE(hostExists("mc0/BASLUS-00001"));
}

TEST_F(McFormat, AnyAnswerButYesLeavesTheCardAsItWas) {
    // Each entry is a whole pad script, with "1 -" frames releasing the button between presses.
    // Each script declines in a different place.
    const char* answers[] = {
        "1 CIRCLE\n1 -\n",                                       // NO to the first question
        "1 LEFT\n1 -\n1 CIRCLE\n1 -\n1 CIRCLE\n1 -\n",           // YES, then NO
        "1 LEFT\n1 -\n1 CIRCLE\n1 -\n1 LEFT\n1 -\n1 CROSS\n1 -\n",   // YES, then CROSS
    };
    // The card is written once for all three rounds, so if an earlier round had formatted, a later
    // round's checks would fail.
    card(1000, 100);
    for (const char* steps : answers) {
        script(steps, "");
        mcFormatTool();
        EXPECT_TRUE(hostExists("mc0/BISLPS-12345/DATA")) << steps;
        EXPECT_EQ(readHostFile("mc0/BIDATA-SYSTEM/BOOT.ELF"), bytes(1000, 1));
    }
    // Across all three runs, the log must never show that a format began.
    EXPECT_EQ(log().find("format start"), std::string::npos);
}

// Both files fitted the card before; put back after the format the second no longer fits.
TEST_F(McFormat, AFileThatCannotGoBackIsWrittenToAnotherDevice) {
    struct Case {
        const char* name;
        const char* existing;   // a file already on mass: under the same name
        bool mass;
        const char* kept;       // where the file is found, relative to the root
        const char* shown;
    };
    // With a mass folder, the file goes to mass:/TITLE.DB. If that name is taken, it becomes
    // TITLE_1.DB and the existing file is left alone. Without a mass folder, it goes to host:.
    const Case cases[] = {
        {"mass", nullptr, true, "mass/TITLE.DB", "mass:/TITLE.DB"},
        {"taken", "mass/TITLE.DB", true, "mass/TITLE_1.DB", "mass:/TITLE_1.DB"},
        {"host", nullptr, false, "host/TITLE.DB", "host:/TITLE.DB"},
    };
    for (const Case& c : cases) {
        // The log is cleared so that the find below sees only this round's message.
        host::clearLog();
        if (c.mass) makeHostFolder("mass");
        if (c.existing) writeHostFile(c.existing, "someone's");
        // 5u<<20 is 5,242,880 bytes and 4u<<20 is 4,194,304 bytes. card() rewrites both files
        // every round.
        card(5u << 20, 4u << 20);
        formatOnScreen("60 -\n" + shot(std::string("format-kept-") + c.name) + press("CIRCLE"));
        EXPECT_EQ(readHostFile("mc0/BIDATA-SYSTEM/BOOT.ELF"), bytes(5u << 20, 1)) << c.name;
        EXPECT_FALSE(hostExists("mc0/BIDATA-SYSTEM/TITLE.DB")) << c.name;
        EXPECT_EQ(readHostFile(c.kept), bytes(4u << 20, 2)) << c.name;
        if (c.existing) {
            EXPECT_EQ(readHostFile(c.existing), "someone's");
        }
        // For the "taken" case, this expects "mc0:/BIDATA-SYSTEM/TITLE.DB -> mass:/TITLE_1.DB".
        const std::string said = std::string("mc0:/BIDATA-SYSTEM/TITLE.DB -> ") + c.shown;
        EXPECT_NE(log().find(said), std::string::npos) << log();
        // The mass folder and host/TITLE.DB are removed so the next round starts without them. For
        // example, the "host" case needs no mass folder.
        std::filesystem::remove_all(hostPath("mass"));
        std::filesystem::remove_all(hostPath("host/TITLE.DB"));
    }
}

// The PC command asks the same questions (--yes answers them) and keeps the same files.
TEST(McFormatCommand, KeepsTheRegionFilesAndAsksFirst) {
    const std::string root = test::makeTempFolder();
    const std::string boot = bytes(70000, 3);
    // Inside this void lambda, a failing ASSERT_NE returns only from the lambda, not from the
    // test.
    auto write = [&](const std::string& relative, const std::string& data) {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + relative).parent_path());
        std::FILE* f = std::fopen((root + "/" + relative).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    };
    write("mc0/BIDATA-SYSTEM/BOOT.ELF", boot);
    write("mc0/BIDATA-SYSTEM/TITLE.DB", "titles");
    write("mc0/BISLPS-1/DATA", "save");
    // The answer "y" is given first and then "n". The declined run ends with status 1 and the save
    // is still there.
    test::RunResult r = test::runKoru({"--root", root, "--region", "J", "mcformat", "mc0:"}, "y\nn\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::exists(root + "/mc0/BISLPS-1/DATA"));
    // --yes answers both questions, so the format runs and its output reports restoring BOOT.ELF.
    r = test::runKoru({"--root", root, "--region", "J", "mcformat", "mc0:", "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("restore mc0:/BIDATA-SYSTEM/BOOT.ELF"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(root + "/mc0/BISLPS-1"));
    std::FILE* f = std::fopen((root + "/mc0/BIDATA-SYSTEM/BOOT.ELF").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is one byte longer than expected, 70001 for a 70000-byte file, so a file that
    // came back longer would fail the comparison.
    std::string back(boot.size() + 1, '\0');
    back.resize(std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    EXPECT_EQ(back, boot);
    // A run on mc1:, under a root that has no mc1 folder, must end with status 2, unlike the
    // declined run's 1.
    r = test::runKoru({"--root", root, "mcformat", "mc1:", "--yes"});
    EXPECT_EQ(r.status, 2);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace koru
