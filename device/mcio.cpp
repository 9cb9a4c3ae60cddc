// Memory-card request layer: logs every card call, forwards real cards (slot 0) to the
// console's card service and serves virtual cards (slot -1) from the card-image file system.
#include "device/mcio.h"

#include "core/counted_alloc.h"
#include "core/errors.h"
#include "vmc/vmc.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int kVirtualSlot = -1;

// A virtual card's outcome waits in pendingCmd and pendingResult until the next mcSync hands it
// out. A second virtual request before that sync overwrites the first.
struct McState {
    int pendingCmd;      // 0: nothing pending
    int pendingResult;
    // Outputs of the last real get-information request, for mcSync's log.
    int* infoType;
    int* infoFree;
    int* infoFormat;
};

McState g_mc;

}  // namespace

// Zeroing drops any pending virtual result and the saved get-information pointers.
void mcReset() { g_mc = {}; }

namespace {

void setPending(int cmd, int result) {
    g_mc.pendingCmd = cmd;
    g_mc.pendingResult = result;
}

// "vmc%d:" + name; false when it does not fit.
bool virtualPath(char* out, size_t size, int card, const char* name) {
    const int n = std::snprintf(out, size, "vmc%d:%s", card, name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

int mcGetInfo(int port, int slot, int* type, int* free, int* format) {
    platform::dbgprintf("mcGetInfo: port=%d, slot=%d, type=%08X, free=%08X, format=%08X\n", port,
                        slot, addressOf(type), addressOf(free), addressOf(format));
    // For a real card the output pointers are kept only so that mcSync can log the values once the
    // service has filled them.
    if (slot != kVirtualSlot) {
        g_mc.infoType = type;
        g_mc.infoFree = free;
        g_mc.infoFormat = format;
        return platform::mcGetInfo(port, slot, type, free, format);
    }
    // The free-space answer is sorted by range. Values below 0xFFFFFF00 give a PS2 type with that
    // value as free and format -1. Values from 0xFFFFFF00 to 0xFFFFFF3F give a PSX type with the
    // low six bits as free, so 0xFFFFFF0F gives 15. Anything higher leaves no card, 0 free and
    // format 0.
    const uint32_t v = static_cast<uint32_t>(vmc_ioctl(port, VMC_IOCTL_FREE, 0));
    int t = platform::MC_TYPE_NONE, f = 0, fm = 0;
    if (v < 0xFFFFFF00u) {
        t = platform::MC_TYPE_PS2;
        f = static_cast<int>(v);
        fm = -1;
    } else if (v <= 0xFFFFFF3Fu) {
        t = platform::MC_TYPE_PSX;
        f = static_cast<int>(v & 0x3F);
    }
    if (type) *type = t;
    if (free) *free = f;
    if (format) *format = fm;
    platform::dbgprintf("X_mcGetInfo: type=%d, free=%d, format=%d\n", t, f, fm);
    setPending(platform::MC_FUNC_GET_INFO, 0);
    return 0;
}

int mcMkDir(int port, int slot, const char* name) {
    platform::dbgprintf("mcMkDir: port=%d, slot=%d, name=%s\n", port, slot, name);
    if (slot != kVirtualSlot) return platform::mcMkDir(port, slot, name);
    char path[512];
    // A path that does not fit still returns 0 and queues ERR_NAMETOOLONG, so the caller sees the
    // error only from mcSync, as with real cards.
    int result = ERR_NAMETOOLONG;
    if (virtualPath(path, sizeof path, port, name)) {
        platform::dbgprintf("X_mcMkDir: %s\n", path);
        result = vmc_mkdir(path);
    }
    setPending(platform::MC_FUNC_MK_DIR, result);
    return 0;
}

int mcGetDir(int port, int slot, const char* name, unsigned mode, int maxent, McTableEntry* table) {
    platform::dbgprintf("mcGetDir: port=%d, slot=%d, name=%s, mode=%X, maxent=%d, table=%08X\n", port,
                        slot, name, mode, maxent, addressOf(table));
    if (slot != kVirtualSlot) {
        // The table is cleared for real cards only. A maxent of 0 or less skips the clear.
        if (maxent > 0) std::memset(table, 0, sizeof(McTableEntry) * static_cast<size_t>(maxent));
        return platform::mcGetDir(port, slot, name, mode, maxent, table);
    }
    char path[512];
    if (!virtualPath(path, sizeof path, port, name)) {
        // A path too long and a folder that does not open both report MC_ERR_EXISTS.
        setPending(platform::MC_FUNC_GET_DIR, MC_ERR_EXISTS);
        return 0;
    }
    const size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '*') path[n - 1] = '\0';
    const int fd = vmc_dopen(path);
    if (fd < 0) {
        setPending(platform::MC_FUNC_GET_DIR, MC_ERR_EXISTS);
        return 0;
    }
    int count = 0;
    platform::DirRecord record;
    // The count stops at maxent or at the first read that returns 0 or less. A read error
    // therefore ends the listing, and the entries gathered so far become the result.
    while (count < maxent) {
        std::memset(&record, 0, sizeof record);
        if (vmc_dread(fd, &record) <= 0) break;
        McTableEntry& e = table[count];
        e.attrFile = static_cast<uint16_t>(record.stat.attr);
        // A folder keeps whatever size the caller's table held.
        if (!(record.stat.attr & platform::MC_ATTR_SUBDIR)) e.fileSizeByte = record.stat.size;
        e.created = record.stat.ctime;
        e.modified = record.stat.mtime;
        std::memcpy(e.entryName, record.name, sizeof e.entryName);
        // The first 32 bytes of the name are copied with a terminator added, so the log line never
        // runs past the name.
        char shown[33];
        std::memcpy(shown, e.entryName, 32);
        shown[32] = '\0';
        platform::dbgprintf("[%3d] %-32s%7d, c:%4d/%02d/%02d, m:%4d/%02d/%02d, %x\n", count, shown,
                            static_cast<int>(e.fileSizeByte), e.created.year, e.created.month,
                            e.created.day, e.modified.year, e.modified.month, e.modified.day,
                            e.attrFile);
        ++count;
    }
    vmc_dclose(fd);
    setPending(platform::MC_FUNC_GET_DIR, count);
    return 0;
}

int mcSetFileInfo(int port, int slot, const char* name, const McTableEntry* info, unsigned flags) {
    platform::dbgprintf("mcSetFileInfo: port=%d, slot=%d, name=%s, info=%08X, flags=%X\n", port, slot,
                        name, addressOf(info), flags);
    if (slot != kVirtualSlot) return platform::mcSetFileInfo(port, slot, name, info, flags);
    char path[512];
    int result = ERR_NAMETOOLONG;
    if (virtualPath(path, sizeof path, port, name)) {
        platform::dbgprintf("X_mcSetFileInfo: %s\n", path);
        // The built path is only checked for length and logged. The image call takes the port and
        // the card-relative name.
        result = vmcSetFileInfo(port, name, info, static_cast<int>(flags));
    }
    setPending(platform::MC_FUNC_SET_INFO, result);
    return 0;
}

int mcDelete(int port, int slot, const char* name) {
    platform::dbgprintf("mcDelete: port=%d, slot=%d, name=%s\n", port, slot, name);
    if (slot != kVirtualSlot) return platform::mcDelete(port, slot, name);
    char path[512];
    int result = ERR_NAMETOOLONG;
    if (virtualPath(path, sizeof path, port, name)) {
        const size_t n = std::strlen(path);
        // The trailing '/' is removed before vmc_rmdir. Any other name goes to vmc_remove as a
        // file.
        if (n > 0 && path[n - 1] == '/') {
            path[n - 1] = '\0';
            result = vmc_rmdir(path);
        } else {
            result = vmc_remove(path);
        }
    }
    setPending(platform::MC_FUNC_DELETE, result);
    return 0;
}

int mcFormat(int port, int slot) {
    platform::dbgprintf("mcFormat: port=%d, slot=%d\n", port, slot);
    // A virtual card is answered -1 with nothing queued, so a following mcSync goes to the real
    // service.
    if (slot == kVirtualSlot) return -1;
    return platform::mcFormat(port, slot);
}

int mcUnformat(int port, int slot) {
    platform::dbgprintf("mcUnformat: port=%d, slot=%d\n", port, slot);
    if (slot == kVirtualSlot) return -1;
    return platform::mcUnformat(port, slot);
}

int mcRename(int port, int slot, const char* oldName, const char* newName) {
    platform::dbgprintf("mcRename: port=%d, slot=%d, oldName=%s, newName=%s\n", port, slot, oldName,
                        newName);
    if (slot != kVirtualSlot) return platform::mcRename(port, slot, oldName, newName);
    // The names go to the image call as given, with no length check and no ERR_NAMETOOLONG case.
    setPending(platform::MC_FUNC_RENAME, vmc_rename(port, oldName, newName));
    return 0;
}

int mcSync(int mode, int* cmd, int* result) {
    // A queued virtual result is served first, without calling the service. Clearing pendingCmd
    // lets the next sync reach the real service.
    if (g_mc.pendingCmd != 0) {
        if (cmd) *cmd = g_mc.pendingCmd;
        if (result) *result = g_mc.pendingResult;
        platform::dbgprintf("X_mcSync: ret=1, result:%d\n", g_mc.pendingResult);
        g_mc.pendingCmd = 0;
        return 1;
    }
    int c = 0, r = 0;
    const int ret = platform::mcSync(mode, &c, &r);
    platform::dbgprintf("mcSync: ret=%d, cmd=%d, result:%d\n", ret, c, r);
    if (ret > 0 && c == platform::MC_FUNC_GET_INFO)
        platform::dbgprintf("mcSync: type=%d, free=%d, format=%d\n", g_mc.infoType ? *g_mc.infoType : 0,
                            g_mc.infoFree ? *g_mc.infoFree : 0, g_mc.infoFormat ? *g_mc.infoFormat : 0);
    // The outputs belong to the caller's request, which has now completed.
    if (ret > 0) g_mc.infoType = g_mc.infoFree = g_mc.infoFormat = nullptr;
    if (cmd) *cmd = c;
    if (result) *result = r;
    return ret;
}

// Waits with mode 0 and returns the request's result when a completion (1) comes back. Any other
// answer becomes the service's negative value, or -1 when it was 0 or positive.
int mcWaitResult() {
    int cmd = 0, result = 0;
    const int ret = mcSync(0, &cmd, &result);
    if (ret == 1) return result;
    return ret < 0 ? ret : -1;
}

}  // namespace koru
