// PNG decoder: pixels against libpng on every colour type, depth, interlace and tRNS form
// (images written here by libpng), the PNG test-suite images and PNG files found on the
// machine; the info record, damaged files, Adam7 as seven frames, palette tables.
#include "image/png.h"

#include "core/viewer_alloc.h"

#include "platform/host/host.h"
#include "tests/image/image_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace koru {
namespace {

using Bytes = std::vector<uint8_t>;
using imagefiles::findFiles;
using imagefiles::readFile;

// Work blocks from the viewer's counting allocator, colours into the shared palette.
const ImageContext kContext{viewerMalloc, viewerFree, &imagePalette};

// Returns false both when stat fails, as for a missing path, and when the path exists but is not a
// directory. The test-suite test uses this to skip instead of failing.
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- libpng: writer and reference reader ----

struct PngForm {
    // colour is the PNG colour type number: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
    // depth is bits per sample, and width and height are in pixels.
    uint32_t width, height;
    int colour, depth;
    bool interlace;
    std::vector<uint8_t> trns;   // raw tRNS chunk body, empty for none
    // 0 means a full palette of 1 << depth entries. writePng also keeps palette indices below this
    // count when it is set.
    int paletteSize = 0;
};

// libpng needs an error handler that does not return. This jumps back to the setjmp in writePng or
// libpngDecode, which destroy the libpng structs and report failure.
void onPngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void onPngWarning(png_structp, png_const_charp) {}

// The write callback. The io pointer is the Bytes that png_set_write_fn was given, so every block
// libpng emits is appended in order.
void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// The output is an in-memory vector, so a flush has nothing to do.
void flushNothing(png_structp) {}

// Samples per pixel for a colour type. Type 6, and any other value not listed, falls to the
// default of 4.
int channelsOf(int colour) {
    switch (colour) {
    case 0: case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    default: return 4;
    }
}

// A picture of the given form: smooth areas, edges and noise, so that libpng chooses every
// filter somewhere.
Bytes writePng(const PngForm& s, uint32_t seed = 1) {
    // out is filled only after png_set_write_fn points libpng at it. On a libpng error the
    // function returns an empty vector instead.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png_create_info_struct(png);
    const int channels = channelsOf(s.colour);
    // Rounds the row's bits up to whole bytes. Width 3 grey at depth 1 is 3 bits, so 1 byte; width
    // 61 RGB at depth 16 is 2928 bits, so 366 bytes.
    const size_t rowBytes = (static_cast<size_t>(s.width) * channels * s.depth + 7) / 8;
    // Rows start zeroed, which the sub-byte packing below relies on because it ORs bits in.
    std::vector<Bytes> rows(s.height, Bytes(rowBytes));
    const int maxSample = (1 << s.depth) - 1;
    // For palette images samples are indices, so they stop at the last palette entry: 4 with
    // paletteSize 5, 15 for a 4-bit full palette. Other types use the sample maximum, such as 255
    // at depth 8.
    const int paletteMax = s.colour == 3 ? (s.paletteSize ? s.paletteSize : 1 << s.depth) - 1 : maxSample;
    // A deterministic pseudo-random state, so the same seed gives the same picture on every run.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                state = state * 1103515245u + 12345u;
                // Noise in -4 to 4: a value mod 9 gives 0 to 8, minus 4.
                const int noise = static_cast<int>(state >> 16) % 9 - 4;
                int v;
                // The left third is a gradient scaled into 0 to paletteMax. The middle third is a
                // checkerboard of 5x4-pixel cells alternating between 0 and the maximum. The right
                // third is pseudo-random.
                if (x < s.width / 3) v = static_cast<int>((x * 7 + y * 3 + static_cast<uint32_t>(c) * 40) * (paletteMax + 1) / (s.width * 10 + 1));
                else if (x < 2 * s.width / 3) v = ((x / 5 + y / 4 + static_cast<uint32_t>(c)) & 1) ? paletteMax : 0;
                else v = static_cast<int>(state >> 8) % (paletteMax + 1);
                // The noise is scaled by paletteMax / 64. That is zero for depths up to 4 and for
                // small palettes, ±12 at depth 8 and ±4092 at depth 16.
                v += noise * (paletteMax / 64);
                // The clamp keeps gradient and noise within valid samples or palette indices.
                v = std::clamp(v, 0, paletteMax);
                // For types with an alpha channel (bit 4 set, types 4 and 6), every 7th column's
                // alpha is forced to fully transparent on every third row and fully opaque
                // elsewhere. This puts both alpha extremes into the image.
                if (c == channels - 1 && (s.colour & 4) && x % 7 == 0) v = y % 3 == 0 ? 0 : maxSample;
                // Bit offset of this sample in the row. For example, depth 2 grey at x = 5 gives
                // bit 10, so byte 1 with a shift of 8 - 2 - 2 = 4.
                const size_t bit = (static_cast<size_t>(x) * channels + c) * s.depth;
                uint8_t* row = rows[y].data();
                if (s.depth == 16) {
                    // 16-bit samples are stored big-endian, high byte first, as PNG rows hold
                    // them.
                    row[bit / 8] = static_cast<uint8_t>(v >> 8);
                    row[bit / 8 + 1] = static_cast<uint8_t>(v);
                } else if (s.depth == 8) {
                    row[bit / 8] = static_cast<uint8_t>(v);
                } else {
                    // Sub-byte samples are packed from the most significant bit down, the leftmost
                    // pixel in the top bits.
                    row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
                }
            }
        }
    }
    // png_write_image takes one pointer per row; these point into the rows vectors, which outlive
    // the write.
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    // setjmp is placed after all rows are built, so a libpng error anywhere in the writing steps
    // below lands here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    // interlace selects Adam7; compression and filter method are the only ones PNG defines.
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (s.colour == 3) {
        // Palette colours are deterministic arithmetic on the index, wrapped to a byte by the
        // casts. Their count follows paletteSize or the full depth.
        const int n = s.paletteSize ? s.paletteSize : 1 << s.depth;
        for (int i = 0; i < n; ++i)
            palette.push_back({static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5 + 3)});
        png_set_PLTE(png, info, palette.data(), n);
    }
    // A palette tRNS is a list of per-entry alpha bytes. Other types use a 16-bit key read
    // big-endian: the first two bytes give grey, and six bytes give red, green and blue.
    if (!s.trns.empty()) {
        if (s.colour == 3) {
            png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
        } else {
            png_color_16 key{};
            key.gray = static_cast<png_uint_16>(s.trns[0] << 8 | s.trns[1]);
            if (s.trns.size() >= 6) {
                key.red = static_cast<png_uint_16>(s.trns[0] << 8 | s.trns[1]);
                key.green = static_cast<png_uint_16>(s.trns[2] << 8 | s.trns[3]);
                key.blue = static_cast<png_uint_16>(s.trns[4] << 8 | s.trns[5]);
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    // All filters are allowed so libpng picks per row, and together with the mixed content the
    // decoder's unfiltering is exercised broadly.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A cursor over an in-memory file for libpng's read callback. at never passes the data size,
// because readBytes refuses short reads first.
struct Reader {
    const Bytes* data;
    size_t at;
};
void readBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // Fewer than n bytes left means a truncated file. png_error then longjmps through onPngError,
    // so libpngDecode reports ok false.
    if (r->data->size() - r->at < n) png_error(png, "short");
    std::memcpy(out, r->data->data() + r->at, n);
    r->at += n;
}

// libpng's pixels as 8-bit red, green, blue, alpha (16-bit samples to their high byte,
// tRNS to alpha, 255 where the image has no alpha at all).
struct Reference {
    bool ok = false;
    uint32_t width = 0, height = 0;
    // Set from the file's colour type or a tRNS chunk, before any expansion. It decides whether
    // the expected alpha is 0 or a scaled value.
    bool alpha = false;   // alpha channel or tRNS
    // The colour type and depth of the file itself, not of the expanded output.
    int colour = 0, depth = 0;
    Bytes rgba;
};

Reference libpngDecode(const Bytes& file) {
    Reference ref;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ref.ok = false;
        return ref;
    }
    png_set_read_fn(png, &reader, readBytes);
    png_read_info(png, info);
    ref.width = png_get_image_width(png, info);
    ref.height = png_get_image_height(png, info);
    ref.colour = png_get_color_type(png, info);
    ref.depth = png_get_bit_depth(png, info);
    ref.alpha = (ref.colour & 4) || png_get_valid(png, info, PNG_INFO_tRNS);
    // These transforms make every image 8-bit RGBA: palette, low-depth grey and tRNS are expanded;
    // 16-bit samples keep their high byte; grey is copied to RGB; 0xFF is added as alpha where
    // there is none; interlaced images are assembled from the Adam7 passes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // The transforms are applied to the info, so each output row is exactly width * 4 bytes.
    png_read_update_info(png, info);
    ref.rgba.assign(static_cast<size_t>(ref.width) * ref.height * 4, 0);
    // Row pointers into the one rgba buffer, so rows are stored top to bottom with no gaps.
    for (uint32_t y = 0; y < ref.height; ++y) rows.push_back(ref.rgba.data() + static_cast<size_t>(y) * ref.width * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    ref.ok = true;
    return ref;
}

// ---- Our decoder ----

struct Decoded {
    // 99 marks an info_PNG refusal, kept apart from the decoder's own results of 0, -1 and -2 seen
    // in these tests.
    int result = 0;
    ImageInfo info;
    Bytes pixels;
};

// pixelSize is the output bytes per pixel (4, 2 or 1 here), and frames is the number of whole
// pictures written one after another.
Decoded ourDecode(const Bytes& file, int pixelSize, int frames = 1) {
    Decoded d;
    if (info_PNG(&d.info, file.data(), file.size()) != 1) {
        d.result = 99;
        return d;
    }
    // The destination is sized from the info step alone. For example, 8x8 at 4 bytes with 7 frames
    // is 1792 bytes.
    const size_t n = static_cast<size_t>(d.info.width) * d.info.height * pixelSize * frames;
    auto dest = std::make_unique<uint8_t[]>(n);   // exactly the pixels: the sanitizer sees overruns
    // The input also gets its own exactly sized block, so reads past the end of the file fall
    // outside an allocation.
    auto input = std::make_unique<uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), input.get());
    // The pixel size goes in the low byte and the frame count above it: 4 bytes with 7 frames is 4
    // | 7 << 8 = 0x704.
    d.result = decode_PNG(dest.get(), input.get(), file.size(), pixelSize | frames << 8, kContext);
    // The destination is copied out even when decoding fails, so the damaged-file test can check
    // that it was cleared.
    d.pixels.assign(dest.get(), dest.get() + n);
    return d;
}

