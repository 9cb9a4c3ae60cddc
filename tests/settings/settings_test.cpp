// The settings file: keys, ranges, launcher entries, where the file is read and written
// for every boot kind, and what a save keeps of the file it merges with.
#include "settings/settings.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/mcio.h"
#include "settings/message.h"
#include "ui/keyboard.h"
#include "platform/host/host.h"
#include "settings/cnf.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

namespace koru {
namespace {

// Each test gets a new record and the English messages, and starts as HOST_BOOT from "host:".
// TearDown checks cnf_liveBlocks() is 0, so a test that leaves cnf blocks allocated fails.
class SettingsFile : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_EQ(allocSettings(), 0);
        fillMessages(0);  // start-up builds the English table before the settings load
        boot(HOST_BOOT, "host:");
        makeHostFolder("host");
    }
    void TearDown() override {
        freeSettings();
        freeMessages();
        EXPECT_EQ(cnf_liveBlocks(), 0);
        HostFixture::TearDown();
    }
    // Sets only bootKind and programFolder. The search and save tests call it after SetUp to
    // change where the file is looked for.
    static void boot(int kind, const char* folder) {
        bootKind = kind;
        copyText(programFolder, sizeof programFolder, folder);
    }
    // The message starts as "stale", so an expected "" proves the call wrote an empty message and
    // did not leave the buffer alone.
    std::string load() {
        char message[512] = "stale";
        LoadConfig(message);
        return message;
    }
    std::string save() {
        char message[512] = "stale";
        SaveConfig(message);
        return message;
    }
    static std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }
};

// The static_assert pins the title at 63 characters plus a terminator. That is the longest title
// kept whole, since a 100-character title is cut to 63.
const std::string kTitle63 = "Sixty-three characters of title, counted to fit the field. 1234";
static_assert(sizeof("Sixty-three characters of title, counted to fit the field. 1234") == 64);

TEST_F(SettingsFile, RoundTripKeepsTheFileAndFixesRanges) {
    makeHostFolder("mc0");
    const std::string file =
        "; my own settings\r\n"
        "cnf_version=3\r\n"
        "my_own_key=hello\r\n"
        "button0=\"\",0,\"mc0:/BOOT/BOOT.ELF\"\r\n"
        "button2=\"" +
        kTitle63 +
        "\",0x00002000,\"\",\"mass:/P2.ELF\",\"\",\"mass:/P4.ELF\"\r\n"
        "timeout = 3601\r\n"
        "tabmode=1\r\n"
        "proxyport=70000\r\n"
        "sort_type=4\r\n"
        "color_background=00ABCDEF\r\n"
        "\r\n"
        "; keyboard data\r\n"
        "[kbd]\r\n"
        "history=abc\r\n"
        "\r\n";
    writeHostFile("mc0/SYS-CONF/KORU.INI", file);

    EXPECT_EQ(load(), "Load Config (mc0:/SYS-CONF/KORU.INI)");
    // Out-of-range numbers come back as their defaults: timeout 3601 gives 10, tabmode 1 gives 8
    // and proxyport 70000 gives 80. sort_type 4 is in range and kept.
    EXPECT_EQ(setting->timeout, 10);
    EXPECT_EQ(setting->tabmode, 8);
    EXPECT_EQ(setting->proxyport, 80);
    EXPECT_EQ(setting->sort_type, 4);
    EXPECT_EQ(setting->color[COLOR_BACKGROUND], 0xABCDEFu);
    const LauncherEntry& e = setting->launcher[2];
    EXPECT_EQ(std::string(e.title), kTitle63);
    // The button's hex field 0x00002000 is the pad mask PAD_CIRCLE.
    EXPECT_EQ(e.pad, PAD_CIRCLE);
    // On load the paths stay in the slots written, empty ones included: P2 is in slot 1 and P4 in
    // slot 3.
    EXPECT_EQ(std::string(e.paths[0]), "");
    EXPECT_EQ(std::string(e.paths[1]), "mass:/P2.ELF");
    EXPECT_EQ(std::string(e.paths[3]), "mass:/P4.ELF");
    // The file names button0 and button2 only: entry 1 keeps its default, 31 too.
    EXPECT_EQ(std::string(setting->launcher[1].paths[0]), "MISC/FileBrowser");

    EXPECT_EQ(save(), "Save Config (mc0:/SYS-CONF/KORU.INI)");
    const std::string written = readHostFile("mc0/SYS-CONF/KORU.INI");
    // The save keeps comments, the unknown key and the [kbd] section verbatim, and keeps the
    // blanks around "timeout =". It writes only a button's non-empty paths, writes entry 1 from
    // its defaults and writes an unused entry as a bare "button3=".
    for (const char* kept :
         {"; my own settings\r\ncnf_version=3\r\nmy_own_key=hello\r\n",
          "\r\n; keyboard data\r\n[kbd]\r\nhistory=abc\r\n\r\n", "timeout = 10\r\n", "tabmode=8\r\n",
          "proxyport=80\r\n", "button2=\"", "\",0x00002000,\"mass:/P2.ELF\",\"mass:/P4.ELF\"\r\n",
          "button1=\"\",0x00002000,\"MISC/FileBrowser\"\r\n", "button3=\r\n",
          "color_background=00ABCDEF\r\n"}) {
        SCOPED_TRACE(kept);
        EXPECT_NE(written.find(kept), std::string::npos);
    }
    EXPECT_NE(written.find("button2=\"" + kTitle63 + "\""), std::string::npos);

    // Loaded again, the empty paths have closed up; the rest is the same record.
    auto before = std::make_unique<Settings>(*setting);
    EXPECT_EQ(load(), "Load Config (mc0:/SYS-CONF/KORU.INI)");
    EXPECT_EQ(std::string(setting->launcher[2].paths[0]), "mass:/P2.ELF");
    EXPECT_EQ(std::string(setting->launcher[2].paths[1]), "mass:/P4.ELF");
    EXPECT_EQ(std::string(setting->launcher[2].paths[3]), "");
    // Only the moved paths differ, so they are copied into the earlier record before the two are
    // compared byte for byte.
    std::memcpy(before->launcher[2].paths, setting->launcher[2].paths, sizeof before->launcher[2].paths);
    EXPECT_EQ(std::memcmp(before.get(), setting, sizeof(Settings)), 0);

    // A second save writes the same bytes.
    EXPECT_EQ(save(), "Save Config (mc0:/SYS-CONF/KORU.INI)");
    // A save of an unchanged record gives identical bytes, so repeated saves do not drift.
    EXPECT_EQ(readHostFile("mc0/SYS-CONF/KORU.INI"), written);
}

