/*
 * Checks how startup turns argv into a program folder and a boot kind, how boot kinds are named,
 * and how the whole program behaves when run through test::runKoru, which returns the exit status
 * with the captured stdout and stderr. The run tests give each start a root folder from
 * test::makeTempFolder. Several of them drive the menus with a pad script written to a file, then
 * start again to see what persisted. Tests that build a shared temp folder remove it at their end.
 */
#include "core/boot.h"
#include "device/device.h"

#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace koru;

// Each row gives argv[0], the folder that must be cut from it, and the boot kind with the fakehost
// flag off and on. Only "host:" depends on the flag: HOST_BOOT without it, HDD_BOOT with it. Rows
// also pin rewrites such as the SWAPMAGIC path becoming "mass:SWAPMAGIC/", cdfs counting as a CD
// boot, and device-less paths counting as PCSX_BOOT.
TEST(Startup, ProgramFolderAndBootKindFromArguments) {
    struct {
        const char* arg0;
        const char* folder;
        int kind;
        int kindWithFakehost;
    } cases[] = {
        {"mc0:/APPS/BOOT.ELF", "mc0:/APPS/", MC_BOOT, MC_BOOT},
        {"cdrom0:\\APPS\\BOOT.ELF;1", "cdrom0:\\APPS\\", CD_BOOT, CD_BOOT},
        {"mass0:\\SWAPMAGIC\\SWAPMAGIC.ELF", "mass:SWAPMAGIC/", MASS_BOOT, MASS_BOOT},
        {"mass:/APPS/KORU.ELF", "mass:/APPS/", MASS_BOOT, MASS_BOOT},
        {"C:/ps2/app.elf", "C:/ps2/", PCSX_BOOT, PCSX_BOOT},
        {"/home/user/app.elf", "/home/user/", PCSX_BOOT, PCSX_BOOT},
        {"host:KORU.ELF", "host:", HOST_BOOT, HDD_BOOT},
        {"hdd0:/+OPL/KORU.ELF", "hdd0:/+OPL/", UNK_BOOT, UNK_BOOT},
        {"pfs0:KORU.ELF", "pfs0:", UNK_BOOT, UNK_BOOT},
        {"cdfs:/KORU.ELF", "cdfs:/", CD_BOOT, CD_BOOT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg0);
        char folder[512];
        // programFolderFromArgs takes a char* argv like main does, so the string literal is cast.
        char* argv[] = {const_cast<char*>(c.arg0)};
        // ASSERT_EQ returns from the whole test, so a failed parse stops before the folder buffer
        // is read.
        ASSERT_EQ(programFolderFromArgs(1, argv, folder, sizeof folder), 0);
        EXPECT_STREQ(folder, c.folder);
        EXPECT_EQ(bootKindOf(folder, false), c.kind);
        EXPECT_EQ(bootKindOf(folder, true), c.kindWithFakehost);
    }
}

// With no arguments the folder falls back to "host:". With two arguments argv[0] is not used and
// the fixed "mc0:/BWLINUX/" is returned.
TEST(Startup, ProgramFolderWithoutOrWithManyArguments) {
    char folder[512];
    EXPECT_EQ(programFolderFromArgs(0, nullptr, folder, sizeof folder), 0);
    EXPECT_STREQ(folder, "host:");
    EXPECT_EQ(bootKindOf(folder, false), HOST_BOOT);

    char a[] = "mass:/X.ELF", b[] = "anything";
    char* two[] = {a, b};
    EXPECT_EQ(programFolderFromArgs(2, two, folder, sizeof folder), 0);
    EXPECT_STREQ(folder, "mc0:/BWLINUX/");

    char bare[] = "KORU.ELF";
    char* one[] = {bare};
    // "KORU.ELF" has no device or separator to cut at, so the call fails with -1.
    EXPECT_EQ(programFolderFromArgs(1, one, folder, sizeof folder), -1);
}

