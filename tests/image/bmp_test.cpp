// BMP pictures against a reference decoder, hand-built run-length and header cases, and the
// PS2 and PS1 save icons.
#include "image/bmp.h"

#include "core/bytes.h"
#include "core/viewer_alloc.h"
#include "image/decode.h"
#include "image/stretch.h"
#include "viewer/viewer.h"
#include "image/image.h"
#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

using Bytes = std::vector<uint8_t>;

// Work blocks from the viewer's counting allocator, colours into the shared palette.
const ImageContext kContext{viewerMalloc, viewerFree, &imagePalette};

// The files in tests/image/data were made with ImageMagick from its built-in "rose:" picture
// (70 × 46): BMP3:rose24.bmp; -alpha on BMP:rose32.bmp (124-byte header, BITFIELDS);
// -colors 200 -type Palette -compress None BMP3:rose8.bmp and BMP:rose8v5.bmp (124-byte
// header); the same with -compress RLE: rose8rle.bmp; -colors 16 -type Palette -compress
// None BMP3:rose4.bmp; -monochrome BMP3:rose1.bmp; -define bmp:subtype=RGB565 BMP:rose565.bmp
// (BITFIELDS).
Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(KORU_SOURCE_DIR) + "/tests/image/data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return Bytes(text.begin(), text.end());
}

// Red, green, blue of every pixel as the reference decoder reads the file.
Bytes reference(const Bytes& file, int* w, int* h) {
    int channels = 0;
    unsigned char* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), w, h, &channels, 3);
    if (!pixels) return {};
    Bytes out(pixels, pixels + static_cast<size_t>(*w) * *h * 3);
    stbi_image_free(pixels);
    return out;
}

Bytes decode(const Bytes& file, int pixelSize, ImageInfo* info = nullptr) {
    ImageInfo local;
    if (!info) info = &local;
    if (!info_BMP(info, file.data(), file.size())) return {};
    Bytes out(static_cast<size_t>(info->width) * info->height * pixelSize, 0xAA);
    if (decode_BMP(out.data(), file.data(), file.size(), pixelSize, kContext) != 0) return {};
    return out;
}

// Red, green, blue of a decoded image of pixel size 1 (through the shared palette), 3 or 4.
Bytes rgbOf(const Bytes& pixels, int pixelSize) {
    Bytes out;
    for (size_t i = 0; i < pixels.size(); i += pixelSize) {
        uint32_t c = 0;
        if (pixelSize == 1) c = static_cast<uint32_t>(imagePalette.colour[pixels[i]]);
        else c = pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16;
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c >> 16));
    }
    return out;
}

class Bmp : public test::HostFixture {};

TEST_F(Bmp, EveryDepthMatchesTheReferenceDecoder) {
    struct {
        const char* file;
        int depth;
        bool fiveBits;   // the reference widens 5- and 6-bit fields differently: compare their top bits
    } cases[] = {
        {"rose1.bmp", 1, false},   {"rose4.bmp", 4, false},   {"rose8.bmp", 8, false},
        {"rose8v5.bmp", 8, false}, {"rose565.bmp", 16, true},
        {"rose24.bmp", 24, false}, {"rose32.bmp", 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = fixture(c.file);
        ASSERT_FALSE(file.empty());
        int w = 0, h = 0;
        const Bytes want = reference(file, &w, &h);
        ASSERT_FALSE(want.empty());
        ImageInfo info;
        for (int size : {1, 3, 4}) {
            if (size == 1 && c.depth > 8) continue;
            SCOPED_TRACE(size);
            const Bytes got = decode(file, size, &info);
            ASSERT_EQ(info.kind, IMAGE_BMP);
            ASSERT_EQ(static_cast<int>(info.width), w);
            ASSERT_EQ(static_cast<int>(info.height), h);
            EXPECT_EQ(static_cast<int>(info.depth), c.depth);
            Bytes rgb = rgbOf(got, size);
            Bytes ref = want;
            if (c.fiveBits)
                for (size_t i = 0; i < rgb.size(); ++i) rgb[i] >>= 3, ref[i] >>= 3;
            EXPECT_EQ(rgb, ref);
        }
        // 16-bit output: each channel's top five bits, opaque.
        const Bytes sixteen = decode(file, 2);
        bool same = true;
        for (size_t i = 0; i < want.size() / 3; ++i) {
            const uint16_t p = le16(&sixteen[2 * i]);
            const uint8_t* r = &want[3 * i];
            same &= p == (r[0] >> 3 | (r[1] >> 3) << 5 | (r[2] >> 3) << 10 | 0x8000);
        }
        EXPECT_TRUE(same);
    }
}

TEST_F(Bmp, FourthByteAndPaletteAlpha) {
    // A 32-bit file keeps its fourth byte; palette and 24-bit pictures give 0 there.
    const Bytes rose32 = decode(fixture("rose32.bmp"), 4);
    ASSERT_FALSE(rose32.empty());
    EXPECT_EQ(rose32[3], 0xFF);
    for (const char* name : {"rose24.bmp", "rose8.bmp"}) {
        const Bytes p = decode(fixture(name), 4);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[3], 0) << name;
    }
}