// Alpha 0-255 as 0-128: an alpha sample, and a palette entry's tRNS value.
inline uint8_t alphaOf(uint8_t a) { return static_cast<uint8_t>(a / 2 + a / 128); }
// Worked values: alphaOf gives 255→128, 128→65, 127→63; paletteAlphaOf gives 255→128, 100→50, 1→1.
inline uint8_t paletteAlphaOf(uint8_t a) { return static_cast<uint8_t>((a + 1) / 2); }

// Looks up an index in the shared palette that the 8-bit decode fills. Below, the low 24 bits hold
// red in the lowest byte, and the top byte holds alpha.
uint32_t paletteColour(uint8_t index) { return static_cast<uint32_t>(imagePalette.colour[index]); }

// Compares our 32-bit, 16-bit and (for palette and grey images) 8-bit output with libpng.
void expectMatchesLibpng(const Bytes& file, const std::string& what) {
    SCOPED_TRACE(what);
    const Reference ref = libpngDecode(file);
    ASSERT_TRUE(ref.ok) << "libpng refuses it";
    // Pixel count; ref.rgba has 4 bytes for each.
    const size_t n = static_cast<size_t>(ref.width) * ref.height;

    const Decoded d32 = ourDecode(file, 4);
    ASSERT_EQ(d32.result, 0);
    ASSERT_EQ(d32.info.width, ref.width);
    ASSERT_EQ(d32.info.height, ref.height);
    // bad is shared by all three passes, so once 5 mismatches are reported no more are checked.
    size_t bad = 0;
    for (size_t i = 0; i < n && bad < 5; ++i) {
        const uint8_t* r = &ref.rgba[4 * i];
        const uint8_t* o = &d32.pixels[4 * i];
        // The expected alpha is 0 when the image has no alpha or tRNS at all, even though libpng
        // fills 255. Otherwise it is scaled to 0-128 with the palette or sample rule, so a fully
        // opaque RGBA pixel expects 128.
        const uint8_t alpha = !ref.alpha ? 0 : ref.colour == 3 ? paletteAlphaOf(r[3]) : alphaOf(r[3]);
        if (o[0] != r[0] || o[1] != r[1] || o[2] != r[2] || o[3] != alpha) {
            ++bad;
            ADD_FAILURE() << "pixel " << i % ref.width << "," << i / ref.width << ": ours " << int(o[0]) << ","
                          << int(o[1]) << "," << int(o[2]) << "," << int(o[3]) << " libpng " << int(r[0]) << ","
                          << int(r[1]) << "," << int(r[2]) << "," << int(r[3]);
        }
    }

    const Decoded d16 = ourDecode(file, 2);
    ASSERT_EQ(d16.result, 0);
    for (size_t i = 0; i < n && bad < 5; ++i) {
        const uint8_t* r = &ref.rgba[4 * i];
        const uint8_t alpha = ref.colour == 3 ? paletteAlphaOf(r[3]) : alphaOf(r[3]);
        // 5 bits each from the top of red, green and blue, red lowest, and bit 15 for images with
        // alpha whose scaled alpha is at least 0x40. Red 255, green 0, blue 8 with alpha 255 gives
        // 0x1F | 1 << 10 | 0x8000 = 0x841F.
        const uint16_t want = static_cast<uint16_t>((r[0] >> 3) | (r[1] >> 3) << 5 | (r[2] >> 3) << 10 |
                                                    (ref.alpha && alpha >= 0x40 ? 0x8000 : 0));
        // The 16-bit output is read little-endian, low byte first.
        const uint16_t got = static_cast<uint16_t>(d16.pixels[2 * i] | d16.pixels[2 * i + 1] << 8);
        if (got != want) {
            ++bad;
            ADD_FAILURE() << "16-bit pixel " << i << ": ours " << std::hex << got << " want " << want;
        }
    }

    // Only palette and grey images are checked at one byte per pixel; each byte is an index into
    // the shared palette.
    if (ref.colour == 3 || ref.colour == 0) {
        const Decoded d8 = ourDecode(file, 1);
        ASSERT_EQ(d8.result, 0);
        for (size_t i = 0; i < n && bad < 5; ++i) {
            const uint8_t* r = &ref.rgba[4 * i];
            const uint32_t c = paletteColour(d8.pixels[i]);
            const uint32_t want = r[0] | r[1] << 8 | r[2] << 16;
            // A 16-bit grey tRNS can only mark the palette entry of its high byte.
            const bool alphaExact = !(ref.colour == 0 && ref.depth == 16);
            const uint32_t wantAlpha = !ref.alpha ? 0 : ref.colour == 3 ? paletteAlphaOf(r[3]) : alphaOf(r[3]);
            // The colour is always compared; the alpha in the top byte is compared except for
            // 16-bit grey.
            if ((c & 0xFFFFFF) != want || (alphaExact && c >> 24 != wantAlpha)) {
                ++bad;
                ADD_FAILURE() << "8-bit pixel " << i << ": index " << int(d8.pixels[i]) << " colour " << std::hex << c
                              << " want " << want;
            }
        }
    }
}

