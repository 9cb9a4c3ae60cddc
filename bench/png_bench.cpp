// PNG decoding: Koru's decoder against libpng, libspng and stb_image (linked into this
// benchmark only), on photos and screenshots of three sizes written by libpng at its
// default compression (RGB, RGBA, palette, Adam7). Every decoder produces 8-bit red,
// green, blue, alpha pixels (Koru's alpha is 0-128 by its pixel format); Koru's time
// includes its info step. Run with --benchmark_repetitions=5: the table after the runs
// gives medians as ratios (Koru's speed / theirs).
#include "bench/pictures.h"
#include "core/viewer_alloc.h"
#include "image/png.h"
#include "platform/host/host.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>
#include <stb/stb_image.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

using bench::Bytes;
using bench::Picture;

// The allocation functions and palette passed to every decode_PNG call, built once at start-up so
// that no timed iteration has to build them.
const koru::ImageContext kContext{koru::viewerMalloc, koru::viewerFree, &koru::imagePalette};

// libpng requires its error callback not to return, so this jumps back to the setjmp in encode or
// libpngDecode, where the struct is destroyed and failure is returned.
void onError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
// Warnings are dropped so that nothing is printed to stderr while runs are being timed.
void onWarning(png_structp, png_const_charp) {}
// Write callback: each chunk that libpng emits is appended to the Bytes given to png_set_write_fn,
// so the whole file ends up in memory.
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void noFlush(png_structp) {}

// Adam7 is RGB data written with interlacing; the other three forms are not interlaced.
enum class Form { Rgb, Rgba, Palette, Adam7 };

// Writes the picture with libpng's default compression and filter choice.
Bytes encode(const Picture& p, Form form) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append, noFlush);
    // Bytes per pixel in the buffer handed to libpng: 4 for RGBA, 1 palette index for Palette, and
    // 3 for RGB and Adam7.
    const int channels = form == Form::Rgba ? 4 : form == Form::Palette ? 1 : 3;
    const int colour = form == Form::Rgba ? PNG_COLOR_TYPE_RGBA : form == Form::Palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8, colour,
                 form == Form::Adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    Bytes pixels(static_cast<size_t>(p.width) * p.height * channels);
    std::vector<png_color> palette;
    std::map<uint32_t, int> index;
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
        const uint8_t* c = &p.rgb[3 * i];
        if (form == Form::Palette) {
            // 3-3-2 levels: a screenshot keeps its few colours nearly as they were.
            const uint32_t key = (c[0] & 0xE0u) << 16 | (c[1] & 0xE0u) << 8 | (c[2] & 0xC0u);
            // Each new key gets the next index in order of first appearance. Keys have 8 red, 8
            // green and 4 blue levels, so there are at most 256 of them, which fits both the index
            // byte and the PNG palette limit.
            auto it = index.find(key);
            if (it == index.end()) {
                it = index.emplace(key, static_cast<int>(palette.size())).first;
                // The entry holds the reduced levels rather than the first pixel's exact colour:
                // for example, 0xF4,0xF4,0xF0 gives key 0xE0E0C0 and the entry 0xE0,0xE0,0xC0.
                palette.push_back({static_cast<png_byte>(key >> 16), static_cast<png_byte>(key >> 8), static_cast<png_byte>(key)});
            }
            pixels[i] = static_cast<uint8_t>(it->second);
        } else {
            std::memcpy(&pixels[i * channels], c, 3);
            // Alpha falls across each row from 255 at x = 0; at width 1280, x = 640 gives 255 -
            // 127 = 128.
            if (channels == 4) pixels[i * 4 + 3] = static_cast<uint8_t>(255 - (i % static_cast<size_t>(p.width)) * 255 / static_cast<size_t>(p.width));
        }
    }
    // PLTE must be set before png_write_info, which writes the header chunks.
    if (form == Form::Palette) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    std::vector<png_bytep> rows;
    for (int y = 0; y < p.height; ++y) rows.push_back(&pixels[static_cast<size_t>(y) * p.width * channels]);
    // The header comes first, then png_write_image (which makes the Adam7 passes itself when
    // interlacing is set), then the end chunk.
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A read cursor over a file held in memory; at counts the bytes already handed to libpng.
struct Input {
    const Bytes* data;
    size_t at;
};
void readInput(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    // A read past the end goes through onError, so libpngDecode returns false. The subtraction
    // cannot wrap, because at is only advanced after this check passes.
    if (in->data->size() - in->at < n) png_error(png, "short");
    std::memcpy(out, in->data->data() + in->at, n);
    in->at += n;
}