TEST_F(Bmp, RunLengthFileEqualsTheUncompressedOne) {
    const Bytes plain = decode(fixture("rose8.bmp"), 3);
    const Bytes packed = decode(fixture("rose8rle.bmp"), 3);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(packed, plain);
    EXPECT_NE(test::HostFixture::log().find("decode_BMP: compression: run length encoded\n"), std::string::npos);
}

// A BMP with a 40-byte information header, written field by field.
Bytes makeBmp(int width, int height, int bits, uint32_t compression, const std::vector<uint32_t>& palette,
              const Bytes& pixels) {
    Bytes b(54 + palette.size() * 4);
    b[0] = 'B';
    b[1] = 'M';
    putLe32(&b[10], static_cast<uint32_t>(b.size()));   // bfOffBits
    putLe32(&b[14], 40);
    putLe32(&b[18], static_cast<uint32_t>(width));
    putLe32(&b[22], static_cast<uint32_t>(height));
    putLe16(&b[26], 1);
    putLe16(&b[28], static_cast<uint16_t>(bits));
    putLe32(&b[30], compression);
    putLe32(&b[46], static_cast<uint32_t>(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i) putLe32(&b[54 + 4 * i], palette[i]);   // blue, green, red, 0
    b.insert(b.end(), pixels.begin(), pixels.end());
    putLe32(&b[2], static_cast<uint32_t>(b.size()));
    return b;
}

TEST_F(Bmp, NegativeHeightIsShownUpright) {
    const Bytes file = fixture("rose24.bmp");
    ImageInfo info;
    ASSERT_TRUE(info_BMP(&info, file.data(), file.size()));
    // The same rows stored top first, with the height negated.
    const size_t rowBytes = (info.width * 3 + 3) / 4 * 4;
    const size_t offset = le32(&file[10]);
    Bytes flipped(file.begin(), file.begin() + static_cast<long>(offset));
    for (int y = static_cast<int>(info.height) - 1; y >= 0; --y)
        flipped.insert(flipped.end(), file.begin() + static_cast<long>(offset + y * rowBytes),
                       file.begin() + static_cast<long>(offset + (y + 1) * rowBytes));
    putLe32(&flipped[22], static_cast<uint32_t>(-static_cast<int32_t>(info.height)));
    ImageInfo flippedInfo;
    EXPECT_EQ(decode(flipped, 4, &flippedInfo), decode(file, 4));
    EXPECT_EQ(flippedInfo.height, info.height);
}

TEST_F(Bmp, SixteenBitsWithoutMasksAreFiveFiveFive) {
    // One red pixel, one green, one blue: red is bits 10 to 14 in the file.
    Bytes row(8, 0);
    putLe16(&row[0], 0x7C00);
    putLe16(&row[2], 0x03E0);
    putLe16(&row[4], 0x001F);
    const Bytes got = decode(makeBmp(3, 1, 16, 0, {}, row), 4);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(le32(&got[0]), 0x0000F8u);
    EXPECT_EQ(le32(&got[4]), 0x00F800u);
    EXPECT_EQ(le32(&got[8]), 0xF80000u);
}

TEST_F(Bmp, TwoBitPixelsUnpackMostSignificantFirst) {
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};   // 0xRRGGBB: black, red, green, blue
    const Bytes got = decode(makeBmp(5, 1, 2, 0, palette, {0x1B, 0x80, 0, 0}), 1);   // 0 1 2 3 2
    EXPECT_EQ(got, (Bytes{0, 1, 2, 3, 2}));
    EXPECT_EQ(static_cast<uint32_t>(imagePalette.colour[1]) & 0xFFFFFF, 0x0000FFu);   // red in the low byte
}

