// The device layer: mount table, path routing, open-file table and the n* file calls over
// the four back ends. Log prefix "fio: ".
#include "device/fio.h"

#include "archive/zip.h"
#include "core/errors.h"
#include "core/path.h"
#include "device/device.h"
#include "device/drivers.h"
#include "device/medium_file.h"
#include "device/mcio.h"
#include "platform/platform.h"
#include "vmc/vmc.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int kReservedEntry = 255;   // entry 0 of the open-file table is never handed out
constexpr int kFree = -1;
constexpr int kDirMode = 0777;
constexpr int kWriteNew = platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC;

struct MountSlot {
    char key[kMountKeyMax];   // empty: free
    int count;
    Medium* medium;           // the image file of a ZIP or card-image slot
};

struct OpenFile {
    int fd;        // the back end's descriptor; -1 free
    int backend;   // FIO_PLAIN ...
    int flags;
    int slot;      // mount slot held, -1 none
};

struct FioState {
    MountSlot mounts[kMountSlots];
    OpenFile files[kOpenFiles];
    bool initialised;
    char imageNotice[kMountKeyMax + 300];   // a damaged card image met; empty: none
    int mountError;   // why the last image mount failed
};

FioState g_fio;

void resetTables() {
    g_fio.files[0] = {kReservedEntry, FIO_PLAIN, 0, kFree};
    for (int i = 1; i < kOpenFiles; ++i) g_fio.files[i] = {kFree, kFree, 0, kFree};
    // Image slots are cleared too: their devices are reset with the table.
    for (auto& m : g_fio.mounts) {
        delete m.medium;
        m = {};
    }
}

void ensureInit() {
    if (!g_fio.initialised) fioInit();
}

int colons(const char* text) {
    int n = 0;
    for (; *text; ++text) n += *text == ':';
    return n;
}

int lowestFree(int first, int last) {
    for (int s = first; s <= last; ++s)
        if (g_fio.mounts[s].key[0] == '\0') return s;
    return -1;
}

int findKey(int first, int last, const char* key) {
    for (int s = first; s <= last; ++s)
        if (g_fio.mounts[s].key[0] != '\0' && std::strcmp(g_fio.mounts[s].key, key) == 0) return s;
    return -1;
}

int mountError(const char* key) {
    platform::dbgprintf("fio: mount error: %s\n", key);
    return -1;
}

bool validHandle(int handle) {
    return handle >= 1 && handle < kOpenFiles && g_fio.files[handle].fd >= 0;
}

bool join(char* out, const char* a, const char* b) {
    const int n = std::snprintf(out, kPathMax, "%s%s", a, b);
    return n >= 0 && n < kPathMax;
}

}  // namespace

// ---- Initialise and finish ----

void fioInit() {
    resetTables();
    zip_init();
    vmc_init();
    g_fio.initialised = true;
}

void fioFinish() {
    resetTables();
    zip_finish();
    vmc_finish();
    g_fio.initialised = false;
}

const char* nimagenotice() {
    if (!g_fio.imageNotice[0]) return nullptr;
    static char last[sizeof g_fio.imageNotice];
    copyText(last, sizeof last, g_fio.imageNotice);
    g_fio.imageNotice[0] = '\0';
    return last;
}

const char* nmountkey(int slot) {
    if (slot < 0 || slot >= kMountSlots || g_fio.mounts[slot].key[0] == '\0') return nullptr;
    return g_fio.mounts[slot].key;
}

int nmountcount(int slot) {
    if (slot < 0 || slot >= kMountSlots) return 0;
    return g_fio.mounts[slot].count;
}

// ---- Mount table ----

