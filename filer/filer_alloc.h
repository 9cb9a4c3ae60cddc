// The file browser's counting allocator (log prefix "filer: "): every large buffer of the
// browser and its file operations. Requests above 0x1C00000 bytes fail; requests above
// 0x7FFFF bytes start as 16 bytes and grow.
#pragma once

#include <cstddef>

namespace koru {

// A block of `size` bytes, or null (logged either way).
void* filerMalloc(size_t size);
// Shrinks a block; the block, moved or not, or null when it could not be resized (the old
// block then stays valid).
void* filerShrink(void* block, size_t size);
// Frees a block of this allocator; null is logged as a failed free.
void filerFree(void* block);
// Blocks handed out and not yet freed.
int filerLiveBlocks();

}  // namespace koru
