// The settings screens: value steps, ranges and wrap-arounds, the capture of button
// combinations, CANCEL restoring what was changed, and a change kept through the file.
#include "screens/config.h"

#include "display/adjust.h"
#include "settings/gsconfig.h"
#include "viewer/text.h"
#include "tests/settings/screen_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace koru {
namespace {

// Each test starts in video mode 1 with launcher entry 0 selected on the button screen.
class ConfigTest : public test::SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        vmode(1);
        setConfigEntry(0);
    }
    // Presses `key` on a row `times` times and records the value after each press.
    std::vector<int> steps(int screen, int row, uint16_t key, int times, const int32_t& value, bool fast = false) {
        std::vector<int> seen;
        for (int i = 0; i < times; ++i) {
            configKey(screen, row, key, fast);
            seen.push_back(value);
        }
        return seen;
    }
};

using V = std::vector<int>;

TEST_F(ConfigTest, StepsRangesAndWrapArounds) {
    Settings& s = *setting;
    s.timeout = 2;
    EXPECT_EQ(steps(CFG_BUTTON, 1, PAD_CROSS, 3, s.timeout), (V{1, 1, 1}));   // never below 1
    s.timeout = 3590;
    // A fast press from 3590 would go past 3600, so the value stops at 3600.
    EXPECT_EQ(steps(CFG_BUTTON, 1, PAD_CIRCLE, 2, s.timeout, true), (V{3600, 3600}));
    s.timeout = 100;
    // A fast press from 100 gives 40, which is a step of 60. The next one stops at 1 instead of
    // going below it.
    EXPECT_EQ(steps(CFG_BUTTON, 1, PAD_CROSS, 2, s.timeout, true), (V{40, 1}));

    s.exportname = 2;
    // The value counts 0 to 3 and wraps from 3 back to 0.
    EXPECT_EQ(steps(CFG_FILER, 8, PAD_CIRCLE, 3, s.exportname), (V{3, 0, 1}));
    s.sort_type = 1;
    // The range is 0 to 5. Going down from 0 wraps to 5, and going up from 5 wraps to 0.
    EXPECT_EQ(steps(CFG_FILER, 11, PAD_CROSS, 3, s.sort_type), (V{0, 5, 4}));
    EXPECT_EQ(steps(CFG_FILER, 11, PAD_CIRCLE, 2, s.sort_type), (V{5, 0}));
    s.progress = 1;
    EXPECT_EQ(steps(CFG_FILER, 14, PAD_CIRCLE, 3, s.progress), (V{2, 0, 1}));
    s.default_detail = 3;
    EXPECT_EQ(steps(CFG_FILER, 10, PAD_CIRCLE, 1, s.default_detail), (V{0}));

    s.usbmdevs = 0;
    // From 0 the value jumps straight to 2 and stops at 10. Going down it runs from 2 to 0, so 1
    // never appears.
    EXPECT_EQ(steps(CFG_DEVICE, 5, PAD_CIRCLE, 10, s.usbmdevs), (V{2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
    EXPECT_EQ(steps(CFG_DEVICE, 5, PAD_CROSS, 10, s.usbmdevs), (V{9, 8, 7, 6, 5, 4, 3, 2, 0, 0}));
    s.vmcdevs = 3;
    // The value stops at 4, and SQUARE from 4 gives 2.
    EXPECT_EQ(steps(CFG_DEVICE, 8, PAD_CIRCLE, 2, s.vmcdevs), (V{4, 4}));
    EXPECT_EQ(steps(CFG_DEVICE, 8, PAD_SQUARE, 1, s.vmcdevs), (V{2}));
    s.proxyport = 65400;
    EXPECT_EQ(steps(CFG_DEVICE, 11, PAD_CIRCLE, 1, s.proxyport, true), (V{65535}));
    // A fast press stops at 65535, and L1 resets the port to 80.
    EXPECT_EQ(steps(CFG_DEVICE, 11, PAD_L1, 1, s.proxyport), (V{80}));
    s.proxyport = 150;
    // A fast press down from 150 stops at 0.
    EXPECT_EQ(steps(CFG_DEVICE, 11, PAD_CROSS, 1, s.proxyport, true), (V{0}));

    s.tabmode = 8;
    // The value moves in steps of 2 between 2 and 12 and wraps both ways.
    EXPECT_EQ(steps(CFG_VIEWER, 2, PAD_CIRCLE, 4, s.tabmode), (V{10, 12, 2, 4}));
    EXPECT_EQ(steps(CFG_VIEWER, 2, PAD_CROSS, 2, s.tabmode), (V{2, 12}));
    EXPECT_EQ(textViewSettings.tabWidth, 12);   // handed to the viewer at once
    s.imageoffset = 8;
    // The value toggles between 0 and 8.
    EXPECT_EQ(steps(CFG_VIEWER, 11, PAD_CIRCLE, 1, s.imageoffset), (V{0}));
    EXPECT_EQ(steps(CFG_VIEWER, 11, PAD_CROSS, 1, s.imageoffset), (V{8}));
    s.defaultvolume = 97;
    EXPECT_EQ(steps(CFG_VIEWER, 12, PAD_CIRCLE, 1, s.defaultvolume, true), (V{100}));
    s.neszoom = 0;
    // The value wraps from 0 down to 7.
    EXPECT_EQ(steps(CFG_VIEWER, 14, PAD_CROSS, 1, s.neszoom), (V{7}));
    s.imageresize = 1;
    // The value stops at 0 and does not wrap.
    EXPECT_EQ(steps(CFG_VIEWER, 6, PAD_CROSS, 2, s.imageresize), (V{0, 0}));
    s.repeatmode = 1;
    EXPECT_EQ(steps(CFG_VIEWER, 13, PAD_CIRCLE, 2, s.repeatmode), (V{0, 1}));

    s.flicker_alpha = 125;
    EXPECT_EQ(steps(CFG_COLOR, 14, PAD_CIRCLE, 1, s.flicker_alpha, true), (V{128}));
    s.wallpaper[0][2] = 125;
    EXPECT_EQ(steps(CFG_MISC, 13, PAD_CIRCLE, 1, s.wallpaper[0][2], true), (V{128}));
    // L1 on row 13 resets wallpaper[0][2] to 0, and L1 on row 14 resets wallpaper[1][2] to -32.
    // The fast steps stop at 128 and at -128.
    EXPECT_EQ(steps(CFG_MISC, 13, PAD_L1, 1, s.wallpaper[0][2]), (V{0}));
    EXPECT_EQ(steps(CFG_MISC, 14, PAD_L1, 1, s.wallpaper[1][2]), (V{-32}));
    s.wallpaper[1][2] = -127;
    EXPECT_EQ(steps(CFG_MISC, 14, PAD_CROSS, 1, s.wallpaper[1][2], true), (V{-128}));
    EXPECT_EQ(steps(CFG_MISC, 12, PAD_CROSS, 1, s.wallpaper[0][1]), (V{4}));
    // The value cycles through 0, 1, 2 and back to 0.
    EXPECT_EQ(steps(CFG_MISC, 10, PAD_CIRCLE, 3, s.wallpaper[0][0]), (V{1, 2, 0}));
    s.char_margin = 5;
    // SQUARE sets the char margin to 2 from 5, and the font metric changes at the same moment.
    EXPECT_EQ(steps(CFG_FONT, 5, PAD_SQUARE, 1, s.char_margin), (V{2}));
    EXPECT_EQ(getFontMetric(FONT_CHAR_MARGIN), 2);
}

TEST_F(ConfigTest, ColourComponentsAndPresets) {
    Settings& s = *setting;
    // The default colours are copied before anything is changed, so the presets can be checked
    // against them at the end.
    const uint64_t defaults[kColours] = {s.color[0], s.color[1], s.color[2],  s.color[3],  s.color[4],
                                         s.color[5], s.color[6], s.color[7],  s.color[8],  s.color[9],
                                         s.color[10], s.color[11], s.color[12]};
    // R is the low byte: +8 fast, stopping at 0xFF.
    s.color[COLOR_FOLDER] = 0x0000A0FA;
    // Red is the low byte of the colour word. A fast step of 8 from 0xFA stops at 0xFF, and the
    // row shows R, G and B in that order.
    configKey(CFG_COLOR, 7, PAD_CIRCLE, true);
    EXPECT_EQ(s.color[COLOR_FOLDER], 0x0000A0FFu);
    char row[128];
    configRowText(CFG_COLOR, 7, row, sizeof row);
    EXPECT_STREQ(row, "FOLDER        :   R:FF   G:A0   B:00");
    s.color[COLOR_FOLDER] = defaults[COLOR_FOLDER];

    // Five presets bring the defaults back; the shadow colour is never touched.
    s.color[COLOR_SHADOW_TEXT] = 0x123456;
    // CIRCLE on row 15 applies the first preset. Three L3 presses and one more CIRCLE make five
    // presets in all, which brings back every default.
    configKey(CFG_COLOR, 15, PAD_CIRCLE, false);
    EXPECT_EQ(s.color[COLOR_BACKGROUND], 0x321E1Eu);
    EXPECT_EQ(s.color[COLOR_HIGHLIGHT_TEXT], 0xC0C0C0u);
    EXPECT_EQ(s.color[COLOR_OUTSIDE], 0u);
    for (int i = 0; i < 3; ++i) configKey(CFG_COLOR, 3, PAD_L3, false);   // L3 on any row
    EXPECT_EQ(s.color[COLOR_FREAM], 0x7A6450u);
    EXPECT_EQ(s.color[COLOR_OUTSIDE], 0x100010u);
    configKey(CFG_COLOR, 15, PAD_CIRCLE, false);
    for (int i = 0; i < kColours; ++i) {
        if (i != COLOR_SHADOW_TEXT) {
            EXPECT_EQ(s.color[i], defaults[i]) << i;
        }
    }
    EXPECT_EQ(s.color[COLOR_SHADOW_TEXT], 0x123456u);
}

TEST_F(ConfigTest, ScreenAdjustmentsBelongToTheModeInUse) {
    // Screen adjustments are kept per video mode, and this reference points at the set for the
    // mode in use.
    ModeAdjust& a = setting->gscfg[modeInUse()];
    std::vector<int> zoom;
    for (int i = 0; i < 8; ++i) {
        configKey(CFG_SCREEN, 2, PAD_CIRCLE, false);
        zoom.push_back(a.fontWidth);
    }
    // The font width goes down by 1 with each press and stops at -7, and the row then reads "x8".
    EXPECT_EQ(zoom, (V{-1, -2, -3, -4, -5, -6, -7, -7}));
    EXPECT_EQ(getFontZoomH(), -7);
    char row[128];
    configRowText(CFG_SCREEN, 2, row, sizeof row);
    EXPECT_STREQ(row, "FIX FONT WIDTH : x8");
    configKey(CFG_SCREEN, 2, PAD_SQUARE, false);
    configKey(CFG_SCREEN, 2, PAD_CROSS, false);
    configRowText(CFG_SCREEN, 2, row, sizeof row);
    EXPECT_STREQ(row, "FIX FONT WIDTH : 1/2");
    // The shift moves the picture at once; L1 puts it back.
    const int x = screen.displayX;
    // A screen X of +1 moves the picture's displayX by one at once.
    configKey(CFG_SCREEN, 6, PAD_CIRCLE, false);
    EXPECT_EQ(a.screenX, 1);
    EXPECT_EQ(screen.displayX, x + 1);
    configKey(CFG_SCREEN, 6, PAD_L1, false);
    EXPECT_EQ(a.screenX, 0);
    configKey(CFG_SCREEN, 5, PAD_CIRCLE, false);
    configKey(CFG_SCREEN, 5, PAD_CIRCLE, false);
    // Two presses leave the setting at 2, while the font reports a bold of 1.
    EXPECT_EQ(a.fontBold, 2);
    EXPECT_EQ(getFontBold(), 1);
}

TEST_F(ConfigTest, ButtonEntriesCopyPasteAndStayReachable) {
    Settings& s = *setting;
    setConfigEntry(1);
    // L2 copies entry 1, R1 moves to entry 2, and R2 pastes the copy there, paths and pad
    // included.
    configKey(CFG_BUTTON, 5, PAD_L2, false);   // copy entry 1
    configKey(CFG_BUTTON, 5, PAD_R1, false);
    EXPECT_EQ(configEntry(), 2);
    configKey(CFG_BUTTON, 5, PAD_R2, false);   // paste into entry 2
    EXPECT_STREQ(s.launcher[2].paths[0], "MISC/FileBrowser");
    EXPECT_EQ(s.launcher[2].pad, s.launcher[1].pad);
    configKey(CFG_BUTTON, 8, PAD_CROSS, false);   // clear PATH1
    EXPECT_STREQ(s.launcher[2].paths[0], "");
    copyText(s.launcher[2].paths[1], kSettingPath, "mc1:/APPS/X.ELF");
    // SQUARE on the PATH2 row turns "mc1:" into "mc:".
    configKey(CFG_BUTTON, 9, PAD_SQUARE, false);
    EXPECT_STREQ(s.launcher[2].paths[1], "mc:/APPS/X.ELF");
    setConfigEntry(0);
    configKey(CFG_BUTTON, 5, PAD_L1, false);
    // L1 at entry 0 and R1 at entry 31 do not move the selection, so entries 0 and 31 are its
    // limits.
    EXPECT_EQ(configEntry(), 0);   // no wrap
    setConfigEntry(31);
    configKey(CFG_BUTTON, 6, PAD_R1, false);
    EXPECT_EQ(configEntry(), 31);

    // Every path cleared: leaving the screen puts MISC/CONFIG on SELECT in entry 31.
    for (LauncherEntry& e : s.launcher) e = LauncherEntry{};
    script(test::press("TRIANGLE"), test::press("TRIANGLE"));
    buttonSetting();
    EXPECT_STREQ(s.launcher[31].paths[0], "MISC/CONFIG");
    EXPECT_EQ(s.launcher[31].pad, PAD_SELECT);
}

// SQUARE on a path row drops the card number of the first two cards only.
TEST_F(ConfigTest, OnlyAPathOnTheFirstTwoCardsLosesItsCardNumber) {
    // Only "mc0:" and "mc1:" at the start of the path become "mc:". Other cards, other devices, a
    // card name later in the path and an empty path stay as they are.
    const struct {
        const char* path;
        const char* after;
    } cases[] = {
        {"mc0:/APPS/X.ELF", "mc:/APPS/X.ELF"},
        {"mc1:/A.ZIP:/X.ELF", "mc:/A.ZIP:/X.ELF"},
        {"mc:/APPS/X.ELF", "mc:/APPS/X.ELF"},
        {"mc2:/APPS/X.ELF", "mc2:/APPS/X.ELF"},
        {"mc10:/APPS/X.ELF", "mc10:/APPS/X.ELF"},
        {"vmc0:/APPS/X.ELF", "vmc0:/APPS/X.ELF"},
        {"mass0:/APPS/X.ELF", "mass0:/APPS/X.ELF"},
        {"host0:/mc0:/X.ELF", "host0:/mc0:/X.ELF"},
        {"", ""},
    };
    LauncherEntry& e = setting->launcher[0];
    for (const auto& c : cases) {
        copyText(e.paths[0], kSettingPath, c.path);
        configKey(CFG_BUTTON, 8, PAD_SQUARE, false);
        EXPECT_STREQ(e.paths[0], c.after) << c.path;
    }
}

TEST_F(ConfigTest, AConsoleResetForgetsTheEntryEdited) {
    setConfigEntry(7);
    // After the reset, the entry selected goes back to 0.
    resetConfigScreens();
    EXPECT_EQ(configEntry(), 0);
}

TEST_F(ConfigTest, CaptureOfButtonCombinations) {
    struct {
        const char* what;
        std::string steps;
        uint32_t result;
    } cases[] = {
        {"one button", "1 L1\n", PAD_L1},
        {"a second press within the window joins", "1 L1\n5 -\n1 R1\n", PAD_L1 | PAD_R1},
        {"held together", "2 CIRCLE+SQUARE\n", PAD_CIRCLE | PAD_SQUARE},
        {"a press after the window is not part of it", "1 L1\n12 -\n1 R1\n", PAD_L1},
        {"an arrow drops it", "1 L1\n2 -\n1 LEFT\n", 0},
    };
    // With a gap of 5 frames the second press is joined to the capture, and with a gap of 12 it is
    // left out. An arrow press cancels the capture and gives 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The capture's notice takes a frame before the first read.
        script("3 -\n" + c.steps, "1 UP\n");
        EXPECT_EQ(captureButtons(), c.result);
    }
    // On the PAD row the capture becomes the entry's pad.
    setConfigEntry(5);
    script("3 -\n1 L2\n2 -\n1 R2\n", "1 UP\n");
    // The two buttons captured within the window become entry 5's pad, and the row shows them
    // joined by "+".
    EXPECT_TRUE(configKey(CFG_BUTTON, 7, PAD_CIRCLE, false));
    EXPECT_EQ(setting->launcher[5].pad, static_cast<uint32_t>(PAD_L2 | PAD_R2));
    char row[128];
    configRowText(CFG_BUTTON, 7, row, sizeof row);
    EXPECT_STREQ(row, "PAD: L2+R2");
}

TEST_F(ConfigTest, CancelRestoresLanguageFontsColoursAndMode) {
    const uint64_t background = setting->color[COLOR_BACKGROUND];
    // The margin is applied and the mode adjustment made first, so that charPitch is measured in
    // the same state CANCEL must return to.
    setFontMetric(FONT_CHAR_MARGIN, setting->char_margin);
    applyModeAdjust();
    const int pitch = charPitch;
    // MISC: language; FONT: char margin; COLOR: background red; SCREEN: FONT BOLD; then CANCEL.
    script(test::press("DOWN", 7) + test::press("CIRCLE") + test::press("DOWN") + test::press("CIRCLE") +
               test::press("TRIANGLE") +
               test::press("UP", 3) + test::press("CIRCLE") + test::press("DOWN", 5) + test::press("CIRCLE", 3) +
               test::press("TRIANGLE") +
               test::press("UP") + test::press("CIRCLE") + test::press("DOWN") + test::press("CIRCLE", 4) +
               test::press("TRIANGLE") + test::press("SELECT") + test::press("CIRCLE"),
           test::press("TRIANGLE", 3) + test::press("SELECT") + test::press("CIRCLE"));
    // The message starts as "x", so the empty string expected afterwards shows that configMenu
    // cleared it.
    char message[512] = "x";
    configMenu(message);
    EXPECT_EQ(setting->language, 0);
    EXPECT_STREQ(koru::message(MSG_OK), "OK");
    EXPECT_EQ(setting->char_margin, 2);
    EXPECT_EQ(charPitch, pitch);
    EXPECT_EQ(setting->color[COLOR_BACKGROUND], background);
    EXPECT_STREQ(message, "");
}

TEST_F(ConfigTest, OkSavesKeepingCommentsAndUnknownKeys) {
    // The file has a hand comment and a key the settings do not use, and both must still be there
    // after the save.
    writeHostFile("mc0/SYS-CONF/KORU.INI", "# mine\r\ncnf_version=3\r\nunknown_key=42\r\n");
    // VIEWER SETTING, WIDTH OF TAB: 8 -> 10; then OK.
    script(test::press("DOWN", 6) + test::press("CIRCLE") + test::press("DOWN", 2) + test::press("CIRCLE") +
               test::press("TRIANGLE") + test::press("TRIANGLE") + test::press("CIRCLE"),
           test::press("TRIANGLE", 3) + test::press("SELECT") + test::press("CIRCLE"));
    char message[512] = "";
    configMenu(message);
    EXPECT_STREQ(message, "Save Config (mc0:/SYS-CONF/KORU.INI)");
    const std::string ini = readHostFile("mc0/SYS-CONF/KORU.INI");
    EXPECT_NE(ini.find("# mine\r\n"), std::string::npos);
    EXPECT_NE(ini.find("unknown_key=42\r\n"), std::string::npos);
    EXPECT_NE(ini.find("tabmode=10\r\n"), std::string::npos);
}

TEST_F(ConfigTest, AnUnreadableSettingsFileIsNeverReplaced) {
    // A directory where the file would be read: the save must fail and leave it.
    makeHostFolder("mc0/SYS-CONF/KORU.INI");
    char message[512];
    script(test::press("TRIANGLE") + test::press("CIRCLE"), test::press("SELECT") + test::press("CIRCLE"));
    configMenu(message);
    EXPECT_NE(std::string(message).find("Save Failed"), std::string::npos);
    // The failed save leaves the directory where it was, and no file is written in its place.
    EXPECT_TRUE(std::filesystem::is_directory(hostPath("mc0/SYS-CONF/KORU.INI")));
}

}  // namespace
}  // namespace koru
