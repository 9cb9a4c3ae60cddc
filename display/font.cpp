// Fonts and text: font slots, the glyph table, text metrics and text drawing.
#include "display/font.h"

#include "archive/unpack.h"
#include "core/bytes.h"
#include "core/path.h"
#include "device/device.h"
#include "device/fio.h"
#include "device/loadfile.h"
#include "display/draw.h"
#include "display/fontcache.h"
#include "platform/platform.h"
#include "display/adjust.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace koru {

// Glyph rows for every index: single-byte codes first, double-byte codes from
// kFirstDoubleByteGlyph. The table is allocated from draw memory on the first load and released
// only by freeFonts.
Glyph* glyphTable = nullptr;
// These starting pitches hold only until recomputeTextMetrics first runs; every load, margin, zoom
// and bold change calls it.
int charPitch = 10;
int linePitch = 20;
int kanjiAdvance = 20;
int textRows = 0;
int textColumns = 0;
int topOffset = 0;

// Entry c is '@' + c, so control code 1 is drawn as 'A'. drawGlyphOnce falls back to this table
// when the caller passes none.
const uint8_t kControlSubstitutes[32] = {'@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                                         'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U',
                                         'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_'};

namespace {

constexpr int kAsciiSlot = 0;
constexpr int kKanjiSlot = 1;
constexpr int kHeaderProbe = 0x80;              // enough for either header check
constexpr uint32_t kMaxFontFile = 0x1000000;    // larger files are not fonts
constexpr int kMaxRowBits = 64;                 // a glyph row is drawn from at most 64 pixels
// Zooms come from an 8-bit field of the screen configuration: magnified at most 129 times.
constexpr int kMinZoom = -128, kMaxZoom = 127;
// Size of the row-lines array: the most negative zoom, -128, magnifies each glyph row to 1 -
// (-128) = 129 lines, which drawBitmapPass collects into lineY.
constexpr int kMaxLinesPerRow = 1 - kMinZoom;
// Margins are pixels; far beyond any screen they only overflow the arithmetic.
constexpr int kMaxMargin = 4096;

// ROM font layout in rom0:KROM.
constexpr char kRomFontPath[] = "rom0:KROM";
constexpr uint32_t kRomAsciiOffset = 0x198DE;
constexpr int kRomAsciiFirst = 0x20;
constexpr int kRomAsciiGlyphs = 95;
constexpr int kRomKanjiGlyphs = 3489;
constexpr int kRomRows = 15;
constexpr uint32_t kRomKanjiImage = 0x1B4FE;
constexpr uint16_t kRomBlocks[][2] = {
    {0x8140, 0x817E}, {0x8180, 0x81AC}, {0x81B8, 0x81BF}, {0x81C8, 0x81CE}, {0x81DA, 0x81E8},
    {0x81F0, 0x81F7}, {0x81FC, 0x81FC}, {0x824F, 0x8258}, {0x8260, 0x8279}, {0x8281, 0x829A},
    {0x829F, 0x82F1}, {0x8340, 0x837E}, {0x8380, 0x8396}, {0x839F, 0x83B6}, {0x83BF, 0x83D6},
    {0x8440, 0x8460}, {0x8470, 0x847E}, {0x8480, 0x8491}, {0x849F, 0x84BE}, {0x889F, 0x88FC},
    {0x8940, 0x897E}, {0x8980, 0x89FC}, {0x8A40, 0x8A7E}, {0x8A80, 0x8AFC}, {0x8B40, 0x8B7E},
    {0x8B80, 0x8BFC}, {0x8C40, 0x8C7E}, {0x8C80, 0x8CFC}, {0x8D40, 0x8D7E}, {0x8D80, 0x8DFC},
    {0x8E40, 0x8E7E}, {0x8E80, 0x8EFC}, {0x8F40, 0x8F7E}, {0x8F80, 0x8FFC}, {0x9040, 0x907E},
    {0x9080, 0x90FC}, {0x9140, 0x917E}, {0x9180, 0x91FC}, {0x9240, 0x927E}, {0x9280, 0x92FC},
    {0x9340, 0x937E}, {0x9380, 0x93FC}, {0x9440, 0x947E}, {0x9480, 0x94FC}, {0x9540, 0x957E},
    {0x9580, 0x95FC}, {0x9640, 0x967E}, {0x9680, 0x96FC}, {0x9740, 0x977E}, {0x9780, 0x97FC},
    {0x9840, 0x9872}};
constexpr int kRomBlockCount = static_cast<int>(sizeof kRomBlocks / sizeof kRomBlocks[0]);
static_assert(kRomBlockCount == 51);
// The double-byte ROM image is an 18-byte header, 4 bytes per block and 32 bytes per glyph (16
// rows of 2 bytes). This size is exactly the buffer readRomFont allocates for it.
static_assert(18 + 4 * kRomBlockCount + kRomKanjiGlyphs * 32 == kRomKanjiImage);

// One loaded font: the metrics parsed from its header and the whole file image that glyph offsets
// point into. freeSlot zeroes it, so an empty slot has a null image, size 0 and an empty name.
struct FontSlot {
    char name[9];
    uint8_t width, height;
    int glyphBytes;
    int blockCount;
    uint32_t dataOffset;
    uint8_t* image;   // the whole font file, owned by the slot
    uint32_t size;
};

// The look shared by all text; the default member values are the power-on state that freeFonts
// restores. Margins are pixels added to the pitches, while the top/left offsets only shift where
// glyphs land.
struct FontState {
    FontSlot slots[2];
    int charMargin = 2;
    int lineMargin = 4;
    int asciiTop = 0, asciiLeft = 0, kanjiTop = 0, kanjiLeft = 0;
    int zoomH = 0, zoomV = 0;
    int bold = 1;
};

FontState g_font;

bool anyInk(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return true;
    return false;
}

// Byte 16 is the code type (0 single-byte, 1 double-byte), so 17 bytes are the least a header
// needs for this test.
bool isFontx2(const uint8_t* p, size_t size, int codeType) {
    return size >= 17 && std::memcmp(p, "FONTX2", 6) == 0 && p[16] == codeType;
}

// Requires a version word of 0x0200 and a few fields that are zero or 0/1. 0x76 bytes cover the
// header up to the start of the character table that parseWinFnt reads.
bool isWinFnt(const uint8_t* p, size_t size) {
    return size >= 0x76 && le16(p) == 0x0200 && le16(p + 0x42) == 0 && p[0x75] == 0 && p[0x50] <= 1 &&
           p[0x51] <= 1 && p[0x52] <= 1;
}

// The single-byte slot takes FONTX2 code type 0 or a Windows raster font; the double-byte slot
// takes only FONTX2 code type 1.
bool headerFits(int slot, const uint8_t* p, size_t size) {
    return slot == kAsciiSlot ? isFontx2(p, size, 0) || isWinFnt(p, size) : isFontx2(p, size, 1);
}

// Compressed files need their decoders; they are recognised so that they fail cleanly.
bool isCompressed(const uint8_t* p, size_t size) { return packKind(p, size) != PACK_NONE; }

// ---- Glyph table ----

int zoomed(int size, int zoom) {
    // Negative zoom magnifies and positive zoom shrinks, rounding up. A size of 16 gives 32 at
    // zoom -1, (16 + 1) / 2 = 8 at zoom 1 and (16 + 2) / 3 = 6 at zoom 2.
    if (zoom < 0) return size * (1 - zoom);
    if (zoom > 0) return (size + zoom) / (zoom + 1);
    return size;
}

bool ensureGlyphTable() {
    // Allocated once and zeroed, so rows of a slot that has never loaded have height 0 and no ink,
    // which glyphBitmap treats as absent.
    if (glyphTable) return true;
    glyphTable = static_cast<Glyph*>(drawMalloc(sizeof(Glyph) * kGlyphCount));
    if (!glyphTable) return false;
    std::memset(glyphTable, 0, sizeof(Glyph) * kGlyphCount);
    return true;
}

void clearRows(int slot) {
    if (!glyphTable) return;
    // The single-byte slot owns indices [0, kFirstDoubleByteGlyph) and the double-byte slot the
    // rest, so freeing one font leaves the other's rows intact.
    const int first = slot == kAsciiSlot ? 0 : kFirstDoubleByteGlyph;
    const int last = slot == kAsciiSlot ? kFirstDoubleByteGlyph : kGlyphCount;
    std::memset(glyphTable + first, 0, sizeof(Glyph) * static_cast<size_t>(last - first));
}

// Every loader calls this first, so a failed load leaves the slot empty rather than still holding
// the previous font.
void freeSlot(int slot) {
    FontSlot& s = g_font.slots[slot];
    if (s.image) drawFree(s.image);
    s = {};
    clearRows(slot);
}

void setRow(Glyph& g, const FontSlot& s, uint32_t offset, int width) {
    // Bytes the bitmap spans: whole bytes per row times the slot height, e.g. a 12-wide, 16-high
    // glyph spans 2 * 16 = 32 bytes. GLYPH_INK is set only when one of them is nonzero, so blank
    // glyphs such as space are skipped when drawn.
    const size_t bytes = static_cast<size_t>((width + 7) / 8) * s.height;
    g = {};
    g.offset = offset;
    g.width = static_cast<uint8_t>(width);
    g.height = s.height;
    g.flags = width > 0 && anyInk(s.image + offset, bytes) ? GLYPH_INK : 0;
}

void copyName(FontSlot& s, const uint8_t* p, size_t available) {
    size_t n = 0;
    // Copies at most 8 characters, stopping at a zero byte or at the end of the available data;
    // name keeps a ninth byte for the terminator.
    for (; n < 8 && n < available && p[n]; ++n) s.name[n] = static_cast<char>(p[n]);
    s.name[n] = 0;
}

// ---- Font formats ----

// FONTX2, code type 0: 256 glyphs from offset 17.
int parseSingleFontx2(FontSlot& s) {
    const uint8_t* p = s.image;
    if (!isFontx2(p, s.size, 0) || p[14] == 0 || p[15] == 0) return -1;
    copyName(s, p + 6, 8);
    s.width = p[14];
    s.height = p[15];
    // Example: an 8x16 font takes 16 bytes a glyph, so code c starts at 17 + 16 * c.
    s.glyphBytes = (s.width + 7) / 8 * s.height;
    s.blockCount = 0;
    s.dataOffset = 17;
    for (int code = 0; code < kFirstDoubleByteGlyph; ++code) {
        const uint64_t offset = s.dataOffset + static_cast<uint64_t>(code) * s.glyphBytes;
        if (offset + s.glyphBytes > s.size) break;   // a short file simply ends the glyphs
        setRow(glyphTable[code], s, static_cast<uint32_t>(offset), s.width);
    }
    return 0;
}

// FONTX2, code type 1: N blocks of (start, end) codes; glyphs for every code of every block.
int parseDoubleFontx2(FontSlot& s) {
    const uint8_t* p = s.image;
    if (s.size < 18 || !isFontx2(p, s.size, 1) || p[14] == 0 || p[15] == 0) return -1;
    copyName(s, p + 6, 8);
    s.width = p[14];
    s.height = p[15];
    s.glyphBytes = (s.width + 7) / 8 * s.height;
    // Each block entry is 4 bytes from byte 18: the start code and end code, both little-endian.
    // The glyph data follows the table.
    s.blockCount = p[17];
    s.dataOffset = 18 + 4u * static_cast<uint32_t>(s.blockCount);
    // The block table must lie inside the file, else the header is rejected.
    if (s.dataOffset > s.size) return -1;
    // Glyphs are numbered consecutively across all blocks. A code that sjisGlyphIndex rejects
    // still uses up its glyph data, so later codes keep their offsets. Example: blocks
    // 0x8140-0x8142 and 0x8150-0x8150 give 0x8150 glyph number 3.
    uint64_t number = 0;
    for (int b = 0; b < s.blockCount; ++b) {
        const unsigned start = le16(p + 18 + 4 * b), end = le16(p + 20 + 4 * b);
        for (unsigned code = start; code <= end; ++code, ++number) {
            const uint64_t offset = s.dataOffset + number * static_cast<uint64_t>(s.glyphBytes);
            if (offset + s.glyphBytes > s.size) return 0;   // the rest of the codes have no glyph data
            const int index = sjisGlyphIndex(code >> 8, code & 0xFF);
            if (index >= 0) setRow(glyphTable[index], s, static_cast<uint32_t>(offset), s.width);
        }
    }
    return 0;
}

// Windows raster font, version 2.0, single-byte slot only.
int parseWinFnt(FontSlot& s) {
    uint8_t* p = s.image;
    if (!isWinFnt(p, s.size)) return -1;
    const unsigned height = le16(p + 0x58);
    unsigned width = le16(p + 0x56);
    if (width == 0) width = le16(p + 0x5D);   // proportional: the widest glyph
    // Width and height go into 8-bit fields of the slot and the glyph rows, so values above 255
    // are rejected; a zero height has no rows to draw.
    if (height == 0 || height > 255 || width > 255) return -1;
    const uint32_t face = le32(p + 0x69);
    // The face-name offset is followed only when it lies inside the file.
    if (face < s.size) copyName(s, p + face, s.size - face);
    s.width = static_cast<uint8_t>(width);
    s.height = static_cast<uint8_t>(height);
    s.glyphBytes = (s.width + 7) / 8 * s.height;
    s.blockCount = 0;
    s.dataOffset = le32(p + 0x71);
    // Character-table entry for code c: 4 bytes at 0x76 + 4 * (c - first), a 16-bit width followed
    // by a 16-bit bitmap offset.
    const int first = p[0x5F], last = p[0x60];
    // Room for the widest glyph: 32 byte columns (255 pixels) times 255 rows.
    uint8_t scratch[32 * 255];
    for (int code = first; code <= last; ++code) {
        const size_t entry = 0x76 + 4 * static_cast<size_t>(code - first);
        if (entry + 4 > s.size) break;
        const unsigned w = le16(p + entry), offset = le16(p + entry + 2);
        // Zero-width or oversized entries leave the code's row empty. So do bitmaps that run past
        // the end of the file (next check).
        if (w == 0 || w > 255) continue;
        const size_t columns = (w + 7) / 8, bytes = columns * height;
        if (offset + bytes > s.size) continue;
        // Wide glyphs are stored column by column; turn them into rows once, even when
        // several codes share one bitmap.
        bool done = false;
        for (int earlier = first; earlier < code && !done; ++earlier) {
            const Glyph& g = glyphTable[earlier];
            // An earlier code with a set row, the same bitmap offset and the same width means this
            // bitmap has already been turned into rows.
            done = g.height && g.offset == offset && g.width == w;
        }
        // Single-column glyphs are the same in both layouts. Example: width 12, height 16 gives 2
        // columns; file byte c * 16 + r becomes byte r * 2 + c, and the rows are then copied back
        // over the original bytes.
        if (columns > 1 && !done) {
            for (size_t c = 0; c < columns; ++c)
                for (size_t r = 0; r < height; ++r) scratch[r * columns + c] = p[offset + c * height + r];
            std::memcpy(p + offset, scratch, bytes);
        }
        // Offsets are used as the file gives them, from the start of the image, which is what
        // glyphBitmap adds them to.
        setRow(glyphTable[code], s, offset, static_cast<int>(w));
    }
    return 0;
}

// ---- Loading ----

// Reads a whole file into a new slot buffer, gzip and tek files unpacked. Returns 0 or -1.
int readFontFile(const char* path, FontSlot& s) {
    LoadedFile file;
    // Files above kMaxFontFile fail here. The buffer comes from draw memory, so freeSlot can later
    // release it with drawFree.
    if (loadFile(path, kMaxFontFile, drawMalloc, drawFree, LOAD_UNPACK, &file) < 0) return -1;
    // An empty file has no header; its buffer is released before failing.
    if (file.size == 0) {
        drawFree(file.data);
        return -1;
    }
    s.image = file.data;
    s.size = static_cast<uint32_t>(file.size);
    return 0;
}

// True when the file's first bytes carry a header this slot accepts.
bool headerPasses(const char* path, int slot) {
    // Only the first kHeaderProbe bytes are read, so a card whose file of that name is not a font
    // is passed over without loading it whole.
    const int fd = nopen(path, platform::FIO_O_RDONLY);
    if (fd < 0) return false;
    uint8_t header[kHeaderProbe];
    const int got = nreadChunked(fd, header, kHeaderProbe);
    nclose(fd);
    // A failed or empty read counts as no match.
    return got > 0 && headerFits(slot, header, static_cast<size_t>(got));
}

// Builds the ROM font image of a slot as a FONTX2 font from rom0:KROM.
int readRomFont(int slot, FontSlot& s) {
    const bool ascii = slot == kAsciiSlot;
    // The single-byte image has room for all 256 codes at 16 bytes each. The ROM supplies 95 of
    // them from code 0x20; the rest stay zero and so carry no ink.
    const uint32_t size = ascii ? 17 + 256 * 16 : kRomKanjiImage;
    const int glyphs = ascii ? kRomAsciiGlyphs : kRomKanjiGlyphs;
    const int rowBytes = ascii ? 1 : 2;
    // Bytes a glyph takes in the ROM: 15 rows of one byte (single-byte) or of two bytes
    // (double-byte).
    const int packed = kRomRows * rowBytes;
    const int fd = platform::open(kRomFontPath, platform::FIO_O_RDONLY);
    if (fd < 0) return -1;
    s.image = static_cast<uint8_t*>(drawMalloc(size));
    uint8_t* raw = static_cast<uint8_t*>(drawMalloc(static_cast<size_t>(glyphs) * packed));
    int rc = -1;
    // Both buffers, the seek and a full read must succeed. The single-byte glyphs start at
    // kRomAsciiOffset and the double-byte ones at 0. Otherwise nothing is built and rc stays -1.
    if (s.image && raw &&
        platform::lseek(fd, ascii ? static_cast<int>(kRomAsciiOffset) : 0, 0) >= 0 &&
        platform::read(fd, raw, glyphs * packed) == glyphs * packed) {
        uint8_t* p = s.image;
        std::memset(p, 0, size);
        std::memcpy(p, "FONTX2", 6);
        std::memcpy(p + 6, ascii ? "KROM" : "KROM_k", ascii ? 4 : 6);
        // Header in the form parseSingleFontx2 and parseDoubleFontx2 expect: width 8 or 16, height
        // 16, code type 0 or 1.
        p[14] = static_cast<uint8_t>(8 * rowBytes);
        p[15] = 16;
        p[16] = ascii ? 0 : 1;
        uint8_t* glyph0 = p + 17;
        if (!ascii) {
            p[17] = kRomBlockCount;
            for (int b = 0; b < kRomBlockCount; ++b) {
                // Start and end codes are written low byte first, the order le16 reads them back.
                p[18 + 4 * b] = static_cast<uint8_t>(kRomBlocks[b][0]);
                p[19 + 4 * b] = static_cast<uint8_t>(kRomBlocks[b][0] >> 8);
                p[20 + 4 * b] = static_cast<uint8_t>(kRomBlocks[b][1]);
                p[21 + 4 * b] = static_cast<uint8_t>(kRomBlocks[b][1] >> 8);
            }
            glyph0 = p + 18 + 4 * kRomBlockCount;
        } else {
            // The first ROM glyph is code 0x20, at offset 17 + 0x20 * 16.
            glyph0 += kRomAsciiFirst * 16;
        }
        // Fifteen rows a glyph in the ROM; the sixteenth stays empty.
        for (int g = 0; g < glyphs; ++g)
            std::memcpy(glyph0 + g * 16 * rowBytes, raw + g * packed, static_cast<size_t>(packed));
        s.size = size;
        rc = 0;
    }
    // The scratch buffer is always released. On failure the image is released too, so the slot is
    // left without one.
    platform::close(fd);
    if (raw) drawFree(raw);
    if (rc < 0 && s.image) {
        drawFree(s.image);
        s.image = nullptr;
    }
    return rc;
}

int parseSlot(int slot) {
    FontSlot& s = g_font.slots[slot];
    // A Windows raster header is tested first. Any other single-byte image goes to the FONTX2
    // parser, which rejects it if its header does not match.
    if (slot == kAsciiSlot) return isWinFnt(s.image, s.size) ? parseWinFnt(s) : parseSingleFontx2(s);
    return parseDoubleFontx2(s);
}

// Takes a slot's new image (already in s.image) and fills its glyph rows.
int installSlot(int slot) {
    // Marked before parsing because the slot's rows change either way: a new font on success, a
    // freed slot on failure.
    markFontCache();   // cached glyphs belong to the old font
    if (parseSlot(slot) < 0) {
        freeSlot(slot);
        // Metrics are recomputed on both paths so the pitches follow the slot's new, possibly
        // zero, width and height.
        recomputeTextMetrics();
        return -1;
    }
    recomputeTextMetrics();
    return 0;
}

int loadFont(int slot, const char* path) {
    freeSlot(slot);
    if (!path || !ensureGlyphTable()) {
        recomputeTextMetrics();
        return -1;
    }
    FontSlot& s = g_font.slots[slot];
    int rc;
    // Both names build the font from the ROM file instead of reading a font file.
    if (std::strcmp(path, "systemfont") == 0 || std::strcmp(path, kRomFontPath) == 0) {
        rc = readRomFont(slot, s);
    } else if (deviceOf(path) == DEV_MC && deviceUnit(path) < 0) {
        // Either card: the first whose file carries a font header.
        rc = -1;
        // A memory-card path without a unit: the part after its first three characters is tried on
        // each card in turn.
        static const char* const kCards[] = {"mc0:", "mc1:"};
        for (const char* card : kCards) {
            char full[kPathMax];
            std::snprintf(full, sizeof full, "%s%s", card, path + 3);
            // Only the first card with a matching header is read; if that read then fails, the
            // other card is not tried.
            if (headerPasses(full, slot)) {
                rc = readFontFile(full, s);
                break;
            }
        }
    } else {
        rc = readFontFile(path, s);
    }
    // Any read failure leaves the slot freed and the metrics recomputed for the empty slot.
    if (rc < 0) {
        freeSlot(slot);
        recomputeTextMetrics();
        return -1;
    }
    return installSlot(slot);
}

// ---- Drawing ----

uint32_t low24(uint32_t c) { return c & 0xFFFFFF; }

// One horizontal run: a point when it is one pixel wide, else a line (both ends drawn).
void drawRun(int x, int y, int length, uint32_t colour) {
    // Both ends are inclusive: a run of length 3 from x covers x..x+2.
    if (length == 1)
        drawPoint(x, y, colour);
    else
        drawLine(x, y, x + length - 1, y, colour);
}

// Draws a glyph's bitmap run by run: `flicker` selects the translucent copy one line lower.
void drawBitmapPass(const Glyph& g, const uint8_t* bitmap, int x, int y, uint32_t colour, bool flicker) {
    const int bytesPerRow = (g.width + 7) / 8;
    const int columns = g.width < kMaxRowBits ? g.width : kMaxRowBits;
    const int zh = g_font.zoomH, zv = g_font.zoomV;
    // Magnify repeats each pixel (zoom < 0) and step samples every step-th pixel (zoom > 0). At
    // zoomH -1 each sampled pixel is drawn 2 wide; at zoomH 1 every second column is read.
    const int magnifyX = zh < 0 ? 1 - zh : 1, stepX = zh > 0 ? zh + 1 : 1;
    const int magnifyY = zv < 0 ? 1 - zv : 1, stepY = zv > 0 ? zv + 1 : 1;
    const int shift = flicker ? 1 : 0;
    for (int r = 0; r < g.height; r += stepY) {
        // The zoomed row covers these lines of the whole picture; a field holds every
        // second one, so field rendering keeps the lines of its own parity at half height.
        const int firstLine = r / stepY * magnifyY;
        int lineY[kMaxLinesPerRow];
        int lines = 0;
        for (int l = firstLine; l < firstLine + magnifyY && lines < kMaxLinesPerRow; ++l) {
            if (!screen.fieldRendering)
                lineY[lines++] = l;
            else if ((l & 1) == (screen.drawBuffer & 1))
                lineY[lines++] = l / 2;
        }
        if (lines == 0) continue;
        const uint8_t* row = bitmap + static_cast<size_t>(r) * bytesPerRow;
        uint64_t bits = 0;
        // Row bytes are packed most significant first into one 64-bit word, so pixel c is bit 63 -
        // c. Only the first 8 bytes (64 pixels) are read.
        for (int b = 0; b < bytesPerRow && b < 8; ++b) bits |= static_cast<uint64_t>(row[b]) << (56 - 8 * b);
        // Sample the row: every stepX-th pixel of the first `columns`.
        int c = 0;
        int out = 0;   // sampled column
        while (c < columns) {
            // A clear pixel still advances both the source column and the sampled column.
            if (!(bits >> (63 - c) & 1)) {
                c += stepX;
                ++out;
                continue;
            }
            const int runStart = out;
            while (c < columns && (bits >> (63 - c) & 1)) {
                c += stepX;
                ++out;
            }
            // Run length in screen pixels. Bold adds one pixel on the right, so a 3-pixel run at
            // zoom 0 is drawn 4 wide.
            int length = (out - runStart) * magnifyX;
            if (g_font.bold) length += 1;
            // shift moves the flicker copy one line down.
            for (int l = 0; l < lines; ++l) drawRun(x + runStart * magnifyX, y + lineY[l] + shift, length, colour);
        }
    }
}

void drawBitmap(const Glyph& g, const uint8_t* bitmap, int x, int y, uint32_t colour) {
    // The translucent copy is drawn first so the opaque pass lands over it. The caller's blending
    // state is put back afterwards.
    if (screen.flickerControl) {
        const int before = screen.alpha;
        setAlpha(true);
        drawBitmapPass(g, bitmap, x, y, withAlpha(colour, screen.flickerAlpha), true);
        setAlpha(before != 0);
    }
    drawBitmapPass(g, bitmap, x, y, opaque(colour), false);
}

// One glyph in one colour: the cache when it holds the glyph in a text colour, else its
// compiled list, else its bitmap.
void drawGlyphOnce(int glyph, int x, int y, uint32_t colour, uint32_t colour2, const uint8_t* substitutes) {
    if (!substitutes) substitutes = kControlSubstitutes;
    if (glyph < 32) {
        // Code 0 is never drawn.
        if (glyph == 0) return;
        const bool disabled = getDisableCtrlChars() != 0;
        // The font's own control glyph is used when control characters are not disabled and either
        // that glyph has ink or glyph + 32 has none. Otherwise the substitute is drawn in colour2.
        const bool own = !disabled &&
                         ((glyphTable[glyph].flags & GLYPH_INK) || !(glyphTable[glyph + 32].flags & GLYPH_INK));
        if (!own) {
            // Both colours equal (a shadow pass) only draws marks meant for the highlight.
            if (!disabled && low24(colour) == low24(colour2) &&
                low24(colour) != low24(highlightTextColour()))
                return;
            glyph = substitutes[glyph];
            colour = colour2;
        }
    }
    const uint8_t* bitmap = glyphBitmap(glyph);
    const Glyph& g = glyphTable[glyph];
    // Unloaded slots and blank glyphs draw nothing.
    if (!bitmap || !(g.flags & GLYPH_INK)) return;
    // The cache and compiled lists are used only when fontScaling is 0. A false return from either
    // falls through to the bitmap.
    if (fontScaling == 0) {
        if ((g.flags & GLYPH_CACHED) && drawCachedGlyph(glyph, x, y, colour)) return;
        if (g.list && drawGlyphList(glyph, x, y, colour)) return;
    }
    countBitmapGlyph();
    drawBitmap(g, bitmap, x, y, colour);
}

void drawGlyphAt(int glyph, int x, int y, uint32_t colour, uint32_t colour2, const uint8_t* substitutes) {
    if (!glyphTable || glyph < 0 || glyph >= kGlyphCount) return;
    // A pending glyph-cache rebuild runs before the glyph is drawn.
    if (screen.glyphCacheStale) mkfontcache();
    // Over a wallpaper every glyph gets a shadow one pixel down and right, drawn first.
    if (wallpaperDisplayState() != 0) {
        const uint32_t shadow = shadowTextColour();
        drawGlyphOnce(glyph, x + 1, y + 1, shadow, shadow, substitutes);
    }
    drawGlyphOnce(glyph, x, y, colour, colour2, substitutes);
}

}  // namespace

