// GIF decoding: Koru's decoder against giflib and stb_image (linked into this benchmark
// only), on photos (6-7-6 colour cube, ordered dither) and screenshots of three sizes and
// on an animation (a photo with a sprite moving over it in 24 partial frames), all written
// by giflib. Every decoder produces 8-bit red, green, blue, alpha pixels as a viewer shows
// them: giflib's indices go through the palette (and, for the animation, onto a canvas
// frame by frame); stb_image composes the frames itself. Koru's time includes its info
// step (the scan). Run with --benchmark_repetitions=5: the table after the runs gives
// medians as ratios (Koru's speed / theirs).
#include "bench/pictures.h"
#include "core/viewer_alloc.h"
#include "image/gif.h"
#include "platform/host/host.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

using bench::Bytes;
using bench::Picture;

// Allocator, free function and palette handed to every Koru decode below.
const koru::ImageContext kContext{koru::viewerMalloc, koru::viewerFree, &koru::imagePalette};

// giflib output callback: appends the n encoded bytes to the Bytes buffer passed through UserData;
// returning n reports all of them written.
int writeOut(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// One GIF image: its rectangle on the logical screen, width*height palette indices row by row, and
// its transparent index.
struct Frame {
    int left, top, width, height;
    Bytes indices;
    int transparent;   // -1 none
};

// Builds a GIF89a in memory with one global 256-colour map (colour resolution 8, background index
// 0). Each frame has no local map and is not interlaced.
Bytes encode(int w, int h, const std::vector<GifColorType>& colours, const std::vector<Frame>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeOut, &error);
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    for (const auto& f : frames) {
        // A graphics control block goes before every frame of an animation, and before a still
        // only when it has a transparent index. DISPOSE_DO_NOT leaves each frame on the canvas,
        // with a delay of 4.
        if (frames.size() > 1 || f.transparent >= 0) {
            GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 4, f.transparent};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        // EGifPutLine takes a non-const pointer, hence the cast; rows are written one at a time
        // from the frame's index buffer.
        for (int y = 0; y < f.height; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(&f.indices[static_cast<size_t>(y) * f.width]), f.width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// 6 x 7 x 6 colour cube with a 4x4 ordered dither.
std::vector<GifColorType> cube() {
    // Index i = r*42 + g*6 + b over 252 = 6*7*6 entries; e.g. i=100 gives r=2 (102), g=16%7=2
    // (85), b=4 (204). Entries 252..255 stay black.
    std::vector<GifColorType> c(256);
    for (int i = 0; i < 252; ++i)
        c[i] = {static_cast<GifByteType>(i / 42 * 51), static_cast<GifByteType>(i / 6 % 7 * 255 / 6), static_cast<GifByteType>(i % 6 * 51)};
    return c;
}
Bytes dithered(const Picture& p) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Bytes out(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
            const int d = bayer[y & 3][x & 3];
            // Maps 0..255 onto 0..steps-1, raising the value by d/16 of a step first. For v=128,
            // steps 6: d=0 gives 10240/4080 = 2, d=8 gives 12280/4080 = 3, so neighbours alternate
            // between levels.
            auto level = [&](int v, int steps) { return std::min(steps - 1, (v * (steps - 1) * 16 + d * 255) / (255 * 16)); };
            out[static_cast<size_t>(y) * p.width + x] = static_cast<uint8_t>(level(c[0], 6) * 42 + level(c[1], 7) * 6 + level(c[2], 6));
        }
    return out;
}

// A screenshot's colours as they are, up to 256 (3-3-2 levels beyond that).
Bytes indexed(const Picture& p, std::vector<GifColorType>& colours) {
    // Packed RGB key to palette slot, in order of first appearance.
    std::map<uint32_t, int> index;
    colours.assign(256, GifColorType{0, 0, 0});
    Bytes out(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* c = &p.rgb[3 * i];
        uint32_t key = static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
        auto it = index.find(key);
        // Once 256 keys exist, an unseen colour is cut to 3-3-2 bits (red and green keep 3, blue
        // 2). The cut key is then looked up again and may itself be new.
        if (it == index.end() && index.size() >= 256) key &= 0xE0E0C0;
        it = index.find(key);
        if (it == index.end()) {
            const int n = static_cast<int>(index.size()) % 256;
            it = index.emplace(key, n).first;
            colours[n] = {static_cast<GifByteType>(key >> 16), static_cast<GifByteType>(key >> 8), static_cast<GifByteType>(key)};
        }
        out[i] = static_cast<uint8_t>(it->second);
    }
    return out;
}

// giflib input callback: UserData holds the buffer and a read position. Each call copies at most
// what remains, so it returns fewer than n bytes at the end.
int readIn(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<std::pair<const Bytes*, size_t>*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), in->first->size() - in->second);
    std::memcpy(out, in->first->data() + in->second, take);
    in->second += take;
    return static_cast<int>(take);
}

