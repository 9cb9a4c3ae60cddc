// Host audio client: a headless run writes every sample played to the --audio WAV file,
// across stops of the client, under a temporary name until the run ends.
#include "platform/host/host.h"
#include "platform/host/internal.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace koru;

namespace {

// Host fixture that loads the sound library and the audio server before each test, so the audio
// client can start, and ends the host audio output after each test.
class Audio : public test::HostFixture {
protected:
    void SetUp() override {
        test::HostFixture::SetUp();
        startModule(platform::kModuleSoundLibrary);
        startModule(platform::kModuleAudioServer);
    }
    static void startModule(const char* name) {
        // A module image here is the KIRX tag followed by the module's name and a terminating zero
        // byte, passed whole to loadModuleBuffer.
        const std::string image = std::string("KIRX") + name + '\0';
        platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
    }
    void TearDown() override {
        // audioEnd runs before the fixture's own teardown, so any WAV file is finished while the
        // test's folder still exists.
        host::audioEnd();
        test::HostFixture::TearDown();
    }
};

// Reads a little-endian 32-bit header field. The top byte is widened to uint32_t before the shift
// by 24, so a byte of 0x80 or more does not shift into the sign bit of an int.
uint32_t u32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST_F(Audio, TheClientAnswersOnlyAfterTheSoundLibraryAndTheAudioServer) {
    // The reset unloads the modules that SetUp started, so the client must refuse until both have
    // been loaded again.
    host::modulesIopReset();
    EXPECT_EQ(platform::audioInit(), -1);
    EXPECT_STREQ(platform::audioErrorString(), "audsrv is not loaded");
    startModule(platform::kModuleSoundLibrary);
    EXPECT_EQ(platform::audioInit(), -1);
    startModule(platform::kModuleAudioServer);
    EXPECT_EQ(platform::audioInit(), 0);
}

TEST_F(Audio, EverySamplePlayedReachesTheWavFileAtTheEndOfTheRun) {
    host::options().audio = hostPath("sound.wav");
    EXPECT_EQ(platform::audioPlay("ab", 2), -1);   // before the client starts
    ASSERT_EQ(platform::audioInit(), 0);
    ASSERT_EQ(platform::audioSetFormat(16, 48000, 1), 0);
    const std::vector<int16_t> first = {100, -100, 2000, -32768, 32767};
    EXPECT_EQ(platform::audioPlay(first.data(), 10), 10);
    // With 16-bit mono a frame is 2 bytes, so of 3 bytes only 2 are taken. Across the stop, the
    // file gets 10 bytes, then 2, then 4: 16 in all.
    EXPECT_EQ(platform::audioPlay(first.data(), 3), 2);   // whole samples only
    EXPECT_EQ(platform::audioQueued(), -1);               // headless: no device plays a queue
    platform::audioStop();
    ASSERT_EQ(platform::audioInit(), 0);
    ASSERT_EQ(platform::audioSetFormat(16, 48000, 1), 0);
    EXPECT_EQ(platform::audioPlay(first.data(), 4), 4);
    EXPECT_FALSE(hostExists("sound.wav"));   // not under its name before the end
    host::audioEnd();

    ASSERT_TRUE(hostExists("sound.wav"));
    const std::string wav = readHostFile("sound.wav");
    // The file has 44 header bytes in the canonical WAV layout. The RIFF size at 4 is the file
    // size less 8, so 36 + 16; the sample rate is at 24 and the data size at 40.
    ASSERT_EQ(wav.size(), 44u + 16u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(wav, 4), 36u + 16u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(wav, 24), 48000u);
    EXPECT_EQ(u32(wav, 40), 16u);
    std::string expected(reinterpret_cast<const char*>(first.data()), 10);
    expected += std::string(reinterpret_cast<const char*>(first.data()), 2);
    expected += std::string(reinterpret_cast<const char*>(first.data()), 4);
    EXPECT_EQ(wav.substr(44), expected);
}

TEST_F(Audio, RefusesFormatsItDoesNotPlay) {
    ASSERT_EQ(platform::audioInit(), 0);
    struct {
        int bits, frequency, channels;
    } cases[] = {{12, 48000, 2}, {16, 10, 2}, {16, 48000, 3}, {16, 48000, 0}};
    for (const auto& c : cases) {
        // The trace shows bits * 1000 + channels, so the case of 12 bits and 2 channels reads
        // 12002.
        SCOPED_TRACE(c.bits * 1000 + c.channels);
        EXPECT_EQ(platform::audioSetFormat(c.bits, c.frequency, c.channels), -1);
    }
    EXPECT_EQ(platform::audioSetFormat(8, 22050, 2), 0);
    // 8-bit stereo frames are 2 bytes each, so 3 bytes play as 2.
    EXPECT_EQ(platform::audioPlay("abc", 3), 2);   // frames of two bytes
}

TEST_F(Audio, AWavThatCannotBeCreatedFailsTheRunWithoutAFile) {
    host::options().audio = hostPath("no-such-folder/sound.wav");
    ASSERT_EQ(platform::audioInit(), 0);
    EXPECT_EQ(platform::audioPlay("abcd", 4), 4);   // the sound itself still plays
    host::audioEnd();
    // The missing folder is not created for the file, so nothing appears under the host root.
    EXPECT_FALSE(hostExists("no-such-folder"));
}

}  // namespace
