#include "display/screenshot.h"

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "viewer/wallpaper.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace koru;
namespace fs = std::filesystem;

namespace {

uint32_t le16(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}
uint32_t le32(const std::string& s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// The pixels of a BMP this unit writes (top-down, 16 or 32 bits with masks, or 24 bits
// blue first) as 0xBBGGRR, 16-bit fields widened as the display widens them.
bool readBmp(const std::string& file, int& w, int& h, std::vector<uint32_t>& out) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
    const uint32_t offset = le32(file, 10);
    w = static_cast<int>(le32(file, 18));
    const int32_t height = static_cast<int32_t>(le32(file, 22));
    if (height >= 0) return false;
    h = -height;
    const int bits = static_cast<int>(le16(file, 28));
    const size_t row = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
    if (file.size() < offset + row * static_cast<size_t>(h) || le32(file, 2) != file.size()) return false;
    out.assign(static_cast<size_t>(w) * h, 0);
    auto widen = [](uint32_t v) { return (v << 3) | (v >> 2); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = offset + row * static_cast<size_t>(y) + static_cast<size_t>(x) * (bits / 8);
            const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])); };
            uint32_t c;
            if (bits == 16) {
                const uint32_t v = b(0) | b(1) << 8;
                c = widen(v & 31) | widen(v >> 5 & 31) << 8 | widen(v >> 10 & 31) << 16;
            } else if (bits == 24) {
                c = b(2) | b(1) << 8 | b(0) << 16;
            } else {
                c = b(0) | b(1) << 8 | b(2) << 16;
            }
            out[static_cast<size_t>(y) * w + x] = c;
        }
    return true;
}

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::vector<uint32_t> shownPicture(int& w, int& h) {
    std::vector<uint32_t> pixels;
    host::displayedPicture(pixels, w, h);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// A picture with every colour level and some text, on every buffer, then shown.
void drawSomething() {
    for (int frame = 0; frame < screen.redrawFrames; ++frame) {
        for (int y = 0; y < screen.height; ++y)
            fillRect(0, y, screen.width, y + 1, platform::rgba(static_cast<unsigned>(y), 0x80, 0));
        for (int x = 0; x < screen.width; x += 4)
            fillRect(x, 0, x + 2, screen.height / 2, platform::rgba(static_cast<unsigned>(x), 0xFF, 0x33));
        drawString("Screenshot \x81\x9B\x81\x7E", TEXT_SJIS, 20, 20, normalTextColour(), highlightTextColour(),
                   nullptr, 0);
        present();
    }
}

// One frame of pad input.
void nextFrame() {
    readPads();
    platform::waitVblank();
}

class ScreenshotTest : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        fillMessages(0);
        resetVideoModes();
        makeHostFolder("mass");
        openPads();
    }
    void load() {
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
        ASSERT_EQ(loadKanjiFont("systemfont"), 0);
    }
    std::vector<std::string> files(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(hostPath(folder))) names.push_back(e.path().filename().string());
        return names;
    }
};

}  // namespace

