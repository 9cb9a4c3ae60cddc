// Host graphics synthesizer: primitives drawn into video memory, transfers, the displayed
// picture and screenshot files.
#include "platform/host/host.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace koru;
using namespace koru::platform;

namespace {

// The four colours that view() prints as letters. Any other value shows as '?', including these
// colours with a different alpha.
constexpr uint32_t kRed = rgba(255, 0, 0);
constexpr uint32_t kGreen = rgba(0, 255, 0);
constexpr uint32_t kBlue = rgba(0, 0, 255);
constexpr uint32_t kWhite = rgba(255, 255, 255);

// Fixture that remembers the draw buffer's size so that at() and view() can find pixels. Both
// helpers assume 4 bytes a pixel, so they only read CT32 buffers correctly.
class Graphics : public test::HostFixture {
protected:
    // A small CT32 buffer at address 0, `w` pixels a row.
    void target(int w, int h, int psm = GS_PSM_CT32, uint32_t address = 0) {
        // at() uses w_ as the row stride and view() uses both values as the grid size, so they
        // must match the buffer just set.
        w_ = w;
        h_ = h;
        gsSetDrawBuffer(address, w, h, psm);
    }

    // Reads one raw 32-bit word through memcpy, which needs no alignment. The offset is address +
    // (y * w_ + x) * 4; for example, (2, 1) in a 6-wide buffer is byte 32. The cast to size_t
    // comes before the multiply so large buffers cannot overflow int.
    uint32_t at(int x, int y, uint32_t address = 0) const {
        uint32_t v;
        std::memcpy(&v, host::videoMemory() + address + (static_cast<size_t>(y) * w_ + x) * 4, 4);
        return v;
    }

    // The CT32 buffer at address 0 as rows of letters: R, G, B, W for the named colours,
    // '.' for untouched memory, '?' for anything else.
    std::string view() const {
        // Built once and shared by every call. Zero stands for memory no primitive has written,
        // since the tests clear the console before drawing.
        static const std::map<uint32_t, char> names = {
            {0, '.'}, {kRed, 'R'}, {kGreen, 'G'}, {kBlue, 'B'}, {kWhite, 'W'}};
        std::string out;
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                auto it = names.find(at(x, y));
                out += it == names.end() ? '?' : it->second;
            }
            out += '\n';
        }
        return out;
    }

    // Ends every line with a newline, the same as view(), so expectations can be written as a
    // picture of the grid.
    static std::string rows(std::initializer_list<const char*> lines) {
        std::string out;
        for (const char* l : lines) out += std::string(l) + "\n";
        return out;
    }

    // Stay zero until target() or a test sets them; view() then returns an empty string.
    int w_ = 0, h_ = 0;
};

// Two buffers, with the second placed right after a CT32-sized first one; a 3x2 mode puts buffer 1
// at byte 24. The spacing is width * height * 4 even for 16-bit modes.
GsVideoMode modeOf(int width, int height, int psm = GS_PSM_CT32) {
    GsVideoMode m{};
    m.outputMode = 0x02;
    m.refreshHz = 60;
    m.width = width;
    m.height = height;
    m.psm = psm;
    m.buffers = 2;
    m.fbAddress[0] = 0;
    m.fbAddress[1] = static_cast<uint32_t>(width * height * 4);
    return m;
}

// Binary mode keeps bytes such as the \r\n in the PNG signature unchanged.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads a big-endian word, as PNG chunk fields are stored. Each char is cast to uint8_t first so
// that bytes above 0x7F do not sign-extend into the higher bits.
uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) << 24 | static_cast<uint8_t>(s[at + 1]) << 16 |
                                 static_cast<uint8_t>(s[at + 2]) << 8 | static_cast<uint8_t>(s[at + 3]));
}

// Reads a little-endian word, as BMP header fields are stored, with the same unsigned cast per
// byte.
uint32_t le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
                                 static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint8_t>(s[at + 3]) << 24);
}

}  // namespace

// ---- Primitives ----

