// decode_GIF on arbitrary bytes: every frame (with the delay table) or one picture, at a
// pixel size taken from the input's length, into a destination of exactly the layout's
// size (capped).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/gif.h"
#include "core/viewer_alloc.h"
#include "platform/host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    const ImageContext context{viewerMalloc, viewerFree, &imagePalette};
    ImageInfo info;
    if (info_GIF(&info, data, size) == 1) {
        static const int kSizes[4] = {1, 2, 3, 4};
        const int pixelSize = kSizes[size % 4];
        const bool allFrames = size % 8 >= 4 && info.images > 0;
        const uint64_t frames = allFrames ? info.images : 1;
        const uint64_t frameBytes = static_cast<uint64_t>(info.width) * info.height * pixelSize;
        const uint64_t bytes = allFrames ? ((frameBytes * frames + 3) & ~uint64_t{3}) + 4 * frames : frameBytes;
        if (static_cast<uint64_t>(info.width) * info.height <= (1u << 18) && bytes <= (8u << 20)) {
            std::vector<uint8_t> dest(static_cast<size_t>(bytes));
            decode_GIF(dest.data(), data, size, pixelSize | (allFrames ? static_cast<int>(frames) << 8 : 0), context);
        }
    }
    host::clearLog();
    return 0;
}
