// The network configuration: IPCONFIG.DAT read with its separators and limits, the adapter's
// arguments and summary line, saving to the card, and the editing screen.
#include "screens/ipconfig.h"
#include "platform/host/host.h"
#include "platform/platform.h"

#include "tests/settings/screen_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace koru {
namespace {

// Host path of the file. The save messages name it mc0:/SYS-CONF/IPCONFIG.DAT.
constexpr char kFile[] = "mc0/SYS-CONF/IPCONFIG.DAT";

class IpConfigTest : public test::SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        resetIpConfig();
    }
    // Joins the three values with "|" so that one comparison checks all of them.
    std::string values() const {
        return std::string(ipConfig.address) + "|" + ipConfig.mask + "|" + ipConfig.gateway;
    }
    // Built with an explicit length because the argument block holds zero bytes that would end a
    // plain C-string copy early.
    std::string args() const { return std::string(ipConfig.args, static_cast<size_t>(ipConfig.argsLength)); }
};

// Blanks, CR and LF each end one value, and values are cut to 15 characters. In the 47-byte case,
// 40 ones, a blank and 6 twos fill the read, so the mask is "222222" and the gateway is empty.
TEST_F(IpConfigTest, FileRules) {
    struct {
        const char* what;
        std::string file;
        const char* address;
        const char* mask;
        const char* gateway;
    } cases[] = {
        {"blanks as written", "192.168.1.5 255.255.0.0 192.168.1.1", "192.168.1.5", "255.255.0.0", "192.168.1.1"},
        {"a line end after the gateway is not part of it", "10.0.0.2 255.0.0.0 10.0.0.1\r\n", "10.0.0.2",
         "255.0.0.0", "10.0.0.1"},
        {"line ends as separators", "10.0.0.2\n255.0.0.0\r10.0.0.1", "10.0.0.2", "255.0.0.0", "10.0.0.1"},
        {"two blanks end an empty mask", "10.0.0.2  255.0.0.0", "10.0.0.2", "", "255.0.0.0"},
        {"values longer than 15 characters are cut", "1234567890123456789 abcdefghijklmnopq x", "123456789012345",
         "abcdefghijklmno", "x"},
        {"only the first 47 bytes are read", std::string(40, '1') + " 2222222 33333", "111111111111111", "222222",
         ""},
        {"a first value filling the whole read", std::string(60, '9'), "999999999999999", "", ""},
        {"a zero byte ends a value early", std::string("10.0\0.0.2 m g", 13), "10.0", ".0.2", "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset in each round keeps a value a case leaves empty from showing an earlier case's
        // value.
        resetIpConfig();
        writeHostFile(kFile, c.file);
        readIpConfig();
        EXPECT_STREQ(ipConfig.address, c.address);
        EXPECT_STREQ(ipConfig.mask, c.mask);
        EXPECT_STREQ(ipConfig.gateway, c.gateway);
    }
}

TEST_F(IpConfigTest, MissingOrEmptyFileKeepsThePreviousValues) {
    // With no file yet, the reset values stay.
    readIpConfig();
    EXPECT_EQ(values(), "192.168.0.10|255.255.255.0|192.168.0.1");
    writeHostFile(kFile, "10.0.0.2 255.0.0.0 10.0.0.1");
    readIpConfig();
    writeHostFile(kFile, "");
    // An empty file changes nothing, so the values read a moment earlier remain.
    readIpConfig();
    EXPECT_EQ(values(), "10.0.0.2|255.0.0.0|10.0.0.1");
    // Deleting the file likewise keeps the last values.
    std::remove(hostPath(kFile).c_str());
    readIpConfig();
    EXPECT_EQ(values(), "10.0.0.2|255.0.0.0|10.0.0.1");
}

TEST_F(IpConfigTest, ArgumentBlockAndSummary) {
    using namespace std::string_literals;
    EXPECT_EQ(args(), "192.168.0.10"s + '\0' + "255.255.255.0" + '\0' + "192.168.0.1" + '\0');
    // Each value is followed by one zero byte: 12 + 13 + 11 characters plus 3 terminators makes 39
    // bytes.
    EXPECT_EQ(ipConfig.argsLength, 12 + 13 + 11 + 3);
    EXPECT_STREQ(ipConfig.summary, "Net Config:  192.168.0.10    255.255.255.0   192.168.0.1    ");
    writeHostFile(kFile, "a  c");
    readIpConfig();
    // Two blanks leave the mask empty, so the block is "a", zero, zero, "c", zero: 5 bytes.
    EXPECT_EQ(args(), std::string("a\0\0c\0", 5));
}

TEST_F(IpConfigTest, SaveWritesTheValuesAndCreatesTheFolder) {
    // The fixture makes SYS-CONF empty, so removing it succeeds and the save must create it again.
    std::remove(hostPath("mc0/SYS-CONF").c_str());
    ASSERT_FALSE(hostExists("mc0/SYS-CONF"));
    copyText(ipConfig.address, kIpValueMax, "10.1.2.3");
    char message[512];
    EXPECT_EQ(saveIpConfig(message), 0);
    EXPECT_STREQ(message, "mc0:/SYS-CONF/IPCONFIG.DAT Saved");
    // Values are written with one blank between them and no line end. The temporary file is gone
    // afterwards.
    EXPECT_EQ(readHostFile(kFile), "10.1.2.3 255.255.255.0 192.168.0.1");
    EXPECT_FALSE(hostExists("mc0/SYS-CONF/IPCONFIG.TMP"));
    // And it reads back.
    resetIpConfig();
    readIpConfig();
    EXPECT_STREQ(ipConfig.address, "10.1.2.3");
}

TEST_F(IpConfigTest, AFailedSaveLeavesTheOldFile) {
    char message[512];
    // Where the temporary file cannot be made, the file is rewritten in place.
    writeHostFile(kFile, "1.1.1.1 2.2.2.2 3.3.3.3");
    // A folder named IPCONFIG.TMP blocks the temporary file. The save still returns 0 and writes
    // the values in memory, which are the reset ones because the file was never read.
    makeHostFolder("mc0/SYS-CONF/IPCONFIG.TMP");
    EXPECT_EQ(saveIpConfig(message), 0);
    EXPECT_EQ(readHostFile(kFile), "192.168.0.10 255.255.255.0 192.168.0.1");
    // A folder in the file's place is neither replaced nor reported as saved.
    std::filesystem::remove_all(hostPath("mc0/SYS-CONF"));
    makeHostFolder("mc0/SYS-CONF/IPCONFIG.DAT");
    // With a folder in IPCONFIG.DAT's place, the save returns -1, the folder stays and no
    // temporary file remains.
    EXPECT_EQ(saveIpConfig(message), -1);
    EXPECT_STREQ(message, "mc0:/SYS-CONF/IPCONFIG.DAT Save Failed");
    EXPECT_TRUE(std::filesystem::is_directory(hostPath(kFile)));
    EXPECT_FALSE(hostExists("mc0/SYS-CONF/IPCONFIG.TMP"));
}

TEST_F(IpConfigTest, SaveWithoutACardFailsAndWritesNothing) {
    std::filesystem::remove_all(hostPath("mc0"));
    char message[512];
    // With no mc0 at all the save fails and does not create the card's folder.
    EXPECT_EQ(saveIpConfig(message), -1);
    EXPECT_STREQ(message, "mc0:/SYS-CONF/IPCONFIG.DAT Save Failed");
    EXPECT_FALSE(hostExists("mc0"));
}

TEST_F(IpConfigTest, ScreenEditsSavesAndCancels) {
    writeHostFile(kFile, "10.0.0.2 255.0.0.0 10.0.0.1");
    readIpConfig();
    // The values are typed on the USB keyboard, whose driver runs from power-on.
    setting->usbkbd = 1;
    // The preload list names the keyboard module, so it is present when the screen starts.
    host::options().preload = {platform::kModuleUsbKeyboard};
    char message[512] = "old";

    // LOAD DEFAULT IPCONFIG, then CANCEL: the old values stay, the message is emptied.
    script(test::press("DOWN", 3) + test::press("CIRCLE") + test::press("SELECT") + test::press("CIRCLE"),
           test::press("SELECT") + test::press("CIRCLE"));
    // The screen leaves through the script's keys. Cancelling turns the caller's message from
    // "old" into "".
    ipConfigScreen(message);
    EXPECT_EQ(values(), "10.0.0.2|255.0.0.0|10.0.0.1");
    EXPECT_STREQ(message, "");
    EXPECT_EQ(readHostFile(kFile), "10.0.0.2 255.0.0.0 10.0.0.1");

    // The gateway typed anew (backspaces over the old one; the keyboard takes a byte a
    // frame), then OK: saved.
    script(test::press("DOWN", 2) + test::press("CIRCLE") + "5 -\ntype \\x08\\x08\\x08\\x08\\x08\\x08\\x08\\x08"
               "10.0.0.254\\r\n30 -\n" + test::press("TRIANGLE") + test::press("CIRCLE"),
           test::press("SELECT") + test::press("CIRCLE"));
    ipConfigScreen(message);
    EXPECT_EQ(values(), "10.0.0.2|255.0.0.0|10.0.0.254");
    EXPECT_STREQ(message, "mc0:/SYS-CONF/IPCONFIG.DAT Saved");
    EXPECT_EQ(readHostFile(kFile), "10.0.0.2 255.0.0.0 10.0.0.254");
}

}  // namespace
}  // namespace koru
