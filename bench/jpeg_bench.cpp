// JPEG decoding: Koru's decoder against libjpeg-turbo and stb_image (linked into this
// benchmark only) on photograph-like pictures and screenshot-like drawings of several sizes,
// baseline and progressive, and on small pictures, made by ImageMagick at run time. Koru decodes to 24-, 32- and 16-bit pixels;
// libjpeg-turbo to the same formats (RGB, RGBX, RGB565), with its smooth chroma
// upsampling (its default) and with replicating upsampling as Koru does; stb_image to RGB.
// After the runs a table gives Koru's speed as a ratio of the others' (CPU time; medians when run
// with --benchmark_repetitions, else the single run).
#include "image/jpeg.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <jpeglib.h>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// width and height stay 0 until registerAll has made the file and read its header.
struct Input {
    std::string name;
    std::string source;    // ImageMagick source and options
    Bytes file;
    int width = 0, height = 0;
};

// Runs ImageMagick's convert with the given arguments into a per-process temporary JPEG; a failed
// command gives an empty buffer, and the file is removed either way without throwing.
Bytes magick(const std::string& args) {
    const fs::path out = fs::temp_directory_path() / ("koru-jpeg-bench-" + std::to_string(getpid()) + ".jpg");
    const std::string cmd = "convert " + args + " '" + out.string() + "' 2>/dev/null";
    Bytes bytes;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove(out, ec);
    return bytes;
}

std::string photo(int w, int h) {
    // A fractal landscape with fine grain: the statistics of a photograph.
    return "-size " + std::to_string(w) + "x" + std::to_string(h) +
           " -seed 11 plasma:fractal -blur 0x0.8 -attenuate 0.4 +noise Gaussian";
}
std::string screenshot(int w, int h) {
    // Flat colours, sharp edges and lettering, tiled.
    return "-size " + std::to_string(w) + "x" + std::to_string(h) + " tile:logo:";
}

// Names encode size, quality and chroma sampling: 2x2 is 4:2:0, 2x1 is 4:2:2 and 1x1 is 4:4:4;
// -interlace Plane gives progressive files. Registered benchmarks hold pointers into this vector,
// so it must not be resized after registerAll.
std::vector<Input> g_inputs = {
    {"photo-640x480-q90-420", photo(640, 480) + " -quality 90 -sampling-factor 2x2", {}},
    {"photo-1920x1080-q90-420", photo(1920, 1080) + " -quality 90 -sampling-factor 2x2", {}},
    {"photo-1920x1080-q95-444", photo(1920, 1080) + " -quality 95 -sampling-factor 1x1", {}},
    {"photo-3000x2000-q80-422", photo(3000, 2000) + " -quality 80 -sampling-factor 2x1", {}},
    {"screen-1280x720-q90-444", screenshot(1280, 720) + " -quality 90 -sampling-factor 1x1", {}},
    {"screen-1920x1080-q75-420", screenshot(1920, 1080) + " -quality 75 -sampling-factor 2x2", {}},
    // Progressive files, as cameras' software and web tools write them.
    {"prog-photo-640x480-q90-420", photo(640, 480) + " -quality 90 -sampling-factor 2x2 -interlace Plane", {}},
    {"prog-photo-1920x1080-q90-420", photo(1920, 1080) + " -quality 90 -sampling-factor 2x2 -interlace Plane", {}},
    {"prog-photo-1920x1080-q95-444", photo(1920, 1080) + " -quality 95 -sampling-factor 1x1 -interlace Plane", {}},
    {"prog-screen-1280x720-q90-444", screenshot(1280, 720) + " -quality 90 -sampling-factor 1x1 -interlace Plane", {}},
    // Small pictures (under 0.1 megapixel), where setting up counts.
    {"small-photo-320x240-q85-420", photo(320, 240) + " -quality 85 -sampling-factor 2x2", {}},
    {"small-photo-160x120-q90-420", photo(160, 120) + " -quality 90 -sampling-factor 2x2", {}},
    {"small-screen-256x192-q90-444", screenshot(256, 192) + " -quality 90 -sampling-factor 1x1", {}},
    {"small-photo-96x72-q85-420", photo(96, 72) + " -quality 85 -sampling-factor 2x2", {}},
    {"small-photo-48x48-q90-444", photo(48, 48) + " -quality 90 -sampling-factor 1x1", {}},
    {"small-prog-photo-320x240-q85", photo(320, 240) + " -quality 85 -sampling-factor 2x2 -interlace Plane", {}},
    {"small-prog-photo-96x72-q85", photo(96, 72) + " -quality 85 -sampling-factor 2x2 -interlace Plane", {}},
};

