// Drawing layer: mode set-up, frames, screen furniture and primitives, checked on the
// pixels of the host console's video memory.
#include "display/draw.h"

#include "core/pads.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace koru {
namespace {

constexpr uint32_t kRgb = 0xFFFFFF;

// Every test starts from the reset video-mode table, no screen shift or origin, flicker control
// off with alpha 76, blending off and a freshly reset graphics synthesizer. TearDown puts flicker
// control and the origin back because several tests change them.
class Draw : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Tests redefine or blank mode records with parseMode (modes 7 and 20), so the table is
        // reset before each test.
        resetVideoModes();
        // vmode adds screenX and screenY to the centred display position, so a shift left by a
        // test would move every later picture.
        screen.screenX = screen.screenY = 0;
        screen.originX = screen.originY = 0;
        setFlickerControl(0);
        // The flicker test builds its expected mix from 76 of 128, so this value must match it.
        setFlickerAlpha(76);
        setAlpha(false);
        platform::gsReset();
    }
    void TearDown() override {
        setFlickerControl(0);
        screen.originX = screen.originY = 0;
        HostFixture::TearDown();
    }

    // A 32-bit progressive mode, double-buffered: 684 x 448.
    void progressive() {
        // vmode returns the mode it set; ASSERT stops the test if the mode could not be set, since
        // every later pixel address depends on it.
        ASSERT_EQ(vmode(3), 3);
        // Both buffers start black, so any pixel a test did not draw reads 0.
        clearBuffers(platform::rgba(0, 0, 0));
    }

    // Red, green and blue of a pixel of a buffer (32-bit frame buffers only).
    static uint32_t pixelOf(int buffer, int x, int y) {
        // The byte offset is buffer base plus (y * width + x) * 4; for example pixel (100, 2) at
        // width 684 is 5872 bytes past the buffer's base. memcpy reads the four bytes without
        // needing an aligned address.
        const uint8_t* p = host::videoMemory() + screen.fbAddress[buffer] +
                           (static_cast<uint32_t>(y) * static_cast<uint32_t>(screen.width) + static_cast<uint32_t>(x)) * 4;
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v & kRgb;
    }
    // Reads the buffer being drawn into, which present has not shown yet.
    static uint32_t pixel(int x, int y) { return pixelOf(screen.drawBuffer, x, y); }
};

// ---- Mode set-up ----

TEST_F(Draw, ModesGiveTheirGeometryRefreshRateAndBuffers) {
    // One row per mode: redrawFrames is the number of frame buffers, so fbAddress[redrawFrames -
    // 1] is the last one.
    const struct {
        int mode;
        int width, height, rate, fieldRendering, doubleBuffer, redrawFrames;
    } cases[] = {
        {1, 640, 224, 60, 1, 0, 2},    // NTSC: one field per buffer
        {2, 640, 256, 50, 1, 0, 2},    // PAL
        {3, 684, 448, 60, 0, 1, 2},    // 480p, double-buffered
        {4, 1824, 512, 60, 1, 0, 2},   // 1080i, 16 bits
        {29, 1280, 1024, 60, 0, 0, 1}, // SXGA: single buffer by its own record
        {17, 640, 480, 72, 0, 1, 2},   // VGA 72 Hz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(vmode(c.mode), c.mode);
        EXPECT_EQ(screen.width, c.width);
        EXPECT_EQ(screen.height, c.height);
        EXPECT_EQ(screen.refreshRate, c.rate);
        EXPECT_EQ(frameRate, c.rate);
        EXPECT_EQ(screen.fieldRendering, c.fieldRendering);
        EXPECT_EQ(screen.doubleBuffer, c.doubleBuffer);
        EXPECT_EQ(screen.redrawFrames, c.redrawFrames);
        EXPECT_LE(screen.textureBase, platform::kVideoMemorySize);
        // The texture area starts after the last buffer, on an 8 KB boundary.
        const uint32_t end = screen.fbAddress[screen.redrawFrames - 1] +
                             static_cast<uint32_t>(screen.width * screen.height * screen.pixelBytes);
        EXPECT_GE(screen.textureBase, end);
        EXPECT_LT(screen.textureBase, end + 0x2000);
        EXPECT_EQ(screen.textureBase % 0x2000, 0u);
    }
}

