// Card images: bytes written to the image file per byte of file data when a file is copied
// into an 8 MB card, and the time to list and read back every file of a full card through
// the device layer against the time to read the image file once.
#include "core/medium.h"
#include "core/path.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/medium_file.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "vmc/card_layout.h"
#include "vmc/vmc.h"
#include "system/system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace koru;

namespace {

// Temporary directory made by startOnce; it becomes the console root, and its mass subfolder holds
// every image the benchmarks write, so mass:/name resolves to g_root/mass/name.
std::string g_root;

// Runs start-up once per process: a fresh temporary root, a headless console, the unit hooks, then
// the mass folder. If mkdtemp or the console start fails it returns false without setting started,
// so the benchmark skips with an error and the next call tries again.
bool startOnce() {
    static bool started = false;
    if (started) return true;
    char root[] = "/tmp/koru-bench-XXXXXX";
    if (!mkdtemp(root)) return false;
    g_root = root;
    host::options().root = root;
    host::options().headless = true;
    if (host::startConsole() < 0) return false;
    connectUnits();   // the hooks the screens rely on, as start-up wires them
    std::system(("mkdir -p " + g_root + "/mass").c_str());
    started = true;
    return true;
}

// Formats a blank card in memory. The buffer is sized by card_image_bytes with the same two
// arguments card_format receives and is prefilled with 0xFF. The formatted bytes are returned as a
// copy of the buffer.
std::vector<uint8_t> emptyCard() {
    MemoryMedium m(std::vector<uint8_t>(static_cast<size_t>(card_image_bytes(8192, true)), 0xFF));
    card_format(m, 8192, true, {0, 0, 0, 12, 1, 1, 2024});
    return m.bytes();
}

// Replaces the host file on each call, because the stream truncates it, so each CopyIntoCard
// iteration starts again from the empty card.
void writeHost(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(g_root + "/mass/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Counts what reaches the image file.
class CountingFile final : public Medium {
public:
    // Takes ownership of inner, which is deleted with this object.
    explicit CountingFile(Medium* inner) : inner_(inner) {}
    int64_t size() override { return inner_->size(); }
    int readAt(int64_t o, void* b, int n) override { return inner_->readAt(o, b, n); }
    // Only positive results are added, so a write that returns an error leaves the count
    // unchanged.
    int writeAt(int64_t o, const void* b, int n) override {
        const int r = inner_->writeAt(o, b, n);
        if (r > 0) written += r;
        return r;
    }
    int flush() override { return inner_->flush(); }
    bool writable() const override { return inner_->writable(); }
    int64_t written = 0;

private:
    std::unique_ptr<Medium> inner_;
};

void CopyIntoCard(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    // The argument is in megabytes: Arg(6) gives 6 << 20 = 6291456 bytes.
    const int size = static_cast<int>(state.range(0)) << 20;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    // The data is not constant: byte i is the low eight bits of i * 31 + i / 4096.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    const std::vector<uint8_t> card = emptyCard();
    double amplification = 0;
    // Only the directory creation, the writes, the close and the unmount are timed; restoring the
    // card and mounting happen with timing paused.
    for (auto _ : state) {
        state.PauseTiming();
        writeHost("copy.ps2", card);
        CountingFile file(openFileMedium("mass:/copy.ps2", true));
        vmc_init();
        // The mount is tried only when is_vmc_file accepts the image; either failure ends the
        // benchmark with an error.
        if (is_vmc_file("mass:/copy.ps2", file) == 0 || vmc_mount(0, "mass:/copy.ps2", &file) != 0) {
            state.SkipWithError("mount failed");
            return;
        }
        state.ResumeTiming();
        vmc_mkdir("vmc0:/BESLES-12345");
        const int fd = vmc_open("vmc0:/BESLES-12345/DATA", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
        // As the browser copies: pieces of 8192 bytes.
        for (int at = 0; at < size; at += 8192) vmc_write(fd, data.data() + at, std::min(8192, size - at));
        vmc_fclose(fd);
        vmc_umount(0);
        // Bytes that reach the image per byte of data: for example, 1572864 bytes written for a 1
        // MB copy gives 1.5. Each iteration overwrites the value, so the counter reports the last
        // one.
        amplification = static_cast<double>(file.written) / size;
    }
    state.counters["amplification"] = amplification;
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(CopyIntoCard)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// A full card: folders of saves of varied sizes until no cluster is left.
void makeFullCard() {
    // The full card is built once per process and shared by both read benchmarks through
    // mass:/full.ps2.
    static bool made = false;
    if (made) return;
    MemoryMedium m(emptyCard());
    vmc_init();
    is_vmc_file("full", m);
    vmc_mount(0, "full", &m);
    // The seed is fixed, so every run gets the same file sizes and therefore the same card.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(300 * 1024, 0x5A);
    for (int folder = 0; folder < 200; ++folder) {
        char path[64];
        std::snprintf(path, sizeof path, "vmc0:/BESLES-%05d", folder);
        if (vmc_mkdir(path) != 0) break;
        bool full = false;
        for (int f = 0; f < 4 && !full; ++f) {
            char file[96];
            std::snprintf(file, sizeof file, "%s/file%d", path, f);
            // Sizes run from 1024 to 1024 + 306175 = 307199 bytes, since the buffer holds 307200.
            const int n = static_cast<int>(1024 + rng() % (data.size() - 1024));
            const int fd = vmc_open(file, platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
            // A failed open or a short write means no space is left; the loops stop after closing
            // any file that was opened.
            full = fd < 0 || vmc_write(fd, data.data(), n) != n;
            if (fd >= 0) vmc_fclose(fd);
        }
        if (full) break;
    }
    vmc_umount(0);
    writeHost("full.ps2", m.bytes());
    made = true;
}

void ReadImageOnce(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    makeFullCard();
    std::vector<uint8_t> buffer(1 << 20);
    int64_t total = 0;
    for (auto _ : state) {
        // Reset on each iteration so that it holds the bytes of one pass.
        total = 0;
        const int h = nopen("mass:/full.ps2", platform::FIO_O_RDONLY);
        for (int n; (n = nreadChunked(h, buffer.data(), static_cast<int>(buffer.size()))) > 0;) total += n;
        nclose(h);
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(ReadImageOnce)->Unit(benchmark::kMillisecond);

void ListAndReadFullCard(benchmark::State& state) {
    if (!startOnce()) {
        state.SkipWithError("no console root");
        return;
    }
    makeFullCard();
    std::unique_ptr<DirEntry[]> top(new DirEntry[kMaxDirEntries]);
    std::unique_ptr<DirEntry[]> inner(new DirEntry[kMaxDirEntries]);
    std::vector<uint8_t> buffer(1 << 20);
    int64_t total = 0;
    int files = 0;
    for (auto _ : state) {
        total = 0;
        files = 0;
        // The browser holds the card's mount while it is inside.
        const int slot = nhddmount("mass:/full.ps2:");
        const int folders = getDir("mass:/full.ps2:/", top.get());
        for (int i = 0; i < folders; ++i) {
            const std::string folder = std::string("mass:/full.ps2:/") + top[i].name + "/";
            const int n = getDir(folder.c_str(), inner.get());
            for (int j = 0; j < n; ++j) {
                const int h = nopen((folder + inner[j].name).c_str(), platform::FIO_O_RDONLY);
                for (int r; (r = nreadChunked(h, buffer.data(), static_cast<int>(buffer.size()))) > 0;) total += r;
                nclose(h);
                ++files;
            }
        }
        // Unmounting inside the loop makes each iteration pay for its own mount.
        nhddumount(slot);
    }
    state.counters["files"] = files;
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(ListAndReadFullCard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
