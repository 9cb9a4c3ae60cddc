// Boot dispatcher in process: the program check, the SYSTEM.CNF boot path, the paths that
// return to the caller, and the disc state line. Starting a program ends the process, so
// those flows are whole-program runs (launcher_run_test.cpp).
#include "launcher/booting.h"
#include "device/elf.h"
#include "settings/settings.h"

#include "core/boot.h"
#include "core/path.h"
#include "device/fio.h"
#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/platform.h"
#include "settings/videomode.h"
#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace koru {
namespace {

// A 64-byte ELF header of the given object type (little-endian), then `extra` bytes.
std::string elfHeader(uint16_t type, size_t extra = 64) {
    // Builds a 64-byte header: bytes 0-3 hold the ELF magic, byte 4 is class 2 (64-bit), byte 5 is
    // data 1 (little-endian) and byte 6 is version 1. The object type goes in bytes 16-17, the ELF
    // e_type field, where 1 is relocatable, 2 is executable and 3 is shared. The `extra` zero
    // bytes follow, so the default file is 128 bytes long.
    std::string h(64, '\0');
    h[0] = 0x7F;
    h[1] = 'E';
    h[2] = 'L';
    h[3] = 'F';
    h[4] = 2;   // 64-bit
    h[5] = 1;   // little-endian
    h[6] = 1;
    // The type is split low byte first to match the little-endian flag in byte 5, so type 2 gives
    // bytes 16 and 17 of 2 and 0.
    h[16] = static_cast<char>(type & 0xFF);
    h[17] = static_cast<char>(type >> 8);
    return h + std::string(extra, '\0');
}

// statusLine and noDiscSeen are globals shared by every test, so SetUp clears both after the host
// fixture and file I/O are ready. TearDown unloads and frees the message table before the host
// fixture goes.
class Booting : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        fioInit();
        fillMessages(0);
        statusLine[0] = 0;
        noDiscSeen = false;
    }
    void TearDown() override {
        nunload();
        freeMessages();
        HostFixture::TearDown();
    }
};

