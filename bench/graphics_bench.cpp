// Host graphics synthesizer: a whole launcher-like screen redrawn through the primitives, as
// the drawing layer and a font renderer would issue them, and the idle picture check.
#include "platform/host/host.h"
#include "platform/host/internal.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace koru;
using namespace koru::platform;

namespace {

// 256 made-up 8x16 glyphs: rows of bits with the density of real text.
struct Glyphs {
    uint8_t rows[256][16];
    Glyphs() {
        uint32_t seed = 12345;
        for (auto& g : rows)
            for (int y = 0; y < 16; ++y) {
                seed = seed * 1103515245 + 12345;
                g[y] = (y < 3 || y > 13) ? 0 : static_cast<uint8_t>((seed >> 16) & 0x7E);
            }
    }
};
const Glyphs kGlyphs;

// One glyph the way a font renderer draws it: runs of set bits as lines, lone bits as points.
void drawGlyph(int x, int y, int code, uint32_t colour) {
    for (int row = 0; row < 16; ++row) {
        const uint8_t bits = kGlyphs.rows[code & 255][row];
        int col = 0;
        while (col < 8) {
            if (!(bits & (0x80 >> col))) {
                ++col;
                continue;
            }
            int end = col;
            while (end + 1 < 8 && (bits & (0x80 >> (end + 1)))) ++end;
            if (end == col) gsPoint(x + col, y + row, colour);
            else gsLine(x + col, y + row, x + end, y + row, colour, colour);
            col = end + 1;
        }
    }
}

void setMode(int width, int height) {
    host::graphicsReset();
    GsVideoMode m{};
    m.outputMode = 0x02;
    m.refreshHz = 60;
    m.width = width;
    m.height = height;
    m.psm = GS_PSM_CT32;
    m.buffers = 1;
    gsSetVideoMode(m);
    gsSetDrawBuffer(0, width, height, GS_PSM_CT32);
}

// Clear, banner and title, two separator lines and a frame, ~30 lines of text with a shadow,
// a translucent cursor bar and a status line.
long redraw(int width, int height) {
    const uint32_t background = rgba(0x20, 0x20, 0x40), frame = rgba(0x80, 0x80, 0xC0);
    const uint32_t text = rgba(0xFF, 0xFF, 0xFF), shadow = rgba(0, 0, 0);
    gsFillRect(0, 0, width, height, background);
    gsLine(8, 40, width - 9, 40, frame, frame);
    gsLine(8, height - 40, width - 9, height - 40, frame, frame);
    gsLine(4, 4, width - 5, 4, frame, frame);
    gsLine(4, height - 5, width - 5, height - 5, frame, frame);
    gsLine(4, 4, 4, height - 5, frame, frame);
    gsLine(width - 5, 4, width - 5, height - 5, frame, frame);
    const int columns = (width - 32) / 8;
    long glyphs = 0;
    for (int line = 0; line < 30; ++line) {
        const int y = 44 + line * 12;
        if (y + 16 > height - 40) break;
        for (int c = 0; c < columns; ++c) {
            const int code = 33 + (line * 7 + c * 13) % 90;
            drawGlyph(17 + c * 8, y + 1, code, shadow);
            drawGlyph(16 + c * 8, y, code, text);
            ++glyphs;
        }
    }
    gsSetAlpha(true);
    gsFillRect(8, 44 + 5 * 12, width - 8, 44 + 6 * 12, rgba(0xFF, 0xFF, 0xFF, 0x20));
    gsSetAlpha(false);
    for (int c = 0; c < columns / 2; ++c) drawGlyph(16 + c * 8, height - 30, 40 + c % 50, text);
    return glyphs;
}

void BM_Redraw(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    setMode(width, height);
    long glyphs = 0;
    for (auto _ : state) {
        glyphs = redraw(width, height);
        gsFinish();
        benchmark::ClobberMemory();
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_Redraw)->Args({640, 448})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// What the window does with a changed frame: fetch the picture for the texture.
void BM_Picture(benchmark::State& state) {
    setMode(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    for (auto _ : state) {
        host::displayedPicture(pixels, w, h);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_Picture)->Args({640, 448})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// A full-screen textured sprite (wallpaper or image viewer).
void BM_Sprite(benchmark::State& state) {
    setMode(640, 448);
    const uint32_t texture = 640 * 448 * 4;
    GsTexture t{texture, 640, 640, 448, GS_PSM_CT16, 0, false};
    for (auto _ : state) {
        gsSprite(t, 0, 0, 640 * 16, 448 * 16, 0, 0, 640 * 16, 448 * 16, rgba(0x80, 0x80, 0x80));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Sprite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
