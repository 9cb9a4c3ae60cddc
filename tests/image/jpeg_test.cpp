// JPEG: pixels against libjpeg-turbo (linked into the tests only, replicating upsampling
// like ours) on pictures ImageMagick makes from its built-in images and on the JPEG files of
// this machine, files libjpeg writes with every sampling layout, restart intervals, separate
// scans, progressive scripts, RGB, CMYK and YCCK components, extended sequential and
// Motion-JPEG frames, files of the libjpeg tools, the processes that must be refused, broken
// input, and the inverse DCT against the direct floating-point form.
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

// An 8-bit picture stored in rows. channels is 3 for RGB, 1 for grey or 4 for inks, and
// referenceEncode picks libjpeg's input colour space from it.
struct Picture {
    int width = 0, height = 0, channels = 3;
    Bytes pixels;   // rows of width * channels bytes
};

// ---- libjpeg-turbo ----

struct ErrorJump {
    // mgr comes first, so the err pointer libjpeg holds (the address of mgr) is also the address
    // of the whole ErrorJump that onError casts it back to in order to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// Replaces libjpeg's error_exit, which would otherwise end the process. It jumps back to the
// setjmp of whichever function owns the ErrorJump, and that branch destroys the codec object and
// returns an empty result.
void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
// Drops warnings and trace messages, so corrupt or truncated test data prints nothing while
// libjpeg keeps going.
void onMessage(j_common_ptr, int) {}

// a * b / 255 to the nearest.
int inked(int a, int b) { return static_cast<int>(std::lround(a * b / 255.0)); }

// RGB pixels as libjpeg-turbo decodes them with replicating upsampling; empty on failure.
// Four-component pictures come out as their inks (inverted, as Adobe writes them), each
// colour taken as ink × black / 255.
Picture referenceDecode(const Bytes& file) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onMessage;
    Picture out;
    // The jump target is set before any libjpeg call that can fail. When onError fires, control
    // returns here with 1, and the empty Picture tells callers that libjpeg refused the file.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Picture{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    // With TRUE, a stream of tables only, with no image, counts as an error and lands at the
    // setjmp branch.
    jpeg_read_header(&cinfo, TRUE);
    // Four-component files are requested as CMYK; libjpeg converts YCCK to CMYK itself, so both
    // reach the ink arithmetic below in the same form.
    const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    cinfo.do_fancy_upsampling = FALSE;
    // A progressive file whose last scans are missing shows what it has, not estimates.
    cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    // Every file comes out at 3 bytes per pixel. A greyscale file is asked for as JCS_RGB, so its
    // three channels are equal, which matches how decode() is compared at pixel size 3.
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    // Scratch row for the 4-byte CMYK scanlines. RGB scanlines are read straight into out.pixels
    // instead.
    Bytes row(static_cast<size_t>(out.width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // The destination row is taken from output_scanline before reading, because
        // jpeg_read_scanlines advances it.
        uint8_t* to = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 3;
        JSAMPROW rowp = inks ? row.data() : to;
        jpeg_read_scanlines(&cinfo, &rowp, 1);
        // Each colour becomes ink × black / 255, computed by inked. For example, ink 200 with
        // black 128 gives 25600 / 255 = 100.39, which rounds to 100.
        if (inks)
            for (int x = 0; x < out.width; ++x)
                for (int c = 0; c < 3; ++c) to[3 * x + c] = static_cast<uint8_t>(inked(row[4 * x + c], row[4 * x + 3]));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Settings that referenceEncode turns into libjpeg parameters. The defaults give a baseline,
// Huffman-coded YCbCr 4:2:0 file at quality 85 with no restarts.
struct Encoding {
    int quality = 85;
    // Applied only to colour YCbCr output. A {2, 2} luma with {1, 1} chroma is 4:2:0.
    int sampling[3][2] = {{2, 2}, {1, 1}, {1, 1}};   // h, v per component
    // Restart interval in MCUs; 0 writes no restart markers.
    int restartInterval = 0;
    bool grey = false;
    bool progressive = false;
    bool arithmetic = false;
    bool separateScans = false;   // Y alone, then Cb and Cr together
    // A non-YCbCr space is passed to jpeg_set_colorspace, which also decides that space's sampling
    // factors.
    J_COLOR_SPACE space = JCS_YCbCr;   // as stored: JCS_RGB, JCS_CMYK and JCS_YCCK get an Adobe marker
    // Applied after both progressive and separateScans, so a non-empty script replaces either of
    // their scripts.
    std::vector<jpeg_scan_info> script;   // a progressive script of our own
    bool forceBaseline = true;            // false: quantisers above 255 make the frame extended sequential
};

// The picture's colours as four inks (inverted, as stored): cyan from red and so on, and a
// black that varies across the picture.
Picture inks(const Picture& rgb) {
    // A four-byte-per-pixel copy of rgb: the three colour bytes are kept, and a fourth byte is
    // added.
    Picture p{rgb.width, rgb.height, 4, Bytes(static_cast<size_t>(rgb.width) * rgb.height * 4)};
    for (size_t i = 0; i < static_cast<size_t>(rgb.width) * rgb.height; ++i) {
        const uint8_t* c = &rgb.pixels[3 * i];
        std::copy(c, c + 3, &p.pixels[4 * i]);
        // Integer division of the channel sum by 6. White gives 255 − 765/6 = 255 − 127 = 128, and
        // black gives 255.
        p.pixels[4 * i + 3] = static_cast<uint8_t>(255 - (c[0] + c[1] + c[2]) / 6);
    }
    return p;
}

// libjpeg-turbo's encoding of pic under e, written to memory. The result is empty when libjpeg
// reports an error.
Bytes referenceEncode(const Picture& pic, const Encoding& e) {
    jpeg_compress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onMessage;
    // jpeg_mem_dest allocates and grows this buffer; it belongs to this function and is freed with
    // free on both the success path and the error path.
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
    // The input space follows the channel count: 1 → grey, 4 → CMYK, anything else → RGB.
    cinfo.in_color_space = pic.channels == 1 ? JCS_GRAYSCALE : pic.channels == 4 ? JCS_CMYK : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so it must come after it. Every setting below then
    // overrides a default.
    jpeg_set_defaults(&cinfo);
    // Grey output keeps one component even for RGB input, and it ignores space and sampling.
    if (e.grey) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    else if (e.space != JCS_YCbCr) jpeg_set_colorspace(&cinfo, e.space);
    // With forceBaseline true, libjpeg limits the quantisers to 255. Without it, a low quality can
    // exceed 255, and libjpeg then writes 16-bit tables in an extended sequential frame.
    jpeg_set_quality(&cinfo, e.quality, e.forceBaseline ? TRUE : FALSE);
    // The factors are set only for YCbCr colour output. Other spaces keep what jpeg_set_colorspace
    // chose, such as YCCK's 2x2 luma and black named in the colour-space cases.
    if (!e.grey && e.space == JCS_YCbCr)
        for (int i = 0; i < 3; ++i) {
            cinfo.comp_info[i].h_samp_factor = e.sampling[i][0];
            cinfo.comp_info[i].v_samp_factor = e.sampling[i][1];
        }
    cinfo.restart_interval = static_cast<unsigned>(e.restartInterval);
    cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
    // jpeg_simple_progression builds its script from the component count already set, so it must
    // follow jpeg_set_colorspace.
    if (e.progressive) jpeg_simple_progression(&cinfo);
    // Each entry is: components in the scan, their indices, Ss, Se, Ah, Al. Here component 0 gets
    // all 64 coefficients in one scan, and components 1 and 2 share a second scan, still
    // sequential.
    jpeg_scan_info scans[2] = {{1, {0}, 0, 63, 0, 0}, {2, {1, 2}, 0, 63, 0, 0}};
    if (e.separateScans) {
        cinfo.scan_info = scans;
        cinfo.num_scans = 2;
    }
    if (!e.script.empty()) {
        cinfo.scan_info = e.script.data();
        cinfo.num_scans = static_cast<int>(e.script.size());
    }
    // TRUE writes every table into the file, which the Motion-JPEG test later strips out on
    // purpose.
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(pic.width) * pic.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is a non-const pointer type, hence the cast. Rows are handed over one at a
        // time, stride bytes apart.
        JSAMPROW row = const_cast<uint8_t*>(pic.pixels.data()) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied out before the libjpeg-allocated buffer is released.
    Bytes out(mem, mem + memSize);
    free(mem);
    return out;
}

// ---- ImageMagick ----

class Magick {
public:
    // mkdtemp replaces the XXXXXX in place. If it fails, dir_ stays empty and the destructor
    // removes nothing.
    Magick() {
        std::string pattern = (fs::temp_directory_path() / "koru-jpeg-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir_ = pattern;
    }
    ~Magick() {
        // The error_code overload keeps remove_all from throwing inside a destructor.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // `convert ARGS OUT.ext`; the file's bytes, empty on failure.
    Bytes run(const std::string& args, const char* ext) {
        // Every run writes to the same name inside dir_, one file per extension.
        const fs::path out = fs::path(dir_) / (std::string("out.") + ext);
        std::error_code ec;
        // Removes output left by an earlier run, so a failed conversion cannot hand back stale
        // bytes.
        fs::remove(out, ec);
        // The output path is single-quoted, and ImageMagick's own error output is discarded.
        const std::string cmd = "convert " + args + " '" + out.string() + "' 2>/dev/null";
        // A nonzero exit status from the shell or convert yields an empty result.
        if (std::system(cmd.c_str()) != 0) return {};
        std::ifstream in(out, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // One file per set of options, all made from `source` by one run of convert.
    std::vector<Bytes> runEach(const std::string& source, const std::vector<std::string>& options, const char* ext) {
        // -respect-parentheses lets the options inside each parenthesised group act on that
        // group's clone alone.
        std::string cmd = "convert -respect-parentheses " + source;
        // For two options the command reads: convert -respect-parentheses SRC '(' +clone OPT0
        // -write '…/v0.ext' +delete ')' '(' +clone OPT1 -write '…/v1.ext' +delete ')' null:. Each
        // clone is written and then dropped, and the source stays untouched.
        for (size_t i = 0; i < options.size(); ++i)
            cmd += " '(' +clone " + options[i] + " -write '" + (fs::path(dir_) / ("v" + std::to_string(i) + "." + ext)).string() +
                   "' +delete ')'";
        // null: discards the remaining image, so only the -write files are produced.
        cmd += " null: 2>/dev/null";
        // The vector already has one entry per option, so callers can index it even when convert
        // fails. Those entries stay empty, and expectMatchesReference rejects them.
        std::vector<Bytes> out(options.size());
        if (std::system(cmd.c_str()) != 0) return out;
        for (size_t i = 0; i < options.size(); ++i) {
            // A variant whose file is missing reads back as no bytes.
            std::ifstream in(fs::path(dir_) / ("v" + std::to_string(i) + "." + ext), std::ios::binary);
            out[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }
    // An RGB picture from ImageMagick's source expression.
    Picture picture(const std::string& source) {
        // -type TrueColor makes even grey sources come out as three-channel P6, -depth 8 gives a
        // maxval of 255, and -strip removes metadata.
        const Bytes ppm = run(source + " -strip -depth 8 -type TrueColor", "ppm");
        Picture p;
        int w = 0, h = 0, max = 0, used = 0;
        // %n records how many characters the header used up. For "P6 227 149 255" that is 14.
        if (ppm.size() < 16 || std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %d %d %d%n", &w, &h, &max, &used) != 3)
            return p;
        // The single whitespace byte after maxval is skipped, so in the example above the pixels
        // start at offset 15.
        const size_t body = static_cast<size_t>(used) + 1;
        // Only 8-bit files with at least w × h × 3 pixel bytes are accepted; anything else leaves
        // p empty.
        if (max != 255 || ppm.size() < body + static_cast<size_t>(w) * h * 3) return p;
        p.width = w;
        p.height = h;
        p.pixels.assign(ppm.begin() + static_cast<long>(body), ppm.begin() + static_cast<long>(body) + w * h * 3);
        return p;
    }

private:
    // The temporary directory owned by this object, or empty when mkdtemp failed.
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
    // info_JPG's return value; 1 means the header was accepted, and only then is decode_JPG
    // called.
    int info = 0;
    ImageInfo image;
    // Stays −99 when info_JPG refused the file, so it is distinguishable from any value decode_JPG
    // returns.
    int result = -99;
    Bytes pixels;
};

// Info and decode from a heap copy of exactly the file's size, into a buffer of exactly
// the picture's size (filled with `fill` first), so the sanitizer sees any overrun.
Decoded decode(const Bytes& file, int pixelSize = 3, uint8_t fill = 0) {
    Decoded d;
    // One work area serves both calls; info_JPG fills it first and decode_JPG is given the same
    // one.
    auto work = std::make_unique<uint8_t[]>(kJpegWorkArea);
    auto data = std::make_unique<uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), data.get());
    d.info = info_JPG(work.get(), &d.image, file.size(), data.get());
    if (d.info != 1) return d;
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(d.image.width) * d.image.height * pixelSize);
    const size_t n = static_cast<size_t>(d.image.width) * d.image.height * pixelSize;
    // The fill value shows which bytes the decoder never wrote, as the truncation and pixel-size
    // tests check with 0xA5 and 0xEE.
    std::memset(out.get(), fill, n);
    d.result = decode_JPG(work.get(), file.size(), data.get(), pixelSize, out.get());
    d.pixels.assign(out.get(), out.get() + n);
    return d;
}

int maxDifference(const Bytes& a, const Bytes& b) {
    // 1000 is larger than any byte difference (at most 255), so a size mismatch always fails the ≤
    // 2 check.
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    // The bytes are promoted to int before subtracting, so 3 − 250 gives 247 and not a wrapped
    // value.
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Decodes with both decoders and expects the same size and pixels within 2.
void expectMatchesReference(const Bytes& file) {
    ASSERT_FALSE(file.empty());
    const Picture ref = referenceDecode(file);
    ASSERT_FALSE(ref.pixels.empty()) << "libjpeg-turbo refused it";
    // Our decoder gets the default 3 bytes per pixel, the same layout referenceDecode produces.
    const Decoded ours = decode(file);
    ASSERT_EQ(ours.info, 1);
    EXPECT_EQ(ours.image.kind, IMAGE_JPEG);
    // JPEG output is expected to report depth 0 from info_JPG.
    EXPECT_EQ(ours.image.depth, 0u);
    ASSERT_EQ(ours.image.width, static_cast<uint32_t>(ref.width));
    ASSERT_EQ(ours.image.height, static_cast<uint32_t>(ref.height));
    // ASSERT stops on a failed decode before comparing, so a refusal is reported as such and not
    // as a pixel difference.
    ASSERT_EQ(ours.result, 0);
    EXPECT_LE(maxDifference(ours.pixels, ref.pixels), 2);
}

// The first frame marker's code (0xC0 to 0xCF but DHT, JPG, DAC), or 0.
int frameMarker(const Bytes& f) {
    // Starts after the two start-of-image bytes. Each segment's big-endian length includes its own
    // two bytes, so the next marker sits at p + 2 + length; an APP0 of length 16 at offset 2 leads
    // to offset 20.
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        const int code = f[p + 1];
        // 0xC4, 0xC8 and 0xCC lie in the frame range but are not frame headers, so the walk goes
        // past them.
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return code;
        // Reaching start of scan (0xDA) means no frame header came before the data, which also
        // reads as 0.
        if (code == 0xDA) return 0;
        p += 2 + (f[p + 2] << 8 | f[p + 3]);
    }
    return 0;
}

// Offset of the first marker segment `code` (at its 0xFF), or 0.
size_t findSegment(const Bytes& f, int code) {
    // Offset 0 holds start of image and is never a segment, so 0 can serve as "not found".
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        if (f[p + 1] == code) return p;
        // The match is checked first, so asking for 0xDA itself finds the start of scan. Any other
        // code is searched for only up to there.
        if (f[p + 1] == 0xDA) return 0;
        p += 2 + (f[p + 2] << 8 | f[p + 3]);
    }
    return 0;
}

class Jpeg : public ::testing::Test {
protected:
    // The source pictures are built once per suite, in kSources order. Tests rely on index 0
    // (rose, 227x149), 3 (plasma, 160x120) and 4 (granite, 101x67).
    static void SetUpTestSuite() {
        Magick m;
        for (const char* s : kSources) sources_.push_back(m.picture(s));
    }
    static void TearDownTestSuite() { sources_.clear(); }
    static std::vector<Picture> sources_;
    // Each test gets its own temporary directory for ImageMagick output.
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
        // One convert run yields one file per variant, in the order of options.
        const std::vector<Bytes> files = magick_.runEach(kSources[s], options, "jpg");
        for (size_t i = 0; i < std::size(variants); ++i) {
            SCOPED_TRACE(std::string(kSources[s]) + ", " + variants[i].what);
            // Each of these variants is expected to come out as a baseline frame (0xC0).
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
    // 227x149 leaves partial MCUs in both directions for every layout. For 160x120, the partial
    // MCUs depend on the factors; for example, 120 rows leave half an MCU when the vertical factor
    // is 2.
    const Picture sizes[] = {sources_[0], sources_[3]};
    for (const auto& layout : layouts) {
        Encoding e;
        // The 3 × 2 layout replaces all six factors, including chroma factors above luma's.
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
        // The same factor for h and v: layout 2 is 4:2:0, and 1 is 4:4:4. In the greyscale case,
        // referenceEncode ignores the factors.
        e.sampling[0][0] = e.sampling[0][1] = c.layout;
        for (const Picture& pic : sources_) {
            const Bytes file = referenceEncode(pic, e);
            if (c.restart) {
                // A restart interval must have produced a DRI segment (0xDD) before the scan;
                // otherwise the case would not test restarts.
                ASSERT_NE(findSegment(file, 0xDD), 0u);
            }
            expectMatchesReference(file);
        }
    }
}

// The file without its marker segments `code`.
Bytes withoutSegments(const Bytes& f, int code) {
    // Starts with start of image. Only the header segments before the scan are examined, and every
    // segment with the given code is dropped, not just the first.
    Bytes out(f.begin(), f.begin() + 2);
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xDA) {
        const size_t end = p + 2 + (f[p + 2] << 8 | f[p + 3]);
        if (f[p + 1] != code) out.insert(out.end(), f.begin() + static_cast<long>(p), f.begin() + static_cast<long>(end));
        p = end;
    }
    // Everything from the start of scan on, including entropy-coded data and end of image, is
    // copied unchanged.
    out.insert(out.end(), f.begin() + static_cast<long>(p), f.end());
    return out;
}

// The file with a segment put in after the start of image.
Bytes withSegment(const Bytes& f, int code, const Bytes& body) {
    // The new segment comes right after start of image, ahead of any existing APP0. A 12-byte body
    // gets length 14, written as 0x00 0x0E.
    Bytes out(f.begin(), f.begin() + 2);
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(code));
    out.push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
    out.push_back(static_cast<uint8_t>(body.size() + 2));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), f.begin() + 2, f.end());
    return out;
}

// Used as the body of an APP14 (0xEE) segment added by withSegment.
const Bytes kAdobeRgb = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};   // transform flag 0

TEST_F(Jpeg, ProgressiveFramesMatchTheReference) {
    using Script = std::vector<jpeg_scan_info>;
    // Spectral selection alone: DC of each component in a scan of its own, AC in bands.
    const Script bands = {{1, {0}, 0, 0, 0, 0},  {1, {1}, 0, 0, 0, 0},   {1, {2}, 0, 0, 0, 0},
                          {1, {0}, 1, 5, 0, 0},  {1, {0}, 6, 20, 0, 0},  {1, {0}, 21, 63, 0, 0},
                          {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
    // Successive approximation three bits deep on DC and AC.
    const Script deep = {{3, {0, 1, 2}, 0, 0, 0, 3}, {1, {0}, 1, 63, 0, 3}, {1, {1}, 1, 63, 0, 2},
                         {1, {2}, 1, 63, 0, 2},      {3, {0, 1, 2}, 0, 0, 3, 2}, {1, {0}, 1, 63, 3, 2},
                         {3, {0, 1, 2}, 0, 0, 2, 1}, {1, {0}, 1, 63, 2, 1}, {1, {1}, 1, 63, 2, 1},
                         {1, {2}, 1, 63, 2, 1},      {3, {0, 1, 2}, 0, 0, 1, 0}, {1, {0}, 1, 63, 1, 0},
                         {1, {1}, 1, 63, 1, 0},      {1, {2}, 1, 63, 1, 0}};
    // A nonzero h2 becomes Y's vertical factor; layout 2 with h2 1 gives Y 2x1, the 4:2:2 case.
    struct Case { const char* what; int layout; int restart; bool grey; Script script; int h2; };
    const Case cases[] = {
        {"4:2:0", 2, 0, false, {}, 0},
        {"4:4:4", 1, 0, false, {}, 0},
        {"4:2:2", 2, 0, false, {}, 1},
        {"greyscale", 1, 0, true, {}, 0},
        {"restart every MCU", 2, 1, false, {}, 0},
        {"restart every 5 MCUs, 4:4:4", 1, 5, false, {}, 0},
        {"spectral selection only", 2, 0, false, bands, 0},
        {"successive approximation 3 bits deep", 2, 0, false, deep, 0},
        {"successive approximation with restarts", 2, 3, false, deep, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Encoding e;
        // libjpeg's built-in progression is used only when the case has no script. A script with
        // spectral bands or approximation already makes the frame progressive, as the 0xC2 check
        // below requires.
        e.progressive = c.script.empty();
        e.script = c.script;
        e.restartInterval = c.restart;
        e.grey = c.grey;
        e.sampling[0][0] = c.layout;
        e.sampling[0][1] = c.h2 ? c.h2 : c.layout;
        for (const Picture& pic : sources_) {
            SCOPED_TRACE(testing::Message() << pic.width << "x" << pic.height);
            const Bytes file = referenceEncode(pic, e);
            // Every case must be written as a progressive frame, or the comparison would not
            // exercise the progressive decoder.
            ASSERT_EQ(frameMarker(file), 0xC2);
            EXPECT_EQ(jpeg_kind(file.data(), file.size()), JPEG_KIND_PROGRESSIVE);
            expectMatchesReference(file);
        }
    }
    // ImageMagick's progressive files.
    const std::vector<std::string> options = {"-interlace Plane -quality 75 -sampling-factor 2x2",
                                              "-interlace Plane -quality 92 -sampling-factor 1x1",
                                              "-interlace Plane -quality 80 -colorspace Gray",
                                              "-interlace Plane -resize 37x23! -quality 90"};
    for (const char* source : kSources) {
        // -interlace Plane makes ImageMagick write progressive files, as the 0xC2 check expects.
        const std::vector<Bytes> files = magick_.runEach(source, options, "jpg");
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::string(source) + " " + options[i]);
            ASSERT_EQ(frameMarker(files[i]), 0xC2);
            expectMatchesReference(files[i]);
        }
    }
}

TEST_F(Jpeg, FilesOfTheLibjpegToolsMatchTheReference) {
    // Made with cjpeg and jpegtran from small generated pictures: progressive (also with
    // restarts, greyscale and a script of spectral bands and successive approximation of
    // DC and AC), an RGB file with the Adobe marker and an extended sequential one; CMYK
    // and YCCK by libjpeg and ImageMagick; a cjpeg file made a Motion-JPEG frame (tables
    // left out, AVI1 marker).
    const char* const names[] = {"cjpeg-progressive.jpg", "cjpeg-progressive-restart.jpg", "cjpeg-grey-progressive.jpg",
                                 "jpegtran-progressive.jpg", "jpegtran-scans.jpg", "cjpeg-rgb.jpg", "sof1.jpg",
                                 "libjpeg-cmyk.jpg", "libjpeg-ycck.jpg", "imagemagick-cmyk.jpg", "mjpeg-frame.jpg"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // A missing file reads as empty, and expectMatchesReference fails on that.
        std::ifstream in(std::string(KORU_SOURCE_DIR) + "/tests/image/data/" + name, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expectMatchesReference(file);
    }
}

TEST_F(Jpeg, ColourSpacesMatchTheReference) {
    struct Case { const char* what; J_COLOR_SPACE space; bool progressive; int restart; };
    const Case cases[] = {
        {"RGB with the Adobe marker", JCS_RGB, false, 0},
        {"RGB, progressive", JCS_RGB, true, 0},
        {"CMYK", JCS_CMYK, false, 0},
        {"CMYK, progressive", JCS_CMYK, true, 0},
        {"YCCK (luma and black 2x2)", JCS_YCCK, false, 0},
        {"YCCK, progressive with restarts", JCS_YCCK, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Encoding e;
        e.space = c.space;
        e.progressive = c.progressive;
        e.restartInterval = c.restart;
        for (const Picture& rgb : sources_) {
            // CMYK and YCCK cases encode the four-ink version of each source, while RGB cases
            // encode the source as it is.
            const Picture pic = c.space == JCS_RGB ? rgb : inks(rgb);
            const Bytes file = referenceEncode(pic, e);
            const size_t adobe = findSegment(file, 0xEE);
            ASSERT_NE(adobe, 0u);
            // The byte 15 past the APP14 marker's 0xFF is the transform flag: 2 for YCCK, 0 for
            // components stored as they are.
            EXPECT_EQ(file[adobe + 15], c.space == JCS_YCCK ? 2 : 0);
            expectMatchesReference(file);
        }
    }
    // ImageMagick's CMYK files (it writes the inks inverted, with the Adobe marker).
    const std::vector<std::string> options = {"-colorspace CMYK -quality 85", "-colorspace CMYK -interlace Plane -quality 70"};
    // Only the rose and plasma sources are converted here.
    for (const char* source : {kSources[0], kSources[3]}) {
        const std::vector<Bytes> files = magick_.runEach(source, options, "jpg");
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::string(source) + " " + options[i]);
            ASSERT_NE(findSegment(files[i], 0xEE), 0u);
            expectMatchesReference(files[i]);
        }
    }
    // Without the Adobe marker: components named R, G, B are RGB; a JFIF picture stays
    // YCbCr even when an Adobe marker says the components are as stored.
    Encoding rgb;
    rgb.space = JCS_RGB;
    // An RGB-stored file with its Adobe segment removed, so only the components' identifiers mark
    // it as RGB.
    const Bytes named = withoutSegments(referenceEncode(sources_[0], rgb), 0xEE);
    ASSERT_EQ(findSegment(named, 0xEE), 0u);
    // The default Encoding writes a JFIF APP0 segment, which the next line makes sure is present.
    const Bytes jfif = referenceEncode(sources_[0], Encoding{});
    ASSERT_NE(findSegment(jfif, 0xE0), 0u);
    for (const Bytes& file : {named, withSegment(jfif, 0xEE, kAdobeRgb)}) expectMatchesReference(file);
    const Decoded plain = decode(jfif), marked = decode(withSegment(jfif, 0xEE, kAdobeRgb));
    // An Adobe segment saying "as stored" must not change how a JFIF picture is decoded.
    EXPECT_EQ(plain.pixels, marked.pixels);
}

TEST_F(Jpeg, ExtendedSequentialAndMotionJpegFramesMatchTheReference) {
    // Quantisers above 255 make libjpeg write an extended sequential frame with 16-bit tables.
    Encoding extended;
    // Quality 3 scales some quantisers above 255; with forceBaseline false, libjpeg keeps them and
    // writes SOF1 (0xC1).
    extended.quality = 3;
    extended.forceBaseline = false;
    extended.restartInterval = 2;
    for (const Picture& pic : sources_) {
        const Bytes file = referenceEncode(pic, extended);
        ASSERT_EQ(frameMarker(file), 0xC1);
        EXPECT_EQ(jpeg_kind(file.data(), file.size()), JPEG_KIND_EXTENDED);
        expectMatchesReference(file);
    }
    // A Motion-JPEG frame as cameras write it: the standard tables, not carried; an AVI1
    // marker instead of JFIF; 4:2:2 with restarts, and 4:2:0.
    for (int layout : {1, 2}) {
        SCOPED_TRACE(layout);
        Encoding camera;
        camera.sampling[0][0] = 2;
        camera.sampling[0][1] = layout;
        // Layout 1 gives Y 2x1 (4:2:2) with a restart every 4 MCUs; layout 2 gives 4:2:0 without
        // restarts.
        camera.restartInterval = layout == 1 ? 4 : 0;
        for (const Picture& pic : sources_) {
            const Bytes full = referenceEncode(pic, camera);
            // All Huffman tables (0xC4) and the JFIF APP0 are removed, then an AVI1 APP0 is
            // inserted, so the decoder must supply the standard tables itself.
            const Bytes frame = withSegment(withoutSegments(withoutSegments(full, 0xC4), 0xE0), 0xE0,
                                            Bytes{'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            ASSERT_EQ(findSegment(frame, 0xC4), 0u);
            expectMatchesReference(frame);
            // The frame must decode to exactly the pixels of the complete file, which holds the
            // same tables explicitly.
            EXPECT_EQ(decode(frame).pixels, decode(full).pixels);
        }
    }
    // A table number the standard tables do not cover is refused.
    Encoding plain;
    // Without any DHT segment, every table reference must be met from the standard set.
    Bytes frame = withoutSegments(referenceEncode(sources_[0], plain), 0xC4);
    const size_t sos = findSegment(frame, 0xDA);
    ASSERT_NE(sos, 0u);
    // In the scan header, the 0xFF is followed by two length bytes, the component count and the
    // first component's identifier; the next byte holds its DC and AC table numbers.
    frame[sos + 6] = 0x22;   // the first component's tables: DC 2, AC 2
    EXPECT_LT(decode(frame).result, 0);
}

TEST_F(Jpeg, JpegFilesOfThisMachineMatchTheReferenceOrAreRefused) {
    int seen = 0;
    std::error_code ec;
    // Only /usr/share is searched; permission errors are skipped, and any other walk error ends
    // the search.
    for (const char* root : {"/usr/share"}) {
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator() && seen < 200; it.increment(ec)) {
            if (ec) break;
            std::string ext = it->path().extension().string();
            // Lower-cased, so .JPG and .Jpeg also count.
            for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Files over 16 MiB (16 << 20 = 16777216 bytes) are skipped, as is any file whose type
            // or size query fails.
            if ((ext != ".jpg" && ext != ".jpeg") || !it->is_regular_file(ec) || it->file_size(ec) > (16u << 20)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(it->path().string());
            ++seen;
            const int kind = jpeg_kind(file.data(), file.size());
            // Kinds other than these three must be refused at the info stage; files of these kinds
            // must decode like libjpeg-turbo.
            if (kind != JPEG_KIND_BASELINE && kind != JPEG_KIND_EXTENDED && kind != JPEG_KIND_PROGRESSIVE) {
                EXPECT_EQ(decode(file).info, 0);
            } else {
                expectMatchesReference(file);
            }
        }
    }
    // Reported as skipped, not passed, when the machine has no matching files.
    if (!seen) GTEST_SKIP() << "no JPEG files on this machine";
}

TEST_F(Jpeg, OtherProcessesAreRefused) {
    // All patched files start from the rose picture's baseline encoding.
    const Picture& pic = sources_[0];
    Encoding arithmetic;
    arithmetic.arithmetic = true;
    Encoding progressiveArithmetic = arithmetic;
    progressiveArithmetic.progressive = true;
    const Bytes base = referenceEncode(pic, Encoding{});
    Bytes twelveBit = base;   // the frame header's sample precision
    // In the frame header, the 0xFF is followed by the code byte, two length bytes and then sample
    // precision, so +4 is the precision.
    twelveBit[findSegment(base, 0xC0) + 4] = 12;
    Bytes extended = twelveBit;   // extended sequential, 12-bit
    // +1 is the frame marker's code byte, so this relabels the 12-bit frame as SOF1 while keeping
    // its contents.
    extended[findSegment(base, 0xC0) + 1] = 0xC1;
    Bytes progressive12 = twelveBit;
    progressive12[findSegment(base, 0xC0) + 1] = 0xC2;
    Bytes noFrame = base;   // the frame header turned into a comment
    // Only the code changes; the length stays, so marker walks skip the old header as a whole
    // comment.
    noFrame[findSegment(base, 0xC0) + 1] = 0xFE;
    // Other frame kinds by their marker alone, 8-bit samples.
    auto withFrame = [&](uint8_t marker) {
        Bytes b = base;
        // Only the frame marker code changes; the header contents and scan stay those of the
        // baseline file.
        b[findSegment(base, 0xC0) + 1] = marker;
        return b;
    };
    struct Case { const char* what; Bytes file; int kind; };
    // The extended sequential file has 12-bit samples and is expected to report JPEG_KIND_12BIT,
    // so precision decides over the frame kind.
    const Case cases[] = {
        {"arithmetic coding", referenceEncode(pic, arithmetic), JPEG_KIND_ARITHMETIC},
        {"arithmetic coding, progressive", referenceEncode(pic, progressiveArithmetic), JPEG_KIND_ARITHMETIC},
        {"12-bit samples", twelveBit, JPEG_KIND_12BIT},
        {"extended sequential", extended, JPEG_KIND_12BIT},
        {"progressive, 12-bit", progressive12, JPEG_KIND_12BIT},
        {"lossless", withFrame(0xC3), JPEG_KIND_LOSSLESS},
        {"hierarchical", withFrame(0xC5), JPEG_KIND_OTHER},
        {"differential progressive", withFrame(0xC6), JPEG_KIND_OTHER},
        {"arithmetic, lossless", withFrame(0xCB), JPEG_KIND_ARITHMETIC},
        {"no frame header", noFrame, JPEG_KIND_NO_FRAME},
        {"a PNG", magick_.run(std::string(kSources[0]), "png"), JPEG_KIND_NO_FRAME},
        {"empty", Bytes{}, JPEG_KIND_NO_FRAME},
        {"start of image alone", Bytes{0xFF, 0xD8}, JPEG_KIND_NO_FRAME},
    };
    // The untouched baseline file is checked first, so the refusals below come from the patches
    // alone.
    EXPECT_EQ(jpeg_kind(base.data(), base.size()), JPEG_KIND_BASELINE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jpeg_kind(c.file.data(), c.file.size()), c.kind);
        // Only the "empty" and "start of image alone" cases may be 2 bytes or shorter. Any other
        // short file, such as a failed PNG conversion, would otherwise pass the refusal checks for
        // the wrong reason.
        ASSERT_TRUE(c.file.size() > 2 || c.what[0] == 'e' || c.what[0] == 's');
        auto work = std::make_unique<uint8_t[]>(kJpegWorkArea);
        ImageInfo info;
        EXPECT_EQ(info_JPG(work.get(), &info, c.file.size(), c.file.data()), 0);
        // A refused file must leave kind at 0.
        EXPECT_EQ(info.kind, 0u);
        // Room for just 16 four-byte pixels, so the decode call is expected to fail, not to
        // produce a picture.
        uint8_t pixel[4 * 16];
        EXPECT_LT(decode_JPG(work.get(), c.file.size(), c.file.data(), 4, pixel), 0);
    }
}

TEST_F(Jpeg, InfoLeavesTheSizeAtTheStartOfTheWorkArea) {
    const Bytes file = referenceEncode(sources_[4], Encoding{});
    // The work area is viewed as 32-bit words, so the first two entries can be read as numbers.
    auto work = std::make_unique<uint32_t[]>(kJpegWorkArea / 4);
    ImageInfo info;
    ASSERT_EQ(info_JPG(work.get(), &info, file.size(), file.data()), 1);
    // The granite source was resized to exactly 101x67, and info_JPG must leave width then height
    // as the area's first two words.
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
        // The 4- and 2-byte outputs are prefilled with 0xEE, so a fourth byte of 0 and the packed
        // values prove that the decoder wrote those bytes.
        const Decoded rgb = decode(file, 3), rgbx = decode(file, 4, 0xEE), rgb15 = decode(file, 2, 0xEE);
        ASSERT_EQ(rgb.result, 0);
        ASSERT_EQ(rgbx.result, 0);
        ASSERT_EQ(rgb15.result, 0);
        const size_t n = rgb.pixels.size() / 3;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = &rgb.pixels[3 * i];
            ASSERT_EQ(0, std::memcmp(p, &rgbx.pixels[4 * i], 3)) << "pixel " << i;
            // The fourth byte of each 4-byte pixel is written as 0.
            ASSERT_EQ(rgbx.pixels[4 * i + 3], 0) << "pixel " << i;
            const int packed = rgb15.pixels[2 * i] | rgb15.pixels[2 * i + 1] << 8;
            // 15-bit little-endian packing: red's top 5 bits in bits 0–4, green's in 5–9, blue's
            // in 10–14. For example, (255, 128, 8) packs to 31 | 16 << 5 | 1 << 10 = 1567.
            ASSERT_EQ(packed, p[0] >> 3 | (p[1] >> 3) << 5 | (p[2] >> 3) << 10) << "pixel " << i;
            if (grey) {
                // Greyscale files must come out with three equal channels at every pixel size.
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
        // The length covers its own two bytes: one 8-bit table gives 2 + 65 = 67, so the loop
        // below runs once.
        const size_t len = static_cast<size_t>(file[at + 2] << 8 | file[at + 3]);
        Bytes tables;
        for (size_t p = at + 4; p + 65 <= at + 2 + len; p += 65) {
            // Each 65-byte table starts with precision in the high nibble and table number in the
            // low one. Setting the high nibble to 1 marks 16-bit entries; the 64 values follow
            // big-endian with a zero high byte.
            tables.push_back(static_cast<uint8_t>(0x10 | file[p]));
            for (int i = 0; i < 64; ++i) {
                tables.push_back(0);
                tables.push_back(file[p + 1 + i]);
            }
        }
        // The marker and code are kept; the new length for one table is 129 + 2 = 131, and
        // everything after the old segment follows unchanged.
        Bytes wide(file.begin(), file.begin() + static_cast<long>(at) + 2);
        wide.push_back(static_cast<uint8_t>((tables.size() + 2) >> 8));
        wide.push_back(static_cast<uint8_t>(tables.size() + 2));
        wide.insert(wide.end(), tables.begin(), tables.end());
        wide.insert(wide.end(), file.begin() + static_cast<long>(at + 2 + len), file.end());
        const Decoded a = decode(file), b = decode(wide);
        ASSERT_EQ(b.result, 0);
        // The same quantiser values in 16-bit form must give byte-identical pixels.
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
        // Keeps the first file.size() / 2 bytes, which cuts into the scan data and loses the
        // end-of-image marker.
        const Bytes half(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
        const Decoded whole = decode(file), cut = decode(half, 3, 0xA5);
        // A truncated file is still accepted, with result 0.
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
    // The first 19 × 11 × 3 = 627 bytes of the plasma pixels, read as a 19x11 picture.
    Picture small{19, 11, 3, Bytes(sources_[3].pixels.begin(), sources_[3].pixels.begin() + 19 * 11 * 3)};
    Encoding progressive = e;
    progressive.progressive = true;
    Encoding cmyk;
    cmyk.space = JCS_YCCK;
    for (const Bytes& file : {referenceEncode(small, e), referenceEncode(small, progressive), referenceEncode(inks(small), cmyk)}) {
        // Seeded per file, so every run corrupts the same bytes with the same values.
        std::mt19937 random(5);
        for (size_t i = 0; i < file.size(); ++i) {
            Bytes bad = file;
            bad[i] = static_cast<uint8_t>(random());
            // The pixel size cycles with the offset: offset 0 gives 2, offset 1 gives 3, offset 2
            // gives 4. Results are not checked, only that the sanitizers stay silent.
            decode(bad, 1 + static_cast<int>(i % 3) + 1);
            // Every prefix from 0 bytes up to one byte short of the whole file, each decoded at 4
            // bytes per pixel.
            decode(Bytes(file.begin(), file.begin() + static_cast<long>(i)), 4);
        }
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
    // Scale factor 100 keeps the given values, all ones; TRUE forces baseline, which leaves ones
    // unchanged.
    jpeg_add_quant_table(&cinfo, 0, ones, 100, TRUE);
    // The Huffman tables are computed from this block's coefficients.
    cinfo.optimize_coding = TRUE;
    jvirt_barray_ptr arrays[1];
    // A virtual block array one block wide and one block high, the whole picture; it is read later
    // by jpeg_write_coefficients.
    arrays[0] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, FALSE, 1, 1, 1);
    // jpeg_write_coefficients realizes the virtual arrays, so access_virt_barray can only be
    // called after it.
    jpeg_write_coefficients(&cinfo, arrays);
    JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[0], 0, 1, TRUE);
    // JBLOCK holds coefficients in natural order, matching the layout of coef in the DCT test.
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
        // Three kinds of block repeat in turn: random noise, a smooth sine of x and y shifted by
        // the round, and a checkerboard of 0 and 255. Each kind gets 100 of the 300 rounds.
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
                // The forward DCT of the level-shifted samples, scaled by C(u)C(v)/4 and rounded.
                // For example, a flat block of 200 gives F(0,0) = 64 × 72 × 0.5 / 4 = 576 and zero
                // elsewhere.
                coef[8 * v + u] = static_cast<int>(std::lround(sum * cu * cv / 4));
            }
        // With every quantiser 1, the file carries these rounded coefficients unchanged.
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
                // Inverse of the same formula, plus 128, clamped to 0..255. F(0,0) = 576 alone
                // gives 0.5 × 576 / 4 + 128 = 200 everywhere.
                const long direct = std::clamp(std::lround(sum / 4 + 128), 0L, 255L);
                // The grey block is decoded as RGB, so the first byte of each 3-byte pixel is its
                // grey value.
                worst = std::max(worst, static_cast<int>(std::labs(d.pixels[3 * (8 * y + x)] - direct)));
            }
    }
    EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace koru