TEST_F(SettingsFile, PathsTwoAndFourComeBackAsOneAndTwo) {
    makeHostFolder("mc0/SYS-CONF");
    load();
    LauncherEntry& e = setting->launcher[5];
    std::strcpy(e.paths[1], "mc0:/APPS/TWO.ELF");
    std::strcpy(e.paths[3], "mc0:/APPS/FOUR.ELF");
    // PAD_L1 | PAD_R2 is written as 0x00000600.
    e.pad = PAD_L1 | PAD_R2;
    EXPECT_EQ(save(), "Save Config (mc0:/SYS-CONF/KORU.INI)");
    EXPECT_NE(readHostFile("mc0/SYS-CONF/KORU.INI")
                  .find("button5=\"\",0x00000600,\"mc0:/APPS/TWO.ELF\",\"mc0:/APPS/FOUR.ELF\"\r\n"),
              std::string::npos);
    // The save skipped the empty slots 0 and 2, so the reload holds the paths in slots 0 and 1.
    load();
    EXPECT_EQ(std::string(setting->launcher[5].paths[0]), "mc0:/APPS/TWO.ELF");
    EXPECT_EQ(std::string(setting->launcher[5].paths[1]), "mc0:/APPS/FOUR.ELF");
    EXPECT_EQ(setting->launcher[5].pad, 0x600u);
}