TEST_F(Graphics, RectanglesCoverHalfOpenAreasAndClipToBufferAndScissor) {
    // Expects rectangles to be normalised and clipped before filling. (6, 0, 4, 1) covers columns
    // 4 and 5. (-5, 3, 2, 100) leaves only columns 0 and 1 of row 3. The INT_MAX corner leaves the
    // single pixel (5, 3) without overflowing.
    target(6, 4);
    gsFillRect(1, 1, 3, 3, kRed);          // [1,3) x [1,3)
    gsFillRect(6, 0, 4, 1, kGreen);        // given right to left
    gsFillRect(-5, 3, 2, 100, kBlue);      // beyond the left and bottom edges
    gsFillRect(5, 3, INT_MAX, INT_MAX, kWhite);
    EXPECT_EQ(view(), rows({"....GG",
                            ".RR...",
                            ".RR...",
                            "BB...W"}));

    // Clears video memory and drawing state so the scissor case starts from '.' everywhere.
    host::resetConsole();
    target(6, 4);
    gsSetScissor(1, 1, 3, 2);              // inclusive corners
    gsFillRect(0, 0, 6, 4, kRed);
    EXPECT_EQ(view(), rows({"......",
                            ".RRR..",
                            ".RRR..",
                            "......"}));
    gsSetDrawBuffer(0, 6, 4, GS_PSM_CT32);  // resets the scissor
    gsFillRect(0, 3, 6, 4, kGreen);
    // Each row of view() is 7 characters including its newline, so offset 21 skips rows 0 to 2 and
    // leaves only the bottom row.
    EXPECT_EQ(view().substr(21), "GGGGGG\n");
}

