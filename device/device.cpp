/*
 * Maps a console path to a device kind by trying a fixed prefix table in order, then answers
 * per-device questions from that kind: browser abilities, unit number, longest name, driver to
 * request, and the program folder and boot kind taken from the start arguments. deviceOf tests for
 * nesting first; holdingDeviceOf skips that test, so the outer device wins. No state is kept.
 */
#include "device/device.h"

#include "core/boot.h"
#include "core/path.h"
#include "device/drivers.h"

#include <cstring>

namespace koru {

namespace {

struct Prefix {
    const char* name;
    DeviceKind kind;
};

// Longer names first where one begins another.
constexpr Prefix kPrefixes[] = {
    {"vmc", DEV_VMC},   {"mc", DEV_MC},      {"mass", DEV_MASS}, {"hdd", DEV_HDD},
    {"pfs", DEV_PFS},   {"cdfs", DEV_CDFS},  {"cdrom", DEV_CDROM}, {"host", DEV_HOST},
    {"rom", DEV_ROM},   {"zip", DEV_ZIP},    {"sd", DEV_SD},     {"MISC", DEV_MISC},
};

}  // namespace

DeviceKind deviceOf(const char* path) {
    if (!path) return DEV_NONE;
    if (isNested(path)) return DEV_NESTED;
    for (const auto& p : kPrefixes)
        if (startsWith(path, p.name)) return p.kind;
    return DEV_NONE;
}

DeviceKind holdingDeviceOf(const char* path) {
    if (!path) return DEV_NONE;
    for (const auto& p : kPrefixes)
        if (startsWith(path, p.name)) return p.kind;
    return DEV_NONE;
}

bool isPartitionList(const char* path) { return path && std::strcmp(path, "hdd0:/") == 0; }

bool isCommandList(const char* path) { return path && std::strcmp(path, "MISC/") == 0; }

bool isMiscPath(const char* path) { return path && startsWith(path, "MISC/"); }

// Only the literal unit-less "mc:"; "mc0:" is false.
bool isEitherCardPath(const char* path) { return path && std::strncmp(path, "mc:", 3) == 0; }

DeviceAbilities deviceAbilities(const char* path) {
    // Every action is allowed at first, and each device case takes some away.
    DeviceAbilities can{true, true, true, true, true, true};
    switch (holdingDeviceOf(path)) {
        case DEV_MC: can.rename = false; break;
        case DEV_HDD: can.exportPsu = false; break;
        // The disc allows nothing.
        case DEV_CDFS: can = {false, false, false, false, false, false}; break;
        case DEV_MASS: can.rename = can.exportPsu = false; break;
        // The host folder takes new files but keeps what it has.
        case DEV_HOST: can = {false, true, false, false, false, false}; break;
        default: break;
    }
    return can;
}

int deviceUnit(const char* path) {
    if (!path) return -1;
    const char* colon = std::strchr(path, ':');
    if (!colon || colon == path) return -1;
    const char* p = colon;
    while (p > path && p[-1] >= '0' && p[-1] <= '9') --p;
    if (p == colon) return -1;
    int unit = 0;
    // Stops taking digits once the value reaches 1000, so "x12345:" gives 1234.
    for (; p < colon && unit < 1000; ++p) unit = unit * 10 + (*p - '0');
    return unit;
}

int deviceNameMax(DeviceKind d) {
    switch (d) {
        case DEV_MC:
        case DEV_VMC: return kCardNameMax;
        case DEV_MASS: return 128;
        case DEV_HDD:
        case DEV_PFS: return 256;
        default: return 0;
    }
}

void requestDriverFor(const char* path) {
    // Uses deviceOf, so a nested path asks for no driver here.
    switch (deviceOf(path)) {
        case DEV_MASS: requestUsbMassDriver(); break;
        case DEV_CDFS: requestDiscDriver(); break;
        case DEV_HDD:
        case DEV_PFS: requestHddDrivers(); break;
        default: break;
    }
}

int programFolderFromArgs(int argc, char** argv, char* folder, int size) {
    // With no arguments at all, the folder is the host device.
    if (argc <= 0) {
        copyText(folder, static_cast<size_t>(size), "host:");
    } else if (argc >= 2) {
        // Started by a loader that passes its own arguments.
        copyText(folder, static_cast<size_t>(size), "mc0:/BWLINUX/");
    } else {
        // "mc0:/APPS/koru.elf" becomes "mc0:/APPS/"; a '/' is preferred, then '\', then ':'.
        copyText(folder, static_cast<size_t>(size), argv[0]);
        char* cut = std::strrchr(folder, '/');
        if (!cut) cut = std::strrchr(folder, '\\');
        if (!cut) cut = std::strrchr(folder, ':');
        if (!cut) return -1;
        cut[1] = 0;
    }
    // Comparing 18 bytes includes the literal's terminator, so only a folder equal to it exactly
    // is replaced.
    if (std::strncmp(folder, "mass0:\\SWAPMAGIC\\", 18) == 0) copyText(folder, static_cast<size_t>(size), "mass:SWAPMAGIC/");
    return 0;
}

int bootKindOf(const char* folder, bool fakehost) {
    switch (deviceOf(folder)) {
        case DEV_CDFS:
        case DEV_CDROM: return CD_BOOT;
        case DEV_MC: return MC_BOOT;
        // Whether the fakehost module is loaded decides the kind for host:.
        case DEV_HOST: return fakehost ? HDD_BOOT : HOST_BOOT;
        case DEV_MASS: return MASS_BOOT;
        default: break;
    }
    // With no known device, a leading '/' or a second character ':' counts as PCSX_BOOT; folder[0]
    // is checked first so an empty folder is not read past.
    if (folder[0] == '/' || (folder[0] && folder[1] == ':')) return PCSX_BOOT;
    return UNK_BOOT;
}

}  // namespace koru
