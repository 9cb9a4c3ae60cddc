// GSCONFIG's mode editor: the size limits and their wrap-around, the buffer modes per base
// mode, the video-memory size, the magnification of the trial record, writing and naming a
// record, and a made mode kept through the settings file and chosen on the screen settings.
#include "screens/gsedit.h"

#include "screens/config.h"
#include "settings/gsconfig.h"
#include "tests/settings/screen_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace koru {
namespace {

class GsEditTest : public test::SettingsScreenFixture {
protected:
    void SetUp() override {
        SettingsScreenFixture::SetUp();
        resetVideoModes();
        vmode(1);
        gsLiveApply = false;
        editorInit(e);
    }
    void key(int row, uint16_t fresh, bool fast = false) {
        if (editorKey(e, row, fresh, fast)) editorBuildTrial(e);
    }
    ModeEditor e;
};

TEST_F(GsEditTest, StartsFromTheRegionsBaseMode) {
    EXPECT_EQ(e.base, 1);
    EXPECT_EQ(e.width[TARGET_NORMAL], 640);
    EXPECT_EQ(e.height[TARGET_NORMAL], 448);
    EXPECT_EQ(e.width[TARGET_MAGNIFY], 720);
    EXPECT_EQ(e.buffer, 1);
    EXPECT_EQ(e.destination, 6);
}

TEST_F(GsEditTest, SizesStepAndWrapAtTheirLimits) {
    // NTSC: full 720 x 480, mag_x 3, mag_y 0: widths up to 2048, heights up to 480.
    EXPECT_EQ(editorMaxWidth(e), 2048);
    EXPECT_EQ(editorMaxHeight(e), 480);
    e.width[TARGET_NORMAL] = 2046;
    key(4, PAD_CIRCLE);
    EXPECT_EQ(e.width[TARGET_NORMAL], 2048);
    key(4, PAD_CIRCLE);
    EXPECT_EQ(e.width[TARGET_NORMAL], 128);
    key(4, PAD_CROSS);
    EXPECT_EQ(e.width[TARGET_NORMAL], 2048);
    key(4, PAD_CROSS, true);
    EXPECT_EQ(e.width[TARGET_NORMAL], 2016);
    e.height[TARGET_NORMAL] = 476;
    key(5, PAD_CIRCLE);
    EXPECT_EQ(e.height[TARGET_NORMAL], 480);
    key(5, PAD_CIRCLE);
    EXPECT_EQ(e.height[TARGET_NORMAL], 128);
    // FRAME2x doubles the largest height.
    e.buffer = 2;
    key(7, PAD_CIRCLE);
    EXPECT_EQ(e.buffer, 3);
    EXPECT_EQ(editorMaxHeight(e), 960);
    // A base mode with smaller limits cuts every size: 480p is 720 x 480 with mag_x 1.
    e.width[TARGET_FULL] = 2000;
    e.buffer = 1;
    key(2, PAD_CIRCLE);   // PAL
    key(2, PAD_CIRCLE);   // 480p
    EXPECT_EQ(e.base, 3);
    EXPECT_EQ(editorMaxWidth(e), 1440);
    EXPECT_EQ(e.width[TARGET_FULL], 1440);
    key(2, PAD_CROSS);
    key(2, PAD_CROSS);
    key(2, PAD_CROSS);
    EXPECT_EQ(e.base, 5);   // before 1 comes 5
}

TEST_F(GsEditTest, DoubleBufferCyclesByBaseMode) {
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        key(7, PAD_CIRCLE);
        seen.push_back(e.buffer);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 0, 1}));
    e.buffer = 3;
    e.base = 2;
    key(2, PAD_CIRCLE);   // 480p takes no FRAME2x
    EXPECT_EQ(e.buffer, 2);
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        key(7, PAD_CIRCLE);
        seen.push_back(e.buffer);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST_F(GsEditTest, VideoMemorySize) {
    struct {
        int width, height, depth, buffer, kb;
    } cases[] = {
        {640, 448, 0, 1, 2240},   // 640 x 448 x 4 x 2
        {640, 448, 0, 0, 1120},
        {650, 448, 0, 0, 1232},   // width raised to 704
        {640, 450, 0, 0, 1200},   // height raised to 480
        {640, 450, 2, 0, 640},    // 16 bits: height raised to 512, 2 bytes
        {640, 448, 0, 2, 1120},   // FRAME: half the height, two buffers
        {130, 130, 2, 3, 96},     // 192 x 128 (65 lines raised to 64 steps) x 2 x 2
    };
    for (const auto& c : cases) {
        e.width[TARGET_NORMAL] = c.width;
        e.height[TARGET_NORMAL] = c.height;
        e.depth = c.depth;
        e.buffer = c.buffer;
        EXPECT_EQ(editorVramKB(e), c.kb) << c.width << "x" << c.height << " depth " << c.depth << " buffer " << c.buffer;
    }
    // The size of the target being edited.
    e.target = TARGET_FULL;
    e.depth = 0;
    e.buffer = 0;
    EXPECT_EQ(editorVramKB(e), 1440);   // 768 x 480 x 4
}

