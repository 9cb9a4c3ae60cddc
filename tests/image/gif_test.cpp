// GIF decoder: every frame against giflib's pixels composed on a canvas as the viewer shows
// them (disposal, transparency, local colour tables, interlace), on GIF files made with
// ImageMagick (tests/image/data), GIF files of the machine and files built here; the scan,
// the info record, the logged extensions and damaged data.
//
// The files in tests/image/data were made with ImageMagick's convert:
//   disposal-modes.gif      a full frame, then partial frames disposed None, Background,
//                           Previous and None, with local colour tables
//   optimized-rose.gif      "rose:" at 64x42 and three recoloured copies, -layers Optimize
//                           (later frames transparent where unchanged)
//   local-tables-interlaced.gif  three 40x30 frames, each with its own colour table,
//                           -interlace GIF, a comment on each
//   transparent-rose.gif    "rose:" at 50x33 with its reds transparent
#include "image/gif.h"
#include "core/viewer_alloc.h"

#include "platform/host/host.h"
#include "tests/image/image_files.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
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

const std::string kData = std::string(KORU_SOURCE_DIR) + "/tests/image/data/";

// ---- giflib, composed ----

struct Reader {
    const Bytes* data;
    size_t at;
};
int readGif(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), r->data->size() - r->at);
    std::memcpy(out, r->data->data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

struct Frames {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::vector<uint32_t>> frames;   // red | green << 8 | blue << 16 | alpha << 24
    std::vector<int32_t> delays;
    std::vector<std::vector<uint8_t>> indices;   // giflib's raster of each image
};

// giflib decodes each image; the canvas rules are the viewer's: the canvas starts as the
// background colour of the global table; disposal 2 refills the rectangle with it, 3
// restores what was under it; the background is transparent while the image drawn next
// has the background index as its transparent index; transparent pixels are stored
// (alpha 0) while no earlier frame stands on the canvas, and let the canvas show through
// afterwards.
Frames giflibFrames(const Bytes& file) {
    Frames out;
    Reader reader{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readGif, &error);
    if (!gif) return out;
    if (DGifSlurp(gif) != GIF_OK && gif->ImageCount == 0) {
        DGifCloseFile(gif, &error);
        return out;
    }
    const int w = gif->SWidth, h = gif->SHeight;
    out.width = w;
    out.height = h;
    std::vector<uint32_t> canvas(static_cast<size_t>(w) * h);
    bool filled = false;
    int drawn = 0, disposal = 0;
    int prev[4] = {};
    std::vector<uint32_t> saved;
    int savedRect[4] = {};
    bool haveSaved = false;
    auto clipRect = [&](const int* r, int* c) {
        c[0] = std::min(r[0], w);
        c[1] = std::min(r[1], h);
        c[2] = std::min(r[0] + r[2], w) - c[0];
        c[3] = std::min(r[1] + r[3], h) - c[1];
    };
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        const bool hasGcb = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK;
        bool sawGcb = false;
        for (int e = 0; e < image.ExtensionBlockCount; ++e)
            if (image.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE) sawGcb = true;
        uint32_t palette[256];
        std::fill(std::begin(palette), std::end(palette), 0x80000000u);
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        for (int c = 0; map && c < map->ColorCount && c < 256; ++c)
            palette[c] = map->Colors[c].Red | map->Colors[c].Green << 8 | map->Colors[c].Blue << 16 | 0x80000000u;
        const int t = hasGcb && sawGcb ? gcb.TransparentColor : -1;
        if (t >= 0) palette[t] &= 0xFFFFFF;
        const int bgIndex = gif->SBackGroundColor & 0xFF;
        uint32_t bg = palette[bgIndex];
        if (gif->SColorMap && bgIndex < gif->SColorMap->ColorCount) {
            const GifColorType& c = gif->SColorMap->Colors[bgIndex];
            bg = (bg & 0xFF000000u) | c.Red | c.Green << 8 | c.Blue << 16;
        }
        auto fill = [&](const int* r) {
            int c[4];
            clipRect(r, c);
            for (int y = c[1]; y < c[1] + c[3]; ++y)
                for (int x = c[0]; x < c[0] + c[2]; ++x) canvas[static_cast<size_t>(y) * w + x] = bg;
        };
        if (!filled) {
            const int all[4] = {0, 0, w, h};
            fill(all);
            filled = true;
        } else if (haveSaved) {
            size_t k = 0;
            for (int y = savedRect[1]; y < savedRect[1] + savedRect[3]; ++y)
                for (int x = savedRect[0]; x < savedRect[0] + savedRect[2]; ++x) canvas[static_cast<size_t>(y) * w + x] = saved[k++];
            haveSaved = false;
            drawn = std::max(drawn - 1, 0);
        } else if (disposal == 2) {
            fill(prev);
            drawn = std::max(drawn - 1, 0);
        }
        const GifImageDesc& d = image.ImageDesc;
        const int rect[4] = {d.Left, d.Top, d.Width, d.Height};
        disposal = sawGcb ? gcb.DisposalMode : 0;
        std::copy(rect, rect + 4, prev);
        if (disposal == 3) {
            clipRect(rect, savedRect);
            saved.clear();
            for (int y = savedRect[1]; y < savedRect[1] + savedRect[3]; ++y)
                for (int x = savedRect[0]; x < savedRect[0] + savedRect[2]; ++x) saved.push_back(canvas[static_cast<size_t>(y) * w + x]);
            haveSaved = true;
            disposal = 2;
        }
        out.indices.emplace_back(image.RasterBits, image.RasterBits + static_cast<size_t>(d.Width) * d.Height);
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int cx = d.Left + x, cy = d.Top + y;
                if (cx >= w || cy >= h) continue;
                const uint8_t index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
                if (index == t && drawn != 0) continue;
                canvas[static_cast<size_t>(cy) * w + cx] = palette[index];
            }
        out.frames.push_back(canvas);
        out.delays.push_back(sawGcb ? gcb.DelayTime * 10000 : -1);
        ++drawn;
    }
    out.ok = true;
    DGifCloseFile(gif, &error);
    return out;
}

