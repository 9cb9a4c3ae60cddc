// info_GIF on arbitrary bytes: the signature test and the scan that counts frames.
#include <cstddef>
#include <cstdint>

#include "image/gif.h"
#include "platform/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koru::ImageInfo info;
    koru::info_GIF(&info, data, size);
    koru::host::clearLog();
    return 0;
}
