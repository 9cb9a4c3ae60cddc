// Save-title lookup on arbitrary bytes taken as a PS2 save's icon.sys, as a PS1 save file
// (loose, and inside a folder of its own name) and as a .psu file; and the narrowing on the
// raw bytes. Every title stays within its 64 bytes and is terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "filer/psu.h"
#include "filer/titles.h"
#include "platform/host/host.h"
#include "tests/fuzz/fuzz_root.h"

namespace {

const std::string& g_root = koru::fuzz::fuzzRoot();
bool start() {
    if (!koru::fuzz::startFuzzRoot("title")) return false;
    std::filesystem::create_directories(g_root + "/mass/SAVE");
    std::filesystem::create_directories(g_root + "/mass/PS1");
    return true;
}

void write(const std::string& relative, const uint8_t* data, size_t size) {
    std::ofstream out(g_root + "/mass/" + relative, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check(const char* title) {
    if (std::strlen(title) > koru::kTitleSize) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    static const bool ready = start();
    if (!ready) abort();
    write("SAVE/icon.sys", data, size);
    write("PS1/PS1", data, size);
    write("loose.mcs", data, size);
    write("s.psu", data, size);
    char title[kTitleSize + 1];
    struct {
        const char* name;
        bool folder;
    } lookups[] = {{"SAVE", true}, {"PS1", true}, {"loose.mcs", false}, {"s.psu", false}};
    for (const auto& l : lookups) {
        const int kind = saveTitle("mass:/", l.name, l.folder, title);
        if (kind < TITLE_NONE || kind > TITLE_PS1 || (kind == TITLE_NONE && title[0])) abort();
        check(title);
    }
    char raw[kTitleSize];
    std::memset(raw, 0, sizeof raw);
    std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
    narrowTitle(title, raw);
    check(title);
    if (size >= kPsuHeaderSize) psuHeaderTest(data);
    host::clearLog();
    return 0;
}
