// Fonts and text: the two font slots (single-byte and Shift-JIS double-byte), the glyph
// table they share, the text metrics every screen lays out by, and the text drawing calls.
// Fonts come from FONTX2 files, Windows raster fonts (single-byte slot) or the ROM font.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// ---- Glyph table ----

constexpr int kGlyphCount = 11536;          // 0-255 single-byte, 256-11535 double-byte
constexpr int kFirstDoubleByteGlyph = 256;
constexpr int kTrailCodes = 188;            // trail bytes 0x40-0xFC without 0x7F

constexpr uint8_t GLYPH_INK = 0x01;         // the glyph exists and has at least one set pixel
constexpr uint8_t GLYPH_CACHED = 0x02;      // the glyph lies in the glyph cache

struct Glyph {
    uint32_t offset;        // bitmap inside its slot's font image
    uint8_t flags;          // GLYPH_INK, GLYPH_CACHED
    uint8_t width, height;  // the glyph's own cell
    uint8_t elementCount;   // compiled drawing list: elements
    const uint8_t* list;    // compiled drawing list, or null
    uint32_t cacheX;        // place in the glyph cache
    uint16_t cacheY;
    uint16_t cachePlane;
};

// The glyph table (null before the first font is loaded). Row r of glyph g starts at
// glyphBitmap(g) + r * ((width + 7) / 8), the leftmost pixel in the top bit.
extern Glyph* glyphTable;
// Bitmap of a glyph, or null when the index is out of range or its slot is empty.
const uint8_t* glyphBitmap(int index);

// Glyph index of a Shift-JIS pair: 256 + lead index * 188 + trail index, or -1 when the
// pair is not a valid double-byte code (lead 0x81-0x9F or 0xE0-0xFC, trail 0x40-0xFC
// except 0x7F).
int sjisGlyphIndex(unsigned lead, unsigned trail);

// ---- Loading ----

// Fill the single-byte (codes 0-255) or double-byte slot from "systemfont"/"rom0:KROM"
// (the ROM font), a FONTX2 file, or (single-byte slot only) a Windows 2.0 raster font. A
// path beginning "mc:" is tried on mc0: and then mc1:. The slot's previous font is freed
// first. Returns 0, or -1 (unknown header, wrong code type, unreadable file, compressed
// file, failed allocation); on -1 the slot is left empty and the caller falls back to
// "systemfont". Recomputes the text metrics.
int loadAsciiFont(const char* path);
int loadKanjiFont(const char* path);
// Fills a slot (0 single-byte, 1 double-byte) from a font file already in memory (copied;
// not compressed). Returns 0 or -1 as the loaders do.
int loadFontImage(int slot, const uint8_t* data, size_t size);
// Frees both fonts and the glyph table and restores the power-on margins, zoom and
// boldness (before another program starts).
void freeFonts();
// Name of a slot's font (0 single-byte, 1 double-byte): "KROM", "KROM_k", the name in the
// font header, or "" when the slot is empty.
const char* fontName(int slot);

// ---- Metrics ----

// Text metrics, recomputed on every change; read by every screen.
extern int charPitch;      // char margin + single-byte width after zoom (at least 1)
extern int linePitch;      // tallest glyph (halved with field rendering), zoomed, + line margin; >= 1
extern int kanjiAdvance;   // 2 * char margin + double-byte width after zoom
extern int textRows;       // screen height / line pitch (list screens use rows - 6)
extern int textColumns;    // screen width / char pitch
extern int topOffset;      // (screen height - line pitch * (rows - 1)) / 2

// Recomputes the metrics from the fonts, margins, zoom and the screen state. The drawing
// layer's vmode calls this after every mode set-up.
void recomputeTextMetrics();

enum : int {
    FONT_CHAR_MARGIN = 0,
    FONT_LINE_MARGIN = 1,
    FONT_ASCII_MARGIN_TOP = 2,
    FONT_ASCII_MARGIN_LEFT = 3,
    FONT_KANJI_MARGIN_TOP = 4,
    FONT_KANJI_MARGIN_LEFT = 5,
};
// Sets a metric by kind (0-5, above). Returns 0, or -1 for another kind.
int setFontMetric(int kind, int value);
// The metric's value, or -1 for another kind.
int getFontMetric(int kind);

// Bold (0 or 1) widens every horizontal run by one pixel. The caller passes the effective
// value (the video mode's override already applied to font_bold).
void setFontBold(int on);
int getFontBold();
// Zoom: 0 natural, -n magnifies by n + 1, +n shrinks to 1/(n + 1) rounding up.
void setFontZoom(int horizontal, int vertical);
int getFontZoomH();
int getFontZoomV();

enum : int {
    GLYPH_ASCII_WIDTH = 0,
    GLYPH_ASCII_HEIGHT = 1,
    GLYPH_KANJI_WIDTH = 2,
    GLYPH_KANJI_HEIGHT = 3,
};
// Cell size of a slot after zoom (kinds above); -1 for another kind.
int glyphWidth(int kind);

// ---- Text settings ----
// Read from the settings record when it exists (disable_ctrl_chars, language), else from
// values kept here with the defaults of a fresh settings file; the setters write both.

// disable_ctrl_chars: 1 draws control codes 1-31 as their substitutes in the second colour.
void setDisableCtrlChars(int on);
int getDisableCtrlChars();
// Language for drawString mode 0 (0 English, 1 Japanese, 2 shows English).
void setTextLanguage(int language);

// ---- Drawing ----

// Default control-code substitutes: "@ABC...Z[\]^_" (caret letters).
extern const uint8_t kControlSubstitutes[32];

// Draws one glyph with its top-left corner at (x, y). Codes 1-31 may be drawn as their
// substitute (table, or the default when null) in `colour2`. Colours are 24-bit settings
// values or opaque colours; glyphs are drawn opaque.
void drawChar(int glyph, int x, int y, uint32_t colour, uint32_t colour2, const uint8_t* substitutes);

enum : int {
    TEXT_BY_LANGUAGE = 0,   // single-byte in English, Shift-JIS otherwise
    TEXT_SINGLE_BYTE = 1,
    TEXT_SJIS = 2,
};
// Draws a string at (x, y). A right limit above 0 squeezes the pitch so that the string
// ends before it. Returns the x after the last character.
int drawString(const char* text, int mode, int x, int y, uint32_t colour, uint32_t colour2,
               const uint8_t* substitutes, int rightLimit);
// Shift-JIS in `colour`, control substitutes in the highlight colour (or in `colour` when it
// is the disabled-text colour).
int drawString(const char* text, int x, int y, uint32_t colour);
// As drawString but draws only characters whose cell lies inside [left, right).
int drawStringClipped(const char* text, int mode, int x, int y, uint32_t colour, int left, int right);
// Proportional drawing with colour escapes (ESC '0'-'9' palette push, ESC '#' RRGGBB plus a
// modifier byte, ESC '@' pop, ESC 3 grey next character, ESC 'u'/'U' underline, ESC >= 128
// move right), TAB 12 pixels. `palette` holds 10 colours (entry 1 is the starting colour).
// `widths` is a width per glyph index (11536 bytes: single-byte in eighths of the single-byte
// width, double-byte in sixteenths of the double-byte width, 0 = skip); null gives every
// glyph its full cell. Draws characters whose x lies in [left, right). Returns the final x.
int drawMarkupString(const char* text, int x, int y, const uint32_t* palette, int left, int right,
                     const uint8_t* widths = nullptr);

}  // namespace koru
