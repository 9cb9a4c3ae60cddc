// The INI text store on arbitrary file bytes: load, look up, change, delete, add a section,
// and write back. A written file loaded again must write back the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/host.h"
#include "settings/cnf.h"

namespace {

std::string g_root;

void removeRoot() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

bool startRoot() {
    char pattern[] = "/tmp/koru-fuzz-cnf-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    g_root = pattern;
    std::atexit(removeRoot);
    koru::host::options().root = g_root;
    koru::host::options().headless = true;
    if (koru::host::startConsole() != 0) return false;
    std::filesystem::create_directories(g_root + "/host");
    return true;
}

std::string text() {
    const int n = koru::cnf_text(nullptr, 0);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) koru::cnf_text(out.data(), n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    static const bool ready = startRoot();
    if (!ready) abort();
    {
        std::ofstream out(g_root + "/host/FUZZ.INI", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (cnf_init() != 1) abort();
    if (cnf_load("host:FUZZ.INI") == 0) {
        char value[kCnfValueMax];
        for (const char* key : {"a", "b", "", "cnf_version"}) cnf_get(key, value, "default");
        cnf_set("a", "");
        cnf_set("b", "a value longer than most values in the input");
        cnf_delete("c");
        if (cnf_section("s") >= 0) {
            cnf_get("a", value, "");
            cnf_set("a", "x");
        }
        cnf_section(nullptr);
        const std::string first = text();
        if (cnf_save("host:OUT.INI") != 0) abort();
        // Write-back is stable once the text fits the line table with its group breaks.
        size_t lines = 0;
        for (char c : first) lines += c == '\n';
        if (lines < kCnfLines && cnf_load("host:OUT.INI") == 0 && text() != first) abort();
    }
    cnf_free();
    if (cnf_liveBlocks() != 0) abort();
    host::clearLog();  // the captured debug lines would otherwise grow without end
    return 0;
}
