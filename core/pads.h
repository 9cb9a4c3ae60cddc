// Pad reading with auto-repeat, shared by every screen.
#pragma once

#include <cstdint>

namespace koru {

// Button bits, active high.
enum : uint16_t {
    PAD_SELECT = 0x0001,
    PAD_L3 = 0x0002,
    PAD_R3 = 0x0004,
    PAD_START = 0x0008,
    PAD_UP = 0x0010,
    PAD_RIGHT = 0x0020,
    PAD_DOWN = 0x0040,
    PAD_LEFT = 0x0080,
    PAD_L2 = 0x0100,
    PAD_R2 = 0x0200,
    PAD_L1 = 0x0400,
    PAD_R1 = 0x0800,
    PAD_TRIANGLE = 0x1000,
    PAD_CIRCLE = 0x2000,
    PAD_CROSS = 0x4000,
    PAD_SQUARE = 0x8000,
};

struct PadPortState {
    uint16_t pressed;    // held now
    uint16_t fresh;      // newly pressed, or re-fired by auto-repeat
    uint16_t previous;   // `pressed` of the last read in which anything changed
    int holdFrames;
    int repeatCount;
    uint8_t pressure[12];
};

struct PadState {
    uint16_t pressed;    // both ports ORed
    uint16_t fresh;
    uint16_t previous;
    PadPortState port[2];
};

extern PadState pads;

// Vertical refresh rate of the current video mode in Hz (60 until a mode is set).
extern int frameRate;

// Opens both controller ports and selects the analogue mode where offered.
void openPads();
void closePads();
// Reads both controllers once, then runs the idle hook. Returns the ports that delivered
// data (bit 0 port 0, bit 1 port 1); afterwards pads.fresh/pressed/previous are the merged
// values.
int readPads();
// Work that acts on every pad read before the screen sees it (the screenshot and wallpaper
// buttons); registered by the unit that owns it, since pads know no screen. Null for none.
using PadIdleHook = void (*)();
void setPadIdleHook(PadIdleHook hook);
// Waits until the port is stable or searching, at most frameRate / 4 frames. Returns the
// last state.
int waitPadReady(int port, int slot);

// Power-on pad state: nothing held, 60 frames a second (console reset).
void resetPads();

}  // namespace koru