// Mode 0 and modes that are undefined or out of range fall back to the region's automatic mode:
// mode 2 at 50 Hz for region 'E', mode 1 for region 'A'.
TEST_F(Draw, AutomaticAndMissingModesFollowTheRomRegion) {
    host::options().region = 'E';
    EXPECT_EQ(vmode(0), 2);
    EXPECT_EQ(frameRate, 50);
    parseMode(7, "");   // leaves mode 7 undefined
    EXPECT_EQ(vmode(7), 2);
    // 40 lies beyond the defined records, so it takes the same fallback as the blanked mode 7.
    EXPECT_EQ(vmode(40), 2);
    host::options().region = 'A';
    EXPECT_EQ(vmode(0), 1);
    EXPECT_EQ(vmode(7), 1);
}

TEST_F(Draw, ModeSetUpLogsTheModeAndItsBuffers) {
    host::clearLog();
    vmode(3);
    const std::string log = host::capturedLog();
    // Only substrings are checked, so other lines and their order in the log do not matter.
    EXPECT_NE(log.find("vmode: 3: (50:684x448) "), std::string::npos) << log;
    EXPECT_NE(log.find("\tRefresh Rate: 60 Hz\n"), std::string::npos);
    EXPECT_NE(log.find("\tframebuffer0 offset: 00000000\n"), std::string::npos);
    char line[64];
    // Buffer 1's address depends on the mode's geometry, so the expected line is built in the same
    // %08X form from the value the mode set-up chose.
    std::snprintf(line, sizeof line, "\tframebuffer1 offset: %08X\n", screen.fbAddress[1]);
    EXPECT_NE(log.find(line), std::string::npos);
    std::snprintf(line, sizeof line, "\tTexture buffer base: %08X\n", screen.textureBase);
    EXPECT_NE(log.find(line), std::string::npos);
}

TEST_F(Draw, NegativeDisplayOffsetIsClampedAndTheShiftCorrected) {
    // NTSC centres at 1914 - 640 * 4 / 2 = 634 and 276 - 448 / 2 / 2 = 164.
    vmode(1);
    EXPECT_EQ(screen.displayX, 634);
    EXPECT_EQ(screen.displayY, 164);
    // A shift of -700 gives 634 - 700 = -66, and -200 gives 164 - 200 = -36. Both are clamped to
    // 0, and the stored shifts are rewritten to -634 and -164, the largest shifts that still land
    // on 0.
    screen.screenX = -700;
    screen.screenY = -200;
    vmode(1);
    EXPECT_EQ(screen.displayX, 0);
    EXPECT_EQ(screen.displayY, 0);
    EXPECT_EQ(screen.screenX, -634);
    EXPECT_EQ(screen.screenY, -164);
    // The corrected shift gives 0 again; a positive one moves the picture.
    vmode(1);
    EXPECT_EQ(screen.displayX, 0);
    // With the corrected -634 replaced by +10, the position becomes 634 + 10 = 644.
    screen.screenX = 10;
    vmode(1);
    EXPECT_EQ(screen.displayX, 644);
}

TEST_F(Draw, ModeSetUpClearsTheWholeVideoMemory) {
    progressive();
    fillRect(0, 0, 10, 10, platform::rgba(255, 255, 255));
    // This word lies 256 bytes below the end of video memory, past the frame buffers. It proves
    // that mode set-up clears all of video memory, not only the buffers.
    const uint32_t stray = 0x55555555;
    platform::gsUpload(platform::kVideoMemorySize - 64 * 4, 64, platform::GS_PSM_CT32, 0, 0, 1, 1, &stray);
    vmode(3);
    const uint8_t* vram = host::videoMemory();
    std::vector<uint8_t> zero(platform::kVideoMemorySize, 0);
    EXPECT_EQ(std::memcmp(vram, zero.data(), zero.size()), 0);
}

