// Baseline JPEG: pixels against libjpeg-turbo (linked into the tests only, replicating
// upsampling like ours) on pictures ImageMagick makes from its built-in images and on the
// JPEG files of this machine, files libjpeg writes with every sampling layout, restart
// intervals and separate scans, the processes that must be refused, broken input, and the
// inverse DCT against the direct floating-point form.
#include "image/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace koru {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Picture {
    int width = 0, height = 0, channels = 3;
    Bytes pixels;   // rows of width * channels bytes
};

// ---- libjpeg-turbo ----

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void onMessage(j_common_ptr, int) {}

// RGB pixels as libjpeg-turbo decodes them with replicating upsampling; empty on failure.
Picture referenceDecode(const Bytes& file) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onMessage;
    Picture out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Picture{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

struct Encoding {
    int quality = 85;
    int sampling[3][2] = {{2, 2}, {1, 1}, {1, 1}};   // h, v per component
    int restartInterval = 0;
    bool grey = false;
    bool progressive = false;
    bool arithmetic = false;
    bool separateScans = false;   // Y alone, then Cb and Cr together
};

Bytes referenceEncode(const Picture& pic, const Encoding& e) {
    jpeg_compress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(mem);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = static_cast<JDIMENSION>(pic.width);
    cinfo.image_height = static_cast<JDIMENSION>(pic.height);
    cinfo.input_components = pic.channels;
    cinfo.in_color_space = pic.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (e.grey) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    if (!e.grey)
        for (int i = 0; i < 3; ++i) {
            cinfo.comp_info[i].h_samp_factor = e.sampling[i][0];
            cinfo.comp_info[i].v_samp_factor = e.sampling[i][1];
        }
    cinfo.restart_interval = static_cast<unsigned>(e.restartInterval);
    cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
    if (e.progressive) jpeg_simple_progression(&cinfo);
    jpeg_scan_info scans[2] = {{1, {0}, 0, 63, 0, 0}, {2, {1, 2}, 0, 63, 0, 0}};
    if (e.separateScans) {
        cinfo.scan_info = scans;
        cinfo.num_scans = 2;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(pic.width) * pic.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pic.pixels.data()) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + memSize);
    free(mem);
    return out;
}

// ---- ImageMagick ----