int nhddmount(const char* key, ZipListing listing) {
    ensureInit();
    platform::dbgprintf("fio: nhddmount: called %s\n", key);
    const size_t length = std::strlen(key);
    if (length == 0 || length >= static_cast<size_t>(kMountKeyMax)) return mountError(key);

    if (colons(key) >= 2) {
        int slot = findKey(kFirstZipSlot, kMountSlots - 1, key);
        if (slot >= 0) {
            ++g_fio.mounts[slot].count;
            return slot;
        }
        char image[kMountKeyMax];
        std::memcpy(image, key, length - 1);   // the image path without the trailing colon
        image[length - 1] = '\0';
        Medium* medium = openFileMedium(image, true);
        if (!medium) {
            g_fio.mountError = ERR_NOENT;
            return mountError(key);
        }
        // An archive is an archive whatever its members hold: a stored card image inside
        // one would pass the card-image content test.
        const bool card = nimageiscard(image, *medium);
        const int first = card ? kFirstVmcSlot : kFirstZipSlot;
        const int last = card ? kMountSlots - 1 : kFirstVmcSlot - 1;
        slot = lowestFree(first, last);
        if (slot >= 0) {
            std::memcpy(g_fio.mounts[slot].key, key, length + 1);
            g_fio.mounts[slot].medium = medium;
            const int r = card ? vmc_mount(slot - kFirstVmcSlot, image, medium)
                               : zip_mount(slot - kFirstZipSlot, key, medium, listing);
            g_fio.mountError = r;
            if (r >= 0) {
                g_fio.mounts[slot].count = 1;
                // A card served read-only for its damage is told to the user, once.
                if (const char* damage = card ? vmc_damage(slot - kFirstVmcSlot) : nullptr)
                    std::snprintf(g_fio.imageNotice, sizeof g_fio.imageNotice, "%s: %s", image, damage);
                platform::dbgprintf("fio: mounted new %s%d [%d]: %s\n", card ? "vmc" : "zip",
                                    slot - first, 1, key);
                return slot;
            }
            g_fio.mounts[slot] = {};
        } else {
            g_fio.mountError = ERR_MFILE;
        }
        delete medium;
        return mountError(key);
    }

    if (!startsWith(key, "hdd")) return mountError(key);
    int slot = findKey(0, kFirstZipSlot - 1, key);
    if (slot >= 0) {
        ++g_fio.mounts[slot].count;
        return slot;
    }
    for (slot = 0; slot < kFirstZipSlot; ++slot) {
        if (g_fio.mounts[slot].key[0] != '\0') continue;
        char point[8];
        std::snprintf(point, sizeof point, "pfs%d:", slot);
        if (platform::xmount(point, key, 0) < 0) continue;
        std::memcpy(g_fio.mounts[slot].key, key, length + 1);
        g_fio.mounts[slot].count = 1;
        platform::dbgprintf("fio: mounted new pfs%d: %s\n", slot, key);
        return slot;
    }
    return mountError(key);
}

int nhddumount(int slot) {
    if (slot < 0 || slot >= kMountSlots) return -1;
    ensureInit();
    MountSlot& m = g_fio.mounts[slot];
    if (m.count <= 0) return 0;
    if (--m.count > 0) {
        platform::dbgprintf("fio: unmount pfs%d [%d]\n", slot, m.count);
        return m.count;
    }
    for (int h = 1; h < kOpenFiles; ++h)
        if (g_fio.files[h].fd >= 0 && g_fio.files[h].slot == slot) ++m.count;
    if (m.count > 0) {
        platform::dbgprintf("fio: unmount check error pfs%d: [0->%d]\n", slot, m.count);
    } else if (slot < kFirstZipSlot) {
        m.key[0] = '\0';
        char point[8];
        std::snprintf(point, sizeof point, "pfs%d:", slot);
        platform::xumount(point);
        platform::dbgprintf("fio: unmounted %s\n", point);
    } else if (slot < kFirstVmcSlot) {
        m.key[0] = '\0';
        zip_umount(slot - kFirstZipSlot);
        delete m.medium;
        m.medium = nullptr;
        platform::dbgprintf("fio: unmounted zip%d:\n", slot - kFirstZipSlot);
    } else {
        m.key[0] = '\0';
        vmc_umount(slot - kFirstVmcSlot);
        delete m.medium;
        m.medium = nullptr;
        platform::dbgprintf("fio: unmounted vmc%d:\n", slot - kFirstVmcSlot);
    }
    platform::dbgprintf("fio: unmount pfs%d [%d]\n", slot, m.count);
    return m.count;
}

