// The process-wide values set at start-up: boot kind, program folder, status line, ROM
// version. Log prefix "main: ".
#pragma once

namespace koru {

// Where the program itself was started from.
enum : int {
    UNK_BOOT = 0,
    CD_BOOT = 1,
    MC_BOOT = 2,
    HOST_BOOT = 3,
    PFS_BOOT = 4,
    VFS_BOOT = 5,
    HDD_BOOT = 6,
    MASS_BOOT = 7,
    PCSX_BOOT = 8,
};

constexpr char kProgramName[] = "Koru v" KORU_VERSION " (WIP)";

extern int bootKind;
extern char programFolder[512];   // ends with the separator that closed it
extern char statusLine[512];      // shown at the top of the launcher
extern char romVersion[16];       // first 14 characters of rom0:ROMVER

// "UNK_BOOT", "CD_BOOT", ... for the information screen.
const char* bootKindTag(int kind);


// Reads rom0:ROMVER into romVersion.
void readRomVersion();

// Boot kind unknown, program folder, status line and ROM version empty (console reset).
void resetBootState();

}  // namespace koru
