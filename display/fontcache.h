// Glyph cache and compiled glyph lists: the two fast ways drawChar draws a glyph. The
// cache is a 4-bit texture in video memory whose four bit planes are four atlases; a glyph
// in one of the three text colours is one sprite through a colour table that picks its
// plane. Compiled lists draw a glyph in any colour with a few points and lines.
// Log prefix "mkfontcache: ".
#pragma once

#include <cstdint>

namespace koru {

constexpr uint32_t kFontCacheTextureBytes = 0x40000;   // main-memory copy of the texture
constexpr uint32_t kFontCacheListBytes = 0x20000;      // compiled list buffer
constexpr int kFontCacheTables = 24;                   // 3 colours x (4 planes + 4 flicker planes)

// Rebuilds the compiled lists and the cache from the glyph table (clears every glyph's
// cache flag and list first; builds nothing while `fontcache` is 0 or the mode's font
// scaling is not 0). Clears the rebuild mark. Returns the bytes of compiled lists built.
int mkfontcache();

// Asks for a rebuild before the next glyph is drawn (fonts, bold, flicker control or the
// screen mode changed, or video memory was cleared).
void markFontCache();

// Recomputes the 24 colour tables from the text colours, flicker_alpha and flicker
// control; then `parts` bit 0 sends the tables to video memory, bit 1 the texture, bit 2
// makes the cache the current texture. Nothing without a cache texture. A screen that used
// video memory for its own pictures calls it with 7 before drawing text again.
void fontCacheUpload(int parts);

// Called by drawChar only. Each draws glyph `glyph` with its top-left corner at (x, y) and
// returns true, or returns false when it cannot serve this glyph in this colour at the
// current zoom, field and bold settings (the caller then takes the next slower way).
bool drawCachedGlyph(int glyph, int x, int y, uint32_t colour);
bool drawGlyphList(int glyph, int x, int y, uint32_t colour);

// Frees the list buffer and the texture copy (with the fonts, before another program).
void freeFontCache();

// What the cache holds now, and how glyphs were drawn since the last reset (tests and
// benchmarks read these).
struct FontCacheInfo {
    int textureWidth, textureHeight;   // 0 when no cache texture exists
    uint32_t textureAddress, clutAddress;
    int cachedGlyphs;    // glyphs placed in the texture
    int listedGlyphs;    // glyphs with a compiled list
    int listBytes;
    long drawnCached, drawnListed, drawnBitmap;   // counters, reset with resetFontCacheCounters
};
const FontCacheInfo& fontCacheInfo();
void resetFontCacheCounters();
// drawChar counts its bitmap draws here.
void countBitmapGlyph();

}  // namespace koru
