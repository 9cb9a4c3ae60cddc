// The font test screen (MISC/ShowFont).
#pragma once

namespace koru {

// Every character of the single-byte font in a framed 16 x 16 grid, until SELECT, △, ○ or ×.
void showFont();

}  // namespace koru
