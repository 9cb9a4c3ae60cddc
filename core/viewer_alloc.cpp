// The viewer's counting allocator: the memory pictures, unpacked files and the wallpaper
// are decoded into. Log prefix "viewer: ".
#include "core/viewer_alloc.h"

#include "core/bytes.h"
#include "core/counted_alloc.h"
#include "platform/platform.h"

namespace koru {

namespace {

// One settings object shared by malloc, free and the live count; viewerRealloc reads its `limit`
// directly.
CountedAllocator g_viewerAlloc{
    "viewer: malloc valid (ofs: %08X, size: %ld) [%d]\n",
    "viewer: malloc failed (ofs: %08X, size: %ld)\n",
    "viewer: free valid (ofs: %08X) [%d]\n",
    "viewer: free failed (ofs: %08X)\n",
    true,
    0x1C00000,
    0x7FFFF,
    0,
};

}  // namespace

void* viewerMalloc(size_t size) {
    platform::dbgprintf("viewer: mallocing size: %ld\r", static_cast<long>(size));
    return countedMalloc(g_viewerAlloc, size);
}

void* viewerRealloc(void* block, size_t size) {
    // A size above `limit` is refused without calling resize, so the caller still holds the old
    // block.
    void* p = size <= g_viewerAlloc.limit ? platform::resize(block, size) : nullptr;
    if (!p) {
        platform::dbgprintf("viewer: realloc failed: (ofs: %08X, size: %d)\n", addressOf(block), static_cast<int>(size));
        return nullptr;
    }
    platform::dbgprintf("viewer: realloc valid (ofs: %08X -> %08X, size: %d)\n", addressOf(block), addressOf(p),
                        static_cast<int>(size));
    return p;
}

// Each free goes through the shared counter, which keeps viewerLiveBlocks in step.
void viewerFree(void* block) { countedFree(g_viewerAlloc, block); }

// The number comes from countedMalloc and countedFree only; a resize never changes it.
int viewerLiveBlocks() { return g_viewerAlloc.live; }

}  // namespace koru