// The screenshot is the displayed picture pixel for pixel, in 32-bit, 16-bit and field
// rendered modes, and ordinary image tools read it as such.
TEST_F(ScreenshotTest, ScreenshotIsTheDisplayedPictureAndOpensInImageTools) {
    struct {
        int mode;
        int bits;
        int height;   // picture lines
    } cases[] = {{3, 32, 448}, {1, 32, 448}, {5, 16, 684}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        vmode(c.mode);
        load();
        drawSomething();
        ASSERT_EQ(saveScreenshot("mass:/SHOT.BMP"), 0);
        const std::string file = readHostFile("mass/SHOT.BMP");
        int w = 0, h = 0;
        std::vector<uint32_t> saved;
        ASSERT_TRUE(readBmp(file, w, h, saved));
        EXPECT_EQ(static_cast<int>(le16(file, 28)), c.bits);
        EXPECT_EQ(le32(file, 30), 3u);   // BITFIELDS
        int sw = 0, sh = 0;
        const std::vector<uint32_t> shown = shownPicture(sw, sh);
        ASSERT_EQ(w, sw);
        ASSERT_EQ(h, sh);
        EXPECT_EQ(h, c.height);
        EXPECT_TRUE(saved == shown);

        // An ordinary reader: size, then every pixel (16-bit fields may round one level apart).
        const std::string path = hostPath("mass/SHOT.BMP");
        const std::string identified = shell("identify -format '%m %w %h' '" + path + "' 2>&1");
        EXPECT_TRUE(identified == "BMP " + std::to_string(sw) + " " + std::to_string(sh) ||
                    identified == "BMP3 " + std::to_string(sw) + " " + std::to_string(sh))
            << identified;
        const std::string rgb = shell("convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
        ASSERT_EQ(rgb.size(), shown.size() * 3);
        int off = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            for (int ch = 0; ch < 3; ++ch) {
                const int a = static_cast<uint8_t>(rgb[3 * i + static_cast<size_t>(ch)]);
                const int b = static_cast<int>(shown[i] >> (8 * ch) & 0xFF);
                off += std::abs(a - b) > (c.bits == 16 ? 1 : 0);
            }
        EXPECT_EQ(off, 0);
        host::clearLog();
    }
    EXPECT_EQ(files("mass"), std::vector<std::string>{"SHOT.BMP"});
}

// captureScreen hands over the same pixels in the frame buffer's own format.
TEST_F(ScreenshotTest, CaptureCopiesTheDisplayedPicture) {
    vmode(3);
    load();
    drawSomething();
    int w = 0, h = 0, bytes = 0;
    const int size = captureSize(&w, &h, &bytes);
    ASSERT_EQ(size, 684 * 448 * 4);
    std::vector<uint32_t> captured(static_cast<size_t>(w) * h);
    ASSERT_EQ(captureScreen(captured.data()), size);
    for (uint32_t& p : captured) p &= 0xFFFFFF;
    int sw = 0, sh = 0;
    EXPECT_TRUE(captured == shownPicture(sw, sh));
}

// The trigger: with `screenshot` 1, the buttons of `screenshotpad` newly pressed save a
// dated file and are taken out of the buttons the screen sees; holding them saves once.
TEST_F(ScreenshotTest, TriggerSavesADatedFileAndHidesItsButtons) {
    vmode(3);
    load();
    drawSomething();
    makeHostFolder("mc0/SYS-CONF");
    setting->screenshot = 1;
    setting->screenshotpad = PAD_L1 | PAD_R1;
    host::setClock(1765612800 + 3723);   // 2025-12-13 09:02:03 UTC, 18:02:03 on the console (Japan time)
    host::queuePads(0, PAD_L1, 2);
    host::queuePads(0, PAD_L1 | PAD_R1, 80);   // long enough for auto-repeat
    nextFrame();
    nextFrame();
    EXPECT_TRUE(files("mc0/SYS-CONF").empty());
    nextFrame();
    EXPECT_FALSE(pads.fresh & PAD_R1);
    for (int i = 0; i < 79; ++i) {
        nextFrame();
        EXPECT_FALSE(pads.fresh & (PAD_L1 | PAD_R1));
    }
    EXPECT_EQ(files("mc0/SYS-CONF"), std::vector<std::string>{"SS_20251213-180203.BMP"});
    host::setClock(0);

    // Off: the buttons reach the screen and nothing is saved.
    setting->screenshot = 0;
    host::queuePads(0, 0, 1);
    host::queuePads(0, PAD_L1 | PAD_R1, 1);
    nextFrame();
    nextFrame();
    EXPECT_EQ(pads.fresh & (PAD_L1 | PAD_R1), PAD_L1 | PAD_R1);
    EXPECT_EQ(files("mc0/SYS-CONF").size(), 1u);
}

// A screenshot that cannot be written leaves no file behind, keeps an older file of that
// name whole, and says so.
TEST_F(ScreenshotTest, FailedScreenshotLeavesNothingAndSaysSo) {
    vmode(3);
    load();
    drawSomething();
    EXPECT_LT(saveScreenshot("mass:/NO/SUCH/SHOT.BMP"), 0);
    EXPECT_NE(log().find("viewer: target open error!"), std::string::npos);

    // A card with room for the start of the picture only.
    makeHostFolder("mc0/SHOTS");
    writeHostFile("mc0/SHOTS/OLD.BMP", "older picture");
    ASSERT_TRUE(makeSparseHostFile("mc0/FILLER", 7600u * 1024u));
    EXPECT_LT(saveScreenshot("mc0:/SHOTS/OLD.BMP"), 0);
    EXPECT_EQ(files("mc0/SHOTS"), std::vector<std::string>{"OLD.BMP"});
    EXPECT_EQ(readHostFile("mc0/SHOTS/OLD.BMP"), "older picture");

    // Through the trigger the status line tells the user.
    setting->screenshot = 1;
    setting->screenshotpad = PAD_R3;
    copyText(setting->screenshotpath, sizeof setting->screenshotpath, "mass:/MISSING/");
    host::queuePads(0, PAD_R3, 1);
    nextFrame();
    EXPECT_NE(std::string(statusLine).find("Screenshot Failed (mass:/MISSING/SS_"), std::string::npos) << statusLine;
    EXPECT_TRUE(files("mass").empty());
}

// Screenshots taken within one second never replace each other or a file of the user's:
// a number goes before the extension. The default folder "mc:/SYS-CONF/" is the first
// card that takes the file.
TEST_F(ScreenshotTest, ScreenshotsInOneSecondNeverReplaceAFile) {
    vmode(3);
    load();
    drawSomething();
    makeHostFolder("mc0");   // a card without SYS-CONF: the next card takes the pictures
    makeHostFolder("mc1/SYS-CONF");
    writeHostFile("mc1/SYS-CONF/SS_20251213-180203_2.BMP", "the user's own");
    setting->screenshot = 1;
    setting->screenshotpad = PAD_R3;
    copyText(setting->screenshotpath, sizeof setting->screenshotpath, "mc:/SYS-CONF/");
    host::setClock(1765612800 + 3723);   // 18:02:03 on the console, for every press below
    for (int press = 0; press < 3; ++press) {
        host::queuePads(0, PAD_R3, 1);
        host::queuePads(0, 0, 1);
        nextFrame();
        nextFrame();
    }
    host::setClock(0);
    std::vector<std::string> names = files("mc1/SYS-CONF");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SS_20251213-180203.BMP", "SS_20251213-180203_2.BMP",
                                               "SS_20251213-180203_3.BMP", "SS_20251213-180203_4.BMP"}));
    EXPECT_EQ(readHostFile("mc1/SYS-CONF/SS_20251213-180203_2.BMP"), "the user's own");
    for (const char* shot : {"SS_20251213-180203.BMP", "SS_20251213-180203_3.BMP", "SS_20251213-180203_4.BMP"}) {
        SCOPED_TRACE(shot);
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(readBmp(readHostFile(std::string("mc1/SYS-CONF/") + shot), w, h, pixels));
    }
    EXPECT_EQ(statusLine[0], 0) << statusLine;

    // Every number taken: nothing is replaced, and the status line says the picture failed.
    char written[600] = "stale";
    writeHostFile("mass/S.BMP", "first");
    for (int n = 2; n <= kScreenshotNumbers; ++n) writeHostFile("mass/S_" + std::to_string(n) + ".BMP", "taken");
    EXPECT_LT(saveNewScreenshot("mass:/S.BMP", written, sizeof written), 0);
    EXPECT_STREQ(written, "");
    EXPECT_EQ(readHostFile("mass/S.BMP"), "first");
    EXPECT_EQ(readHostFile("mass/S_99.BMP"), "taken");
    EXPECT_EQ(files("mass").size(), static_cast<size_t>(kScreenshotNumbers));
}

