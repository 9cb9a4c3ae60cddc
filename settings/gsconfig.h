// Per-mode screen adjustments (`gscfg%d`): the mode in use, their text form, and resetting
// them (display/adjust.h applies them to the live display).
#pragma once

namespace koru {

// The mode whose adjustments are in use: `tvmode`, or for 0 (automatic) mode 2 when the
// ROM region is 'E', else mode 1.
int modeInUse();

// Fills the adjustments of `mode` (0..31) from a gscfg line of at least 14 fields. Returns
// 1, or 0 when the line is ignored (fewer fields, or a mode number out of range).
int parseModeAdjust(int mode, const char* text);
// Writes the 14 values of `mode` joined by ',' into out (terminated). The length, or -1 for
// a mode number out of range.
int formatModeAdjust(int mode, char* out, int size);

// Every value of every mode becomes 0; flicker control is switched on for the interlaced
// field modes without vertical magnification; `tvmode` becomes 0.
void resetModeAdjust();

}  // namespace koru
