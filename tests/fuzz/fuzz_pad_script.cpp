// Pad scripts as a user may write them: any text is either taken or refused with a
// message, and the steps it queues are dropped again by the console reset.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (!koru::host::loadPadScript(text, error) && error.empty()) __builtin_trap();
    koru::host::resetConsole();
    return 0;
}
