// The configurator driven by pad scripts on the headless console: values stepped past their
// limits, colours and pairs edited by component, button paths, the places it reads and
// writes, and the rules for paths.
#include "tools/fmcbconfig.h"

#include "tests/settings/screen_fixture.h"
#include "tools/fmcb.h"
#include "core/boot.h"
#include "launcher/booting.h"

#include <cstdlib>
#include <string>

namespace koru {
namespace {

using test::press;

class FmcbRun : public test::SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        makeHostFolder("mc1/SYS-CONF");
    }
    // Runs the tool on `steps`; leaving it is the fallback.
    void run(const std::string& steps) {
        script(steps, press("TRIANGLE", 4) + press("UP", 8) + press("DOWN", 8) + press("CIRCLE"));
        char status[kSettingPath] = "before";
        fmcbConfigurator(status);
        EXPECT_STREQ(status, "");
        EXPECT_EQ(fmcbConfig, nullptr);
    }
    // A picture of the screen now, where KORU_SHOT_DIR says (else in the console root).
    std::string shot(const std::string& name) {
        const char* dir = std::getenv("KORU_SHOT_DIR");
        return "shot " + (dir ? std::string(dir) : hostPath("")) + "/" + name + ".png\n";
    }
    std::string card(int n) { return readHostFile("mc" + std::to_string(n) + "/SYS-CONF/FREEMCB.CNF"); }
    static bool has(const std::string& text, const std::string& line) {
        return text.find(line + "\r\n") != std::string::npos;
    }
};

// Main list rows: 0 load, 1 buttons, 2 OSDSYS, 3 ESR, 7 save, 8 Return. OSDSYS rows: 10 and 11
// the colours, 12 menu X, 13 Enter, 14 Version.
const std::string kToSave = press("DOWN", 5);   // from the OSDSYS row back in the main list

TEST_F(FmcbRun, MenuXStepsPastItsLimitAndIsSavedOnCardOne) {
    std::string s = press("DOWN", 2) + press("CIRCLE") + press("DOWN", 12);
    s += press("SQUARE+CIRCLE", 31) + press("CIRCLE", 5) + shot("osd-menu-x-635");   // 320 -> 630 -> 635
    s += press("SQUARE+CIRCLE");                                                     // 640, not 645
    s += press("TRIANGLE") + kToSave + press("R1") + press("CIRCLE") + shot("main-saved");   // mc1:
    s += press("UP", 5) + press("CIRCLE") + press("DOWN", 12) + press("CIRCLE");     // 640 wraps to 0
    s += press("TRIANGLE") + kToSave + press("CIRCLE");                              // still mc1:
    s += press("TRIANGLE") + press("CIRCLE");
    run(s);
    EXPECT_NE(log().find("(int) 11:OSDSYS_menu_x = 640"), std::string::npos);
    EXPECT_TRUE(has(card(1), "OSDSYS_menu_x = 0")) << card(1);
    EXPECT_FALSE(hostExists("mc0/SYS-CONF/FREEMCB.CNF"));
    EXPECT_NE(log().find("fmcb: Saved mc1:/SYS-CONF/FREEMCB.CNF"), std::string::npos) << "the title says where";
}