// Holds adjusted CPU time per iteration in nanoseconds, the default unit, since no Unit is set;
// printRatios divides by 1e6 to show milliseconds.
std::map<std::string, double> g_speed;   // benchmark name -> seconds per decode (median or single)

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions, the first plain run fills the entry until the median aggregate overwrites
    // it; with a single run, that run is used.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") g_speed[r.run_name.str()] = r.GetAdjustedCPUTime();
            } else if (!g_speed.count(r.run_name.str()) || r.repetitions <= 1) {
                g_speed[r.run_name.str()] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Each decoder adds one output byte here, so the decoding cannot be optimized away; main's exit
// status depends on it.
int g_sink;

// The work area and output are allocated once; each iteration parses the header with info_JPG
// (which must return 1) and then decodes, so header parsing is timed too.
void koruDecode(benchmark::State& state, const Input* in, int pixelSize) {
    auto work = std::make_unique<uint8_t[]>(koru::kJpegWorkArea);
    // One buffer of width x height x pixelSize bytes, e.g. 1920 x 1080 x 3 = 6,220,800 for RGB.
    Bytes out(static_cast<size_t>(in->width) * in->height * pixelSize);
    for (auto _ : state) {
        koru::ImageInfo info;
        if (koru::info_JPG(work.get(), &info, in->file.size(), in->file.data()) != 1 ||
            koru::decode_JPG(work.get(), in->file.size(), in->file.data(), pixelSize, out.data()) != 0)
            state.SkipWithError("decode failed");
        g_sink += out[out.size() / 2];
    }
}

// The whole libjpeg setup (error manager, memory source, header) is repeated every iteration,
// matching Koru's per-decode header parse.
void turboDecode(benchmark::State& state, const Input* in, J_COLOR_SPACE space, int pixelSize, bool fancy) {
    Bytes out(static_cast<size_t>(in->width) * in->height * pixelSize);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, in->file.data(), in->file.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = space;
        // fancy picks libjpeg-turbo's default smooth chroma upsampling; false makes it replicate
        // samples as Koru does.
        cinfo.do_fancy_upsampling = fancy ? TRUE : FALSE;
        // Dithering is turned off for RGB565 output.
        if (space == JCS_RGB565) cinfo.dither_mode = JDITHER_NONE;
        jpeg_start_decompress(&cinfo);
        const size_t stride = static_cast<size_t>(in->width) * pixelSize;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[16];
            // Offers up to 16 row pointers; those past the last row are clamped to it, so no
            // pointer leaves the buffer. For height 1080 at scanline 1072, rows 1080 to 1087 all
            // point at row 1079.
            for (int i = 0; i < 16; ++i) rows[i] = out.data() + std::min<size_t>(cinfo.output_scanline + i, cinfo.output_height - 1) * stride;
            jpeg_read_scanlines(&cinfo, rows, 16);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        g_sink += out[out.size() / 2];
    }
}

void stbDecode(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        int w, h, n;
        // Asks stb_image for 3 channels; it allocates a fresh buffer on each decode, and that
        // allocation is timed.
        uint8_t* px = stbi_load_from_memory(in->file.data(), static_cast<int>(in->file.size()), &w, &h, &n, 3);
        if (!px) state.SkipWithError("decode failed");
        else g_sink += px[0];
        stbi_image_free(px);
    }
}

