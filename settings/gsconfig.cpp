// Per-mode screen adjustments.
#include "settings/gsconfig.h"

#include <cstdio>

#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/videomode.h"

namespace koru {

// Any tvmode outside 1..kModeCount-1 falls back to the region default, not just 0: a tvmode of 40
// gives mode 2 on an 'E' ROM.
int modeInUse() {
    const int m = setting->tvmode;
    if (m > 0 && m < kModeCount) return m;
    return platform::romRegion() == 'E' ? 2 : 1;
}

// Each field is narrowed by a plain cast, so an out-of-range number wraps instead of being
// refused: depth 300 is stored as 44. Fields past the fourteenth are ignored, and a rejected line
// leaves the mode's values untouched.
int parseModeAdjust(int mode, const char* text) {
    if (mode < 0 || mode >= kModeCount || !text) return 0;
    static Fields fields;  // 16 KB: kept off the stack
    if (parseFields(text, fields) < kModeAdjustValues) return 0;
    const int64_t* v = fields.number;
    ModeAdjust& a = setting->gscfg[mode];
    a.screenX = static_cast<int16_t>(v[0]);
    a.screenY = static_cast<int16_t>(v[1]);
    a.reservedX = static_cast<uint16_t>(v[2]);
    a.reservedY = static_cast<uint16_t>(v[3]);
    a.depth = static_cast<uint8_t>(v[4]);
    a.dither = static_cast<uint8_t>(v[5]);
    a.interlace = static_cast<uint8_t>(v[6]);
    a.ffmode = static_cast<uint8_t>(v[7]);
    a.screenSize = static_cast<uint8_t>(v[8]);
    a.fontWidth = static_cast<int8_t>(v[9]);
    a.fontHeight = static_cast<int8_t>(v[10]);
    a.fontScale = static_cast<uint8_t>(v[11]);
    a.fontBold = static_cast<uint8_t>(v[12]);
    a.flicker = static_cast<uint8_t>(v[13]);
    return 1;
}

int formatModeAdjust(int mode, char* out, int size) {
    if (mode < 0 || mode >= kModeCount || !out || size <= 0) return -1;
    const ModeAdjust& a = setting->gscfg[mode];
    const int n =
        std::snprintf(out, static_cast<size_t>(size), "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", a.screenX,
                      a.screenY, a.reservedX, a.reservedY, a.depth, a.dither, a.interlace, a.ffmode,
                      a.screenSize, a.fontWidth, a.fontHeight, a.fontScale, a.fontBold, a.flicker);
    // snprintf reports the untruncated length, so when the text was cut this returns the bytes
    // actually held instead: with size 10, that is 9.
    return n < size ? n : size - 1;
}

void resetModeAdjust() {
    for (ModeAdjust& a : setting->gscfg) a = ModeAdjust{};
    // Mode 0 is skipped, so its flicker stays 0 from the clearing above.
    for (int m = 1; m < kModeCount; ++m) {
        const VideoMode& v = videoModes[m];
        if (v.interlace && v.ffmode == 0 && v.magY == 0) setting->gscfg[m].flicker = 1;
    }
    setting->tvmode = 0;
}

}  // namespace koru