bool nimageiscard(const char* path, Medium& medium) {
    return !zip_signature(medium) && is_vmc_file(path, medium) != 0;
}

int nmounterror() { return g_fio.mountError; }

int npath(const char* path, char* key, char* routed, ZipListing listing) {
    ensureInit();
    g_fio.mountError = ERR_NOENT;
    int slot = -1;
    char k[kMountKeyMax] = "";
    char r[kPathMax] = "";
    if (isNested(path)) {
        const char* last = std::strrchr(path, ':');
        const size_t keyLength = static_cast<size_t>(last - path) + 1;
        if (keyLength < static_cast<size_t>(kMountKeyMax)) {
            std::memcpy(k, path, keyLength);
            k[keyLength] = '\0';
            slot = nhddmount(k, listing);
            if (slot >= kFirstVmcSlot)
                std::snprintf(r, sizeof r, "vmc%d:%s", slot - kFirstVmcSlot, last + 1);
            else if (slot >= kFirstZipSlot)
                std::snprintf(r, sizeof r, "zip%d:%s", slot - kFirstZipSlot, last + 1);
            else if (slot >= 0) {   // an image key never lands on a partition slot
                nhddumount(slot);
                slot = -1;
            }
        }
    } else if (startsWith(path, "hdd0")) {
        requestHddDrivers();
        const char* slash = std::strlen(path) > 6 ? std::strchr(path + 6, '/') : nullptr;
        const size_t nameLength = slash ? static_cast<size_t>(slash - (path + 6)) : 0;
        if (slash && 5 + nameLength < static_cast<size_t>(kMountKeyMax)) {
            std::snprintf(k, sizeof k, "hdd0:%.*s", static_cast<int>(nameLength), path + 6);
            slot = nhddmount(k);
            if (slot >= 0) {
                const int n = std::snprintf(r, sizeof r, "pfs%d:%s", slot, slash);
                if (n < 0 || n >= kPathMax) {
                    nhddumount(slot);
                    slot = -1;
                }
            }
        }
    }
    if (slot < 0) {
        if (key) key[0] = '\0';
        if (routed) copyText(routed, kPathMax, path);
        return -1;
    }
    if (key) copyText(key, kMountKeyMax, k);
    if (routed) copyText(routed, kPathMax, r);
    return slot;
}

// ---- Back ends ----

