// `koru fmcb` on files of a console root: a hand-kept file changed in one key only, the
// defaults written only where no file is, and values refused rather than cut.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace koru {
namespace {

// Each test gets a fresh temporary root with a host folder, removed with everything in it
// afterwards.
class FmcbCommand : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::makeTempFolder();
        std::filesystem::create_directories(root_ + "/host");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // Prepends --root so every run works on this test's root; args is taken by value, so the
    // caller's list is untouched.
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return test::runKoru(args);
    }
    // Binary mode keeps CR LF bytes exactly as given.
    void write(const std::string& text) { std::ofstream(root_ + "/host/FREEMCB.CNF", std::ios::binary) << text; }
    std::string file() {
        std::ifstream in(root_ + "/host/FREEMCB.CNF", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string root_;
};

TEST_F(FmcbCommand, DefaultsThenSetChangesOnlyTheKeysGiven) {
    test::RunResult r = koru({"fmcb", "defaults", "host:/FREEMCB.CNF"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string made = file();
    EXPECT_NE(made.find("LK_Start_E1 = mc?:/SYS-CONF/FMCB_CFG.ELF\r\n"), std::string::npos);
    // By hand: a comment and a key of the user's own.
    write("; my card\r\n" + made.substr(0, made.size() - 2) + "My_Key=1\r\n\r\n");
    const std::string before = file();
    r = koru({"fmcb", "defaults", "host:/FREEMCB.CNF"});
    // Defaults onto an existing file are refused with status 1 and a hint naming --overwrite, and
    // the file stays byte for byte the same.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos);
    EXPECT_EQ(file(), before);

    // The cursor value is typed as the text backslash-x07; the tool stores it as the byte 0x07, as
    // the expected file shows.
    r = koru({"fmcb", "set", "host:/FREEMCB.CNF", "OSDSYS_menu_x=300", "LK_Circle_E1=mass:/A.ELF",
              "OSDSYS_left_cursor=\\x07o010"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = before;
    // 19 is the length of "OSDSYS_menu_x = 320", 21 and 26 below likewise the lengths of the lines
    // replaced, so only those values change.
    expected.replace(expected.find("OSDSYS_menu_x = 320"), 19, "OSDSYS_menu_x = 300");
    expected.replace(expected.find("LK_Circle_E1 = OSDSYS"), 21, "LK_Circle_E1 = mass:/A.ELF");
    expected.replace(expected.find("OSDSYS_left_cursor = \x07o009"), 26, "OSDSYS_left_cursor = \x07o010");
    EXPECT_EQ(file(), expected);

    r = koru({"fmcb", "show", "host:/FREEMCB.CNF"});
    // Show turns the 0x07 byte back into the escaped text.
    EXPECT_NE(r.out.find("OSDSYS_left_cursor = \\x07o010\n"), std::string::npos) << r.out;
    r = koru({"fmcb", "show", "--json", "host:/FREEMCB.CNF"});
    // In JSON, numbers are bare and texts quoted, one object per line.
    EXPECT_NE(r.out.find("{\"key\":\"OSDSYS_menu_x\",\"value\":300}\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"key\":\"name_OSDSYS_ITEM_1\",\"value\":\"Koru\"}\n"), std::string::npos);
    EXPECT_EQ(r.out.find("ITEM_5\""), std::string::npos) << "unused items are not listed";
}

TEST_F(FmcbCommand, BadValuesAndKeysChangeNothing) {
    write("FastBoot = 1\r\n");
    const std::string before = file();
    // An unknown key, a non-number, an unknown video mode, a 256-byte path and a pair without "=".
    // In the last set the valid FastBoot=0 must not be applied either.
    const std::vector<std::vector<std::string>> refused = {
        {"Nope=1"},
        {"OSDSYS_menu_x=abc"},
        {"OSDSYS_video_mode=SECAM"},
        {"LK_Circle_E1=" + std::string(256, 'p')},
        {"FastBoot=0", "novalue"},
    };
    for (const auto& pairs : refused) {
        std::vector<std::string> args = {"fmcb", "set", "host:/FREEMCB.CNF"};
        args.insert(args.end(), pairs.begin(), pairs.end());
        test::RunResult r = koru(args);
        EXPECT_NE(r.status, 0) << pairs[0];
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(file(), before) << pairs[0];
    }
    // Setting a missing file fails without creating it, and show fails too.
    EXPECT_NE(koru({"fmcb", "set", "host:/NONE.CNF", "FastBoot=0"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/host/NONE.CNF"));
    EXPECT_NE(koru({"fmcb", "show", "host:/NONE.CNF"}).status, 0);
}

}  // namespace
}  // namespace koru
