// The fixture of the browser's screen tests: pads open, mode 1 set, English messages, the
// ROM fonts, the built-in settings and a console booted from the host; all given back at
// the end, with the browser's memory checked.
#pragma once

#include "core/boot.h"
#include "core/pads.h"
#include "device/fio.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "filer/filer.h"
#include "filer/filer_alloc.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

namespace koru::test {

class BrowserScreenFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        bootKind = HOST_BOOT;
        openPads();
        readPads();
        resetVideoModes();
        vmode(1);
        fillMessages(0);
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
        ASSERT_EQ(loadKanjiFont("systemfont"), 0);
        live_ = filerLiveBlocks();
    }
    void TearDown() override {
        filerReset();
        EXPECT_EQ(filerLiveBlocks(), live_);   // every buffer given back
        nunload();
        freeFonts();
        freeMessages();
        closePads();
        HostFixture::TearDown();
    }
    int live_ = 0;
};

}  // namespace koru::test