// ---- Frames ----

TEST_F(Draw, FieldVariantTwoAlternatesEverySecondBlank) {
    // A progressive type shown interlaced in field mode: double rate, variant 2.
    ASSERT_EQ(parseMode(20, "\"T\",640,448,640,448,0x50,948,276,1,0,4,0,1,0,0,1,2"), 1);
    ASSERT_EQ(vmode(20), 20);
    EXPECT_EQ(screen.fieldRendering, 1);
    EXPECT_EQ(screen.fieldVariant, 2);
    EXPECT_EQ(screen.refreshRate, 120);
    // installFrameCounter installs a vblank handler that counts vblanks and updates screen.field.
    // It is removed at the end of the test so that later tests run without it.
    installFrameCounter();
    screen.frameCounter = 0;
    std::string fields;
    for (int i = 0; i < 8; ++i) {
        platform::waitVblank();
        fields += static_cast<char>('0' + screen.field);
    }
    // Variant 2 keeps each field for two blanks, so eight blanks give the pattern 11001100;
    // frameCounter still advances on every blank.
    EXPECT_EQ(fields, "11001100");
    EXPECT_EQ(screen.frameCounter, 8);

    vmode(1);   // NTSC: variant 1
    EXPECT_EQ(screen.fieldVariant, 1);
    fields.clear();
    for (int i = 0; i < 4; ++i) {
        platform::waitVblank();
        fields += static_cast<char>('0' + screen.field);
    }
    // Variant 1 flips the field on every blank.
    EXPECT_EQ(fields, "1010");
    platform::installVblankHandler(nullptr);
}

TEST_F(Draw, RedrawCounterCoversEveryBuffer) {
    progressive();
    // Two presents cover both buffers, so no redraw is pending.
    present();
    present();
    EXPECT_FALSE(needRedraw());
    // setRedraw sets the counter to redrawFrames, 2 here. Each present takes one off, and the
    // counter stops at 0: the third present leaves it at 0.
    setRedraw();
    EXPECT_EQ(screen.redraw, 2);
    present();
    EXPECT_TRUE(needRedraw());
    present();
    EXPECT_FALSE(needRedraw());
    present();
    EXPECT_EQ(screen.redraw, 0);
    // A clear outside a redraw asks for one.
    clearScreen(platform::rgba(0, 0, 0));
    EXPECT_EQ(screen.redraw, 2);
}

TEST_F(Draw, PresentShowsTheFinishedBuffer) {
    progressive();
    // present makes the buffer just drawn the shown one and moves drawing to the other buffer.
    const int drawn = screen.drawBuffer;
    fillRect(0, 0, screen.width, screen.height, platform::rgba(0xFF, 0, 0));
    present();
    EXPECT_EQ(screen.shownBuffer, drawn);
    EXPECT_NE(screen.drawBuffer, drawn);
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    host::displayedPicture(picture, w, h);
    ASSERT_EQ(w, 684);
    ASSERT_EQ(h, 448);
    // rgba(0xFF, 0, 0) is stored with red in the low byte, so the shown pixel reads 0x0000FF.
    EXPECT_EQ(picture[static_cast<size_t>(100 * w + 100)] & kRgb, 0x0000FFu);   // red in the low byte
}

TEST_F(Draw, PresentRunsTheIdleHookOncePerFrame) {
    // calls is static so that the capture-less lambda can reach it; the hooks take plain lambdas
    // without captures.
    static int calls;
    calls = 0;
    setWallpaperHooks({[] { ++calls; }, nullptr, nullptr});
    const long before = host::frameCount();
    present();
    present();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(host::frameCount() - before, 2);
    // Hooks are cleared so later tests do not run this counter.
    setWallpaperHooks({nullptr, nullptr, nullptr});
}

// ---- Primitives ----

