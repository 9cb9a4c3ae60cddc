// Shared body of the font fuzz targets: options from the first byte (zoom, bold, flicker),
// the rest is the font file loaded into `slot`. Every glyph the table points at must lie
// inside the font image, so every bitmap byte is read, and some glyphs and a string are drawn.
#pragma once

#include "display/draw.h"
#include "display/font.h"

#include <cstddef>
#include <cstdint>

// Keeps the bitmap reads from being optimised away.
inline volatile unsigned g_fontFuzzSink;

inline void fuzzFontImage(int slot, uint8_t options, const uint8_t* font, size_t size) {
    using namespace koru;
    static const bool ready = [] {
        vmode(16);
        return true;
    }();
    (void)ready;
    if (loadFontImage(slot, font, size) < 0) return;
    setFontBold(options >> 1 & 1);
    setFlickerControl(options >> 2 & 1);
    setFontZoom((options >> 3 & 3) - 1, (options >> 5 & 3) - 1);

    unsigned sum = 0;
    const int first = slot ? kFirstDoubleByteGlyph : 0, last = slot ? kGlyphCount : kFirstDoubleByteGlyph;
    int drawn = 0;
    for (int g = first; g < last; ++g) {
        const uint8_t* bitmap = glyphBitmap(g);
        if (!bitmap) continue;
        const size_t bytes = static_cast<size_t>((glyphTable[g].width + 7) / 8) * glyphTable[g].height;
        for (size_t i = 0; i < bytes; ++i) sum += bitmap[i];
        if ((glyphTable[g].flags & GLYPH_INK) && drawn < 64) {
            drawChar(g, 16 + drawn, 16, 0xFFFFFF, 0x00FFFF, nullptr);
            ++drawn;
        }
    }
    drawString("Koru \x82\xA0\x88\x9F\x0A", TEXT_SJIS, 0, 100, 0xFFFFFF, 0x00FFFF, nullptr, 40);
    freeFonts();
    g_fontFuzzSink = sum;
}
