// Glyph cache and compiled glyph lists. Log prefix "mkfontcache: ".
#include "display/fontcache.h"

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "display/screenshot.h"
#include "platform/platform.h"
#include "display/adjust.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstring>

namespace koru {

namespace {

constexpr int kMaxColumns = 64;          // the bitmap path draws at most 64 pixels of a row
constexpr int kMaxElements = 255;        // a glyph's element count is 8 bits
constexpr int kElementBytes = 8;
constexpr uint32_t kListLimit = kFontCacheListBytes - kElementBytes;   // 0x1FFF8
constexpr int kTableStep = 256;
constexpr int kTableBytes = 16 * 4;
constexpr uint8_t kInkAlpha = 0x80;

enum : uint8_t { ELEMENT_POINT = 1, ELEMENT_LINE = 2, ELEMENT_PAIR = 3 };
enum : uint8_t { CELL_EMPTY = 0, CELL_INK = 1, CELL_SHADOW = 2 };
enum : int { GROUP_NORMAL = 0, GROUP_HIGHLIGHT = 8, GROUP_SHADOW = 16 };

struct Range {
    int first, count;
};

// Glyphs given lists, in this order: what screens show most comes first.
constexpr int kListSymbols[] = {346, 318, 353, 351, 283};   // ○ × △ □ ー
constexpr Range kListRanges[] = {{359, 4},   {914, 32},    {632, 86},   {538, 86},
                                 {257, 281}, {1666, 2965}, {257, 1439}, {4571, 4809}};
// Glyphs placed in the texture, after the single-byte ones.
constexpr Range kCacheRanges[] = {{359, 4}, {632, 86}, {538, 86}, {257, 281}, {1666, 2965}, {257, 9215}};

struct CacheState {
    uint8_t* texture = nullptr;   // main-memory copy, kFontCacheTextureBytes
    uint8_t* lists = nullptr;     // kFontCacheListBytes
    uint32_t listUsed = 0;
    int width = 0, height = 0;    // texture size; 0 = no cache
    uint32_t textureAddress = 0, clutAddress = 0;
    int clutStep = kTableStep;
    // placement
    int x = 0, y = 0, tallest = 0, plane = 0;
    // colour tables and what they were made from
    uint32_t tables[kFontCacheTables][16] = {};
    uint32_t tableColour[3] = {};
    int tableFlicker = -1, tableFlickerAlpha = -1;
    // colour memo
    bool memoValid = false;
    uint32_t memoColour = 0;
    int memoGroup = -1;
    FontCacheInfo info{};
};
CacheState g_cache;

int columnsOf(const Glyph& g) { return std::min<int>(g.width, kMaxColumns); }

bool bitAt(const uint8_t* bitmap, int bytesPerRow, int r, int c) {
    return bitmap[static_cast<size_t>(r) * bytesPerRow + c / 8] & (0x80 >> (c % 8));
}

void clearGlyphs() {
    if (!glyphTable) return;
    for (int i = 0; i < kGlyphCount; ++i) {
        Glyph& g = glyphTable[i];
        g.flags &= static_cast<uint8_t>(~GLYPH_CACHED);
        g.list = nullptr;
        g.elementCount = 0;
        g.cacheX = 0;
        g.cacheY = 0;
        g.cachePlane = 0;
    }
}

// ---- Compiled lists ----

struct ListBuilder {
    uint8_t grid[256][kMaxColumns + 1];
    bool used[256][kMaxColumns + 1];
};
ListBuilder g_builder;

// Builds glyph `index`'s list at the end of the buffer. False when it gets none.
bool buildList(int index) {
    Glyph& g = glyphTable[index];
    const uint8_t* bitmap = glyphBitmap(index);
    if (!bitmap || !(g.flags & GLYPH_INK) || g.list) return false;
    const bool bold = getFontBold() != 0;
    const bool flicker = screen.flickerControl != 0;
    const int columns = columnsOf(g);
    const int bytesPerRow = (g.width + 7) / 8;
    const int rows = g.height + (flicker ? 1 : 0);
    const int cols = columns + (bold ? 1 : 0);
    // Cell coordinates (one past the end included) must fit a byte.
    if (rows > 255 || cols > 255 || columns <= 0) return false;
    ListBuilder& b = g_builder;
    for (int r = 0; r < rows; ++r) {
        std::memset(b.grid[r], CELL_EMPTY, static_cast<size_t>(cols));
        std::memset(b.used[r], 0, static_cast<size_t>(cols));
    }
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (!bitAt(bitmap, bytesPerRow, r, c)) continue;
            b.grid[r][c] = CELL_INK;
            if (bold) b.grid[r][c + 1] = CELL_INK;
        }
        // Ink of this row casts the flicker shadow on the next; the next row's own ink
        // replaces it when that row is marked.
        if (flicker)
            for (int c = 0; c < cols; ++c)
                if (b.grid[r][c] == CELL_INK) b.grid[r + 1][c] = CELL_SHADOW;
    }
    const uint8_t shadowAlpha = static_cast<uint8_t>(std::min(screen.flickerAlpha, 0x7F));
    uint8_t* const start = g_cache.lists + g_cache.listUsed;
    uint8_t* out = start;
    int count = 0;
    int waiting[3] = {-1, -1, -1};   // a lone point of each kind waiting for a partner
    auto add = [&](uint8_t kind, uint8_t cell, int x1, int y1, int x2, int y2) -> bool {
        if (count >= kMaxElements || out + kElementBytes > g_cache.lists + kFontCacheListBytes) return false;
        out[0] = kind;
        out[1] = cell == CELL_INK ? kInkAlpha : shadowAlpha;
        out[2] = static_cast<uint8_t>(x1);
        out[3] = static_cast<uint8_t>(y1);
        out[4] = static_cast<uint8_t>(x2);
        out[5] = static_cast<uint8_t>(y2);
        out[6] = static_cast<uint8_t>(index >> 8);
        out[7] = static_cast<uint8_t>(index & 0xFF);
        out += kElementBytes;
        ++count;
        return true;
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const uint8_t kind = b.grid[r][c];
            if (kind == CELL_EMPTY || b.used[r][c]) continue;
            // Stretches count only cells not yet drawn, so no cell is drawn twice (the
            // translucent shadow must be laid once).
            int c2 = c;
            while (c2 < cols && b.grid[r][c2] == kind && !b.used[r][c2]) ++c2;
            int r2 = r;
            while (r2 < rows && b.grid[r2][c] == kind && !b.used[r2][c]) ++r2;
            const int hn = c2 - c, vn = r2 - r;
            bool ok = true;
            if (hn >= vn && hn >= 2) {
                ok = add(ELEMENT_LINE, kind, c, r, c2, r);
                for (int i = c; i < c2; ++i) b.used[r][i] = true;
            } else if (vn > hn) {
                ok = add(ELEMENT_LINE, kind, c, r, c, r2);
                for (int i = r; i < r2; ++i) b.used[i][c] = true;
            } else if (waiting[kind] >= 0) {
                uint8_t* e = start + waiting[kind] * kElementBytes;
                e[0] = ELEMENT_PAIR;
                e[4] = static_cast<uint8_t>(c);
                e[5] = static_cast<uint8_t>(r);
                waiting[kind] = -1;
                b.used[r][c] = true;
            } else {
                waiting[kind] = count;
                ok = add(ELEMENT_POINT, kind, c, r, 0, 0);
                b.used[r][c] = true;
            }
            if (!ok) return false;   // its space goes to the next glyph
        }
    }
    if (count == 0) return false;
    g.list = start;
    g.elementCount = static_cast<uint8_t>(count);
    g_cache.listUsed += static_cast<uint32_t>(count * kElementBytes);
    return true;
}

