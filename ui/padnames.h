// Names of pad buttons, as the screens that bind a combination show them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// Button names of a combination joined by "+" in the launcher label's order
// ("\x81\x9B+L1"), cut to fit `out` (80 bytes hold every button).
void padNames(uint32_t pad, char* out, size_t size);

}  // namespace koru