// The general writer: palette pictures for the glyph cache's texture dump, and 24-bit
// pixels (red first in memory) that readers see in their true colours.
TEST_F(ScreenshotTest, WriteBmpWritesPalettePicturesAndTrueColours) {
    const uint8_t bits[2 * 4] = {0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0xFF, 0xFF};   // 16 x 4, one bit a pixel
    const uint64_t palette[2] = {0x80000000u, 0x80FFFFFFu};
    ASSERT_EQ(writeBmp(bits, 16, 4, 1, palette, "mass:/ONEBIT.BMP"), 0);
    const std::string info = shell("convert '" + hostPath("mass/ONEBIT.BMP") + "' -depth 8 gray:- 2>/dev/null");
    ASSERT_EQ(info.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(info[0]), 255);
    EXPECT_EQ(static_cast<uint8_t>(info[1]), 0);
    EXPECT_EQ(static_cast<uint8_t>(info[16 + 1]), 255);
    EXPECT_EQ(static_cast<uint8_t>(info[48 + 15]), 255);

    const uint8_t rgb[3 * 3] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};   // red, green, blue; rows padded in the file
    ASSERT_EQ(writeBmp(rgb, 3, 1, 24, nullptr, "mass:/RGB.BMP"), 0);
    EXPECT_EQ(shell("convert '" + hostPath("mass/RGB.BMP") + "' -depth 8 rgb:- 2>/dev/null"),
              std::string(reinterpret_cast<const char*>(rgb), sizeof rgb));
    EXPECT_LT(writeBmp(rgb, 0, 1, 24, nullptr, "mass:/EMPTY.BMP"), 0);
    EXPECT_LT(writeBmp(bits, 16, 4, 1, nullptr, "mass:/NOPAL.BMP"), 0);
    EXPECT_FALSE(hostExists("mass/EMPTY.BMP"));
    EXPECT_FALSE(hostExists("mass/NOPAL.BMP"));
}

