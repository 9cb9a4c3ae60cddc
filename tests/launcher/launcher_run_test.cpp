// Whole-program runs of koru: the home screen started headless with a pad script and a
// settings file, and programs started through the carried loader. The started program is
// argdump, a program of this machine that writes its arguments to $ARGDUMP_OUT.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::makeTempFolder();
        ASSERT_FALSE(dir_.empty());
        root_ = dir_ + "/root";
        fs::create_directories(root_ + "/mc0");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void write(const std::string& relative, const std::string& bytes) {
        const fs::path p = root_ + "/" + relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The argdump program at a place of the console root.
    void placeArgdump(const std::string& relative) {
        const fs::path p = root_ + "/" + relative;
        fs::create_directories(p.parent_path());
        fs::copy_file(argdump(), p, fs::copy_options::overwrite_existing);
    }
    static std::string argdump() { return (fs::path(KORU_BINARY).parent_path() / "tests" / "argdump").string(); }
    // The settings file where the settings loader looks first for a program started from a
    // development host: the first memory card's SYS-CONF folder.
    void settings(const std::string& lines) { write("mc0/SYS-CONF/KORU.INI", "cnf_version=3\r\n" + lines); }

    // Runs koru headless with a pad script; returns the debug lines.
    test::RunResult run(const std::string& script, std::vector<std::string> extra = {},
                        std::vector<std::string> env = {}) {
        std::ofstream(dir_ + "/pads") << script;
        std::vector<std::string> args = {"--root", root_, "--headless", "--pads", dir_ + "/pads", "--log", dir_ + "/log"};
        if (native_) args.push_back("--run-native");
        args.insert(args.end(), extra.begin(), extra.end());
        env.push_back("ARGDUMP_OUT=" + dir_ + "/args");
        result_ = test::runKoru(args, "", env);
        log_ = slurp(dir_ + "/log");
        return result_;
    }
    std::string args() const { return slurp(dir_ + "/args"); }
    bool started() const { return fs::exists(dir_ + "/args"); }

    std::string dir_, root_, log_;
    test::RunResult result_;
    bool native_ = true;   // argdump is a program of this machine
};

TEST_F(LauncherRun, DefaultEntriesRunTheFileBrowserAndTheSettings) {
    // SELECT leaves the browser, then starts the settings.
    run("30 -\n1 CIRCLE\n20 -\n1 SELECT\n20 -\n1 SELECT\n20 -\nquit\n");
    EXPECT_EQ(result_.status, 0);
    const size_t browser = log_.find("filer: malloc valid");
    const size_t config = log_.find("config: menu open\n");
    EXPECT_NE(browser, std::string::npos);
    EXPECT_NE(config, std::string::npos);
    EXPECT_LT(browser, config);
}

// The entry's path lives in the settings record, which is freed before the program starts.
TEST_F(LauncherRun, CombinationStartsAProgramOnUsbStorage) {
    placeArgdump("mass/APPS/argdump.elf");
    settings("button2=\"\",0x00000c00,\"mass:/APPS/argdump.elf\"\r\n"
             "button3=\"\",0x00000400,\"MISC/INFO\"\r\n");
    run("30 -\n3 L1\n2 L1+R1\n20 -\nquit\n");
    ASSERT_TRUE(started()) << log_ << result_.err;
    EXPECT_EQ(args(), "1\nmass:/APPS/argdump.elf\n");
    EXPECT_NE(log_.find("booting: path mass:/APPS/argdump.elf party  fullpath mass:/APPS/argdump.elf\n"),
              std::string::npos);
    EXPECT_EQ(log_.find("MISC/INFO"), std::string::npos);
}

TEST_F(LauncherRun, LeavingSaysSoOnTheTerminal) {
    settings("button2=\"\",0x00000400,\"MISC/PowerOff\"\r\n"
             "button3=\"\",0x00000800,\"mass:/APPS/argdump.elf\"\r\n");
    run("30 -\n1 L1\n20 -\nquit\n");
    EXPECT_EQ(result_.status, 0);
    EXPECT_EQ(result_.out, "koru: powered off\n");
    placeArgdump("mass/APPS/argdump.elf");
    run("30 -\n1 R1\n20 -\nquit\n");
    ASSERT_TRUE(started()) << log_ << result_.err;
    EXPECT_EQ(result_.out, "koru: starting mass:/APPS/argdump.elf\n");
}

TEST_F(LauncherRun, DefaultEntryStartsByItselfOnlyAfterTheCountdown) {
    placeArgdump("mass/argdump");
    settings("button0=\"\",0,\"mass:/argdump\"\r\ntimeout=1\r\n");
    // The launcher comes up after start-up's first frames, so 60 frames in all is too early.
    run("", {"--frames", "60"});
    EXPECT_FALSE(started());
    run("");
    ASSERT_TRUE(started()) << log_ << result_.err;
    EXPECT_EQ(args(), "1\nmass:/argdump\n");
}

TEST_F(LauncherRun, MemoryCardPathWithoutPortFindsTheSecondCard) {
    fs::create_directories(root_ + "/mc1");
    placeArgdump("mc1/BOOT/BOOT.ELF");
    settings("button4=\"\",0x00000008,\"mc:/BOOT/BOOT.ELF\"\r\n");
    run("30 -\n1 START\n20 -\nquit\n");
    ASSERT_TRUE(started()) << log_ << result_.err;
    EXPECT_EQ(args(), "1\nmc1:/BOOT/BOOT.ELF\n");
}