class Magick {
public:
    Magick() {
        std::string pattern = (fs::temp_directory_path() / "koru-jpeg-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir_ = pattern;
    }
    ~Magick() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // `convert ARGS OUT.ext`; the file's bytes, empty on failure.
    Bytes run(const std::string& args, const char* ext) {
        const fs::path out = fs::path(dir_) / (std::string("out.") + ext);
        std::error_code ec;
        fs::remove(out, ec);
        const std::string cmd = "convert " + args + " '" + out.string() + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        std::ifstream in(out, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // One file per set of options, all made from `source` by one run of convert.
    std::vector<Bytes> runEach(const std::string& source, const std::vector<std::string>& options, const char* ext) {
        std::string cmd = "convert -respect-parentheses " + source;
        for (size_t i = 0; i < options.size(); ++i)
            cmd += " '(' +clone " + options[i] + " -write '" + (fs::path(dir_) / ("v" + std::to_string(i) + "." + ext)).string() +
                   "' +delete ')'";
        cmd += " null: 2>/dev/null";
        std::vector<Bytes> out(options.size());
        if (std::system(cmd.c_str()) != 0) return out;
        for (size_t i = 0; i < options.size(); ++i) {
            std::ifstream in(fs::path(dir_) / ("v" + std::to_string(i) + "." + ext), std::ios::binary);
            out[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }
    // An RGB picture from ImageMagick's source expression.
    Picture picture(const std::string& source) {
        const Bytes ppm = run(source + " -strip -depth 8 -type TrueColor", "ppm");
        Picture p;
        int w = 0, h = 0, max = 0, used = 0;
        if (ppm.size() < 16 || std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %d %d %d%n", &w, &h, &max, &used) != 3)
            return p;
        const size_t body = static_cast<size_t>(used) + 1;
        if (max != 255 || ppm.size() < body + static_cast<size_t>(w) * h * 3) return p;
        p.width = w;
        p.height = h;
        p.pixels.assign(ppm.begin() + static_cast<long>(body), ppm.begin() + static_cast<long>(body) + w * h * 3);
        return p;
    }

private:
    std::string dir_;
};

// Pictures made from ImageMagick's built-in images: a photograph, drawings, a fractal.
const char* const kSources[] = {
    "rose: -resize 227x149!",
    "wizard:",
    "logo: -resize 50%",
    "-size 160x120 -seed 7 plasma:fractal",
    "granite: -resize 101x67!",
};

// ---- Ours ----

struct Decoded {
    int info = 0;
    ImageInfo image;
    int result = -99;
    Bytes pixels;
};

// Info and decode from a heap copy of exactly the file's size, into a buffer of exactly
// the picture's size (filled with `fill` first), so the sanitizer sees any overrun.
Decoded decode(const Bytes& file, int pixelSize = 3, uint8_t fill = 0) {
    Decoded d;
    auto work = std::make_unique<uint8_t[]>(kJpegWorkArea);
    auto data = std::make_unique<uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), data.get());
    d.info = info_JPG(work.get(), &d.image, file.size(), data.get());
    if (d.info != 1) return d;
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(d.image.width) * d.image.height * pixelSize);
    const size_t n = static_cast<size_t>(d.image.width) * d.image.height * pixelSize;
    std::memset(out.get(), fill, n);
    d.result = decode_JPG(work.get(), file.size(), data.get(), pixelSize, out.get());
    d.pixels.assign(out.get(), out.get() + n);
    return d;
}

int maxDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Decodes with both decoders and expects the same size and pixels within 2.
void expectMatchesReference(const Bytes& file) {
    ASSERT_FALSE(file.empty());
    const Picture ref = referenceDecode(file);
    ASSERT_FALSE(ref.pixels.empty()) << "libjpeg-turbo refused it";
    const Decoded ours = decode(file);
    ASSERT_EQ(ours.info, 1);
    EXPECT_EQ(ours.image.kind, IMAGE_JPEG);
    EXPECT_EQ(ours.image.depth, 0u);
    ASSERT_EQ(ours.image.width, static_cast<uint32_t>(ref.width));
    ASSERT_EQ(ours.image.height, static_cast<uint32_t>(ref.height));
    ASSERT_EQ(ours.result, 0);
    EXPECT_LE(maxDifference(ours.pixels, ref.pixels), 2);
}

// Whether libjpeg takes the file's components as YCbCr or grey (not RGB or CMYK).
bool isYCbCrOrGrey(const Bytes& file) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    const bool yes = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE;
    jpeg_destroy_decompress(&cinfo);
    return yes;
}

// The first frame marker's code (0xC0 to 0xCF but DHT, JPG, DAC), or 0.
int frameMarker(const Bytes& f) {
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        const int code = f[p + 1];
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return code;
        if (code == 0xDA) return 0;
        p += 2 + (f[p + 2] << 8 | f[p + 3]);
    }
    return 0;
}

// Offset of the first marker segment `code` (at its 0xFF), or 0.
size_t findSegment(const Bytes& f, int code) {
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        if (f[p + 1] == code) return p;
        if (f[p + 1] == 0xDA) return 0;
        p += 2 + (f[p + 2] << 8 | f[p + 3]);
    }
    return 0;
}

class Jpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Magick m;
        for (const char* s : kSources) sources_.push_back(m.picture(s));
    }
    static void TearDownTestSuite() { sources_.clear(); }
    static std::vector<Picture> sources_;
    Magick magick_;
};
std::vector<Picture> Jpeg::sources_;

TEST_F(Jpeg, ImageMagickConversionsMatchTheReference) {
    struct Variant { const char* what; const char* options; };
    const Variant variants[] = {
        {"4:2:0 quality 75", "-quality 75 -sampling-factor 2x2"},
        {"4:2:2 quality 95", "-quality 95 -sampling-factor 2x1"},
        {"4:4:4 quality 30", "-quality 30 -sampling-factor 1x1"},
        {"4:4:0 quality 60", "-quality 60 -sampling-factor 1x2"},
        {"greyscale", "-quality 80 -colorspace Gray"},
        {"odd size", "-resize 37x23! -quality 90 -sampling-factor 2x2"},
        {"one pixel", "-resize 1x1! -quality 90"},
        {"quality 100", "-quality 100 -sampling-factor 1x1"},
    };
    std::vector<std::string> options;
    for (const auto& v : variants) options.push_back(v.options);
    for (size_t s = 0; s < std::size(kSources); ++s) {
        const std::vector<Bytes> files = magick_.runEach(kSources[s], options, "jpg");
        for (size_t i = 0; i < std::size(variants); ++i) {
            SCOPED_TRACE(std::string(kSources[s]) + ", " + variants[i].what);
            ASSERT_EQ(frameMarker(files[i]), 0xC0);
            expectMatchesReference(files[i]);
        }
    }
}

