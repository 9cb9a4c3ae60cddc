#include "viewer/wallpaper.h"

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "display/screenshot.h"
#include "image/decode.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"
#include "viewer/viewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace koru;

namespace {

constexpr uint32_t kBackground = 0x203040;   // color_background in these tests (0xBBGGRR)

// A picture as 0xBBGGRR per pixel, written as a 24-bit BMP by the unit's own writer.
struct Pic {
    int w, h;
    std::function<uint32_t(int, int)> colour;
};

void writePicture(const char* path, const Pic& pic) {
    std::vector<uint8_t> rgb(static_cast<size_t>(pic.w) * pic.h * 3);
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            const uint32_t c = pic.colour(x, y);
            uint8_t* p = &rgb[(static_cast<size_t>(y) * pic.w + x) * 3];
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    ASSERT_EQ(writeBmp(rgb.data(), pic.w, pic.h, 24, nullptr, path), 0);
}

// Quadrants of distinct colours, so a sampled pixel tells which part of the picture it is.
uint32_t quadrants(int x, int y, int w, int h) {
    if (y < h / 2) return x < w / 2 ? 0x0000FF : 0x00FF00;
    return x < w / 2 ? 0xFF0000 : 0x00FFFF;
}

// The drawing buffer as 0xBBGGRR (frame rendering) or both fields woven.
struct Shown {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
};

Shown drawn() {
    Shown s;
    if (screen.fieldRendering) {
        host::displayedPicture(s.px, s.w, s.h);
    } else {
        s.w = screen.width;
        s.h = screen.height;
        s.px.resize(static_cast<size_t>(s.w) * s.h);
        platform::gsDownload(screen.fbAddress[screen.drawBuffer], s.w, screen.psm, 0, 0, s.w, s.h, s.px.data());
    }
    return s;
}

// Restores the whole picture (both fields in field rendering).
Shown restoredScreen() {
    const int passes = screen.fieldRendering ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        if (screen.fieldRendering) {
            screen.drawBuffer = pass;
            platform::gsSetDrawBuffer(screen.fbAddress[pass], screen.width, screen.height, screen.psm);
        }
        clearScreen(backgroundColour());
    }
    return drawn();
}

uint32_t blendTo(uint32_t c, uint32_t over, int alpha) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int s = static_cast<int>(over >> shift & 0xFF), d = static_cast<int>(c >> shift & 0xFF);
        out |= static_cast<uint32_t>((s * alpha + d * (128 - alpha)) >> 7) << shift;
    }
    return out;
}

// A frame with nothing held, then one with L3 newly pressed.
void pressL3() {
    host::queuePads(0, 0, 1);
    host::queuePads(0, PAD_L3, 1);
    readPads();
    platform::waitVblank();
    readPads();
    platform::waitVblank();
}

class WallpaperTest : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        fillMessages(0);
        resetVideoModes();
        makeHostFolder("mass");
        openPads();
        setting->color[COLOR_BACKGROUND] = kBackground;
        vmode(3);   // 684 x 448, 32-bit, two buffers
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
        ASSERT_EQ(loadKanjiFont("systemfont"), 0);
    }
    void TearDown() override {
        removeWallpaper();
        EXPECT_EQ(viewerLiveBlocks(), 0);
        HostFixture::TearDown();
    }
    void use(const char* path, int mode, int placement, int brightness = 0) {
        copyText(setting->wallpaperpath, sizeof setting->wallpaperpath, path);
        setting->wallpaper[0][0] = mode;
        setting->wallpaper[0][1] = placement;
        setting->wallpaper[0][2] = brightness;
    }
};

}  // namespace

