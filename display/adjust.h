// The per-mode screen adjustments (settings/gsconfig.h) and the live display: applying
// those of the mode in use, and storing the live values back.
#pragma once

namespace koru {

// The font scaling of the mode in use ("FIX FONT MODE": 0 nearest/composite, 1 bilinear),
// set by applyModeAdjust; the glyph cache and text drawing read it.
extern int fontScaling;

// Copies screen shift, font zoom and font scaling of the mode in use into the live display,
// sets flicker control when it differs, and sets bold from the slot of `tvmode` itself
// (slot 0 when automatic): above 0 it is value - 1, otherwise `font_bold`.
void applyModeAdjust();
// Copies the live screen shift, font zoom, font scaling and flicker control back into the
// adjustments of the mode in use.
void storeModeAdjust();

}  // namespace koru