TEST_F(Jpeg, EverySamplingLayoutMatchesTheReference) {
    // h, v of Y, Cb, Cr.
    const int layouts[][3][2] = {
        {{1, 1}, {1, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 1}}, {{2, 2}, {1, 1}, {1, 1}}, {{1, 2}, {1, 1}, {1, 1}},
        {{4, 1}, {1, 1}, {1, 1}}, {{1, 4}, {1, 1}, {1, 1}}, {{4, 2}, {1, 1}, {1, 1}}, {{2, 4}, {1, 1}, {1, 1}},
        {{3, 1}, {1, 1}, {1, 1}}, {{3, 2}, {1, 1}, {1, 1}}, {{2, 2}, {2, 1}, {1, 2}}, {{1, 1}, {2, 2}, {2, 2}},
        {{2, 2}, {1, 1}, {2, 2}}, {{2, 2}, {2, 2}, {1, 1}}, {{4, 1}, {2, 1}, {2, 1}},
    };
    const Picture sizes[] = {sources_[0], sources_[3]};
    for (const auto& layout : layouts) {
        Encoding e;
        std::memcpy(e.sampling, layout, sizeof e.sampling);
        for (const Picture& pic : sizes) {
            SCOPED_TRACE(testing::Message() << "Y " << layout[0][0] << "x" << layout[0][1] << " Cb " << layout[1][0] << "x"
                                            << layout[1][1] << " Cr " << layout[2][0] << "x" << layout[2][1] << " on "
                                            << pic.width << "x" << pic.height);
            expectMatchesReference(referenceEncode(pic, e));
        }
    }
}

TEST_F(Jpeg, RestartIntervalsAndSeparateScansMatchTheReference) {
    struct Case { const char* what; int restart; bool separate; bool grey; int layout; };
    const Case cases[] = {
        {"restart every MCU", 1, false, false, 2},
        {"restart every 3 MCUs", 3, false, false, 2},
        {"restart every 7 MCUs, 4:4:4", 7, false, false, 1},
        {"greyscale, restart every 5 blocks", 5, false, true, 1},
        {"luma scan then chroma scan", 0, true, false, 2},
        {"separate scans with restarts", 4, true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Encoding e;
        e.restartInterval = c.restart;
        e.separateScans = c.separate;
        e.grey = c.grey;
        e.sampling[0][0] = e.sampling[0][1] = c.layout;
        for (const Picture& pic : sources_) {
            const Bytes file = referenceEncode(pic, e);
            if (c.restart) {
                ASSERT_NE(findSegment(file, 0xDD), 0u);
            }
            expectMatchesReference(file);
        }
    }
}

TEST_F(Jpeg, JpegFilesOfThisMachineMatchTheReferenceOrAreRefused) {
    int seen = 0;
    std::error_code ec;
    for (const char* root : {"/usr/share"}) {
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator() && seen < 200; it.increment(ec)) {
            if (ec) break;
            std::string ext = it->path().extension().string();
            for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if ((ext != ".jpg" && ext != ".jpeg") || !it->is_regular_file(ec) || it->file_size(ec) > (16u << 20)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(it->path().string());
            ++seen;
            if (frameMarker(file) != 0xC0) {
                EXPECT_EQ(decode(file).info, 0);
            } else if (isYCbCrOrGrey(file)) {
                expectMatchesReference(file);
            } else {
                decode(file);   // RGB or CMYK components: decoded as YCbCr, only safely
            }
        }
    }
    if (!seen) GTEST_SKIP() << "no JPEG files on this machine";
}

TEST_F(Jpeg, OtherProcessesAreRefused) {
    const Picture& pic = sources_[0];
    Encoding progressive;
    progressive.progressive = true;
    Encoding arithmetic;
    arithmetic.arithmetic = true;
    const Bytes base = referenceEncode(pic, Encoding{});
    Bytes twelveBit = base;   // the frame header's sample precision
    twelveBit[findSegment(base, 0xC0) + 4] = 12;
    Bytes extended = twelveBit;   // extended sequential, 12-bit
    extended[findSegment(base, 0xC0) + 1] = 0xC1;
    Bytes noFrame = base;   // the frame header turned into a comment
    noFrame[findSegment(base, 0xC0) + 1] = 0xFE;
    // Other frame kinds by their marker alone, 8-bit samples.
    auto withFrame = [&](uint8_t marker) {
        Bytes b = base;
        b[findSegment(base, 0xC0) + 1] = marker;
        return b;
    };
    struct Case { const char* what; Bytes file; int kind; };
    const Case cases[] = {
        {"progressive (libjpeg)", referenceEncode(pic, progressive), JPEG_KIND_PROGRESSIVE},
        {"progressive (ImageMagick)", magick_.run(std::string(kSources[1]) + " -interlace Plane", "jpg"),
         JPEG_KIND_PROGRESSIVE},
        {"arithmetic coding", referenceEncode(pic, arithmetic), JPEG_KIND_ARITHMETIC},
        {"12-bit samples", twelveBit, JPEG_KIND_12BIT},
        {"extended sequential", extended, JPEG_KIND_12BIT},
        {"extended sequential, 8-bit", withFrame(0xC1), JPEG_KIND_OTHER},
        {"lossless", withFrame(0xC3), JPEG_KIND_LOSSLESS},
        {"hierarchical", withFrame(0xC5), JPEG_KIND_OTHER},
        {"differential progressive", withFrame(0xC6), JPEG_KIND_PROGRESSIVE},
        {"arithmetic, lossless", withFrame(0xCB), JPEG_KIND_ARITHMETIC},
        {"no frame header", noFrame, JPEG_KIND_NO_FRAME},
        {"a PNG", magick_.run(std::string(kSources[0]), "png"), JPEG_KIND_NO_FRAME},
        {"empty", Bytes{}, JPEG_KIND_NO_FRAME},
        {"start of image alone", Bytes{0xFF, 0xD8}, JPEG_KIND_NO_FRAME},
    };
    EXPECT_EQ(jpeg_kind(base.data(), base.size()), JPEG_KIND_BASELINE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jpeg_kind(c.file.data(), c.file.size()), c.kind);
        ASSERT_TRUE(c.file.size() > 2 || c.what[0] == 'e' || c.what[0] == 's');
        auto work = std::make_unique<uint8_t[]>(kJpegWorkArea);
        ImageInfo info;
        EXPECT_EQ(info_JPG(work.get(), &info, c.file.size(), c.file.data()), 0);
        EXPECT_EQ(info.kind, 0u);
        uint8_t pixel[4 * 16];
        EXPECT_LT(decode_JPG(work.get(), c.file.size(), c.file.data(), 4, pixel), 0);
    }
}