TEST_F(SettingsFile, FreshFileHoldsEveryKeyInOrder) {
    makeHostFolder("mc0/SYS-CONF");
    // A SYS-CONF folder with no file in it loads nothing and gives an empty message.
    EXPECT_EQ(load(), "");
    EXPECT_EQ(save(), "Save Config (mc0:/SYS-CONF/KORU.INI)");
    const std::string f = readHostFile("mc0/SYS-CONF/KORU.INI");
    // rfind with position 0 checks that the file starts with this text.
    EXPECT_EQ(f.rfind("cnf_version=3\r\nbutton0=\r\nbutton1=\"\",0x00002000,\"MISC/FileBrowser\"\r\n", 0),
              0u);
    const char* order[] = {
        "button31=\"\",0x00000001,\"MISC/CONFIG\"\r\n",
        "color_background=00106040\r\n",
        "color_shadow_text=00000000\r\n",
        "flicker_alpha=76\r\n",
        "ascii_font=systemfont\r\n",
        "language=0\r\n",
        "timeout=10\r\n",
        "export_dir=\r\n",
        "usbdfile=mc:/SYS-CONF/USBD.IRX\r\n",
        "tabmode=8\r\n",
        "downloadpath=mc:/BOOT/\r\n",
        "screenshotpad=0x00000004\r\n",
        "noproxyhost=localhost,127.0.0.1\r\n",
        "neszoom=3\r\n",
        "wallpaper1=0,0,0,0,0,0,0,0,0,0,0,0\r\n",
        "wallpaper2=0,0,-32,0,0,0,0,0,0,0,0,0\r\n",
        "gsreg6=\"CFG1 (NTSC , 832x448)\",832,448,940,480,0x02,1914,276,2,0,4,0,1,0,0,1,2\r\n",
        "gsreg31=\"576p\",684,512,720,576,0x53,976,352,1,0,4,0,0,0,0,1,2\r\n",
        // Fourteen zeros in a fresh file: flicker control only comes with a screen reset.
        "gscfg1=0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n",
        "gscfg2=0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n",
        "gscfg3=0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n",
        "gscfg31=0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n\r\n"};
    size_t at = 0;
    for (const char* line : order) {
        SCOPED_TRACE(line);
        // Each line is searched from the previous match, so the lines must appear in this order.
        const size_t found = f.find(line, at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    // No gsreg5 line is written, while gsreg6 to gsreg31 are.
    EXPECT_EQ(f.find("gsreg5="), std::string::npos);
    // The file ends right after the last gscfg line and its empty line.
    EXPECT_EQ(f.size(), at + std::strlen(order[std::size(order) - 1]));
}

TEST_F(SettingsFile, UnusableModeLineFallsBackToItsBuiltInLine) {
    makeHostFolder("mc0");
    writeHostFile("mc0/SYS-CONF/KORU.INI",
                  "cnf_version=3\r\n"
                  "gsreg1=\"X\",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"   // no screen at all
                  "gsreg2=\"Y\",640\r\n"                             // too few columns
                  "gsreg6=\"Mine\",800,600,800,600,0x02,1914,276,2,0,4,0,1,0,0,1,2\r\n");
    load();
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        VideoMode got = videoModes[mode];
        // Parsing the built-in line again and finding no change shows that load refused the file's
        // lines for modes 1 and 2 and kept the built-in records.
        ASSERT_EQ(parseMode(mode, builtInModeLine(mode)), 1);
        EXPECT_EQ(std::memcmp(&got, &videoModes[mode], sizeof got), 0);
    }
    // The file's other modes stay its own.
    EXPECT_STREQ(videoModes[6].name, "Mine");
    EXPECT_EQ(videoModes[6].width, 800);
}

TEST_F(SettingsFile, UndefinedModesBelowSixteenGetAnEmptyLine) {
    makeHostFolder("mc0/SYS-CONF");
    load();
    videoModes[7].defined = 0;
    videoModes[20].defined = 0;
    save();
    const std::string f = readHostFile("mc0/SYS-CONF/KORU.INI");
    // Undefined mode 7 gets an empty gsreg7 line and undefined mode 20 gets none. Neither gets a
    // gscfg line.
    EXPECT_NE(f.find("gsreg7=\r\n"), std::string::npos);
    EXPECT_EQ(f.find("gsreg20"), std::string::npos);
    EXPECT_EQ(f.find("gscfg7"), std::string::npos);
    EXPECT_EQ(f.find("gscfg20"), std::string::npos);
}

TEST_F(SettingsFile, ValueKinds) {
    makeHostFolder("mc0");
    writeHostFile("mc0/SYS-CONF/KORU.INI",
                  "cnf_version=3\n"
                  "color_fream=0x12345678\n"  // cut to 24 bits
                  "color_folder=FF00FF00FF\n"
                  "color_file=zz\n"
                  "screenshotpad=010\n"        // octal
                  "flicker_alpha= -5\n"        // out of range
                  "char_margin=-3\n"           // no range
                  "line_margin=99999999999\n"  // saturates
                  "imageresize=+15\n"
                  "defaultvolume=42abc\n"
                  "neszoom=\n"          // no digits: 0
                  "wallpaper1=1,2,3\n"  // missing fields read as 0
                  "wallpaper2=\"x\",5\n"
                  "language=7\n"
                  "gscfg2=1,2,3,4,5,6,7,8,9,-1,-2,1,2,1\n"
                  "gscfg3=1,2,3\n");  // fewer than 14 fields: ignored
    load();
    // Colours keep their low 24 bits. FF00FF00FF ends in FF00FF, and "zz" has no hex digits, so it
    // reads as 0.
    EXPECT_EQ(setting->color[COLOR_FREAM], 0x345678u);
    EXPECT_EQ(setting->color[COLOR_FOLDER], 0x00FF00FFu);
    EXPECT_EQ(setting->color[COLOR_FILE], 0u);
    // Numbers take base prefixes, so 010 is 8. flicker_alpha -5 is out of range and gives its
    // default 76.
    EXPECT_EQ(setting->screenshotpad, 8u);
    EXPECT_EQ(setting->flicker_alpha, 76);
    EXPECT_EQ(setting->char_margin, -3);
    // char_margin has no range, so -3 stands. A value past int32 stays at INT32_MAX.
    EXPECT_EQ(setting->line_margin, INT32_MAX);
    // A leading + is accepted, and text after the digits ("42abc") is ignored.
    EXPECT_EQ(setting->imageresize, 15);
    EXPECT_EQ(setting->defaultvolume, 42);
    EXPECT_EQ(setting->neszoom, 0);
    const int32_t w1[12] = {1, 2, 3};
    // wallpaper1 has three fields, so the other nine read as 0. In wallpaper2 the quoted field
    // reads as 0 and the next as 5.
    EXPECT_EQ(std::memcmp(setting->wallpaper[0], w1, sizeof w1), 0);
    EXPECT_EQ(setting->wallpaper[1][0], 0);
    EXPECT_EQ(setting->wallpaper[1][1], 5);
    EXPECT_EQ(setting->language, 0);  // region A: English
    EXPECT_EQ(setting->gscfg[2].screenX, 1);
    // gscfg2 has fourteen fields and is taken: field 10 is fontWidth -1 and the last, flicker, is
    // 1.
    EXPECT_EQ(setting->gscfg[2].fontWidth, -1);
    EXPECT_EQ(setting->gscfg[2].flicker, 1);
    EXPECT_EQ(setting->gscfg[3].screenX, 0);
}

TEST_F(SettingsFile, LanguageFallsBackToTheRegion) {
    host::options().region = 'J';
    makeHostFolder("mc0");
    writeHostFile("mc0/SYS-CONF/KORU.INI", "cnf_version=3\nlanguage=9\n");
    const std::string result = load();
    // Language 9 is out of range, so region J selects language 1. The load message then comes from
    // that table's entry 102, not the English text.
    EXPECT_EQ(result, std::string(message(102)) + " (mc0:/SYS-CONF/KORU.INI)");
    EXPECT_NE(result, "Load Config (mc0:/SYS-CONF/KORU.INI)");
    EXPECT_EQ(setting->language, 1);
    EXPECT_STREQ(message(0), "\x8C\x88\x92\xE8");  // the Japanese table is in use
}

TEST_F(SettingsFile, AnotherVersionKeepsOnlyTheLanguage) {
    makeHostFolder("mc0");
    for (const char* version : {"cnf_version=2\n", "", "cnf_version=\n", "cnf_version=03x\n"}) {
        SCOPED_TRACE(version);
        writeHostFile("mc0/SYS-CONF/KORU.INI",
                      std::string(version) + "language=1\ntimeout=5\nbutton3=\"T\",0\n");
        const bool three = std::string(version) == "cnf_version=03x\n";
        const std::string result = load();
        // Only a version that reads as 3 keeps the other keys. "03x" reads as 3. Version 2, a
        // missing version and an empty one give message 103 and keep only language, so timeout
        // returns to 10 and the title to "".
        EXPECT_EQ(result, std::string(message(three ? 102 : 103)) + " (mc0:/SYS-CONF/KORU.INI)");
        EXPECT_EQ(setting->language, 1);
        EXPECT_EQ(setting->timeout, three ? 5 : 10);
        EXPECT_EQ(std::string(setting->launcher[3].title), three ? "T" : "");
    }
}

TEST_F(SettingsFile, OverLongTextsAreCutToTheirFields) {
    makeHostFolder("mc0");
    const std::string longPath = "mass:/" + repeat('p', 700);
    writeHostFile("mc0/SYS-CONF/KORU.INI",
                  "cnf_version=3\n"
                  "button4=\"" +
                      repeat('t', 100) + "\",0x10,\"" + longPath +
                      "\"\n"
                      "usbdfile=" +
                      repeat('u', 600) +
                      "\n"
                      "dnsserver=" +
                      repeat('1', 50) +
                      "\n"
                      "export_dir=" +
                      repeat('e', 511) + "\n");
    load();
    // Cuts: title 100 to 63, path 706 to 511, usbdfile 600 to 511, dnsserver 50 to 35. export_dir
    // at 511 stays whole.
    EXPECT_EQ(std::string(setting->launcher[4].title), repeat('t', 63));
    EXPECT_EQ(std::string(setting->launcher[4].paths[0]), longPath.substr(0, 511));
    EXPECT_EQ(std::string(setting->usbdfile), repeat('u', 511));
    EXPECT_EQ(std::string(setting->dnsserver), repeat('1', 35));
    EXPECT_EQ(std::string(setting->export_dir), repeat('e', 511));
}

TEST_F(SettingsFile, ProgramFolderTooLongForTheFileName) {
    // 506 characters of folder: "KORU.INI" would be cut to another name; nothing beside the
    // program is read or written then.
    const std::string folder = "mass:/" + repeat('d', 499) + "/";
    // "mass:/" plus 499 plus "/" is 506 characters. Load finds nothing and the save fails with an
    // empty name. Once mc1/SYS-CONF exists, the save goes there.
    boot(MASS_BOOT, folder.c_str());
    EXPECT_EQ(load(), "");
    EXPECT_EQ(save(), "Save Failed ()");
    makeHostFolder("mc1/SYS-CONF");
    EXPECT_EQ(save(), "Save Config (mc1:/SYS-CONF/KORU.INI)");
}

TEST_F(SettingsFile, LongestLauncherEntryAndQuotesSurviveASave) {
    makeHostFolder("mc0/SYS-CONF");
    load();
    LauncherEntry& e = setting->launcher[9];
    // The title starts with three quotes, each path fills all 511 characters, and path 2 holds
    // quotes inside, to test quoting at full length.
    std::strcpy(e.title, (repeat('"', 3) + repeat('T', 60)).c_str());
    for (int p = 0; p < kLauncherPaths; ++p)
        std::strcpy(e.paths[p], repeat(static_cast<char>('a' + p), 511).c_str());
    std::strcpy(e.paths[2], ("say \"hi\"" + repeat('c', 503)).c_str());
    e.pad = 0xFFFF;
    auto before = std::make_unique<LauncherEntry>(e);
    save();
    // The entry is cleared before the load, so equality proves the load filled every byte again.
    e = LauncherEntry{};
    load();
    EXPECT_EQ(std::memcmp(before.get(), &setting->launcher[9], sizeof(LauncherEntry)), 0);
}

TEST_F(SettingsFile, DefaultsRoutineAndItsGroups) {
    initDefaults();
    EXPECT_EQ(setting->timeout, 10);
    EXPECT_EQ(setting->color[COLOR_HIGHLIGHT_TEXT], 0x0000C0FFu);
    EXPECT_EQ(std::string(setting->ascii_font), "systemfont");
    EXPECT_EQ(setting->usbmdevs, 4);
    EXPECT_EQ(setting->tabmode, 8);
    EXPECT_EQ(setting->screenshotpad, static_cast<uint32_t>(PAD_R3));
    EXPECT_EQ(setting->wallpaper[1][2], -32);
    EXPECT_EQ(setting->gscfg[1].flicker, 0);   // fourteen zeros; only a screen reset turns it on
    EXPECT_EQ(setting->getsizecrc32, 0);  // not touched by the defaults
    EXPECT_EQ(setting->exportname, 0);

    // Each group puts back its own values and nothing else.
    struct Group {
        const char* name;
        void (*init)();
        int32_t* inside;
        int32_t expected;
        int32_t* outside;
    } groups[] = {
        {"launcher", initLauncherDefaults, &setting->timeout, 10, &setting->sort_type},
        {"filer", initFilerDefaults, &setting->sort_type, 1, &setting->timeout},
        {"screen", initScreenDefaults, &setting->tvmode, 0, &setting->flicker_alpha},
        {"colours", initColourDefaults, &setting->flicker_alpha, 76, &setting->char_margin},
        {"fonts", initFontDefaults, &setting->char_margin, 2, &setting->proxyport},
        {"devices", initDeviceDefaults, &setting->proxyport, 80, &setting->tabmode},
        {"viewer", initViewerDefaults, &setting->tabmode, 8, &setting->kbd_update},
        {"misc", initMiscDefaults, &setting->kbd_update, 1, &setting->neszoom},
    };
    // Both fields get marker values, the routine runs, and initDefaults restores everything before
    // the next group. Each outside is the next group's inside, so each pair of neighbouring groups
    // is checked.
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        *g.inside = 1234;
        *g.outside = 4321;
        g.init();
        EXPECT_EQ(*g.inside, g.expected);
        EXPECT_EQ(*g.outside, 4321);
        initDefaults();
    }
    videoModes[3].width = 1;
    // The video-mode defaults bring mode 3's width back to 684.
    initVideoModeDefaults();
    EXPECT_EQ(videoModes[3].width, 684);
}

