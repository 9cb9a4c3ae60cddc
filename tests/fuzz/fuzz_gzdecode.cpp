// gzdecode and gz_getsize on arbitrary bytes, into an output of the size the trailer
// states (capped) or of a size taken from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/inflate.h"
#include "platform/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    const int n = static_cast<int>(size);
    int outSize = gz_getsize(data, n);
    if (outSize < 0 || outSize > (1 << 20)) outSize = size > 0 ? data[size - 1] * 64 : 0;
    std::vector<uint8_t> out(static_cast<size_t>(outSize) + 1);
    gzdecode(out.data(), outSize, data, n);
    host::clearLog();
    return 0;
}
