// The INI text store on arbitrary file bytes: load, look up, change, delete, add a section,
// and write back. The written text loaded again must write back the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/host.h"
#include "settings/cnf.h"

namespace {

std::string text() {
    const int n = koru::cnf_text(nullptr, 0);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) koru::cnf_text(out.data(), n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    if (cnf_init() != 1) abort();
    if (cnf_loadBuffer(reinterpret_cast<const char*>(data), size) == 0) {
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
        // Write-back is stable once the text fits the line table with its group breaks.
        size_t lines = 0;
        for (char c : first) lines += c == '\n';
        if (lines < kCnfLines && cnf_loadBuffer(first.data(), first.size()) == 0 && text() != first) abort();
    }
    cnf_free();
    if (cnf_liveBlocks() != 0) abort();
    host::clearLog();  // the captured debug lines would otherwise grow without end
    return 0;
}
