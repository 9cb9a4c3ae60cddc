// I/O-processor modules: the ROM modules started at power-on and the reset.
#pragma once

namespace koru {

extern bool iopWasReset;   // shown as "RESET IOP   : " on the information screen

// Resets the I/O processor with the update image and brings the link back.
void resetIop();
// Loads the console's serial, memory-card and pad modules from ROM unless already running.
void loadRomModules();
// Forgets that the ROM modules were loaded and that the I/O processor was reset (console
// reset): the next loadRomModules loads them again.
void resetModules();

}  // namespace koru