// ---- Ours ----

struct Decoded {
    int result = -99;
    ImageInfo info;
    Bytes pixels;
    std::vector<int32_t> delays;
};

Decoded ourDecode(const Bytes& file, int pixelSize, bool allFrames) {
    Decoded d;
    if (info_GIF(&d.info, file.data(), file.size()) != 1) return d;
    const int frames = allFrames ? static_cast<int>(d.info.images) : 1;
    const size_t frameBytes = static_cast<size_t>(d.info.width) * d.info.height * pixelSize;
    const size_t table = allFrames ? ((frameBytes * frames + 3) & ~size_t{3}) + 4 * static_cast<size_t>(frames) : frameBytes;
    auto dest = std::make_unique<uint8_t[]>(table + 1);   // exactly what the layout needs
    auto input = std::make_unique<uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), input.get());
    d.result = decode_GIF(dest.get(), input.get(), file.size(), pixelSize | (allFrames ? frames << 8 : 0), kContext);
    d.pixels.assign(dest.get(), dest.get() + frameBytes * frames);
    if (allFrames)
        for (int i = 0; i < frames; ++i) {
            int32_t v;
            std::memcpy(&v, dest.get() + ((frameBytes * frames + 3) & ~size_t{3}) + 4 * i, 4);
            d.delays.push_back(v);
        }
    return d;
}

uint32_t pixel32(const Bytes& b, size_t i) { return b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24; }

uint16_t to16(uint32_t c) {
    return static_cast<uint16_t>((c >> 3 & 0x1F) | (c >> 11 & 0x1F) << 5 | (c >> 19 & 0x1F) << 10 | (c >> 31) << 15);
}

