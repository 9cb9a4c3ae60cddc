#include "image/image.h"

namespace koru {

uint64_t imagePalette[256];
bool imagePaletteSet = false;

}  // namespace koru
