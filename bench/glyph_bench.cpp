// A full screen of text drawn three ways (glyph bitmaps run by run, the glyph cache's one
// sprite a glyph, compiled glyph lists), and a whole-screen wallpaper redraw against a plain
// background fill, at 640x448 (NTSC, two fields) and 1920x1080 (1080i at full size, 16-bit).
#include "display/draw.h"
#include "display/font.h"
#include "display/fontcache.h"
#include "settings/message.h"
#include "display/screenshot.h"
#include "viewer/wallpaper.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "display/adjust.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "system/system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace koru;

namespace {

bool startOnce() {
    static bool started = false;
    if (started) return true;
    char root[] = "/tmp/koru-bench-glyph-XXXXXX";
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

// 0: NTSC 640x448 (fields of 224 lines); 1: 1080i at full size, 1920x1080 (fields of 540).
void setMode(int which) {
    setting->gscfg[4].screenSize = which == 1 ? 1 : 0;
    vmode(which == 1 ? 4 : 1);
    loadAsciiFont("systemfont");
    loadKanjiFont("systemfont");
    setFontBold(1);
    fontScaling = 0;
}

std::string label() {
    return std::to_string(screen.width) + "x" + std::to_string(screen.fieldRendering ? 2 * screen.height : screen.height);
}

// A text row as wide as the screen: file names with kana and kanji.
std::string screenLine() {
    static const std::string row =
        "mc0:/BESLES-12345KORU/ Save \x8a\xbf\x8e\x9a\x82\xc6\x82\xa9\x82\xc8\x83\x65\x83\x4c\x83\x58\x83\x67 "
        "0123456789 ABCDEFGHIJ abcdefghij ";
    std::string line;
    while (static_cast<int>(line.size()) * charPitch < screen.width) line += row;
    return line;
}

// Every text row of the screen, both fields.
void fullScreenOfText(uint32_t colour) {
    const std::string line = screenLine();
    const int fields = screen.fieldRendering ? 2 : 1;
    for (int f = 0; f < fields; ++f) {
        if (screen.fieldRendering) {
            screen.drawBuffer = f;
            platform::gsSetDrawBuffer(screen.fbAddress[f], screen.width, screen.height, screen.psm);
        }
        for (int r = 0; r < textRows; ++r)
            drawString(line.c_str(), TEXT_SJIS, 0, topOffset + r * linePitch, colour, highlightTextColour(), nullptr,
                       0);
    }
    platform::gsFinish();
}

// Drawing primitives one glyph costs each way (natural size, no flicker control): a run of
// ink per primitive from the bitmap, one sprite from the cache, one per list element.
int primitivesOf(int glyph, int way, bool textColour) {
    const Glyph& g = glyphTable[glyph];
    const uint8_t* bitmap = glyphBitmap(glyph);
    if (!bitmap || !(g.flags & GLYPH_INK)) return 0;
    if (way == 1 && textColour && (g.flags & GLYPH_CACHED)) return 1;
    if (way != 0 && g.list) return g.elementCount;
    int runs = 0;
    const int bytesPerRow = (g.width + 7) / 8;
    for (int r = 0; r < g.height; ++r) {
        bool inside = false;
        for (int c = 0; c < g.width; ++c) {
            const bool ink = bitmap[r * bytesPerRow + c / 8] & (0x80 >> (c % 8));
            runs += ink && !inside;
            inside = ink;
        }
    }
    return runs;
}

int primitivesOfText(const std::string& text, int way, bool textColour) {
    int n = 0;
    for (size_t i = 0; i < text.size();) {
        const int index = i + 1 < text.size() ? sjisGlyphIndex(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1])) : -1;
        n += primitivesOf(index >= 0 ? index : static_cast<uint8_t>(text[i]), way, textColour);
        i += index >= 0 ? 2 : 1;
    }
    return n;
}

// range(0): screen (0 or 1); range(1): 0 bitmaps, 1 glyph cache, 2 compiled lists.
void textScreen(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    setMode(static_cast<int>(state.range(0)));
    const int way = static_cast<int>(state.range(1));
    setting->fontcache = way == 0 ? 0 : 1;
    mkfontcache();
    // Lists serve colours other than the three text colours.
    const uint32_t colour = way == 2 ? platform::rgba(0x30, 0xC0, 0x90) : normalTextColour();
    resetFontCacheCounters();
    for (auto _ : state) fullScreenOfText(colour);
    const FontCacheInfo& info = fontCacheInfo();
    const double glyphs = static_cast<double>(info.drawnBitmap + info.drawnCached + info.drawnListed);
    state.counters["glyphs"] = benchmark::Counter(glyphs, benchmark::Counter::kAvgIterations);
    state.counters["from_way"] =
        glyphs > 0 ? static_cast<double>(way == 0 ? info.drawnBitmap : way == 1 ? info.drawnCached : info.drawnListed) /
                         glyphs
                   : 0;
    // Primitives of the whole picture: the bitmap path splits a glyph's rows between the
    // fields, sprites and list elements are drawn again for each field.
    const int perGlyphPass = way == 0 || !screen.fieldRendering ? 1 : 2;
    state.counters["prims"] =
        static_cast<double>(primitivesOfText(screenLine(), way, way == 1)) * textRows * perGlyphPass;
    state.SetLabel(label() + (way == 0 ? " bitmaps" : way == 1 ? " glyph cache" : " compiled lists") +
                   " texture " + std::to_string(info.textureWidth) + "x" + std::to_string(info.textureHeight));
}

// range(0): screen; range(1): 0 plain background fill, 1 wallpaper restore.
void backgroundRedraw(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    setMode(static_cast<int>(state.range(0)));
    const bool wallpaper = state.range(1) != 0;
    if (wallpaper) {
        // A 800x600 picture stretched over the screen.
        std::vector<uint8_t> rgb(800 * 600 * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 / 3);
        writeBmp(rgb.data(), 800, 600, 24, nullptr, "mass:/BENCH.BMP");
        std::snprintf(setting->wallpaperpath, sizeof setting->wallpaperpath, "mass:/BENCH.BMP");
        setting->wallpaper[0][0] = WALLPAPER_SCREEN;
        setting->wallpaper[0][1] = WALLPAPER_STRETCH;
        setting->wallpaper[0][2] = 0;
        if (wallpapersetup(1) != WALLPAPER_SCREEN) {
            state.SkipWithError("no wallpaper");
            return;
        }
    } else {
        removeWallpaper();
    }
    const int fields = screen.fieldRendering ? 2 : 1;
    for (auto _ : state) {
        for (int f = 0; f < fields; ++f) {
            if (screen.fieldRendering) {
                screen.drawBuffer = f;
                platform::gsSetDrawBuffer(screen.fbAddress[f], screen.width, screen.height, screen.psm);
            }
            clearScreen(backgroundColour());
        }
        platform::gsFinish();
    }
    removeWallpaper();
    state.SetLabel(label() + (wallpaper ? " wallpaper" : " plain fill"));
}

}  // namespace

BENCHMARK(textScreen)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(backgroundRedraw)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