namespace {

int refuse(const char*) { return -1; }
int refuseRename(const char*, const char*) { return -1; }
int refuseSetInfo(const char*, const McTableEntry*, unsigned) { return -1; }
int64_t noFreeSpace(const char*) { return -1; }
int noStat(const char*, platform::FileStat*) { return -1; }

// One card request as every caller makes it: drain what is pending, start, wait. The
// request's result, or the service's answer when it could not be started.
template <typename Request>
int cardCall(Request request) {
    mcSync(0, nullptr, nullptr);
    const int started = request();
    return started < 0 ? started : mcWaitResult();
}

// Memory cards, real (slot 0) or virtual (slot -1): path calls are card requests.
int cardRequest(const char* path, int slot, int (*request)(int port, int slot, const char* name)) {
    int port;
    const char* name;
    if (!splitMcPath(path, &port, &name)) return -1;
    return cardCall([&] { return request(port, slot, name); });
}
template <int Slot>
int cardRemove(const char* path) { return cardRequest(path, Slot, mcDelete); }
template <int Slot>
int cardMkdir(const char* path) {
    const int r = cardRequest(path, Slot, mcMkDir);
    return r == MC_ERR_EXISTS ? ERR_EXIST : r;
}
template <int Slot>
int cardRmdir(const char* path) {
    // The card service removes a folder by its name with a trailing '/'.
    char folder[kPathMax];
    const size_t n = std::strlen(path);
    if (!join(folder, path, n > 0 && path[n - 1] == '/' ? "" : "/")) return ERR_NAMETOOLONG;
    return cardRequest(folder, Slot, mcDelete);
}
template <int Slot>
int cardRename(const char* from, const char* to) {
    int port, toPort;
    const char *fromName, *toName;
    if (!splitMcPath(from, &port, &fromName) || !splitMcPath(to, &toPort, &toName)) return -1;
    if (port != toPort) return ERR_XDEV;
    return cardCall([&] { return mcRename(port, Slot, fromName, toName); });
}
template <int Slot>
int cardSetInfo(const char* path, const McTableEntry* info, unsigned flags) {
    int port;
    const char* name;
    if (!splitMcPath(path, &port, &name)) return -1;
    if (Slot == 0) {
        // The card service wants the card's state read before it changes an entry.
        int type, free, format;
        mcSync(0, nullptr, nullptr);
        if (mcGetInfo(port, Slot, &type, &free, &format) >= 0) mcWaitResult();
    }
    return cardCall([&] { return koru::mcSetFileInfo(port, Slot, name, info, flags); });
}
// Card images put the new file in place in one entry write, the old chain freed after.
int vmcReplace(const char* from, const char* to) {
    int port, toPort;
    const char *fromName, *toName;
    if (!splitMcPath(from, &port, &fromName) || !splitMcPath(to, &toPort, &toName)) return -1;
    if (port != toPort) return ERR_XDEV;
    return vmc_replace(port, fromName, toName);
}
template <int Slot>
int64_t cardFreeSpace(const char* path) {
    const int port = deviceUnit(path);
    int type = 0, free = 0, format = 0;
    mcSync(0, nullptr, nullptr);
    if (mcGetInfo(port < 0 ? 0 : port, Slot, &type, &free, &format) < 0) return -1;
    const int r = mcWaitResult();
    if (r < -1) return -1;
    // A PS1 card image counts its free 8 KB blocks.
    if (Slot < 0 && type == 1) return static_cast<int64_t>(free) * 8192;
    if (!format) return -1;
    return static_cast<int64_t>(free) * 1024;
}

int plainRemove(const char* path) { return platform::remove(path); }
int plainMkdir(const char* path) { return platform::mkdir(path); }
int plainRmdir(const char* path) { return platform::rmdir(path); }
int64_t plainFreeSpace(const char* path) {
    const int fd = platform::dopen(path);
    if (fd < 0) return -1;
    // Both requests answer with their result (a negative one is an error).
    const int cluster = platform::ioctl(fd, platform::USBM_IOCTL_CLUSTER_SIZE, nullptr);
    const int free = platform::ioctl(fd, platform::USBM_IOCTL_FREE_CLUSTERS, nullptr);
    platform::dclose(fd);
    return cluster > 0 && free >= 0 ? static_cast<int64_t>(cluster) * free : -1;
}
// The plain service works in 32 bits. A file of 2 GiB or more answers -1 to a seek to its
// end; a second seek 2 GiB before the end gives its size.
int64_t plainLseekWide(int fd, int64_t offset, int whence) {
    // Only the ZIP device answers the information queries; the others say "invalid",
    // which is how callers tell a ZIP member from a plain file.
    if (whence < 0 || whence > 2) return ERR_INVAL;
    const uint32_t r = static_cast<uint32_t>(platform::lseek(fd, static_cast<int>(static_cast<uint32_t>(offset)), whence));
    if (r == 0xFFFFFFFFu && offset == 0 && whence == 2) {
        const uint32_t back = static_cast<uint32_t>(platform::lseek(fd, static_cast<int>(0x80000000u), 2));
        if (back == 0xFFFFFFFFu) return -1;
        return static_cast<int64_t>(back) + 0x80000000LL;
    }
    // The service's error numbers are small negatives; positions that close to 4 GiB
    // cannot be told apart from them.
    if (r >= 0xFFFFFF01u) return -1;
    return r;
}

int xOpen(const char* path, int flags) { return platform::xopen(path, flags, kDirMode); }
// The partition service never renames over an entry: the old file goes first.
int xReplace(const char* from, const char* to) {
    const int removed = platform::xremove(to);
    if (removed < 0 && removed != ERR_NOENT) return removed;
    return platform::xrename(from, to);
}
int xMkdir(const char* path) { return platform::xmkdir(path, kDirMode); }
int64_t xLseek(int fd, int64_t offset, int whence) {
    // Partitions hold files past 4 GiB: seek with the whole offset.
    if (whence < 0 || whence > 2) return ERR_INVAL;
    const int64_t r = platform::xlseek64(fd, offset, whence);
    return r < 0 ? -1 : r;
}
int64_t xFreeSpace(const char* path) {
    // Zones of the partition mounted on this path's pfs%d:.
    char point[16];
    const int unit = deviceUnit(path);
    std::snprintf(point, sizeof point, "pfs%d:", unit < 0 || unit > 9 ? 0 : unit);
    const int zone = platform::xdevctl(point, platform::PFS_DEVCTL_GET_ZONE_SIZE);
    const int free = platform::xdevctl(point, platform::PFS_DEVCTL_GET_ZONE_FREE);
    return zone > 0 && free >= 0 ? static_cast<int64_t>(zone) * free : -1;
}

int vmcOpenFile(const char* path, int flags) { return vmc_open(path, flags); }
int zipWrite(int fd, const void* buffer, int length) { return zip_fwrite(fd, buffer, length); }

// One entry per back end: how a routed path or an open descriptor is served.
const Backend kBackends[kBackendCount] = {
    // FIO_PLAIN: the console's file service (USB storage, host, disc, ROM)
    {platform::open, platform::close, platform::read, platform::write, plainLseekWide,
     platform::dopen, platform::dread, platform::dclose, plainMkdir, plainRmdir, plainRemove,
     refuseRename, refuseSetInfo, plainFreeSpace, platform::getstat, platform::rename},
    // FIO_EXTENDED: hard-disk partitions
    {xOpen, platform::xclose, platform::xread, platform::xwrite, xLseek, platform::xdopen,
     platform::xdread, platform::xdclose, xMkdir, platform::xrmdir, platform::xremove,
     platform::xrename, refuseSetInfo, xFreeSpace, platform::xgetstat, xReplace},
    // FIO_ZIP: archives, read-only
    {zip_open, zip_close, zip_read, zipWrite, zip_lseek, zip_dopen, zip_dread, zip_dclose, refuse,
     refuse, refuse, refuseRename, refuseSetInfo, noFreeSpace, noStat, refuseRename},
    // FIO_VMC: card images; path calls go through the card layer's virtual slot
    {vmcOpenFile, vmc_fclose, vmc_read, vmc_write, vmc_lseek, vmc_dopen, vmc_dread, vmc_dclose,
     cardMkdir<-1>, cardRmdir<-1>, cardRemove<-1>, cardRename<-1>, cardSetInfo<-1>,
     cardFreeSpace<-1>, noStat, vmcReplace},
    // FIO_CARD: memory cards; files through the plain service, paths through card requests
    {platform::open, platform::close, platform::read, platform::write, plainLseekWide,
     platform::dopen, platform::dread, platform::dclose, cardMkdir<0>, cardRmdir<0>, cardRemove<0>,
     cardRename<0>, cardSetInfo<0>, cardFreeSpace<0>, platform::getstat, platform::rename},
};

}  // namespace

