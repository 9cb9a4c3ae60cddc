// PS1 save icons on arbitrary bytes: the info step, then every frame and the delay table
// into the block the viewer allocates for them.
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
    if (!info_PS1ICO(&info, data, size)) return 0;
    std::vector<uint8_t> out(static_cast<size_t>(info.width) * info.height * info.images + 4 * info.images);
    decode_PS1ICO(out.data(), data, size, context);
    return 0;
}
