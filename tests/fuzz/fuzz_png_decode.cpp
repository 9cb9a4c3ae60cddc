// decode_PNG on arbitrary bytes, into a destination of exactly the size the info step
// gives (capped), at a pixel size and frame count taken from the input's length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/png.h"
#include "core/viewer_alloc.h"
#include "platform/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    const ImageContext context{viewerMalloc, viewerFree, &imagePalette};
    ImageInfo info;
    if (info_PNG(&info, data, size) == 1) {
        const int pixelSize = 1 + static_cast<int>(size % 4);
        const int frames = info.interlace == 1 && size % 8 >= 4 ? 7 : 1;
        const uint64_t bytes = static_cast<uint64_t>(info.width) * info.height * pixelSize * frames;
        if (bytes <= (4u << 20) && info.extraBytes <= (16u << 20)) {
            std::vector<uint8_t> dest(static_cast<size_t>(bytes));
            decode_PNG(dest.data(), data, size, pixelSize | frames << 8, context);
        }
    }
    host::clearLog();
    return 0;
}
