#include "core/reset.h"

#include "core/boot.h"
#include "core/modules.h"
#include "image/image.h"
#include "platform/platform.h"
#include "system/system.h"

#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace koru;

namespace {

std::string g_ran;
void first() { g_ran += 'a'; }
void second() { g_ran += 'b'; }

}  // namespace

TEST(Reset, RunsEachRegisteredFunctionOnceInTheOrderRegistered) {
    ASSERT_EQ(onReset(first), 0);
    ASSERT_EQ(onReset(second), 0);
    const int count = resetCount();
    EXPECT_EQ(onReset(first), 0);   // already there: not added again
    EXPECT_EQ(resetCount(), count);
    EXPECT_EQ(onReset(nullptr), -1);
    g_ran.clear();
    runResets();
    EXPECT_EQ(g_ran, "ab");
}

class ResetSystem : public test::HostFixture {};

// State the hand-kept list of resets used to miss: the shared palette flag, the ROM modules
// loaded once per process, and the boot state.
TEST_F(ResetSystem, BringsEveryUnitBackToPowerOn) {
    loadRomModules();
    ASSERT_TRUE(platform::isModuleLoaded("padman"));
    imagePalette.set = true;
    bootKind = HOST_BOOT;
    romVersion[0] = '0';

    test::resetAll();

    EXPECT_FALSE(imagePalette.set);
    EXPECT_EQ(bootKind, UNK_BOOT);
    EXPECT_EQ(romVersion[0], '\0');
    ASSERT_FALSE(platform::isModuleLoaded("padman"));
    loadRomModules();
    EXPECT_TRUE(platform::isModuleLoaded("padman"));
}
