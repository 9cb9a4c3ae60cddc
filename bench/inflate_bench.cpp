// Whole-buffer inflate: Koru's decoder against zlib and libdeflate (linked into this
// benchmark only) on text, source code, a binary and PNG-like filtered image rows, each
// compressed by zlib at levels 1, 6 and 9; and, when 7-Zip is installed, on the text
// compressed by it with Deflate and with Deflate64. Neither library reads Deflate64, so
// Koru's speed on it is compared with theirs on 7-Zip's Deflate of the same text. Inputs
// are read from this machine's files or made at run time.
// After the runs a table gives Koru's speed as a ratio of the others' (medians of the
// repetitions; on a busy machine run with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true).
#include "archive/crc32.h"
#include "archive/inflate.h"
#include "bench/pictures.h"
#include "platform/host/host.h"
#include "tests/support/deflate_writer.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Caps each input at 4 MiB (4 << 20 = 4,194,304 bytes), both for concatenated folders and for
// single files.
constexpr size_t kInputSize = 4u << 20;

// Files under the folders (first level, sorted), concatenated up to kInputSize.
Bytes gather(const std::vector<std::string>& folders, const std::vector<std::string>& suffixes) {
    Bytes out;
    for (const auto& folder : folders) {
        std::vector<fs::path> files;
        std::error_code ec;
        // Walks each folder recursively, not just its first level, and skips unreadable
        // subfolders; errors go into ec, so a missing folder yields no files instead of throwing.
        for (const auto& e : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec)) {
            if (!e.is_regular_file(ec)) continue;
            const std::string name = e.path().string();
            // An empty suffix list accepts every regular file; otherwise the path must end with
            // one of the suffixes.
            bool fits = suffixes.empty();
            for (const auto& s : suffixes) fits |= name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
            if (fits) files.push_back(e.path());
        }
        // Sorting the paths makes the concatenation, and so the benchmark input, the same on every
        // run whatever order the directory listing comes in.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // The last file read may overshoot; the buffer is cut to exactly kInputSize and the
            // remaining files and folders are not read.
            if (out.size() >= kInputSize) {
                out.resize(kInputSize);
                return out;
            }
        }
    }
    return out;
}

// Reads a whole file and keeps at most its first kInputSize bytes; a path that cannot be opened
// gives an empty buffer.
Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() > kInputSize) b.resize(kInputSize);
    return b;
}

// RGB rows of a smooth picture with some noise, each row Paeth-filtered behind its filter
// byte, as PNG stores them before compression.
Bytes pngRows() {
    // A 1024x1024 RGB picture; the result has 1024 rows of 1 filter byte plus 3072 sample bytes,
    // 3,146,752 bytes in all.
    const int w = 1024, h = 1024;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
    uint32_t x = 1;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            // Linear congruential step; only its top three bits are used, so noise is 0 to 7.
            x = x * 1664525u + 1013904223u;
            const int noise = static_cast<int>(x >> 29);
            uint8_t* p = &img[(static_cast<size_t>(y) * w + i) * 3];
            // Red rises across the row, green down the rows with a step every 64 columns, and blue
            // flips between 200 and 40 plus noise on a 64-pixel checkerboard from bit 6 of i ^ y.
            p[0] = static_cast<uint8_t>((i * 255 / w + noise) & 0xFF);
            p[1] = static_cast<uint8_t>((y * 255 / h + (i / 64) * 16) & 0xFF);
            p[2] = static_cast<uint8_t>(((i ^ y) & 0x40) ? 200 : 40 + noise);
        }
    Bytes out;
    const int stride = w * 3;
    for (int y = 0; y < h; ++y) {
        out.push_back(4);   // Paeth
        for (int i = 0; i < stride; ++i) {
            // a is the same channel of the pixel to the left (3 bytes back), b the one above, and
            // c the one above-left; each counts as 0 outside the picture.
            const int a = i >= 3 ? img[static_cast<size_t>(y) * stride + i - 3] : 0;
            const int b = y > 0 ? img[static_cast<size_t>(y - 1) * stride + i] : 0;
            const int c = i >= 3 && y > 0 ? img[static_cast<size_t>(y - 1) * stride + i - 3] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Ties go to a first, then b. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0,
            // so the prediction is c.
            const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            // The difference wraps modulo 256 through the cast, as PNG filters do.
            out.push_back(static_cast<uint8_t>(img[static_cast<size_t>(y) * stride + i] - pred));
        }
    }
    return out;
}