TEST_F(Draw, PrimitivesLandOnTheirPixelsPlusTheOrigin) {
    progressive();
    const uint32_t white = platform::rgba(255, 255, 255);
    const uint32_t green = platform::rgba(0, 255, 0);
    // fillRect's end coordinates are exclusive: (10, 20)-(13, 22) lights x 10..12 and y 20..21.
    // The expected table checks one pixel past each edge.
    fillRect(10, 20, 13, 22, white);
    drawPoint(50, 60, green);
    drawPoints2(70, 71, white, 72, 73, green);
    // The origin is added to every primitive: fillRect at (100, 100) lands at (105, 101), and the
    // point at (200, 200) lands at (205, 201).
    screen.originX = 5;
    screen.originY = 1;
    fillRect(100, 100, 101, 101, white);
    drawPoint(200, 200, green);
    screen.originX = screen.originY = 0;
    const struct {
        int x, y;
        uint32_t rgb;
    } expected[] = {
        {10, 20, 0xFFFFFF}, {12, 21, 0xFFFFFF}, {13, 20, 0}, {12, 22, 0}, {9, 20, 0}, {10, 19, 0},
        {50, 60, 0x00FF00}, {51, 60, 0},        {70, 71, 0xFFFFFF}, {72, 73, 0x00FF00},
        {105, 101, 0xFFFFFF}, {100, 100, 0},     {205, 201, 0x00FF00}, {200, 200, 0},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << e.x << "," << e.y);
        EXPECT_EQ(pixel(e.x, e.y), e.rgb);
    }
}

TEST_F(Draw, LinesAndUploadsGoToTheDrawingBuffer) {
    progressive();
    drawLine(20, 30, 29, 30, platform::rgba(0, 0, 255));
    // Only the inner pixels 21..28 are checked, so how the two end points are drawn is not part of
    // this test. Blue rgba(0, 0, 255) reads back as 0xFF0000.
    for (int x = 21; x < 29; ++x) EXPECT_EQ(pixel(x, 30), 0xFF0000u) << x;
    EXPECT_EQ(pixel(20, 31), 0u);
    const uint32_t block[4] = {platform::rgba(1, 2, 3), platform::rgba(4, 5, 6), platform::rgba(7, 8, 9),
                               platform::rgba(10, 11, 12)};
    uploadImage(300, 200, 2, 2, block);
    EXPECT_EQ(pixel(300, 200), 0x030201u);
    EXPECT_EQ(pixel(301, 201), 0x0C0B0Au);
    // The upload goes only to the drawing buffer; the other buffer, found with drawBuffer ^ 1,
    // stays black.
    EXPECT_EQ(pixelOf(screen.drawBuffer ^ 1, 300, 200), 0u);
}

TEST_F(Draw, TriangleStripFillsItsArea) {
    progressive();
    const uint32_t c = platform::rgba(0, 0, 200);
    // Four vertices make two triangles, (40,40)-(80,40)-(40,80) and (80,40)-(40,80)-(80,80), which
    // together cover the square from 40 to 80.
    const Vertex strip[] = {{40, 40, c}, {80, 40, c}, {40, 80, c}, {80, 80, c}};
    drawTriangleStrip(strip, 4);
    EXPECT_EQ(pixel(60, 60), 0xC80000u);
    EXPECT_EQ(pixel(45, 75), 0xC80000u);
    EXPECT_EQ(pixel(90, 60), 0u);
}

