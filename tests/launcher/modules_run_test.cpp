// Whole-program runs about the driver modules: `koru info` after a start, the information
// screen reached from the home screen, and the FTP command entered twice.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; a missing file gives an empty string, which is why the screenshot
// checks assert non-empty first.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts overlapping occurrences by restarting one character after each hit.
int count(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// The NUL is appended separately because building a std::string from a literal stops at the first
// NUL.
const std::string kUsbdImage = std::string("KIRXusbd") + '\0';
const std::string kKeyboardImage = std::string("KIRXPS2KBD") + '\0';

// Each test works in its own temporary folder whose root holds one folder per device (mc0 for card
// 0), and it runs the program as a separate process through runKoru.
class ModulesRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::makeTempFolder();
        ASSERT_FALSE(dir_.empty());
        root_ = dir_ + "/root";
        fs::create_directories(root_ + "/mc0");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing in TearDown.
        fs::remove_all(dir_, ec);
    }
    void write(const std::string& relative, const std::string& bytes) {
        const fs::path p = root_ + "/" + relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Every settings file starts with the version line, and its lines end in CRLF, as the callers'
    // lines do too.
    void settings(const std::string& lines) { write("mc0/SYS-CONF/KORU.INI", "cnf_version=3\r\n" + lines); }
    // The lines of `koru info` with these extra arguments.
    std::vector<std::string> info(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--root", root_};
        args.insert(args.end(), extra.begin(), extra.end());
        const test::RunResult r = test::runKoru(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::stringstream s(r.out);
        for (std::string line; std::getline(s, line);) lines.push_back(line);
        return lines;
    }
    // The pads script holds a frame count with the buttons held (or "-" for none), "shot" lines
    // that save the picture to a file, and "quit"; the log is read back after the process ends.
    test::RunResult run(const std::string& script) {
        std::ofstream(dir_ + "/pads") << script;
        result_ = test::runKoru({"--root", root_, "--headless", "--pads", dir_ + "/pads", "--log", dir_ + "/log"});
        log_ = slurp(dir_ + "/log");
        return result_;
    }
    std::string dir_, root_, log_;
    test::RunResult result_;
};

TEST_F(ModulesRun, InfoCommandShowsWhereEachDriverCameFrom) {
    // usbdfile names "mc:" but the file is only on card 1, so a load has to find it there.
    settings("usbd=1\r\nusbdfile=mc:/SYS-CONF/USBD.IRX\r\n");
    write("mc1/SYS-CONF/USBD.IRX", kUsbdImage);
    struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<int, std::string>> lines;   // line number, text
    } cases[] = {
        {"a host start, nothing used yet",
         {"info"},
         {{0, "ROM VERSION : 0220AC20060905"},
          {1, "ELF DIR     : host:"},
          {2, "BOOT        : HOST_BOOT"},
          {3, "RESET IOP   : NO"},
          {4, "USB Driver  : not loaded"},
          {6, "USB Keyboard: not loaded"}}},
        {"USB storage used: the driver file found on card 1",
         {"info", "mass:/"},
         {{4, "USB Driver  : loaded mc1:/SYS-CONF/USBD.IRX"}, {5, "USB_MASS.IRX: loaded inside USBHDFSD.IRX"}}},
        {"the driver running before the start",
         {"--preload", "usbd", "info", "mass:/"},
         {{3, "RESET IOP   : NO"}, {4, "USB Driver  : already loaded"}}},
        {"started from a card: the reset clears what ran before",
         {"--boot", "mc0:/APPS/KORU.ELF", "--preload", "usbd", "info", "mass:/"},
         {{1, "ELF DIR     : mc0:/APPS/"},
          {2, "BOOT        : MC_BOOT"},
          {3, "RESET IOP   : YES"},
          {4, "USB Driver  : loaded mc1:/SYS-CONF/USBD.IRX"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = info(c.args);
        // Every run prints seven lines; only the lines named in a case are compared.
        ASSERT_EQ(lines.size(), 7u);
        for (const auto& [n, text] : c.lines) EXPECT_EQ(lines[static_cast<size_t>(n)], text);
    }
    // An unknown option after info ends with status 2.
    const test::RunResult bad = test::runKoru({"--root", root_, "info", "--json"});
    EXPECT_EQ(bad.status, 2);
}

TEST_F(ModulesRun, InformationScreenFromTheHomeScreen) {
    // The keyboard switched on: its loader starts the USB driver from card 1 first.
    settings("usbd=1\r\nusbdfile=mc:/SYS-CONF/USBD.IRX\r\nusbkbd=1\r\n"
             "button2=\"\",0x00000400,\"MISC/INFO\"\r\n");
    write("mc1/SYS-CONF/USBD.IRX", kUsbdImage);
    write("mc0/SYS-CONF/PS2KBD.IRX", kKeyboardImage);
    const std::string home = dir_ + "/home.bmp", shown = dir_ + "/info.bmp", back = dir_ + "/back.bmp";
    run("30 -\nshot " + home + "\n1 L1\n10 -\nshot " + shown + "\n1 DOWN\n1 -\n1 CIRCLE\n10 -\nshot " + back +
        "\nquit\n");
    ASSERT_EQ(result_.status, 0) << result_.err;
    // Only usbkbd loads the keyboard, and the USB driver it needs comes from card 1 first.
    EXPECT_NE(log_.find("loadUsbKbdModules: OK\n"), std::string::npos);
    const std::string infoPicture = slurp(shown);
    ASSERT_FALSE(infoPicture.empty());
    EXPECT_NE(infoPicture, slurp(home));
    // Leaving the information screen with CIRCLE gives back exactly the home picture.
    EXPECT_EQ(slurp(back), slurp(home));   // ○ leaves

    // Other statuses give another picture.
    const std::string other = dir_ + "/other.bmp";
    // Without the USB and keyboard settings the drivers stay unloaded, so the information screen
    // shows other statuses.
    settings("button2=\"\",0x00000400,\"MISC/INFO\"\r\n");
    run("30 -\n1 L1\n10 -\nshot " + other + "\nquit\n");
    ASSERT_EQ(result_.status, 0) << result_.err;
    EXPECT_NE(slurp(other), infoPicture);
    // TRIANGLE, CROSS and SELECT leave as well.
    for (const char* button : {"TRIANGLE", "CROSS", "SELECT"}) {
        SCOPED_TRACE(button);
        run("30 -\nshot " + home + "\n1 L1\n10 -\n1 " + button + "\n10 -\nshot " + back + "\nquit\n");
        EXPECT_EQ(slurp(back), slurp(home));
    }
}

TEST_F(ModulesRun, FtpCommandLoadsItsModulesOnce) {
    settings("button2=\"\",0x00000400,\"MISC/PS2Ftpd\"\r\n");
    write("mc0/SYS-CONF/IPCONFIG.DAT", "10.0.0.9 255.255.255.0 10.0.0.1");
    // The FTP command is started twice, 20 frames apart.
    run("30 -\n1 L1\n20 -\n1 L1\n20 -\nquit\n");
    ASSERT_EQ(result_.status, 0) << result_.err;
    for (const char* name : {"Poweroff_Handler", "atad", "hdd", "pfs_driver", "TCP/IP Stack", "INET_SMAP_driver",
                             "FTP_Server"}) {
        SCOPED_TRACE(name);
        // Each module is started exactly once even though the command ran twice.
        EXPECT_EQ(count(log_, std::string("host: module ") + name + " started\n"), 1);
    }
    EXPECT_EQ(count(log_, "host: no FTP server is started on the PC\n"), 1);
}

}  // namespace
}  // namespace koru
