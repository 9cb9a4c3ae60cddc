#include "display/fontcache.h"

#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "display/adjust.h"
#include "settings/gsconfig.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace koru;

namespace {

// ---- Font builders (glyphs of pseudo-random ink, so runs, columns and lone pixels mix) ----

struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

void put16(std::string& s, size_t at, unsigned v) {
    if (s.size() < at + 2) s.resize(at + 2, '\0');
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// Rows packed most significant bit first; some rows and columns solid, the rest speckled.
std::string randomGlyph(Random& rng, int width, int height) {
    const int bytesPerRow = (width + 7) / 8;
    std::string g(static_cast<size_t>(bytesPerRow * height), '\0');
    const int solidColumn = static_cast<int>(rng.next() % static_cast<uint32_t>(width));
    for (int r = 0; r < height; ++r) {
        const bool solidRow = rng.next() % 5 == 0;
        for (int c = 0; c < width; ++c)
            if (solidRow || c == solidColumn || rng.next() % 100 < 35)
                g[static_cast<size_t>(r * bytesPerRow + c / 8)] |= static_cast<char>(0x80 >> (c % 8));
    }
    return g;
}

std::string fontx2Header(int width, int height, int codeType) {
    std::string s = "FONTX2TESTFONT";
    s += static_cast<char>(width);
    s += static_cast<char>(height);
    s += static_cast<char>(codeType);
    return s;
}

std::string fontx2Single(int width, int height, uint32_t seed) {
    Random rng{seed};
    std::string s = fontx2Header(width, height, 0);
    for (int code = 0; code < 256; ++code) {
        std::string g = randomGlyph(rng, width, height);
        if (code < 0x21 || code == 0x7F) g.assign(g.size(), '\0');
        s += g;
    }
    return s;
}

// Double-byte: the symbols row (0x8140-0x81FC) and the first kanji row (0x889F-0x88FC).
std::string fontx2Double(int width, int height, uint32_t seed) {
    Random rng{seed};
    std::string s = fontx2Header(width, height, 1);
    const unsigned blocks[][2] = {{0x8140, 0x81FC}, {0x889F, 0x88FC}};
    s += static_cast<char>(2);
    for (const auto& b : blocks) {
        put16(s, s.size(), b[0]);
        put16(s, s.size(), b[1]);
    }
    for (const auto& b : blocks)
        for (unsigned code = b[0]; code <= b[1]; ++code) s += randomGlyph(rng, width, height);
    return s;
}

// Windows 2.0 raster font with proportional widths 3 to 17 (wide glyphs stored column by
// column, as the format keeps them).
std::string winFnt(int height, uint32_t seed) {
    Random rng{seed};
    const int first = 0x21, last = 0x7E;
    std::string s(0x76, '\0');
    put16(s, 0, 0x0200);
    put16(s, 0x58, static_cast<unsigned>(height));
    put16(s, 0x5D, 17);
    s[0x5F] = static_cast<char>(first);
    s[0x60] = static_cast<char>(last);
    const size_t table = 0x76, entries = last - first + 2;
    const size_t face = table + 4 * entries;
    put32(s, 0x69, static_cast<uint32_t>(face));
    s.resize(face);
    s += "Testfnt";
    s += '\0';
    put32(s, 0x71, static_cast<uint32_t>(s.size()));
    for (int code = first; code <= last; ++code) {
        const int width = 3 + (code * 7) % 15;
        const size_t entry = table + 4 * static_cast<size_t>(code - first);
        put16(s, entry, static_cast<unsigned>(width));
        put16(s, entry + 2, static_cast<unsigned>(s.size()));
        const std::string rows = randomGlyph(rng, width, height);
        const int columns = (width + 7) / 8;
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < height; ++r) s += rows[static_cast<size_t>(r * columns + c)];
    }
    return s;
}

// ---- The picture ----

// What was drawn: both fields woven, or the buffer being drawn (not yet shown).
std::vector<uint32_t> picture() {
    std::vector<uint32_t> pixels;
    if (screen.fieldRendering) {
        int w = 0, h = 0;
        host::displayedPicture(pixels, w, h);
    } else {
        pixels.resize(static_cast<size_t>(screen.width) * screen.height);
        EXPECT_EQ(screen.psm, platform::GS_PSM_CT32);
        platform::gsDownload(screen.fbAddress[screen.drawBuffer], screen.width, screen.psm, 0, 0, screen.width,
                             screen.height, pixels.data());
    }
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// A background that is not flat, so translucent flicker copies show what they lie on.
void paintBackground() {
    for (int b = 0; b < (screen.fieldRendering || screen.doubleBuffer ? 2 : 1); ++b) {
        platform::gsSetDrawBuffer(screen.fbAddress[b], screen.width, screen.height, screen.psm);
        for (int y = 0; y < screen.height; y += 8)
            fillRect(0, y, screen.width, y + 8, platform::rgba(static_cast<unsigned>(y * 3), 0x40, 0x90));
    }
    platform::gsSetDrawBuffer(screen.fbAddress[screen.drawBuffer], screen.width, screen.height, screen.psm);
}

// Shift-JIS text over every kind of glyph the fonts hold.
const std::string& sample() {
    static const std::string text =
        "Koru 0123 @[]{}~ \x81\x9B\x81\x7E\x81\xA2\x81\xA0\x81\x5B \x88\x9F\x88\xA0\x88\xBB\x88\xFC !\"#$%&'()*+,-./"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz";
    return text;
}

// Draws the sample in the three text colours and one other colour, on both fields or
// buffers; returns what the display shows.
std::vector<uint32_t> drawSample() {
    paintBackground();
    const uint32_t colours[] = {normalTextColour(), highlightTextColour(), shadowTextColour(),
                                platform::rgba(0x12, 0xC4, 0x56)};
    const int passes = screen.fieldRendering ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        if (screen.fieldRendering) {
            screen.drawBuffer = pass;
            platform::gsSetDrawBuffer(screen.fbAddress[pass], screen.width, screen.height, screen.psm);
        }
        int y = 3;
        for (uint32_t c : colours) {
            drawString(sample().c_str(), TEXT_SJIS, 5, y, c, highlightTextColour(), nullptr, 0);
            y += linePitch * 2 + 3;
            if (y > screen.height - 40) y = 3;
        }
    }
    return picture();
}

int mismatches(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

void useCache(bool on) {
    setting->fontcache = on ? 1 : 0;
    mkfontcache();
}

class FontCacheTest : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        fillMessages(0);
        resetVideoModes();
        fontScaling = 0;
        setFontBold(0);
        setFontZoom(0, 0);
    }

