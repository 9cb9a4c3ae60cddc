// `koru decode` on every kind of JPEG the viewer shows beyond baseline JFIF: progressive
// (cjpeg, jpegtran), extended sequential, Adobe RGB, CMYK and YCCK (libjpeg, ImageMagick) and
// a Motion-JPEG frame without tables, against libjpeg-turbo with replicated chroma (inks
// shown as ink × black / 255). The files are small pictures of ours made with those tools.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace koru {
namespace {

using Bytes = std::vector<uint8_t>;

// RGB rows as libjpeg-turbo decodes the file; empty when it cannot.
Bytes reference(const Bytes& file, int* w, int* h) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    *w = static_cast<int>(cinfo.output_width);
    *h = static_cast<int>(cinfo.output_height);
    Bytes out(static_cast<size_t>(*w) * *h * 3), row(static_cast<size_t>(*w) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* to = out.data() + static_cast<size_t>(cinfo.output_scanline) * *w * 3;
        JSAMPROW r = inks ? row.data() : to;
        jpeg_read_scanlines(&cinfo, &r, 1);
        if (inks)
            for (int x = 0; x < *w; ++x)
                for (int c = 0; c < 3; ++c)
                    to[3 * x + c] = static_cast<uint8_t>(std::lround(row[4 * x + c] * row[4 * x + 3] / 255.0));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

class DecodeJpegCommand : public test::HostFixture {};

TEST_F(DecodeJpegCommand, EveryKindMatchesTheReference) {
    const char* const files[] = {"cjpeg-progressive.jpg", "jpegtran-scans.jpg", "cjpeg-grey-progressive.jpg",
                                 "sof1.jpg",   "cjpeg-rgb.jpg",          "libjpeg-cmyk.jpg",
                                 "libjpeg-ycck.jpg", "imagemagick-cmyk.jpg", "mjpeg-frame.jpg"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(KORU_SOURCE_DIR) + "/tests/image/data/" + name, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(file.empty());
        writeHostFile("mass/PIC.JPG", std::string(file.begin(), file.end()));
        const std::string out = root_ + "/pic.png";
        const auto r = test::runKoru({"--root", root_, "decode", "mass:/PIC.JPG", out});
        ASSERT_EQ(r.status, 0) << r.err;
        int w = 0, h = 0, channels = 0, rw = 0, rh = 0;
        unsigned char* px = stbi_load(out.c_str(), &w, &h, &channels, 3);
        ASSERT_NE(px, nullptr);
        const Bytes ours(px, px + static_cast<size_t>(w) * h * 3);
        stbi_image_free(px);
        const Bytes ref = reference(file, &rw, &rh);
        ASSERT_EQ(w, rw);
        ASSERT_EQ(h, rh);
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - ref[i]));
        EXPECT_LE(worst, 2);
    }
}

}  // namespace
}  // namespace koru
