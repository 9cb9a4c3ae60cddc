// The JPEG decoder's progressive path on arbitrary bytes: only data whose first frame header
// is progressive goes on to the info and decode steps, with the coefficient store taken from
// an allocator that refuses large blocks as the viewer's does (so that path is reached too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "image/jpeg.h"

namespace {

void* limitedAlloc(size_t size) { return size <= (8u << 20) ? std::malloc(size) : nullptr; }
void release(void* block) { std::free(block); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    if (jpeg_kind(data, size) != JPEG_KIND_PROGRESSIVE) return 0;
    auto work = std::make_unique<uint8_t[]>(kJpegWorkArea);
    ImageInfo info;
    if (info_JPG(work.get(), &info, size, data) != 1) return 0;
    const int pixelSize = 2 + (size ? data[size - 1] % 3 : 0);
    const uint64_t bytes = static_cast<uint64_t>(info.width) * info.height * pixelSize;
    if (bytes > (4u << 20)) return 0;
    auto out = std::make_unique<uint8_t[]>(bytes);
    ImagePalette palette{};
    const ImageContext ctx{limitedAlloc, release, &palette};
    decode_JPG(work.get(), size, data, pixelSize, out.get(), &ctx);
    return 0;
}
