// Field lists and gsreg lines: any value splits without reading past its end, and the
// line of a defined mode record reads back into a record that writes the same line.
#include "settings/videomode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    const std::string value(reinterpret_cast<const char*>(data), size);   // ends at the first NUL
    static Fields fields;
    const int count = parseFields(value.c_str(), fields);
    if (count < 0 || count > kMaxFields) __builtin_trap();
    for (int i = 0; i < kMaxFields; ++i)
        if (std::strlen(fields.text[i]) >= static_cast<size_t>(kFieldText)) __builtin_trap();

    if (parseMode(5, value.c_str()) == 1) {
        char line[1024];
        if (formatMode(5, line, sizeof line) < 0) __builtin_trap();
        // Quotes inside a name are written as they are, so such names cannot come back.
        if (!std::strchr(videoModes[5].name, '"')) {
            // (Depth-buffer index 1 reads as a code that writes back as index 2, so the
            // records may differ there; the lines may not.)
            if (parseMode(5, line) != 1) __builtin_trap();
            char again[1024];
            formatMode(5, again, sizeof again);
            if (std::strcmp(line, again) != 0) __builtin_trap();
        }
    }
    return 0;
}
