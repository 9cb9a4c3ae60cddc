// The display's counting allocator: the drawing layer, the fonts and the message table
// take their memory from it. Log prefix "draw: ".
#pragma once

#include "core/counted_alloc.h"

#include <cstddef>

namespace koru {

extern CountedAllocator drawAllocator;
void* drawMalloc(size_t size);   // null on failure (logged)
void drawFree(void* block);

}  // namespace koru