TEST_F(GsEditTest, TrialMagnification) {
    editorBuildTrial(e);
    const VideoMode& t = videoModes[0];
    EXPECT_EQ(t.width, 640);
    EXPECT_EQ(t.height, 448);
    EXPECT_EQ(t.fullWidth, 720);
    EXPECT_EQ(t.magX, 3);   // 720 x 4 / 720 = 4
    EXPECT_EQ(t.magY, 0);
    EXPECT_EQ(t.doubleBuffer, 1);
    EXPECT_EQ(t.ffmode, 0);
    EXPECT_FALSE(t.defined);
    // A narrower magnification target lowers it: 360 x 4 / 720 = 2.
    e.width[TARGET_MAGNIFY] = 360;
    editorBuildTrial(e);
    EXPECT_EQ(videoModes[0].magX, 1);
    // Kept within 1 to 16 (and 1 to 4 vertically) before the minus one.
    e.width[TARGET_MAGNIFY] = 128;
    e.width[TARGET_FULL] = 2048;
    e.height[TARGET_MAGNIFY] = 2048;
    editorBuildTrial(e);
    EXPECT_EQ(videoModes[0].magX, 0);
    EXPECT_EQ(videoModes[0].magY, 3);
    // FRAME: halved heights and field mode 1; FRAME2x: mag 1, 0 and field mode 2.
    editorInit(e);
    e.buffer = 2;
    editorBuildTrial(e);
    EXPECT_EQ(videoModes[0].height, 224);
    EXPECT_EQ(videoModes[0].fullHeight, 240);
    EXPECT_EQ(videoModes[0].ffmode, 1);
    EXPECT_EQ(videoModes[0].magY, 0);
    e.buffer = 3;
    editorBuildTrial(e);
    EXPECT_EQ(videoModes[0].magX, 1);
    EXPECT_EQ(videoModes[0].ffmode, 2);
    // 16 bits turns dither on; the FULL target sets mode 0's screen size.
    e.depth = 2;
    e.target = TARGET_FULL;
    editorBuildTrial(e);
    EXPECT_EQ(videoModes[0].psm, 2);
    EXPECT_EQ(videoModes[0].dither, 1);
    EXPECT_EQ(setting->gscfg[0].screenSize, 1);
}

TEST_F(GsEditTest, WritingNamesAnUnnamedRecord) {
    e.destination = 7;
    editorBuildTrial(e);
    key(10, PAD_CIRCLE);
    EXPECT_STREQ(videoModes[7].name, "CFG (NTSC, 640x448)");
    EXPECT_TRUE(videoModes[7].defined);
    EXPECT_EQ(videoModes[7].width, 640);
    key(10, PAD_L1);
    key(10, PAD_L1);
    EXPECT_EQ(e.destination, 6);   // not below 6
    e.destination = 31;
    key(10, PAD_R1);
    EXPECT_EQ(e.destination, 31);
    // SQUARE on LOAD DEFAULT SETTING reads record 9 (1080i, 912 x 512 in field mode 0).
    e.destination = 9;
    key(11, PAD_SQUARE);
    EXPECT_EQ(e.base, 4);
    EXPECT_EQ(e.width[TARGET_NORMAL], 912);
    EXPECT_EQ(e.width[TARGET_MAGNIFY], 1920);
    key(11, PAD_CIRCLE);
    EXPECT_EQ(e.width[TARGET_NORMAL], 1824);
    EXPECT_EQ(e.width[TARGET_FULL], 1920);
}