void buildLists() {
    if (!g_cache.lists) {
        g_cache.lists = static_cast<uint8_t*>(drawMalloc(kFontCacheListBytes));
        if (!g_cache.lists) return;
    }
    g_cache.listUsed = 0;
    auto full = [] { return kFontCacheListBytes - g_cache.listUsed <= static_cast<uint32_t>(kElementBytes); };
    int listed = 0;
    for (int code = 0x21; code <= 0x7E && !full(); ++code) listed += buildList(code);
    for (int index : kListSymbols)
        if (!full()) listed += buildList(index);
    for (const Range& range : kListRanges)
        for (int i = range.first; i < range.first + range.count && i < kGlyphCount && !full(); ++i)
            listed += buildList(i);
    g_cache.info.listedGlyphs = listed;
    g_cache.info.listBytes = static_cast<int>(g_cache.listUsed);
    platform::dbgprintf("mkfontcache: used %d bytes, remain %d bytes\n", static_cast<int>(g_cache.listUsed),
                        static_cast<int>(kListLimit) - static_cast<int>(g_cache.listUsed));
}

// ---- Texture ----

void setTexel(int x, int y, int plane) {
    const uint32_t texel = static_cast<uint32_t>(x) + static_cast<uint32_t>(y) * static_cast<uint32_t>(g_cache.width);
    uint8_t& byte = g_cache.texture[texel / 2];
    byte |= static_cast<uint8_t>((1u << plane) << ((texel & 1) ? 4 : 0));
}

