// Host disc drive: the disc is the folder cdrom/ (absent: no disc). Listings come from the
// disc file system's directory request; the drive's clock is the console clock.
//
// Disc type: no folder, no disc; a SYSTEM.CNF with a BOOT2 line, a PS2 DVD; any other
// disc (a SYSTEM.CNF with only a BOOT line, or none), a PS1 CD.
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace koru::host {
namespace {

constexpr uint32_t kFirstSector = 0x200;   // where the made-up file layout starts
constexpr int kFilesOnly = 1;
constexpr int kFoldersOnly = 2;

bool extensionWanted(const char* extensions, const std::string& name) {
    if (!extensions || !*extensions) return true;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    // The filter lists extensions such as ".ELF" or ".ELF.TXT"; compare without case.
    std::string ext = name.substr(dot);
    const char* p = extensions;
    while (*p) {
        const char* next = std::strchr(p + 1, '.');
        size_t len = next ? static_cast<size_t>(next - p) : std::strlen(p);
        if (len == ext.size() && strncasecmp(p, ext.c_str(), len) == 0) return true;
        if (!next) break;
        p = next;
    }
    return false;
}

uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace
}  // namespace koru::host

namespace koru::platform {

using namespace koru::host;

void CDVDRpc_FlushCache() {}

int CDVDRpc_Getdir(const char* path, const char* extensions, int mode, CdvdDirEntry* records, unsigned maximum,
                   char* pathOut) {
    if (!path || (!records && maximum > 0)) return -1;
    std::string folder = deviceFolder("cdrom");
    if (folder.empty()) return -1;
    HostTarget t;
    std::string inner = path;
    for (char& c : inner)
        if (c == '\\') c = '/';
    if (confine(folder, inner, true, t) < 0) return -1;
    if (pathOut) {
        size_t n = std::min<size_t>(std::strlen(path), 1023);
        std::memcpy(pathOut, path, n);
        pathOut[n] = 0;
    }
    int dirFd = openAt(t, O_RDONLY | O_DIRECTORY);
    if (dirFd < 0) return -1;
    DIR* d = fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return -1;
    }
    std::vector<std::string> names;
    while (dirent* de = readdir(d))
        if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.emplace_back(de->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());

    unsigned count = 0;
    uint32_t sector = kFirstSector;
    for (const std::string& name : names) {
        if (count >= maximum) break;
        if (name.size() >= sizeof records[0].name) continue;
        HostTarget child;
        if (confine(t.base, (t.relative == "/" ? "" : t.relative) + "/" + name, false, child) < 0) continue;
        struct stat st;
        if (statTarget(child, st) != 0) continue;
        bool isFolder = S_ISDIR(st.st_mode);
        if (!isFolder && !S_ISREG(st.st_mode)) continue;
        if (isFolder && mode == kFilesOnly) continue;
        if (!isFolder && (mode == kFoldersOnly || !extensionWanted(extensions, name))) continue;
        CdvdDirEntry& r = records[count++];
        r = CdvdDirEntry{};
        uint64_t size = isFolder ? 2048 : static_cast<uint64_t>(st.st_size);
        r.sector = sector;
        r.size = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
        r.flags = isFolder ? 0x02 : 0x00;
        std::memcpy(r.name, name.c_str(), name.size() + 1);
        sector += static_cast<uint32_t>((size + 2047) / 2048);
    }
    return static_cast<int>(count);
}

int cdGetDiscType() {
    std::string folder = deviceFolder("cdrom");
    if (folder.empty()) return CDVD_TYPE_NODISC;
    HostTarget t;
    if (confine(folder, "/SYSTEM.CNF", true, t) == 0) {
        // Only a regular file is read: a FIFO or device put there must not block the drive.
        int fd = openAt(t, O_RDONLY | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            std::string text(4096, '\0');
            ssize_t n = ::read(fd, text.data(), text.size());
            text.resize(n > 0 ? static_cast<size_t>(n) : 0);
            ::close(fd);
            if (text.find("BOOT2") != std::string::npos) return CDVD_TYPE_PS2DVD;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    return CDVD_TYPE_PS1CD;
}

int cdStop() { return 1; }
int cdStandby() { return 1; }
int cdSync(int) { return 0; }

int cdReadClock(CdClock* clock) {
    if (!clock) return 0;
    // The drive's clock runs on Japan time.
    DateTime t = toConsoleTime(clockNow());
    clock->stat = 0;
    clock->second = bcd(t.second);
    clock->minute = bcd(t.minute);
    clock->hour = bcd(t.hour);
    clock->pad = 0;
    clock->day = bcd(t.day);
    clock->month = bcd(t.month);
    clock->year = bcd(t.year % 100);
    return 1;
}

}  // namespace koru::platform
