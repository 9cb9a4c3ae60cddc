// .psu import of arbitrary file bytes into a small card image mounted on vmc0:, then the
// title lookup on the same file. Nothing may be written outside the save folder: the USB
// folder holding the input must still hold only the input afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/medium.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/filer_alloc.h"
#include "filer/psu.h"
#include "filer/titles.h"
#include "platform/host/host.h"
#include "tests/fuzz/fuzz_root.h"
#include "vmc/card_layout.h"
#include "vmc/vmc.h"

namespace {

const std::string& g_root = koru::fuzz::fuzzRoot();
std::vector<uint8_t> g_card;

bool start() {
    if (!koru::fuzz::startFuzzRoot("psu")) return false;
    std::filesystem::create_directories(g_root + "/mass/IN");
    // A small formatted card, copied fresh for every input.
    constexpr uint32_t kClusters = 256;
    koru::MemoryMedium m(std::vector<uint8_t>(static_cast<size_t>(koru::card_image_bytes(kClusters, false)), 0xFF));
    if (koru::card_format(m, kClusters, false, koru::platform::DateTime{0, 1, 2, 3, 4, 5, 2024}) != 0) return false;
    g_card = m.bytes();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    static const bool ready = start();
    if (!ready) abort();
    {
        std::ofstream out(g_root + "/mass/IN/f.psu", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const int live = filerLiveBlocks();
    psuShowProgress(false);   // no screen here: drawing would wait for vertical blanks
    vmc_init();
    MemoryMedium card(g_card);
    if (is_vmc_file("fuzz", card) == 0 || vmc_mount(0, "fuzz", &card) != 0) abort();
    static DirEntry list[kMaxDirEntries];
    const int top = getDir("mass:/", list);
    if (getDir("mass:/IN/", list) != 1) abort();
    const DirEntry e = list[0];
    const int r = psuImport("mass:/IN/", e, 2);
    if (r != 2 && r >= 0) abort();
    char title[kTitleSize + 1];
    saveTitle("mass:/IN/", "f.psu", false, title);
    if (std::strlen(title) > kTitleSize) abort();
    vmc_umount(0);
    nunload();
    // Nothing landed beside the input, and every buffer went back.
    if (getDir("mass:/IN/", list) != 1 || getDir("mass:/", list) != top) abort();
    if (filerLiveBlocks() != live) abort();
    host::clearLog();
    return 0;
}
