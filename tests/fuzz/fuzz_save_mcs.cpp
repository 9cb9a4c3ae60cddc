// The save reader on arbitrary bytes, seeded with .mcs files.
#include "tests/fuzz/save_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzSaveRead(data, size); }
