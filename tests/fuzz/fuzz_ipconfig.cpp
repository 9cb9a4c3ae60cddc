// The values of an IPCONFIG.DAT: three terminated texts of at most 15 characters, an
// argument block that holds exactly them, and a summary line.
#include "screens/ipconfig.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using koru::ipConfig;
    koru::resetIpConfig();
    koru::parseIpConfig(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (const char* value : {ipConfig.address, ipConfig.mask, ipConfig.gateway}) {
        const size_t n = strnlen(value, koru::kIpValueMax);
        if (n >= static_cast<size_t>(koru::kIpValueMax)) __builtin_trap();
        if (std::memcmp(ipConfig.args + at, value, n + 1) != 0) __builtin_trap();
        at += n + 1;
    }
    if (at != static_cast<size_t>(ipConfig.argsLength)) __builtin_trap();
    if (strnlen(ipConfig.summary, sizeof ipConfig.summary) >= sizeof ipConfig.summary) __builtin_trap();
    return 0;
}
