// SDL window (placeholder).
#include "platform/host/internal.h"

namespace koru::host {
bool windowOpen() { return false; }
void windowPresent() {}
bool windowPoll(uint16_t& buttons) {
    buttons = 0;
    return true;
}
void windowClose() {}
}  // namespace koru::host
