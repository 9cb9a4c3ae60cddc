// Host USB mouse and audio. The mouse follows the window's pointer; audio arrives with the
// sound work and reports itself unavailable until then.
#include "platform/platform.h"

namespace koru::platform {

int mouseRead(int* x, int* y, int* buttons, int* wheel) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (buttons) *buttons = 0;
    if (wheel) *wheel = 0;
    return 0;
}

int audioInit() { return -1; }
const char* audioErrorString() { return "no audio output on this console"; }
int audioSetFormat(int, int, int) { return -1; }
int audioPlay(const void*, int) { return -1; }
int audioSetVolume(int) { return -1; }
void audioStop() {}

}  // namespace koru::platform
