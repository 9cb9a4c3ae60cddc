// The window's keyboard, driven by SDL's own event queue on its display-less driver.
#include "core/pads.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if __has_include(<SDL.h>)
#include <SDL.h>

namespace koru {
namespace {

class Window : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Only where SDL can make a window without a display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        const bool dummy = SDL_VideoInit("dummy") == 0;
        SDL_VideoQuit();
        SDL_Quit();
        if (!dummy) GTEST_SKIP() << "no dummy video driver: " << SDL_GetError();
        host::options().headless = false;
        openPads();
    }
    void TearDown() override {
        closePads();
        host::closeWindow();
        unsetenv("SDL_VIDEODRIVER");
        HostFixture::TearDown();
    }
    static void key(Uint32 type, SDL_Scancode code) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = SDL_GetKeyFromScancode(code);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
};

TEST_F(Window, AKeyTappedWithinOneFrameCountsForThatFrame) {
    platform::waitVblank();   // opens the window
    readPads();
    key(SDL_KEYDOWN, SDL_SCANCODE_X);   // X is CIRCLE
    key(SDL_KEYUP, SDL_SCANCODE_X);
    platform::waitVblank();
    readPads();
    EXPECT_TRUE(pads.fresh & PAD_CIRCLE);
    platform::waitVblank();
    readPads();
    EXPECT_FALSE(pads.pressed & PAD_CIRCLE);   // held for that one frame only
}

}  // namespace
}  // namespace koru

#endif