// Places glyph `index` in the texture. False when it is not cached; `stop` is set once the
// planes are full.
bool placeGlyph(int index, bool& stop) {
    Glyph& g = glyphTable[index];
    const uint8_t* bitmap = glyphBitmap(index);
    if (!bitmap || !(g.flags & GLYPH_INK) || (g.flags & GLYPH_CACHED)) return false;
    const bool bold = getFontBold() != 0;
    const int columns = columnsOf(g);
    const int a = columns + (bold ? 1 : 0);
    const int h = g.height;
    const int W = g_cache.width, H = g_cache.height;
    if (a > W || h > H || columns <= 0) return false;
    if (g_cache.x + a > W || g_cache.x + a == 1024) {
        g_cache.y += g_cache.tallest;
        g_cache.x = 0;
        g_cache.tallest = 0;
    }
    if (g_cache.y + h > H) {
        g_cache.y = 0;
        g_cache.x = 0;
        g_cache.tallest = 0;
        if (++g_cache.plane >= 4) {
            stop = true;
            return false;
        }
    }
    g.flags |= GLYPH_CACHED;
    g.cacheX = static_cast<uint32_t>(g_cache.x);
    g.cacheY = static_cast<uint16_t>(g_cache.y);
    g.cachePlane = static_cast<uint16_t>(g_cache.plane);
    g_cache.tallest = std::max(g_cache.tallest, h);
    const int bytesPerRow = (g.width + 7) / 8;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < columns; ++c) {
            if (!bitAt(bitmap, bytesPerRow, r, c)) continue;
            setTexel(g_cache.x + c, g_cache.y + r, g_cache.plane);
            if (bold) setTexel(g_cache.x + c + 1, g_cache.y + r, g_cache.plane);
        }
    g_cache.x += a;
    return true;
}

void placeGlyphs() {
    bool stop = false;
    int cached = 0;
    auto place = [&](int index) {
        if (!stop && index < kGlyphCount) cached += placeGlyph(index, stop);
    };
    for (int code = 0x21; code <= 0x7E; ++code) place(code);
    for (int code = 0xA1; code <= 0xDF; ++code) place(code);
    for (int index : kListSymbols) place(index);
    for (const Range& range : kCacheRanges)
        for (int i = range.first; i < range.first + range.count && !stop; ++i) place(i);
    g_cache.info.cachedGlyphs = cached;
}

struct TextureSize {
    int width, height;
};