const Backend& backendTable(int backend) { return kBackends[backend]; }

Routed::~Routed() {
    if (slot >= 0) nhddumount(slot);
}

int nroute(const char* path, Routed& r, ZipListing listing) {
    ensureInit();
    r.slot = -1;
    r.backend = -1;
    r.path[0] = '\0';
    if (!path) return -1;
    const DeviceKind device = deviceOf(path);
    requestDriverFor(path);
    switch (device) {
        case DEV_NESTED:
        case DEV_HDD:
            r.slot = npath(path, nullptr, r.path, listing);
            if (r.slot < 0) return -1;
            if (r.slot >= kFirstVmcSlot) r.backend = FIO_VMC;
            else if (r.slot >= kFirstZipSlot) r.backend = FIO_ZIP;
            else r.backend = FIO_EXTENDED;
            break;
        case DEV_PFS:
        case DEV_SD: r.backend = FIO_EXTENDED; break;
        case DEV_MC: r.backend = FIO_CARD; break;
        case DEV_VMC: r.backend = FIO_VMC; break;
        case DEV_ZIP: r.backend = FIO_ZIP; break;
        case DEV_MISC: return -1;
        default:
            if (!std::strchr(path, ':')) return -1;
            r.backend = FIO_PLAIN;
            break;
    }
    if (r.backend == FIO_EXTENDED && !extendedServiceReady()) {
        r.backend = -1;
        return ERR_NODEV;
    }
    if (r.slot < 0 && !copyText(r.path, sizeof r.path, path)) return ERR_NAMETOOLONG;
    return 0;
}

