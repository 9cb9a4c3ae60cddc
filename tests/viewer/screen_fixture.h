// The fixture of the viewer's screen tests: pads open, mode 1 set, English messages, the ROM
// fonts loaded and the text view's settings at their defaults; all given back at the end.
#pragma once

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"
#include "viewer/text.h"

namespace koru::test {

class ViewerScreenFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        openPads();
        readPads();
        resetVideoModes();
        vmode(1);
        fillMessages(0);
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
        ASSERT_EQ(loadKanjiFont("systemfont"), 0);
        setTextViewSettings(0, 8, 0, 0);
    }
    void TearDown() override {
        freeFonts();
        freeMessages();
        closePads();
        HostFixture::TearDown();
    }
};

}  // namespace koru::test
