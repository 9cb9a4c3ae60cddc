// The file browser: the time to list and sort a full folder (2046 entries) against the
// listing alone and against the standard library's sort of the same entries, and the
// throughput of pasting a 100 MB file from mass: to a hard-disk partition against the
// host's own cp of the same file.
#include "system/system.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/filer.h"
#include "platform/host/host.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace koru;

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = kMaxDirEntries;
constexpr size_t kBigFile = 100u << 20;

std::string g_root;

bool startOnce() {
    static bool started = false;
    if (started) return true;
    char root[] = "/tmp/koru-bench-XXXXXX";
    if (!mkdtemp(root)) return false;
    g_root = root;
    host::options().root = root;
    host::options().headless = true;
    fs::create_directories(g_root + "/mass/FULL");
    fs::create_directories(g_root + "/hdd0/__common");
    fs::create_directories(g_root + "/mc0");
    if (host::startConsole() < 0) return false;
    connectUnits();   // the hooks the screens rely on, as start-up wires them
    char arg0[] = "host:KORU.ELF";
    char* argv[] = {arg0, nullptr};
    if (startUp(1, argv) < 0) return false;
    // A folder as full as a listing gets: names of mixed case and length, sizes and times.
    std::mt19937 random(7);
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        const char* ext[] = {".TXT", ".elf", ".bin", ".PNG", ""};
        std::snprintf(name, sizeof name, "%c%07u_%d%s", "aBcDeF"[random() % 6], static_cast<unsigned>(random() % 10000000),
                      i, ext[random() % 5]);
        std::ofstream(g_root + "/mass/FULL/" + name) << std::string(random() % 3000, 'x');
    }
    // The file to paste.
    std::ofstream big(g_root + "/mass/big.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (auto& c : block) c = static_cast<char>(random());
    for (size_t done = 0; done < kBigFile; done += block.size()) big.write(block.data(), static_cast<std::streamsize>(block.size()));
    started = true;
    return true;
}

void ListOnly(benchmark::State& state) {
    if (!startOnce()) return state.SkipWithError("no console");
    auto list = std::make_unique<DirEntry[]>(kFilerListEntries);
    for (auto _ : state) benchmark::DoNotOptimize(getDir("mass:/FULL/", list.get() + 1));
}
BENCHMARK(ListOnly)->Unit(benchmark::kMillisecond);

// buildList: listing, kinds, the exchange sort and the folder and executable groups.
void ListAndSort(benchmark::State& state) {
    if (!startOnce()) return state.SkipWithError("no console");
    auto list = std::make_unique<DirEntry[]>(kFilerListEntries);
    const int type = static_cast<int>(state.range(0));
    int count = 0;
    for (auto _ : state) count = buildList("mass:/FULL/", "*", list.get(), FILER_BROWSE, type);
    state.counters["entries"] = count;
}
BENCHMARK(ListAndSort)->Arg(SORT_FILENAME)->Arg(SORT_EXTENSION)->Arg(SORT_SIZE)->Unit(benchmark::kMillisecond);

// For scale: the same entries listed, then ordered by std::stable_sort with the same name
// order (not the order the browser keeps for equal names).
void ListAndStdSort(benchmark::State& state) {
    if (!startOnce()) return state.SkipWithError("no console");
    auto list = std::make_unique<DirEntry[]>(kFilerListEntries);
    for (auto _ : state) {
        const int n = getDir("mass:/FULL/", list.get());
        std::stable_sort(list.get(), list.get() + n,
                         [](const DirEntry& a, const DirEntry& b) { return nameCompare(a.name, b.name) < 0; });
    }
}
BENCHMARK(ListAndStdSort)->Unit(benchmark::kMillisecond);

// A paste of one 100 MB file from USB storage to a partition, progress box and all.
void Paste100MB(benchmark::State& state) {
    if (!startOnce()) return state.SkipWithError("no console");
    setting->progress = static_cast<int>(state.range(0));
    auto list = std::make_unique<DirEntry[]>(kFilerListEntries);
    const int n = getDir("mass:/", list.get());
    int big = -1;
    for (int i = 0; i < n; ++i)
        if (std::string(list[i].name) == "big.bin") big = i;
    if (big < 0) return state.SkipWithError("no file");
    for (auto _ : state) {
        clipboardSet("mass:/", &list[big], 1, false);
        if (paste("hdd0:/__common/") != 0) return state.SkipWithError("paste failed");
        state.PauseTiming();
        fs::remove(g_root + "/hdd0/__common/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFile));
}
BENCHMARK(Paste100MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's cp of the same file between the same two folders.
void HostCp100MB(benchmark::State& state) {
    if (!startOnce()) return state.SkipWithError("no console");
    const std::string command = "cp " + g_root + "/mass/big.bin " + g_root + "/hdd0/__common/big.bin";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) return state.SkipWithError("cp failed");
        state.PauseTiming();
        fs::remove(g_root + "/hdd0/__common/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFile));
}
BENCHMARK(HostCp100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_root.empty()) fs::remove_all(g_root);
    return 0;
}