// Every placement puts the picture where it belongs and writes the geometry back.
TEST_F(WallpaperTest, PlacementsPutThePictureWhereItBelongs) {
    const int W = 684, H = 448;
    writePicture("mass:/SMALL.BMP", {100, 60, [](int x, int y) { return quadrants(x, y, 100, 60); }});
    writePicture("mass:/LARGE.BMP", {800, 600, [](int x, int y) { return quadrants(x, y, 800, 600); }});
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    struct {
        const char* what;
        const char* path;
        int placement;
        std::vector<Probe> probes;
        int geometry[8];   // source x, y, w, h; screen x, y, w, h
    } cases[] = {
        {"small centred", "mass:/SMALL.BMP", WALLPAPER_CENTER,
         {{0, 0, kBackground}, {W / 2 - 10, H / 2 - 10, 0x0000FF}, {W / 2 + 10, H / 2 + 10, 0x00FFFF},
          {W / 2 - 51, H / 2, kBackground}},
         {0, 0, 100, 60, 292, 194, 100, 60}},
        {"large centred shows its middle", "mass:/LARGE.BMP", WALLPAPER_CENTER,
         {{0, 0, 0x0000FF}, {W - 1, H - 1, 0x00FFFF}, {W / 2 - 1, H / 2 - 1, 0x0000FF}, {W / 2, H / 2, 0x00FFFF}},
         {58, 76, 684, 448, 0, 0, 684, 448}},
        {"tiled", "mass:/SMALL.BMP", WALLPAPER_TILE,
         {{0, 0, 0x0000FF}, {100, 0, 0x0000FF}, {160, 40, 0x00FFFF}, {683, 447, 0x00FF00}},
         {0, 0, 100, 60, 0, 0, 684, 448}},
        {"fit inside", "mass:/SMALL.BMP", WALLPAPER_FIT_INSIDE,
         {{5, 5, kBackground}, {5, 30, 0x0000FF}, {678, 420, 0x00FFFF}, {5, 443, kBackground}},
         {0, 0, 100, 60, 0, 19, 684, 410}},
        {"fit outside", "mass:/SMALL.BMP", WALLPAPER_FIT_OUTSIDE,
         {{0, 0, 0x0000FF}, {683, 447, 0x00FFFF}, {0, 447, 0xFF0000}},
         {4, 0, 92, 60, 0, 0, 684, 448}},
        {"stretched", "mass:/SMALL.BMP", WALLPAPER_STRETCH,
         {{0, 0, 0x0000FF}, {683, 0, 0x00FF00}, {0, 447, 0xFF0000}, {683, 447, 0x00FFFF}},
         {0, 0, 100, 60, 0, 0, 684, 448}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.path, WALLPAPER_SCREEN, c.placement);
        ASSERT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
        const Shown s = restoredScreen();
        for (const Probe& p : c.probes) EXPECT_EQ(s.at(p.x, p.y), p.colour) << p.x << "," << p.y;
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(setting->wallpaper[0][4 + i], c.geometry[i], 1) << "value " << 4 + i;
    }
}

// Brightness lays white or black over the restored wallpaper, the window brightness inside
// windows when the state shows the wallpaper there, and L3 cycles the states.
TEST_F(WallpaperTest, BrightnessWindowsAndTheDisplayStates) {
    writePicture("mass:/GREY.BMP", {64, 64, [](int, int) { return 0x808080u; }});
    use("mass:/GREY.BMP", WALLPAPER_SCREEN, WALLPAPER_STRETCH, 64);
    setting->wallpaper[1][2] = -32;
    ASSERT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
    EXPECT_EQ(restoredScreen().at(10, 10), blendTo(0x808080, 0xFFFFFF, 64));
    setting->wallpaper[0][2] = -64;
    EXPECT_EQ(restoredScreen().at(10, 10), blendTo(0x808080, 0, 64));

    // State 1: windows are filled; L3 makes it 2: the wallpaper shows in windows, darker.
    setting->wallpaper[0][2] = 0;
    drawBox(100, 100, 200, 200, platform::rgba(0x11, 0x22, 0x33), frameColour());
    EXPECT_EQ(drawn().at(150, 150), 0x332211u);
    pressL3();
    EXPECT_EQ(wallpaperState(), WALLPAPER_AND_WINDOWS);
    EXPECT_TRUE(pads.fresh & PAD_L3);   // still a button of the screen
    EXPECT_TRUE(needRedraw());
    idleButtons();   // present runs the hook again in the same frame
    EXPECT_EQ(wallpaperState(), WALLPAPER_AND_WINDOWS);
    drawBox(100, 100, 200, 200, platform::rgba(0x11, 0x22, 0x33), frameColour());
    EXPECT_EQ(drawn().at(150, 150), blendTo(0x808080, 0, 32));

    // State 0: plain background, and text without its shadow.
    pressL3();
    EXPECT_EQ(wallpaperState(), 0);
    EXPECT_EQ(restoredScreen().at(10, 10), kBackground);
    pressL3();
    EXPECT_EQ(wallpaperState(), WALLPAPER_SCREEN);
}

