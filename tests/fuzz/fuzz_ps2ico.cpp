// PS2 save icons on arbitrary bytes: the info step, then the texture decode into exactly
// 128 × 128 16-bit pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/host.h"

#include "image/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    host::clearLog();   // the captured debug lines would otherwise grow without end
    ImageInfo info;
    if (!info_PS2ICO(&info, data, size)) return 0;
    std::vector<uint8_t> out(static_cast<size_t>(info.width) * info.height * 2);
    ps2ico(out.data(), data, size);
    return 0;
}