TEST_F(GsEditTest, AMadeModeSurvivesASaveAndCanBeChosen) {
    // GSCONFIG: EASY MODE, width +32 twice, write into record 8, leave, OK (saves).
    script(test::press("CIRCLE") + test::press("DOWN", 4) + "1 SQUARE\n1 SQUARE+CIRCLE\n1 -\n1 SQUARE+CIRCLE\n1 -\n" +
               test::press("DOWN", 6) + test::press("R1", 2) + test::press("CIRCLE") + test::press("TRIANGLE") +
               test::press("TRIANGLE") + test::press("CIRCLE"),
           test::press("TRIANGLE", 2) + test::press("SELECT") + test::press("CIRCLE"));
    char message[512] = "";
    GSCONFIG(message);
    EXPECT_STREQ(message, "Save Config (mc0:/SYS-CONF/KORU.INI)");
    EXPECT_STREQ(videoModes[8].name, "CFG (NTSC, 704x448)");
    const std::string ini = readHostFile("mc0/SYS-CONF/KORU.INI");
    EXPECT_NE(ini.find("gsreg8=\"CFG (NTSC, 704x448)\",704,448,720,480,0x02,"), std::string::npos) << ini;
    EXPECT_FALSE(videoModes[0].defined);

    // A restart reads it back.
    resetVideoModes();
    char loaded[512];
    ASSERT_EQ(LoadConfig(loaded), 0);
    EXPECT_STREQ(videoModes[8].name, "CFG (NTSC, 704x448)");
    EXPECT_EQ(videoModes[8].width, 704);

    // The mode chooser lists it (row 9: "..", "AUTO", modes 1 to 8) and takes it after both
    // questions.
    script(test::press("DOWN", 8) + test::press("CIRCLE") + test::press("CIRCLE") + "5 -\n" + test::press("CIRCLE"),
           test::press("TRIANGLE"));
    configKey(CFG_SCREEN, 1, PAD_CIRCLE, false);
    EXPECT_EQ(setting->tvmode, 8);
    EXPECT_EQ(screen.mode, 8);
    EXPECT_EQ(screen.width, 704);
}

TEST_F(GsEditTest, ModeChooserFallsBackWithoutAnAnswer) {
    // Choosing PAL and leaving the second question unanswered: back to the automatic mode.
    script(test::press("DOWN", 2) + test::press("CIRCLE") + test::press("CIRCLE") + "700 -\n",
           test::press("TRIANGLE"));
    configKey(CFG_SCREEN, 1, PAD_CIRCLE, false);
    EXPECT_EQ(setting->tvmode, 0);
    EXPECT_EQ(screen.mode, 1);
}

TEST_F(GsEditTest, LiveApplyShowsTheTrialAndGivesTheModeBack) {
    // EASY MODE, CHANGE WITH APPLY on, width -32, leave, CANCEL.
    script(test::press("CIRCLE") + test::press("DOWN", 9) + test::press("CIRCLE") + test::press("UP", 5) +
               "1 SQUARE\n1 SQUARE+CROSS\n1 -\n" + test::press("TRIANGLE") + test::press("SELECT") +
               test::press("CIRCLE"),
           test::press("TRIANGLE", 2) + test::press("SELECT") + test::press("CIRCLE"));
    char message[512];
    GSCONFIG(message);
    EXPECT_NE(log().find("vmode: 0: (02:640x224)"), std::string::npos) << log();
    EXPECT_NE(log().find("vmode: 0: (02:608x224)"), std::string::npos);
    EXPECT_TRUE(gsLiveApply);   // kept for the program's run
    EXPECT_FALSE(videoModes[0].defined);
    EXPECT_EQ(screen.mode, 1);
    EXPECT_EQ(screen.width, 640);
}

TEST_F(GsEditTest, AConsoleResetTurnsLiveApplyOff) {
    gsLiveApply = true;
    resetGsConfigScreens();
    EXPECT_FALSE(gsLiveApply);
}

TEST_F(GsEditTest, CancelRestoresEveryRecord) {
    const VideoMode before = videoModes[6];
    script(test::press("CIRCLE") + test::press("DOWN", 10) + test::press("CIRCLE") + test::press("TRIANGLE") +
               test::press("DOWN") + test::press("CIRCLE") + test::press("SELECT") + test::press("CIRCLE"),
           test::press("TRIANGLE", 2) + test::press("SELECT") + test::press("CIRCLE"));
    char message[512] = "x";
    GSCONFIG(message);
    EXPECT_EQ(std::memcmp(&videoModes[6], &before, sizeof before), 0);
    EXPECT_STREQ(message, "");
    EXPECT_FALSE(hostExists("mc0/SYS-CONF/KORU.INI"));
}

}  // namespace
}  // namespace koru