// The raw data of a one-member archive made by 7-Zip with `method` ("Deflate" or
// "Deflate64", ZIP methods 8 and 9), or nothing without 7-Zip.
Bytes packBy7zip(const Bytes& data, const std::string& method) {
    // Asks the shell whether the 7zz command exists; without it the case is skipped by returning
    // an empty buffer.
    if (std::system("command -v 7zz >/dev/null 2>&1") != 0) return {};
    // The folder name carries the process id, so two benchmark runs at once do not share files.
    const std::string folder = (fs::temp_directory_path() / ("koru-bench-7z-" + std::to_string(getpid()))).string();
    fs::create_directories(folder);
    { std::ofstream(folder + "/in.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size())); }
    // Removes any leftover archive, since 7zz a would otherwise add to an existing a.zip.
    fs::remove(folder + "/a.zip");
    const std::string command = "cd '" + folder + "' && 7zz a -tzip -mm=" + method + " -mx=9 -bd a.zip in.bin >/dev/null";
    const bool made = std::system(command.c_str()) == 0;
    const Bytes zip = made ? readFile((folder + "/a.zip").c_str()) : Bytes();
    // The folder is removed whether or not 7zz succeeded.
    fs::remove_all(folder);
    // A ZIP local file header is 30 fixed bytes; the low byte of the method at offset 8 must match
    // the requested method (9 for Deflate64, 8 for Deflate).
    if (zip.size() < 30 || zip[8] != (method == "Deflate64" ? 9 : 8)) return {};
    // Compressed size, a little-endian 32-bit field at offset 18 of the local header.
    const size_t packed = zip[18] | zip[19] << 8 | zip[20] << 16 | static_cast<size_t>(zip[21]) << 24;
    // The data follow the fixed header, the file name (length at offset 26) and the extra field
    // (length at offset 28). For the name in.bin (6 bytes) and no extra field, that is 36.
    const size_t start = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
    // Rejects a header whose sizes reach past the end of the archive.
    if (start + packed > zip.size()) return {};
    return Bytes(zip.begin() + static_cast<long>(start), zip.begin() + static_cast<long>(start + packed));
}

struct Input {
    std::string name;
    Bytes data;
};

// Builds the inputs in the order text, source, binary, png; only png is always present.
std::vector<Input> inputs() {
    std::vector<Input> list;
    Bytes text = gather({"/usr/share/common-licenses"}, {});
    const Bytes more = gather({"/usr/share/doc"}, {"copyright"});
    text.insert(text.end(), more.begin(), more.end());
    if (text.size() > kInputSize) text.resize(kInputSize);
    Bytes source = gather({"/usr/include"}, {".h", ".hpp"});
    // The running benchmark executable itself serves as the binary input.
    Bytes binary = readFile("/proc/self/exe");
    // Inputs under 64 KiB are left out.
    if (text.size() >= 65536) list.push_back({"text", text});
    if (source.size() >= 65536) list.push_back({"source", source});
    if (binary.size() >= 65536) list.push_back({"binary", binary});
    list.push_back({"png", pngRows()});
    return list;
}

// Keyed by the registered name without any repetition suffix, so all repetitions of one benchmark
// collect under a single key.
std::map<std::string, std::vector<double>> g_speeds;   // benchmark name -> bytes per second of each repetition

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records the bytes-per-second counter of each repetition, then lets the console reporter
    // print as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Skips aggregate rows (mean, median and the like) and failed runs, so only raw
            // repetitions reach median().
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) g_speeds[r.run_name.function_name].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Takes a copy so sorting leaves the caller's list alone; empty gives 0. Example: {3, 1, 2, 5}
// sorts to 1, 2, 3, 5 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void registerAll() {
    // Static because the benchmark lambdas keep raw pointers into it, and these must stay valid
    // until the runs end.
    static std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> cases;   // name -> (data, packed)
    for (const auto& in : inputs())
        for (int level : {1, 6, 9}) cases.push_back({in.name + "/" + std::to_string(level), {in.data, koru::test::zlibDeflate(in.data, level)}});
    if (!cases.empty()) {
        // The first input's level-1 case; it is the text when enough text was found.
        const Bytes& text = cases.front().second.first;
        Bytes plain = packBy7zip(text, "Deflate");
        Bytes d64 = packBy7zip(text, "Deflate64");
        // Both 7-Zip cases are added only when both packings succeeded, so the Deflate64 row
        // always has a Deflate partner to compare against.
        if (!plain.empty() && !d64.empty()) {
            cases.push_back({"text/deflate-7z", {text, plain}});
            cases.push_back({"text/deflate64-7z", {text, d64}});
        }
    }
    for (auto& c : cases) {
        const std::string& name = c.first;
        // Pointers are taken only after every push_back above, because growing the vector could
        // move its elements.
        const Bytes* data = &c.second.first;
        const Bytes* packed = &c.second.second;
        const bool d64 = name.find("deflate64") != std::string::npos;
        // Koru decodes with ZIP method 9 (Deflate64) or 8 (Deflate).
        benchmark::RegisterBenchmark(("koru/" + name).c_str(), [data, packed, d64](benchmark::State& state) {
            Bytes out(data->size());
            for (auto _ : state) {
                const int r = koru::inflate_buffer(out.data(), static_cast<int>(out.size()), packed->data(),
                                                   static_cast<int>(packed->size()), d64 ? 9 : 8);
                if (r != 0) state.SkipWithError("decode failed");
                koru::host::clearLog();
            }
            // The output is compared once, after the timed loop, so the check costs no measured
            // time.
            if (out != *data) state.SkipWithError("wrong output");
            // Throughput is counted in decompressed bytes for every decoder, so the MB/s figures
            // compare directly.
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
        });
        if (d64) continue;   // neither library reads Deflate64
        benchmark::RegisterBenchmark(("zlib/" + name).c_str(), [data, packed](benchmark::State& state) {
            Bytes out(data->size());
            for (auto _ : state) {
                z_stream z{};
                // A window of -15 selects raw Deflate with no zlib header; the stream is set up
                // and torn down inside each iteration, so that cost is timed.
                inflateInit2(&z, -15);
                z.next_in = const_cast<Bytef*>(packed->data());
                z.avail_in = static_cast<uInt>(packed->size());
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                // One Z_FINISH call suffices because the output buffer is exactly the decompressed
                // size.
                if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("decode failed");
                inflateEnd(&z);
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
        });
        benchmark::RegisterBenchmark(("libdeflate/" + name).c_str(), [data, packed](benchmark::State& state) {
            Bytes out(data->size());
            // The decompressor is allocated once, outside the timed loop.
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            for (auto _ : state) {
                size_t got = 0;
                if (libdeflate_deflate_decompress(d, packed->data(), packed->size(), out.data(), out.size(), &got) !=
                    LIBDEFLATE_SUCCESS)
                    state.SkipWithError("decode failed");
            }
            libdeflate_free_decompressor(d);
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
        });
    }
}

// Whole gzip files as users open them (inflate and the CRC-32 of the output), against
// libdeflate's gzip decoder: the text at levels 1 and 6 and stored (level 0), and the
// CRC-32 alone.
void registerGzip() {
    // Static for the same reason as in registerAll: the lambdas keep pointers into it.
    static std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> cases;   // name -> (data, gzip file)
    const auto all = inputs();
    if (all.empty()) return;
    const Bytes& text = all.front().data;
    // Level 0 gives stored blocks, so that case mostly measures copying and the CRC-32.
    for (int level : {0, 1, 6}) {
        const Bytes raw = koru::test::zlibDeflate(text, level);
        cases.push_back({"gzip-" + all.front().name + "/" + std::to_string(level), {text, koru::test::gzipWrap(raw, text)}});
    }
    // Real gzip files installed by Debian packages, when present.
    for (const auto& [name, path] : bench::installedFiles(".gz")) {
        const Bytes file = bench::readWhole(path);
        // 18 bytes is the smallest gzip file: a 10-byte header and an 8-byte trailer.
        if (file.size() < 18) continue;
        // ISIZE, the last four bytes little-endian, gives the decompressed size used for the
        // buffer.
        const size_t size = file[file.size() - 4] | file[file.size() - 3] << 8 | file[file.size() - 2] << 16 |
                            static_cast<size_t>(file[file.size() - 1]) << 24;
        Bytes data(size);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t got = 0;
        // libdeflate decodes each file once up front to make the reference output for the checks.
        const bool ok = libdeflate_gzip_decompress(d, file.data(), file.size(), data.data(), data.size(), &got) == LIBDEFLATE_SUCCESS;
        libdeflate_free_decompressor(d);
        // Files that fail, or whose output length differs from ISIZE, are left out.
        if (ok && got == size) cases.push_back({"gzip-" + name, {data, file}});
    }
    for (auto& c : cases) {
        const Bytes* data = &c.second.first;
        const Bytes* file = &c.second.second;
        benchmark::RegisterBenchmark(("koru/" + c.first).c_str(), [data, file](benchmark::State& state) {
            Bytes out(data->size());
            for (auto _ : state) {
                if (koru::gzdecode(out.data(), static_cast<int>(out.size()), file->data(), static_cast<int>(file->size())) != 0)
                    state.SkipWithError("decode failed");
                koru::host::clearLog();
            }
            if (out != *data) state.SkipWithError("wrong output");
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
        });
        benchmark::RegisterBenchmark(("zlib/" + c.first).c_str(), [data, file](benchmark::State& state) {
            Bytes out(data->size());
            for (auto _ : state) {
                z_stream z{};
                // 16 + 15 makes zlib expect a gzip wrapper around a 32 KiB-window stream.
                inflateInit2(&z, 16 + 15);
                z.next_in = const_cast<Bytef*>(file->data());
                z.avail_in = static_cast<uInt>(file->size());
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("decode failed");
                inflateEnd(&z);
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
        });
        benchmark::RegisterBenchmark(("libdeflate/" + c.first).c_str(), [data, file](benchmark::State& state) {
            Bytes out(data->size());
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            for (auto _ : state) {
                size_t got = 0;
                if (libdeflate_gzip_decompress(d, file->data(), file->size(), out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS)
                    state.SkipWithError("decode failed");
            }
            libdeflate_free_decompressor(d);
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
        });
    }
    // The first case is the text at level 0; a static reference lets the capture-less lambdas
    // below use it.
    static const Bytes& crcData = cases.front().second.first;
    benchmark::RegisterBenchmark("koru/crc32", [](benchmark::State& state) {
        uint32_t c = 0;
        // Assigning inside DoNotOptimize keeps each checksum from being discarded.
        for (auto _ : state) benchmark::DoNotOptimize(c = koru::crc32_buffer(crcData.data(), crcData.size()));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * crcData.size()));
    });
    benchmark::RegisterBenchmark("zlib/crc32", [](benchmark::State& state) {
        // zlib and libdeflate both start from a seed of 0.
        for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, crcData.data(), static_cast<uInt>(crcData.size())));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * crcData.size()));
    });
    benchmark::RegisterBenchmark("libdeflate/crc32", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, crcData.data(), crcData.size()));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * crcData.size()));
    });
}

