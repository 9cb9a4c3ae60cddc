#include "device/device.h"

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

int deviceUnit(const char* path) {
    if (!path) return -1;
    const char* colon = std::strchr(path, ':');
    if (!colon || colon == path) return -1;
    const char* p = colon;
    while (p > path && p[-1] >= '0' && p[-1] <= '9') --p;
    if (p == colon) return -1;
    int unit = 0;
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
    switch (deviceOf(path)) {
        case DEV_MASS: requestUsbMassDriver(); break;
        case DEV_CDFS: requestDiscDriver(); break;
        case DEV_HDD:
        case DEV_PFS: requestHddDrivers(); break;
        default: break;
    }
}

}  // namespace koru