TEST_F(FmcbRun, ColourBytesAndPairsWrapByComponent) {
    std::string s = press("DOWN", 2) + press("CIRCLE") + press("DOWN", 10);
    s += press("CIRCLE");                                         // edit R (0x10)
    s += press("SQUARE+CROSS", 2) + press("CROSS") + press("CIRCLE");   // 0x00, 0xFF, 0x00
    s += press("RIGHT", 3);                                       // A (0x80)
    s += press("CIRCLE") + press("CROSS") + press("CROSS", 4) + shot("osd-colour-edit");   // 0, 0x80, 0x7C
    s += press("SQUARE+CIRCLE");                                  // 0x84 -> 0
    s += press("TRIANGLE");                                       // stops editing, stays
    s += press("DOWN", 3) + press("CIRCLE") + press("CROSS") + press("CIRCLE") + press("CROSS");   // X: 640, -1, 640
    s += press("RIGHT") + press("CIRCLE");                        // Y: -1 -> 0
    s += press("TRIANGLE") + press("TRIANGLE") + kToSave + press("CIRCLE");   // mc0:
    s += press("TRIANGLE") + press("CIRCLE");
    run(s);
    const std::string file = card(0);
    EXPECT_TRUE(has(file, "OSDSYS_selected_color = 0x00,0x80,0xE0,0x00")) << file;
    EXPECT_TRUE(has(file, "OSDSYS_enter_x = 640")) << file;
    EXPECT_TRUE(has(file, "OSDSYS_enter_y = 0")) << file;
    EXPECT_TRUE(has(file, "OSDSYS_unselected_color = 0x33,0x33,0x33,0x80")) << file;
}

TEST_F(FmcbRun, ButtonPathsTakeSpecialWordsAndTheClipboard) {
    std::string s = press("DOWN") + press("CIRCLE");              // button screen, AUTO
    s += press("DOWN") + press("CIRCLE");                         // Pad: Circle
    s += press("DOWN") + press("R1", 3);                          // OSDSYS, FASTBOOT, OSDMENU
    s += press("L2") + press("DOWN") + press("R2") + shot("buttons");   // path 2 pasted
    s += press("UP", 2) + press("L1") + press("R2");              // Pad: AUTO, the empty button clipboard
    s += press("TRIANGLE") + press("DOWN", 6) + press("CIRCLE");  // save on mc0:
    s += press("TRIANGLE") + press("CIRCLE");
    run(s);
    const std::string file = card(0);
    EXPECT_TRUE(has(file, "LK_Circle_E1 = OSDMENU")) << file;
    EXPECT_TRUE(has(file, "LK_Circle_E2 = OSDMENU")) << file;
    EXPECT_EQ(file.find("LK_Circle_E3"), std::string::npos);
    EXPECT_EQ(file.find("LK_Auto_E1"), std::string::npos) << "the button clipboard is still empty";
    EXPECT_TRUE(has(file, "LK_L1_E1 = "));
}

// Started from a host the tool reads host:/ last and the place rows cycle through four places;
// TRIANGLE in the first list only moves the cursor to "Return".
TEST_F(FmcbRun, FourPlacesFromAHostAndDefaultsOnR2) {
    writeHostFile("host/FREEMCB.CNF", "# mine\r\nOSDSYS_menu_x = 123\r\n");
    std::string s = "2 -\n" + shot("main-loaded");
    s += press("TRIANGLE") + press("UP") + press("CIRCLE");       // Save on mc0: what was read
    s += press("UP", 7) + press("R2");                            // all set to default
    s += press("DOWN", 7) + press("L1", 2) + press("CIRCLE");     // mc0: -> mass: -> host:
    s += press("TRIANGLE") + press("CIRCLE");
    run(s);
    EXPECT_TRUE(has(card(0), "OSDSYS_menu_x = 123")) << card(0);
    EXPECT_EQ(card(0).find("LK_Start_E1"), std::string::npos);
    const std::string host = readHostFile("host/FREEMCB.CNF");
    EXPECT_EQ(host.rfind("# mine\r\nOSDSYS_menu_x = 320\r\n", 0), 0u) << host;
    EXPECT_TRUE(has(host, "LK_Start_E1 = mc?:/SYS-CONF/FMCB_CFG.ELF")) << host;
    EXPECT_TRUE(has(host, "path1_OSDSYS_ITEM_100 = mc?:/SYS-CONF/FMCB_CFG.ELF"));
}