// ---- Where the file is read ----

struct SearchCase {
    const char* what;
    int kind;
    const char* folder;
    // The timeout written tells which file was read: file i holds timeout i + 1.
    std::vector<std::string> files;  // host files holding "cnf_version=3\ntimeout=<n>" (n = index + 1)
    std::vector<std::string> cards;  // card folders present
    std::string expected;            // message, "" for none
    // 10 is the default timeout, meaning no file was read.
    int timeout;                     // the file read, by index + 1; 10 when none
};

TEST_F(SettingsFile, SearchOrderForEveryBootKind) {
    const SearchCase cases[] = {
        {"host: beside the program is never read",
         HOST_BOOT,
         "host:",
         {"host/KORU.INI", "mc0/SYS-CONF/KORU.INI"},
         {"mc0"},
         "Load Config (mc0:/SYS-CONF/KORU.INI)",
         2},
        {"host: card 1 when card 0 has no file",
         HOST_BOOT,
         "host:",
         {"mc1/SYS-CONF/KORU.INI"},
         {"mc0", "mc1"},
         "Load Config (mc1:/SYS-CONF/KORU.INI)",
         1},
        {"host: first present card is 1",
         HOST_BOOT,
         "host:",
         {"mc1/SYS-CONF/KORU.INI"},
         {"mc1"},
         "Load Config (mc1:/SYS-CONF/KORU.INI)",
         1},
        // Where a save went for want of a card's SYS-CONF, the next start reads it back.
        {"host: no card: the file a save wrote beside the program",
         HOST_BOOT,
         "host:",
         {"host/KORU.INI"},
         {},
         "Load Config (host:KORU.INI)",
         1},
        {"host: a card without SYS-CONF: the file a save wrote beside the program",
         HOST_BOOT,
         "host:",
         {"host/KORU.INI"},
         {"mc0", "mc1"},
         "Load Config (host:KORU.INI)",
         1},
        {"host: a card's SYS-CONF is where a save goes, so host: is not read",
         HOST_BOOT,
         "host:",
         {"host/KORU.INI", "mc0/SYS-CONF/OTHER"},
         {"mc0"},
         "",
         10},
        {"host: no card, no file", HOST_BOOT, "host:", {}, {}, "", 10},
        {"card 0: beside the program first",
         MC_BOOT,
         "mc0:/APPS/",
         {"mc0/SYS-CONF/KORU.INI", "mc0/APPS/KORU.INI"},
         {"mc0"},
         "Load Config (mc0:/APPS/KORU.INI)",
         2},
        {"card 0: then its SYS-CONF",
         MC_BOOT,
         "mc0:/APPS/",
         {"mc0/SYS-CONF/KORU.INI", "mc1/SYS-CONF/KORU.INI"},
         {"mc0", "mc1"},
         "Load Config (mc0:/SYS-CONF/KORU.INI)",
         1},
        {"card 1: never card 0", MC_BOOT, "mc1:/APPS/", {"mc0/SYS-CONF/KORU.INI"}, {"mc0", "mc1"}, "", 10},
        {"card 0: never card 1", MC_BOOT, "mc0:/APPS/", {"mc1/SYS-CONF/KORU.INI"}, {"mc0", "mc1"}, "", 10},
        {"card 1: its own SYS-CONF",
         MC_BOOT,
         "mc1:/APPS/",
         {"mc1/SYS-CONF/KORU.INI"},
         {"mc0", "mc1"},
         "Load Config (mc1:/SYS-CONF/KORU.INI)",
         1},
        {"disc: beside the program with ;1",
         CD_BOOT,
         "cdrom0:\\APPS\\",
         {"cdrom/APPS/KORU.INI", "mc0/SYS-CONF/KORU.INI"},
         {"mc0"},
         "Load Config (cdrom0:\\APPS\\KORU.INI;1)",
         1},
        {"disc: then a card",
         CD_BOOT,
         "cdrom0:\\APPS\\",
         {"mc0/SYS-CONF/KORU.INI"},
         {"mc0"},
         "Load Config (mc0:/SYS-CONF/KORU.INI)",
         1},
        {"emulator: host path, then a card",
         PCSX_BOOT,
         "/home/user/",
         {"mc1/SYS-CONF/KORU.INI"},
         {"mc1"},
         "Load Config (mc1:/SYS-CONF/KORU.INI)",
         1},
        {"usb: beside the program",
         MASS_BOOT,
         "mass:/APPS/",
         {"mass/APPS/KORU.INI", "mc0/SYS-CONF/KORU.INI"},
         {"mc0"},
         "Load Config (mass:/APPS/KORU.INI)",
         1},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // TearDown then SetUp rebuilds the fixture, so each case starts from a newly built
        // fixture.
        TearDown();
        SetUp();
        boot(c.kind, c.folder);
        for (const auto& card : c.cards) makeHostFolder(card);
        for (size_t i = 0; i < c.files.size(); ++i)
            writeHostFile(c.files[i], "cnf_version=3\ntimeout=" + std::to_string(i + 1) + "\n");
        EXPECT_EQ(load(), c.expected);
        EXPECT_EQ(setting->timeout, c.timeout);
    }
}

