// The scaler: copies, conversions, dithering, field rows, clipping, compositing, smoothing,
// and the built-in palettes.
#include "image/stretch.h"

#include "core/bytes.h"
#include "display/draw.h"
#include "image/image.h"
#include "settings/settings.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace koru {
namespace {

using Bytes = std::vector<uint8_t>;

class Stretch : public test::HostFixture {};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    return b;
}

TEST_F(Stretch, OneToOneSameSizeCopiesExactly) {
    for (int size : {1, 2, 3, 4}) {
        SCOPED_TRACE(size);
        const Bytes src = pattern(7 * 5 * size);
        Bytes dst(src.size(), 0);
        ASSERT_EQ(stretchblt(dst.data(), src.data(), 7, 7, 5, 5, size, size, 0, 0, 0, 0, 7, 5, 7, 5, 0, 1, 0), 0);
        EXPECT_EQ(dst, src);
    }
}

TEST_F(Stretch, ConversionsBetweenPixelSizes) {
    // One colour in every source size, read back as 32-bit.
    const uint32_t colour = 0x80C08040;   // red 0x40, green 0x80, blue 0xC0, opaque
    uint8_t rgba[4], rgb[3], p16[2];
    putLe32(rgba, colour);
    ASSERT_EQ(stretchblt(rgb, rgba, 1, 1, 1, 1, 3, 4, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(Bytes(rgb, rgb + 3), (Bytes{0x40, 0x80, 0xC0}));
    uint8_t back[4];
    ASSERT_EQ(stretchblt(back, rgb, 1, 1, 1, 1, 4, 3, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(le32(back), colour);
    // 32 to 16 bits without dither keeps each channel's top five bits.
    ASSERT_EQ(stretchblt(p16, rgba, 1, 1, 1, 1, 2, 4, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(le16(p16), 0x40 >> 3 | (0x80 >> 3) << 5 | (0xC0 >> 3) << 10 | 0x8000);
    ASSERT_EQ(stretchblt(back, p16, 1, 1, 1, 1, 4, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(le32(back), expand16To32(le16(p16)));
    EXPECT_EQ(expand16To32(0xFFFF), 0x80FFFFFFu);
    EXPECT_EQ(expand16To32(0x0421), 0x00080808u);
    // Palette sources read through the shared palette; without one they are black.
    imagePalette.set = true;
    imagePalette.colour[9] = 0x80112233;
    const uint8_t index = 9;
    ASSERT_EQ(stretchblt(back, &index, 1, 1, 1, 1, 4, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(le32(back), 0x80112233u);
    imagePalette.set = false;
    EXPECT_EQ(paletteColour(9), 0u);
}

TEST_F(Stretch, MidGreyShowsTheDitherPatterns) {
    // 0x84 + offsets 0-3 stays at 16 in five bits, + 4-7 reaches 17.
    std::vector<uint32_t> grey(8 * 8, 0x80848484);
    Bytes out(8 * 8 * 2);
    const uint8_t table4x4[4][4] = {{0, 4, 1, 5}, {6, 2, 7, 3}, {1, 5, 0, 4}, {7, 3, 6, 2}};
    struct {
        int dither, phase;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dither * 10 + c.phase);
        ASSERT_EQ(stretchblt(out.data(), grey.data(), 8, 8, 8, 8, 2, 4, 0, 0, 0, 0, 8, 8, 8, 8, c.phase, c.dither, 0), 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int offset = 0;
                if (c.dither == 1) offset = table4x4[y & 3][x & 3];
                if (c.dither == 2) offset = table4x4[(y & 1) * 2 + c.phase][x & 3];
                const int level = offset >= 4 ? 17 : 16;
                ASSERT_EQ(le16(&out[2 * (y * 8 + x)]), level | level << 5 | level << 10 | 0x8000) << x << "," << y;
            }
        EXPECT_EQ(quantiseTo16(0x80848484, 1, 0), le16(&out[2]));   // reads the last call's dither state
    }
    // A channel that an offset would push past 255 keeps its value.
    EXPECT_EQ(quantiseTo16(0x80FFFFFF, 1, 0, 1, 0), 0xFFFF);
}

TEST_F(Stretch, FieldRowsWithSmoothing) {
    // Source 2 × 4, destination 2 × 2: no vertical interpolation; phase 0 even rows, 1 odd.
    std::vector<uint32_t> src = {1, 2, 10, 20, 30, 40, 50, 60};
    for (uint32_t& v : src) v |= 0x80000000;
    for (int phase : {0, 1}) {
        std::vector<uint32_t> dst(4, 0);
        ASSERT_EQ(stretchblt(dst.data(), src.data(), 2, 2, 2, 4, 4, 4, 0, 0, 0, 0, 2, 2, 2, 4, phase, 0, 1), 0);
        if (phase == 0) EXPECT_EQ(dst, (std::vector<uint32_t>{src[0], src[1], src[4], src[5]}));
        else EXPECT_EQ(dst, (std::vector<uint32_t>{src[2], src[3], src[6], src[7]}));
    }
}

TEST_F(Stretch, NearestAndBilinearEnlargement) {
    // 2 × 1 grey levels 0 and 200 widened to 4.
    const std::vector<uint32_t> src = {0x80000000, 0x80C8C8C8};
    std::vector<uint32_t> dst(4, 0);
    ASSERT_EQ(stretchblt(dst.data(), src.data(), 4, 2, 1, 1, 4, 4, 0, 0, 0, 0, 4, 1, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(dst, (std::vector<uint32_t>{src[0], src[0], src[1], src[1]}));
    // Smoothing: the source narrows to one step, columns at 0, 1/4, 2/4 and 3/4 of it.
    ASSERT_EQ(stretchblt(dst.data(), src.data(), 4, 2, 1, 1, 4, 4, 0, 0, 0, 0, 4, 1, 2, 1, 0, 0, 1), 0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[c], blendColour(src[0], src[1], c * 64)) << c;
}

TEST_F(Stretch, ClipsToBothBuffersWithoutWrapping) {
    // A 4 × 4 destination with a guard row; the rectangle hangs off every edge.
    std::vector<uint32_t> dst(4 * 5, 0xDEADBEEF);
    const std::vector<uint32_t> src(3 * 3, 0x80123456);
    ASSERT_EQ(stretchblt(dst.data(), src.data(), 4, 3, 4, 3, 4, 4, 2, 2, 0, 0, 3, 3, 3, 3, 0, 0, 0), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dst[y * 4 + x], (x >= 2 && y >= 2 && y < 4) ? 0x80123456u : 0xDEADBEEFu) << x << "," << y;
    // Negative destination position, and a source rectangle reaching past its buffer.
    std::fill(dst.begin(), dst.end(), 0);
    ASSERT_EQ(stretchblt(dst.data(), src.data(), 4, 3, 4, 3, 4, 4, -1, -1, 1, 1, 3, 3, 3, 3, 0, 0, 0), 0);
    EXPECT_EQ(dst[0], 0x80123456u);   // source (2, 2)
    EXPECT_EQ(dst[1], 0u);            // source (3, 2): outside the source buffer
    EXPECT_EQ(dst[4], 0u);
    // An empty rectangle or an unknown pixel size.
    EXPECT_EQ(stretchblt(dst.data(), src.data(), 4, 3, 4, 3, 4, 4, 0, 0, 0, 0, 0, 3, 3, 3, 0, 0, 0), -1);
    EXPECT_EQ(stretchblt(dst.data(), src.data(), 4, 3, 4, 3, 5, 4, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0), -1);
}

TEST_F(Stretch, CompositingLaysPixelsOverTheBackground) {
    setting->color[COLOR_BACKGROUND] = 0x204060;
    const std::vector<uint32_t> src = {0x00FFFFFF, 0x80FFFFFF, 0x40000000};
    std::vector<uint32_t> dst(3, 0);
    stretchCompositing = true;
    ASSERT_EQ(stretchblt(dst.data(), src.data(), 3, 3, 1, 1, 4, 4, 0, 0, 0, 0, 3, 1, 3, 1, 0, 0, 0), 0);
    stretchCompositing = false;
    EXPECT_EQ(dst[0] & 0xFFFFFF, 0x204060u);   // transparent: the background
    EXPECT_EQ(dst[1] & 0xFFFFFF, 0xFFFFFFu);   // opaque: the pixel
    EXPECT_EQ(dst[2] & 0xFFFFFF, blendColour(0x80204060, 0x40000000, 128) & 0xFFFFFF);
}

TEST(Palette, BasicColoursAndCube) {
    uint64_t palette[256] = {};
    buildBasicPalette(palette, 0);
    buildCubePalette(palette, 32);
    EXPECT_EQ(palette[0], 0x80000000u);
    EXPECT_EQ(palette[1], 0x80000080u);   // red 128
    EXPECT_EQ(palette[6], 0x80808000u);   // green and blue 128
    EXPECT_EQ(palette[8], 0x80C0C0C0u);
    EXPECT_EQ(palette[12], 0x80FF0000u);  // blue 255
    EXPECT_EQ(palette[15], 0x80FFFFFFu);
    EXPECT_EQ(palette[32], 0x80000000u);
    EXPECT_EQ(palette[32 + 36 * 5 + 6 * 2 + 1], 0x80FF6633u);
    // Without dithering each channel takes its nearest level.
    EXPECT_EQ(quantiseToCube(0x80FF6633, 0, 0, 0), 32 + 36 * 5 + 6 * 2 + 1);
    EXPECT_EQ(quantiseToCube(0x80000000, 3, 3, 1), 32);
    EXPECT_EQ(quantiseToCube(0x80FFFFFF, 3, 3, 1), 32 + 215);
    // A level between two: the cube table chooses by position.
    EXPECT_EQ(quantiseToCube(0x8000001A, 0, 0, 1), 32);       // 26 × 16 / 51 = 8, + 0
    EXPECT_EQ(quantiseToCube(0x8000001A, 1, 0, 1), 33);       // + 8 reaches 16
}

}  // namespace
}  // namespace koru