// Only a complete header whose e_type is 2 returns 1. A wrong type, a short header, a bad magic,
// an empty file, a missing file and a folder all return -1.
TEST_F(Booting, CheckElfAcceptsOnlyExecutables) {
    makeHostFolder("mass");
    writeHostFile("mass/exec.elf", elfHeader(2));
    writeHostFile("mass/reloc.o", elfHeader(1));
    writeHostFile("mass/shared.so", elfHeader(3));
    // The 40 bytes still hold the magic and the type bytes at 16-17, so this case is rejected only
    // because the header is shorter than 64 bytes.
    writeHostFile("mass/short.elf", elfHeader(2).substr(0, 40));   // a header cut at 40 bytes
    writeHostFile("mass/empty.elf", "");
    // Only the fourth magic byte differs ('X' for 'F'); the class, data and type bytes are kept.
    writeHostFile("mass/text.elf", std::string("\x7F" "ELX", 4) + elfHeader(2).substr(4));
    writeHostFile("mc0/BOOT/BOOT.ELF", elfHeader(2));
    struct {
        const char* path;
        int expected;
    } cases[] = {
        {"mass:/exec.elf", 1},   {"mass:/reloc.o", -1},  {"mass:/shared.so", -1},
        {"mass:/short.elf", -1}, {"mass:/empty.elf", -1}, {"mass:/text.elf", -1},
        {"mass:/missing.elf", -1}, {"mc0:/BOOT/BOOT.ELF", 1}, {"mass:/", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(checkElf(c.path), c.expected);
    }
    // The check leaves no handle open.
    for (int h = 1; h < kOpenFiles; ++h) EXPECT_LT(nclose(h), 0);
}

TEST_F(Booting, SystemCnfBootPath) {
    struct {
        const char* what;
        const char* text;
        // The expected return value: the number of characters written to the output, or -1 when no
        // path is found.
        int length;
        const char* path;
    } cases[] = {
        {"usual", "BOOT2 = cdrom0:\\SLPM_123.45;1\r\nVER = 1.00\r\n", 21, "cdrom0:\\SLPM_123.45;1"},
        {"no blanks", "BOOT2=cdrom0:\\SLUS_200.62;1", 21, "cdrom0:\\SLUS_200.62;1"},
        {"tabs and a later line", "VER = 1.00\nBOOT2\t=\tcdrom0:\\A.ELF;1\n", 15, "cdrom0:\\A.ELF;1"},
        {"any character stands for '='", "BOOT2 : cdrom0:\\X;1", 11, "cdrom0:\\X;1"},
        {"';1' must end at the fourth character or later", "BOOT2 = ;1;1", 4, ";1;1"},
        {"the first ';1' from there ends it", "BOOT2 = cdrom0:\\A;1;1", 11, "cdrom0:\\A;1"},
        {"without ';1' the line end stops it", "BOOT2 = cdrom0:\\SLPM_123.45\r\nVER = 1.00", 19,
         "cdrom0:\\SLPM_123.45"},
        {"case matters", "boot2 = cdrom0:\\A;1", -1, ""},
        {"PS1 disc", "BOOT = cdrom:\\SLPS_000.01;1\r\n", -1, ""},
        {"nothing after the key", "BOOT2", -1, ""},
        {"only the '=' after the key", "BOOT2 =", -1, ""},
        {"empty", "", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[512];
        // Filling the buffer with 'x' first makes the empty-string checks prove that a failed
        // search still writes a terminator at out[0].
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(systemCnfBootPath(c.text, std::strlen(c.text), out, sizeof out), c.length);
        EXPECT_STREQ(out, c.path);
    }
}

TEST_F(Booting, SystemCnfBootPathStopsAtTheTextsEndAndCutsToFit) {
    // The text ends at the first zero byte, as the file is read into a terminated buffer.
    const char withZero[] = "BOOT2 = cdrom0:\\A\0;1";
    char out[512];
    // The scan stops at the zero byte although the given size goes past it, so the path is
    // "cdrom0:\A", 9 characters, with no ";1".
    EXPECT_EQ(systemCnfBootPath(withZero, sizeof withZero - 1, out, sizeof out), 9);
    EXPECT_STREQ(out, "cdrom0:\\A");
    // The size given ends the text too (no terminator needed).
    const char unterminated[] = {'B', 'O', 'O', 'T', '2', '=', 'c', 'd', 'r', 'o', 'm'};
    // Eleven bytes with 6 taken by "BOOT2=" leave "cdrom", 5 characters, ended by the size alone.
    EXPECT_EQ(systemCnfBootPath(unterminated, sizeof unterminated, out, sizeof out), 5);
    EXPECT_STREQ(out, "cdrom");
    // A path longer than the output is cut, terminated.
    std::string longPath = "BOOT2 = " + std::string(600, 'A') + ";1";
    // 600 characters cut to fit 512 bytes gives 511 characters plus the terminator.
    EXPECT_EQ(systemCnfBootPath(longPath.c_str(), longPath.size(), out, sizeof out), 511);
    EXPECT_EQ(std::strlen(out), 511u);
    char tiny[4];
    // A 4-byte output holds 3 characters and the terminator, so the return is 3 and the text is
    // "cdr".
    EXPECT_EQ(systemCnfBootPath("BOOT2 = cdrom0:\\A;1", 19, tiny, sizeof tiny), 3);
    EXPECT_STREQ(tiny, "cdr");
}

// A path on a known device that cannot be started writes "<path> is Not Found." to the status
// line. Unknown MISC commands, unknown device prefixes and the empty string leave the line
// unchanged.
TEST_F(Booting, PathsThatCannotStartReportOrDoNothing) {
    setting->anyregist = 0;   // with it on, the text file would open in the viewer
    makeHostFolder("mass/DIR");
    writeHostFile("mass/DIR/README.TXT", "hello\n");
    writeHostFile("mass/DIR/LIB.O", elfHeader(1));
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    struct {
        const char* path;
        const char* status;   // null: the status line stays as it was
    } cases[] = {
        {"mass:/DIR/README.TXT", "mass:/DIR/README.TXT is Not Found."},
        {"mass:/DIR/LIB.O", "mass:/DIR/LIB.O is Not Found."},
        {"mass:/DIR/MISSING.ELF", "mass:/DIR/MISSING.ELF is Not Found."},
        {"host:NOPE.ELF", "host:NOPE.ELF is Not Found."},
        {"mc:/BOOT/BOOT.ELF", "mc:/BOOT/BOOT.ELF is Not Found."},   // on neither card
        {"mc1:/BOOT/BOOT.ELF", "mc1:/BOOT/BOOT.ELF is Not Found."},
        {"hdd0:/+NONE/APPS/X.ELF", "hdd0:/+NONE/APPS/X.ELF is Not Found."},
        {"MISC/Unknown", nullptr},
        {"MISCELLANEOUS", nullptr},
        {"misc/FileBrowser", nullptr},
        {"XYZ:/a.elf", nullptr},
        {"vmc0:/BOOT.ELF", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The line is reset each round so that a case expecting no write can tell it apart from
        // one that wrote.
        copyText(statusLine, sizeof statusLine, "before");
        booting(c.path);
        EXPECT_STREQ(statusLine, c.status ? c.status : "before");
    }
    // A null path is handled like the unknown ones and leaves the status line unchanged.
    booting(nullptr);
    EXPECT_STREQ(statusLine, "before");
}

TEST_F(Booting, ProgramOfAnotherMachineIsRefusedBeforeAnythingIsReleased) {
    // An executable, but not one this PC runs, and no runner to start it with.
    writeHostFile("mass/PS2.ELF", elfHeader(2));
    // With KORU_RUNNER unset there is no runner for a program of another machine, so booting has
    // to refuse the path itself.
    ASSERT_EQ(unsetenv("KORU_RUNNER"), 0);
    ASSERT_EQ(checkElf("mass:/PS2.ELF"), 1);
    booting("mass:/PS2.ELF");
    // rfind with position 0 matches only at the start, so this checks that the status line begins
    // with the refusal text.
    EXPECT_EQ(std::string(statusLine).rfind("mass:/PS2.ELF: not a program of this PC", 0), 0u) << statusLine;
    // The absence of the "booting: path" log line and the message still returned below show that
    // the refusal came before anything was released.
    EXPECT_EQ(log().find("booting: path"), std::string::npos);
    EXPECT_STREQ(message(9), " is Not Found.");   // the message table is still there
}

TEST_F(Booting, CommandsOfLaterToolsSayTheyAreNotBuilt) {
    for (const char* command : {"MISC/FontViewer", "MISC/NSFPlayer"}) {
        SCOPED_TRACE(command);
        // The log is cleared for each command so that a log check only sees what that call wrote.
        host::clearLog();
        copyText(statusLine, sizeof statusLine, "before");
        booting(command);
        EXPECT_EQ(std::string(statusLine), std::string(command) + ": not built yet");
    }
    host::clearLog();
    booting("MISC/NSFPlayer");
    // The NSFPlayer command reaches its handler, which logs its call, even though it reports
    // itself as not built.
    EXPECT_NE(log().find("nesplayer_misc: called\n"), std::string::npos);
}

TEST_F(Booting, FileBrowserRunsAndItsChoiceIsDispatched) {
    openPads();
    readPads();
    resetVideoModes();
    vmode(1);
    fillMessages(0);
    ASSERT_EQ(loadAsciiFont("systemfont"), 0);
    std::string elf(64, '\0');
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[16] = 2, elf[18] = 8;
    writeHostFile("mass/p.elf", elf);
    // Devices: mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass:; then p.elf.
    for (uint16_t b : {PAD_DOWN, PAD_DOWN, PAD_DOWN, PAD_DOWN, PAD_DOWN, PAD_DOWN, PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE}) {
        host::queuePads(0, b, 1);
        host::queuePads(0, 0, 3);
    }
    copyText(statusLine, sizeof statusLine, "before");
    booting("MISC/FileBrowser");
    // The chosen program went to the dispatcher, which says why it did not start it.
    EXPECT_EQ(std::string(statusLine).rfind("mass:/p.elf: ", 0), 0u) << statusLine;
    EXPECT_NE(log().find("filer: malloc valid"), std::string::npos);
    freeFonts();
    freeMessages();
    closePads();
}

TEST_F(Booting, FontTestScreenShowsTheGlyphsAndLeavesOnItsButtons) {
    openPads();
    readPads();
    resetVideoModes();
    vmode(1);
    ASSERT_EQ(loadAsciiFont("systemfont"), 0);
    for (uint16_t leave : {PAD_SELECT, PAD_TRIANGLE, PAD_CIRCLE, PAD_CROSS}) {
        SCOPED_TRACE(leave);
        // SQUARE is not a leave button, so the screen must stay through those frames and leave
        // only on the `leave` press.
        host::queuePads(0, PAD_SQUARE, 2);   // other buttons stay
        host::queuePads(0, 0, 2);
        host::queuePads(0, leave, 1);
        host::queuePads(0, 0, 1);
        const long before = host::frameCount();
        booting("MISC/ShowFont");
        // Only four frames have passed, so the screen leaves during the queued script and does not
        // wait for input beyond it.
        EXPECT_EQ(host::frameCount() - before, 4);
        // Two more vblanks let the rest of the queued script run out before readPads, so the next
        // round starts with no button down.
        platform::waitVblank();   // the release runs out
        platform::waitVblank();
        readPads();
    }
    // The last picture holds the grid: many pixels in the text colour.
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    host::displayedPicture(picture, w, h);
    int text = 0;
    // This counts pixels whose low 24 bits are all set; more than 500 shows that glyphs were drawn
    // in white, not just a cleared screen.
    for (uint32_t p : picture) text += (p & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(text, 500);
    freeFonts();
    closePads();
}

TEST_F(Booting, PS2DiscWithoutAProgramLeavesFailed) {
    struct {
        const char* what;
        const char* cnf;   // null: no SYSTEM.CNF on the disc
    } cases[] = {{"no disc file", nullptr}, {"no BOOT2 line", "BOOT = cdrom:\\SLPS_000.01;1\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeHostFolder("cdrom");
        if (c.cnf) writeHostFile("cdrom/SYSTEM.CNF", c.cnf);
        // The flag is set before the call, so the check below shows that the failed PS2Disc path
        // clears it.
        noDiscSeen = true;
        copyText(statusLine, sizeof statusLine, "before");
        booting("MISC/PS2Disc");
        EXPECT_STREQ(statusLine, "Failed");
        EXPECT_FALSE(noDiscSeen);
    }
}

TEST_F(Booting, DiscStateLine) {
    struct {
        int type;
        const char* status;
        bool noDiscAfter;
    } steps[] = {
        {0x14, "before", false},          // a disc, but "No Disc" was never shown
        {0x00, "No Disc", true},
        {0x01, "Detecting Disc", true},
        {0x12, "Stop Disc(PS2CD)", false},
        {0x10, "Stop Disc(PS2CD)", false},   // only once after "No Disc"
        {0x00, "No Disc", true},
        {0x11, "Stop Disc(PS1CD)", false},
        {0x00, "No Disc", true},
        {0x14, "Stop Disc(PS2DVD)", false},
        {0x00, "No Disc", true},
        {0xFD, "Stop Disc", false},
    };
    // The status line is set once because the steps form one sequence: each step expects the line
    // and flag left by the steps before it.
    copyText(statusLine, sizeof statusLine, "before");
    for (const auto& s : steps) {
        SCOPED_TRACE(s.type);
        // Type 0x00 writes "No Disc" and sets the flag, and 0x01 keeps it set. A disc type writes
        // "Stop Disc(...)" only while the flag is set, then clears it. That is why the first 0x14
        // and the 0x10 after 0x12 leave the line unchanged, and 0xFD gives the bare "Stop Disc".
        writeDiscState(s.type);
        EXPECT_STREQ(statusLine, s.status);
        EXPECT_EQ(noDiscSeen, s.noDiscAfter);
    }
}

TEST_F(Booting, FtpCommandShowsTheNetworkLineAndLoadsItsModulesOnce) {
    openPads();
    readPads();
    resetVideoModes();
    vmode(1);
    ASSERT_EQ(loadAsciiFont("systemfont"), 0);   // the progress messages are drawn
    writeHostFile("mc0/SYS-CONF/IPCONFIG.DAT", "10.0.0.9 255.255.255.0 10.0.0.1");
    char expected[96];
    std::snprintf(expected, sizeof expected, "Net Config:  %-15s %-15s %-15s", "10.0.0.9", "255.255.255.0", "10.0.0.1");
    // Two rounds check that the status line is rebuilt each time while the modules load only once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        copyText(statusLine, sizeof statusLine, "before");
        booting("MISC/PS2Ftpd");
        EXPECT_STREQ(statusLine, expected);
    }
    const std::string started = "host: module FTP_Server started\n";
    const size_t first = log().find(started);
    ASSERT_NE(first, std::string::npos);
    // Searching again from just past the first match finds nothing, so the FTP server module was
    // started exactly once across both rounds.
    EXPECT_EQ(log().find(started, first + 1), std::string::npos);
    EXPECT_TRUE(platform::isModuleLoaded("TCP/IP Stack"));
    freeFonts();
    closePads();
}

}  // namespace
}  // namespace koru