// ---- Public: glyph table ----

int sjisGlyphIndex(unsigned lead, unsigned trail) {
    // Leads 0x81-0x9F and 0xE0-0xFC map to consecutive lead indices 0..30 and 31..59.
    const bool leadOk = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    if (!leadOk || trail < 0x40 || trail > 0xFC || trail == 0x7F) return -1;
    const int leadIndex = static_cast<int>(lead < 0xA1 ? lead - 0x81 : lead - 0xC1);
    // Trail 0x7F is skipped, so trails 0x40..0x7E map to 0..62 and 0x80..0xFC to 63..187. Example:
    // lead 0x82, trail 0xA0 gives kFirstDoubleByteGlyph + kTrailCodes + 95.
    const int trailIndex = static_cast<int>(trail < 0x80 ? trail - 0x40 : trail - 0x41);
    return kFirstDoubleByteGlyph + leadIndex * kTrailCodes + trailIndex;
}

const uint8_t* glyphBitmap(int index) {
    if (!glyphTable || index < 0 || index >= kGlyphCount) return nullptr;
    const FontSlot& s = g_font.slots[index < kFirstDoubleByteGlyph ? kAsciiSlot : kKanjiSlot];
    if (!s.image || glyphTable[index].height == 0) return nullptr;
    return s.image + glyphTable[index].offset;
}

