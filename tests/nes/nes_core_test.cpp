// The emulator core on its own: cartridge headers, and the processor against the public
// reference trace, one line per instruction with registers, cycles and picture-unit position.
#include "nes/core/nes.h"
#include "tests/nes/nes_test_programs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace koru {
namespace {

// Each case gives the expected result, mapper and program offset: the offset is 16, the header
// length, plus 512 when a trainer is present; mapper 66 takes its low nibble from the upper half
// of 0x20 and its high nibble from 0x40, making 0x42.
TEST(NesCart, ReadsTheHeaderAndRefusesWhatItCannotRun) {
    const auto plain = test::nromImage({});
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        int result;
        int mapper;
        uint32_t prgOffset;
    } cases[] = {
        {"plain NROM image", plain, nes::CART_OK, 0, 16},
        {"trainer skipped", test::nromImage({}, 0x04), nes::CART_OK, 0, 16 + 512},
        {"MMC1 with battery", test::nromImage({}, 0x12), nes::CART_OK, 1, 16},
        {"mapper from both nibbles: 66", test::nromImage({}, 0x20, 0x40), nes::CART_OK, 66, 16},
        {"unsupported mapper 5", test::nromImage({}, 0x50), nes::CART_UNSUPPORTED, 5, 16},
        {"no signature", std::vector<uint8_t>(plain.size(), 0), nes::CART_NOT_INES, 0, 0},
        {"header only", std::vector<uint8_t>(plain.begin(), plain.begin() + 16), nes::CART_TRUNCATED, 0, 16},
        {"character ROM cut short", std::vector<uint8_t>(plain.begin(), plain.end() - 1), nes::CART_TRUNCATED, 0, 16},
        {"shorter than a header", std::vector<uint8_t>(plain.begin(), plain.begin() + 15), nes::CART_NOT_INES, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nes::CartInfo info;
        EXPECT_EQ(nes::parseCart(c.image.data(), c.image.size(), &info), c.result);
        // Mapper and offset are checked even on failure: an unsupported image still reports mapper
        // 5, and a truncated one offset 16, while images that are not iNES report zeros.
        EXPECT_EQ(info.mapper, c.mapper);
        EXPECT_EQ(info.prgOffset, c.prgOffset);
    }
    nes::CartInfo info;
    // The MMC1 case is parsed again for the fields that only a success fills: one 16 KiB program
    // bank and one 8 KiB character bank.
    ASSERT_EQ(nes::parseCart(cases[2].image.data(), cases[2].image.size(), &info), nes::CART_OK);
    EXPECT_TRUE(info.battery);
    EXPECT_EQ(info.prgSize, 0x4000u);
    EXPECT_EQ(info.chrSize, 0x2000u);
}

TEST(NesCpu, TraceFromC000MatchesTheReferenceLog) {
    const std::string folder = test::nesTestsFolder();
    if (folder.empty()) GTEST_SKIP() << "the public NES test programs are not there (KORU_NES_TESTS: " KORU_NES_TESTS ")";
    const auto image = test::readFileBytes(folder + "/nestest.nes");
    std::ifstream reference(folder + "/nestest.log");
    // The machine is zeroed before load, so the trace starts from a known state.
    auto m = std::make_unique<nes::Machine>();
    *m = {};
    ASSERT_EQ(nes::load(*m, image.data(), image.size()), nes::CART_OK);
    // Automation mode: the program starts at $C000 instead of its reset vector.
    m->cpu.pc = 0xC000;
    std::string expected;
    int line = 0;
    while (std::getline(reference, expected)) {
        ++line;
        // Lines of the reference log may end in CRLF; the CR is removed so the comparison sees
        // only the text.
        if (!expected.empty() && expected.back() == '\r') expected.pop_back();
        char actual[160];
        nes::traceLine(*m, actual, sizeof actual);
        // Each line is traced before the instruction runs, and ASSERT stops at the first mismatch,
        // so a single error does not cascade into thousands of failures.
        ASSERT_EQ(std::string(actual), expected) << "at line " << line;
        nes::step(*m);
    }
    // More than 8000 lines shows that the reference log was read through, not that the loop ended
    // on a missing or short file.
    EXPECT_GT(line, 8000);
    // The program leaves its error codes at $02 and $03: zero when every test passed.
    EXPECT_EQ(nes::peek(*m, 0x02), 0);
    EXPECT_EQ(nes::peek(*m, 0x03), 0);
}

}  // namespace
}  // namespace koru