// Each channel, alpha included, is mixed as a + (b - a) * f / 256 and truncated, with f kept
// within 0..256. For example 0 towards 0xFF at 128 gives 127.5, which truncates to 0x7F; 0xFF
// towards 0 at 64 gives 191.25, which truncates to 0xBF; at 255 it gives 0.996, which becomes 0.
TEST_F(Draw, BlendColourMixesEachChannel) {
    const struct {
        uint32_t a, b;
        int f;
        uint32_t expected;
    } cases[] = {
        {0x80102030, 0x80F0E0D0, 0, 0x80102030},   {0x80102030, 0x80F0E0D0, -5, 0x80102030},
        {0x80102030, 0x80F0E0D0, 256, 0x80F0E0D0}, {0x80102030, 0x80F0E0D0, 1000, 0x80F0E0D0},
        {0x00000000, 0xFFFFFFFF, 128, 0x7F7F7F7F}, {0x00000000, 0x00FF0000, 64, 0x003F0000},
        {0x00FF0000, 0x00000000, 64, 0x00BF0000},  {0x000000FF, 0x00000000, 255, 0x00000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(blendColour(c.a, c.b, c.f), c.expected);
    }
}

// ---- Screen furniture ----

TEST_F(Draw, ScrollBarThumbFollowsTheVisibleShare) {
    // The thumb runs from top + first * length / total to top + (first + visible) * length / total
    // and is at least one pixel long. For example 50/25/100 gives 10 + 50 = 60 to 10 + 75 = 85,
    // while 40/1/100000 rounds down to 0 and becomes the one pixel 10..11. A visible count above
    // the total, or a total of 0, fills the bar. A negative first is held at the top, but its end
    // still uses -5 + 10 = 5.
    progressive();
    const uint32_t c = platform::rgba(255, 255, 255);
    // Vertical bar: x 10..14, y 10..109 (100 pixels long). Column 12 shows the frame's top
    // and bottom rows plus the thumb rows [from, to).
    const struct {
        int first, visible, total;
        int from, to;
    } cases[] = {
        {0, 10, 100, 10, 20},         {50, 25, 100, 60, 85},  {0, 1, 100000, 10, 11},
        {99999, 1, 100000, 109, 110}, {40, 1, 100000, 10, 11}, {0, 100, 50, 10, 110},
        {0, 5, 0, 10, 110},           {-5, 10, 100, 10, 15},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.first << "/" << k.visible << "/" << k.total);
        clearBuffers(platform::rgba(0, 0, 0));
        drawScrollBar(10, 10, 14, 109, c, k.first, k.visible, k.total);
        std::string lit, expected;
        for (int y = 5; y < 115; ++y) {
            lit += pixel(12, y) ? '#' : '.';
            expected += (y == 10 || y == 109 || (y >= k.from && y < k.to)) ? '#' : '.';
        }
        EXPECT_EQ(lit, expected);
        // (10, 50) lies on the left column of the bar's frame.
        EXPECT_EQ(pixel(10, 50), 0xFFFFFFu);   // frame
    }
    // Horizontal bar: the thumb runs along x, at least one pixel.
    clearBuffers(platform::rgba(0, 0, 0));
    // The bar is 200 pixels wide and 5 tall, so the thumb lies along x. One item in a million
    // still gets one pixel at x 100 on the middle row, y 302.
    drawScrollBar(100, 300, 299, 304, c, 0, 1, 1000000);
    EXPECT_EQ(pixel(100, 302), 0xFFFFFFu);
    EXPECT_EQ(pixel(101, 302), 0u);
}

TEST_F(Draw, FrameRectAndBoxEdges) {
    progressive();
    const uint32_t fill = platform::rgba(0, 0, 100);
    const uint32_t frame = platform::rgba(200, 200, 200);
    // The fill covers 100..199 by 100..149, end exclusive. The frame is drawn two pixels inside
    // it, from 102 to 197 and 102 to 147, so rows and columns 100, 101, 198 and 199 keep the fill
    // colour.
    drawBox(100, 100, 200, 150, fill, frame);
    const struct {
        int x, y;
        uint32_t rgb;
    } expected[] = {
        {100, 100, 0x640000}, {101, 101, 0x640000}, {102, 102, 0xC8C8C8}, {197, 147, 0xC8C8C8},
        {150, 102, 0xC8C8C8}, {150, 147, 0xC8C8C8}, {102, 120, 0xC8C8C8}, {197, 120, 0xC8C8C8},
        {198, 148, 0x640000}, {150, 120, 0x640000}, {199, 149, 0x640000}, {200, 150, 0},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << e.x << "," << e.y);
        EXPECT_EQ(pixel(e.x, e.y), e.rgb);
    }
}