TEST_F(Bmp, Rle4RunsLiteralsAndMoves) {
    // 6 × 3, bottom row first: a run of 5 nibbles alternating 1 and 2; end of line; move right
    // 2 and down 1; a literal of 3 nibbles 3 4 5 (two bytes, padded to a word); end of image.
    const Bytes codes = {5, 0x12, 0, 0, 0, 2, 2, 1, 0, 3, 0x34, 0x50, 0, 1};
    const std::vector<uint32_t> palette(16, 0);
    const Bytes got = decode(makeBmp(6, 3, 4, 2, palette, codes), 1);
    EXPECT_EQ(got, (Bytes{0, 0, 3, 4, 5, 0,      // top row (third stored line)
                          0, 0, 0, 0, 0, 0,      // middle row, skipped by the move
                          1, 2, 1, 2, 1, 0}));   // bottom row
}

TEST_F(Bmp, RunPastTheLineEndStopsWithAWarning) {
    const std::vector<uint32_t> palette(256, 0);
    const Bytes codes = {2, 7, 3, 9, 0, 0, 1, 5, 0, 1};   // 2 + 3 pixels on a 4-pixel line
    const Bytes got = decode(makeBmp(4, 2, 8, 1, palette, codes), 1);
    EXPECT_EQ(got, (Bytes{0, 0, 0, 0, 7, 7, 0, 0}));
    EXPECT_NE(log().find("decode_BMP: warning: too long line in RLE decode\n"), std::string::npos);
}

TEST_F(Bmp, ShortDataAndUnknownCompressionLeaveZeros) {
    // Two rows declared, one stored: the missing row is black rather than memory.
    const std::vector<uint32_t> palette = {0, 0xFFFFFF};
    const Bytes shortFile = makeBmp(2, 2, 8, 0, palette, {1, 1, 0, 0});
    EXPECT_EQ(decode(shortFile, 1), (Bytes{0, 0, 1, 1}));
    // Compression 4 (JPEG inside a BMP) is not decoded.
    EXPECT_EQ(decode(makeBmp(2, 1, 24, 4, {}, Bytes(8, 0x55)), 3), Bytes(6, 0));
    // A palette count above 256 reads only 256 colours.
    Bytes many = makeBmp(1, 1, 8, 0, std::vector<uint32_t>(256, 0x102030), {0, 0, 0, 0});
    putLe32(&many[46], 100000);
    EXPECT_EQ(rgbOf(decode(many, 1), 1), (Bytes{0x10, 0x20, 0x30}));
}

TEST_F(Bmp, InfoRefusesWhatItCannotRead) {
    const Bytes good = makeBmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    ImageInfo info;
    ASSERT_EQ(info_BMP(&info, good.data(), good.size()), 1);
    struct {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"not BM", 0, 'X', 4}, {"reserved bytes", 6, 1, 4}, {"OS/2 header", 14, 12, 4},
        {"two planes", 26, 2, 2}, {"zero width", 18, 0, 4}, {"negative width", 18, 0xFFFFFFFF, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        if (c.width == 4) putLe32(&bad[c.at], c.value);
        else putLe16(&bad[c.at], static_cast<uint16_t>(c.value));
        if (c.at == 0) bad[0] = 'X';
        ImageInfo untouched;
        EXPECT_EQ(info_BMP(&untouched, bad.data(), bad.size()), 0);
        EXPECT_EQ(untouched.kind, 0u);
    }
    EXPECT_EQ(info_BMP(&info, good.data(), 29), 0);
}

// ---- PS2 save icon ----

