// Pictures for the image decoder benchmarks, made at run time: a "photo" (smooth shapes of
// several scales, soft edges and sensor noise) and a "screenshot" (flat windows, title
// bars, lines of small glyphs, a gradient), as 8-bit red, green, blue rows; the registration
// of decoder runs; and the median reporter that prints speed ratios after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

struct Picture {
    int width = 0, height = 0;
    Bytes rgb;   // width × height × 3
};

inline uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Smoothly interpolated value noise at one scale.
inline float valueNoise(float x, float y, uint32_t seed) {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const float fx = x - xi, fy = y - yi;
    auto at = [&](int i, int j) {
        return static_cast<float>(hash32(static_cast<uint32_t>(i) * 73856093u ^ static_cast<uint32_t>(j) * 19349663u ^ seed) & 0xFFFF) / 65535.0f;
    };
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
    const float b = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
    return a + (b - a) * sy;
}

inline Picture photo(int w, int h) {
    Picture p{w, h, Bytes(static_cast<size_t>(w) * h * 3)};
    const float scale = 1.0f / 480.0f * 640.0f / static_cast<float>(w);   // the same scene at every size
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = x * scale * 8, v = y * scale * 8;
            float c[3];
            for (int k = 0; k < 3; ++k) {
                float n = 0, amp = 1, f = 1;
                for (int o = 0; o < 6; ++o, amp *= 0.5f, f *= 2.1f) n += amp * valueNoise(u * f, v * f, 101u * k + 17u * o);
                c[k] = n / 1.97f;
            }
            const float light = 0.55f + 0.45f * valueNoise(u * 0.5f, v * 0.5f, 999);
            const uint32_t noise = hash32(static_cast<uint32_t>(y * w + x));
            for (int k = 0; k < 3; ++k) {
                const int v8 = static_cast<int>((0.25f + 0.75f * c[k]) * light * 255.0f) + static_cast<int>((noise >> (8 * k)) % 7) - 3;
                p.rgb[(static_cast<size_t>(y) * w + x) * 3 + k] = static_cast<uint8_t>(std::clamp(v8, 0, 255));
            }
        }
    return p;
}

inline Picture screenshot(int w, int h) {
    Picture p{w, h, Bytes(static_cast<size_t>(w) * h * 3)};
    auto set = [&](int x, int y, uint32_t c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* q = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
        q[0] = static_cast<uint8_t>(c >> 16);
        q[1] = static_cast<uint8_t>(c >> 8);
        q[2] = static_cast<uint8_t>(c);
    };
    auto rect = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, c);
    };
    // Desktop: a vertical gradient.
    for (int y = 0; y < h; ++y) rect(0, y, w, y + 1, static_cast<uint32_t>(0x203060 + (y * 0x40 / h) * 0x010101));
    // Windows with title bars and lines of glyphs.
    uint32_t seed = 7;
    const int windows = 3 + w / 400;
    for (int i = 0; i < windows; ++i) {
        seed = hash32(seed + static_cast<uint32_t>(i));
        const int ww = w / 3 + static_cast<int>(seed % static_cast<uint32_t>(w / 3));
        const int wh = h / 3 + static_cast<int>((seed >> 8) % static_cast<uint32_t>(h / 3));
        const int x0 = static_cast<int>((seed >> 4) % static_cast<uint32_t>(w - ww / 2));
        const int y0 = static_cast<int>((seed >> 12) % static_cast<uint32_t>(h - wh / 2));
        rect(x0 - 1, y0 - 1, x0 + ww + 1, y0 + wh + 1, 0x404040);
        rect(x0, y0, x0 + ww, y0 + wh, 0xF4F4F0);
        for (int x = 0; x < ww; ++x) rect(x0 + x, y0, x0 + x + 1, y0 + 18, static_cast<uint32_t>(0x3050A0 + (x * 0x30 / ww) * 0x010100));
        for (int line = 0; y0 + 26 + line * 14 + 10 < y0 + wh; ++line)
            for (int cx = x0 + 6; cx + 7 < x0 + ww - 6; cx += 7) {
                const uint32_t g = hash32(static_cast<uint32_t>(line * 131 + cx) ^ seed);
                if (g % 9 == 0) continue;   // a space
                for (int gy = 0; gy < 9; ++gy)
                    for (int gx = 0; gx < 5; ++gx)
                        if (hash32(g + static_cast<uint32_t>(gy * 5 + gx)) % 3 == 0)
                            set(cx + gx, y0 + 26 + line * 14 + gy, line % 5 == 0 ? 0x2040C0 : 0x101010);
            }
    }
    return p;
}

