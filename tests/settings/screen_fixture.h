// The fixture of the settings screens' tests: a console started from a development host with
// a first memory card, the settings record at its defaults, English messages, the ROM fonts,
// mode 1 on screen and pads read from a script.
#pragma once

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace koru::test {

// Pad script steps: a button pressed for one frame and released for one, `times` times.
inline std::string press(const char* button, int times = 1) {
    std::string s;
    for (int i = 0; i < times; ++i) s += std::string("1 ") + button + "\n1 -\n";
    return s;
}

class SettingsScreenFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_EQ(allocSettings(), 0);
        initDefaults();
        fillMessages(0);
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
        ASSERT_EQ(loadKanjiFont("systemfont"), 0);
        bootKind = HOST_BOOT;
        copyText(programFolder, sizeof programFolder, "host:");
        makeHostFolder("host");
        makeHostFolder("mc0/SYS-CONF");
    }
    void TearDown() override {
        closePads();
        freeFonts();
        freeMessages();
        freeSettings();
        HostFixture::TearDown();
    }
    // Sets the console up for a screen and queues the script (after one idle frame, which
    // passes before the screen's first read) followed by `giveUp`, the keys that leave the
    // screen should the script not have.
    void script(const std::string& steps, const std::string& giveUp) {
        host::resetConsole();
        vmode(setting->tvmode);
        openPads();
        readPads();
        std::string error;
        ASSERT_TRUE(host::loadPadScript("1 -\n" + steps + "\n3000 -\n" + giveUp, error)) << error;
    }
};

}  // namespace koru::test