// Makes each picture and probes it with Koru's info_JPG to learn its size; a picture that cannot
// be made or read is reported and gets no benchmarks.
void registerAll() {
    for (Input& in : g_inputs) {
        in.file = magick(in.source);
        koru::ImageInfo info;
        auto work = std::make_unique<uint8_t[]>(koru::kJpegWorkArea);
        if (in.file.empty() || koru::info_JPG(work.get(), &info, in.file.size(), in.file.data()) != 1) {
            std::fprintf(stderr, "jpeg_bench: could not make %s (is ImageMagick installed?)\n", in.name.c_str());
            continue;
        }
        in.width = static_cast<int>(info.width);
        in.height = static_cast<int>(info.height);
        // Eight benchmarks per input: three Koru pixel sizes, four libjpeg-turbo variants and one
        // stb_image decode.
        const Input* p = &in;
        const std::string n = in.name;
        benchmark::RegisterBenchmark(("koru/rgb/" + n).c_str(), koruDecode, p, 3);
        benchmark::RegisterBenchmark(("koru/rgbx/" + n).c_str(), koruDecode, p, 4);
        benchmark::RegisterBenchmark(("koru/16bit/" + n).c_str(), koruDecode, p, 2);
        benchmark::RegisterBenchmark(("turbo/rgb/" + n).c_str(), turboDecode, p, JCS_RGB, 3, true);
        benchmark::RegisterBenchmark(("turbo-replicate/rgb/" + n).c_str(), turboDecode, p, JCS_RGB, 3, false);
        benchmark::RegisterBenchmark(("turbo-replicate/rgbx/" + n).c_str(), turboDecode, p, JCS_EXT_RGBX, 4, false);
        benchmark::RegisterBenchmark(("turbo-replicate/16bit/" + n).c_str(), turboDecode, p, JCS_RGB565, 2, false);
        benchmark::RegisterBenchmark(("stb/rgb/" + n).c_str(), stbDecode, p);
    }
}

void printRatios() {
    // Missing entries read as 0, which ratio() turns into a printed 0.00.
    auto get = [](const std::string& k) { return g_speed.count(k) ? g_speed[k] : 0.0; };
    std::printf("\nKoru's speed as a ratio (above 1 = Koru faster); turbo = libjpeg-turbo, smooth = its default"
                " upsampling, repl = replicating upsampling like Koru's\n");
    std::printf("%-30s %8s %9s %9s %9s %10s %10s %10s\n", "input", "ms koru", "x stb", "x turbo", "x turbo",
                "x turbo", "x turbo", "ms turbo");
    std::printf("%-30s %8s %9s %9s %9s %10s %10s %10s\n", "", "rgb", "rgb", "rgb smooth", "rgb repl", "rgbx repl",
                "16bit repl", "rgb repl");
    for (const Input& in : g_inputs) {
        const std::string& n = in.name;
        const double k3 = get("koru/rgb/" + n), k4 = get("koru/rgbx/" + n), k2 = get("koru/16bit/" + n);
        const double stb = get("stb/rgb/" + n), t = get("turbo/rgb/" + n), t3 = get("turbo-replicate/rgb/" + n);
        const double t4 = get("turbo-replicate/rgbx/" + n), t2 = get("turbo-replicate/16bit/" + n);
        // Rows whose Koru RGB time is missing are skipped.
        if (k3 <= 0) continue;
        // Times per decode, so the ratio is their time over Koru's: 8 ms against 4 ms prints 2.00.
        // The RGBX and 16-bit columns divide by Koru's time for the same pixel size.
        auto ratio = [](double them, double us) { return us > 0 && them > 0 ? them / us : 0.0; };
        std::printf("%-30s %8.3f %9.2f %9.2f %9.2f %10.2f %10.2f %10.2f\n", n.c_str(), k3 / 1e6, ratio(stb, k3),
                    ratio(t, k3), ratio(t3, k3), ratio(t4, k4), ratio(t2, k2), t3 / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios();
    // Exits with 0 unless the sink happens to equal -1.
    return g_sink == -1;
}
