// The JPEG decoder on arbitrary bytes: the kind probe, the info step, then the decode step into a
// buffer of exactly the picture's size at the pixel size the last byte picks. Sequential and
// progressive frames, every colour model; the seeds hold both kinds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    auto work = std::make_unique<uint8_t[]>(kJpegWorkArea);
    jpeg_kind(data, size);
    ImageInfo info;
    if (info_JPG(work.get(), &info, size, data) != 1) return 0;
    const int pixelSize = 2 + (size ? data[size - 1] % 3 : 0);
    const uint64_t bytes = static_cast<uint64_t>(info.width) * info.height * pixelSize;
    if (bytes > (16u << 20)) return 0;
    auto out = std::make_unique<uint8_t[]>(bytes);
    decode_JPG(work.get(), size, data, pixelSize, out.get());
    return 0;
}
