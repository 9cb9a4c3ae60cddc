// The software keyboard's two-byte list form from a settings file: any bytes decode to codes
// within the page range, and encoding those codes decodes back to the same codes.
#include "ui/keyboard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    uint16_t codes[kSkbdCustomMax];
    const int n = skbd_decode(reinterpret_cast<const char*>(data), size, codes, kSkbdCustomMax);
    if (n < 0 || n > kSkbdCustomMax || static_cast<size_t>(n) > size / 2) std::abort();
    static char text[2 * kSkbdCustomMax + 1];
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (codes[i] > kSkbdCodeMax) std::abort();
        if (codes[i]) codes[kept++] = codes[i];
    }
    if (skbd_encode(codes, kept, text, sizeof text) != 2 * kept) std::abort();
    uint16_t again[kSkbdCustomMax];
    if (skbd_decode(text, static_cast<size_t>(2 * kept), again, kSkbdCustomMax) != kept) std::abort();
    for (int i = 0; i < kept; ++i)
        if (again[i] != codes[i]) std::abort();
    return 0;
}
