// NSF music on the core: the header, init and play called at the play period (a period of 0
// plays at 60 Hz), and sound that follows the notes; with a homebrew NSF of our own
// (tests/nes/programs/scale.s).
#include "nes/core/nes.h"
#include "tests/nes/nes_test_programs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace koru {
namespace {

void collect(void* user, const int16_t* samples, int count) {
    auto* all = static_cast<std::vector<int16_t>*>(user);
    all->insert(all->end(), samples, samples + count);
}

struct Music {
    std::vector<uint8_t> file, rom;
    std::unique_ptr<nes::Machine> m = std::make_unique<nes::Machine>();
    std::vector<int16_t> samples;
    explicit Music(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        *m = {};
        nes::NsfInfo info;
        EXPECT_EQ(nes::parseNsf(file.data(), file.size(), &info), nes::NSF_OK);
        rom.resize(nes::nsfRomSize(info));
        EXPECT_EQ(nes::loadNsf(*m, file.data(), file.size(), rom.data(), rom.size()), nes::NSF_OK);
        m->sound = collect;
        m->soundUser = &samples;
    }
    uint16_t pulsePeriod() const { return m->apu.pulse[0].period; }
};

TEST(NesNsf, ReadsTheHeaderAndRefusesWhatIsNotMusic) {
    auto file = test::ownProgram("scale");
    if (file.empty()) GTEST_SKIP() << "our test programs were not assembled (cc65 missing at build time)";
    nes::NsfInfo info;
    ASSERT_EQ(nes::parseNsf(file.data(), file.size(), &info), nes::NSF_OK);
    EXPECT_EQ(info.songs, 2);
    EXPECT_EQ(info.startSong, 1);
    EXPECT_EQ(info.load, 0x8000);
    EXPECT_STREQ(info.title, "Scale test");
    EXPECT_STREQ(info.artist, "Koru");
    EXPECT_EQ(info.period, 0);
    EXPECT_EQ(nes::nsfPlayPeriod(info), 16639);   // a period of 0 plays at 60 Hz
    EXPECT_FALSE(info.banked);
    EXPECT_EQ(nes::nsfRomSize(info), 0x8000u);
    struct {
        const char* what;
        size_t at;
        uint8_t value;
        int result;
    } cases[] = {{"signature", 0, 'X', nes::NSF_NOT_NSF}, {"no songs", 6, 0, nes::NSF_BAD_HEADER},
                 {"load below $8000", 9, 0x70, nes::NSF_BAD_HEADER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = file;
        bad[c.at] = c.value;
        EXPECT_EQ(nes::parseNsf(bad.data(), bad.size(), &info), c.result);
    }
    EXPECT_EQ(nes::parseNsf(file.data(), 127, &info), nes::NSF_NOT_NSF);
}

TEST(NesNsf, PlaysTheNotesAtThePlayPeriod) {
    auto file = test::ownProgram("scale");
    if (file.empty()) GTEST_SKIP() << "our test programs were not assembled (cc65 missing at build time)";
    Music music(file);
    nes::nsfStartSong(*music.m, 0);
    EXPECT_EQ(music.pulsePeriod(), 427);   // C4 after init
    // Play is called once a frame: the note moves every 15 frames along the scale.
    const uint16_t scale[] = {427, 380, 338, 319, 284, 253, 225, 212};
    for (int note = 0; note < 10; ++note) {
        SCOPED_TRACE(note);
        for (int f = 0; f < 15; ++f) nes::nsfRunFrame(*music.m);
        EXPECT_EQ(music.pulsePeriod(), scale[(note + 1) % 8]);
    }
    EXPECT_FALSE(music.m->nsf.stuck);

    // Song 2 holds A4: the sound is loud and its strongest pitch near 440 Hz (the pulse; the
    // triangle sounds the same period an octave lower).
    nes::nsfStartSong(*music.m, 1);
    music.samples.clear();
    for (int f = 0; f < 60; ++f) nes::nsfRunFrame(*music.m);
    ASSERT_GT(music.samples.size(), 40000u);
    double energy = 0;
    for (int16_t s : music.samples) energy += static_cast<double>(s) * s;
    EXPECT_GT(std::sqrt(energy / static_cast<double>(music.samples.size())), 1000.0);
    auto power = [&](double hz) {
        double re = 0, im = 0;
        for (size_t i = 0; i < music.samples.size(); ++i) {
            const double phase = 2 * M_PI * hz * static_cast<double>(i) / nes::kSampleRate;
            re += music.samples[i] * std::cos(phase);
            im += music.samples[i] * std::sin(phase);
        }
        return re * re + im * im;
    };
    EXPECT_GT(power(440.4), 20 * power(392.0));   // A4, not G4
    EXPECT_GT(power(440.4), 20 * power(493.9));   // nor B4
}

}  // namespace
}  // namespace koru
