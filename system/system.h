// The system as a whole: start-up up to the launcher, and the reset that brings every
// unit back to its power-on state.
#pragma once

namespace koru {

// Start-up as main runs it, up to the launcher: memory probe, settings, modules, pads,
// messages, video mode, fonts, network configuration, the power-on chords and the
// wallpaper. 0, or negative when the system cannot start.
int startUp(int argc, char** argv);

// Every unit that keeps state between calls back to its power-on state: runs connectUnits,
// then every reset registered with onReset (core/reset.h): open files and mounts, caches,
// requests, the settings record (the built-in one with the defaults), the INI store,
// messages, fonts, the screen, pads, modules and the boot state. Run with the console's own
// reset.
void resetSystem();

// Registers the hooks through which lower units reach upper ones: the pads' idle work (the
// screenshot and wallpaper buttons), the wallpaper's drawing hooks, the background colour
// pictures are composited over, and the viewers' copy of their settings; and registers
// each unit's reset with onReset. startUp and resetSystem run it; the PC commands run it
// before using any unit. Running it again changes nothing.
void connectUnits();

}  // namespace koru
