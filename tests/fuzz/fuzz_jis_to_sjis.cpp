// ISO-2022-JP to Shift-JIS on arbitrary bytes: never longer than the input, never past a small
// output buffer, and the same through a whole line conversion with tab expansion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "viewer/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    if (size > 20000) return 0;
    const int length = static_cast<int>(size);
    std::vector<char> out(size + 1);
    const int n = jisToSjis(out.data(), data, length, length);
    if (n < 0 || n > length) abort();
    // A tight buffer cuts the output; what fits is the start of the full output.
    char small[7];
    const int m = jisToSjis(small, data, static_cast<int>(sizeof small), length);
    if (m < 0 || m > static_cast<int>(sizeof small) || m > n || std::memcmp(small, out.data(), static_cast<size_t>(m)) != 0)
        abort();
    static char line[kLineBufferSize];
    const int expanded = convertLine(line, data, size, CS_JIS, 1 + (size ? data[0] % 12 : 0));
    if (expanded < 0 || expanded > kLineExpandMax || line[expanded] != 0) abort();
    return 0;
}