TEST(Startup, BootKindTags) {
    EXPECT_STREQ(bootKindTag(HOST_BOOT), "HOST_BOOT");
    EXPECT_STREQ(bootKindTag(PCSX_BOOT), "PCSX_BOOT");
    // Any number outside the known kinds, such as 42, is named "UNK_BOOT".
    EXPECT_STREQ(bootKindTag(42), "UNK_BOOT");
}

TEST(Startup, LogsArgumentsAndTheMemoryProbe) {
    std::string root = test::makeTempFolder();
    // "--log -" sends the log to stderr, which is why the checks search r.err. "--boot" supplies
    // the argv[0] that is logged.
    auto r = test::runKoru({"--root", root, "--headless", "--frames", "3", "--log", "-", "--boot",
                            "mc0:/APPS/BOOT.ELF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("argv[0]: mc0:/APPS/BOOT.ELF\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("main: free memory "), std::string::npos);
    EXPECT_NE(r.err.find("main: reserved area at "), std::string::npos);
}

TEST(Startup, BadOptionsAreRefused) {
    struct {
        std::vector<std::string> args;
    } cases[] = {{{"--frames", "x"}}, {{"--region", "Q"}}, {{"--shot", "nope"}}, {{"--bogus"}}, {{"frobnicate"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto r = test::runKoru(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(Startup, OutputThatCannotBeWrittenFailsTheRun) {
    const std::string dir = test::makeTempFolder();
    ASSERT_FALSE(dir.empty());
    const std::string root = dir + "/root", missing = dir + "/no/such/folder";
    {
        std::FILE* f = std::fopen((dir + "/shoot").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The script idles two frames with no button, asks for a picture inside the missing
        // folder, then quits. This is the same shot failure as a command-line shot, but reached
        // through the pad script.
        std::fprintf(f, "2 -\nshot %s/x.bmp\nquit\n", missing.c_str());
        std::fclose(f);
    }
    struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"picture into a missing folder", {"--frames", "4", "--shot", "2:" + missing + "/x.png"}, "cannot write the picture"},
        {"picture after the last frame", {"--frames", "4", "--shot", "9:" + dir + "/late.bmp"}, "not written"},
        {"log into a missing folder", {"--frames", "4", "--log", missing + "/log"}, "cannot open the log file"},
        {"pad script picture", {"--pads", dir + "/shoot"}, "cannot write the picture"},
        {"everything written", {"--frames", "4", "--shot", "2:" + dir + "/ok.bmp", "--log", dir + "/log"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case shares the same root under dir, so the remove_all at the end clears it too.
        std::vector<std::string> args = {"--root", root, "--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = test::runKoru(args);
        // A null message marks the one case that must exit 0 with nothing at all on stderr.
        if (c.says) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
    }
    std::filesystem::remove_all(dir);
}

// The help text pads each key name to column 11, as in "F12" plus 8 spaces, and the checks pin
// that alignment.
TEST(Startup, HelpShowsTheKeyMapAndVersionTheNumber) {
    auto help = test::runKoru({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Backspace"), std::string::npos);
    EXPECT_NE(help.out.find("SELECT"), std::string::npos);
    EXPECT_NE(help.out.find("F12        quit"), std::string::npos);
    EXPECT_NE(help.out.find("F1         held: this key map"), std::string::npos);
    EXPECT_NE(help.out.find("Escape     SELECT"), std::string::npos);
    auto version = test::runKoru({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("0.70.19"), std::string::npos);
}

namespace {

// Each press holds the button for one frame, then releases it for one frame. The release is what
// lets the next press of the same button count as fresh rather than as a held button waiting for
// auto-repeat. For example, times 3 yields 6 frames.
std::string padPresses(const char* button, int times = 1) {
    std::string s;
    for (int i = 0; i < times; ++i) s += std::string("1 ") + button + "\n1 -\n";
    return s;
}

void writeText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    // ASSERT_NE only returns from this void helper, so the calling test keeps running if the file
    // could not be opened.
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

}  // namespace

// SELECT, FILER SETTING, FILEICON OFF, OK; the next start has the icons off: on the demo
// console (its card has a SYS-CONF folder) and on a console whose card has none, where the
// save goes to host:KORU.INI and the start reads it back from there.
TEST(Startup, SettingsSavedFromTheMenuAreInEffectAtTheNextStart) {
    const std::string dir = test::makeTempFolder();
    ASSERT_FALSE(dir.empty());
    // The 30 and 20 idle frames lie between the start, the SELECT that opens the menu, and the
    // presses. The final idle frames come before quit.
    writeText(dir + "/pads", "30 -\n" + padPresses("SELECT") + "20 -\n" + padPresses("DOWN") + padPresses("CIRCLE") +
                                 padPresses("DOWN") + padPresses("CIRCLE") + padPresses("TRIANGLE") +
                                 padPresses("TRIANGLE") + padPresses("CIRCLE") + "20 -\nquit\n");
    struct {
        const char* what;
        std::vector<std::string> env;
        const char* file;   // where the save lands, under the root
    } cases[] = {
        {"the demo console", {"KORU_NO_DEMO="}, "mc0/SYS-CONF/KORU.INI"},
        {"a card without SYS-CONF", {}, "host/KORU.INI"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root, root0 or root1, so the file saved by one case cannot be
        // read by the other.
        const std::string root = dir + "/root" + std::to_string(n++);
        // This case lays out empty mc0 and host folders under the root itself, so its card has no
        // SYS-CONF folder to save into.
        if (c.env.empty()) {
            std::filesystem::create_directories(root + "/mc0");
            std::filesystem::create_directories(root + "/host");
        }
        auto r = test::runKoru({"--root", root, "--headless", "--pads", dir + "/pads"}, "", c.env);
        ASSERT_EQ(r.status, 0) << r.err;
        // A device maps to a folder of the same name under the root, so mc0:/SYS-CONF/KORU.INI is
        // root/mc0/SYS-CONF/KORU.INI.
        ASSERT_TRUE(std::filesystem::exists(root + "/" + c.file));
        r = test::runKoru({"--root", root, "--headless", "--frames", "3", "--log", "-"}, "", c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("LoadConfig: path: ") + (c.env.empty() ? "host:KORU.INI" : "mc0:/SYS-CONF/KORU.INI")),
                  std::string::npos)
            << r.err;
        // The "settings" command prints the loaded values. "file_icon=0" shows that the FILEICON
        // OFF choice survived the restart.
        r = test::runKoru({"--root", root, "settings"}, "", c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("file_icon=0"), std::string::npos) << r.out;
    }
    std::filesystem::remove_all(dir);
}

// The first run lays the demo console out in the root's own folders only: a folder named
// for a device stays as the user left it.
TEST(Startup, TheFirstRunWritesNothingIntoAFolderTheUserNamed) {
    const std::string dir = test::makeTempFolder();
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir + "/Downloads");
    writeText(dir + "/Downloads/mine.txt", "the user's own");
    for (const char* option : {"--mass", "--mc0"}) {
        SCOPED_TRACE(option);
        const std::string root = dir + std::string("/root") + option;
        // The device option points mass: or mc0: at the user's folder, and "ls mass:/" makes the
        // run touch that device.
        const auto r = test::runKoru({"--root", root, option, dir + "/Downloads", "ls", "mass:/"}, "", {"KORU_NO_DEMO="});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> names;
        // Directory order is unspecified, but a single expected entry makes the comparison
        // order-free.
        for (const auto& e : std::filesystem::directory_iterator(dir + "/Downloads"))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"mine.txt"});
        // The root's own folders hold the demo all the same.
        EXPECT_TRUE(std::filesystem::exists(root + "/mass/DEMO.ZIP"));
        EXPECT_TRUE(std::filesystem::exists(root + "/mc0/SYS-CONF"));
    }
    std::filesystem::remove_all(dir);
}