// ---- Public: loading ----

int loadAsciiFont(const char* path) { return loadFont(kAsciiSlot, path); }
int loadKanjiFont(const char* path) { return loadFont(kKanjiSlot, path); }

// The data is copied into a new draw-memory buffer, so the caller keeps its own. Compressed data
// is refused because nothing is unpacked here.
int loadFontImage(int slot, const uint8_t* data, size_t size) {
    if (slot != kAsciiSlot && slot != kKanjiSlot) return -1;
    freeSlot(slot);
    if (!data || size == 0 || size > kMaxFontFile || isCompressed(data, size) || !ensureGlyphTable()) {
        recomputeTextMetrics();
        return -1;
    }
    FontSlot& s = g_font.slots[slot];
    s.image = static_cast<uint8_t*>(drawMalloc(size));
    if (!s.image) {
        recomputeTextMetrics();
        return -1;
    }
    std::memcpy(s.image, data, size);
    s.size = static_cast<uint32_t>(size);
    return installSlot(slot);
}

void freeFonts() {
    // The glyph cache is released before the slots and the glyph table.
    freeFontCache();
    freeSlot(kAsciiSlot);
    freeSlot(kKanjiSlot);
    if (glyphTable) drawFree(glyphTable);
    glyphTable = nullptr;
    // Margins, zoom and boldness go back to the power-on look with the fonts, so whatever
    // runs next starts from it.
    g_font = FontState{};
}