void expectMatchesGiflib(const Bytes& file, const std::string& what) {
    SCOPED_TRACE(what);
    const Frames ref = giflibFrames(file);
    ASSERT_TRUE(ref.ok) << "giflib refuses it";
    const int frames = static_cast<int>(ref.frames.size());
    const Decoded all = ourDecode(file, 4, true);
    ASSERT_EQ(all.result, 0);
    ASSERT_EQ(static_cast<int>(all.info.images), frames);
    ASSERT_EQ(static_cast<int>(all.info.width), ref.width);
    ASSERT_EQ(static_cast<int>(all.info.height), ref.height);
    EXPECT_EQ(all.info.flags, file.size());
    EXPECT_EQ(all.delays, ref.delays);
    const size_t n = static_cast<size_t>(ref.width) * ref.height;
    for (int f = 0; f < frames; ++f) {
        int bad = 0;
        for (size_t i = 0; i < n && bad < 3; ++i) {
            const uint32_t ours = pixel32(all.pixels, f * n + i);
            if (ours != ref.frames[f][i]) {
                ++bad;
                ADD_FAILURE() << "frame " << f << " pixel " << i % ref.width << "," << i / ref.width << ": ours "
                              << std::hex << ours << " giflib " << ref.frames[f][i];
            }
        }
        if (bad) return;
    }
    // One picture: the composite after the last frame, at 32 and at 16 bits.
    const Decoded one = ourDecode(file, 4, false);
    ASSERT_EQ(one.result, 0);
    const Decoded one16 = ourDecode(file, 2, false);
    ASSERT_EQ(one16.result, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t want = frames ? ref.frames.back()[i] : pixel32(one.pixels, i);
        ASSERT_EQ(pixel32(one.pixels, i), want) << i;
        ASSERT_EQ(static_cast<uint16_t>(one16.pixels[2 * i] | one16.pixels[2 * i + 1] << 8), to16(want)) << i;
    }
    // Colour indices of a one-image file, with its palette in the shared palette.
    if (frames == 1 && ref.indices[0].size() == n) {
        const Decoded indexed = ourDecode(file, 1, false);
        ASSERT_EQ(indexed.result, 0);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(indexed.pixels[i], ref.indices[0][i]) << i;
            ASSERT_EQ(static_cast<uint32_t>(imagePalette.colour[indexed.pixels[i]]), ref.frames[0][i]) << i;
        }
    }
}