bool libpngDecode(const Bytes& file, Bytes& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png_create_info_struct(png);
    Input in{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &in, readInput);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // These transforms turn any PNG into 8-bit RGBA: palette, low-depth grey and tRNS are
    // expanded, 16-bit samples are cut to 8, grey becomes RGB, and 0xFF alpha is added where there
    // is none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Makes png_read_image run every Adam7 pass, so the rows come out complete.
    png_set_interlace_handling(png);
    // Applies the transforms before the rows are sized; after it, every pixel is 4 bytes, which
    // the w*h*4 buffer relies on.
    png_read_update_info(png, info);
    out.resize(static_cast<size_t>(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = &out[static_cast<size_t>(y) * w * 4];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool spngDecode(const Bytes& file, Bytes& out) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    size_t n = 0;
    // Asking for the decoded size also parses the header. A failure here skips the decode, but the
    // context is still freed.
    bool ok = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n) == 0;
    if (ok) {
        out.resize(n);
        // SPNG_DECODE_TRNS applies transparency chunks, so palette and tRNS files get real alpha,
        // as they do from the other decoders.
        ok = spng_decode_image(ctx, out.data(), n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

bool stbDecode(const Bytes& file, Bytes& out) {
    int w, h, n;
    // Asking for 4 components gives w*h*4 bytes whatever n says the file holds. The copy into out
    // and stb's own allocation are part of the timed cost.
    stbi_uc* p = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
    if (!p) return false;
    out.assign(p, p + static_cast<size_t>(w) * h * 4);
    stbi_image_free(p);
    return true;
}

bool koruDecode(const Bytes& file, Bytes& out) {
    koru::ImageInfo info;
    // The info step supplies the size of the output buffer, and its time is counted. info_PNG
    // succeeds with 1, while decode_PNG succeeds with 0.
    if (koru::info_PNG(&info, file.data(), file.size()) != 1) return false;
    out.resize(static_cast<size_t>(info.width) * info.height * 4);
    const int r = koru::decode_PNG(out.data(), file.data(), file.size(), 4, kContext);
    // This runs after every decode, inside the timed loop, so its cost is part of the measurement.
    koru::host::clearLog();
    return r == 0;
}

void registerAll() {
    // Static because registerDecodes captures pointers to these elements. Every push happens
    // before registration, so the vector never reallocates under those pointers.
    static std::vector<bench::DecodeCase> cases;
    const std::pair<int, int> sizes[] = {{640, 448}, {1280, 720}, {1920, 1080}};
    for (const auto& [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const Picture ph = bench::photo(w, h);
        const Picture sc = bench::screenshot(w, h);
        const size_t n = static_cast<size_t>(w) * h;
        cases.push_back({"photo-rgb-" + size, encode(ph, Form::Rgb), n});
        cases.push_back({"screenshot-rgb-" + size, encode(sc, Form::Rgb), n});
        // Synthetic cases: 2 at 640x448, 5 at 1280x720, 3 at 1920x1080 and 2 at 4000x3000, which
        // is 12 pictures and 48 benchmarks before any installed files.
        if (w == 1280) {
            cases.push_back({"photo-rgba-" + size, encode(ph, Form::Rgba), n});
            cases.push_back({"screenshot-palette-" + size, encode(sc, Form::Palette), n});
        }
        if (w >= 1280) cases.push_back({"photo-adam7-" + size, encode(ph, Form::Adam7), n});
    }
    {   // a large photo, bigger than any cache
        const Picture big = bench::photo(4000, 3000);
        cases.push_back({"photo-rgb-4000x3000", encode(big, Form::Rgb), 4000u * 3000u});
        cases.push_back({"photo-rgba-4000x3000", encode(big, Form::Rgba), 4000u * 3000u});
    }
    // Pictures installed by Debian packages (package: path), when present.
    for (const auto& [name, path] : bench::installedFiles(".png")) {
        const Bytes file = bench::readWhole(path);
        int w = 0, h = 0, n = 0;
        // stbi_info reads only the dimensions, to get the pixel count. Files that are empty or
        // unreadable are skipped.
        if (file.empty() || !stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n)) continue;
        cases.push_back({name, file, static_cast<size_t>(w) * h});
    }
    bench::registerDecodes(cases,
                           {{"koru", koruDecode}, {"libpng", libpngDecode}, {"libspng", spngDecode}, {"stb_image", stbDecode}});
}

}  // namespace

int main(int argc, char** argv) {
    // Registration must come before Initialize so that command-line filters apply to these
    // benchmarks. printRatios reads the medians that the reporter stored during the runs, so it
    // has to come last.
    registerAll();
    benchmark::Initialize(&argc, argv);
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bench::printRatios({"libpng", "libspng", "stb_image"});
    return 0;
}