const char* fontName(int slot) {
    // An unknown slot gives ""; an unloaded slot's zeroed name is empty as well.
    if (slot != kAsciiSlot && slot != kKanjiSlot) return "";
    return g_font.slots[slot].name;
}

// ---- Public: metrics ----

void recomputeTextMetrics() {
    const FontSlot& a = g_font.slots[kAsciiSlot];
    const FontSlot& k = g_font.slots[kKanjiSlot];
    // Example: 8x16 single-byte and 16x16 double-byte fonts, margins 2 and 4, no zoom, give
    // charPitch 10, linePitch 20 and kanjiAdvance 2 * 2 + 16 = 20.
    charPitch = g_font.charMargin + zoomed(a.width, g_font.zoomH);
    if (charPitch < 1) charPitch = 1;
    int height = a.height > k.height ? a.height : k.height;
    // With field rendering the taller height is halved before zooming, rounding up unless
    // magnified: 15 gives 8, or 7 when zoomV < 0.
    if (screen.fieldRendering) height = g_font.zoomV >= 0 ? (height + 1) / 2 : height / 2;
    height = zoomed(height, g_font.zoomV);
    linePitch = height + g_font.lineMargin;
    if (linePitch < 1) linePitch = 1;
    kanjiAdvance = 2 * g_font.charMargin + zoomed(k.width, g_font.zoomH);
    // With a 448-line screen and linePitch 20: 22 rows, and topOffset (448 - 20 * 21) / 2 = 14.
    textRows = screen.height / linePitch;
    textColumns = screen.width / charPitch;
    topOffset = (screen.height - linePitch * (textRows - 1)) / 2;
}

