// The content test on arbitrary file bytes, through the device layer: the first 1088 bytes
// of a file, a gzip file's unpacked start, the whole-file length for raster fonts. The same
// bytes in memory must give the same type unless the file is gzip data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/host.h"
#include "tests/fuzz/fuzz_root.h"
#include "viewer/viewer.h"

namespace {

const std::string& g_root = koru::fuzz::fuzzRoot();
bool startRoot() {
    if (!koru::fuzz::startFuzzRoot("type")) return false;
    std::filesystem::create_directories(g_root + "/host");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    static const bool ready = startRoot();
    if (!ready) abort();
    {
        std::ofstream out(g_root + "/host/FUZZ.BIN", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const int type = formatcheckfile("host:FUZZ.BIN");
    if (type < 1 || !fileTypeName(type)) abort();
    const int inMemory = formatcheck(data, size);
    if (!fileTypeName(inMemory)) abort();
    // Only the start is read from the file, so tests that look further (a PBP's PNG offset,
    // a raster font's length) may differ; gzip data is tested by its unpacked start.
    if (size <= 1088 && type != inMemory && !(size > 3 && data[0] == 0x1F && data[1] == 0x8B)) abort();
    isImageData(data, size);
    host::clearLog();
    return 0;
}
