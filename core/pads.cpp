/*
 * Reads both controller ports into the shared `pads` state and applies auto-repeat to each port.
 * The per-port bits are ORed into the merged fields that screens read. openPads must come before
 * readPads. The hook set through setPadIdleHook runs after every read. frameRate scales both the
 * ready wait and the repeat timing.
 */
#include "core/pads.h"

#include "platform/platform.h"

#include <cstring>

namespace koru {

PadState pads;
int frameRate = 60;

namespace {
// Wiring, not state: it survives the console reset.
PadIdleHook g_idleHook = nullptr;
}  // namespace

void setPadIdleHook(PadIdleHook hook) { g_idleHook = hook; }

void resetPads() {
    pads = {};
    frameRate = 60;
}

namespace {
// One 64-byte-aligned work area per port, handed to padPortOpen; static so it outlives the open
// port.
alignas(64) uint8_t g_padArea[2][256];
}

int waitPadReady(int port, int slot) {
    // A frameRate of 0 still gives 15 tries; 60 Hz gives 15 and 50 Hz gives 12.
    int tries = frameRate ? frameRate / 4 : 15;
    int state = platform::padGetState(port, slot);
    while (state != platform::PAD_STATE_STABLE && state != platform::PAD_STATE_FINDPAD && tries-- > 0) {
        platform::waitVblank();
        state = platform::padGetState(port, slot);
    }
    return state;
}

void openPads() {
    platform::padInit();
    for (int port = 0; port < 2; ++port) {
        platform::padPortOpen(port, 0, g_padArea[port]);
        waitPadReady(port, 0);
        int modes = platform::padInfoModeCount(port, 0);
        for (int i = 0; i < modes; ++i)
            if (platform::padInfoModeId(port, 0, i) == platform::PAD_TYPE_DUALSHOCK) {
                // Only a port that lists the DUALSHOCK mode is switched, and the first match ends
                // the search.
                platform::padSetMainMode(port, 0, 1, 3);
                break;
            }
    }
}

void closePads() {
    for (int port = 0; port < 2; ++port) platform::padPortClose(port, 0);
}

int readPads() {
    int delivered = 0;
    // Cleared each read, so a port that delivers nothing adds no bits.
    pads.pressed = pads.fresh = pads.previous = 0;
    // Repeat timing in frames of the current refresh rate: 25, then 5, then 2 at 60 Hz.
    const int delay = frameRate * 42 / 100;
    // At 60 Hz the delay is 25 and the interval is 5; at 50 Hz they are 21 and 4.
    const int interval = (frameRate * 8 + 50) / 100;
    for (int port = 0; port < 2; ++port) {
        PadPortState& p = pads.port[port];
        waitPadReady(port, 0);
        platform::PadData data;
        // A port without data keeps its own fields from the last read.
        if (platform::padRead(port, 0, &data) == 0) continue;
        delivered |= 1 << port;
        // Raw button bits are active low.
        p.pressed = static_cast<uint16_t>(~data.buttons);
        p.fresh = p.pressed & ~p.previous;
        std::memcpy(p.pressure, data.pressure, sizeof p.pressure);
        if (p.fresh || p.pressed != p.previous) {
            p.holdFrames = 0;
            p.repeatCount = 0;
            p.previous = p.pressed;
        } else if (++p.holdFrames >= delay) {
            p.fresh = p.pressed;
            // After a repeat fires, the count restarts so that the next one comes `interval`
            // frames later. After 20 repeats it is every 2 frames: at 60 Hz, frames 25, 30, 35 and
            // so on.
            p.holdFrames = p.repeatCount >= 20 ? delay - 2 : delay - interval;
            ++p.repeatCount;
        }
        pads.pressed |= p.pressed;
        pads.fresh |= p.fresh;
        pads.previous |= p.previous;
    }
    // The screenshot and wallpaper buttons act before the screen sees them.
    if (g_idleHook) g_idleHook();
    return delivered;
}

}  // namespace koru
