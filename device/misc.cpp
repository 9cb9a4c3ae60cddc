/*
 * Holds one table of exact "MISC/" paths and their commands, with the kMiscListed rows the lists
 * show first and alias rows after, and looks paths up in it. The static_assert keeps kMiscListed
 * within the table. miscCommandOf scans the rows in order and returns the first exact,
 * case-sensitive match, or -1, also for a null path.
 */
#include "device/misc.h"

#include <cstring>

namespace koru {

namespace {
constexpr char kMiscFolder[] = "MISC/";
}  // namespace

const MiscCommandRow kMiscCommands[] = {
    // Listed, in the order the lists show them.
    {"MISC/FileBrowser", MISC_FILE_BROWSER},
    {"MISC/PS2Browser", MISC_PS2_BROWSER},
    {"MISC/PS2Disc", MISC_PS2_DISC},
    {"MISC/PS2Ftpd", MISC_PS2_FTPD},
    {"MISC/DiscStop", MISC_DISC_STOP},
    {"MISC/McFormat", MISC_MC_FORMAT},
    {"MISC/PowerOff", MISC_POWER_OFF},
    {"MISC/ShowFont", MISC_SHOW_FONT},
    {"MISC/NESPlayer", MISC_NES_PLAYER},
    {"MISC/SelfUpdate", MISC_SELF_UPDATE},
    {"MISC/INFO", MISC_INFO},
    {"MISC/IPCONFIG", MISC_IPCONFIG},
    {"MISC/GSCONFIG", MISC_GSCONFIG},
    {"MISC/FMCBCONFIG", MISC_FMCBCONFIG},
    {"MISC/CONFIG", MISC_CONFIG},
    // Other names the dispatcher takes.
    {"MISC/FontViewer", MISC_FONT_VIEWER},
    {"MISC/NSFPlayer", MISC_NES_PLAYER},
    {"MISC/InfoNES", MISC_NES_PLAYER},
    {"MISC/NetworkUpdate", MISC_NETWORK_UPDATE},
    {"MISC/Update", MISC_NETWORK_UPDATE},
    {"MISC/NetworkDownload", MISC_NETWORK_DOWNLOAD},
    {"MISC/FMCB_CFG", MISC_FMCBCONFIG},
};
const int kMiscCommandRows = static_cast<int>(sizeof kMiscCommands / sizeof kMiscCommands[0]);
static_assert(sizeof kMiscCommands / sizeof kMiscCommands[0] >= kMiscListed);

int miscCommandOf(const char* path) {
    if (!path) return -1;
    for (const MiscCommandRow& row : kMiscCommands)
        if (std::strcmp(row.path, path) == 0) return row.command;
    return -1;
}

// sizeof kMiscFolder counts the terminating zero, so 6 - 1 = 5 skips "MISC/", which begins every
// row: "MISC/CONFIG" gives "CONFIG".
const char* miscCommandName(const MiscCommandRow& row) { return row.path + sizeof kMiscFolder - 1; }

}  // namespace koru
