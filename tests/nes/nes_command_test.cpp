// `koru nes` run as the program: the status protocol of test programs, with a small program
// of our own and the public instruction tests, and the refusals.
#include "tests/nes/nes_test_programs.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace koru {
namespace {

class NesCommand : public test::HostFixture {
protected:
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return test::runKoru(args);
    }
    void writeImage(const std::string& name, const std::vector<uint8_t>& image) {
        writeHostFile("host/" + name, std::string(image.begin(), image.end()));
    }
};

// Writes the signature and the text "Failed #N" (or "Passed") at $6004, then the status.
std::vector<uint8_t> statusProgram(uint8_t status) {
    std::vector<uint8_t> code = {
        0xA9, 0xDE, 0x8D, 0x01, 0x60,   // C000 LDA #$DE, STA $6001
        0xA9, 0xB0, 0x8D, 0x02, 0x60,   // C005 LDA #$B0, STA $6002
        0xA9, 0x61, 0x8D, 0x03, 0x60,   // C00A LDA #$61, STA $6003
        0xA2, 0x00,                     // C00F LDX #0
        0xBD, 0x00, 0xC1,               // C011 LDA $C100,X
        0x9D, 0x04, 0x60,               // C014 STA $6004,X
        0xF0, 0x04,                     // C017 BEQ $C01D
        0xE8,                           // C019 INX
        0x4C, 0x11, 0xC0,               // C01A JMP $C011
        0xA9, status, 0x8D, 0x00, 0x60, // C01D LDA #status, STA $6000
        0x4C, 0x22, 0xC0,               // C022 JMP $C022
    };
    code.resize(0x100, 0xEA);
    const std::string text = status == 0 ? "\nPassed\n" : "\nFailed #" + std::to_string(status) + "\n";
    code.insert(code.end(), text.begin(), text.end());
    code.push_back(0);
    return code;
}

TEST_F(NesCommand, StatusPrintsTheTextAndExitsByTheResult) {
    struct {
        uint8_t status;
        const char* text;
        int exit;
    } cases[] = {{0, "Passed\nstatus $00\n", 0}, {3, "Failed #3\nstatus $03\n", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeImage("t.nes", test::nromImage(statusProgram(c.status)));
        const auto r = koru({"nes", "host:t.nes", "--status"});
        EXPECT_EQ(r.status, c.exit) << r.err;
        EXPECT_EQ(r.out, c.text);
    }
}

TEST_F(NesCommand, StatusWithoutASignatureFails) {
    writeImage("t.nes", test::nromImage({0x4C, 0x00, 0xC0}));   // JMP $C000 forever
    const auto r = koru({"nes", "host:t.nes", "--status", "--frames", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no test status after 5 frames"), std::string::npos) << r.err;
}

TEST_F(NesCommand, RefusesImagesItCannotRun) {
    struct {
        const char* what;
        std::vector<uint8_t> image;
        const char* message;
    } cases[] = {
        {"mapper 5", test::nromImage({}, 0x50), "Mapper #5 is unsupported."},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not an NES cartridge image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeImage("t.nes", c.image);
        const auto r = koru({"nes", "host:t.nes"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Every public instruction test reports "Passed" through its status.
class NesInstrTest : public NesCommand, public ::testing::WithParamInterface<const char*> {};

TEST_P(NesInstrTest, Passes) {
    const std::string folder = test::nesTestsFolder();
    if (folder.empty()) GTEST_SKIP() << "the public NES test programs are not there (KORU_NES_TESTS: " KORU_NES_TESTS ")";
    const std::string program = GetParam();
    const auto r = test::runKoru({"--root", root_, "--host", folder + "/instr_test-v5", "nes", "host:" + program, "--status"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("assed"), std::string::npos) << r.out;   // "Passed", "All 16 tests passed"
}

INSTANTIATE_TEST_SUITE_P(
    InstrTestV5, NesInstrTest,
    ::testing::Values("rom_singles/01-basics.nes", "rom_singles/02-implied.nes", "rom_singles/03-immediate.nes",
                      "rom_singles/04-zero_page.nes", "rom_singles/05-zp_xy.nes", "rom_singles/06-absolute.nes",
                      "rom_singles/07-abs_xy.nes", "rom_singles/08-ind_x.nes", "rom_singles/09-ind_y.nes",
                      "rom_singles/10-branches.nes", "rom_singles/11-stack.nes", "rom_singles/12-jmp_jsr.nes",
                      "rom_singles/13-rts.nes", "rom_singles/14-rti.nes", "rom_singles/15-brk.nes",
                      "rom_singles/16-special.nes", "official_only.nes", "all_instrs.nes"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name;
        for (const char* p = info.param; *p && *p != '.'; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace
}  // namespace koru