TEST_F(Jpeg, InfoLeavesTheSizeAtTheStartOfTheWorkArea) {
    const Bytes file = referenceEncode(sources_[4], Encoding{});
    auto work = std::make_unique<uint32_t[]>(kJpegWorkArea / 4);
    ImageInfo info;
    ASSERT_EQ(info_JPG(work.get(), &info, file.size(), file.data()), 1);
    EXPECT_EQ(work[0], 101u);
    EXPECT_EQ(work[1], 67u);
    EXPECT_EQ(info.width, 101u);
    EXPECT_EQ(info.height, 67u);
}

TEST_F(Jpeg, PixelSizesTwoThreeAndFourHoldTheSameColours) {
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "greyscale" : "colour");
        Encoding e;
        e.grey = grey;
        const Bytes file = referenceEncode(sources_[0], e);
        const Decoded rgb = decode(file, 3), rgbx = decode(file, 4, 0xEE), rgb15 = decode(file, 2, 0xEE);
        ASSERT_EQ(rgb.result, 0);
        ASSERT_EQ(rgbx.result, 0);
        ASSERT_EQ(rgb15.result, 0);
        const size_t n = rgb.pixels.size() / 3;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &rgb.pixels[3 * i];
            ASSERT_EQ(0, std::memcmp(p, &rgbx.pixels[4 * i], 3)) << "pixel " << i;
            ASSERT_EQ(rgbx.pixels[4 * i + 3], 0) << "pixel " << i;
            const int packed = rgb15.pixels[2 * i] | rgb15.pixels[2 * i + 1] << 8;
            ASSERT_EQ(packed, p[0] >> 3 | (p[1] >> 3) << 5 | (p[2] >> 3) << 10) << "pixel " << i;
            if (grey) {
                ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << i;
            }
        }
    }
}

TEST_F(Jpeg, SixteenBitQuantisationTablesKeepTheirWholeValue) {
    for (int quality : {10, 50, 90}) {
        SCOPED_TRACE(quality);
        Encoding e;
        e.quality = quality;
        const Bytes file = referenceEncode(sources_[3], e);
        // Rewrites every 8-bit table of the DQT segment as a 16-bit one.
        const size_t at = findSegment(file, 0xDB);
        ASSERT_NE(at, 0u);
        const size_t len = static_cast<size_t>(file[at + 2] << 8 | file[at + 3]);
        Bytes tables;
        for (size_t p = at + 4; p + 65 <= at + 2 + len; p += 65) {
            tables.push_back(static_cast<uint8_t>(0x10 | file[p]));
            for (int i = 0; i < 64; ++i) {
                tables.push_back(0);
                tables.push_back(file[p + 1 + i]);
            }
        }
        Bytes wide(file.begin(), file.begin() + static_cast<long>(at) + 2);
        wide.push_back(static_cast<uint8_t>((tables.size() + 2) >> 8));
        wide.push_back(static_cast<uint8_t>(tables.size() + 2));
        wide.insert(wide.end(), tables.begin(), tables.end());
        wide.insert(wide.end(), file.begin() + static_cast<long>(at + 2 + len), file.end());
        const Decoded a = decode(file), b = decode(wide);
        ASSERT_EQ(b.result, 0);
        EXPECT_EQ(a.pixels, b.pixels);
        expectMatchesReference(wide);
    }
}

