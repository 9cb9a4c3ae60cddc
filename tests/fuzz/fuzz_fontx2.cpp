// FONTX2 fonts in either slot: the first byte picks the slot, zoom, bold and flicker; the
// rest is the font file. Every glyph the table points at must lie inside the font image.
#include "display/draw.h"
#include "display/font.h"

#include <cstddef>
#include <cstdint>

// Keeps the bitmap reads from being optimised away.
volatile unsigned g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    static const bool ready = [] {
        vmode(16);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const int slot = options & 1;
    if (loadFontImage(slot, data + 1, size - 1) < 0) return 0;
    setFontBold(options >> 1 & 1);
    setFlickerControl(options >> 2 & 1);
    setFontZoom((options >> 3 & 3) - 1, (options >> 5 & 3) - 1);

    // Touch every bitmap byte so that a glyph reaching past the image is caught.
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
    g_sink = sum;
    return 0;
}