// The texture size for the free video memory; 0 x 0 when no cache fits. The colour tables
// must fit after the texture too, so a size whose tables would not is stepped down.
TextureSize chooseTexture(int64_t freeBytes) {
    constexpr TextureSize kSizes[] = {{1024, 512}, {1024, 128}, {256, 128}, {128, 128}};
    int first;
    if (freeBytes <= 0) return {0, 0};
    if (freeBytes > 0x42000)
        first = 0;
    else if (freeBytes > 0x12000)
        first = 1;
    else if (screen.fbAddress[1] != 0 && screen.height >= 537)
        first = 3;
    else
        first = 2;
    for (int i = first; i < 4; ++i) {
        const int64_t bytes = int64_t{kSizes[i].width} * kSizes[i].height / 2;
        if (bytes + int64_t{kFontCacheTables - 1} * kTableStep + kTableBytes <= freeBytes) return kSizes[i];
    }
    return {0, 0};
}

// Texture planes one below the other, one bit a texel, black and white.
void dumpTexture() {
    const int W = g_cache.width, H = g_cache.height;
    const size_t rowBytes = static_cast<size_t>(W) / 8;
    auto* bits = static_cast<uint8_t*>(drawMalloc(rowBytes * static_cast<size_t>(4 * H)));
    if (!bits) return;
    std::memset(bits, 0, rowBytes * static_cast<size_t>(4 * H));
    for (int plane = 0; plane < 4; ++plane)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t texel = static_cast<uint32_t>(x + y * W);
                const int nibble = (g_cache.texture[texel / 2] >> ((texel & 1) ? 4 : 0)) & 15;
                if (nibble & (1 << plane))
                    bits[static_cast<size_t>(plane * H + y) * rowBytes + static_cast<size_t>(x / 8)] |=
                        static_cast<uint8_t>(0x80 >> (x % 8));
            }
    const uint64_t palette[2] = {0x80000000u, 0x80FFFFFFu};
    writeBmp(bits, W, 4 * H, 1, palette, "host:/texture.bmp");
    drawFree(bits);
}

int groupOf(uint32_t colour) {
    const uint32_t c = colour & 0xFFFFFF;
    if (g_cache.memoValid && g_cache.memoColour == c) return g_cache.memoGroup;
    int group = -1;
    if (c == (normalTextColour() & 0xFFFFFF))
        group = GROUP_NORMAL;
    else if (c == (shadowTextColour() & 0xFFFFFF))
        group = GROUP_SHADOW;
    else if (c == (highlightTextColour() & 0xFFFFFF))
        group = GROUP_HIGHLIGHT;
    g_cache.memoValid = true;
    g_cache.memoColour = c;
    g_cache.memoGroup = group;
    return group;
}

// The tables follow the colour settings and flicker: when any changed since they were
// sent, they are made and sent again before the next cached glyph.
void refreshTablesIfStale() {
    if (g_cache.tableColour[0] != normalTextColour() || g_cache.tableColour[1] != highlightTextColour() ||
        g_cache.tableColour[2] != shadowTextColour() || g_cache.tableFlicker != screen.flickerControl ||
        g_cache.tableFlickerAlpha != screen.flickerAlpha)
        fontCacheUpload(1);
}

// Zoom helpers shared by both drawing ways.
int magnification(int zoom) { return zoom < 0 ? 1 - zoom : 1; }
int shrink(int zoom) { return zoom > 0 ? zoom + 1 : 1; }
int ceilDiv(int a, int b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Pixel range [from, to) that cells [a, b) cover at a zoom: magnified cells repeat, shrunk
// ones keep every n-th cell (the bitmap path's sampling).
void zoomRange(int a, int b, int zoom, int& from, int& to) {
    if (zoom < 0) {
        from = a * magnification(zoom);
        to = b * magnification(zoom);
    } else if (zoom > 0) {
        from = ceilDiv(a, shrink(zoom));
        to = ceilDiv(b, shrink(zoom));
    } else {
        from = a;
        to = b;
    }
}

}  // namespace

// ---- Public ----

void markFontCache() { screen.glyphCacheStale = 1; }