// giflib: every image onto an RGBA canvas (transparent pixels let it show through), one
// output frame per image.
bool giflibDecode(const Bytes& file, Bytes& out) {
    std::pair<const Bytes*, size_t> in{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, readIn, &error);
    if (!gif) return false;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return false;
    }
    const size_t w = static_cast<size_t>(gif->SWidth), h = static_cast<size_t>(gif->SHeight);
    // out holds ImageCount full RGBA canvases back to back, one per image.
    const size_t frame = w * h * 4;
    out.resize(frame * static_cast<size_t>(gif->ImageCount));
    uint8_t* canvas = out.data();
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        // Every canvas after the first starts as a copy of the previous one, so a partial frame is
        // drawn over what came before.
        if (i > 0) std::memcpy(canvas + frame, canvas, frame), canvas += frame;
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = -1;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        // R in the low byte and alpha 0xFF in the top byte, so a little-endian store lays the
        // bytes out red, green, blue, alpha. Indices past the map's ColorCount give 0.
        uint32_t lut[256] = {};
        for (int c = 0; c < map->ColorCount; ++c)
            lut[c] = map->Colors[c].Red | map->Colors[c].Green << 8 | map->Colors[c].Blue << 16 | 0xFF000000u;
        const GifImageDesc& d = im.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            const uint8_t* src = im.RasterBits + static_cast<size_t>(y) * d.Width;
            auto* dst = reinterpret_cast<uint32_t*>(canvas + ((static_cast<size_t>(d.Top + y) * w + d.Left) * 4));
            // Without a transparent index every pixel of the rectangle is written; otherwise
            // pixels with that index leave the canvas as it was.
            if (gcb.TransparentColor < 0)
                for (int x = 0; x < d.Width; ++x) dst[x] = lut[src[x]];
            else
                for (int x = 0; x < d.Width; ++x)
                    if (src[x] != gcb.TransparentColor) dst[x] = lut[src[x]];
        }
    }
    DGifCloseFile(gif, &error);
    return true;
}

bool stbDecode(const Bytes& file, Bytes& out) {
    int w, h, frames = 1, n;
    int* delays = nullptr;
    // Asks for 4 channels. stb returns `frames` composed w*h*4 images back to back plus a delay
    // array, both freed here.
    stbi_uc* p = stbi_load_gif_from_memory(file.data(), static_cast<int>(file.size()), &delays, &w, &h, &frames, &n, 4);
    if (!p) return false;
    out.assign(p, p + static_cast<size_t>(w) * h * 4 * frames);
    stbi_image_free(p);
    std::free(delays);
    return true;
}

bool koruDecode(const Bytes& file, Bytes& out) {
    koru::ImageInfo info;
    // The info step must return 1; it supplies the width, height and image count used to size the
    // output.
    if (koru::info_GIF(&info, file.data(), file.size()) != 1) return false;
    const size_t frame = static_cast<size_t>(info.width) * info.height * 4;
    const int frames = static_cast<int>(info.images);
    out.resize(frame * frames + 4 * static_cast<size_t>(frames));
    // For an animation the image count goes above bit 8 of the flags: 25 images give 4 | 25<<8 =
    // 6404.
    const int r = koru::decode_GIF(out.data(), file.data(), file.size(), frames > 1 ? 4 | frames << 8 : 4, kContext);
    koru::host::clearLog();
    return r == 0;
}

void registerAll() {
    // Static so the cases outlive this function.
    static std::vector<bench::DecodeCase> cases;
    const std::pair<int, int> sizes[] = {{640, 448}, {1280, 720}, {1920, 1080}};
    for (const auto& [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const size_t n = static_cast<size_t>(w) * h;
        const Picture ph = bench::photo(w, h);
        cases.push_back({"photo-" + size, encode(w, h, cube(), {{0, 0, w, h, dithered(ph), -1}}), n});
        std::vector<GifColorType> colours;
        const Bytes sc = indexed(bench::screenshot(w, h), colours);
        cases.push_back({"screenshot-" + size, encode(w, h, colours, {{0, 0, w, h, sc, -1}}), n});
    }
    {
        // A sprite (a disc, transparent around it) moving across a photo.
        const int w = 640, h = 448, s = 96;
        // Frame 0 is the whole photo, opaque.
        std::vector<Frame> frames{{0, 0, w, h, dithered(bench::photo(w, h)), -1}};
        const Bytes sprite = dithered(bench::photo(s, s));
        for (int i = 0; i < 24; ++i) {
            // Left moves linearly from 0 toward w-s, top is i*37 mod 352; e.g. i=10 gives (226,
            // 18). Index 255 can mark transparency because dithered indices stop at 5*42+6*6+5 =
            // 251.
            Frame f{i * (w - s) / 24, (i * 37) % (h - s), s, s, sprite, 255};
            for (int y = 0; y < s; ++y)
                for (int x = 0; x < s; ++x)
                    if ((x - s / 2) * (x - s / 2) + (y - s / 2) * (y - s / 2) > s * s / 4) f.indices[static_cast<size_t>(y) * s + x] = 255;
            frames.push_back(f);
        }
        cases.push_back({"animation-640x448x25", encode(w, h, cube(), frames), static_cast<size_t>(w) * h * 25});
    }
    // Each case runs with all three decoders under these names.
    bench::registerDecodes(cases, {{"koru", koruDecode}, {"giflib", giflibDecode}, {"stb_image", stbDecode}});
}

}  // namespace

int main(int argc, char** argv) {
    // Cases are registered before Initialize so that benchmark filters given on the command line
    // apply to them.
    registerAll();
    benchmark::Initialize(&argc, argv);
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The ratio table is printed after every run has finished.
    bench::printRatios({"giflib", "stb_image"});
    return 0;
}
