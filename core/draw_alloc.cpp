// The display's counting allocator, shared by the drawing layer, the fonts and the message
// table. Log prefix "draw: ".
#include "core/draw_alloc.h"

namespace koru {

CountedAllocator drawAllocator = {
    "draw: malloc vaild (ofs: %08X, size: %d) [%d]\n",
    "draw: malloc failed (ofs: %08X, size: %d)\n",
    "draw: free vaild (ofs: %08X) [%d]\n",
    "draw: free failed (ofs: %08X)\n",
    false, 0, 0, 0,
};

void* drawMalloc(size_t size) { return countedMalloc(drawAllocator, size); }
void drawFree(void* block) { countedFree(drawAllocator, block); }

}  // namespace koru