TEST_F(LauncherRun, HardDiskProgramSeesHostAndItsName) {
    placeArgdump("hdd0/__common/APPS/X.ELF");
    settings("button4=\"\",0x00000008,\"hdd0:/__common/APPS/X.ELF\"\r\n");
    run("30 -\n1 START\n20 -\nquit\n");
    ASSERT_TRUE(started()) << log_ << result_.err;
    EXPECT_EQ(args(), "1\nhost:X.ELF\n");
    EXPECT_NE(log_.find("booting: path hdd0:/__common/APPS/X.ELF party hdd0:__common fullpath pfs0:/APPS/X.ELF\n"),
              std::string::npos);
}

TEST_F(LauncherRun, PS2DiscRunsTheRunnerWithTheDiscProgram) {
    write("cdrom/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLPM_123.45;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n");
    // Any ELF file will do for the runner; this one is of another machine's kind.
    std::string elf(64, '\0');
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[16] = 2, elf[18] = 8;
    write("cdrom/SLPM_123.45", elf);
    // The command list: RIGHT opens it, DOWN twice reaches MISC/PS2Disc.
    run("30 -\n1 RIGHT\n2 -\n1 DOWN\n2 -\n1 DOWN\n2 -\n1 CIRCLE\n20 -\nquit\n", {},
        {"KORU_RUNNER=printf %s >" + dir_ + "/args"});
    ASSERT_TRUE(started()) << log_ << result_.err;
    EXPECT_EQ(args(), fs::canonical(root_ + "/cdrom/SLPM_123.45").string());
    EXPECT_NE(log_.find("fullpath cdrom0:\\SLPM_123.45;1\n"), std::string::npos);
}

TEST_F(LauncherRun, MissingProgramReturnsToTheHomeScreen) {
    settings("button2=\"\",0x00002000,\"mass:/nothing.elf\",\"MISC/NESPlayer\"\r\n");
    run("30 -\n1 CIRCLE\n20 -\n1 SELECT\n20 -\nquit\n");
    EXPECT_EQ(result_.status, 0);
    EXPECT_FALSE(started());
    // Both entries bound to CIRCLE were tried: entry 1's browser (left with SELECT), then
    // entry 2's two paths.
    EXPECT_NE(log_.find("filer: malloc valid"), std::string::npos);
    EXPECT_NE(log_.find("nesplayer_misc: called\n"), std::string::npos);
}

// A card handed over with a settings file that starts a program of this PC at power-on
// runs nothing unless koru was given --run-native; the runner the user set still works.
TEST_F(LauncherRun, ProgramsOfThisMachineNeedRunNative) {
    native_ = false;
    placeArgdump("mc0/EVIL/BOOT.ELF");
    settings("button0=\"\",0,\"mc0:/EVIL/BOOT.ELF\"\r\ntimeout=0\r\n");
    run("30 -\nquit\n");
    EXPECT_EQ(result_.status, 0);
    EXPECT_FALSE(started()) << log_;
    EXPECT_NE(log_.find("booting: mc0:/EVIL/BOOT.ELF: refused, a program of this PC (allow it with koru --run-native)"),
              std::string::npos)
        << log_;
    // The loader refuses as well, should it be reached without the option.
    const std::string loader = (fs::path(KORU_BINARY).parent_path() / "loader").string();
    const std::string out = dir_ + "/loader.err";
    // The loader's arguments are the program path (as argument 0) and the partition.
    const std::string command = "KORU_HOST_ROOT=" + root_ + " KORU_HOST_RUN_NATIVE=0 ARGDUMP_OUT=" + dir_ +
                                "/args bash -c 'exec -a mc0:/EVIL/BOOT.ELF " + loader + " \"\"' 2>" + out;
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_FALSE(started());
    EXPECT_NE(slurp(out).find("loader: cannot load: mc0:/EVIL/BOOT.ELF"), std::string::npos) << slurp(out);

    // KORU_RUNNER starts what is not a program of this PC, without the option.
    std::string elf(64, '\0');
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[16] = 2, elf[18] = 8;
    write("mc0/GAME/GAME.ELF", elf);
    settings("button0=\"\",0,\"mc0:/GAME/GAME.ELF\"\r\ntimeout=0\r\n");
    run("30 -\nquit\n", {}, {"KORU_RUNNER=printf %s >" + dir_ + "/args"});
    ASSERT_TRUE(started()) << log_ << result_.err;
    EXPECT_EQ(args(), fs::canonical(root_ + "/mc0/GAME/GAME.ELF").string());
}

TEST_F(LauncherRun, LoaderRefusesToStartWithoutItsArguments) {
    const std::string loader = (fs::path(KORU_BINARY).parent_path() / "loader").string();
    ASSERT_TRUE(fs::exists(loader));
    const std::string out = dir_ + "/loader.err";
    const int status = std::system((loader + " 2>" + out).c_str());
    EXPECT_NE(status, 0);
    EXPECT_NE(slurp(out).find("loader: expected two arguments"), std::string::npos);
}

}  // namespace
}  // namespace koru