// ---- Open-file table ----

int nopen(const char* path, int flags) {
    Routed r;
    if (const int e = nroute(path, r); e < 0) return e;
    // Replacing a partition file: some partition drivers do not truncate on open.
    if (r.backend == FIO_EXTENDED && r.slot >= 0 && (flags & kWriteNew) == kWriteNew) platform::xremove(r.path);
    const Backend& b = kBackends[r.backend];
    const int fd = b.open(r.path, flags);
    if (fd < 0) return fd;

    int handle = 1;
    while (handle < kOpenFiles && g_fio.files[handle].fd >= 0) ++handle;
    if (handle == kOpenFiles) {
        b.close(fd);
        return -1;
    }
    g_fio.files[handle] = {fd, r.backend, flags, r.slot};
    r.slot = -1;   // the handle holds the mount now
    return handle;
}

int nclose(int handle) {
    ensureInit();
    if (!validHandle(handle)) return ERR_BADF;
    const OpenFile f = g_fio.files[handle];
    g_fio.files[handle] = {kFree, kFree, 0, kFree};
    // A close can be a file's last write (a card file's table and entry, a host file's
    // flush): its failure is the caller's to see.
    const int closed = kBackends[f.backend].close(f.fd);
    if (f.slot >= 0) nhddumount(f.slot);
    return closed < 0 ? closed : 0;
}

int nread(int handle, void* buffer, int length) {
    if (!validHandle(handle)) return ERR_BADF;
    const OpenFile& f = g_fio.files[handle];
    return kBackends[f.backend].read(f.fd, buffer, length);
}

int nwrite(int handle, const void* buffer, int length) {
    if (!validHandle(handle)) return ERR_BADF;
    const OpenFile& f = g_fio.files[handle];
    return kBackends[f.backend].write(f.fd, buffer, length);
}

namespace {

constexpr int kChunkThreshold = 0x4000;
constexpr int kChunk = 8192;

// Pieces of 8192 bytes and the remainder. A piece that moves less than asked ends the
// transfer: going on would leave a gap in the caller's buffer.
template <typename Buffer, typename Call>
int chunked(int handle, Buffer* buffer, int length, Call call) {
    if (length < kChunkThreshold) return call(handle, buffer, length);
    int total = 0;
    while (total < length) {
        const int piece = length - total >= kChunk ? kChunk : length - total;
        const int n = call(handle, buffer + total, piece);
        if (n < 0) return total > 0 ? total : n;
        total += n;
        if (n < piece) break;
    }
    return total;
}

}  // namespace

