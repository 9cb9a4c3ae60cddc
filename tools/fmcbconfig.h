// The boot manager's configurator: FREEMCB.CNF read from one of its places, every value
// edited on a small tree of list screens, and written to a chosen place.
#pragma once

namespace koru {

// Runs the tool. `statusLine` is the caller's message buffer (kSettingPath bytes): it
// names the place the file was read from while the tool runs and is empty when it returns.
void fmcbConfigurator(char* statusLine);

// Configurator rules that tests check on their own.
// L1 on a path: the card port after "mc" turns 0 -> 1 -> ? -> 0; other paths stay.
void fmcbTurnPort(char* path);
// R1 on a path: the next special word. `button`: OSDSYS -> FASTBOOT, F... -> OSDMENU, else
// OSDSYS; on an item path: O... -> FASTBOOT, else OSDSYS.
void fmcbSpecialWord(char* path, int size, bool button);
// A chosen program in a region folder of a card ("mc0:/BEDATA-SYSTEM/BOOT.ELF") stands for
// every region ("mc0:/B?DATA-SYSTEM/BOOT.ELF").
void fmcbAnyRegion(char* path);

}  // namespace koru