void printRatios() {
    // Speeds are printed in decimal MB/s (bytes per second / 1e6); the ratios are Koru's speed
    // divided by the other's, so above 1 means Koru is faster.
    std::printf("\n%-24s %10s %10s %12s %9s %13s\n", "input/level", "koru MB/s", "zlib MB/s", "libdeflate", "x zlib", "x libdeflate");
    std::map<std::string, double> medians;
    for (const auto& [name, speeds] : g_speeds) medians[name] = median(speeds);
    for (const auto& [name, speed] : medians) {
        // rfind with position 0 tests for the "koru/" prefix; "koru/" is five characters, hence
        // substr(5).
        if (name.rfind("koru/", 0) != 0) continue;
        const std::string rest = name.substr(5);
        // Deflate64 against the others on the same text as 7-Zip's Deflate.
        std::string other = rest;
        const size_t d64 = other.find("deflate64-7z");
        // Replaces the 12 characters "deflate64-7z", e.g. "text/deflate64-7z" becomes
        // "text/deflate-7z".
        if (d64 != std::string::npos) other.replace(d64, 12, "deflate-7z");
        const double z = medians.count("zlib/" + other) ? medians["zlib/" + other] : 0;
        const double l = medians.count("libdeflate/" + other) ? medians["libdeflate/" + other] : 0;
        // A row gets ratios only when both other libraries have a median; otherwise dashes are
        // printed.
        if (z > 0 && l > 0)
            std::printf("%-24s %10.0f %10.0f %12.0f %9.2f %13.2f%s\n", rest.c_str(), speed / 1e6, z / 1e6, l / 1e6, speed / z,
                        speed / l, other != rest ? "  (zlib, libdeflate: deflate-7z)" : "");
        else
            std::printf("%-24s %10.0f %10s %12s %9s %13s\n", rest.c_str(), speed / 1e6, "-", "-", "-", "-");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Every case is registered before the flags are parsed, so --benchmark_filter can select among
    // them.
    registerAll();
    registerGzip();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Runs after all benchmarks, using the speeds the reporter collected.
    printRatios();
    return 0;
}