TEST_F(Draw, FlickerControlDrawsEverySeparatorTwice) {
    progressive();
    // Both settings colours are compared without their alpha byte, as pixel() returns them.
    const uint32_t bg = backgroundColour() & kRgb;
    const uint32_t fr = frameColour() & kRgb;
    const int x = screen.width - 1;   // no text there
    const int separators[] = {upperSeparator(), lowerSeparator()};

    clearScreen(backgroundColour());
    drawScreenFrame("", "");
    for (int y : separators) {
        SCOPED_TRACE(y);
        EXPECT_EQ(pixel(x, y), fr);
        EXPECT_EQ(pixel(x, y + 1), bg);
    }

    // With flicker control on, each separator gets a translucent copy on the line below.
    setFlickerControl(1);
    clearScreen(backgroundColour());
    drawScreenFrame("", "");
    // One line lower: the frame colour over the background at alpha 76 of 128.
    uint32_t mixed = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t f = fr >> shift & 0xFF, b = bg >> shift & 0xFF;
        // For the grey channels, with frame 0xC0 over background 0x10, this gives (192 * 76 + 16 *
        // 52) / 128 = 120. The check allows 1 either way for rounding.
        mixed |= (f * 76 + b * 52) / 128 << shift;
    }
    for (int y : separators) {
        SCOPED_TRACE(y);
        EXPECT_EQ(pixel(x, y), fr);
        const uint32_t got = pixel(x, y + 1);
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), static_cast<int>(mixed >> shift & 0xFF), 1);
        EXPECT_EQ(pixel(x, y + 2), bg);
    }
    EXPECT_FALSE(screen.alpha);   // blending is back off for the callers
}

TEST_F(Draw, ScreenFrameLayoutFollowsTheTextRows) {
    progressive();
    // The list starts on the line right after the upper separator and ends above the lower one,
    // which lies inside the screen.
    EXPECT_EQ(listTop(), upperSeparator() + 1);
    EXPECT_GT(lowerSeparator(), listTop());
    EXPECT_LT(lowerSeparator(), screen.height);
    clearScreen(backgroundColour());
    drawScreenFrame("Title", "Status");
    // The title and status text do not reach the top-right and bottom-right corners, which keep
    // the background.
    EXPECT_EQ(pixel(screen.width - 1, 0), backgroundColour() & kRgb);
    EXPECT_EQ(pixel(screen.width - 1, screen.height - 1), backgroundColour() & kRgb);
}

TEST_F(Draw, DimListDarkensOnlyTheListAreaOfEveryBuffer) {
    progressive();
    clearBuffers(platform::rgba(0x80, 0x80, 0x80));
    dimList();
    // A row halfway between listTop and lowerSeparator lies inside the dimmed area.
    const int inList = (listTop() + lowerSeparator()) / 2;
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        // Black at alpha 0x10: 0x80 * 112 / 128 = 0x70.
        EXPECT_NEAR(static_cast<int>(pixelOf(b, 50, inList) & 0xFF), 0x70, 1);
        // The row above listTop and the lowerSeparator row itself stay untouched, so the dimmed
        // band is listTop up to lowerSeparator, end exclusive.
        EXPECT_EQ(pixelOf(b, 50, listTop() - 1), 0x808080u);
        EXPECT_EQ(pixelOf(b, 50, lowerSeparator()), 0x808080u);
    }
    EXPECT_FALSE(screen.alpha);
}

TEST_F(Draw, ColourSettingsAreMadeOpaque) {
    // Both settings colours read back with 0x80 in the alpha byte.
    EXPECT_EQ(backgroundColour(), 0x80106040u);
    EXPECT_EQ(frameColour(), 0x80C0C0C0u);
    // opaque keeps the low 24 bits and replaces the top byte with 0x80, whatever it held.
    EXPECT_EQ(opaque(0xFF123456ull), 0x80123456u);
    // setFlickerAlpha keeps its value within 0..128; the fixture's value of 76 is restored
    // afterwards.
    setFlickerAlpha(500);
    EXPECT_EQ(screen.flickerAlpha, 128);
    setFlickerAlpha(-3);
    EXPECT_EQ(screen.flickerAlpha, 0);
    setFlickerAlpha(76);
}

