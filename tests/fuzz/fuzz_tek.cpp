// tek unpacking on arbitrary bytes: the size probe, then the unpacker into an output of the
// stated size (capped), which must never be read or written past.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/tek.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    const int n = static_cast<int>(size);
    const int stated = tek_getsize(data, n);
    const int outSize = stated >= 0 && stated <= (1 << 20) ? stated : 4096;
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    tek_decomp(data, n, out.data(), outSize);
    return 0;
}