    bool loadFonts(int set) {
        switch (set) {
        case 0: return loadAsciiFont("systemfont") == 0 && loadKanjiFont("systemfont") == 0;
        case 1: {
            const std::string a = fontx2Single(10, 18, 7), k = fontx2Double(19, 19, 11);
            return loadFontImage(0, reinterpret_cast<const uint8_t*>(a.data()), a.size()) == 0 &&
                   loadFontImage(1, reinterpret_cast<const uint8_t*>(k.data()), k.size()) == 0;
        }
        default: {
            const std::string a = winFnt(15, 3), k = fontx2Double(16, 13, 5);
            return loadFontImage(0, reinterpret_cast<const uint8_t*>(a.data()), a.size()) == 0 &&
                   loadFontImage(1, reinterpret_cast<const uint8_t*>(k.data()), k.size()) == 0;
        }
        }
    }
};

const char* const kFontSets[] = {"ROM fonts", "FONTX2 single- and double-byte", "Windows raster and FONTX2"};

}  // namespace

// The picture drawn through the cache and the compiled lists is the bitmap path's picture,
// pixel for pixel, for every font kind and zoom, bold or not, with and without flicker
// control, in frame and in field rendering.
TEST_F(FontCacheTest, CachedTextIsPixelIdenticalToBitmapText) {
    const int kModes[] = {3, 1};   // 480p frames; NTSC fields
    std::vector<std::pair<int, int>> zooms;
    for (int z = -7; z <= 7; ++z) {
        zooms.push_back({z, 0});
        if (z != 0) zooms.push_back({0, z});
        if (z != 0) zooms.push_back({z, z});
        if (z != 0) zooms.push_back({z, -z});
    }
    long cached = 0, listed = 0;
    for (int set = 0; set < 3; ++set) {
        for (int mode : kModes) {
            vmode(mode);
            ASSERT_TRUE(loadFonts(set));
            for (int bold = 0; bold < 2; ++bold)
                for (int flicker = 0; flicker < 2; ++flicker) {
                    setFontBold(bold);
                    setFlickerControl(flicker);
                    useCache(true);
                    for (const auto& [zh, zv] : zooms) {
                        SCOPED_TRACE(std::string(kFontSets[set]) + ", mode " + std::to_string(mode) + ", bold " +
                                     std::to_string(bold) + ", flicker " + std::to_string(flicker) + ", zoom " +
                                     std::to_string(zh) + "," + std::to_string(zv));
                        setFontZoom(zh, zv);
                        // Font scaling 1 draws every glyph from its bitmap, cache or not.
                        fontScaling = 1;
                        resetFontCacheCounters();
                        const auto bitmap = drawSample();
                        ASSERT_EQ(fontCacheInfo().drawnCached + fontCacheInfo().drawnListed, 0);
                        fontScaling = 0;
                        resetFontCacheCounters();
                        const auto fast = drawSample();
                        cached += fontCacheInfo().drawnCached;
                        listed += fontCacheInfo().drawnListed;
                        ASSERT_EQ(mismatches(bitmap, fast), 0);
                    }
                }
        }
    }
    // Both fast ways really drew (not everything fell back to the bitmap).
    EXPECT_GT(cached, 10000);
    EXPECT_GT(listed, 10000);
}

