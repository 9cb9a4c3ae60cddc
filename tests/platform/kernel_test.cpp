// Host kernel: module registry, debug capture, allocation failures, pad scripts.
#include "platform/host/host.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace koru;

namespace {
// Adds nothing to HostFixture; the subclass only gives these tests their own suite name.
class Kernel : public test::HostFixture {};

// Builds the smallest image the loader accepts: the magic "KIRX", the module's name, then one NUL.
// moduleImage("usbd") is 4 + 4 + 1 = 9 bytes, and the module is registered under this embedded
// name, not the file's name.
std::string moduleImage(const std::string& name) { return std::string("KIRX") + name + std::string(1, '\0'); }
}  // namespace

TEST_F(Kernel, ModulesStartFromMemoryAndResetForgetsThem) {
    std::string image = moduleImage("fakehost");
    int result = -1;
    EXPECT_FALSE(platform::isModuleLoaded("fakehost"));
    // A positive return means the load worked; the last argument receives the module's own start
    // result, 0 here.
    EXPECT_GT(platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(platform::isModuleLoaded("fakehost"));
    // A reset with this argument string drops the module loaded above, so the registry starts
    // empty again.
    platform::iopReset("rom0:UDNL rom0:EELOADCNF");
    EXPECT_FALSE(platform::isModuleLoaded("fakehost"));
}

TEST_F(Kernel, DamagedModuleImagesAreRefused) {
    // One case for each check on the image: the magic, a non-empty name, the NUL after the name,
    // and at least the four bytes of the magic.
    struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"wrong magic", "XXXXname" + std::string(1, '\0')},
        {"no name", std::string("KIRX") + std::string(1, '\0')},
        {"unterminated name", "KIRXname"},
        {"too short", "KIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null result pointer is accepted; only the negative return is checked.
        EXPECT_LT(platform::loadModuleBuffer(c.image.data(), static_cast<int>(c.image.size()), 0, nullptr, nullptr), 0);
    }
}

TEST_F(Kernel, ModulesStartFromFiles) {
    // The host file under the root's mass folder is what mass:/DRV/USBD.IRX opens; the module
    // registers as "usbd" from its image, not from the file name.
    writeHostFile("mass/DRV/USBD.IRX", moduleImage("usbd"));
    EXPECT_GT(platform::loadModule("mass:/DRV/USBD.IRX", 0, nullptr, nullptr), 0);
    EXPECT_TRUE(platform::isModuleLoaded("usbd"));
    EXPECT_LT(platform::loadModule("mass:/DRV/MISSING.IRX", 0, nullptr, nullptr), 0);
}

TEST_F(Kernel, DebugLinesAreCapturedVerbatim) {
    host::clearLog();
    // Each call appends its formatted text to the log exactly as given, adding no newline and
    // keeping the next call's carriage return.
    platform::dbgprintf("fio: nhddmount: called %s\n", "hdd0:+OPL");
    platform::dbgprintf("\rboot error! ");
    const std::string expected = "fio: nhddmount: called hdd0:+OPL\n\rboot error! ";
    EXPECT_EQ(host::capturedLog(), expected);
    std::string big(5000, 'x');   // longer than the formatter's first buffer
    platform::dbgprintf("%s", big.c_str());
    // The log accumulates, so the 5000-byte line must follow the earlier text whole.
    EXPECT_EQ(host::capturedLog(), expected + big);
}

TEST_F(Kernel, TheNthAllocationFails) {
    // Counts from the next allocation: the second one after this call returns null and the third
    // succeeds again, so the failure happens once.
    host::failAllocation(2);
    void* a = platform::allocate(16);
    void* b = platform::allocate(16);
    void* c = platform::allocate(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    platform::release(a);
    platform::release(c);
}

TEST_F(Kernel, PadScriptStepsAndErrors) {
    std::string error;
    // Script steps: '#' lines are skipped, "2 CIRCLE+L1" holds both buttons for two frames, "1 -"
    // holds nothing for one frame, and "type ab" types text.
    EXPECT_TRUE(host::loadPadScript("# a comment\n2 CIRCLE+L1\n1 -\ntype ab\n", error)) << error;
    platform::padPortOpen(0, 0, nullptr);
    platform::PadData d;
    ASSERT_EQ(platform::padRead(0, 0, &d), 1);
    // Buttons read active-low, so the inverted word is the held set; the test expects the bits
    // 0x2000 | 0x0400 for CIRCLE+L1.
    EXPECT_EQ(static_cast<uint16_t>(~d.buttons), 0x2000 | 0x0400);
    platform::waitVblank();
    // Two frames end the two-frame hold, so the next read shows the "1 -" step with no button
    // pressed.
    platform::waitVblank();
    platform::padRead(0, 0, &d);
    EXPECT_EQ(static_cast<uint16_t>(~d.buttons), 0);
    platform::waitVblank();   // the type step runs once the hold ends

    struct {
        const char* line;
    } bad[] = {{"x CIRCLE"}, {"3 CIRCLE+NOPE"}, {"3"}, {"-1 CROSS"}, {"2 CROSS extra"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.line);
        EXPECT_FALSE(host::loadPadScript(b.line, error));
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
}

TEST_F(Kernel, TypeStepsReadEscapesAndTypeShiftJis) {
    struct {
        const char* what;
        const char* line;
        std::string bytes;
    } cases[] = {
        {"plain", "type abc", "abc"},
        {"Enter and tab", "type a\\r\\n\\tb", "a\r\n\tb"},
        {"backslash", "type C:\\\\dir", "C:\\dir"},
        {"hexadecimal, either case", "type \\x1b\\x2A\\x1B\\x29", "\x1b\x2a\x1b\x29"},
        {"Shift-JIS bytes", "type \\x93\\xfa", "\x93\xfa"},
        {"UTF-8 text arrives in Shift-JIS", "type \xe6\x97\xa5\xe6\x9c\xac!", "\x93\xfa\x96\x7b!"},
        {"a character Shift-JIS lacks", "type a\xf0\x9f\x98\x80" "b", "a?b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from a fresh console so one case's typed bytes and loaded modules do
        // not carry into the next.
        host::resetConsole();
        std::string error;
        ASSERT_TRUE(host::loadPadScript(c.line, error)) << error;
        const std::string driver = moduleImage(platform::kModuleUsbKeyboard);
        platform::loadModuleBuffer(driver.data(), static_cast<int>(driver.size()), 0, nullptr, nullptr);
        int fd = platform::open("usbkbd:dev", platform::FIO_O_RDONLY);
        ASSERT_GE(fd, 1);
        platform::padPortOpen(0, 0, nullptr);   // runs the script's first steps
        std::string typed;
        char b;
        while (platform::read(fd, &b, 1) == 1) typed.push_back(b);
        EXPECT_EQ(typed, c.bytes);
        platform::close(fd);
    }
    std::string error;
    for (const char* bad : {"type \\q", "type \\x4", "type \\xg0", "type end\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(host::loadPadScript(bad, error));
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
}
