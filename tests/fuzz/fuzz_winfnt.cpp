// Windows raster fonts, which only the single-byte slot takes.
#include "tests/fuzz/font_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzzFontImage(0, data[0], data + 1, size - 1);
    return 0;
}