int mkfontcache() {
    if (!glyphTable) return 0;
    clearGlyphs();
    g_cache.memoValid = false;
    screen.glyphCacheStale = 0;
    g_cache.width = g_cache.height = 0;
    g_cache.listUsed = 0;
    g_cache.info = {0, 0, 0, 0, 0, 0, 0, g_cache.info.drawnCached, g_cache.info.drawnListed,
                    g_cache.info.drawnBitmap};
    if (fontScaling != 0) return 0;
    if (setting->fontcache == 0) {
        platform::dbgprintf("mkfontcache: fontcache disabled\n");
        return 0;
    }
    buildLists();

    const int64_t freeBytes = int64_t{platform::kVideoMemorySize} - int64_t{screen.textureBase};
    const TextureSize size = chooseTexture(freeBytes);
    if (size.width > 0 && !g_cache.texture)
        g_cache.texture = static_cast<uint8_t*>(drawMalloc(kFontCacheTextureBytes));
    if (size.width > 0 && g_cache.texture) {
        g_cache.width = size.width;
        g_cache.height = size.height;
        const uint32_t textureBytes = static_cast<uint32_t>(size.width * size.height / 2);
        std::memset(g_cache.texture, 0, textureBytes);
        g_cache.x = g_cache.y = g_cache.tallest = g_cache.plane = 0;
        placeGlyphs();
        g_cache.textureAddress = screen.textureBase;
        g_cache.clutAddress = g_cache.textureAddress + textureBytes;
        g_cache.clutStep = kTableStep;
        platform::dbgprintf("vram remain   : %8d bytes\ntexture buffer: %08X,%8d bytes\ntexture clut  : %08X\n",
                            static_cast<int>(freeBytes), g_cache.textureAddress, static_cast<int>(textureBytes),
                            g_cache.clutAddress);
        g_cache.info.textureWidth = size.width;
        g_cache.info.textureHeight = size.height;
        g_cache.info.textureAddress = g_cache.textureAddress;
        g_cache.info.clutAddress = g_cache.clutAddress;
        fontCacheUpload(7);
        if (pads.pressed & PAD_R1) dumpTexture();
    }
    return static_cast<int>(g_cache.listUsed);
}

void fontCacheUpload(int parts) {
    if (g_cache.width == 0 || !g_cache.texture) return;
    const uint32_t colours[3] = {normalTextColour(), highlightTextColour(), shadowTextColour()};
    const int groups[3] = {GROUP_NORMAL, GROUP_HIGHLIGHT, GROUP_SHADOW};
    const int flickerAlpha = screen.flickerControl ? screen.flickerAlpha : 0x80;
    for (int i = 0; i < 3; ++i) {
        const uint32_t rgb = colours[i] & 0xFFFFFF;
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 16; ++j) {
                const bool set = (j >> k) & 1;
                g_cache.tables[groups[i] + k][j] = set ? withAlpha(rgb, 0x80) : withAlpha(rgb, 0);
                g_cache.tables[groups[i] + 4 + k][j] = set ? withAlpha(rgb, flickerAlpha) : withAlpha(rgb, 0);
            }
        g_cache.tableColour[i] = colours[i];
    }
    g_cache.tableFlicker = screen.flickerControl;
    g_cache.tableFlickerAlpha = screen.flickerAlpha;
    g_cache.memoValid = false;
    if (parts & 1)
        for (int t = 0; t < kFontCacheTables; ++t)
            uploadTexture(g_cache.clutAddress + static_cast<uint32_t>(t * g_cache.clutStep), 16,
                          platform::GS_PSM_CT32, 0, 0, 16, 1, g_cache.tables[t]);
    if (parts & 2)
        uploadTexture(g_cache.textureAddress, g_cache.width, platform::GS_PSM_T4, 0, 0, g_cache.width,
                      g_cache.height, g_cache.texture);
    // Part 4: sprites name the cache texture themselves, so there is no texture state to set.
}

