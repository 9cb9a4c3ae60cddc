// `koru decode` run as the program: a console picture written as an 8-bit RGBA PNG of the
// PC, read back with a reference decoder; frames, transparency and the refusals.
#include "core/bytes.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace koru {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixture that runs the program against the test's host folder and reads back the PNGs it writes.
class DecodeCommand : public test::HostFixture {
protected:
    test::RunResult koru(std::vector<std::string> args) {
        // The root goes first, so each mass:/ path the test gives resolves under the fixture's
        // folder.
        args.insert(args.begin(), {"--root", root_});
        return test::runKoru(args);
    }
    // The RGBA pixels of a PNG the command wrote, or empty.
    Bytes readPng(const std::string& path, int* w, int* h) {
        int channels = 0;
        // Asking for 4 channels makes stb_image return RGBA whatever the file holds, while
        // channels gets the count stored in the file; a null result (unreadable or missing file)
        // gives an empty vector.
        unsigned char* p = stbi_load(path.c_str(), w, h, &channels, 4);
        if (!p) return {};
        Bytes out(p, p + static_cast<size_t>(*w) * *h * 4);
        stbi_image_free(p);
        // Checked after the copy, so a file written as RGB still returns its pixels but fails
        // here.
        EXPECT_EQ(channels, 4);
        return out;
    }
};

// A 24-bit BMP of 3 × 2 pixels: red, green, blue on top, then black, white, grey.
std::string smallBmp() {
    // A 54-byte header, then two rows: 3 pixels × 3 bytes = 9, padded to 12 because BMP rows are
    // multiples of 4 bytes.
    std::string b(54 + 2 * 12, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    p[0] = 'B', p[1] = 'M';
    // The file size is 78, pixels start at 54, and the info header is 40 bytes long. The height is
    // positive, so rows are stored bottom-up.
    putLe32(p + 2, static_cast<uint32_t>(b.size()));
    putLe32(p + 10, 54);
    putLe32(p + 14, 40);
    putLe32(p + 18, 3);
    putLe32(p + 22, 2);
    putLe16(p + 26, 1);
    putLe16(p + 28, 24);
    const uint8_t bottom[9] = {0, 0, 0, 255, 255, 255, 128, 128, 128};   // blue, green, red order
    const uint8_t top[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    // The bottom row goes first at 54 and the top row at 66 (54 + 12). The three padding bytes of
    // each row stay zero.
    std::memcpy(p + 54, bottom, 9);
    std::memcpy(p + 66, top, 9);
    return b;
}

TEST_F(DecodeCommand, WritesThePictureAsRgba) {
    writeHostFile("mass/SMALL.BMP", smallBmp());
    const std::string out = root_ + "/small.png";
    const auto r = koru({"decode", "mass:/SMALL.BMP", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("BMP 3x2"), std::string::npos) << r.out;
    int w = 0, h = 0;
    const Bytes px = readPng(out, &w, &h);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    // A BMP has no alpha, so every pixel must come out opaque with alpha 255.
    EXPECT_EQ(px, (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,          // top row
                         0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255}));  // bottom row
}

TEST_F(DecodeCommand, TransparencyIsScaledToFullAlpha) {
    // A 2 × 1 PNG with one opaque and one half-transparent pixel, written by the reference
    // library.
    const uint8_t rgba[8] = {10, 20, 30, 255, 40, 50, 60, 128};
    // stbi_write_png opens the file directly, so the folder must exist first. The stride of 8 is 2
    // pixels × 4 bytes.
    makeHostFolder("mass");
    ASSERT_NE(stbi_write_png(hostPath("mass/ALPHA.PNG").c_str(), 2, 1, 4, rgba, 8), 0);
    const std::string out = root_ + "/alpha.png";
    const auto r = koru({"decode", "mass:/ALPHA.PNG", out});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    const Bytes px = readPng(out, &w, &h);
    ASSERT_EQ(px.size(), 8u);
    EXPECT_EQ(px[3], 255);
    // The half-transparent alpha may drift by 2, but the opaque one must stay exactly 255 and the
    // colours exact.
    EXPECT_NEAR(px[7], 128, 2);
    EXPECT_EQ(Bytes(px.begin(), px.begin() + 3), (Bytes{10, 20, 30}));
}

TEST_F(DecodeCommand, FramesOfAnAnimatedIcon) {
    // A PS1 save with three frames, each of one colour: index 1, 2, 3.
    std::string save(128 + 3 * 128, '\0');
    // The palette entries at offset 98 onward are 16-bit colours: 0x001F fills the low five bits,
    // 0x03E0 the next five and 0x7C00 the five above.
    save[0] = 'S', save[1] = 'C', save[2] = 0x13, save[3] = 1;
    auto* p = reinterpret_cast<uint8_t*>(save.data());
    putLe16(p + 98, 0x001F);    // 1 red
    putLe16(p + 100, 0x03E0);   // 2 green
    putLe16(p + 102, 0x7C00);   // 3 blue
    // Each frame is 128 bytes, which is 16×16 at 4 bits a pixel. (f + 1) × 0x11 puts the same
    // index in both nibbles, so frame 1 is all 0x22, every pixel index 2.
    for (int f = 0; f < 3; ++f) std::memset(p + 128 + 128 * f, (f + 1) * 0x11, 128);
    writeHostFile("mass/SAVE.PS1", save);
    const std::string out = root_ + "/frame.png";
    struct {
        const char* frame;
        uint8_t r, g, b;
    } cases[] = {{nullptr, 255, 0, 0}, {"2", 0, 255, 0}, {"3", 0, 0, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame ? c.frame : "default");
        std::vector<std::string> args = {"decode", "mass:/SAVE.PS1", out};
        if (c.frame) args.insert(args.end(), {"--frame", c.frame});
        const auto r = koru(args);
        ASSERT_EQ(r.status, 0) << r.err;
        int w = 0, h = 0;
        const Bytes px = readPng(out, &w, &h);
        ASSERT_EQ(w, 16);
        EXPECT_EQ(Bytes(px.begin(), px.begin() + 4), (Bytes{c.r, c.g, c.b, 255}));
    }
    // With only three frames, 4 is past the end: a runtime failure with status 1, not a usage
    // error.
    const auto r = koru({"decode", "mass:/SAVE.PS1", out, "--frame", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no frame 4"), std::string::npos) << r.err;
}

TEST_F(DecodeCommand, RefusalsSayWhy) {
    writeHostFile("mass/A.TXT", "just text\n");
    writeHostFile("mass/BAD.JPG", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'x'));
    writeHostFile("mass/SMALL.BMP", smallBmp());
    struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"decode", "mass:/A.TXT", root_ + "/a.png"}, 1, "not a picture (TXT)"},
        {{"decode", "mass:/BAD.JPG", root_ + "/b.png"}, 1, "the JPEG decoder refuses this file"},
        {{"decode", "mass:/NONE.BMP", root_ + "/c.png"}, 1, "cannot be opened"},
        {{"decode", "mass:/SMALL.BMP", root_ + "/no/such/folder/d.png"}, 1, "cannot write"},
        {{"decode", "mass:/SMALL.BMP"}, 2, "usage"},
        {{"decode", "mass:/SMALL.BMP", root_ + "/e.png", "--frame", "0"}, 2, "--frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto r = koru(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Refusals made before any writing must leave no output file behind.
    EXPECT_FALSE(hostExists("a.png"));
    EXPECT_FALSE(hostExists("b.png"));
}

}  // namespace
}  // namespace koru