// ---- Where the file is written ----

struct SaveCase {
    const char* what;
    int kind;
    const char* folder;
    std::vector<std::string> folders;  // host folders made first (cards are folders)
    // Each file holds only one unknown key, so the saved file's first line shows which file was
    // merged.
    std::vector<std::string> files;    // host files holding "merged_from=<name>"
    std::string expected;              // message
    // If this is empty, no file is checked for the save.
    std::string written;               // host file that must hold the save, "" for none
    std::string mergedFrom;            // which file's unknown key the save kept
};

TEST_F(SettingsFile, SaveTargetForEveryBootKind) {
    const SaveCase cases[] = {
        {"host: no SYS-CONF anywhere goes to host:",
         HOST_BOOT,
         "host:",
         {"mc0", "mc1"},
         {},
         "Save Config (host:KORU.INI)",
         "host/KORU.INI",
         ""},
        {"host: no SYS-CONF anywhere merges the file of the last save",
         HOST_BOOT,
         "host:",
         {"mc0"},
         {"host/KORU.INI"},
         "Save Config (host:KORU.INI)",
         "host/KORU.INI",
         "host/KORU.INI"},
        {"host: the program's own file is neither merged nor chosen",
         HOST_BOOT,
         "host:",
         {"mc0/SYS-CONF"},
         {"host/KORU.INI"},
         "Save Config (mc0:/SYS-CONF/KORU.INI)",
         "mc0/SYS-CONF/KORU.INI",
         ""},
        {"host: card 1's SYS-CONF when card 0 has none",
         HOST_BOOT,
         "host:",
         {"mc0", "mc1/SYS-CONF"},
         {"mc1/SYS-CONF/KORU.INI"},
         "Save Config (mc1:/SYS-CONF/KORU.INI)",
         "mc1/SYS-CONF/KORU.INI",
         "mc1/SYS-CONF/KORU.INI"},
        {"card 0: existing file beside the program",
         MC_BOOT,
         "mc0:/APPS/",
         {"mc0/SYS-CONF"},
         {"mc0/APPS/KORU.INI"},
         "Save Config (mc0:/APPS/KORU.INI)",
         "mc0/APPS/KORU.INI",
         "mc0/APPS/KORU.INI"},
        {"card 0: SYS-CONF when nothing beside",
         MC_BOOT,
         "mc0:/APPS/",
         {"mc0/SYS-CONF", "mc0/APPS"},
         {},
         "Save Config (mc0:/SYS-CONF/KORU.INI)",
         "mc0/SYS-CONF/KORU.INI",
         ""},
        {"card 0: never card 1's SYS-CONF",
         MC_BOOT,
         "mc0:/APPS/",
         {"mc0/APPS", "mc1/SYS-CONF"},
         {},
         "Save Config (mc0:/APPS/KORU.INI)",
         "mc0/APPS/KORU.INI",
         ""},
        {"card 1 missing",
         MC_BOOT,
         "mc1:/APPS/",
         {"mc0/SYS-CONF"},
         {},
         "Save Failed (mc1:/APPS/KORU.INI)",
         "",
         ""},
        {"emulator: a card's SYS-CONF",
         PCSX_BOOT,
         "/home/user/",
         {"mc0/SYS-CONF"},
         {},
         "Save Config (mc0:/SYS-CONF/KORU.INI)",
         "mc0/SYS-CONF/KORU.INI",
         ""},
        {"emulator: no card at all",
         PCSX_BOOT,
         "/home/user/",
         {},
         {},
         "Save Failed (/home/user/KORU.INI)",
         "",
         ""},
        {"usb: program folder without a card",
         MASS_BOOT,
         "mass:/APPS/",
         {"mass/APPS"},
         {},
         "Save Config (mass:/APPS/KORU.INI)",
         "mass/APPS/KORU.INI",
         ""},
        {"disc: nothing written", CD_BOOT, "cdrom0:\\APPS\\", {"cdrom/APPS", "mc0/SYS-CONF"}, {}, "", "", ""},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        boot(c.kind, c.folder);
        for (const auto& f : c.folders) makeHostFolder(f);
        for (const auto& f : c.files) writeHostFile(f, "merged_from=" + f + "\n");
        // No load runs here, so the record is filled with defaults before the save writes it.
        initDefaults();
        EXPECT_EQ(save(), c.expected);
        if (!c.written.empty()) {
            const std::string text = readHostFile(c.written);
            // The saved text must begin with the merged file's key or, when nothing was merged,
            // with cnf_version=3.
            EXPECT_EQ(
                text.rfind(
                    c.mergedFrom.empty() ? "cnf_version=3\r\n" : "merged_from=" + c.mergedFrom + "\r\n", 0),
                0u);
            // A gscfg31 line shows that the whole text was written, since the fresh file ends with
            // it.
            EXPECT_NE(text.find("gscfg31="), std::string::npos);
        }
        if (c.kind == CD_BOOT) {
            // A disc boot writes nothing, to the disc or to a card, and returns an empty message.
            EXPECT_FALSE(hostExists("mc0/SYS-CONF/KORU.INI"));
            EXPECT_FALSE(hostExists("cdrom/APPS/KORU.INI"));
        }
        // SYS-CONF is never created by a save.
        for (const char* sysconf : {"mc0/SYS-CONF", "mc1/SYS-CONF"}) {
            bool made = false;
            for (const auto& f : c.folders) made = made || f == sysconf;
            if (!made) {
                EXPECT_FALSE(hostExists(sysconf)) << sysconf;
            }
        }
    }
}

