// The NES player as the viewer hands files to it: the cartridge's log line, the L1+R1 menu,
// the battery save read and written back, the refusals, and where saves go.
#include "core/filetype.h"
#include "nesplay/player.h"
#include "platform/host/host.h"
#include "tests/nes/nes_test_programs.h"
#include "tests/viewer/screen_fixture.h"
#include "viewer/viewer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace koru {
namespace {

// Viewer screen fixture with helpers that write cartridge images into the host folders and queue
// the pad input that drives the player until it quits.
class NesPlayer : public test::ViewerScreenFixture {
protected:
    // Copies the bytes into a std::string for writeHostFile, so zero bytes and high bytes in the
    // image are kept as they are.
    void writeImage(const std::string& relative, const std::vector<uint8_t>& image) {
        writeHostFile(relative, std::string(image.begin(), image.end()));
    }
    // A few frames of play, the menu, then quit with △.
    static void playThenQuit() {
        host::queuePads(0, 0, 5);
        // L1 and R1 are queued in one pad state, pressed together; the idle states around it
        // separate the menu from the play before it and from the △ after it.
        host::queuePads(0, PAD_L1 | PAD_R1, 1);
        host::queuePads(0, 0, 2);
        host::queuePads(0, PAD_TRIANGLE, 1);
        host::queuePads(0, 0, 1);
    }
};

// flags6 0x02 is the iNES battery bit, so the player keeps GAME.sav beside the image. In run 1
// there is no save yet: no read is logged and the counter goes from 0 to 1. Run 2 reads that save
// back, so INC makes byte 0 equal 2, and the written save is again 8192 bytes.
TEST_F(NesPlayer, PlaysACartridgeAndKeepsItsBatterySave) {
    // Battery RAM counter: INC $6000, then wait forever.
    writeImage("mass/GAME.NES", test::nromImage({0xEE, 0x00, 0x60, 0x4C, 0x03, 0xC0}, 0x02));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        playThenQuit();
        EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/GAME.NES"), VIEW_DONE);
        const std::string lines = log();
        EXPECT_NE(lines.find("InfoNES: Mapper:   0, CRC:"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("readed savedata from mass:/GAME.sav") != std::string::npos, run == 2) << lines;
        EXPECT_NE(lines.find("InfoNES: wroted savedata to mass:/GAME.sav\n"), std::string::npos) << lines;
        const std::string save = readHostFile("mass/GAME.sav");
        ASSERT_EQ(save.size(), 8192u);
        EXPECT_EQ(save[0], static_cast<char>(run));
    }
}

TEST_F(NesPlayer, WhatItCannotPlayIsShownAsTextWithTheReason) {
    // MMC5.NES sets flags6 to 0x50, whose high nibble is iNES mapper number 5. SHORT.NES has a
    // header that promises two 16 KB program banks and one 8 KB character bank, but only one byte
    // follows it.
    struct {
        const char* name;
        std::vector<uint8_t> image;
        const char* line;
    } cases[] = {
        {"mass/MMC5.NES", test::nromImage({}, 0x50), "Mapper #5 is unsupported.\n"},
        {"mass/SHORT.NES", {'N', 'E', 'S', 0x1A, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a playable cartridge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeImage(c.name, c.image);
        host::queuePads(0, 0, 3);
        host::queuePads(0, PAD_TRIANGLE, 1);
        host::queuePads(0, 0, 1);
        // c.name + 5 skips the host prefix mass/, so the file at mass/MMC5.NES is opened as
        // mass:/MMC5.NES.
        EXPECT_EQ(viewFile(VIEW_NORMAL, ("mass:/" + std::string(c.name + 5)).c_str()), VIEW_DONE);
        EXPECT_NE(log().find(c.line), std::string::npos) << log();
    }
}

// The homebrew NSF (tests/nes/programs/scale.s) on the music screen: the header's log
// lines, both pages, song selection wrapping round. KORU_NES_SHOTS=DIR keeps the pictures.
TEST_F(NesPlayer, MusicScreenShowsBothPages) {
    const std::string programs = KORU_NES_PROGRAMS;
    if (programs.empty()) GTEST_SKIP() << "our test programs were not assembled (cc65 missing at build time)";
    const auto music = test::readFileBytes(programs + "/scale.nes");
    ASSERT_FALSE(music.empty());
    writeImage("mass/SCALE.NSF", music);
    const char* keep = std::getenv("KORU_NES_SHOTS");
    // Without KORU_NES_SHOTS the pictures go to the fixture's root_, so they are still written and
    // checked but stay in the test's own folder.
    const std::string shots = keep ? keep : root_;
    const long start = host::frameCount();
    // Counting the queued frames, 5 idle, 1 with left and 20 idle come before R1. The shot 20
    // frames after start therefore falls on the first page, and the shot 40 frames after start
    // falls after R1 has turned to the second page.
    host::options().shots = {{start + 20, shots + "/nsf-page1.png"}, {start + 40, shots + "/nsf-page2.png"}};
    host::queuePads(0, 0, 5);
    host::queuePads(0, PAD_LEFT, 1);   // from song 1 back round to song 2
    host::queuePads(0, 0, 20);
    host::queuePads(0, PAD_R1, 1);
    host::queuePads(0, 0, 20);
    host::queuePads(0, PAD_TRIANGLE, 1);
    host::queuePads(0, 0, 1);
    EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/SCALE.NSF"), VIEW_DONE);
    const std::string lines = log();
    EXPECT_NE(lines.find("NES: bank=0, read=8000, init=8000, play="), std::string::npos) << lines;
    // $40FF is 16639 microseconds between play calls, and 1000000 / 16639 is 60.10 calls a second,
    // the figure the log line prints.
    EXPECT_NE(lines.find("NES: NSF PlayProc call speed:   60.10 fps ( 1000000 / $40FF )\n"), std::string::npos)
        << lines;
    EXPECT_TRUE(test::readFileBytes(shots + "/nsf-page1.png").size() > 0);
    EXPECT_TRUE(test::readFileBytes(shots + "/nsf-page2.png").size() > 0);
}

// The save takes the image's base name, with .sav in place of its extension or added when there is
// none; a dot in a folder name is not an extension. For an image inside an archive, the save goes
// beside the archive, so pack.zip:/dir/game.nes saves as mass:/roms/game.sav.
TEST(NesSavePath, BesideTheImageOrBesideItsArchive) {
    struct {
        const char* image;
        const char* save;
    } cases[] = {
        {"mass:/roms/game.nes", "mass:/roms/game.sav"},
        {"mass:/game", "mass:/game.sav"},
        {"mass:/a.b/game", "mass:/a.b/game.sav"},
        {"mass:/roms/pack.zip:/dir/game.nes", "mass:/roms/game.sav"},
        {"mass:/cards.ps2:/BESLES-1/game.nes", "mass:/game.sav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        char out[512];
        ASSERT_TRUE(nesSavePath(c.image, out, sizeof out));
        EXPECT_STREQ(out, c.save);
    }
    // mass:/roms/game.sav needs 20 bytes with its terminator, more than the 8 given, so the call
    // reports failure.
    char small[8];
    EXPECT_FALSE(nesSavePath("mass:/roms/game.nes", small, sizeof small));
}

}  // namespace
}  // namespace koru