bool drawCachedGlyph(int glyph, int x, int y, uint32_t colour) {
    if (g_cache.width == 0 || !glyphTable || glyph < 0 || glyph >= kGlyphCount) return false;
    const Glyph& g = glyphTable[glyph];
    if (!(g.flags & GLYPH_CACHED)) return false;
    refreshTablesIfStale();
    const int group = groupOf(colour);
    if (group < 0) return false;
    const bool bold = getFontBold() != 0;
    const int zh = getFontZoomH(), zv = getFontZoomV();
    // A bold glyph's extra column is one pixel whatever the zoom, which a scaled sprite of
    // the bold texels cannot give; such glyphs take a list or the bitmap.
    if (bold && zh != 0) return false;
    const bool field = screen.fieldRendering != 0;
    const int mv = magnification(zv);
    if (field && mv > 1 && (mv & 1)) return false;   // odd magnification cannot split into fields

    const int columns = columnsOf(g) + (bold ? 1 : 0);
    const int h = g.height;
    const int cx = static_cast<int>(g.cacheX), cy = g.cacheY;
    // Horizontal: sprite [x1, x2) and texels [u1, u2), sixteenths; every pixel centre samples
    // the column the bitmap path would draw there.
    int x1 = 16 * x, x2, u1, u2;
    if (zh < 0) {
        x2 = 16 * (x + columns * magnification(zh));
        u1 = 16 * cx;
        u2 = 16 * (cx + columns);
    } else if (zh > 0) {
        const int k = shrink(zh);
        const int out = ceilDiv(columns, k);
        x2 = 16 * (x + out);
        u1 = 16 * cx - 8 * k;
        u2 = u1 + 16 * k * out;
    } else {
        x2 = 16 * (x + columns);
        u1 = 16 * cx;
        u2 = 16 * (cx + columns);
    }
    // Vertical, for the whole picture or for the field being drawn.
    int y1 = 16 * y, y2, v1, v2;
    if (!field) {
        if (zv < 0) {
            y2 = 16 * (y + h * mv);
            v1 = 16 * cy;
            v2 = 16 * (cy + h);
        } else if (zv > 0) {
            const int k = shrink(zv);
            const int out = ceilDiv(h, k);
            y2 = 16 * (y + out);
            v1 = 16 * cy - 8 * k;
            v2 = v1 + 16 * k * out;
        } else {
            y2 = 16 * (y + h);
            v1 = 16 * cy;
            v2 = 16 * (cy + h);
        }
    } else {
        // Field line j shows picture line 2j + parity.
        const int parity = screen.drawBuffer & 1;
        const int full = zv < 0 ? h * mv : zv > 0 ? ceilDiv(h, shrink(zv)) : h;
        const int lines = (full - parity + 1) / 2;
        if (lines <= 0) return true;
        y2 = 16 * (y + lines);
        if (zv < 0) {
            const int q = mv / 2;   // 2 picture lines a field line: a magnification of mv / 2
            v1 = 16 * cy;
            v2 = 16 * cy + 16 * lines / q;
        } else {
            const int k = shrink(zv);
            v1 = 16 * cy + 16 * parity * k - 16 * k;
            v2 = v1 + 32 * k * lines;
        }
    }
    Texture texture{};
    texture.address = g_cache.textureAddress;
    texture.rowWidth = g_cache.width;
    texture.width = g_cache.width;
    texture.height = g_cache.height;
    texture.psm = platform::GS_PSM_T4;
    texture.modulate = false;
    auto table = [&](int t) { return g_cache.clutAddress + static_cast<uint32_t>(t * g_cache.clutStep); };
    const int before = screen.alpha;
    setAlpha(true);
    if (screen.flickerControl) {
        texture.clutAddress = table(group + 4 + g.cachePlane);
        drawSprite16(texture, x1, y1 + 16, x2, y2 + 16, u1, v1, u2, v2, kOpaque);
    }
    texture.clutAddress = table(group + g.cachePlane);
    drawSprite16(texture, x1, y1, x2, y2, u1, v1, u2, v2, kOpaque);
    setAlpha(before != 0);
    ++g_cache.info.drawnCached;
    return true;
}

