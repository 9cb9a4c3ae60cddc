// The picture unit through a small game-like program of our own (tests/nes/programs/
// scroller.s): a status bar split from a scrolling playfield by the sprite 0 hit, a sprite
// the pad moves; the frame's length with and without rendering (the odd-frame skip); and the
// MMC3's line counter (tests/nes/programs/mmc3irq.s).
#include "nes/core/nes.h"
#include "tests/nes/nes_test_programs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace koru {
namespace {

constexpr int kDotsPerFrame = 341 * 262;

struct Console {
    std::vector<uint8_t> image;
    std::unique_ptr<nes::Machine> m = std::make_unique<nes::Machine>();
    explicit Console(std::vector<uint8_t> bytes) : image(std::move(bytes)) {
        *m = {};
        EXPECT_EQ(nes::load(*m, image.data(), image.size()), nes::CART_OK);
    }
    uint8_t at(int x, int y) const { return m->frame[y * nes::kScreenWidth + x]; }
};

TEST(NesPpu, SplitScrollSpriteZeroHitAndAMovingSprite) {
    auto image = test::ownProgram("scroller");
    if (image.empty()) GTEST_SKIP() << "our test programs were not assembled (cc65 missing at build time)";
    Console run(std::move(image));
    nes::Machine& m = *run.m;
    for (int f = 0; f < 30; ++f) nes::runFrame(m, 0, 0);
    for (int f = 0; f < 40; ++f) nes::runFrame(m, nes::PAD_RIGHT | nes::PAD_DOWN, 0);
    // The program counts the frames in which it saw the hit; it starts within a few frames.
    EXPECT_GE(nes::peek(m, 0x05), 60);

    std::vector<uint8_t> before(m.frame, m.frame + sizeof m.frame);
    nes::runFrame(m, 0, 0);
    // The bar (white, $30) does not move; the playfield moves one dot to the left a frame.
    for (int x = 0; x < 256; ++x) {
        if (x >= 200 && x < 208) continue;   // sprite 0
        ASSERT_EQ(run.at(x, 8), 0x30) << x;
    }
    for (int y : {40, 100, 230})
        for (int x = 0; x < 255; ++x) {
            if (y == 100 + 64 && x >= 96) break;   // clear of the player
            ASSERT_EQ(run.at(x, y), before[y * 256 + x + 1]) << x << "," << y;
        }
    // The player moved 40 dots right and down from (64, 120): the ball's middle is colour 3
    // of the second sprite palette ($0F), its corner transparent.
    EXPECT_EQ(run.at(104 + 4, 160 + 1 + 4), 0x0F);
    EXPECT_NE(run.at(104, 161), 0x0F);
    EXPECT_EQ(run.at(104 + 1, 161 + 2), 0x28);
}

TEST(NesPpu, RenderingShortensEveryOtherFrameByOneDot) {
    auto scroller = test::ownProgram("scroller");
    if (scroller.empty()) GTEST_SKIP() << "our test programs were not assembled (cc65 missing at build time)";
    struct {
        const char* what;
        std::vector<uint8_t> image;
        long dots;
    } cases[] = {
        {"rendering on", scroller, 60L * kDotsPerFrame - 30},
        {"rendering off", test::nromImage({0x4C, 0x00, 0xC0}), 60L * kDotsPerFrame},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Console run(c.image);
        for (int f = 0; f < 10; ++f) nes::runFrame(*run.m, 0, 0);
        // Dots elapsed, less how far into its frame the picture unit is at either end.
        auto position = [&run] { return run.m->ppu.line * 341L + run.m->ppu.dot; };
        const uint64_t startCycles = run.m->cpu.cycles;
        const long startPosition = position();
        for (int f = 0; f < 60; ++f) nes::runFrame(*run.m, 0, 0);
        EXPECT_EQ(static_cast<long>(run.m->cpu.cycles - startCycles) * 3 - (position() - startPosition), c.dots);
    }
}

TEST(NesBoards, Mmc3CountsPictureLinesAndRaisesItsIrq) {
    auto image = test::ownProgram("mmc3irq");
    if (image.empty()) GTEST_SKIP() << "our test programs were not assembled (cc65 missing at build time)";
    Console run(std::move(image));
    for (int f = 0; f < 5; ++f) nes::runFrame(*run.m, 0, 0);
    // Latch 20: lines 0-19 in colour ($16), the IRQ handler's greyscale ($10) from line 20.
    for (int y = 0; y < 240; ++y)
        for (int x = 8; x < 256; ++x) ASSERT_EQ(run.at(x, y), y < 20 ? 0x16 : 0x10) << x << "," << y;
}

}  // namespace
}  // namespace koru
