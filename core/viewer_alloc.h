// The viewer's counting allocator, shared by the decoders, the viewers and the wallpaper.
// Log prefix "viewer: ".
#pragma once

#include <cstddef>

namespace koru {

// A block from the viewer's counting allocator: requests above 0x1C00000 bytes fail, those
// above 0x7FFFF bytes start as 16 bytes and grow. Null on failure (logged either way).
void* viewerMalloc(size_t size);
// Resizes a block; the new block, or null when it cannot grow (the old block stays valid).
void* viewerRealloc(void* block, size_t size);
// Frees a block of this allocator; null is logged as a failed free.
void viewerFree(void* block);
// Blocks handed out and not yet freed.
int viewerLiveBlocks();

}  // namespace koru