bool drawGlyphList(int glyph, int x, int y, uint32_t colour) {
    if (!glyphTable || glyph < 0 || glyph >= kGlyphCount) return false;
    const Glyph& g = glyphTable[glyph];
    if (!g.list || g.elementCount == 0) return false;
    const bool bold = getFontBold() != 0;
    const int zh = getFontZoomH(), zv = getFontZoomV();
    if (bold && zh != 0) return false;   // as for the cache: the bold column stays one pixel
    const bool field = screen.fieldRendering != 0;
    const uint8_t* e = g.list;
    const int n = g.elementCount;
    const int before = screen.alpha;
    if (zh == 0 && zv == 0 && !field) {
        // Whole cells: ink opaque, the flicker shadow translucent, each cell drawn once.
        if (screen.flickerControl) setAlpha(true);
        for (int i = 0; i < n; ++i, e += kElementBytes) {
            const bool ink = e[1] == kInkAlpha;
            if (!ink && !screen.flickerControl) continue;
            const uint32_t c = ink ? opaque(colour) : withAlpha(colour, screen.flickerAlpha);
            const int ex1 = x + e[2], ey1 = y + e[3];
            switch (e[0]) {
            case ELEMENT_POINT: drawPoint(ex1, ey1, c); break;
            case ELEMENT_PAIR: drawPoints2(ex1, ey1, c, x + e[4], y + e[5], c); break;
            default:
                if (e[5] == e[3])
                    fillRect(ex1, ey1, x + e[4], ey1 + 1, c);
                else
                    fillRect(ex1, ey1, ex1 + 1, y + e[5], c);
                break;
            }
        }
        setAlpha(before != 0);
        ++g_cache.info.drawnListed;
        return true;
    }
    // Zoomed or field-rendered: every ink cell range becomes the rectangle of pixels that the
    // bitmap path fills for it; the flicker copy is the whole ink again, one line lower.
    const int parity = screen.drawBuffer & 1;
    auto cellRect = [&](int cx1, int cy1, int cx2, int cy2, int shift, uint32_t c) {
        int px1, px2, ly1, ly2;
        zoomRange(cx1, cx2, zh, px1, px2);
        zoomRange(cy1, cy2, zv, ly1, ly2);
        if (field) {
            // Picture lines [ly1, ly2) of this field's parity, as field lines.
            ly1 = (ly1 - parity + 1) >> 1;
            ly2 = (ly2 - parity + 1) >> 1;
        }
        if (px1 < px2 && ly1 < ly2) fillRect(x + px1, y + ly1 + shift, x + px2, y + ly2 + shift, c);
    };
    auto pass = [&](int shift, uint32_t c) {
        const uint8_t* p = g.list;
        for (int i = 0; i < n; ++i, p += kElementBytes) {
            if (p[1] != kInkAlpha) continue;
            switch (p[0]) {
            case ELEMENT_POINT: cellRect(p[2], p[3], p[2] + 1, p[3] + 1, shift, c); break;
            case ELEMENT_PAIR:
                cellRect(p[2], p[3], p[2] + 1, p[3] + 1, shift, c);
                cellRect(p[4], p[5], p[4] + 1, p[5] + 1, shift, c);
                break;
            default:
                if (p[5] == p[3])
                    cellRect(p[2], p[3], p[4], p[3] + 1, shift, c);
                else
                    cellRect(p[2], p[3], p[2] + 1, p[5], shift, c);
                break;
            }
        }
    };
    if (screen.flickerControl) {
        setAlpha(true);
        pass(1, withAlpha(colour, screen.flickerAlpha));
        setAlpha(before != 0);
    }
    pass(0, opaque(colour));
    ++g_cache.info.drawnListed;
    return true;
}

void freeFontCache() {
    clearGlyphs();
    if (g_cache.texture) drawFree(g_cache.texture);
    if (g_cache.lists) drawFree(g_cache.lists);
    g_cache = CacheState{};
    screen.glyphCacheStale = 1;
}

const FontCacheInfo& fontCacheInfo() { return g_cache.info; }

void resetFontCacheCounters() {
    g_cache.info.drawnCached = g_cache.info.drawnListed = g_cache.info.drawnBitmap = 0;
}

void countBitmapGlyph() { ++g_cache.info.drawnBitmap; }

}  // namespace koru
