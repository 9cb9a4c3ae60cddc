// The window's keys for pad port 0. `koru --help` prints this table and window.cpp uses it,
// so the two never disagree. Key names are SDL's key names.
#pragma once

#include <cstdint>

namespace koru::host {

struct KeyBinding {
    const char* key;     // SDL key name
    uint16_t button;     // pad bit (active high)
    const char* label;   // as shown by --help
};

inline constexpr KeyBinding kKeyMap[] = {
    {"Up", 0x0010, "UP"},
    {"Down", 0x0040, "DOWN"},
    {"Left", 0x0080, "LEFT"},
    {"Right", 0x0020, "RIGHT"},
    {"Z", 0x4000, "CROSS (x, cancel)"},
    {"X", 0x2000, "CIRCLE (o, confirm)"},
    {"A", 0x8000, "SQUARE"},
    {"S", 0x1000, "TRIANGLE (back)"},
    {"Q", 0x0400, "L1"},
    {"W", 0x0800, "R1 (menu)"},
    {"E", 0x0100, "L2"},
    {"R", 0x0200, "R2"},
    {"D", 0x0002, "L3"},
    {"F", 0x0004, "R3"},
    {"Return", 0x0008, "START"},
    {"Backspace", 0x0001, "SELECT (leaves the browser and settings)"},
    {"Escape", 0x0001, "SELECT"},
};

// Ends the run, as closing the window does; no pad button or keyboard function uses it.
inline constexpr const char* kQuitKey = "F12";
// Shows the key map over the picture while held; no pad button or keyboard function uses it.
inline constexpr const char* kHelpKey = "F1";

}  // namespace koru::host
