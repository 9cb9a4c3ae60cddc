// info_PNG on arbitrary bytes: the signature test and the chunk walk.
#include <cstddef>
#include <cstdint>

#include "image/png.h"
#include "platform/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koru::ImageInfo info;
    koru::info_PNG(&info, data, size);
    koru::host::clearLog();
    return 0;
}