// Each case clears the console so that only one line is ever in the grid. Endpoints are inclusive:
// (1, 1) to (4, 1) lights four pixels.
TEST_F(Graphics, LinesDrawBothEndPoints) {
    struct {
        const char* what;
        int x1, y1, x2, y2;
        std::string expected;
    } cases[] = {
        {"horizontal", 1, 1, 4, 1, rows({"......", ".RRRR.", "......", "......"})},
        {"horizontal right to left", 4, 2, 0, 2, rows({"......", "......", "RRRRR.", "......"})},
        {"vertical", 5, 0, 5, 3, rows({".....R", ".....R", ".....R", ".....R"})},
        {"diagonal", 0, 0, 3, 3, rows({"R.....", ".R....", "..R...", "...R.."})},
        {"shallow", 0, 0, 5, 2, rows({"RR....", "..RR..", "....RR", "......"})},
        {"steep", 4, 3, 3, 0, rows({"...R..", "...R..", "....R.", "....R."})},
        {"single point", 2, 2, 2, 2, rows({"......", "......", "..R...", "......"})},
        {"clipped far outside", -1000000, 1, 1000000, 1, rows({"......", "RRRRRR", "......", "......"})},
        {"huge coordinates", INT_MIN, INT_MIN, INT_MAX, INT_MAX, rows({"R.....", ".R....", "..R...", "...R.."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::resetConsole();
        target(6, 4);
        gsLine(c.x1, c.y1, c.x2, c.y2, kRed, kRed);
        EXPECT_EQ(view(), c.expected);
    }
}

// The colour is interpolated linearly per channel, alpha included. At x = 1 the pixel is a quarter
// of the way along: 200 / 4 = 50 and 0x80 / 4 = 0x20.
TEST_F(Graphics, TwoColourLinesShadeFromOneEndToTheOther) {
    target(5, 1);
    gsLine(0, 0, 4, 0, rgba(0, 0, 0, 0), rgba(200, 100, 40, 0x80));
    const uint32_t expected[5] = {rgba(0, 0, 0, 0), rgba(50, 25, 10, 0x20), rgba(100, 50, 20, 0x40),
                                  rgba(150, 75, 30, 0x60), rgba(200, 100, 40, 0x80)};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(at(x, 0), expected[x]) << "x " << x;
}

// Points outside the buffer are dropped silently. gsPoints2 draws two points, each in its own
// colour.
TEST_F(Graphics, PointsAndPointPairs) {
    target(4, 2);
    gsPoint(0, 0, kRed);
    gsPoint(-1, 0, kWhite);   // outside: nothing
    gsPoint(4, 1, kWhite);
    gsPoints2(3, 0, kGreen, 1, 1, kBlue);
    EXPECT_EQ(view(), rows({"R..G", ".B.."}));
}

TEST_F(Graphics, AlphaBlendingMixesBySourceAlphaAndClamps) {
    struct {
        const char* what;
        uint32_t dst, src, expected;
    } cases[] = {
        {"half", rgba(200, 100, 0), rgba(0, 0, 254, 0x40), rgba(100, 50, 127, 0x40)},
        {"opaque", rgba(200, 100, 0), rgba(1, 2, 3, 0x80), rgba(1, 2, 3, 0x80)},
        {"transparent", rgba(200, 100, 0), rgba(1, 2, 3, 0x00), rgba(200, 100, 0, 0x00)},
        {"dim with black at 0x10", rgba(128, 64, 255), rgba(0, 0, 0, 0x10), rgba(112, 56, 223, 0x10)},
        {"alpha above opaque clamps", rgba(0, 255, 100), rgba(255, 0, 100, 0xFF), rgba(255, 0, 100, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::resetConsole();
        target(2, 1);
        gsFillRect(0, 0, 2, 1, c.dst);
        gsSetAlpha(true);
        // Rectangles and single points take separate blending code, so both pixels must give the
        // same result.
        gsFillRect(0, 0, 1, 1, c.src);   // span path
        gsPoint(1, 0, c.src);            // single pixel path
        gsSetAlpha(false);
        EXPECT_EQ(at(0, 0), c.expected);
        EXPECT_EQ(at(1, 0), c.expected);
    }
}

TEST_F(Graphics, TriangleStripsShadeAndNeverDrawAPixelTwice) {
    // A quad as a strip of two triangles, blended: a pixel drawn twice would come out darker.
    target(6, 4);
    gsFillRect(0, 0, 6, 4, kWhite);
    gsSetAlpha(true);
    const uint32_t half = rgba(0, 0, 0, 0x40);
    const GsVertex quad[4] = {{1, 0, half}, {5, 0, half}, {1, 4, half}, {5, 4, half}};
    gsTriangleStrip(quad, 4);
    gsSetAlpha(false);
    const uint32_t grey = rgba(127, 127, 127, 0x40);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(at(x, y), x >= 1 && x < 5 ? grey : kWhite) << x << "," << y;

    // Gouraud: vertex colours at the vertices, mixed between them.
    host::resetConsole();
    target(9, 9);
    // Colours are interpolated across the triangle. (4, 0) is halfway along the red edge, giving
    // 127. (2, 2) is a quarter along each edge: 255 * 2 / 8 = 63.75, which gives 63.
    const GsVertex tri[3] = {{0, 0, rgba(0, 0, 0)}, {8, 0, rgba(255, 0, 0)}, {0, 8, rgba(0, 255, 0)}};
    gsTriangleStrip(tri, 3);
    EXPECT_EQ(at(0, 0), rgba(0, 0, 0));
    EXPECT_EQ(at(4, 0), rgba(127, 0, 0));
    EXPECT_EQ(at(0, 4), rgba(0, 127, 0));
    EXPECT_EQ(at(2, 2), rgba(63, 63, 0));
    EXPECT_EQ(at(8, 0), 0u);   // right edge left to the neighbouring triangle
    // (5, 5) lies outside because 5 + 5 exceeds the hypotenuse x + y = 8.
    EXPECT_EQ(at(5, 5), 0u);   // outside

    // Degenerate and short strips draw nothing; huge coordinates are clipped.
    host::resetConsole();
    target(4, 4);
    const GsVertex line[3] = {{0, 0, kRed}, {2, 2, kRed}, {3, 3, kRed}};
    // The three points are collinear, so the triangle has zero area. The second call passes only
    // two vertices, too few for a triangle.
    gsTriangleStrip(line, 3);
    gsTriangleStrip(quad, 2);
    EXPECT_EQ(view(), rows({"....", "....", "....", "...."}));
    const GsVertex huge[4] = {
        {INT_MIN, INT_MIN, kRed}, {INT_MAX, INT_MIN, kRed}, {INT_MIN, INT_MAX, kRed}, {INT_MAX, INT_MAX, kRed}};
    // Two triangles spanning the whole int range must cover every pixel without overflowing during
    // setup.
    gsTriangleStrip(huge, 4);
    EXPECT_EQ(view(), rows({"RRRR", "RRRR", "RRRR", "RRRR"}));
}

// ---- Sprites ----

class Sprites : public Graphics {
protected:
    // Both addresses lie well past the small draw buffers at address 0, so drawing cannot
    // overwrite the texture or the colour table.
    static constexpr uint32_t kTexture = 0x100000;
    static constexpr uint32_t kClut = 0x101000;

    // 4x2 T4 texture of indices 0..7 and a colour table naming them.
    void SetUp() override {
        Graphics::SetUp();
        // T4 packs the lower nibble first, so 0x10 holds texel 0 and then texel 1. A 4-texel row
        // is 2 bytes, so bytes 2 and 3 form row 1.
        const uint8_t texels[4] = {0x10, 0x32, 0x54, 0x76};   // row 0: 0 1 2 3, row 1: 4 5 6 7
        gsUpload(kTexture, 4, GS_PSM_T4, 0, 0, 4, 2, texels);
        // Entries 0 to 7 name the test colours, and entry 8 is a half-alpha colour used by the
        // modulate, T8 and glyph tests. The remaining entries stay zero.
        uint32_t clut[16] = {kRed, kGreen, kBlue, kWhite, kWhite, kBlue, kGreen, kRed};
        clut[8] = rgba(0x80, 0x40, 0x20, 0x40);
        gsUpload(kClut, 16, GS_PSM_CT32, 0, 0, 16, 1, clut);
        // Texture of 4x2 texels with a 4-texel row, reading through kClut, with modulate off.
        tex_ = GsTexture{kTexture, 4, 4, 2, GS_PSM_T4, kClut, false};
    }
    GsTexture tex_{};
};

// Screen and texel coordinates are in sixteenths of a pixel: 64 is 4 pixels. An offset of 20 is
// 1.25 pixels and lands on column 1, while 8 (half a pixel) rounds back to column 0. In the last
// case, u = 16 and v = 16 start at texel (1, 1), so row 1 shows from B onwards.
TEST_F(Sprites, T4TexturesWithColourTablesInSixteenths) {
    struct {
        const char* what;
        int x1, y1, x2, y2, u1, v1, u2, v2;
        std::string expected;
    } cases[] = {
        {"one to one", 0, 0, 64, 32, 0, 0, 64, 32, rows({"RGBW....", "WBGR....", "........"})},
        {"half a pixel off rounds to the nearest pixel", 8, 8, 72, 40, 0, 0, 64, 32,
         rows({"RGBW....", "WBGR....", "........"})},
        {"a pixel and a quarter off", 20, 20, 84, 52, 0, 0, 64, 32, rows({"........", ".RGBW...", ".WBGR..."})},
        {"doubled", 0, 0, 128, 32, 0, 0, 64, 32, rows({"RRGGBBWW", "WWBBGGRR", "........"})},
        {"mirrored", 64, 0, 0, 16, 0, 0, 64, 16, rows({"WBGR....", "........", "........"})},
        {"texels outside the texture clamp", 0, 0, 96, 16, 0, 0, 96, 16, rows({"RGBWWW..", "........", "........"})},
        {"clipped at the buffer's edge", 96, 16, 160, 64, 0, 0, 64, 48, rows({"........", "......RG", "......WB"})},
        {"sub-pixel texel offset", 0, 0, 48, 16, 16, 16, 64, 32, rows({"BGR.....", "........", "........"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gsSetDrawBuffer(0, 8, 3, GS_PSM_CT32);
        w_ = 8;
        h_ = 3;
        // Clearing to zero lets '.' mark every pixel the sprite did not touch.
        gsFillRect(0, 0, 8, 3, 0);
        gsSprite(tex_, c.x1, c.y1, c.x2, c.y2, c.u1, c.v1, c.u2, c.v2, kWhite);
        EXPECT_EQ(view(), c.expected);
    }
}

// Modulate multiplies each channel as texel * colour / 0x80. With colour 0x40: 0x80 * 0x40 / 0x80
// = 0x40 and 0x40 * 0x40 / 0x80 = 0x20.
TEST_F(Sprites, ModulateScalesTexelsByTheColourAndDecalKeepsThem) {
    target(2, 1);
    GsTexture t = tex_;
    t.modulate = true;
    // Texel index 8 of the table: (0x80, 0x40, 0x20, alpha 0x40); colour halves every channel.
    const uint8_t eight = 0x88;
    // One byte covers both texels of a 2x1 T4 row, so both texels read table entry 8.
    gsUpload(kTexture, 4, GS_PSM_T4, 0, 0, 2, 1, &eight);
    gsSprite(t, 0, 0, 16, 16, 0, 0, 16, 16, rgba(0x40, 0x40, 0x40, 0x40));
    EXPECT_EQ(at(0, 0), rgba(0x40, 0x20, 0x10, 0x20));
    // Full colour: texels double, clamped at 255.
    gsSprite(t, 16, 0, 32, 16, 0, 0, 16, 16, rgba(0xFF, 0xFF, 0xFF, 0xFF));
    // With colour 0xFF: 0x40 * 0xFF / 0x80 = 127.5, which gives 0x7F. Red, 0x80 * 0xFF / 0x80 =
    // 0xFF, stays at 255.
    EXPECT_EQ(at(1, 0), rgba(0xFF, 0x7F, 0x3F, 0x7F));
    t.modulate = false;
    // Without modulate the black colour has no effect and the texel is written unchanged.
    gsSprite(t, 0, 0, 16, 16, 0, 0, 16, 16, rgba(0, 0, 0, 0));
    EXPECT_EQ(at(0, 0), rgba(0x80, 0x40, 0x20, 0x40));
}

// Each format is read as one 1x1 texel and drawn onto pixel 0, which is overwritten each time.
// CT24 gets alpha 0x80. CT16 bytes are little-endian: 0x801F has red 31, widened to 255, and the
// alpha bit gives 0x80. T8 indexes the same table directly with 8.
TEST_F(Sprites, TextureFormatsAndAlphaBlendedGlyphs) {
    target(4, 1);
    struct {
        const char* what;
        int psm;
        std::vector<uint8_t> texel;
        uint32_t expected;
    } cases[] = {
        {"CT32", GS_PSM_CT32, {1, 2, 3, 0x80}, rgba(1, 2, 3, 0x80)},
        {"CT24 reads opaque", GS_PSM_CT24, {1, 2, 3}, rgba(1, 2, 3, 0x80)},
        {"CT16 widens and reads its alpha bit", GS_PSM_CT16, {0x1F, 0x80}, rgba(255, 0, 0, 0x80)},
        {"CT16 without alpha bit", GS_PSM_CT16, {0x00, 0x7C}, rgba(0, 0, 255, 0)},
        {"T8 through 256 entries", GS_PSM_T8, {8}, rgba(0x80, 0x40, 0x20, 0x40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gsUpload(kTexture, 1, c.psm, 0, 0, 1, 1, c.texel.data());
        GsTexture t{kTexture, 1, 1, 1, c.psm, kClut, false};
        gsSprite(t, 0, 0, 16, 16, 0, 0, 16, 16, kWhite);
        EXPECT_EQ(at(0, 0), c.expected);
    }
    // A glyph texel of alpha 0x40 over blue: half way.
    gsFillRect(1, 0, 2, 1, kBlue);
    gsSetAlpha(true);
    const uint8_t eight = 8;
    gsUpload(kTexture, 1, GS_PSM_T8, 0, 0, 1, 1, &eight);
    gsSprite(GsTexture{kTexture, 1, 1, 1, GS_PSM_T8, kClut, false}, 16, 0, 32, 16, 0, 0, 16, 16, kWhite);
    // Table entry 8 over blue at alpha 0x40 (half): red 0x40 and green 0x20. Blue is 0x20 * 0x40 /
    // 0x80 + 255 * 0x40 / 0x80 = 0x10 + 127 = 0x8F.
    EXPECT_EQ(at(1, 0), rgba(0x40, 0x20, 0x8F, 0x40));
}

// ---- Memory safety ----

TEST_F(Graphics, NothingReachesOutsideVideoMemory) {
    // A buffer whose last two whole rows end video memory: the rest is not drawn.
    const uint32_t nearEnd = kVideoMemorySize - 2 * 640 * 4;
    // Only rows 0 and 1 of this 448-row buffer fit in memory. Every primitive below must stop at
    // the end of memory.
    gsSetDrawBuffer(nearEnd, 640, 448, GS_PSM_CT32);
    gsFillRect(0, 0, 640, 448, kRed);
    gsLine(0, 0, 639, 447, kGreen, kBlue);
    gsLine(639, 0, 639, 447, kGreen, kGreen);
    gsPoint(0, 447, kRed);
    const GsVertex tri[3] = {{0, 0, kRed}, {639, 0, kGreen}, {0, 447, kBlue}};
    gsTriangleStrip(tri, 3);
    const uint8_t* vram = host::videoMemory();
    uint32_t last;
    std::memcpy(&last, vram + kVideoMemorySize - 4, 4);
    // The last word is pixel (639, 1), written by the green vertical line. The triangle drawn
    // afterwards excludes its right edge there.
    EXPECT_EQ(last, kGreen);
    uint32_t before;
    std::memcpy(&before, vram + nearEnd - 4, 4);
    // The word just before the buffer must stay untouched.
    EXPECT_EQ(before, 0u);

    // Buffers at or past the end, absurd sizes and odd formats draw nothing.
    struct {
        uint32_t address;
        int width, height, psm;
    } buffers[] = {{kVideoMemorySize, 640, 448, GS_PSM_CT32}, {0xFFFFFFFF, 640, 448, GS_PSM_CT16},
                   {0, INT_MAX, INT_MAX, GS_PSM_CT32},        {0, -640, 448, GS_PSM_CT32},
                   {0, 640, 448, GS_PSM_T8},                  {kVideoMemorySize - 1, 1, 1, GS_PSM_CT24}};
    // Every entry is invalid: the address is at or past the end, the size is huge or negative, or
    // the format is not a draw format. Each primitive, under the widest scissor, must therefore
    // leave address 0 untouched.
    for (const auto& b : buffers) {
        gsSetDrawBuffer(b.address, b.width, b.height, b.psm);
        gsSetScissor(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
        gsFillRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, kWhite);
        gsLine(0, 0, 100, 100, kWhite, kWhite);
        gsPoint(0, 0, kWhite);
        gsSprite(GsTexture{0, 640, 640, 448, GS_PSM_CT32, 0, false}, 0, 0, 1 << 20, 1 << 20, 0, 0, 1 << 20, 1 << 20,
                 kWhite);
    }
    EXPECT_EQ(vram[0], 0);

    // Textures and colour tables that run past the end read as zero.
    gsSetDrawBuffer(0, 4, 1, GS_PSM_CT32);
    // The texture starts 4 bytes before the end and has huge sizes and v range, so almost every
    // texel fetch lies past the end.
    gsSprite(GsTexture{kVideoMemorySize - 4, INT_MAX, 4, INT_MAX, GS_PSM_CT32, 0, false}, 0, 0, 64, 16, 0, 0, 64,
             16 << 20, kWhite);
    // The colour table starts 2 bytes before the end, so a T8 lookup crosses it.
    gsSprite(GsTexture{0, 1, 1, 1, GS_PSM_T8, kVideoMemorySize - 2, false}, 0, 0, 16, 16, 0, 0, 16, 16, kWhite);

    // Transfers clip to the row and to video memory; downloads return zeros there.
    std::vector<uint32_t> pixels(64, kRed);
    // Only the first 8 bytes, pixels 0 and 1 of row 0, fit before the end. The rest of the upload
    // is dropped.
    gsUpload(kVideoMemorySize - 8, 4, GS_PSM_CT32, 0, 0, 4, 16, pixels.data());
    gsUpload(0xFFFFFFF0, 4, GS_PSM_CT32, 0, 0, 4, 4, pixels.data());
    // Position plus size would overflow int here, so the upload must be clipped rather than
    // wrapped.
    gsUpload(0, INT_MAX, GS_PSM_CT32, INT_MAX - 1, INT_MAX - 1, 4, 4, pixels.data());
    gsUpload(0, 4, GS_PSM_T4, -3, -3, 8, 8, pixels.data());
    // Prefilled with a non-zero pattern so that the zeros expected below prove gsDownload wrote
    // them.
    std::vector<uint32_t> back(64, 0xDEADBEEF);
    gsDownload(kVideoMemorySize - 8, 4, GS_PSM_CT32, 0, 0, 4, 16, back.data());
    EXPECT_EQ(back[0], kRed);
    EXPECT_EQ(back[1], kRed);
    EXPECT_EQ(back[2], 0u);
    EXPECT_EQ(back[63], 0u);
}

// ---- Transfers and formats ----

TEST_F(Graphics, UploadAndDownloadRoundTripInEveryFormat) {
    // A 3x2 rectangle takes pixels × bytes: CT32 takes 6 * 4 = 24 bytes. T4 takes 6 nibbles = 3
    // bytes, packed without gaps in the caller's data.
    struct {
        const char* what;
        int psm;
        int bytes;   // for a 3x2 rectangle
    } cases[] = {{"CT32", GS_PSM_CT32, 24}, {"CT24", GS_PSM_CT24, 18}, {"CT16", GS_PSM_CT16, 12},
                 {"T8", GS_PSM_T8, 6},      {"T4", GS_PSM_T4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data(static_cast<size_t>(c.bytes));
        // Gives each byte a different value, so a shifted or swapped byte fails the comparison.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
        // An odd position inside a wider buffer.
        gsUpload(0x2000, 7, c.psm, 3, 1, 3, 2, data.data());
        std::vector<uint8_t> back(data.size(), 0xAA);
        gsDownload(0x2000, 7, c.psm, 3, 1, 3, 2, back.data());
        EXPECT_EQ(back, data);
    }
    // T4 rows in memory: texel (x, y) of a buffer 4 texels wide is nibble y * 4 + x.
    host::resetConsole();
    // 0x21 holds texel value 1 (lower nibble) then 2. At (1, 1) and (2, 1) these become nibbles 5
    // and 6: the upper half of byte 2 (0x10) and the lower half of byte 3 (0x02).
    const uint8_t two[1] = {0x21};
    gsUpload(0, 4, GS_PSM_T4, 1, 1, 2, 1, two);
    EXPECT_EQ(host::videoMemory()[2], 0x10);
    EXPECT_EQ(host::videoMemory()[3], 0x02);
}

TEST_F(Graphics, SixteenBitBuffersStoreFiveBitsAndTheAlphaBit) {
    // The display mode also reads CT16, so the picture below decodes the same 16-bit pixels.
    gsSetVideoMode(modeOf(4, 1, GS_PSM_CT16));
    target(4, 1, GS_PSM_CT16);
    gsPoint(0, 0, rgba(255, 0, 0));          // red in bits 0-4, alpha bit set
    gsPoint(1, 0, rgba(0, 255, 0, 0x7F));    // alpha below opaque: bit clear
    gsPoint(2, 0, rgba(0, 0, 255, 0xFF));
    // Channels keep their top 5 bits: 0x84 >> 3 = 16, 0x42 >> 3 = 8 and 0x21 >> 3 = 4.
    gsPoint(3, 0, rgba(0x84, 0x42, 0x21, 0x80));
    uint16_t raw[4];
    gsDownload(0, 4, GS_PSM_CT16, 0, 0, 4, 1, raw);
    EXPECT_EQ(raw[0], 0x801F);
    EXPECT_EQ(raw[1], 0x03E0);
    EXPECT_EQ(raw[2], 0xFC00);
    EXPECT_EQ(raw[3], 0x8000 | 16 | 8 << 5 | 4 << 10);
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    host::displayedPicture(picture, w, h);
    ASSERT_EQ(picture.size(), 4u);
    EXPECT_EQ(picture[0], 0xFF0000FFu);
    EXPECT_EQ(picture[1], 0xFF00FF00u);
    // Widening repeats the top bits in the low bits: 16 becomes 16 << 3 | 16 >> 2 = 0x84, and
    // likewise 0x42 and 0x21. The picture is R | G << 8 | B << 16 with alpha forced to 0xFF.
    EXPECT_EQ(picture[3], 0xFF000000u | 0x84 | 0x42 << 8 | 0x21 << 16);
}

// ---- The displayed picture ----

TEST_F(Graphics, PictureShowsTheChosenBufferOpaque) {
    // 24-bit buffers, with buffer 1 moved to 0x10000 so the two fills cannot overlap.
    GsVideoMode m = modeOf(3, 2, GS_PSM_CT24);
    m.fbAddress[1] = 0x10000;
    gsSetVideoMode(m);
    gsSetDrawBuffer(0, 3, 2, GS_PSM_CT24);
    gsFillRect(0, 0, 3, 2, rgba(10, 20, 30, 0));
    gsSetDrawBuffer(0x10000, 3, 2, GS_PSM_CT24);
    gsFillRect(0, 0, 3, 2, rgba(40, 50, 60));
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    host::displayedPicture(picture, w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // Buffer 0 is shown before gsSetDisplayed is called. Its stored alpha of zero still comes out
    // opaque.
    EXPECT_EQ(picture, std::vector<uint32_t>(6, 0xFF000000u | 10 | 20 << 8 | 30 << 16));
    gsSetDisplayed(1);
    host::displayedPicture(picture, w, h);
    EXPECT_EQ(picture, std::vector<uint32_t>(6, 0xFF000000u | 40 | 50 << 8 | 60 << 16));
}

// With field rendering, buffer 0 holds the even lines and buffer 1 the odd ones. The picture
// weaves them into twice the height, whichever buffer is selected.
TEST_F(Graphics, FieldRenderingWeavesBothFields) {
    GsVideoMode m = modeOf(2, 3);
    m.fieldRendering = 1;
    m.interlace = 1;
    m.fieldMode = 0;
    gsSetVideoMode(m);
    gsSetDrawBuffer(m.fbAddress[0], 2, 3, GS_PSM_CT32);   // even lines
    gsFillRect(0, 0, 2, 3, kRed);
    gsPoint(1, 2, kWhite);
    gsSetDrawBuffer(m.fbAddress[1], 2, 3, GS_PSM_CT32);   // odd lines
    gsFillRect(0, 0, 2, 3, kBlue);
    for (int shown : {0, 1}) {
        SCOPED_TRACE(shown);
        gsSetDisplayed(shown);
        std::vector<uint32_t> picture;
        int w = 0, h = 0;
        host::displayedPicture(picture, w, h);
        ASSERT_EQ(w, 2);
        ASSERT_EQ(h, 6);
        const uint32_t r = kRed | 0xFF000000u, b = kBlue | 0xFF000000u, wh = 0xFFFFFFFFu;
        // The white point at (1, 2) of the even field lands on picture row 4, column 1, which is
        // index 9.
        EXPECT_EQ(picture, (std::vector<uint32_t>{r, r, b, b, r, r, b, b, r, wh, b, b}));
    }
}

TEST_F(Graphics, PictureOfAbsurdModesStaysInsideVideoMemory) {
    // Only 16 bytes, 4 pixels, of the 4096x4096 buffer lie inside video memory.
    GsVideoMode m = modeOf(4096, 4096);
    m.fbAddress[0] = kVideoMemorySize - 16;
    gsSetVideoMode(m);
    target(4, 1, GS_PSM_CT32, kVideoMemorySize - 16);
    gsFillRect(0, 0, 4, 1, kRed);
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    host::displayedPicture(picture, w, h);
    ASSERT_EQ(picture.size(), 4096u * 4096u);
    EXPECT_EQ(picture[3], kRed | 0xFF000000u);
    // Pixels past the end of memory read as opaque black, and the picture keeps its full size.
    EXPECT_EQ(picture[4], 0xFF000000u);
    m.width = INT_MAX;
    m.height = -5;
    m.psm = 77;
    // A negative height, a huge width and an unknown format give an empty picture.
    gsSetVideoMode(m);
    host::displayedPicture(picture, w, h);
    EXPECT_EQ(h, 0);
}

// ---- Screenshots ----

TEST_F(Graphics, ScreenshotsAreBmpOrPngByName) {
    gsSetVideoMode(modeOf(3, 2));
    target(3, 2);
    gsFillRect(0, 0, 3, 2, rgba(1, 2, 3));
    gsPoint(0, 0, rgba(200, 100, 50));   // top left

    ASSERT_EQ(host::writeShot(hostPath("shot.bmp")), 0);
    const std::string bmp = readFile(hostPath("shot.bmp"));
    // A BMP is a 54-byte header followed by 24-bit rows padded to multiples of 4, so 9 bytes
    // become 12. Offsets 18, 22 and 28 hold the width, height and bits per pixel.
    ASSERT_EQ(bmp.size(), 54u + 2 * 12);   // rows of 9 bytes padded to 12
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 18), 3u);
    EXPECT_EQ(le32(bmp, 22), 2u);
    EXPECT_EQ(bmp[28], 24);
    // Bottom row first, blue-green-red: the top-left pixel opens the second row.
    EXPECT_EQ(bmp.substr(54 + 12, 3), std::string("\x32\x64\xC8", 3));
    EXPECT_EQ(bmp.substr(54, 3), std::string("\x03\x02\x01", 3));

    // The upper-case extension must still choose PNG.
    ASSERT_EQ(host::writeShot(hostPath("shot.PNG")), 0);
    const std::string png = readFile(hostPath("shot.PNG"));
    // The minimum is the signature (8), the IHDR chunk (25), an empty IDAT (12) and IEND (12).
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 3u);
    EXPECT_EQ(be32(png, 20), 2u);
    // IHDR is 4 + 4 + 13 + 4 bytes from offset 8 and ends at 33. IDAT's length therefore sits at
    // 33, its type at 37 and its data at 41.
    ASSERT_EQ(png.substr(37, 4), "IDAT");
    const uint32_t idat = be32(png, 33);
    std::vector<uint8_t> raw(2 * (1 + 9));
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(png.data() + 41), idat), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    // Each row is filter byte 0 followed by three RGB triples, top row first.
    const std::vector<uint8_t> expected = {0, 200, 100, 50, 1, 2, 3, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    EXPECT_EQ(raw, expected);
    // IEND's type sits 8 bytes from the end because its 4-byte CRC follows it.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST_F(Graphics, FailedScreenshotLeavesNoFile) {
    gsSetVideoMode(modeOf(3, 2));
    // A missing parent folder fails the call and is not created.
    EXPECT_EQ(host::writeShot(hostPath("missing/shot.bmp")), -1);
    EXPECT_FALSE(hostExists("missing"));
    makeHostFolder("taken.png");   // a folder where the file should go
    EXPECT_EQ(host::writeShot(hostPath("taken.png")), -1);
    // A failed write must leave no temporary ".part" file behind in the root.
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    // A zero-sized mode has no picture to save, so no file may appear.
    GsVideoMode empty = modeOf(0, 0);
    gsSetVideoMode(empty);
    EXPECT_EQ(host::writeShot(hostPath("empty.bmp")), -1);
    EXPECT_FALSE(hostExists("empty.bmp"));
}

TEST_F(Graphics, HeadlessRunWritesTheShotItWasAskedFor) {
    const std::string shot = hostPath("frame.png");
    // "2:path" asks for a shot of frame 2 of the 3 frames.
    auto r = test::runKoru({"--root", root_, "--headless", "--frames", "3", "--shot", "2:" + shot});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string png = readFile(shot);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(Graphics, WithoutADisplayTheWindowedConsoleSaysHowToRunHeadless) {
    // An empty SDL_VIDEODRIVER is passed to the child run, so no window can be opened and the run
    // must exit with status 1.
    auto r = test::runKoru({"--root", root_, "--frames", "5"}, "", {"SDL_VIDEODRIVER="});
    EXPECT_EQ(r.status, 1);
    // One line, before any video driver is tried (their libraries print their own complaints).
    EXPECT_EQ(r.err,
              "koru: no display found for a window; run headless: koru --headless --frames 120 --shot 60:home.png "
              "(or a command: koru ls mc0:/)\n");
}
