#include "core/pads.h"

#include "platform/host/host.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace koru;

namespace {

class Pads : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        frameRate = 60;
        pads = {};
        openPads();
    }
    // Frames (from 0) at which `button` is reported fresh while the script runs.
    std::vector<int> freshFrames(uint16_t button, int frames) {
        std::vector<int> at;
        for (int f = 0; f < frames; ++f) {
            readPads();
            if (pads.fresh & button) at.push_back(f);
            platform::waitVblank();
        }
        return at;
    }
};

}  // namespace

TEST_F(Pads, AutoRepeatTimelineAt60Hz) {
    host::queuePads(0, PAD_DOWN, 200);
    auto at = freshFrames(PAD_DOWN, 200);
    // First at once, then after 25 frames, then every 5; after 20 repeats every 2.
    // Repeats at 25, 30, ..., 120 (20 repeats), then every 2 frames.
    std::vector<int> expected = {0};
    for (int r = 0, t = 25; t < 200; ++r) {
        expected.push_back(t);
        t += r < 20 ? 5 : 2;
    }
    EXPECT_EQ(at, expected);
}

TEST_F(Pads, SecondButtonRestartsTheCycle) {
    host::queuePads(0, PAD_DOWN, 40);
    host::queuePads(0, PAD_DOWN | PAD_CROSS, 40);
    auto down = freshFrames(PAD_DOWN, 80);
    // DOWN at 0, repeat at 25 and 30, 35; CROSS joins at 40: both fresh again there,
    // then the next repeat 25 frames later.
    std::vector<int> expected = {0, 25, 30, 35, 65, 70, 75};
    EXPECT_EQ(down, expected);
}

TEST_F(Pads, RepeatDelayFollowsTheFrameRate) {
    frameRate = 50;   // 21 frames first delay, then every 4
    host::queuePads(0, PAD_UP, 40);
    auto at = freshFrames(PAD_UP, 40);
    std::vector<int> expected = {0, 21, 25, 29, 33, 37};
    EXPECT_EQ(at, expected);
}

TEST_F(Pads, BothPortsAreMerged) {
    host::queuePads(0, PAD_CIRCLE, 2);
    host::queuePads(1, PAD_SQUARE, 2);
    EXPECT_EQ(readPads(), 3);
    EXPECT_EQ(pads.fresh, PAD_CIRCLE | PAD_SQUARE);
    EXPECT_EQ(pads.pressed, PAD_CIRCLE | PAD_SQUARE);
    host::setPadConnected(1, false);
    EXPECT_EQ(readPads(), 1);
    host::setPadConnected(1, true);
}
