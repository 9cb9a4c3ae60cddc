/*
 * Every allocation and free goes through the platform allocator and is logged with the instance's
 * own format strings, and the live count moves by one on each success. countedCalloc checks the
 * multiplication and then goes through countedMalloc, so it obeys the same limit and growth rules.
 */
#include "core/counted_alloc.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstring>

namespace koru {

unsigned addressOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Casts the size to long or int to match the width the format expects.
static void logSized(const CountedAllocator& a, const char* format, const void* p, size_t size, int live) {
    if (a.sizeIsLong)
        platform::dbgprintf(format, addressOf(p), static_cast<long>(size), live);
    else
        platform::dbgprintf(format, addressOf(p), static_cast<int>(size), live);
}

void* countedMalloc(CountedAllocator& a, size_t size) {
    void* p = nullptr;
    if (a.limit == 0 || size <= a.limit) {
        if (a.growAbove && size > a.growAbove) {
            // Large blocks start small and grow, as the console's allocator needs.
            p = platform::allocate(16);
            if (p) {
                // When the resize fails, the 16-byte block is released, so the failure leaks
                // nothing.
                void* grown = platform::resize(p, size);
                if (!grown) platform::release(p);
                p = grown;
            }
        } else {
            p = platform::allocate(size);
        }
    }
    if (!p) {
        logSized(a, a.mallocFailed, nullptr, size, 0);
        return nullptr;
    }
    ++a.live;
    logSized(a, a.mallocValid, p, size, a.live);
    return p;
}

void* countedCalloc(CountedAllocator& a, size_t count, size_t size) {
    size_t total = 0;
    // An overflowing product, such as count and size both 2^33, is logged as a failure with size
    // 0.
    if (__builtin_mul_overflow(count, size, &total)) {
        logSized(a, a.mallocFailed, nullptr, 0, 0);
        return nullptr;
    }
    void* p = countedMalloc(a, total);
    if (p) std::memset(p, 0, total);
    return p;
}

void countedFree(CountedAllocator& a, void* block) {
    if (!block) {
        platform::dbgprintf(a.freeFailed, 0u);
        return;
    }
    platform::release(block);
    --a.live;
    platform::dbgprintf(a.freeValid, addressOf(block), a.live);
}

}  // namespace koru
