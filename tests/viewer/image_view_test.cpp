// The image viewer on the headless console: keys, fitting, default positions, animation
// timing, browse results, the drawing paths, and pictures handed over by the viewer shell.
#include "viewer/image_view.h"

#include "core/bytes.h"
#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "image/decode.h"
#include "image/image.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "tests/viewer/screen_fixture.h"
#include "viewer/viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

using Bytes = std::vector<uint8_t>;

// A picture of `frames` frames of 32-bit pixels, each pixel telling its place, then delays.
Bytes picture(int width, int height, int frames = 1, std::vector<int32_t> delays = {}) {
    Bytes b(static_cast<size_t>(width) * height * 4 * frames);
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &b[((static_cast<size_t>(f) * height + y) * width + x) * 4];
                p[0] = static_cast<uint8_t>(x * 3);
                p[1] = static_cast<uint8_t>(y * 5);
                p[2] = static_cast<uint8_t>(40 * f + 7);
                p[3] = 0x80;
            }
    for (int32_t d : delays) {
        b.resize(b.size() + 4);
        putLe32(&b[b.size() - 4], static_cast<uint32_t>(d));
    }
    return b;
}

// A BMP of 24-bit pixels, each pixel telling its place.
std::string bmp24(int width, int height) {
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    std::string b(54 + static_cast<size_t>(rowBytes) * height, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    p[0] = 'B';
    p[1] = 'M';
    putLe32(p + 2, static_cast<uint32_t>(b.size()));
    putLe32(p + 10, 54);
    putLe32(p + 14, 40);
    putLe32(p + 18, static_cast<uint32_t>(width));
    putLe32(p + 22, static_cast<uint32_t>(height));
    putLe16(p + 26, 1);
    putLe16(p + 28, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p + 54 + static_cast<size_t>(height - 1 - y) * rowBytes + x * 3;
            px[0] = 0x40, px[1] = static_cast<uint8_t>(y), px[2] = static_cast<uint8_t>(x);
        }
    return b;
}

class ImageViewer : public test::ViewerScreenFixture {
protected:
    void SetUp() override {
        ViewerScreenFixture::SetUp();
        installFrameCounter();
        setImageViewSettings(1, 0, 1, 4, 1, 0);   // the defaults: 1:1, window, animation on, centre
    }
    // Holds the buttons for one frame, then nothing for one, stepping the view through both
    // (the pads change at a vertical blank); the first result that ends the view, or -1.
    int press(ImageView* v, uint16_t buttons) {
        host::queuePads(0, buttons, 1);
        host::queuePads(0, 0, 1);
        for (int i = 0; i < 2; ++i) {
            const int result = imageViewStep(v);
            if (result >= 0) {
                platform::waitVblank();
                readPads();
                return result;
            }
        }
        return -1;
    }
    // Steps the view through frames with nothing held.
    void idle(ImageView* v, int frames) {
        for (int i = 0; i < frames; ++i) {
            host::queuePads(0, 0, 1);
            ASSERT_EQ(imageViewStep(v), -1);
        }
    }
    // The pixel of the displayed picture at (x, y) in frame-buffer pixels, as 0xBBGGRR.
    static uint32_t shown(int x, int y) {
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        host::displayedPicture(pixels, w, h);
        return pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF;
    }
};

TEST_F(ImageViewer, KeysAndBrowseResults) {
    const Bytes image = picture(40, 30);
    struct {
        const char* what;
        int mode;
        uint16_t buttons;
        int result;
    } cases[] = {
        {"triangle leaves", 0, PAD_TRIANGLE, IMAGE_LEAVE},
        {"cross leaves", 0, PAD_CROSS, IMAGE_LEAVE},
        {"select leaves", 0, PAD_SELECT, IMAGE_LEAVE},
        {"R1 is the next file", IMAGE_BROWSE, PAD_R1, IMAGE_NEXT},
        {"down is the next file", IMAGE_BROWSE, PAD_DOWN, IMAGE_NEXT},
        {"L1 is the previous file", IMAGE_BROWSE, PAD_L1, IMAGE_PREVIOUS},
        {"up is the previous file", IMAGE_BROWSE, PAD_UP, IMAGE_PREVIOUS},
        {"up with L2 held pans instead", IMAGE_BROWSE, PAD_UP | PAD_L2, -1},
        {"R1 outside browse mode does nothing", 0, PAD_R1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageView* v = imageViewOpen(c.mode, "mass:/A.BMP", image.data(), 40, 30, 4);
        ASSERT_NE(v, nullptr);
        idle(v, 2);
        EXPECT_EQ(press(v, c.buttons), c.result);
        imageViewClose(v);
    }
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

// The status line holds the keys and the sizes; where the keys of browse mode leave no
// room at 640 wide, the sizes go to the top line's right end, so nothing is cut.
TEST_F(ImageViewer, TheStatusLineFitsTheScreen) {
    const Bytes image = picture(640, 480);
    // Text on the right half of the banner line (the top tenth of the displayed picture).
    auto textAtTopRight = [] {
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        host::displayedPicture(pixels, w, h);
        const uint32_t ground = pixels[static_cast<size_t>(w) - 1];
        for (int y = 0; y < h / 10; ++y)
            for (int x = w / 2; x < w - 2 * charPitch; ++x)
                if (pixels[static_cast<size_t>(y) * w + x] != ground) return true;
        return false;
    };
    for (int mode : {0, IMAGE_BROWSE}) {
        SCOPED_TRACE(mode);
        ImageView* v = imageViewOpen(mode, "mass:/A.BMP", image.data(), 640, 480, 4);
        ASSERT_NE(v, nullptr);
        idle(v, 2);
        ASSERT_EQ(screen.width, 640);
        EXPECT_EQ(textAtTopRight(), mode == IMAGE_BROWSE);
        if (const char* dir = std::getenv("KORU_VIEWER_SHOTS"))
            host::writeShot(std::string(dir) + "/status" + std::to_string(mode) + ".png");
        imageViewClose(v);
    }
}

TEST_F(ImageViewer, FittingKeepsTheAspectAndSquareToggles) {
    vmode(3);   // 480p: not field-rendered, 684 × 448, pixel aspect 1.1
    const Bytes image = picture(200, 100);
    ImageView* v = imageViewOpen(0, "t", image.data(), 200, 100, 4);
    ASSERT_NE(v, nullptr);
    idle(v, 1);
    ImageViewGeometry g = imageViewGeometry(v);
    EXPECT_EQ(g.shownWidth, 200);   // 1:1
    EXPECT_EQ(g.shownHeight, 100);
    EXPECT_EQ(g.path, IMAGE_PATH_ROWS);
    EXPECT_EQ(press(v, PAD_SQUARE), -1);
    g = imageViewGeometry(v);
    // The width limits: 684 wide, 1.1 wider than tall per pixel.
    EXPECT_EQ(g.shownWidth, 684);
    EXPECT_NEAR(g.shownHeight, 684 / 2 / 1.1, 1);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, g.areaY + (g.areaHeight - g.shownHeight) / 2);
    EXPECT_EQ(g.path, IMAGE_PATH_SAMPLE);
    // Full screen: the whole screen is the area.
    EXPECT_EQ(press(v, PAD_CIRCLE), -1);
    g = imageViewGeometry(v);
    EXPECT_EQ(g.areaY, 0);
    EXPECT_EQ(g.areaHeight, screen.height);
    imageViewClose(v);

    // A picture far larger than the screen is drawn as rectangles per source pixel.
    const Bytes big = picture(1400, 300);
    v = imageViewOpen(0, "big", big.data(), 1400, 300, 4);
    idle(v, 1);
    g = imageViewGeometry(v);
    EXPECT_EQ(g.path, IMAGE_PATH_REDUCE);
    EXPECT_LE(g.shownHeight, g.areaHeight);
    imageViewClose(v);
}

TEST_F(ImageViewer, DefaultPositionOfALargePicture) {
    vmode(3);
    const Bytes image = picture(1000, 800);
    struct {
        int offset;
        bool right, bottom, centre;
    } cases[] = {{0, false, false, false}, {8, true, true, false}, {4, false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        setImageViewSettings(1, 0, 1, c.offset, 1, 0);
        ImageView* v = imageViewOpen(0, "t", image.data(), 1000, 800, 4);
        idle(v, 1);
        const ImageViewGeometry g = imageViewGeometry(v);
        const int maxX = 1000 - g.areaWidth, maxY = 800 - g.areaHeight;
        EXPECT_EQ(g.panX, c.right ? maxX : c.centre ? maxX / 2 : 0);
        EXPECT_EQ(g.panY, c.bottom ? maxY : c.centre ? maxY / 2 : 0);
        // The top-left screen pixel of the picture area shows that image pixel.
        EXPECT_EQ(shown(g.x, g.y), static_cast<uint32_t>(((g.panX * 3) & 0xFF) | ((g.panY * 5) & 0xFF) << 8 | 7 << 16));
        imageViewClose(v);
    }
}

TEST_F(ImageViewer, PanningWithL2StaysInsideThePicture) {
    vmode(3);
    setImageViewSettings(1, 0, 1, 0, 1, 0);
    const Bytes image = picture(1000, 800);
    ImageView* v = imageViewOpen(0, "t", image.data(), 1000, 800, 4);
    idle(v, 1);
    // The host's pads report full pressure: (255 + 2) / 3 pixels a frame.
    host::queuePads(0, PAD_L2 | PAD_RIGHT | PAD_DOWN, 2);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(imageViewStep(v), -1);
    ImageViewGeometry g = imageViewGeometry(v);
    EXPECT_EQ(g.panX, 170);
    EXPECT_EQ(g.panY, 170);
    host::queuePads(0, PAD_L2 | PAD_LEFT | PAD_UP, 40);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(imageViewStep(v), -1);
    g = imageViewGeometry(v);
    EXPECT_EQ(g.panX, 0);
    EXPECT_EQ(g.panY, 0);
    imageViewClose(v);
}

TEST_F(ImageViewer, AnimationHoldsZeroAndMissingDelays) {
    // NTSC: 60 frames a second, a frame time of 16667 microseconds. Frame 0 has no delay
    // (-1: about three seconds), frame 1 a tenth of a second, the last frame 0 (one second).
    const Bytes image = picture(16, 16, 3, {-1, 100000, 0});
    ImageView* v = imageViewOpen(IMAGE_ANIMATED, "anim", image.data(), 16, 16, 3 * 256 + 4);
    ASSERT_NE(v, nullptr);
    auto framesUntilChange = [&](int limit) {
        const int start = imageViewGeometry(v).frame;
        for (int n = 1; n <= limit; ++n) {
            host::queuePads(0, 0, 1);
            EXPECT_EQ(imageViewStep(v), -1);
            if (imageViewGeometry(v).frame != start) return n;
        }
        return -1;
    };
    EXPECT_EQ(imageViewGeometry(v).frame, 0);
    EXPECT_NEAR(framesUntilChange(400), 180, 1);   // 2999999 / 16667, counted from the opening frame
    EXPECT_EQ(imageViewGeometry(v).frame, 1);
    EXPECT_EQ(framesUntilChange(400), 6);
    EXPECT_EQ(imageViewGeometry(v).frame, 2);
    EXPECT_EQ(framesUntilChange(400), 60);
    EXPECT_EQ(imageViewGeometry(v).frame, 0);
    // Start stops the animation; Right then steps by hand, wrapping.
    EXPECT_EQ(press(v, PAD_START), -1);
    idle(v, 300);
    EXPECT_EQ(imageViewGeometry(v).frame, 0);
    EXPECT_EQ(press(v, PAD_LEFT), -1);
    EXPECT_EQ(imageViewGeometry(v).frame, 2);
    imageViewClose(v);
    EXPECT_NE(log().find("viewer: delay[  0]=      -1\n"), std::string::npos);
    EXPECT_NE(log().find("viewer: delay_scrn=   16667\n"), std::string::npos);

    // With animation off the view opens on the last frame.
    setImageViewSettings(1, 0, 0, 4, 1, 0);
    v = imageViewOpen(IMAGE_ANIMATED, "anim", image.data(), 16, 16, 3 * 256 + 4);
    idle(v, 100);
    EXPECT_EQ(imageViewGeometry(v).frame, 2);
    imageViewClose(v);
}

TEST_F(ImageViewer, RowCopiesShowThePixelsExactly) {
    // A 32-bit picture on a 32-bit screen, 1:1, no transparency: rows go straight to the
    // frame buffer; in NTSC (field-rendered) every second row into each field.
    for (int mode : {3, 1}) {
        SCOPED_TRACE(mode);
        vmode(mode);
        const Bytes image = picture(64, 48);
        ImageView* v = imageViewOpen(0, "rows", image.data(), 64, 48, 4);
        idle(v, 3);
        const ImageViewGeometry g = imageViewGeometry(v);
        EXPECT_EQ(g.path, IMAGE_PATH_ROWS);
        const int lines = screen.fieldRendering ? 2 : 1;
        EXPECT_EQ(g.shownHeight, 48 / lines);
        for (int y = 0; y < 48; y += 7)
            for (int x = 0; x < 64; x += 9)
                ASSERT_EQ(shown(g.x + x, g.y * lines + y), static_cast<uint32_t>(x * 3 | (y * 5) << 8 | 7 << 16))
                    << x << "," << y;
        imageViewClose(v);
    }
}

TEST_F(ImageViewer, EnlargementTakesTheNearestPixelWithSmoothingOn) {
    vmode(3);
    setImageViewSettings(0, 0, 1, 4, 1, 0);   // fitted
    // Black on the left, white on the right: any colour between is interpolation.
    Bytes image(8 * 6 * 4);
    for (size_t i = 0; i < image.size(); i += 4) {
        image[i] = image[i + 1] = image[i + 2] = i / 4 % 8 < 4 ? 0 : 0xFF;
        image[i + 3] = 0x80;
    }
    ImageView* v = imageViewOpen(0, "halves", image.data(), 8, 6, 4);
    ASSERT_NE(v, nullptr);
    idle(v, 1);
    const ImageViewGeometry sharp = imageViewGeometry(v);
    EXPECT_EQ(press(v, PAD_R2), -1);   // smoothing on
    idle(v, 1);
    const ImageViewGeometry g = imageViewGeometry(v);
    EXPECT_EQ(g.path, IMAGE_PATH_SAMPLE);
    // Whole pixels: the picture keeps its size, so its last column and row stay on the screen.
    EXPECT_EQ(g.shownWidth, sharp.shownWidth);
    EXPECT_EQ(g.shownHeight, sharp.shownHeight);
    EXPECT_LE(g.x + g.shownWidth, g.areaX + g.areaWidth);
    EXPECT_LE(g.y + g.shownHeight, g.areaY + g.areaHeight);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    host::displayedPicture(pixels, w, h);
    int black = 0, white = 0, other = 0;
    const int y = g.areaY + g.areaHeight / 2;
    for (int x = std::max(g.x, 0); x < std::min(g.x + g.shownWidth, w); ++x) {
        const uint32_t c = pixels[static_cast<size_t>(y) * w + x] & 0xFFFFFF;
        (c == 0 ? black : c == 0xFFFFFF ? white : other)++;
    }
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
    EXPECT_EQ(other, 0);
    imageViewClose(v);
}

TEST_F(ImageViewer, TransparentPixelsShowTheBackground) {
    vmode(3);
    setting->color[COLOR_BACKGROUND] = 0x302010;
    Bytes image = picture(8, 8);
    image[3] = 0;   // pixel (0, 0) fully transparent
    ImageView* v = imageViewOpen(0, "alpha", image.data(), 8, 8, 4 + PIXEL_TRANSPARENT);
    idle(v, 2);
    const ImageViewGeometry g = imageViewGeometry(v);
    EXPECT_EQ(g.path, IMAGE_PATH_POINTS);
    EXPECT_EQ(shown(g.x, g.y), 0x302010u);
    EXPECT_EQ(shown(g.x + 1, g.y), 3u | 7u << 16);
    imageViewClose(v);
}

TEST_F(ImageViewer, ShellHandsPicturesToTheViewer) {
    vmode(3);
    writeHostFile("mass/A.BMP", bmp24(50, 40));
    host::clearLog();
    host::queuePads(0, 0, 3);
    host::queuePads(0, PAD_TRIANGLE, 1);
    EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/A.BMP"), VIEW_DONE);
    EXPECT_NE(log().find("viewer: info_BMP returned: 1\n"), std::string::npos);
    EXPECT_NE(log().find("viewer: decode_BMP(32bpp) returned: 0\n"), std::string::npos);
    EXPECT_NE(log().find("vi: bpp=4,"), std::string::npos);
    EXPECT_EQ(viewerLiveBlocks(), 0);

    // A broken header goes to the text viewer; in images-only mode it is not shown.
    std::string broken = bmp24(4, 4);
    broken[26] = 2;   // two planes
    writeHostFile("mass/B.BMP", broken);
    host::clearLog();
    host::queuePads(0, 0, 3);
    host::queuePads(0, PAD_TRIANGLE, 1);
    EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/B.BMP"), VIEW_DONE);
    EXPECT_NE(log().find("viewer: info_BMP returned: 0\n"), std::string::npos);
    EXPECT_NE(log().find("textcount"), std::string::npos);
    EXPECT_EQ(viewFile(VIEW_IMAGES_ONLY, "mass:/B.BMP"), VIEW_NOT_SHOWN);

    // Short of memory for 32-bit pixels, the picture is decoded at 16 bits.
    const std::string file = bmp24(50, 40);
    DecodedImage image;
    char note[32];
    host::clearLog();
    host::failAllocation(1);
    ASSERT_EQ(decodeForView(FT_BMP, reinterpret_cast<const uint8_t*>(file.data()), file.size(), 4, &image, note), 0);
    host::failAllocation(0);
    EXPECT_EQ(image.kind, 2);
    EXPECT_NE(log().find("viewer: decode_BMP(16bpp) returned: 0\n"), std::string::npos);
    viewerFree(image.block);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

TEST_F(ImageViewer, PicturesThatDoNotDecodeSayWhy) {
    vmode(3);
    // An arithmetic-coded frame header (a comment first, so the content test sees enough bytes).
    const Bytes arithmetic = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x12, 'p', 'a', 'd', 'p', 'a', 'd', 'p', 'a', 'd', 'p',
                              'a', 'd', 'p', 'a', 'd', 'p', 0xFF, 0xC9, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00,
                              0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    DecodedImage image;
    char note[32];
    EXPECT_EQ(decodeForView(FT_JPG, arithmetic.data(), arithmetic.size(), 4, &image, note), IMAGE_REFUSED);
    EXPECT_EQ(decodeProblem(), MSG_ARITHMETIC_CODED_JPEG_IS);
    Bytes lossless = arithmetic;
    lossless[23] = 0xC3;
    EXPECT_EQ(decodeForView(FT_JPG, lossless.data(), lossless.size(), 4, &image, note), IMAGE_REFUSED);
    EXPECT_EQ(decodeProblem(), MSG_LOSSLESS_JPEG_IS_NOT);
    // A progressive frame whose scans cannot be read is refused for what it is, not for
    // being progressive.
    Bytes progressive = arithmetic;
    progressive[23] = 0xC2;
    EXPECT_LT(decodeForView(FT_JPG, progressive.data(), progressive.size(), 4, &image, note), 0);
    EXPECT_EQ(decodeProblem(), MSG_CAN_NOT_DECODE_THE);
    std::string broken = bmp24(4, 4);
    broken[26] = 2;   // two planes
    EXPECT_EQ(decodeForView(FT_BMP, reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), 4, &image, note),
              IMAGE_REFUSED);
    EXPECT_EQ(decodeProblem(), MSG_CAN_NOT_DECODE_THE);
    const std::string good = bmp24(8, 8);
    ASSERT_EQ(decodeForView(FT_BMP, reinterpret_cast<const uint8_t*>(good.data()), good.size(), 4, &image, note), 0);
    EXPECT_EQ(decodeProblem(), 0);
    viewerFree(image.block);

    // Stepping through pictures, the one that does not decode is passed over with its
    // reason, not as a file that could not be opened; viewed on its own it opens as text
    // titled with the reason.
    writeHostFile("mass/P.JPG", std::string(arithmetic.begin(), arithmetic.end()));
    EXPECT_EQ(viewFile(VIEW_IMAGES_ONLY, "mass:/P.JPG"), VIEW_NOT_SHOWN);
    EXPECT_EQ(viewProblem(), MSG_ARITHMETIC_CODED_JPEG_IS);
    host::clearLog();
    host::queuePads(0, 0, 3);
    host::queuePads(0, PAD_TRIANGLE, 1);
    EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/P.JPG"), VIEW_DONE);
    EXPECT_NE(log().find("textcount"), std::string::npos);
    EXPECT_EQ(viewFile(VIEW_IMAGES_ONLY, "mass:/none.jpg"), VIEW_NOT_SHOWN);
    EXPECT_EQ(viewProblem(), MSG_CAN_NOT_OPEN_THE);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

TEST_F(ImageViewer, ProgressiveJpegKeepsItsCoefficientsInTheViewersMemory) {
    vmode(3);
    std::ifstream in(std::string(KORU_SOURCE_DIR) + "/tests/image/data/cjpeg-progressive.jpg", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    DecodedImage image;
    char note[32];
    ASSERT_EQ(decodeForView(FT_JPG, file.data(), file.size(), 4, &image, note), 0);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 40);
    viewerFree(image.block);
    // The work area, the picture, then the coefficients: short of memory for the last.
    host::failAllocation(3);
    EXPECT_EQ(decodeForView(FT_JPG, file.data(), file.size(), 4, &image, note), IMAGE_NO_MEMORY);
    host::failAllocation(0);
    EXPECT_EQ(decodeProblem(), MSG_OUT_OF_MEMORY);
    EXPECT_EQ(viewerLiveBlocks(), 0);

    // 2400 x 2400 pixels of three full-size components: the picture fits the viewer's
    // largest block, its coefficients (two bytes a sample) do not.
    const Bytes large = {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x09, 0x60, 0x09, 0x60, 0x03, 0x01, 0x11, 0x00,
                         0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00,
                         0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xD9};
    writeHostFile("mass/LARGE.JPG", std::string(large.begin(), large.end()));
    EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/LARGE.JPG"), VIEW_NO_MEMORY);
    EXPECT_EQ(decodeProblem(), MSG_OUT_OF_MEMORY);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

TEST_F(ImageViewer, Ps1SaveIconIsAnimated) {
    std::string save(128 + 3 * 128, '\0');
    save[0] = 'S', save[1] = 'C', save[2] = 0x13, save[3] = 1;
    host::clearLog();
    host::queuePads(0, 0, 3);
    host::queuePads(0, PAD_TRIANGLE, 1);
    EXPECT_EQ(viewBuffer(VIEW_NORMAL, "BESLES", reinterpret_cast<const uint8_t*>(save.data()), save.size()), VIEW_DONE);
    EXPECT_NE(log().find("viewer: info data: 28682,16x16(4bpp),3 images\n"), std::string::npos);
    EXPECT_NE(log().find("viewer: delay[  2]=  133333\n"), std::string::npos);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

TEST_F(ImageViewer, AnimatedGifKeepsEveryFrameAndItsDelays) {
    writeHostFile("mass/ROSE.GIF", [] {
        std::ifstream in(std::string(KORU_SOURCE_DIR) + "/tests/image/data/optimized-rose.gif", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }());
    host::clearLog();
    host::queuePads(0, 0, 3);
    host::queuePads(0, PAD_TRIANGLE, 1);
    EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/ROSE.GIF"), VIEW_DONE);
    EXPECT_NE(log().find("viewer: decode_GIF(32bpp) returned: 0\n"), std::string::npos) << log();
    EXPECT_NE(log().find("viewer: delay[  1]="), std::string::npos);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

}  // namespace
}  // namespace koru