// Over a wallpaper every glyph has a shadow one pixel down and right; without one, none.
TEST_F(WallpaperTest, TextOverAWallpaperHasAShadow) {
    writePicture("mass:/GREY.BMP", {64, 64, [](int, int) { return 0x808080u; }});
    setting->color[COLOR_SHADOW_TEXT] = 0x000000;
    auto shadowPixels = [] {
        clearScreen(backgroundColour());
        drawString("|", TEXT_SJIS, 20, 20, normalTextColour(), highlightTextColour(), nullptr, 0);
        const Shown s = drawn();
        int n = 0;
        for (int y = 20; y < 40; ++y)
            for (int x = 20; x < 32; ++x) n += s.at(x, y) == 0;
        return n;
    };
    EXPECT_EQ(shadowPixels(), 0);
    use("mass:/GREY.BMP", WALLPAPER_SCREEN, WALLPAPER_STRETCH);
    ASSERT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
    EXPECT_GT(shadowPixels(), 5);
}

// The decoded picture is kept: a rebuild for another mode does not read the file again.
// Without a change nothing is rebuilt; a new path drops the old cache.
TEST_F(WallpaperTest, CacheServesRebuildsAndModeChanges) {
    writePicture("mass:/A.BMP", {50, 50, [](int, int) { return 0x0000FFu; }});
    writePicture("mass:/B.BMP", {50, 50, [](int, int) { return 0x00FF00u; }});
    use("mass:/A.BMP", WALLPAPER_SCREEN, WALLPAPER_STRETCH);
    ASSERT_EQ(wallpapersetup(0), WALLPAPER_SCREEN);
    EXPECT_NE(log().find("wallpapersetup: cached image: mass:/A.BMP"), std::string::npos);
    std::remove(hostPath("mass/A.BMP").c_str());
    host::clearLog();
    EXPECT_EQ(wallpapersetup(0), WALLPAPER_SCREEN);   // nothing changed: no rebuild
    EXPECT_EQ(log().find("wallpapersetup: result"), std::string::npos);
    vmode(8);   // 640 x 400
    EXPECT_EQ(wallpapersetup(0), WALLPAPER_SCREEN);
    EXPECT_NE(log().find("wallpapersetup: use old image cache"), std::string::npos);
    EXPECT_EQ(restoredScreen().at(639, 399), 0x0000FFu);

    use("mass:/B.BMP", WALLPAPER_SCREEN, WALLPAPER_STRETCH);
    EXPECT_EQ(wallpapersetup(0), WALLPAPER_SCREEN);
    EXPECT_NE(log().find("wallpapersetup: old cache removed"), std::string::npos);
    EXPECT_EQ(restoredScreen().at(0, 0), 0x00FF00u);

    // Raw-file caching: the file is kept and decoded again on the next build.
    removeWallpaper();
    setWallpaperCaching(0);
    host::clearLog();
    EXPECT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
    EXPECT_NE(log().find("wallpapersetup: cached file: mass:/B.BMP"), std::string::npos);
    EXPECT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
    EXPECT_NE(log().find("wallpapersetup: use old file cache"), std::string::npos);
}