class Gif : public ::testing::Test {
protected:
    void SetUp() override { host::clearLog(); }
    static bool logged(const std::string& text) { return host::capturedLog().find(text) != std::string::npos; }
    static int count(const std::string& text) {
        const std::string& log = host::capturedLog();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(Gif, FilesMadeWithImageMagickMatchGiflibFrameByFrame) {
    for (const char* name : {"disposal-modes.gif", "optimized-rose.gif", "local-tables-interlaced.gif", "transparent-rose.gif"}) {
        const Bytes file = readFile(kData + name);
        ASSERT_FALSE(file.empty()) << name;
        expectMatchesGiflib(file, name);
    }
}

TEST_F(Gif, GifFilesOnThisMachineMatchGiflib) {
    std::vector<std::string> files;
    for (const char* dir : {"/usr/share/go-1.19/src/image", "/usr/share/doc", "/usr/share/pixmaps", "/usr/share/icons"})
        findFiles(dir, ".gif", files.size() + 40, files);
    if (files.empty()) GTEST_SKIP() << "no GIF files here";
    for (const auto& f : files) expectMatchesGiflib(readFile(f), f);
}

// ---- Files built here ----

// A GIF writer: screen, global table, then blocks. LZW codes come from a plain encoder that
// can hold off the clear code when the table fills (as some encoders do).
struct GifBuilder {
    Bytes b;
    GifBuilder(int w, int h, int tableBits, int background = 0, const char* version = "GIF89a") {
        for (int i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(version[i]));
        put16(w);
        put16(h);
        b.push_back(static_cast<uint8_t>(tableBits ? 0x80 | (tableBits - 1) : 0));
        b.push_back(static_cast<uint8_t>(background));
        b.push_back(0);
        for (int i = 0; tableBits && i < (1 << tableBits); ++i) {
            b.push_back(static_cast<uint8_t>(i * 40));
            b.push_back(static_cast<uint8_t>(255 - i * 30));
            b.push_back(static_cast<uint8_t>(i * 7));
        }
    }
    void put16(int v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void control(int disposal, int transparent, int delay) {
        b.insert(b.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(disposal << 2 | (transparent >= 0 ? 1 : 0))});
        put16(delay);
        b.insert(b.end(), {static_cast<uint8_t>(transparent >= 0 ? transparent : 0), 0});
    }
    void subBlocks(const Bytes& data) {
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t n = std::min<size_t>(255, data.size() - at);
            b.push_back(static_cast<uint8_t>(n));
            b.insert(b.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        }
        b.push_back(0);
    }
    void image(int left, int top, int w, int h, const Bytes& pixels, int minimum = 8, bool deferClear = false,
               const Bytes* localTable = nullptr) {
        b.push_back(',');
        put16(left);
        put16(top);
        put16(w);
        put16(h);
        int localBits = 0;
        if (localTable)
            while ((3 << localBits) * 2 < static_cast<int>(localTable->size())) ++localBits;
        b.push_back(static_cast<uint8_t>(localTable ? 0x80 | localBits : 0));
        if (localTable) b.insert(b.end(), localTable->begin(), localTable->end());
        b.push_back(static_cast<uint8_t>(minimum));
        subBlocks(lzw(pixels, minimum, deferClear));
    }
    Bytes finish() {
        b.push_back(';');
        return b;
    }

    static Bytes lzw(const Bytes& pixels, int minimum, bool deferClear) {
        Bytes out;
        uint32_t acc = 0;
        int bits = 0;
        int width = minimum + 1;
        auto emit = [&](int code) {
            acc |= static_cast<uint32_t>(code) << bits;
            bits += width;
            while (bits >= 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc >>= 8;
                bits -= 8;
            }
        };
        const int clear = 1 << minimum;
        std::map<std::pair<int, int>, int> table;
        int next = clear + 2;
        emit(clear);
        int w = -1;
        for (uint8_t p : pixels) {
            if (w < 0) {
                w = p;
                continue;
            }
            const auto it = table.find({w, p});
            if (it != table.end()) {
                w = it->second;
                continue;
            }
            emit(w);
            if (next < 4096) {
                table[{w, p}] = next++;
                if (next - 1 == 1 << width && width < 12) ++width;
            } else if (!deferClear) {
                emit(clear);
                table.clear();
                next = clear + 2;
                width = minimum + 1;
            }
            w = p;
        }
        if (w >= 0) emit(w);
        // The decoder's table grows one code behind the encoder's.
        if (next == 1 << width && width < 12) ++width;
        emit(clear + 1);
        if (bits) out.push_back(static_cast<uint8_t>(acc));
        return out;
    }
};

Bytes noisePixels(size_t n, int colours, uint32_t seed) {
    Bytes p(n);
    uint32_t s = seed;
    for (auto& v : p) {
        s = s * 1103515245u + 12345u;
        v = static_cast<uint8_t>((s >> 16) % colours);
    }
    return p;
}

TEST_F(Gif, BuiltFilesMatchGiflib) {
    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    {
        GifBuilder g(300, 200, 8);   // long strings, table resets, 12-bit codes
        Bytes p(300 * 200);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i / 300 / 7 + i % 300 / 9) % 11);
        g.image(0, 0, 300, 200, p);
        cases.push_back({"long runs", g.finish()});
    }
    {
        GifBuilder g(97, 61, 8);   // noise: the table fills quickly and is cleared often
        g.image(0, 0, 97, 61, noisePixels(97 * 61, 256, 3));
        cases.push_back({"noise", g.finish()});
    }
    {
        GifBuilder g(97, 61, 8);   // the table stays full: no clear code for a long time
        g.image(0, 0, 97, 61, noisePixels(97 * 61, 200, 4), 8, true);
        cases.push_back({"deferred clear", g.finish()});
    }
    {
        GifBuilder g(20, 10, 1);   // two colours, minimum code size 2 and 1
        g.image(0, 0, 20, 5, noisePixels(100, 2, 5), 2);
        g.image(0, 5, 20, 5, noisePixels(100, 2, 6), 1);
        cases.push_back({"small code sizes", g.finish()});
    }
    {
        GifBuilder g(30, 20, 4, 3);   // frames partly off the screen, disposals, transparency
        g.control(2, 5, 3);
        g.image(0, 0, 30, 20, noisePixels(600, 16, 7), 4);
        g.control(1, 2, 0);
        g.image(20, 15, 20, 10, noisePixels(200, 16, 8), 4);
        g.control(3, -1, 100);
        g.image(5, 5, 10, 10, noisePixels(100, 16, 9), 4);
        g.image(29, 19, 4, 4, noisePixels(16, 16, 10), 4);
        g.image(40, 40, 4, 4, noisePixels(16, 16, 11), 4);
        cases.push_back({"off the screen", g.finish()});
    }
    for (const auto& c : cases) expectMatchesGiflib(c.file, c.what);
}