TEST_F(Jpeg, TruncatedFileStopsWhereTheDataEnds) {
    const Picture& pic = sources_[0];
    for (int restart : {0, 2}) {
        SCOPED_TRACE(restart);
        Encoding e;
        e.restartInterval = restart;
        const Bytes file = referenceEncode(pic, e);
        const Bytes half(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
        const Decoded whole = decode(file), cut = decode(half, 3, 0xA5);
        ASSERT_EQ(cut.result, 0);
        const size_t row = static_cast<size_t>(pic.width) * 3;
        // Some rows at the top match the whole file; the bottom row is as it was allocated.
        EXPECT_TRUE(std::equal(whole.pixels.begin(), whole.pixels.begin() + static_cast<long>(8 * row), cut.pixels.begin()));
        const Bytes last(cut.pixels.end() - static_cast<long>(row), cut.pixels.end());
        EXPECT_EQ(last, Bytes(row, 0xA5));
    }
}

TEST_F(Jpeg, BrokenDataNeverReachesOutsideItsBuffers) {
    // Every byte of a small file, and cuts at every length, through the sanitizers.
    Encoding e;
    e.restartInterval = 2;
    e.sampling[0][0] = 2;
    e.sampling[0][1] = 1;
    Picture small{19, 11, 3, Bytes(sources_[3].pixels.begin(), sources_[3].pixels.begin() + 19 * 11 * 3)};
    const Bytes file = referenceEncode(small, e);
    std::mt19937 random(5);
    for (size_t i = 0; i < file.size(); ++i) {
        Bytes bad = file;
        bad[i] = static_cast<uint8_t>(random());
        decode(bad, 1 + static_cast<int>(i % 3) + 1);
        decode(Bytes(file.begin(), file.begin() + static_cast<long>(i)), 4);
    }
}

// A one-component 8x8 JPEG whose only block has the given coefficients (natural order),
// with every quantiser 1, written by libjpeg from the coefficients directly.
Bytes blockFile(const int* coefficients) {
    jpeg_compress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(mem);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    unsigned ones[64];
    for (auto& q : ones) q = 1;
    jpeg_add_quant_table(&cinfo, 0, ones, 100, TRUE);
    cinfo.optimize_coding = TRUE;
    jvirt_barray_ptr arrays[1];
    arrays[0] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE, 1, 1, 1);
    jpeg_write_coefficients(&cinfo, arrays);
    JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[0], 0, 1, TRUE);
    for (int i = 0; i < 64; ++i) rows[0][0][i] = static_cast<JCOEF>(coefficients[i]);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + memSize);
    free(mem);
    return out;
}

TEST_F(Jpeg, InverseDctStaysWithinTwoOfTheDirectForm) {
    std::mt19937 random(16);
    int worst = 0;
    for (int round = 0; round < 300; ++round) {
        // Coefficients of a real block (random samples, smooth or rough), rounded.
        double samples[64];
        const int kind = round % 3;
        for (int i = 0; i < 64; ++i) {
            const int x = i % 8, y = i / 8;
            samples[i] = kind == 0 ? static_cast<double>(random() % 256)
                       : kind == 1 ? 128 + 100 * std::sin(0.3 * x + 0.2 * y + round)
                                   : ((x + y + round) & 1 ? 255 : 0);
        }
        int coef[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += (samples[8 * y + x] - 128) * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                coef[8 * v + u] = static_cast<int>(std::lround(sum * cu * cv / 4));
            }
        const Bytes file = blockFile(coef);
        ASSERT_FALSE(file.empty());
        const Decoded d = decode(file);
        ASSERT_EQ(d.result, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                        sum += cu * cv * coef[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                const long direct = std::clamp(std::lround(sum / 4 + 128), 0L, 255L);
                worst = std::max(worst, static_cast<int>(std::labs(d.pixels[3 * (8 * y + x)] - direct)));
            }
    }
    EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace koru
