// The process-wide values set at start-up and the small helpers that fill them.
#include "core/boot.h"

#include "platform/platform.h"

#include <cstring>

namespace koru {

int bootKind = UNK_BOOT;
char programFolder[512];
char statusLine[512];
char romVersion[16];

const char* bootKindTag(int kind) {
    static const char* const kTags[] = {"UNK_BOOT", "CD_BOOT",  "MC_BOOT",   "HOST_BOOT", "PFS_BOOT",
                                        "VFS_BOOT", "HDD_BOOT", "MASS_BOOT", "PCSX_BOOT"};
    // Codes outside 0 to PCSX_BOOT, such as -1 or 9, get "UNK_BOOT".
    return kind >= 0 && kind <= PCSX_BOOT ? kTags[kind] : kTags[0];
}

void readRomVersion() {
    // Zero-initialized, so a short read still leaves a terminated string.
    char buffer[16] = {};
    int fd = platform::open("rom0:ROMVER", platform::FIO_O_RDONLY);
    if (fd >= 0) {
        platform::read(fd, buffer, 16);
        platform::close(fd);
    }
    // Keeps at most 14 characters; when the open fails, the zeroed buffer leaves romVersion empty.
    buffer[14] = 0;
    std::memcpy(romVersion, buffer, sizeof romVersion);
}

void resetBootState() {
    bootKind = UNK_BOOT;
    programFolder[0] = '\0';
    statusLine[0] = '\0';
    romVersion[0] = '\0';
}

}  // namespace koru
