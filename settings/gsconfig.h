// Per-mode screen adjustments (`gscfg%d`): their text form, applying the adjustments of the
// mode in use to the live display, storing the live values back, and resetting them.
#pragma once

namespace koru {

// The font scaling of the mode in use ("FIX FONT MODE": 0 nearest/composite, 1 bilinear),
// set by applyModeAdjust; the glyph cache and text drawing read it.
extern int fontScaling;

// The mode whose adjustments are in use: `tvmode`, or for 0 (automatic) mode 2 when the
// ROM region is 'E', else mode 1.
int modeInUse();

// Fills the adjustments of `mode` (0..31) from a gscfg line of at least 14 fields. Returns
// 1, or 0 when the line is ignored (fewer fields, or a mode number out of range).
int parseModeAdjust(int mode, const char* text);
// Writes the 14 values of `mode` joined by ',' into out (terminated). The length, or -1 for
// a mode number out of range.
int formatModeAdjust(int mode, char* out, int size);

// Copies screen shift, font zoom and font scaling of the mode in use into the live display,
// sets flicker control when it differs, and sets bold from the slot of `tvmode` itself
// (slot 0 when automatic): above 0 it is value - 1, otherwise `font_bold`.
void applyModeAdjust();
// Copies the live screen shift, font zoom, font scaling and flicker control back into the
// adjustments of the mode in use.
void storeModeAdjust();
// Every value of every mode becomes 0; flicker control is switched on for the interlaced
// field modes without vertical magnification; `tvmode` becomes 0.
void resetModeAdjust();

}  // namespace koru