// ---- Files installed by Debian packages ----

inline Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Real files of this kind (".png", ".gz", ...) that Debian packages install, as
// ("package-file", path); the ones not installed on this machine are left out.
inline std::vector<std::pair<std::string, std::string>> installedFiles(const std::string& suffix) {
    static const std::pair<const char*, const char*> known[] = {
        {"nodejs-compare-boxplot", "/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png"},
        {"nodejs-scatter-plot", "/usr/share/doc/nodejs/contributing/doc_img/scatter-plot.png"},
        {"valgrind-dh-tree", "/usr/share/doc/valgrind/html/images/dh-tree.png"},
        {"gnupg-module-overview", "/usr/share/info/gnupg-module-overview.png"},
        {"git-changelog", "/usr/share/doc/git/changelog.gz"},
        {"strace-changelog", "/usr/share/doc/strace/changelog.gz"},
        {"nettle-dev-manual-pdf", "/usr/share/doc/nettle-dev/nettle.pdf.gz"},
        {"kanjidic", "/usr/share/edict/kanjidic"},
    };
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [name, path] : known) {
        const std::string p = path;
        if (p.size() < suffix.size() || p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        if (std::ifstream(p).good()) found.emplace_back(name, p);
    }
    return found;
}

// ---- Registration ----

// A picture file to decode, and how many output pixels (all frames) it gives.
struct DecodeCase {
    std::string name;
    Bytes file;
    size_t pixels;
};
using Decoder = bool (*)(const Bytes& file, Bytes& out);

// One benchmark "picture/decoder" for each pair; `cases` must outlive the run. Each starts
// with one decode before timing, so that first-touch page faults of the output (28 MB for
// an animation) are not counted as decoding.
inline void registerDecodes(const std::vector<DecodeCase>& cases,
                            const std::vector<std::pair<const char*, Decoder>>& decoders) {
    for (const DecodeCase& c : cases) {
        std::fprintf(stderr, "%s: %zu bytes\n", c.name.c_str(), c.file.size());
        for (const auto& [name, decode] : decoders) {
            const DecodeCase* cp = &c;
            const Decoder d = decode;
            benchmark::RegisterBenchmark((c.name + "/" + name).c_str(), [cp, d](benchmark::State& state) {
                Bytes out;
                if (!d(cp->file, out)) state.SkipWithError("decode failed");
                for (auto _ : state)
                    if (!d(cp->file, out)) state.SkipWithError("decode failed");
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cp->pixels * 4));
            })->Unit(benchmark::kMillisecond);
        }
    }
}

// ---- Medians and ratios ----

// Per benchmark name: the median of the repetitions (or the only run), in bytes per second.
inline std::map<std::string, double>& speeds() {
    static std::map<std::string, double> s;
    return s;
}

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") speeds()[name] = it->second.value;
            else if (r.run_type == Run::RT_Iteration && !speeds().count(name)) speeds()[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Names are "picture/decoder"; prints one row per picture: Koru's speed in megapixels per
// second (bytes counted are output pixels) and its ratio to each other decoder.
inline void printRatios(const std::vector<std::string>& others) {
    std::map<std::string, std::map<std::string, double>> table;
    for (const auto& [name, speed] : speeds()) {
        const size_t slash = name.rfind('/');
        table[name.substr(0, slash)][name.substr(slash + 1)] = speed;
    }
    std::printf("\n%-28s %9s", "picture", "koru Mp/s");
    for (const auto& o : others) std::printf(" %10s", ("x " + o).c_str());
    std::printf("\n");
    for (const auto& [picture, row] : table) {
        const auto k = row.find("koru");
        if (k == row.end()) continue;
        std::printf("%-28s %9.1f", picture.c_str(), k->second / 4e6);
        for (const auto& o : others) {
            const auto it = row.find(o);
            if (it == row.end() || it->second <= 0) std::printf(" %10s", "-");
            else std::printf(" %10.2f", k->second / it->second);
        }
        std::printf("\n");
    }
}

}  // namespace bench
