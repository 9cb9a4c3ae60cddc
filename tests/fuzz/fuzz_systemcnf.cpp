// The boot path of a disc's SYSTEM.CNF text.
#include "launcher/booting.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char out[512];
    const int n = koru::systemCnfBootPath(reinterpret_cast<const char*>(data), size, out, sizeof out);
    if (n >= 0 && (static_cast<size_t>(n) >= sizeof out || std::strlen(out) != static_cast<size_t>(n))) __builtin_trap();
    // A small output buffer must cut, never overrun.
    char tiny[5];
    koru::systemCnfBootPath(reinterpret_cast<const char*>(data), size, tiny, sizeof tiny);
    return 0;
}
