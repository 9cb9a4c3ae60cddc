// The text viewer on a 10 MB file: opening it (reading through the device layer, one line
// count and one detection pass), and the throughput of detection and line counting, with a
// plain newline count (std::count) as the yardstick.
#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "settings/videomode.h"
#include "viewer/text.h"
#include "viewer/viewer.h"
#include "system/system.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace koru;

namespace {

constexpr size_t kTenMegabytes = 10u << 20;

// Shift-JIS text of mixed kana, kanji and ASCII in lines of about 70 bytes.
const std::string& sample() {
    static std::string text;
    if (!text.empty()) return text;
    const std::string line =
        "\x8C\xE1\x94\x79\x82\xCD\x94\x4C\x82\xC5\x82\xA0\x82\xE9\x81\x42 Line of text, "
        "\x96\xBC\x91\x4F\x82\xCD\x82\xDC\x82\xBE\x96\xB3\x82\xA2\x81\x42\r\n";
    while (text.size() + line.size() <= kTenMegabytes) text += line;
    text.resize(kTenMegabytes, 'x');
    return text;
}

std::string g_root;

bool startOnce() {
    static bool started = false;
    if (started) return true;
    char root[] = "/tmp/koru-bench-text-XXXXXX";
    if (!mkdtemp(root)) return false;
    g_root = root;
    host::options().root = g_root;
    host::options().headless = true;
    if (host::startConsole() < 0) return false;
    connectUnits();   // the hooks the screens rely on, as start-up wires them
    fillMessages(0);
    resetVideoModes();
    vmode(1);
    loadAsciiFont("systemfont");
    loadKanjiFont("systemfont");
    std::ofstream(g_root + "/mass/BIG.TXT", std::ios::binary) << sample();
    // Real text from a Debian package (kanjidic: /usr/share/edict/kanjidic, EUC-JP), when present.
    std::ifstream real("/usr/share/edict/kanjidic", std::ios::binary);
    if (real) std::ofstream(g_root + "/mass/KANJIDIC.TXT", std::ios::binary) << real.rdbuf();
    started = true;
    return true;
}

void openTenMegabyteFile(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    for (auto _ : state) {
        uint8_t* data = nullptr;
        size_t size = 0;
        if (loadViewerFile("mass:/BIG.TXT", &data, &size, false) != 0) {
            state.SkipWithError("cannot load");
            return;
        }
        TextView view;
        if (textViewOpen(view, "mass:/BIG.TXT", data, size) != 0) state.SkipWithError("cannot open");
        benchmark::DoNotOptimize(view.detected);
        textViewClose(view);
        viewerFree(data);
        host::clearLog();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTenMegabytes));
}

// The same open on a real file (kanjidic), skipped when it is not installed.
void openRealText(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        size_t size = 0;
        if (loadViewerFile("mass:/KANJIDIC.TXT", &data, &size, false) != 0) {
            state.SkipWithError("kanjidic is not installed");
            return;
        }
        TextView view;
        if (textViewOpen(view, "mass:/KANJIDIC.TXT", data, size) != 0) state.SkipWithError("cannot open");
        benchmark::DoNotOptimize(view.detected);
        textViewClose(view);
        viewerFree(data);
        host::clearLog();
        bytes = size;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void detection(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) {
        int kind = 0;
        benchmark::DoNotOptimize(textdetect(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &kind));
        host::clearLog();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Range 0: wrap width (0 none); the whole text is counted (no line limit).
void lineCount(benchmark::State& state) {
    const std::string& text = sample();
    const int wrap = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(textcount(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, wrap, INT_MAX));
        host::clearLog();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void newlineCountYardstick(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(openTenMegabyteFile)->Unit(benchmark::kMillisecond);
BENCHMARK(openRealText)->Unit(benchmark::kMillisecond);
BENCHMARK(detection)->Unit(benchmark::kMillisecond);
BENCHMARK(lineCount)->Arg(0)->Arg(75)->Unit(benchmark::kMillisecond);
BENCHMARK(newlineCountYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