TEST_F(Gif, RepeatedStringOfTheCodeBeingDefined) {
    // Four pixels of index 1 encode as 1, then code 6 ("1 1") while 6 is being defined.
    GifBuilder g(4, 1, 2);
    g.image(0, 0, 4, 1, {1, 1, 1, 1}, 2);
    const Bytes file = g.finish();
    const Decoded d = ourDecode(file, 1, false);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.pixels, (Bytes{1, 1, 1, 1}));
}

TEST_F(Gif, TransparentFirstFrameGivesAlphaZero) {
    GifBuilder g(2, 1, 1);
    g.control(0, 1, 0);
    g.image(0, 0, 2, 1, {0, 1}, 2);
    const Bytes file = g.finish();
    const Decoded d32 = ourDecode(file, 4, false);
    EXPECT_EQ(d32.pixels[3], 0x80);
    EXPECT_EQ(d32.pixels[7], 0);
    const Decoded d16 = ourDecode(file, 2, false);
    EXPECT_EQ(d16.pixels[1] & 0x80, 0x80);
    EXPECT_EQ(d16.pixels[3] & 0x80, 0);
}

TEST_F(Gif, ScanCountsFramesAndInfoRefusesOtherData) {
    GifBuilder g(8, 8, 2);
    g.image(0, 0, 8, 8, Bytes(64, 1), 2);
    g.control(0, -1, 50);
    g.image(2, 2, 2, 2, Bytes(4, 2), 2);
    const Bytes file = g.finish();
    ImageInfo info;
    ASSERT_EQ(info_GIF(&info, file.data(), file.size()), 1);
    EXPECT_EQ(info.kind, IMAGE_GIF);
    EXPECT_EQ(info.depth, 2u);
    EXPECT_EQ(info.width, 8u);
    EXPECT_EQ(info.height, 8u);
    EXPECT_EQ(info.images, 2u);
    EXPECT_EQ(info.flags, file.size());
    EXPECT_TRUE(logged("info_GIF: #000: 00000019\n"));
    EXPECT_TRUE(logged("info_GIF: #001: "));
    // A frame without a control block keeps the delay -1.
    const Decoded d = ourDecode(file, 4, true);
    EXPECT_EQ(d.delays, (std::vector<int32_t>{-1, 500000}));
    // Every piece of allocated memory is given back.
    EXPECT_EQ(count("GIF: malloc vaild"), count("GIF: free vaild"));

    for (const char* head : {"GIF8Xa", "GIF89A", "GIX89a", "GI"}) {
        SCOPED_TRACE(head);
        Bytes bad = file;
        std::memcpy(bad.data(), head, std::strlen(head));
        if (std::strlen(head) < 6) bad.resize(std::strlen(head));
        ImageInfo untouched;
        untouched.kind = 77;
        EXPECT_EQ(info_GIF(&untouched, bad.data(), bad.size()), 0);
        EXPECT_EQ(untouched.kind, 77u);
    }
}

