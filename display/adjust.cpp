/*
 * Moves per-mode screen adjustments between the settings record and the live display.
 * applyModeAdjust reads the slot of modeInUse() into screen shift, font zoom, font scaling and
 * flicker control, and storeModeAdjust writes the live values back into that same slot, narrowing
 * each to the record's field width. Only bold is taken from the tvmode slot instead.
 */
#include "display/adjust.h"

#include "display/draw.h"
#include "display/font.h"
#include "settings/gsconfig.h"
#include "settings/settings.h"

namespace koru {

int fontScaling = 0;

void applyModeAdjust() {
    const ModeAdjust& a = setting->gscfg[modeInUse()];
    screen.screenX = a.screenX;
    screen.screenY = a.screenY;
    setFontZoom(a.fontWidth, a.fontHeight);
    fontScaling = a.fontScale;
    if (a.flicker != screen.flickerControl) setFlickerControl(a.flicker);
    // Bold follows the slot of tvmode itself, so the automatic choice has its own.
    const int slot = setting->tvmode > 0 && setting->tvmode < kModeCount ? setting->tvmode : 0;
    const int bold = setting->gscfg[slot].fontBold;
    // A stored fontBold of 0 falls back to font_bold; 2 gives bold 1. With tvmode 3 slot 3 is
    // read, with 0 or any out-of-range value slot 0.
    setFontBold(bold > 0 ? bold - 1 : setting->font_bold);
}

void storeModeAdjust() {
    ModeAdjust& a = setting->gscfg[modeInUse()];
    a.screenX = static_cast<int16_t>(screen.screenX);
    a.screenY = static_cast<int16_t>(screen.screenY);
    a.fontWidth = static_cast<int8_t>(getFontZoomH());
    a.fontHeight = static_cast<int8_t>(getFontZoomV());
    a.fontScale = static_cast<uint8_t>(fontScaling);
    a.flicker = static_cast<uint8_t>(screen.flickerControl);
}

}  // namespace koru
