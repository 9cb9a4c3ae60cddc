// A whole text screen redrawn through the real drawing layer and the ROM fonts: the screen
// frame, a title, twenty list rows of mixed single- and double-byte text and the hint line.
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/videomode.h"
#include "system/system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace koru;

namespace {

bool startOnce() {
    static bool started = false;
    if (started) return true;
    char root[] = "/tmp/koru-bench-XXXXXX";
    if (!mkdtemp(root)) return false;
    host::options().root = root;
    host::options().headless = true;
    if (host::startConsole() < 0) return false;
    connectUnits();   // the hooks the screens rely on, as start-up wires them
    fillMessages(0);
    resetVideoModes();
    started = true;
    return true;
}

void redrawScreen(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    const int mode = static_cast<int>(state.range(0));
    vmode(mode);
    loadAsciiFont("systemfont");
    loadKanjiFont("systemfont");
    // "Save file 12 " followed by a few kanji and kana in Shift-JIS.
    const std::string row = std::string("mc0:/BESLES-12345KORU/  Save file  ") +
                            "\x8a\xbf\x8e\x9a\x82\xc6\x82\xa9\x82\xc8\x83\x65\x83\x4c\x83\x58\x83\x67";
    for (auto _ : state) {
        clearScreen(backgroundColour());
        drawScreenFrame("mass:/PICTURES/", message(MSG_OK_BACK_L1_LEFT));
        for (int i = 0; i < 20; ++i)
            drawString(row.c_str(), 2, 4 * charPitch, listTop() + i * linePitch, normalTextColour(),
                       highlightTextColour(), nullptr, 0);
        platform::gsFinish();
    }
    state.SetLabel(std::to_string(screen.width) + "x" + std::to_string(screen.height) + " buffer lines");
}

}  // namespace

// 1 NTSC 640x448 (fields of 224 lines), 3 480p 684x448, 4 1080i 1824x1024 (fields of 512).
BENCHMARK(redrawScreen)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