TEST_F(FmcbRun, ItemsTakeTheItemClipboardAndEveryScreenOpens) {
    std::string s = press("DOWN", 2) + press("CIRCLE") + press("DOWN", 2) + press("CIRCLE");   // items, item 1
    s += press("DOWN") + press("R1");                              // item 2
    s += press("DOWN", 2) + press("R1") + press("R1");             // path 1: OSDSYS, FASTBOOT
    s += press("UP", 2) + press("L2") + press("R1") + press("R2") + shot("items");   // item 3 takes item 2's
    s += press("TRIANGLE") + press("DOWN") + press("CIRCLE") + shot("scroll") + press("TRIANGLE");
    s += press("TRIANGLE") + press("DOWN") + press("CIRCLE") + shot("esr") + press("TRIANGLE");
    s += press("DOWN", 4) + press("CIRCLE") + press("TRIANGLE") + press("CIRCLE");
    run(s);
    const std::string file = card(0);
    EXPECT_TRUE(has(file, "path1_OSDSYS_ITEM_2 = FASTBOOT")) << file;
    EXPECT_TRUE(has(file, "path1_OSDSYS_ITEM_3 = FASTBOOT")) << file;
    EXPECT_EQ(file.find("OSDSYS_ITEM_1 "), std::string::npos);
    EXPECT_EQ(file.find("name_OSDSYS_ITEM_3"), std::string::npos);
}

TEST_F(FmcbRun, BothCommandNamesStartTheTool) {
    for (const char* command : {"MISC/FMCBCONFIG", "MISC/FMCB_CFG"}) {
        host::clearLog();
        script(press("TRIANGLE") + press("CIRCLE"), "");
        copyText(statusLine, sizeof statusLine, "before");
        booting(command);
        EXPECT_NE(log().find("fmcb: configurator open"), std::string::npos) << command;
        EXPECT_STREQ(statusLine, "") << command;
    }
}

TEST(FmcbPaths, PortsSpecialWordsAndRegionFolders) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case ports[] = {{"mc0:/BOOT/A.ELF", "mc1:/BOOT/A.ELF"}, {"mc1:/X", "mc?:/X"}, {"mc?:/X", "mc0:/X"},
                          {"mass:/BOOT/A.ELF", "mass:/BOOT/A.ELF"}, {"OSDSYS", "OSDSYS"}};
    for (const Case& c : ports) {
        char path[kFmcbPathSize];
        copyText(path, sizeof path, c.in);
        fmcbTurnPort(path);
        EXPECT_STREQ(path, c.out) << c.in;
    }
    const Case button[] = {{"", "OSDSYS"}, {"OSDSYS", "FASTBOOT"}, {"FASTBOOT", "OSDMENU"}, {"OSDMENU", "OSDSYS"},
                           {"mc0:/A.ELF", "OSDSYS"}};
    const Case item[] = {{"OSDMENU", "FASTBOOT"}, {"OSDSYS", "FASTBOOT"}, {"FASTBOOT", "OSDSYS"}, {"", "OSDSYS"}};
    for (const Case& c : button) {
        char path[kFmcbPathSize];
        copyText(path, sizeof path, c.in);
        fmcbSpecialWord(path, sizeof path, true);
        EXPECT_STREQ(path, c.out) << c.in;
    }
    for (const Case& c : item) {
        char path[kFmcbPathSize];
        copyText(path, sizeof path, c.in);
        fmcbSpecialWord(path, sizeof path, false);
        EXPECT_STREQ(path, c.out) << c.in;
    }
    const Case regions[] = {{"mc1:/BADATA-SYSTEM/BOOT.ELF", "mc1:/B?DATA-SYSTEM/BOOT.ELF"},
                            {"mc0:/BEDATA-SYSTEM/BOOT.ELF", "mc0:/B?DATA-SYSTEM/BOOT.ELF"},
                            {"mc0:/BOOT/BOOT.ELF", "mc0:/BOOT/BOOT.ELF"},
                            {"mass:/BADATA-SYSTEM/B.ELF", "mass:/BADATA-SYSTEM/B.ELF"}};
    for (const Case& c : regions) {
        char path[kPathMax];
        copyText(path, sizeof path, c.in);
        fmcbAnyRegion(path);
        EXPECT_STREQ(path, c.out) << c.in;
    }
}

}  // namespace
}  // namespace koru
