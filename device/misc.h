// The built-in commands of "MISC/": one table that the launcher's command list, the
// browser's MISC list and the dispatcher all read. A new command is a new row.
#pragma once

namespace koru {

enum MiscCommand : int {
    MISC_FILE_BROWSER,
    MISC_PS2_BROWSER,
    MISC_PS2_DISC,
    MISC_PS2_FTPD,
    MISC_DISC_STOP,
    MISC_MC_FORMAT,
    MISC_POWER_OFF,
    MISC_SHOW_FONT,
    MISC_FONT_VIEWER,
    MISC_NES_PLAYER,   // also the NSF player
    MISC_SELF_UPDATE,
    MISC_NETWORK_UPDATE,
    MISC_NETWORK_DOWNLOAD,
    MISC_INFO,
    MISC_IPCONFIG,
    MISC_GSCONFIG,
    MISC_FMCBCONFIG,
    MISC_CONFIG,
};

struct MiscCommandRow {
    const char* path;   // "MISC/FileBrowser"
    MiscCommand command;
};

// The commands the lists show, in their order; the rows after them are other names the
// dispatcher also takes.
constexpr int kMiscListed = 15;
extern const MiscCommandRow kMiscCommands[];
extern const int kMiscCommandRows;

// The command a path names exactly ("MISC/CONFIG"), or -1 for none.
int miscCommandOf(const char* path);
// The name of a row's command without "MISC/" ("CONFIG").
const char* miscCommandName(const MiscCommandRow& row);

}  // namespace koru
