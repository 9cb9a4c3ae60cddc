// Per-mode screen adjustments: their line, the mode in use, applying, storing and resetting.
#include "display/adjust.h"
#include "settings/gsconfig.h"

#include <string>

#include "display/draw.h"
#include "display/font.h"
#include "platform/host/host.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

namespace koru {
namespace {

// Each test allocates a fresh settings record and fills it with defaults, and TearDown frees it,
// so changes to gscfg or tvmode never carry from one test into the next.
class ModeAdjustTest : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // ASSERT ends SetUp if the record cannot be allocated, because every later line
        // dereferences setting.
        ASSERT_EQ(allocSettings(), 0);
        initDefaults();
    }
    void TearDown() override {
        freeSettings();
        HostFixture::TearDown();
    }
    // Returns the text of one mode's slot. It uses EXPECT_GE because gtest's ASSERT macros only
    // work in functions returning void.
    static std::string line(int mode) {
        char out[128];
        EXPECT_GE(formatModeAdjust(mode, out, sizeof out), 0);
        return out;
    }
};

TEST_F(ModeAdjustTest, LineRoundTrip) {
    // The line has fourteen fields. Field 1 is screenX, 5 is depth, 10 is fontWidth and 13 is
    // fontBold. Formatting gives back the same text, so the field order survives a round trip.
    const char* text = "-3,4,5,6,3,1,2,1,1,-2,3,1,2,1";
    EXPECT_EQ(parseModeAdjust(9, text), 1);
    const ModeAdjust& a = setting->gscfg[9];
    EXPECT_EQ(a.screenX, -3);
    EXPECT_EQ(a.depth, 3);
    EXPECT_EQ(a.fontWidth, -2);
    EXPECT_EQ(a.fontBold, 2);
    EXPECT_EQ(line(9), text);
    // Numbers may carry a base prefix, as every field list does.
    EXPECT_EQ(parseModeAdjust(10, "0x10,010,0,0,0,0,0,0,0,0,0,0,0,0,99"), 1);
    // The prefix 0x10 reads as 16 and 010 as octal 8. The line has a fifteenth field, 99, and the
    // parse still returns 1.
    EXPECT_EQ(setting->gscfg[10].screenX, 16);
    EXPECT_EQ(setting->gscfg[10].screenY, 8);
}

TEST_F(ModeAdjustTest, ShortLinesAndBadModesAreIgnored) {
    setting->gscfg[4].screenX = 7;
    for (const char* text :
         {"1,2,3,4,5,6,7,8,9,10,11,12,13", "", "\"text\"", "1,2\n,3,4,5,6,7,8,9,10,11,12,13,14"}) {
        SCOPED_TRACE(text);
        // Each text returns 0 and leaves screenX at 7. Thirteen fields are too few, the empty and
        // quoted texts hold no numbers, and a list broken by a line end is refused too.
        EXPECT_EQ(parseModeAdjust(4, text), 0);
        EXPECT_EQ(setting->gscfg[4].screenX, 7);
    }
    // Slots run from 0 to 31. Modes 32 and -1 are refused, and formatting slot 32 returns -1.
    EXPECT_EQ(parseModeAdjust(32, "0,0,0,0,0,0,0,0,0,0,0,0,0,0"), 0);
    EXPECT_EQ(parseModeAdjust(-1, "0,0,0,0,0,0,0,0,0,0,0,0,0,0"), 0);
    char out[64];
    EXPECT_EQ(formatModeAdjust(32, out, sizeof out), -1);
}

// tvmode 0 is automatic: it gives mode 1 for regions A and J and mode 2 for E. Any other tvmode,
// up to 31, comes back unchanged.
TEST_F(ModeAdjustTest, AutomaticModeFollowsTheRegion) {
    struct {
        char region;
        int tvmode;
        int expected;
    } cases[] = {{'A', 0, 1}, {'J', 0, 1}, {'E', 0, 2}, {'E', 3, 3}, {'A', 31, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.region) + " " + std::to_string(c.tvmode));
        host::options().region = c.region;
        setting->tvmode = c.tvmode;
        EXPECT_EQ(modeInUse(), c.expected);
    }
}

TEST_F(ModeAdjustTest, ApplyUsesTheModeButBoldOfTheAutomaticSlot) {
    host::options().region = 'E';
    vmode(2);
    setting->tvmode = 0;
    setting->font_bold = 0;
    parseModeAdjust(2, "5,-6,0,0,0,0,0,0,0,-1,2,1,1,0");  // bold slot of mode 2 says "off"
    parseModeAdjust(0, "0,0,0,0,0,0,0,0,0,0,0,0,2,1");    // slot 0 says "on" (2 - 1)
    // Flicker control is switched on here so that the 0 in slot 2's last field shows it being
    // turned off on apply.
    setFlickerControl(1);
    // Position, font zoom, scaling and flicker come from slot modeInUse() (2 here). Bold comes
    // from slot 0 because tvmode is 0. A bold field is used minus one, so 2 gives 1.
    applyModeAdjust();
    EXPECT_EQ(screen.screenX, 5);
    EXPECT_EQ(screen.screenY, -6);
    EXPECT_EQ(getFontZoomH(), -1);
    EXPECT_EQ(getFontZoomV(), 2);
    EXPECT_EQ(fontScaling, 1);
    EXPECT_EQ(screen.flickerControl, 0);
    EXPECT_EQ(getFontBold(), 1);

    // A chosen mode uses its own slot for bold too; 0 there means font_bold.
    setting->tvmode = 2;
    applyModeAdjust();
    // With tvmode 2, bold also comes from slot 2, whose bold field of 1 gives 0.
    EXPECT_EQ(getFontBold(), 0);
    setting->gscfg[2].fontBold = 0;
    setting->font_bold = 1;
    // A bold field of 0 falls back to font_bold, which is 1 here.
    applyModeAdjust();
    EXPECT_EQ(getFontBold(), 1);
}

TEST_F(ModeAdjustTest, StoreCopiesTheLiveValuesBack) {
    setting->tvmode = 3;
    vmode(3);
    screen.screenX = -12;
    screen.screenY = 9;
    setFontZoom(1, -3);
    fontScaling = 1;
    setFlickerControl(1);
    // Writes the live position, font zoom (fields 10 and 11), scaling (12) and flicker (14) into
    // the slot of the mode in use, 3 here. The other fields stay 0.
    storeModeAdjust();
    EXPECT_EQ(line(3), "-12,9,0,0,0,0,0,0,0,1,-3,1,0,1");
    EXPECT_EQ(line(1), "0,0,0,0,0,0,0,0,0,0,0,0,0,0");  // other modes untouched
}

TEST_F(ModeAdjustTest, ResetTurnsFlickerOnForInterlacedFieldModes) {
    parseModeAdjust(5, "1,1,1,1,1,1,1,1,1,1,1,1,1,1");
    setting->tvmode = 7;
    // The reset sets tvmode back to 0 and clears each slot. The cases below pin which slots then
    // carry flicker 1.
    resetModeAdjust();
    EXPECT_EQ(setting->tvmode, 0);
    EXPECT_EQ(line(5), "0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    struct {
        int mode;
        int flicker;
    } cases[] = {{1, 1}, {2, 1}, {3, 0}, {4, 1}, {9, 0}, {13, 1}, {16, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(setting->gscfg[c.mode].flicker, c.flicker);
    }
}

}  // namespace
}  // namespace koru