int nreadChunked(int handle, void* buffer, int length) {
    return chunked(handle, static_cast<uint8_t*>(buffer), length, nread);
}

int nwriteChunked(int handle, const void* buffer, int length) {
    return chunked(handle, static_cast<const uint8_t*>(buffer), length, nwrite);
}

int64_t nlseek(int handle, int64_t offset, int whence) {
    if (!validHandle(handle)) return -1;
    const OpenFile& f = g_fio.files[handle];
    return kBackends[f.backend].lseek(f.fd, offset, whence);
}

// ---- Files and folders by path ----

namespace {

// Routes a path for a change to it. Of the plain service's devices only USB storage and the
// host take changes; the disc and the ROM refuse them (-1) without asking.
int routeForChange(const char* path, Routed& r) {
    if (const int e = nroute(path, r); e < 0) return e == ERR_NODEV ? e : -1;
    if (r.backend != FIO_PLAIN) return 0;
    const DeviceKind d = deviceOf(path);
    return d == DEV_MASS || d == DEV_HOST ? 0 : -1;
}

}  // namespace

int nremove(const char* path) {
    Routed r;
    if (const int e = routeForChange(path, r); e < 0) return e;
    return kBackends[r.backend].remove(r.path);
}

int nmkdir(const char* parent, const char* name) {
    char path[kPathMax];
    if (!join(path, parent, name)) return ERR_NAMETOOLONG;
    Routed r;
    if (const int e = routeForChange(path, r); e < 0) return e;
    return kBackends[r.backend].mkdir(r.path);
}

int nrmdir(const char* path) {
    Routed r;
    if (const int e = routeForChange(path, r); e < 0) return e;
    return kBackends[r.backend].rmdir(r.path);
}

int nrename(const char* from, const char* to) {
    Routed a, b;
    if (nroute(from, a) < 0 || nroute(to, b) < 0) return -1;
    // A rename never moves an entry to another device or image.
    if (a.backend != b.backend || a.slot != b.slot || deviceUnit(a.path) != deviceUnit(b.path))
        return ERR_XDEV;
    return kBackends[a.backend].rename(a.path, b.path);
}

int ngetstat(const char* path, platform::FileStat* stat) {
    Routed r;
    if (nroute(path, r) < 0) return -1;
    return kBackends[r.backend].getstat(r.path, stat);
}

int nreplace(const char* from, const char* to) {
    Routed a, b;
    if (routeForChange(from, a) < 0 || routeForChange(to, b) < 0) return -1;
    if (a.backend != b.backend || a.slot != b.slot || deviceUnit(a.path) != deviceUnit(b.path))
        return ERR_XDEV;
    return kBackends[a.backend].replace(a.path, b.path);
}

int nsetinfo(const char* path, const McTableEntry* info, unsigned flags) {
    Routed r;
    if (nroute(path, r) < 0) return -1;
    return kBackends[r.backend].setinfo(r.path, info, flags);
}

int64_t nfreespace(const char* path) {
    Routed r;
    if (nroute(path, r) < 0) return -1;
    return kBackends[r.backend].freeSpace(r.path);
}

int nunload() {
    ensureInit();
    for (int h = 1; h < kOpenFiles; ++h)
        if (g_fio.files[h].fd >= 0) nclose(h);
    if (extendedServiceReady()) {
        for (int slot = 0; slot < kFirstZipSlot; ++slot) {
            char point[8];
            std::snprintf(point, sizeof point, "pfs%d:", slot);
            platform::xumount(point);
            platform::dbgprintf("nunload: unmounted %s [%d]\n", point, g_fio.mounts[slot].count);
            g_fio.mounts[slot].count = 0;
            g_fio.mounts[slot].key[0] = '\0';
        }
    }
    return 0;
}

}  // namespace koru
