// One emulated NES frame: the busy program of the tests (a scrolling playfield split by the
// sprite 0 hit, 64 sprites, four sound channels) on the core, with the sound taken by a
// sink as the player takes it. The goal is under a millisecond of processor time a frame.
#include "nes/core/nes.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

void discardSound(void* user, const int16_t* samples, int count) {
    benchmark::DoNotOptimize(samples);
    *static_cast<int*>(user) += count;
}

void BM_NesFrame(benchmark::State& state) {
    std::ifstream in(KORU_NES_BUSY_PROGRAM, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto m = std::make_unique<koru::nes::Machine>();
    *m = {};
    if (koru::nes::load(*m, image.data(), image.size()) != koru::nes::CART_OK) {
        state.SkipWithError("the busy test program was not assembled (cc65 missing at build time)");
        return;
    }
    int samples = 0;
    m->sound = discardSound;
    m->soundUser = &samples;
    for (int f = 0; f < 60; ++f) koru::nes::runFrame(*m, 0, 0);   // past the program's start-up
    uint8_t pad = 0;
    for (auto _ : state) {
        koru::nes::runFrame(*m, pad, 0);
        pad = static_cast<uint8_t>(pad + 0x40);   // left, right, both, none
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