// At natural size every glyph of the sample is drawn from the cache or a list: text colours
// from the cache, other colours from lists.
TEST_F(FontCacheTest, NaturalSizeTextUsesTheCacheForTextColoursAndListsForOthers) {
    vmode(3);
    ASSERT_TRUE(loadFonts(0));
    setFontBold(1);
    useCache(true);
    resetFontCacheCounters();
    paintBackground();
    drawString("ABC\x88\x9F", TEXT_SJIS, 0, 0, normalTextColour(), highlightTextColour(), nullptr, 0);
    EXPECT_EQ(fontCacheInfo().drawnCached, 4);
    drawString("ABC\x88\x9F", TEXT_SJIS, 0, 40, platform::rgba(1, 2, 3), highlightTextColour(), nullptr, 0);
    EXPECT_EQ(fontCacheInfo().drawnListed, 4);
    EXPECT_EQ(fontCacheInfo().drawnBitmap, 0);
}

// fontcache 0 and font scaling 1 build nothing: every glyph comes from its bitmap.
TEST_F(FontCacheTest, DisabledOrScaledFontsBuildNothing) {
    vmode(3);
    ASSERT_TRUE(loadFonts(0));
    struct {
        const char* what;
        int fontcache, scaling;
    } cases[] = {{"fontcache 0", 0, 0}, {"font scaling 1", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setting->fontcache = c.fontcache;
        fontScaling = c.scaling;
        EXPECT_EQ(mkfontcache(), 0);
        EXPECT_EQ(fontCacheInfo().textureWidth, 0);
        EXPECT_EQ(fontCacheInfo().listedGlyphs, 0);
        EXPECT_FALSE(glyphTable['A'].flags & GLYPH_CACHED);
        EXPECT_EQ(glyphTable['A'].list, nullptr);
        resetFontCacheCounters();
        drawString("AB", TEXT_SJIS, 0, 0, normalTextColour(), highlightTextColour(), nullptr, 0);
        EXPECT_EQ(fontCacheInfo().drawnBitmap, 2);
    }
    EXPECT_NE(log().find("mkfontcache: fontcache disabled"), std::string::npos);
}

// The texture size follows the video memory left after the frame buffers; with little room
// the later glyphs (kanji) are left to the lists and bitmaps, while ASCII stays cached.
TEST_F(FontCacheTest, TextureSizeFollowsFreeVideoMemory) {
    struct {
        int mode;
        int width, height;
    } cases[] = {{3, 1024, 512}, {11, 128, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        vmode(c.mode);
        ASSERT_TRUE(loadFonts(0));
        setting->fontcache = 1;
        mkfontcache();
        const FontCacheInfo& info = fontCacheInfo();
        EXPECT_EQ(info.textureWidth, c.width);
        EXPECT_EQ(info.textureHeight, c.height);
        // Colour tables lie after the texture, inside video memory.
        EXPECT_EQ(info.clutAddress, info.textureAddress + static_cast<uint32_t>(c.width * c.height / 2));
        EXPECT_LE(info.clutAddress + 24 * 256, platform::kVideoMemorySize);
        EXPECT_TRUE(glyphTable['A'].flags & GLYPH_CACHED);
        const int lastKanji = sjisGlyphIndex(0x97, 0xFC);
        if (c.width == 128) {
            EXPECT_FALSE(glyphTable[lastKanji].flags & GLYPH_CACHED);
            EXPECT_LT(info.cachedGlyphs, 1000);
        } else {
            EXPECT_GT(info.cachedGlyphs, 3000);
        }
    }
}

// A glyph without ink is neither cached nor compiled.
TEST_F(FontCacheTest, BlankGlyphsAreNeitherCachedNorCompiled) {
    vmode(3);
    ASSERT_TRUE(loadFonts(1));
    useCache(true);
    EXPECT_FALSE(glyphTable[' '].flags & GLYPH_CACHED);
    EXPECT_EQ(glyphTable[' '].list, nullptr);
    EXPECT_TRUE(glyphTable['!'].flags & GLYPH_CACHED);
    EXPECT_NE(glyphTable['!'].list, nullptr);
}

// A text colour changed in the settings shows at once in cached glyphs.
TEST_F(FontCacheTest, CachedGlyphsFollowATextColourChange) {
    vmode(3);
    ASSERT_TRUE(loadFonts(0));
    useCache(true);
    setting->color[COLOR_NORMAL_TEXT] = 0x0000FF;
    resetFontCacheCounters();
    paintBackground();
    drawString("H", TEXT_SJIS, 0, 0, normalTextColour(), highlightTextColour(), nullptr, 0);
    EXPECT_EQ(fontCacheInfo().drawnCached, 1);
    const auto pixels = picture();
    int red = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 10; ++x) red += pixels[static_cast<size_t>(y * screen.width + x)] == 0x0000FF;
    EXPECT_GT(red, 10);
}

// With flicker control a cached glyph has a translucent copy one line lower.
TEST_F(FontCacheTest, FlickerControlAddsATranslucentCopyOneLineLower) {
    vmode(3);
    ASSERT_TRUE(loadFonts(0));
    setFontBold(0);
    setFlickerControl(1);
    useCache(true);
    fillRect(0, 0, 64, 64, platform::rgba(0, 0, 0));
    drawString("-", TEXT_SJIS, 0, 0, normalTextColour(), highlightTextColour(), nullptr, 0);
    EXPECT_EQ(fontCacheInfo().drawnCached, 1);
    const auto pixels = picture();
    // The lowest ink line of '-' and the line under it.
    int inkRow = -1;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            if (pixels[static_cast<size_t>(y * screen.width + x)] == (normalTextColour() & 0xFFFFFF)) inkRow = y;
    ASSERT_GE(inkRow, 0);
    bool translucent = false;
    for (int x = 0; x < 8; ++x) {
        const uint32_t below = pixels[static_cast<size_t>((inkRow + 1) * screen.width + x)];
        translucent |= below != 0 && below != (normalTextColour() & 0xFFFFFF);
    }
    EXPECT_TRUE(translucent);
}