// Started from a host with no card's SYS-CONF, the settings and the keyboard's lists both
// live in host:KORU.INI: each save keeps the other's part, and both come back.
TEST_F(SettingsFile, SettingsAndKeyboardListsSavedBesideTheProgramComeBack) {
    makeHostFolder("mc0");
    ASSERT_EQ(load(), "");
    // The lists are cleared, given one history entry and one custom entry, and saved before the
    // settings.
    skbdLists = SkbdLists{};
    ASSERT_GT(skbd_addHistory(1500), 0);
    ASSERT_GT(skbd_addCustom('A'), 0);
    ASSERT_EQ(skbd_save(), 0);
    setting->file_icon = 0;
    // file_icon 0 marks the record, so the reload shows the settings part came back too.
    EXPECT_EQ(save(), "Save Config (host:KORU.INI)");

    skbdLists = SkbdLists{};
    initDefaults();
    EXPECT_EQ(load(), "Load Config (host:KORU.INI)");
    EXPECT_EQ(setting->file_icon, 0);
    // The keyboard part, written before the settings save, is still in the file, and skbd_load
    // returns 1.
    ASSERT_EQ(skbd_load(), 1);
    ASSERT_EQ(skbdLists.historyCount, 1);
    EXPECT_EQ(skbdLists.history[0], 1500);
    ASSERT_EQ(skbdLists.customCount, 1);
    EXPECT_EQ(skbdLists.custom[0], 'A');
}