class Png : public ::testing::Test {
protected:
    // Each test starts with an empty captured log, so logged and count see only that test's lines.
    void SetUp() override { host::clearLog(); }
    static bool logged(const std::string& text) { return host::capturedLog().find(text) != std::string::npos; }
    static int count(const std::string& text) {
        const std::string& log = host::capturedLog();
        int n = 0;
        // The search resumes one byte after each hit, so overlapping occurrences are counted too.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

// ---- Pixels against libpng ----

TEST_F(Png, EveryColourTypeDepthAndInterlaceMatchesLibpng) {
    struct Form {
        int colour;
        std::vector<int> depths;
    };
    // Each colour type with the depths PNG allows for it: 15 pairs, times two interlace modes and
    // four sizes, for 120 images.
    const Form forms[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // Sizes that leave partial bytes and empty Adam7 passes.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 2}, {9, 5}, {61, 37}};
    for (const auto& f : forms)
        for (int depth : f.depths)
            for (bool interlace : {false, true})
                for (const auto& [w, h] : sizes) {
                    // trns is empty and paletteSize defaults to 0, so palette images get all 1 <<
                    // depth entries.
                    const PngForm s{w, h, f.colour, depth, interlace, {}};
                    expectMatchesLibpng(writePng(s), "colour " + std::to_string(f.colour) + " depth " +
                                                         std::to_string(depth) + (interlace ? " Adam7 " : " ") +
                                                         std::to_string(w) + "x" + std::to_string(h));
                }
}

TEST_F(Png, TransparencyChunksMatchLibpng) {
    struct Case {
        const char* what;
        PngForm form;
    };
    // The palette cases give fewer tRNS bytes than entries, then one byte for every entry. The
    // grey keys mark sample 0 at 8 and 16 bits and sample 3 at 2 bits. The RGB keys mark black.
    const Case cases[] = {
        {"palette, tRNS shorter than the palette", {40, 30, 3, 8, false, {0, 40, 128, 255, 7}}},
        {"palette 4-bit, tRNS covers all", {40, 30, 3, 4, true, std::vector<uint8_t>(16, 100)}},
        {"grey 8-bit key", {40, 30, 0, 8, false, {0, 0}}},
        {"grey 2-bit key", {40, 30, 0, 2, true, {0, 3}}},
        {"grey 16-bit key", {40, 30, 0, 16, false, {0, 0}}},
        {"RGB 8-bit key", {40, 30, 2, 8, false, {0, 0, 0, 0, 0, 0}}},
        {"RGB 16-bit key", {40, 30, 2, 16, true, {0, 0, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) expectMatchesLibpng(writePng(c.form), c.what);
}

TEST_F(Png, PaletteShorterThanTheDepthAllows) {
    // 8-bit indices with only 5 palette entries; writePng keeps every index at 4 or below.
    PngForm s{33, 17, 3, 8, false, {}};
    s.paletteSize = 5;
    expectMatchesLibpng(writePng(s), "5 entries");
}

TEST_F(Png, TestSuiteImagesMatchLibpng) {
    const std::string dir = "/usr/share/go-1.19/src/image/png/testdata/pngsuite";
    // Without the directory the test is skipped rather than failed.
    if (!isDirectory(dir)) GTEST_SKIP() << "the PNG test-suite images come with Debian's golang-1.19-src (scripts/deps)";
    std::vector<std::string> files;
    findFiles(dir, ".png", 1000, files);
    // A minimum number of files guards against an almost empty directory passing unnoticed.
    ASSERT_GE(files.size(), 30u);
    // The trace shows only the file name, the part after the last slash.
    for (const auto& f : files) expectMatchesLibpng(readFile(f), f.substr(f.rfind('/') + 1));
}

TEST_F(Png, PngFilesOnThisMachineMatchLibpng) {
    std::vector<std::string> files;
    for (const char* dir : {"/usr/share/go-1.19/src/image", "/usr/share/doc", "/usr/share/pixmaps", "/usr/share/icons"})
        findFiles(dir, ".png", files.size() + 60, files);
    // Skipped when none of the directories gives any PNG file.
    if (files.empty()) GTEST_SKIP() << "no PNG files here";
    int compared = 0;
    for (const auto& f : files) {
        const Bytes file = readFile(f);
        // Files libpng itself refuses are left out; only files with a reference are compared.
        if (!libpngDecode(file).ok) continue;   // damaged on purpose (test data)
        expectMatchesLibpng(file, f);
        ++compared;
    }
    // At least one file must have been compared, or the test proves nothing.
    EXPECT_GT(compared, 0);
}

// ---- Info step ----

TEST_F(Png, InfoReportsTheHeader) {
    struct Case {
        const char* what;
        PngForm form;
        // depth is bits per pixel (24 for RGB 8, 64 for RGBA 16). flags is the colour type, with 4
        // added for the palette case that has tRNS. extra is the scanline bytes including one
        // filter byte per row: 10 RGB 8 pixels give 4 * (30 + 1) = 124.
        uint32_t depth, flags, interlace, extra;
    };
    const Case cases[] = {
        {"RGB 8", {10, 4, 2, 8, false, {}}, 24, 2, 0, 4 * (30 + 1)},
        {"RGBA 16", {10, 4, 6, 16, false, {}}, 64, 6, 0, 4 * (80 + 1)},
        {"palette 1 with tRNS", {10, 4, 3, 1, false, {0}}, 1, 3 | 4, 0, 4 * (2 + 1)},
        {"grey 4", {10, 4, 0, 4, false, {}}, 4, 0, 0, 4 * (5 + 1)},
        // Adam7 8x8 grey 8: passes of 1,1,2,2,4,4,8 pixels by 1,1,1,2,2,4,4 rows.
        {"grey 8 Adam7", {8, 8, 0, 8, true, {}}, 8, 0, 1, 2 + 2 + 3 + 2 * 3 + 2 * 5 + 4 * 5 + 4 * 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = writePng(c.form);
        ImageInfo info;
        ASSERT_EQ(info_PNG(&info, file.data(), file.size()), 1);
        EXPECT_EQ(info.kind, IMAGE_PNG);
        EXPECT_EQ(info.width, c.form.width);
        EXPECT_EQ(info.height, c.form.height);
        EXPECT_EQ(info.depth, c.depth);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.interlace, c.interlace);
        EXPECT_EQ(info.extraBytes, c.extra);
        // A still image reports 0 for images; the animation test below expects the acTL frame
        // count there.
        EXPECT_EQ(info.images, 0u);
    }
    // This line comes from the first case, an 8-bit RGB header.
    EXPECT_TRUE(logged("info_PNG: colortype=2 ( 8 bits ), compress=00h, filter=00h, interlace=00h\n"));
}

// Chunk builder for hand-made files.
void putBe32(Bytes& b, uint32_t v) {
    // Big-endian, most significant byte first, as PNG lengths, sizes and CRCs are stored.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// length, type, body, then a zlib crc32 over type and body only. start skips the length so the CRC
// does not include it.
void addChunk(Bytes& b, const char* type, const Bytes& body) {
    putBe32(b, static_cast<uint32_t>(body.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    putBe32(b, static_cast<uint32_t>(crc32(0, b.data() + start, static_cast<uInt>(b.size() - start))));
}
// The 8-byte PNG signature that every hand-made file starts with.
Bytes signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }
// The 13-byte IHDR body; compression and filter method are fixed at 0.
Bytes ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0) {
    Bytes b;
    putBe32(b, w);
    putBe32(b, h);
    b.push_back(static_cast<uint8_t>(depth));
    b.push_back(static_cast<uint8_t>(colour));
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(interlace));
    return b;
}
Bytes zlibOf(const Bytes& raw) {
    // compressBound is the largest possible output. The vector is cut to the real length that
    // compress2 writes back into n, at level 9.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(n);
    return out;
}
// A whole file from raw scanlines (filter bytes included).
Bytes pngOf(const Bytes& header, const Bytes& raw, const std::vector<std::pair<const char*, Bytes>>& before = {},
            bool end = true) {
    // Chunk order: IHDR, the extra chunks in the given order, one IDAT holding all the data, and
    // IEND unless end is false.
    Bytes f = signature();
    addChunk(f, "IHDR", header);
    for (const auto& [type, body] : before) addChunk(f, type, body);
    addChunk(f, "IDAT", zlibOf(raw));
    if (end) addChunk(f, "IEND", {});
    return f;
}

TEST_F(Png, InfoReportsAnimationFramesAndRefusesOtherData) {
    Bytes actl;
    // The acTL body: a frame count of 12, then a loop count of 0.
    putBe32(actl, 12);
    putBe32(actl, 0);
    // A 2x1 8-bit grey image whose one row is filter byte 0 followed by samples 1 and 2.
    const Bytes apng = pngOf(ihdr(2, 1, 8, 0), {0, 1, 2}, {{"acTL", actl}});
    ImageInfo info;
    ASSERT_EQ(info_PNG(&info, apng.data(), apng.size()), 1);
    EXPECT_EQ(info.images, 12u);
    EXPECT_TRUE(logged("info_PNG: apng: 12 frames, loop count 0\n"));
    // The default image decodes as a still picture.
    const Decoded d = ourDecode(apng, 1);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.pixels, (Bytes{1, 2}));

    Bytes notPng = apng;
    // Changes one signature byte; the other two files have a 12-byte IHDR body and a PLTE ahead of
    // IHDR.
    notPng[1] = 'p';
    Bytes shortHeader = signature();
    addChunk(shortHeader, "IHDR", Bytes(12, 1));
    Bytes paletteFirst = signature();
    addChunk(paletteFirst, "PLTE", Bytes(13, 1));
    for (const Bytes* b : {&notPng, &shortHeader, &paletteFirst}) {
        ImageInfo untouched;
        // 77 is a marker: a refused file must leave the info record unwritten.
        untouched.kind = 77;
        EXPECT_EQ(info_PNG(&untouched, b->data(), b->size()), 0);
        EXPECT_EQ(untouched.kind, 77u);
    }
}

TEST_F(Png, InfoStopsAtAChunkLongerThanTheFile) {
    Bytes f = signature();
    addChunk(f, "IHDR", ihdr(3, 3, 8, 2));
    // The chunk claims 0x7FFFFFFF bytes but only 2 follow. The logged offset 0x21 is 33: the
    // 8-byte signature plus the 25-byte IHDR chunk.
    putBe32(f, 0x7FFFFFFF);
    f.insert(f.end(), {'t', 'R', 'N', 'S', 0, 0});
    ImageInfo info;
    EXPECT_EQ(info_PNG(&info, f.data(), f.size()), 1);
    EXPECT_EQ(info.flags, 2u);   // the tRNS was not believed
    EXPECT_TRUE(logged("PNG chunk size error [tRNS] (00000021) = 2147483647 bytes\n"));
}

TEST_F(Png, ALaterHeaderIsNotBelieved) {
    // A second IHDR that claims a larger picture: the info step and the decode both keep
    // the first, so the destination the caller sized from the info is never overrun.
    const Bytes file = pngOf(ihdr(2, 2, 8, 0), {0, 1, 2, 0, 3, 4}, {{"IHDR", ihdr(40, 40, 16, 6)}});
    ImageInfo info;
    ASSERT_EQ(info_PNG(&info, file.data(), file.size()), 1);
    EXPECT_EQ(info.width, 2u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.depth, 8u);
    const Decoded d = ourDecode(file, 4);
    EXPECT_EQ(d.result, 0);
    // The fourth pixel of the 2x2 image has red taken from sample 4 of the second row, laid out as
    // the first header says.
    EXPECT_EQ(d.pixels[4 * 3], 4);
}

// ---- Decoding details ----

TEST_F(Png, SevenFramesShowTheAdam7PassesOneByOne) {
    // An 8x8 RGB image with Adam7 interlacing, so every pass holds at least one pixel.
    const Bytes file = writePng({8, 8, 2, 8, true, {}});
    const Decoded single = ourDecode(file, 4);
    const Decoded seven = ourDecode(file, 4, 7);
    ASSERT_EQ(seven.result, 0);
    // One frame is 8 * 8 pixels of 4 bytes, 256 bytes, and frame k starts at k * 256.
    const size_t frame = 8 * 8 * 4;
    // Frame k holds the pixels of passes 1 to k + 1 and nothing else.
    const int passOf[8][8] = {{1, 6, 4, 6, 2, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6},
                              {7, 7, 7, 7, 7, 7, 7, 7}, {3, 6, 4, 6, 3, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
                              {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7}};
    for (int k = 0; k < 7; ++k)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                SCOPED_TRACE("frame " + std::to_string(k) + " at " + std::to_string(x) + "," + std::to_string(y));
                const size_t at = (y * 8 + x) * 4;
                // A pixel must match the single decode once its pass is reached, and must still be
                // zero before that.
                const bool filled = passOf[y][x] <= k + 1;
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(seven.pixels[k * frame + at + c], filled ? single.pixels[at + c] : 0);
            }
    EXPECT_EQ(count("decode_PNG: src=24bpp, dist=32bpp"), 7 * 2);
}

TEST_F(Png, FilterByteAboveFourLeavesTheRowAsItIs) {
    // Two rows of three grey pixels: the second row's filter byte is 5.
    const Bytes raw = {1, 10, 20, 30, 5, 7, 8, 9};
    const Decoded d = ourDecode(pngOf(ihdr(3, 2, 8, 0), raw), 1);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.pixels, (Bytes{10, 30, 60, 7, 8, 9}));
}

TEST_F(Png, GreyPalettesStepByTheDepth) {
    struct Case {
        int depth;
        uint8_t sample;   // packed first byte of the row
        uint32_t colour;
    };
    // Grey samples are spread to 8 bits: depth 1 sample 1 gives 0xFF, depth 2 sample 1 (0x40)
    // gives 0x55, and depth 4 sample 3 (0x30) gives 0x33.
    const Case cases[] = {{1, 0x80, 0xFFFFFF}, {2, 0x40, 0x555555}, {4, 0x30, 0x333333}, {8, 0x42, 0x424242}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        // One row: filter byte 0, then the packed byte whose top bits hold the pixel.
        const Decoded d = ourDecode(pngOf(ihdr(1, 1, c.depth, 0), {0, c.sample}), 4);
        ASSERT_EQ(d.result, 0);
        // The alpha byte is 0 because the image has no transparency.
        EXPECT_EQ(d.pixels, (Bytes{static_cast<uint8_t>(c.colour), static_cast<uint8_t>(c.colour >> 8),
                                   static_cast<uint8_t>(c.colour >> 16), 0}));
    }
}

TEST_F(Png, DamagedFiles) {
    // Every byte, filter bytes included, is 0x11, which is above 4, so rows stay as they are and
    // each sample reads 0x11.
    const Bytes raw(9 * (3 * 5 + 1), 0x11);
    const Bytes good = pngOf(ihdr(5, 9, 8, 2), raw);
    // The last IDAT byte sits before its CRC and the IEND chunk (12 bytes).
    const size_t idatEnd = good.size() - 12 - 4;

    struct Case {
        const char* what;
        Bytes file;
        int result;
        const char* line;
    };
    Bytes noEnd = pngOf(ihdr(5, 9, 8, 2), raw, {}, false);
    Bytes badZlib = good;
    // 8 signature + 25 IHDR chunk + 8 IDAT length and type + 2 zlib header bytes reaches the first
    // deflate byte. 0xFF sets the block type bits to the reserved value.
    badZlib[8 + 25 + 8 + 2] = 0xFF;   // first deflate block header: reserved block type
    // 40 of the 144 raw bytes, less than three of nine rows, are compressed while IHDR still
    // claims the full height.
    Bytes shortData = pngOf(ihdr(5, 9, 8, 2), Bytes(raw.begin(), raw.begin() + 40));
    // Cutting 2 bytes before the IDAT end drops half the Adler-32 checksum, the CRC and IEND. The
    // test expects the pixels to survive.
    Bytes cutFile(good.begin(), good.begin() + static_cast<long>(idatEnd - 2));
    // PNG allows RGB only at 8 or 16 bits.
    const Bytes badHeader = pngOf(ihdr(5, 9, 3, 2), raw);   // RGB with 3-bit samples
    const Case cases[] = {
        {"no IEND", noEnd, 0, "PNG: error: IEND chunk is not found."},
        {"bad deflate", badZlib, -1, "pnginflate: inflate result: "},
        {"a third of the data", shortData, -1, nullptr},
        {"cut inside the adler sum", cutFile, 0, nullptr},
        {"impossible depth", badHeader, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::clearLog();
        const Decoded d = ourDecode(c.file, 4);
        EXPECT_EQ(d.result, c.result);
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << host::capturedLog();
        }
        // A failed decode is expected to leave every destination byte zero. A successful one must
        // hold 0x11 in each pixel's first byte.
        if (c.result < 0) {
            EXPECT_EQ(d.pixels, Bytes(d.pixels.size(), 0)) << "a failed decode leaves it cleared";
        } else {
            for (size_t i = 0; i < d.pixels.size(); i += 4) ASSERT_EQ(d.pixels[i], 0x11);
        }
    }
}

TEST_F(Png, MostOfTheDataMissingFailsAndSomeMissingShowsWhatThereIs) {
    Bytes raw;
    // 30 rows of 10 grey pixels, each row's value one more than its index, at 11 bytes a row with
    // the filter byte.
    for (int y = 0; y < 30; ++y) {
        raw.push_back(0);
        for (int x = 0; x < 10; ++x) raw.push_back(static_cast<uint8_t>(y + 1));
    }
    // A stored-free stream cut at 60% and at 20% of its rows: build each from fewer rows
    // and claim the full height.
    auto truncated = [&](int rows) {
        Bytes f = signature();
        addChunk(f, "IHDR", ihdr(10, 30, 8, 0));
        addChunk(f, "IDAT", zlibOf(Bytes(raw.begin(), raw.begin() + rows * 11)));
        addChunk(f, "IEND", {});
        return f;
    };
    // With 20 of 30 rows present, row index 19 holds 20 and row index 20 is left at zero.
    const Decoded most = ourDecode(truncated(20), 1);
    EXPECT_EQ(most.result, 0);
    EXPECT_EQ(most.pixels[19 * 10], 20);
    EXPECT_EQ(most.pixels[20 * 10], 0);
    // With only 6 of 30 rows the decode fails with -1.
    const Decoded little = ourDecode(truncated(6), 1);
    EXPECT_EQ(little.result, -1);
}

TEST_F(Png, DataSplitOverManyChunksAndEmptyChunks) {
    const Bytes file = writePng({50, 20, 6, 8, false, {}});
    // Re-chunk the image data: the zlib header split over two chunks, then 7-byte pieces
    // with empty chunks between.
    Bytes idat;
    // Starts after the 8-byte signature. Each chunk takes 12 bytes plus its length: length, type,
    // body and CRC.
    size_t at = 8;
    Bytes ihdrChunk;
    while (at < file.size()) {
        const uint32_t len = static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        if (type == "IDAT") idat.insert(idat.end(), file.begin() + static_cast<long>(at) + 8,
                                        file.begin() + static_cast<long>(at + 8 + len));
        if (type == "IHDR") ihdrChunk.assign(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(at + 8 + len));
        at += 12 + len;
    }
    Bytes split = signature();
    addChunk(split, "IHDR", ihdrChunk);
    // A one-byte first IDAT splits the 2-byte zlib header across chunks.
    addChunk(split, "IDAT", Bytes(idat.begin(), idat.begin() + 1));
    // Then the rest goes in 7-byte pieces, each followed by an empty IDAT.
    for (size_t i = 1; i < idat.size(); i += 7) {
        addChunk(split, "IDAT", Bytes(idat.begin() + static_cast<long>(i), idat.begin() + static_cast<long>(std::min(i + 7, idat.size()))));
        addChunk(split, "IDAT", {});
    }
    addChunk(split, "IEND", {});
    // Returns the logged zlib header line, or empty if it was not logged.
    auto headerLine = [] {
        const std::string& log = host::capturedLog();
        const size_t at = log.find("pnginflate: CMF:");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    const Decoded a = ourDecode(file, 4);
    const std::string whole = headerLine();
    host::clearLog();
    const Decoded b = ourDecode(split, 4);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(a.pixels, b.pixels);
    // The same header line for both files shows the split header was joined correctly.
    EXPECT_EQ(headerLine(), whole);
    EXPECT_FALSE(whole.empty());
}

TEST_F(Png, OutOfMemoryGivesMinusTwoAndLeavesNothingAllocated) {
    const Bytes file = writePng({20, 20, 2, 8, false, {}});
    // The host is set with 1 to fail allocation, then reset with 0 right after this one decode.
    host::failAllocation(1);
    const Decoded d = ourDecode(file, 4);
    host::failAllocation(0);
    EXPECT_EQ(d.result, -2);
    EXPECT_TRUE(logged("PNG: malloc failed (ofs: 00000000, size: "));
    host::clearLog();
    // After the reset the same file decodes normally.
    EXPECT_EQ(ourDecode(file, 4).result, 0);
    // The allocation and release log lines must match in number.
    EXPECT_EQ(count("PNG: malloc vaild"), count("PNG: free vaild"));
}

// ---- Palette tables ----

TEST_F(Png, PaletteTables) {
    struct Case {
        const char* what;
        Bytes file;
        int result;
        std::vector<std::pair<int, uint32_t>> entries;   // index, value after loading
        const char* line;
    };
    const Case cases[] = {
        {"4-bit RGB, whole range", {0x80, 1, 2, 3, 255, 4, 5, 6, 0}, 0,
         {{0, 0x80030201}, {1, 0x00060504}, {2, 0x8000FF00}, {200, 0x12345}}, "reload_clut_png: 0-15, 0\n"},
        {"8-bit RGB, range 254 to 255 running past the end", {0x80 | 0x20 | 0x08, 254, 255, 9, 9, 9, 128, 7}, 0,
         {{254, 0x40090909}, {255, 0x12345}}, "reload_clut_png: 254-255, 1\n"},
        {"16-bit range above 255 stores nothing", {0x80 | 0x40 | 0x08, 0x01, 0x00, 0x01, 0x01, 1, 1, 1, 1}, 0,
         {{0, 0x80000000}}, "reload_clut_png: 256-257, 0\n"},
        {"9-byte header", {0x80 | 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 255}, 0, {{0, 0x801E140A}},
         "reload_clut_png: 0-15, 0\n"},
        {"YCbCr white, black, red", {0x00, 235, 128, 128, 255, 16, 128, 128, 255, 81, 90, 240, 255}, 0,
         {{0, 0x80FFFFFF}, {1, 0x80000000}, {2, 0x800000FE}}, "reload_clut_png: 0-15, 0\n"},
        {"index size 3", {0x60, 1, 2, 3, 255}, 1, {{0, 0x80000000}, {8, 0}, {200, 0x12345}},
         "reload_clut_png: color depth error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::clearLog();
        // Every entry is filled with the marker 0x12345, so the entry lists can show which entries
        // were left untouched.
        for (auto& e : imagePalette.colour) e = 0x12345;
        EXPECT_EQ(reload_clut_png(c.file.data(), c.file.size(), kContext), c.result);
        for (const auto& [index, value] : c.entries) EXPECT_EQ(imagePalette.colour[index], value) << index;
        // Whatever the table, entry 65 must read 0x40000000 afterwards, including when the load
        // returns 1.
        EXPECT_EQ(imagePalette.colour[65], 0x40000000u);   // the standard entries are always back
        EXPECT_TRUE(logged(c.line)) << host::capturedLog();
    }
}

}  // namespace
}  // namespace koru
