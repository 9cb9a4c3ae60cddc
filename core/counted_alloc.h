// Counting allocation wrappers: each subsystem allocates through its own instance, which
// logs every call with a running count of live blocks in the subsystem's own words.
#pragma once

#include <cstddef>

namespace koru {

struct CountedAllocator {
    // printf formats: (address, size, live), (address, size), (address, live), (address).
    const char* mallocValid;
    const char* mallocFailed;
    const char* freeValid;
    const char* freeFailed;
    bool sizeIsLong;        // the unit prints sizes with %ld rather than %d
    size_t limit;           // larger requests fail; 0 = no limit
    size_t growAbove;       // larger requests start as 16 bytes and grow; 0 = never
    int live;               // blocks handed out and not yet freed
};

// Allocates through the wrapper. Null on failure (logged).
void* countedMalloc(CountedAllocator& a, size_t size);
// Allocates and zero-fills.
void* countedCalloc(CountedAllocator& a, size_t count, size_t size);
// Frees a block of this wrapper; null is logged as a failed free.
void countedFree(CountedAllocator& a, void* block);

// The address as the console would print it with %08X.
unsigned addressOf(const void* p);

}  // namespace koru