int setFontMetric(int kind, int value) {
    value = std::clamp(value, -kMaxMargin, kMaxMargin);
    switch (kind) {
    case FONT_CHAR_MARGIN: g_font.charMargin = value; break;
    case FONT_LINE_MARGIN: g_font.lineMargin = value; break;
    // The four glyph offsets return without recomputing because they move glyphs, not pitches.
    case FONT_ASCII_MARGIN_TOP: g_font.asciiTop = value; return 0;
    case FONT_ASCII_MARGIN_LEFT: g_font.asciiLeft = value; return 0;
    case FONT_KANJI_MARGIN_TOP: g_font.kanjiTop = value; return 0;
    case FONT_KANJI_MARGIN_LEFT: g_font.kanjiLeft = value; return 0;
    // An unknown kind stores nothing and returns -1.
    default: return -1;
    }
    recomputeTextMetrics();
    return 0;
}

int getFontMetric(int kind) {
    switch (kind) {
    case FONT_CHAR_MARGIN: return g_font.charMargin;
    case FONT_LINE_MARGIN: return g_font.lineMargin;
    case FONT_ASCII_MARGIN_TOP: return g_font.asciiTop;
    case FONT_ASCII_MARGIN_LEFT: return g_font.asciiLeft;
    case FONT_KANJI_MARGIN_TOP: return g_font.kanjiTop;
    case FONT_KANJI_MARGIN_LEFT: return g_font.kanjiLeft;
    default: return -1;
    }
}

