// The file browser's counting allocator.
#include "filer/filer_alloc.h"

#include "core/counted_alloc.h"
#include "platform/platform.h"

namespace koru {

namespace {
// The four format strings are the allocator's log lines for a malloc or a free that succeeds or
// fails, each with the block's address.
CountedAllocator g_filerAlloc{
    "filer: malloc valid (ofs: %08X, size: %ld) [%d]\n",
    "filer: malloc failed (ofs: %08X, size: %ld)\n",
    "filer: free valid (ofs: %08X) [%d]\n",
    "filer: free failed (ofs: %08X)\n",
    true,
    0x1C00000,
    0x7FFFF,
    0,
};
}  // namespace

void* filerMalloc(size_t size) {
    // The "\r" ending lets the next log line overwrite this one.
    platform::dbgprintf("filer: mallocing size: %ld\r", static_cast<long>(size));
    return countedMalloc(g_filerAlloc, size);
}

// Goes straight to platform::resize and leaves g_filerAlloc alone, so the live count does not
// change: the resized block is still the one block counted when it was handed out.
void* filerShrink(void* block, size_t size) {
    void* p = platform::resize(block, size);
    if (!p) {
        platform::dbgprintf("filer: realloc failed: (ofs: %08X, size: %d)\n", addressOf(block),
                            static_cast<int>(size));
        return nullptr;
    }
    platform::dbgprintf("filer: realloc valid (ofs: %08X -> %08X, size: %d)\n", addressOf(block),
                        addressOf(p), static_cast<int>(size));
    return p;
}

void filerFree(void* block) { countedFree(g_filerAlloc, block); }

int filerLiveBlocks() { return g_filerAlloc.live; }

}  // namespace koru
