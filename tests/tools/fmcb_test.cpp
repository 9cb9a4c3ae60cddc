// FREEMCB.CNF: loading over the basic defaults, saving through the INI store with the
// file's own lines kept, and the two sets of defaults, on real files of a console root.
#include "tools/fmcb.h"

#include "core/boot.h"
#include "core/path.h"
#include "settings/cnf.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace koru {
namespace {

class Fmcb : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        makeHostFolder("host");
        makeHostFolder("mc1/SYS-CONF");
        ASSERT_EQ(fmcbAlloc(), 0);
    }
    void TearDown() override {
        fmcbFree();
        EXPECT_EQ(cnf_liveBlocks(), 0);
        HostFixture::TearDown();
    }
    int loadText(const std::string& text) {
        writeHostFile("host/FREEMCB.CNF", text);
        return loadFmcbConfig("host:FREEMCB.CNF");
    }
    // Saves over `base` (none: a new file) and returns the file's text.
    std::string saveOver(const std::string* base) {
        if (base) writeHostFile("host/FREEMCB.CNF", *base);
        EXPECT_EQ(saveFmcbConfig("host:FREEMCB.CNF"), 0);
        return readHostFile("host/FREEMCB.CNF");
    }
    FmcbConfig& c() { return *fmcbConfig; }
};

TEST_F(Fmcb, AMissingFileLeavesTheBasicDefaults) {
    addFmcbDefaults();
    EXPECT_LT(loadFmcbConfig("host:NONE.CNF"), 0);
    for (int i = 0; i < kFmcbInts; ++i) EXPECT_EQ(c().ints[i], kFmcbIntKeys[i].basic) << kFmcbIntKeys[i].key;
    EXPECT_EQ(c().ints[FMCB_SELECTED_COLOR], static_cast<int32_t>(0x80E08010u));
    for (int i = 0; i < kFmcbTexts; ++i) EXPECT_STREQ(c().texts[i], kFmcbTextKeys[i].basic);
    EXPECT_EQ(std::string(c().texts[2]).size(), 63u);
    EXPECT_EQ(std::string(c().texts[3]).size(), 55u);
    for (int b = 0; b < kFmcbButtons; ++b)
        for (int p = 0; p < kFmcbPaths; ++p) EXPECT_STREQ(c().keys[b][p], "");
    for (const FmcbItem& item : c().items) EXPECT_STREQ(item.name, "");
    EXPECT_STREQ(c().esr[0], "");
}

// A file with one key: the loader's default text for every other number is "0".
TEST_F(Fmcb, AFileWithOnlyFastBootReadsEveryOtherValueAsZeroOrEmpty) {
    ASSERT_EQ(loadText("FastBoot=0\r\n"), 0);
    for (int i = 0; i < kFmcbInts; ++i) EXPECT_EQ(c().ints[i], 0) << kFmcbIntKeys[i].key;
    for (int i = 0; i < kFmcbTexts; ++i) EXPECT_STREQ(c().texts[i], "");
    EXPECT_EQ(c().videoMode, 0);
}

TEST_F(Fmcb, NumbersAndColoursAreReadAsTheFileWritesThem) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case numbers[] = {
        {"320", 320}, {"010", 8}, {"0x10", 16}, {"-1", -1}, {" 7", 7}, {"abc", 0},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"", 0},
    };
    for (const Case& k : numbers) EXPECT_EQ(fmcbParseInt(k.text), k.value) << k.text;
    const Case colours[] = {
        {"0x10,0x80,0xE0,0x80", static_cast<int32_t>(0x80E08010u)},
        {"16,128", 0x8010},
        {"0x1FF,0,0,0", 0xFF},          // a field over 255 stays in its own byte
        {"-1,0,0,0", 0xFF},
        {"0,0,0,0x180", static_cast<int32_t>(0x80000000u)},
        {"", 0},
    };
    for (const Case& k : colours) EXPECT_EQ(static_cast<int32_t>(fmcbParseColour(k.text)), k.value) << k.text;

    ASSERT_EQ(loadText("OSDSYS_menu_x = 010\r\nOSDSYS_selected_color = 0x1FF,0x02,0x03,0x80\r\n"
                       "OSDSYS_video_mode = PAL\r\n"),
              0);
    EXPECT_EQ(c().ints[FMCB_MENU_X], 8);
    EXPECT_EQ(static_cast<uint32_t>(c().ints[FMCB_SELECTED_COLOR]), 0x800302FFu);
    EXPECT_EQ(c().videoMode, 2);
    for (const char* word : {"pal", "SECAM", ""}) {
        ASSERT_EQ(loadText(std::string("OSDSYS_video_mode = ") + word + "\r\n"), 0);
        EXPECT_EQ(c().videoMode, 0) << word;
    }
}