// A wallpaper that cannot be had leaves the plain background, the state 0, and says why.
TEST_F(WallpaperTest, FailuresLeaveThePlainBackgroundAndSayWhy) {
    writeHostFile("mass/TEXT.BMP", "just some text, not a picture at all\n");
    writePicture("mass:/WHOLE.BMP", {40, 40, [](int, int) { return 0x00FF00u; }});
    std::string broken = readHostFile("mass/WHOLE.BMP");
    broken[18] = broken[19] = 0;   // width 0
    writeHostFile("mass/BROKEN.BMP", broken);
    struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"mass:/MISSING.BMP", "Wallpaper: cannot read the file"},
        {"mass:/TEXT.BMP", "Wallpaper: not a picture"},
        {"mass:/BROKEN.BMP", "Wallpaper: the picture cannot be decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        statusLine[0] = 0;
        use(c.path, WALLPAPER_SCREEN, WALLPAPER_CENTER);
        EXPECT_EQ(wallpapersetup(1), 0);
        EXPECT_EQ(wallpaperState(), 0);
        EXPECT_STREQ(statusLine, c.reason);
        EXPECT_EQ(restoredScreen().at(5, 5), kBackground);
    }
    // A picture type whose decoder this build lacks says so.
    if (!imageDecoderBuilt(FT_PNG)) {
        writeHostFile("mass/PIC.PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29));
        use("mass:/PIC.PNG", WALLPAPER_SCREEN, WALLPAPER_CENTER);
        EXPECT_EQ(wallpapersetup(1), 0);
        EXPECT_STREQ(statusLine, "Wallpaper: PNG pictures cannot be decoded yet");
    }
    // Out of memory for the screen buffer.
    writePicture("mass:/OK.BMP", {8, 8, [](int, int) { return 0xFFFFFFu; }});
    use("mass:/OK.BMP", WALLPAPER_SCREEN, WALLPAPER_CENTER);
    host::failAllocation(1);
    EXPECT_EQ(wallpapersetup(1), 0);
    host::failAllocation(0);
    EXPECT_EQ(wallpaperState(), 0);
    // Mode 0 or no path: no wallpaper.
    EXPECT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
    setting->wallpaper[0][0] = 0;
    EXPECT_EQ(wallpapersetup(0), 0);
    EXPECT_EQ(wallpaperState(), 0);
}

// With field rendering each field takes its own half, so the wallpaper keeps every line.
TEST_F(WallpaperTest, FieldRenderingKeepsEveryLine) {
    vmode(1);   // 640 x 448 as two fields of 224 lines
    writePicture("mass:/LINES.BMP", {64, 64, [](int, int y) { return y & 1 ? 0xFF0000u : 0x0000FFu; }});
    use("mass:/LINES.BMP", WALLPAPER_SCREEN, WALLPAPER_CENTER);
    ASSERT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
    const Shown s = restoredScreen();
    ASSERT_EQ(s.h, 448);
    // The picture's rows 0 and 1 (red on even, blue on odd picture lines).
    const int top = (448 - 64) / 2;
    EXPECT_EQ(s.at(320, top), 0x0000FFu);
    EXPECT_EQ(s.at(320, top + 1), 0xFF0000u);
    EXPECT_EQ(s.at(320, top + 63), 0xFF0000u);
}

// Pictures of extreme shapes go through every placement without reaching outside a buffer.
TEST_F(WallpaperTest, ExtremeShapesInEveryPlacement) {
    const struct {
        const char* path;
        int w, h;
    } pictures[] = {{"mass:/DOT.BMP", 1, 1}, {"mass:/WIDE.BMP", 4000, 2}, {"mass:/TALL.BMP", 2, 3000}};
    for (int mode : {3, 1}) {
        vmode(mode);
        for (const auto& p : pictures) {
            writePicture(p.path, {p.w, p.h, [](int x, int y) { return (x + y) & 1 ? 0xFFFFFFu : 0x0000FFu; }});
            for (int placement = 0; placement <= 4; ++placement) {
                SCOPED_TRACE(std::string(p.path) + " placement " + std::to_string(placement) + " mode " +
                             std::to_string(mode));
                use(p.path, WALLPAPER_SCREEN, placement);
                ASSERT_EQ(wallpapersetup(1), WALLPAPER_SCREEN);
                const Shown s = restoredScreen();
                EXPECT_EQ(s.w, screen.width);
                for (int i = 4; i < 12; ++i) EXPECT_GE(setting->wallpaper[0][i], 0);
            }
        }
    }
}