// ---- Drawing memory ----

TEST_F(Draw, AllocatorLogsAndCountsItsBlocks) {
    host::clearLog();
    // The test compares with the count at its start, because earlier set-up may still hold blocks.
    const int live = drawAllocator.live;
    void* block = drawMalloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(drawAllocator.live, live + 1);
    drawFree(block);
    EXPECT_EQ(drawAllocator.live, live);
    // failAllocation(1) makes the next allocation fail. drawMalloc then returns null and logs the
    // failure, and drawFree(nullptr) logs a failed free; neither call changes the live count.
    host::failAllocation(1);
    EXPECT_EQ(drawMalloc(64), nullptr);
    drawFree(nullptr);
    const std::string log = host::capturedLog();
    EXPECT_NE(log.find("draw: malloc vaild (ofs: "), std::string::npos);
    EXPECT_NE(log.find(", size: 100) ["), std::string::npos);
    EXPECT_NE(log.find("draw: free vaild (ofs: "), std::string::npos);
    EXPECT_NE(log.find("draw: malloc failed (ofs: 00000000, size: 64)\n"), std::string::npos);
    EXPECT_NE(log.find("draw: free failed (ofs: 00000000)\n"), std::string::npos);
    EXPECT_EQ(drawAllocator.live, live);
}

// ---- The whole program ----

TEST_F(Draw, IdleProgramShowsTheStandardScreenFrame) {
    const std::string shot = root_ + "/shot.bmp";
    // Runs the whole program without a window for three frames and writes the picture of frame 2
    // as a BMP file.
    const auto run = test::runKoru({"--root", root_, "--headless", "--frames", "3", "--shot", "2:" + shot});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(shot, std::ios::binary);
    std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bmp.size(), 54u);
    // u32 reads a little-endian 32-bit field; offsets 18 and 22 hold the BMP width and height.
    auto u32 = [&](size_t at) { return static_cast<int32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24); };
    ASSERT_EQ(u32(18), 640);
    ASSERT_EQ(u32(22), 448);   // bottom row first, 24 bits
    // Rows of 640 * 3 = 1920 bytes need no padding, so the file is exactly the 54-byte header plus
    // 448 such rows.
    ASSERT_EQ(bmp.size(), 54u + 640u * 3u * 448u);
    auto rgb = [&](int x, int y) {
        // Rows are stored bottom first, so screen row y is file row 447 - y. Bytes come in blue,
        // green, red order and are packed back with red in the low byte, as the video-memory reads
        // do.
        const size_t at = 54 + static_cast<size_t>(447 - y) * 640 * 3 + static_cast<size_t>(x) * 3;
        return static_cast<uint32_t>(bmp[at + 2] | bmp[at + 1] << 8 | bmp[at] << 16);
    };
    // NTSC draws one field a frame: after two frames both fields hold the frame. The right
    // edge shows the background and the two separators, each on one line of both fields
    // (NTSC starts with flicker control on: then each also has a translucent line below).
    int separatorRows = 0, flickerRows = 0;
    for (int y = 0; y < 448; ++y) {
        const uint32_t c = rgb(639, y);
        if (c == 0xC0C0C0) ++separatorRows;
        else if (c == (blendColour(0x106040, 0xC0C0C0, 76 * 2) & kRgb)) ++flickerRows;
        else EXPECT_EQ(c, 0x106040u) << y;
    }
    // Two separators, each on one line in both fields, give four rows.
    EXPECT_EQ(separatorRows, 4);
    EXPECT_TRUE(flickerRows == 0 || flickerRows == 4) << flickerRows;
    // The banner in the normal text colour, top left.
    int bannerPixels = 0;
    // The banner is found by counting white pixels in the top-left 320 by 60 area rather than by
    // matching glyph shapes.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 320; ++x) bannerPixels += rgb(x, y) == 0xFFFFFF;
    EXPECT_GT(bannerPixels, 100);
}

}  // namespace
}  // namespace koru
