// What a PC user can hand koru by mistake or on purpose: empty device options, things that
// are no pad script, names with terminal control bytes.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace koru {
namespace {

namespace fs = std::filesystem;

// Runs koru as a child process over the fixture's host folders.
class HostileInput : public test::HostFixture {};

TEST_F(HostileInput, EmptyDeviceOptionsAreErrors) {
    // A real command follows each empty option, so the empty value is the only fault and must exit
    // with status 2.
    for (const char* option : {"--root", "--mc0", "--mc1", "--mass", "--hdd", "--disc", "--host"}) {
        SCOPED_TRACE(option);
        const test::RunResult r = test::runKoru({option, "", "ls", "mass:/"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string("koru: ") + option + " needs a folder, not an empty value"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(HostileInput, OnlyPadScriptsAreRead) {
    makeHostFolder("scripts");
    writeHostFile("half.pads", "30 -\n5 CROSS+\n");
    writeHostFile("lead.pads", "+CROSS 5\n");
    struct {
        const char* what;
        std::string path;
        const char* message;
    } cases[] = {
        {"a folder", hostPath("scripts"), "is not a readable file"},
        {"an endless device", "/dev/zero", "is not a readable file"},
        {"a button list ending in +", hostPath("half.pads"), "pad script line 2: cannot read \"5 CROSS+\""},
        {"a line without frames", hostPath("lead.pads"), "pad script line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = test::runKoru({"--root", root_, "--headless", "--pads", c.path});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(HostileInput, ControlBytesInNamesAreShownEscaped) {
    // The name holds an ESC and a BEL byte. Both ls output and the error from cat must print them
    // as upper-case \x escapes, never as raw bytes.
    const std::string name = "bad\x1b]0;owned\x07name";
    writeHostFile("mass/" + name, "x");
    test::RunResult r = test::runKoru({"--root", root_, "ls", "mass:/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find("bad\\x1B]0;owned\\x07name"), std::string::npos) << r.out;
    r = test::runKoru({"--root", root_, "cat", "mass:/" + name + "/none"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_NE(r.err.find("bad\\x1B]0;owned\\x07name"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace koru
