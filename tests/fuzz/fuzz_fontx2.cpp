// FONTX2 fonts in either slot: bit 0 of the first byte picks the slot.
#include "tests/fuzz/font_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzzFontImage(data[0] & 1, data[0], data + 1, size - 1);
    return 0;
}