TEST_F(Fmcb, TextsUpTo1023BytesAndMarkupBytesComeBackWhole) {
    const std::string top(1023, 'T');
    const std::string name = "\x07" "c1[" + std::string(900, 'n');
    ASSERT_EQ(loadText("OSDSYS_menu_top_delimiter = " + top + "\r\nname_OSDSYS_ITEM_7 = " + name + "\r\n"), 0);
    EXPECT_EQ(std::string(c().texts[2]), top);
    EXPECT_EQ(std::string(c().items[6].name), name);
    const std::string saved = saveOver(nullptr);
    EXPECT_NE(saved.find("OSDSYS_menu_top_delimiter = " + top + "\r\n"), std::string::npos);
    EXPECT_NE(saved.find("name_OSDSYS_ITEM_7 = " + name + "\r\n"), std::string::npos);

    // The defaults' 0x07 bytes are written as bytes and read back the same.
    resetFmcbConfig();
    const std::string defaults = saveOver(nullptr);
    EXPECT_NE(defaults.find("OSDSYS_left_cursor = \x07o009\r\n"), std::string::npos);
    ASSERT_EQ(loadFmcbConfig("host:FREEMCB.CNF"), 0);
    for (int i = 0; i < kFmcbTexts; ++i) EXPECT_STREQ(c().texts[i], kFmcbTextKeys[i].basic);
}

// A value longer than its field is cut in memory; saved unchanged, the file keeps its own.
TEST_F(Fmcb, AnOverlongValueSavedUnchangedStaysWholeInTheFile) {
    const std::string path = "mass:/" + std::string(400, 'p') + ".ELF";
    const std::string text = std::string(1500, 'x');
    const std::string file = "LK_Circle_E1 = " + path + "\r\nOSDSYS_left_cursor = " + text + "\r\n";
    ASSERT_EQ(loadText(file), 0);
    EXPECT_EQ(std::string(c().keys[FMCB_CIRCLE][0]).size(), 255u);
    EXPECT_EQ(std::string(c().texts[0]).size(), 1023u);
    std::string saved = saveOver(&file);
    EXPECT_NE(saved.find("LK_Circle_E1 = " + path + "\r\n"), std::string::npos);
    EXPECT_NE(saved.find("OSDSYS_left_cursor = " + text + "\r\n"), std::string::npos);
    // An edited value is written as edited.
    copyText(c().keys[FMCB_CIRCLE][0], kFmcbPathSize, "mc0:/BOOT/A.ELF");
    saved = saveOver(&file);
    EXPECT_NE(saved.find("LK_Circle_E1 = mc0:/BOOT/A.ELF\r\n"), std::string::npos);
}

TEST_F(Fmcb, EmptyPathsDeleteTheirKeysButTheShoulderButtonsKeepThem) {
    const std::string file = "LK_Circle_E1 = mass:/A.ELF\r\nLK_L1_E1 = mass:/B.ELF\r\n"
                             "name_OSDSYS_ITEM_3 = Old\r\npath1_OSDSYS_ITEM_3 = mass:/C.ELF\r\n";
    ASSERT_EQ(loadText(file), 0);
    c().keys[FMCB_CIRCLE][0][0] = 0;
    c().keys[FMCB_L1][0][0] = 0;
    c().items[2].name[0] = 0;
    c().items[2].path[0][0] = 0;
    const std::string saved = saveOver(&file);
    EXPECT_EQ(saved.find("LK_Circle_E1"), std::string::npos);
    EXPECT_NE(saved.find("LK_L1_E1 = \r\n"), std::string::npos);
    EXPECT_NE(saved.find("LK_R2_E3 = \r\n"), std::string::npos);
    EXPECT_EQ(saved.find("OSDSYS_ITEM_3"), std::string::npos);
    EXPECT_NE(saved.find("ESR_Path_E1 = \r\n"), std::string::npos);
    EXPECT_NE(saved.find("OSDSYS_left_cursor = "), std::string::npos);
}

// A file as people keep it by hand, holding every key the tool writes.
TEST_F(Fmcb, AHandWrittenFileChangesOnlyInTheKeyThatChanged) {
    resetFmcbConfig();
    addFmcbDefaults();
    const std::string plain = saveOver(nullptr);
    // Comments, an unknown key and changed spacing among the tool's keys.
    std::string file = "# my boot menu\r\n" + plain.substr(0, plain.size() - 2);
    file.insert(file.find("OSDSYS_menu_x"), "; moved a little\r\nMy_Own_Key=kept\r\n");
    const size_t spaced = file.find("FastBoot = 1");
    file.replace(spaced, 12, "FastBoot=1");
    file += "// last line\r\n\r\n";
    ASSERT_EQ(loadText(file), 0);
    c().ints[FMCB_MENU_X] = 300;
    std::string expected = file;
    expected.replace(expected.find("OSDSYS_menu_x = 320"), 19, "OSDSYS_menu_x = 300");
    EXPECT_EQ(saveOver(&file), expected);
}