// An icon with one key shape, two vertices, an animation section of two frames and the
// texture, stored as given.
Bytes makePs2Icon(uint32_t attr, const Bytes& texture) {
    Bytes b(20);
    putLe32(&b[0], 0x00010000);
    putLe32(&b[4], 1);      // key shapes
    putLe32(&b[8], attr);
    putLe32(&b[12], 0x3F800000);   // 1.0
    putLe32(&b[16], 2);     // vertices
    b.resize(b.size() + 2 * (1 * 8 + 16), 0x11);
    if (attr & 2) {
        Bytes anim(20, 0);
        putLe32(&anim[16], 2);   // frames
        b.insert(b.end(), anim.begin(), anim.end());
        for (uint32_t keys : {1u, 3u}) {
            Bytes frame(8 + keys * 8, 0x22);
            putLe32(&frame[4], keys);
            b.insert(b.end(), frame.begin(), frame.end());
        }
    }
    b.insert(b.end(), texture.begin(), texture.end());
    return b;
}

class Ps2Icon : public test::HostFixture {};

TEST_F(Ps2Icon, UncompressedTextureIsCopiedUnchanged) {
    Bytes texture(128 * 128 * 2);
    for (size_t i = 0; i < texture.size(); ++i) texture[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    const Bytes icon = makePs2Icon(0x06, texture);
    ImageInfo info;
    ASSERT_EQ(info_PS2ICO(&info, icon.data(), icon.size()), 1);
    EXPECT_EQ(info.kind, IMAGE_PS2ICO);
    EXPECT_EQ(info.width, 128u);
    EXPECT_EQ(info.depth, 16u);
    Bytes out(texture.size(), 0xEE);
    EXPECT_EQ(ps2ico(out.data(), icon.data(), icon.size()), 0);
    EXPECT_EQ(out, texture);
    EXPECT_NE(log().find("ps2ico: ns=2\n"), std::string::npos);
}

TEST_F(Ps2Icon, CompressedTextureRunsAndCopies) {
    // 3 × pixel A, then 2 literal pixels B C, then a zero count that stops decoding.
    Bytes codes = {0, 0, 0, 0};   // size word
    auto put16 = [&](uint16_t v) { codes.push_back(static_cast<uint8_t>(v)); codes.push_back(static_cast<uint8_t>(v >> 8)); };
    put16(3), put16(0x801F);
    put16(static_cast<uint16_t>(-2)), put16(0x83E0), put16(0xFC00);
    put16(0);
    const Bytes icon = makePs2Icon(0x0C, codes);
    Bytes out(128 * 128 * 2, 0xEE);
    EXPECT_EQ(ps2ico(out.data(), icon.data(), icon.size()), 0);
    const uint16_t want[] = {0x801F, 0x801F, 0x801F, 0x83E0, 0xFC00, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(le16(&out[2 * i]), want[i]) << i;
    EXPECT_EQ(le16(&out[out.size() - 2]), 0);
    EXPECT_NE(log().find("ps2ico: tex decode error\n"), std::string::npos);
}

TEST_F(Ps2Icon, HeaderWithoutTextureIsRefused) {
    Bytes icon = makePs2Icon(0x06, Bytes(32768, 0));
    ImageInfo info;
    icon[8] = 0x02;
    EXPECT_EQ(info_PS2ICO(&info, icon.data(), icon.size()), 0);
    icon[8] = 0x06;
    icon[5] = 1;
    EXPECT_EQ(info_PS2ICO(&info, icon.data(), icon.size()), 0);
}

// ---- PS1 save icon ----

Bytes makePs1Save(uint8_t flag, int framesStored) {
    Bytes b(128 + 128 * framesStored, 0);
    b[0] = 'S';
    b[1] = 'C';
    b[2] = flag;
    b[3] = 1;
    putLe16(&b[96], 0x0000);
    putLe16(&b[98], 0x001F);   // red
    putLe16(&b[100], 0x7FFF);  // white
    for (int f = 0; f < framesStored; ++f)
        for (int i = 0; i < 128; ++i) b[128 + 128 * f + i] = static_cast<uint8_t>(f == 1 ? 0x21 : 0x10 * (f + 1));
    return b;
}

TEST(Ps1Icon, ThreeFramesWithTheirDelays) {
    const Bytes save = makePs1Save(0x13, 3);
    ImageInfo info;
    ASSERT_EQ(info_PS1ICO(&info, save.data(), save.size()), 1);
    EXPECT_EQ(info.kind, IMAGE_PS1ICO);
    EXPECT_EQ(info.images, 3u);
    EXPECT_EQ(info.width, 16u);
    Bytes out(16 * 16 * 3 + 4 * 3, 0xEE);
    ASSERT_EQ(decode_PS1ICO(out.data(), save.data(), save.size(), kContext), 0);
    EXPECT_EQ(out[0], 0);   // low nibble first
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[256], 1);
    EXPECT_EQ(out[257], 2);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(le32(&out[768 + 4 * f]), 133333u);
    EXPECT_EQ(static_cast<uint32_t>(imagePalette.colour[1]), 0x0000FFu);   // 31 × 8 + 31 / 4, alpha 0
    EXPECT_EQ(static_cast<uint32_t>(imagePalette.colour[2]), 0xFFFFFFu);
}

TEST(Ps1Icon, FramesBeyondTheDataStayBlank) {
    const Bytes save = makePs1Save(0x13, 1);
    Bytes out(16 * 16 * 3 + 12, 0xEE);
    ASSERT_EQ(decode_PS1ICO(out.data(), save.data(), save.size(), kContext), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(Bytes(out.begin() + 256, out.begin() + 768), Bytes(512, 0));
    ImageInfo info;
    Bytes bad = save;
    bad[2] = 0x10;
    EXPECT_EQ(info_PS1ICO(&info, bad.data(), bad.size()), 0);
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

// The generic pair the wallpaper uses: the decoder's record, and the transparency flag.
TEST_F(Bmp, GenericPairRunsTheDecoderItIsGiven) {
    const Bytes file = fixture("rose24.bmp");
    ImageInfo info;
    ASSERT_EQ(info_image(decoderBMP, &info, file.data(), file.size(), kContext), 1);
    EXPECT_EQ(info.kind, IMAGE_BMP);
    Bytes out(static_cast<size_t>(info.width) * info.height * 4);
    bool transparent = true;
    EXPECT_EQ(decode_image(decoderBMP, out.data(), file.data(), file.size(), 4, kContext, nullptr, &transparent), 0);
    EXPECT_FALSE(transparent);   // a BMP is never see-through
    EXPECT_EQ(out, decode(file, 4));
    EXPECT_NE(log().find("decode_image: decoded time "), std::string::npos);
    // Another decoder refuses the data.
    EXPECT_EQ(info_image(decoderPS1ICO, &info, file.data(), file.size(), kContext), 0);
    EXPECT_EQ(decode_image(decoderPS1ICO, out.data(), file.data(), file.size(), 4, kContext), -1);
}

// Work blocks handed to a decoder, counted.
int g_taken = 0, g_given = 0;
void* takeBlock(size_t size) {
    ++g_taken;
    return std::malloc(size);
}
void giveBlock(void* block) {
    ++g_given;
    std::free(block);
}

// Decoders reach no shared state: the palette and the work blocks are the ones the call hands over.
TEST_F(Bmp, DecodersUseThePaletteAndAllocatorOfTheirContext) {
    ImagePalette own{};
    const ImageContext context{takeBlock, giveBlock, &own};
    imagePalette.colour[1] = 0x12345;
    const Bytes save = makePs1Save(0x13, 3);
    Bytes icon(16 * 16 * 3 + 4 * 3);
    ASSERT_EQ(decode_PS1ICO(icon.data(), save.data(), save.size(), context), 0);
    EXPECT_TRUE(own.set);
    EXPECT_EQ(static_cast<uint32_t>(own.colour[1]), 0x0000FFu);
    EXPECT_EQ(imagePalette.colour[1], 0x12345u);

    // A BMP cut short in its last stored row pads that row in a block of the context's.
    Bytes file = fixture("rose24.bmp");
    ImageInfo info;
    ASSERT_EQ(info_BMP(&info, file.data(), file.size()), 1);
    file.resize(file.size() - 5);
    Bytes out(static_cast<size_t>(info.width) * info.height * 4);
    g_taken = g_given = 0;
    ASSERT_EQ(decode_BMP(out.data(), file.data(), file.size(), 4, context), 0);
    EXPECT_EQ(g_taken, 1);
    EXPECT_EQ(g_given, 1);
}

}  // namespace
}  // namespace koru