void setFontBold(int on) {
    // The cache is marked only on a real change, since the bold setting changes how runs are
    // drawn.
    if (g_font.bold != (on ? 1 : 0)) markFontCache();
    g_font.bold = on ? 1 : 0;
    recomputeTextMetrics();
}
int getFontBold() { return g_font.bold; }

void setFontZoom(int horizontal, int vertical) {
    // The clamp keeps magnifications within kMaxLinesPerRow lines a row.
    g_font.zoomH = std::clamp(horizontal, kMinZoom, kMaxZoom);
    g_font.zoomV = std::clamp(vertical, kMinZoom, kMaxZoom);
    recomputeTextMetrics();
}
int getFontZoomH() { return g_font.zoomH; }
int getFontZoomV() { return g_font.zoomV; }

int glyphWidth(int kind) {
    const FontSlot& a = g_font.slots[kAsciiSlot];
    const FontSlot& k = g_font.slots[kKanjiSlot];
    switch (kind) {
    case GLYPH_ASCII_WIDTH: return zoomed(a.width, g_font.zoomH);
    case GLYPH_ASCII_HEIGHT: return zoomed(a.height, g_font.zoomV);
    case GLYPH_KANJI_WIDTH: return zoomed(k.width, g_font.zoomH);
    case GLYPH_KANJI_HEIGHT: return zoomed(k.height, g_font.zoomV);
    default: return -1;
    }
}