// L3 changes the display state only while a wallpaper is loaded; without one it stays a
// button of the screen.
TEST_F(ScreenshotTest, L3WithoutWallpaperIsLeftToTheScreen) {
    vmode(3);
    host::queuePads(0, PAD_L3, 1);
    nextFrame();
    EXPECT_EQ(wallpaperState(), 0);
    EXPECT_TRUE(pads.fresh & PAD_L3);
}

// In a real screen: the launcher does not start the entry bound to the screenshot button,
// and the picture it shows is saved.
TEST_F(ScreenshotTest, LauncherDoesNotActOnTheScreenshotButton) {
    writeHostFile("mc0/SYS-CONF/KORU.INI",
                  "cnf_version=3\r\nscreenshot=1\r\nscreenshotpath=mass:/\r\n"
                  "button2=\"\",0x00000004,\"MISC/INFO\"\r\n");
    writeHostFile("pads", "30 -\n1 R3\n20 -\nquit\n");
    const test::RunResult r = test::runKoru({"--root", root_, "--headless", "--pads", hostPath("pads"), "--log",
                                             hostPath("log"), "--shot", "31:" + hostPath("shown.bmp")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = readHostFile("log");
    EXPECT_EQ(log.find("MISC/INFO"), std::string::npos);
    const std::vector<std::string> saved = files("mass");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rfind("SS_", 0), 0u);
    int w = 0, h = 0;
    std::vector<uint32_t> shot;
    ASSERT_TRUE(readBmp(readHostFile("mass/" + saved[0]), w, h, shot));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 448);
    // The same picture as the host's own capture of that frame.
    const std::string ours = shell("convert '" + hostPath("mass/" + saved[0]) + "' -depth 8 rgb:- 2>/dev/null");
    const std::string host = shell("convert '" + hostPath("shown.bmp") + "' -depth 8 rgb:- 2>/dev/null");
    EXPECT_EQ(ours.size(), 640u * 448u * 3u);
    EXPECT_TRUE(ours == host);
    EXPECT_NE(log.find("screenshot: screen: 640x448, 32bpp (psm:0)"), std::string::npos);
}