TEST_F(Gif, ExtensionsAreLogged) {
    GifBuilder g(8, 8, 2);
    // Comment in two sub-blocks.
    g.b.insert(g.b.end(), {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 3, ' ', 'y', 'o', 0});
    g.control(0, -1, 0);
    g.control(0, 1, 0);   // a second control block before the image
    // Plain text: grid at (1,2) 30x40, cells 6x8, colours 1 and 2, then the text.
    g.b.insert(g.b.end(), {0x21, 0x01, 12, 1, 0, 2, 0, 30, 0, 40, 0, 6, 8, 1, 2, 4, 'T', 'e', 'x', 't', 0});
    g.image(0, 0, 8, 8, Bytes(64, 1), 2);
    // Application extension: skipped.
    g.b.insert(g.b.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    g.b.push_back(0x99);   // not a block
    const Bytes file = g.b;
    const Decoded d = ourDecode(file, 4, false);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(logged("decode_GIF: comment: \"hello yo\"\n"));
    EXPECT_TRUE(logged("decode_GIF: warning: graphics extened block was already existed."));
    EXPECT_TRUE(logged("decode_GIF: PlainText: textbox offset=(1,2), size=30x40, fontsize=6x8, fill=1, back=2\n"));
    EXPECT_TRUE(logged("decode_GIF: PlainText: fill=0x8007E128, back=0x800EC350\n"));
    EXPECT_TRUE(logged("decode_GIF: PlainText: \"Text\"\n"));
    EXPECT_TRUE(logged("decode_GIF: invaild ID #99\n"));
    // The plain text dropped the control block, so index 1 is not transparent.
    EXPECT_EQ(d.pixels[3], 0x80);
}

TEST_F(Gif, DamagedDataKeepsWhatWasDecoded) {
    GifBuilder g(16, 16, 4);
    g.control(1, -1, 10);
    g.image(0, 0, 16, 16, noisePixels(256, 16, 1), 4);
    const size_t firstEnd = g.b.size();
    g.control(1, -1, 20);
    g.image(0, 0, 16, 16, noisePixels(256, 16, 2), 4);
    const Bytes whole = g.finish();
    const Decoded full = ourDecode(whole, 4, true);
    ASSERT_EQ(full.info.images, 2u);

    // Cut inside the second image's data (control block, descriptor, code size, block
    // length, 40 bytes of codes): the first frame stands, the second keeps the first
    // frame's pixels where its own ran out.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(firstEnd + 8 + 10 + 1 + 1 + 40));
    host::clearLog();
    ImageInfo info;
    ASSERT_EQ(info_GIF(&info, cut.data(), cut.size()), 1);
    EXPECT_EQ(info.images, 2u);
    const size_t frame = 16 * 16 * 4;
    auto dest = std::make_unique<uint8_t[]>(2 * frame + 8);
    EXPECT_EQ(decode_GIF(dest.get(), cut.data(), cut.size(), 4 | 2 << 8, kContext), 0);
    EXPECT_TRUE(logged("getcode: stopped in out of filesize."));
    const Bytes got(dest.get(), dest.get() + 2 * frame);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + frame), Bytes(full.pixels.begin(), full.pixels.begin() + frame));
    EXPECT_EQ(pixel32(got, 256 + 1), pixel32(full.pixels, 256 + 1));   // decoded
    EXPECT_EQ(pixel32(got, 256 + 255), pixel32(full.pixels, 255));      // not reached

    // A code with no string before it (right after a clear code) stops the image.
    GifBuilder bad(4, 1, 2);
    bad.b.insert(bad.b.end(), {',', 0, 0, 0, 0, 4, 0, 1, 0, 0, 2, 2, 0x34, 0x01, 0});   // clear, then code 6
    const Decoded stopped = ourDecode(bad.finish(), 1, false);
    EXPECT_EQ(stopped.result, 0);
    EXPECT_TRUE(logged("gifwrite: write length is 0, set to 0\n"));
}

TEST_F(Gif, OutOfMemoryGivesMinusTwoAndLeavesNothingAllocated) {
    const Bytes file = readFile(kData + "disposal-modes.gif");
    ImageInfo info;
    ASSERT_EQ(info_GIF(&info, file.data(), file.size()), 1);
    // Allocations in order: the code table, then for 16-bit output the canvas (32-bit frames
    // are their own canvas), then the line of indices.
    struct Case {
        int pixelSize, nth;
    };
    for (const Case c : {Case{4, 1}, Case{4, 2}, Case{2, 2}, Case{2, 3}}) {
        SCOPED_TRACE(std::to_string(c.pixelSize) + " bytes, allocation " + std::to_string(c.nth));
        host::clearLog();
        auto dest = std::make_unique<uint8_t[]>(48 * 32 * 4 * 5 + 64);
        host::failAllocation(c.nth);
        const int r = decode_GIF(dest.get(), file.data(), file.size(), c.pixelSize | 5 << 8, kContext);
        host::failAllocation(0);
        EXPECT_EQ(r, -2);
        EXPECT_TRUE(logged("GIF: malloc failed"));
        EXPECT_EQ(count("GIF: malloc vaild"), count("GIF: free vaild"));
    }
}

}  // namespace
}  // namespace koru
