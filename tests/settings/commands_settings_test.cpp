// `koru settings` prints what a save would write and writes nothing.
#include <string>

#include "core/boot.h"
#include "core/path.h"
#include "settings/message.h"
#include "settings/cnf.h"
#include "settings/settings.h"
#include "tests/support/host_fixture.h"

namespace koru {
namespace {

class SettingsCommand : public test::HostFixture {};

// The command prints the text a save would write and exits 0. The file is left byte for byte as it
// was, and stderr names where the settings were loaded from and where a save would go.
TEST_F(SettingsCommand, PrintsWhatASaveWritesAndWritesNothing) {
    const std::string file =
        "; kept comment\r\n"
        "cnf_version=3\r\n"
        "unknown=kept\r\n"
        "timeout=3601\r\n"
        "\r\n"
        "[kbd]\r\n"
        "history=x\r\n"
        "\r\n";
    writeHostFile("mc0/SYS-CONF/KORU.INI", file);
    const test::RunResult r = test::runKoru({"--root", root_, "settings"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mc0/SYS-CONF/KORU.INI"), file);
    EXPECT_NE(r.err.find("Load Config (mc0:/SYS-CONF/KORU.INI); a save writes mc0:/SYS-CONF/KORU.INI"),
              std::string::npos)
        << r.err;

    // The same start-up state saved in process gives the same bytes.
    ASSERT_EQ(allocSettings(), 0);
    fillMessages(0);
    bootKind = HOST_BOOT;
    copyText(programFolder, sizeof programFolder, "host:");
    char message[512];
    LoadConfig(message);
    SaveConfig(message);
    EXPECT_STREQ(message, "Save Config (mc0:/SYS-CONF/KORU.INI)");
    EXPECT_EQ(r.out, readHostFile("mc0/SYS-CONF/KORU.INI"));
    // The comment and the unknown key are kept. The stored timeout of 3601 comes back as 10.
    EXPECT_EQ(r.out.rfind("; kept comment\r\ncnf_version=3\r\nunknown=kept\r\ntimeout=10\r\n", 0), 0u);
    EXPECT_NE(r.out.find("\r\n[kbd]\r\nhistory=x\r\n\r\n"), std::string::npos);
    freeSettings();
    freeMessages();
}

// With no settings file and a start from a disc, the defaults are printed, stderr says that
// nothing is saved, and no file is created.
TEST_F(SettingsCommand, DefaultsWhenNoFileAndDiscBoot) {
    makeHostFolder("cdrom/APPS");
    const test::RunResult r =
        test::runKoru({"--root", root_, "--boot", "cdrom0:\\APPS\\KORU.ELF;1", "settings"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("cnf_version=3\r\nbutton0=\r\n", 0), 0u);
    EXPECT_NE(r.err.find("no settings file found, defaults; started from a disc, nothing is saved"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(hostExists("host/KORU.INI"));
    // An extra argument after "settings" makes the program exit with status 2.
    EXPECT_EQ(test::runKoru({"--root", root_, "settings", "extra"}).status, 2);
}

TEST_F(SettingsCommand, JapaneseResultReadsOnATerminal) {
    writeHostFile("mc0/SYS-CONF/KORU.INI", "cnf_version=3\r\nlanguage=1\r\n");
    // The language=1 in the file switches the messages printed on stderr.
    const test::RunResult r = test::runKoru({"--root", root_, "settings"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "Load Config" in Japanese, as UTF-8 rather than the table's Shift-JIS.
    EXPECT_NE(r.err.find("\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x82\x92\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF "
                         "(mc0:/SYS-CONF/KORU.INI)"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace koru
