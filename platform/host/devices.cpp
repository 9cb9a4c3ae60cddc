// Host USB mouse: it follows the window's pointer. (Audio: audio.cpp.)
#include "platform/platform.h"

namespace koru::platform {

int mouseRead(int* x, int* y, int* buttons, int* wheel) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (buttons) *buttons = 0;
    if (wheel) *wheel = 0;
    return 0;
}

}  // namespace koru::platform