void setDisableCtrlChars(int on) {
    // Both setters write straight into the settings record; effectiveMode reads language from it
    // on every string.
    setting->disable_ctrl_chars = on ? 1 : 0;
}
int getDisableCtrlChars() { return setting->disable_ctrl_chars ? 1 : 0; }
void setTextLanguage(int language) { setting->language = language; }

// ---- Public: drawing ----

void drawChar(int glyph, int x, int y, uint32_t colour, uint32_t colour2, const uint8_t* substitutes) {
    drawGlyphAt(glyph, x, y, colour, colour2, substitutes);
}

namespace {

struct Pen {
    int pitch, kanji;
};

// Pitches of a string, squeezed so that it ends before the right limit.
Pen penFor(const char* text, int x, int rightLimit) {
    // Example: charPitch 10 and ten characters from x 20 with right limit 100: 10 * 10 > 80, so
    // the pitch becomes 8 and the kanji advance 16. A limit of 0 or less never squeezes, and
    // length counts bytes, so a double-byte character counts twice.
    Pen pen{charPitch, kanjiAdvance};
    if (rightLimit > 0) {
        const int length = static_cast<int>(std::strlen(text));
        if (length > 0 && length * charPitch > rightLimit - x) {
            pen.pitch = (rightLimit - x) / length;
            if (pen.pitch < 0) pen.pitch = 0;
            pen.kanji = 2 * pen.pitch;
        }
    }
    return pen;
}

int effectiveMode(int mode) {
    if (mode == TEXT_BY_LANGUAGE) {
        const int language = setting->language;
        // Language 1 selects Shift JIS; any mode other than TEXT_SINGLE_BYTE is treated as Shift
        // JIS.
        return language == 1 ? TEXT_SJIS : TEXT_SINGLE_BYTE;
    }
    return mode == TEXT_SINGLE_BYTE ? TEXT_SINGLE_BYTE : TEXT_SJIS;
}

// Walks a string: each character's glyph, its pen x and advance; `accept` decides whether to
// draw it. Returns the x after the last character.
template <typename Accept>
int walkString(const char* text, int mode, int x, int y, uint32_t colour, uint32_t colour2,
               const uint8_t* substitutes, const Pen& pen, Accept accept) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    mode = effectiveMode(mode);
    while (*p) {
        // A lead byte at the end of the string, or a pair that sjisGlyphIndex rejects, is drawn as
        // one single-byte glyph.
        const int index = mode == TEXT_SJIS && p[1] ? sjisGlyphIndex(p[0], p[1]) : -1;
        if (index >= 0) {
            // The pen advances whether or not accept lets the character draw, so skipped
            // characters still take their space.
            if (accept(x, pen.kanji, true))
                drawGlyphAt(index, x + g_font.kanjiLeft, y + g_font.kanjiTop, colour, colour2, substitutes);
            x += pen.kanji;
            p += 2;
        } else {
            if (accept(x, pen.pitch, mode == TEXT_SJIS))
                drawGlyphAt(*p, x + g_font.asciiLeft, y + g_font.asciiTop, colour, colour2, substitutes);
            x += pen.pitch;
            p += 1;
        }
    }
    return x;
}

uint32_t secondColourFor(uint32_t colour) {
    // Text in the disable colour keeps that colour for substituted control characters; any other
    // text draws them in the highlight colour.
    return low24(colour) == low24(disableTextColour()) ? colour : highlightTextColour();
}

}  // namespace

int drawString(const char* text, int mode, int x, int y, uint32_t colour, uint32_t colour2,
               const uint8_t* substitutes, int rightLimit) {
    if (!text) return x;
    const Pen pen = penFor(text, x, rightLimit);
    // The screen test requires x in [0, screen.width). Single-byte characters in single-byte mode
    // skip the test and are always drawn.
    return walkString(text, mode, x, y, colour, colour2, substitutes, pen, [](int cx, int, bool screenTest) {
        return !screenTest || (cx >= 0 && cx < screen.width);
    });
}

int drawString(const char* text, int x, int y, uint32_t colour) {
    return drawString(text, TEXT_SJIS, x, y, colour, secondColourFor(colour), nullptr, 0);
}

int drawStringClipped(const char* text, int mode, int x, int y, uint32_t colour, int left, int right) {
    if (!text) return x;
    const Pen pen{charPitch, kanjiAdvance};
    return walkString(text, mode, x, y, colour, secondColourFor(colour), nullptr, pen,
                      [left, right](int cx, int advance, bool) { return cx >= left && cx + advance <= right; });
}

// ---- Markup strings ----