// Keys the file lacks go at its end in the order of the save; blank lines inside become one
// empty line at the end, as the store writes a file.
TEST_F(Fmcb, KeysTheFileLacksAreAppendedInSaveOrder) {
    const std::string file = "# top\r\nFastBoot = 0\r\n\r\nUnknown = 1\r\n";
    ASSERT_EQ(loadText(file), 0);
    const std::string saved = saveOver(&file);
    ASSERT_EQ(saved.rfind("# top\r\nFastBoot = 0\r\nUnknown = 1\r\nCNF_version = 0\r\nDebug_Screen = 0\r\n", 0), 0u)
        << saved;
    EXPECT_LT(saved.find("OSDSYS_Skip_HDD = 0"), saved.find("OSDSYS_left_cursor = \r\n"));
    EXPECT_LT(saved.find("OSDSYS_video_mode = AUTO"), saved.find("LK_L1_E1 = "));
    EXPECT_LT(saved.find("LK_R2_E3 = "), saved.find("ESR_Path_E1 = "));
    EXPECT_EQ(saved.substr(saved.size() - 18), "ESR_Path_E3 = \r\n\r\n");
    EXPECT_EQ(saved.find("\r\n\r\n"), saved.size() - 4);
    // Every line ends in CR LF.
    size_t bare = 0;
    for (size_t i = 0; i < saved.size(); ++i) bare += saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r');
    EXPECT_EQ(bare, 0u);
}

TEST_F(Fmcb, DefaultsFillTheButtonsItemsAndEsrPaths) {
    resetFmcbConfig();
    addFmcbDefaults();
    EXPECT_STREQ(c().keys[FMCB_START][0], "mc?:/SYS-CONF/FMCB_CFG.ELF");
    EXPECT_STREQ(c().keys[FMCB_START][1], "OSDSYS");
    EXPECT_STREQ(c().keys[FMCB_START][2], "");
    EXPECT_STREQ(c().keys[FMCB_L2][0], "mass:/BOOT/HDLOADER.ELF");
    EXPECT_STREQ(c().keys[FMCB_L2][1], "mc?:/BOOT/HDLOADER.ELF");
    EXPECT_STREQ(c().keys[FMCB_L2][2], "mc?:/B?DATA-SYSTEM/HDLOADER.ELF");
    EXPECT_STREQ(c().keys[FMCB_R1][2], "mc?:/B?DATA-SYSTEM/ESR.ELF");
    EXPECT_STREQ(c().keys[FMCB_CIRCLE][0], "OSDSYS");
    EXPECT_STREQ(c().keys[FMCB_CIRCLE][1], "");
    EXPECT_STREQ(c().items[0].name, "Koru");
    EXPECT_STREQ(c().items[3].name, "Simple Media System");
    EXPECT_STREQ(c().items[3].path[0], "mass:/BOOT/SMS.ELF");
    EXPECT_STREQ(c().items[4].name, "");
    EXPECT_STREQ(c().items[99].name, "Free McBoot Configurator");
    EXPECT_STREQ(c().items[99].path[0], "mc?:/SYS-CONF/FMCB_CFG.ELF");
    EXPECT_STREQ(c().esr[1], "mc?:/BOOT/ESR.ELF");
    // Loaded back from the file, the same.
    const std::string saved = saveOver(nullptr);
    resetFmcbConfig();
    ASSERT_EQ(loadFmcbConfig("host:FREEMCB.CNF"), 0);
    EXPECT_STREQ(c().keys[FMCB_L2][2], "mc?:/B?DATA-SYSTEM/HDLOADER.ELF");
    EXPECT_STREQ(c().items[99].name, "Free McBoot Configurator");
}

// A save that cannot complete reports failure and leaves the old file as it was.
TEST_F(Fmcb, AFailedSaveLeavesTheOldFile) {
    // The line table is nearly full: the keys to add do not fit.
    std::string full;
    for (int i = 0; i < kCnfLines - 10; ++i) full += "; line " + std::to_string(i) + "\r\n";
    writeHostFile("host/FREEMCB.CNF", full);
    EXPECT_EQ(saveFmcbConfig("host:FREEMCB.CNF"), -1);
    EXPECT_EQ(readHostFile("host/FREEMCB.CNF"), full);
    // A file too large for the store to read is not replaced by the tool's keys alone.
    ASSERT_TRUE(makeSparseHostFile("host/BIG.CNF", 0x1000001));
    EXPECT_EQ(saveFmcbConfig("host:BIG.CNF"), -1);
    EXPECT_EQ(readHostFile("host/BIG.CNF").size(), 0x1000001u);
    // No card: nothing to write on.
    EXPECT_EQ(saveFmcbConfig("mc0:/SYS-CONF/FREEMCB.CNF"), -1);
    EXPECT_FALSE(hostExists("mc0"));
}

TEST_F(Fmcb, TheHostPlaceIsOfferedOnlyWhenStartedFromAHost) {
    bootKind = HOST_BOOT;
    EXPECT_EQ(fmcbPlaceCount(), 4);
    bootKind = MC_BOOT;
    EXPECT_EQ(fmcbPlaceCount(), 3);
    EXPECT_STREQ(kFmcbPlaceList[1], "mc0:/SYS-CONF/FREEMCB.CNF");
}

}  // namespace
}  // namespace koru
