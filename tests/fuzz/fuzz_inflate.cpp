// Raw inflate of both methods on arbitrary bytes: the first byte picks the method, the
// next two the output size and the one after the place where the stream is cut in two
// pieces. Decoding the stream whole and in two pieces must give the same result and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/inflate.h"
#include "platform/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    if (size < 4) return 0;
    const int method = data[0] & 1 ? 9 : 8;
    const int outSize = (data[1] | data[2] << 8) * ((data[0] >> 1 & 3) + 1);
    const uint8_t* stream = data + 4;
    const int length = static_cast<int>(size - 4);
    const int cut = length > 0 ? data[3] * length / 256 : 0;

    std::vector<uint8_t> whole(static_cast<size_t>(outSize) + 1), split(static_cast<size_t>(outSize) + 1);
    const int a = inflate_buffer(whole.data(), outSize, stream, length, method);
    inflate_reset();
    inflate_output(split.data(), outSize);
    inflate_add(stream, cut);
    inflate_add(stream + cut, length - cut);
    inflate_method(method);
    const int b = inflate_run();
    inflate_reset();
    if (a != b || a > 0 || std::memcmp(whole.data(), split.data(), static_cast<size_t>(outSize)) != 0) abort();
    // Bytes not decoded stay zero.
    for (int i = outSize + a; i < outSize; ++i)
        if (whole[static_cast<size_t>(i)] != 0) abort();
    host::clearLog();
    return 0;
}
