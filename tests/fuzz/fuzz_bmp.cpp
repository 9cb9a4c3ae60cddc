// BMP on arbitrary bytes: the info step, then the decode into a picture of the size it
// stated (capped), at every pixel size, which must never be read or written past.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/host.h"

#include "image/bmp.h"
#include "core/viewer_alloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    const ImageContext context{viewerMalloc, viewerFree, &imagePalette};
    host::clearLog();   // the captured debug lines would otherwise grow without end
    ImageInfo info;
    if (!info_BMP(&info, data, size)) return 0;
    const uint64_t pixels = static_cast<uint64_t>(info.width) * info.height;
    if (pixels == 0 || pixels > (1u << 20)) return 0;
    const int pixelSize = 1 + static_cast<int>(size % 4);
    std::vector<uint8_t> out(pixels * pixelSize);
    decode_BMP(out.data(), data, size, pixelSize, context);
    return 0;
}