namespace {

constexpr int kColourStack = 32;
constexpr int kTabPixels = 12;
constexpr int kFraction = 128;   // x is kept in 1/128 pixel: eighths of eighths, sixteenths of eighths

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

int drawMarkupString(const char* text, int x, int y, const uint32_t* palette, int left, int right,
                     const uint8_t* widths) {
    if (!text || !palette) return x;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // Example: with a single-byte width of 8, a width entry of 6 advances 6 * 8 * 16 = 768 units,
    // 6 pixels.
    const int asciiUnit = glyphWidth(GLYPH_ASCII_WIDTH);    // single-byte widths are eighths of this
    const int kanjiUnit = glyphWidth(GLYPH_KANJI_WIDTH);    // double-byte widths are sixteenths of this
    // Digit escapes read palette entries 0..9; text starts in entry 1.
    uint32_t colour = opaque(palette[1]);
    uint32_t stack[kColourStack];
    int depth = 0;
    bool underline = false, greyNext = false;
    int64_t fx = static_cast<int64_t>(x) * kFraction;
    // Pushes past 32 are dropped while the colour still changes; a pop on an empty stack keeps the
    // current colour.
    auto push = [&] {
        if (depth < kColourStack) stack[depth++] = colour;
    };
    auto pop = [&] {
        if (depth > 0) colour = stack[--depth];
    };
    // Codes of 128 and above move the pen right by (code - 128) eighths of the single-byte width:
    // 0x84 at width 8 advances 4 pixels.
    auto modifier = [&](unsigned char code) {
        if (code == 'u')
            underline = true;
        else if (code == 'U')
            underline = false;
        else if (code >= 128)
            fx += static_cast<int64_t>(code - 128) * asciiUnit * (kFraction / 8);
    };
    auto underlineSpan = [&](int from, int to) {
        if (!underline || to <= from) return;
        if (from < left) from = left;
        if (to > right) to = right;
        if (to <= from) return;
        // The underline runs along the last line of the text row, drawn up to to - 1 because
        // drawLine includes both ends.
        const int uy = y + linePitch - 1;
        drawLine(from, uy, to - 1, uy, colour);
        if (screen.flickerControl) {
            const int before = screen.alpha;
            setAlpha(true);
            drawLine(from, uy + 1, to - 1, uy + 1, withAlpha(colour, screen.flickerAlpha));
            setAlpha(before != 0);
        }
    };
    while (*p) {
        const unsigned char c = *p;
        if (c == 27) {
            const unsigned char code = p[1];
            // An escape at the very end of the string ends drawing.
            if (!code) break;
            p += 2;
            if (code >= '0' && code <= '9') {
                push();
                colour = opaque(palette[code - '0']);
            } else if (code == '#') {
                uint32_t rgb = 0;
                int digits = 0;
                for (; digits < 6 && hexValue(p[digits]) >= 0; ++digits) rgb = rgb << 4 | hexValue(p[digits]);
                // Only the escape and '#' are consumed. Any digits found stay in the text and are
                // drawn as characters.
                if (digits < 6) continue;   // an incomplete colour is dropped with its escape
                p += 6;
                // Nothing is pushed here, so a later pop returns to the colour saved by the last
                // digit or grey escape.
                colour = opaque(rgb);
                // The byte after the six digits, if any, is always taken as a modifier.
                if (*p) modifier(*p++);
            } else if (code == '@') {
                pop();
            } else if (code == 3) {
                push();
                colour = opaque(platform::rgba(0x80, 0x80, 0x80));
                // The grey holds for the next printable character only; tabs and control bytes in
                // between leave it on.
                greyNext = true;
            } else {
                modifier(code);
            }
            continue;
        }
        if (c == '\t') {
            const int from = static_cast<int>(fx / kFraction);
            // A tab advances 12 pixels and is underlined like a character.
            fx += kTabPixels * kFraction;
            underlineSpan(from, static_cast<int>(fx / kFraction));
            ++p;
            continue;
        }
        if (c < 32) {
            ++p;
            continue;
        }
        const int index = p[1] ? sjisGlyphIndex(p[0], p[1]) : -1;
        const bool kanji = index >= 0;
        const int glyph = kanji ? index : c;
        // widths is indexed by glyph index, in eighths (single-byte) or sixteenths (double-byte)
        // of the glyph width; without it the full width is used. A zero width neither draws nor
        // advances.
        const int width = widths ? widths[glyph] : kanji ? 16 : 8;
        p += kanji ? 2 : 1;
        if (width > 0) {
            const int cx = static_cast<int>(fx / kFraction);
            const int64_t advance = kanji ? static_cast<int64_t>(width) * kanjiUnit * (kFraction / 16)
                                          : static_cast<int64_t>(width) * asciiUnit * (kFraction / 8);
            // Clipping tests only where the glyph starts. The pen and underline advance either
            // way.
            if (cx >= left && cx < right) {
                if (kanji) {
                    drawGlyphAt(glyph, cx + g_font.kanjiLeft, y + g_font.kanjiTop, colour, colour, nullptr);
                } else {
                    // Centre the glyph in its advance: (8 - width) / 2 eighths to the left.
                    const int64_t gx = fx - static_cast<int64_t>(8 - width) * asciiUnit * (kFraction / 16);
                    // Example: width 6 with a single-byte width of 8 moves the glyph 2 * 8 * 8 =
                    // 128 units, one pixel left.
                    drawGlyphAt(glyph, static_cast<int>(gx / kFraction) + g_font.asciiLeft, y + g_font.asciiTop,
                                colour, colour, nullptr);
                }
            }
            fx += advance;
            underlineSpan(cx, static_cast<int>(fx / kFraction));
        }
        // The grey is popped after the next character even when its width is zero.
        if (greyNext) {
            greyNext = false;
            pop();
        }
    }
    // The pen is returned in whole pixels, with its fraction dropped.
    return static_cast<int>(fx / kFraction);
}

}  // namespace koru