TEST_F(SettingsFile, UnformattedCardFailsAndKeepsNothing) {
    boot(MC_BOOT, "mc0:/APPS/");
    makeHostFolder("mc0/APPS");
    load();
    ASSERT_EQ(mcUnformat(0, 0), 0);
    int result = 1;
    // mcSync waits for the unformat to finish, and its result 0 means it succeeded.
    mcSync(0, nullptr, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(save(), "Save Failed (mc0:/APPS/KORU.INI)");
    // The failed save does not create the file.
    EXPECT_FALSE(hostExists("mc0/APPS/KORU.INI"));
}

TEST_F(SettingsFile, FullCardKeepsTheOldFile) {
    boot(MC_BOOT, "mc0:/APPS/");
    const std::string old = "cnf_version=3\r\ntimeout=7\r\n";
    writeHostFile("mc0/APPS/KORU.INI", old);
    // Fill the card so that one cluster stays free: the new text needs several.
    writeHostFile("mc0/FILLER/BIG", std::string(7900 * 1024, 'x'));
    int type = 0, free = 0, format = 0, result = 0;
    ASSERT_EQ(mcGetInfo(0, 0, &type, &free, &format), 0);
    mcSync(0, nullptr, &result);
    ASSERT_GT(free, 2);
    // The filler grows by free - 1 KB, the unit mcGetInfo's free value is counted in here. With
    // free at 40, the filler becomes 7939 KB.
    writeHostFile("mc0/FILLER/BIG", std::string(static_cast<size_t>(7900 + free - 1) * 1024, 'x'));
    load();
    EXPECT_EQ(setting->timeout, 7);
    EXPECT_EQ(save(), "Save Failed (mc0:/APPS/KORU.INI)");
    // The failed save leaves the old text byte for byte.
    EXPECT_EQ(readHostFile("mc0/APPS/KORU.INI"), old);
}

TEST_F(SettingsFile, UnreadableFileIsNotOverwritten) {
    makeHostFolder("mc0");
    const std::string tek("\x83\xFF\xFF\xFF\x01\x00\x00\x00OSASKCMP\x15\x01", 18);
    writeHostFile("mc0/SYS-CONF/KORU.INI", tek);
    // The file cannot be read as settings text, so load gives "" and the record keeps defaults.
    EXPECT_EQ(load(), "");
    EXPECT_EQ(setting->timeout, 10);
    // The save refuses to replace it, reports "Save Failed" with no name and leaves the bytes as
    // they were.
    EXPECT_EQ(save(), "Save Failed");
    EXPECT_EQ(readHostFile("mc0/SYS-CONF/KORU.INI"), tek);
}

TEST_F(SettingsFile, StoreFullMeansSaveFailedAlone) {
    makeHostFolder("mc0/SYS-CONF");
    std::string text = "cnf_version=3\n";
    // The version line plus 4090 filler lines fill the store, so the save cannot add its own keys.
    for (int i = 0; i < 4090; ++i) text += "filler" + std::to_string(i) + "=x\n";
    writeHostFile("mc0/SYS-CONF/KORU.INI", text);
    load();
    EXPECT_EQ(save(), "Save Failed");
    EXPECT_EQ(readHostFile("mc0/SYS-CONF/KORU.INI"), text);
}

// A file longer than the store's 4096 lines cannot be saved without losing its end: the
// save fails and the file stays as it was.
TEST_F(SettingsFile, FileOverTheLineTableIsNotSaved) {
    makeHostFolder("mc0/SYS-CONF");
    std::string text = "cnf_version=3\r\ntimeout=7\r\n";
    for (int i = 0; i < 4200; ++i) text += "# note " + std::to_string(i) + "\r\n";
    text += "kept_at_the_end=1\r\n";
    writeHostFile("mc0/SYS-CONF/KORU.INI", text);
    load();
    // Keys near the start are still read from an over-long file.
    EXPECT_EQ(setting->timeout, 7);
    EXPECT_EQ(save(), "Save Failed");
    EXPECT_EQ(readHostFile("mc0/SYS-CONF/KORU.INI"), text);
}

// A save killed at any moment leaves the old file or the new one, whole: the text goes to
// a file beside it that is renamed over it.
TEST_F(SettingsFile, SaveKilledAtAnyMomentLeavesAWholeFile) {
    makeHostFolder("mc0/SYS-CONF");
    std::string text = "cnf_version=3\r\n";
    for (int i = 0; i < 3000; ++i) text += "# a long comment line to make the file large, number " + std::to_string(i) + "\r\n";
    writeHostFile("mc0/SYS-CONF/KORU.INI", text);
    int saved = 0;
    for (int round = 0; round < 30; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child saves in a loop until it is killed, with a different timeout each time. It
        // uses _exit so gtest's exit handling does not run in the child.
        if (child == 0) {
            for (int i = 0;; ++i) {
                char message[512];
                setting->timeout = 1 + i % 100;
                SaveConfig(message);
                // After the first whole save the parent starts its clock.
                if (i == 0 && write(ready[1], "r", 1) != 1) _exit(1);
            }
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        // The parent closes both ends once it has the byte. The child keeps its own copies.
        close(ready[0]);
        close(ready[1]);
        // The delay varies by round and stays below 30 ms. Round 1 waits 7919 µs and round 4 waits
        // 31676 % 30000 = 1676 µs.
        usleep(static_cast<useconds_t>((round * 7919) % 30000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        SCOPED_TRACE(round);
        const std::string now = readHostFile("mc0/SYS-CONF/KORU.INI");
        // A torn write would leave a shorter file or lose its start or its last comment line. Only
        // whole old or new files pass these checks.
        ASSERT_GE(now.size(), text.size());
        EXPECT_EQ(now.compare(0, 15, "cnf_version=3\r\n"), 0);
        EXPECT_NE(now.find("number 2999\r\n"), std::string::npos);
        // The old file, or a whole new one (a save ends with an empty line).
        if (now != text) {
            ++saved;
            EXPECT_EQ(now.substr(now.size() - 4), "\r\n\r\n");
        }
    }
    EXPECT_GT(saved, 0);   // the saves did run before the kills
}

}  // namespace
}  // namespace koru
