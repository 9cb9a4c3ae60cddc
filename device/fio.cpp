// The device layer: mount table, path routing, open-file table and the n* file calls over
// the four back ends. Log prefix "fio: ".
#include "device/fio.h"

#include "archive/zip.h"
#include "core/errors.h"
#include "core/path.h"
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

struct MountSlot {
    char key[kMountKeyMax];   // empty: free
    int count;
    Medium* medium;           // the image file of a ZIP or card-image slot
};

struct OpenFile {
    int fdb;     // descriptor * 4 + back end; -1 free
    int flags;
    int slot;    // mount slot held, -1 none
};

struct FioState {
    MountSlot mounts[kMountSlots];
    OpenFile files[kOpenFiles];
    bool initialised;
};

FioState g_fio;

void resetTables() {
    g_fio.files[0] = {kReservedEntry, 0, kFree};
    for (int i = 1; i < kOpenFiles; ++i) g_fio.files[i] = {kFree, 0, kFree};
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
    return handle >= 1 && handle < kOpenFiles && g_fio.files[handle].fdb >= 0;
}

int descriptorOf(int handle) { return g_fio.files[handle].fdb >> 2; }
int backendOf(int handle) { return g_fio.files[handle].fdb & 3; }

void closeOnBackend(int fd, int backend) {
    switch (backend) {
        case FIO_VMC: vmc_fclose(fd); break;
        case FIO_ZIP: zip_close(fd); break;
        case FIO_EXTENDED: platform::xclose(fd); break;
        default: platform::close(fd); break;
    }
}

// Card number or port from the digit at `at`; -1 when it is not a digit.
int digitAt(const char* path, size_t at) {
    if (std::strlen(path) <= at) return -1;
    const unsigned char c = static_cast<unsigned char>(path[at]);
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// Memory-card path parts: port or card number, and the name after the prefix.
bool cardParts(const char* path, bool virtualCard, int* port, const char** name) {
    const size_t prefix = virtualCard ? 5 : 4;
    *port = digitAt(path, prefix - 2);
    if (*port < 0 || std::strlen(path) < prefix || path[prefix - 1] != ':') return false;
    *name = path + prefix;
    return true;
}

// Drain, delete, wait: the card's result.
int cardDelete(int port, int slot, const char* name) {
    mcSync(0, nullptr, nullptr);
    const int started = mcDelete(port, slot, name);
    if (started < 0) return started;
    return mcWaitResult();
}

int cardMkDir(int port, int slot, const char* name) {
    mcSync(0, nullptr, nullptr);
    const int started = mcMkDir(port, slot, name);
    if (started < 0) return started;
    const int r = mcWaitResult();
    return r == MC_ERR_EXISTS ? ERR_EXIST : r;
}

// Routes a partition or nested path; releases the route when it goes out of scope.
struct Route {
    int slot;
    char path[kPathMax];
    explicit Route(const char* p) { slot = npath(p, nullptr, path); }
    ~Route() {
        if (slot >= 0) nhddumount(slot);
    }
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;
};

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

const char* nmountkey(int slot) {
    if (slot < 0 || slot >= kMountSlots || g_fio.mounts[slot].key[0] == '\0') return nullptr;
    return g_fio.mounts[slot].key;
}

int nmountcount(int slot) {
    if (slot < 0 || slot >= kMountSlots) return 0;
    return g_fio.mounts[slot].count;
}

// ---- Mount table ----

int nhddmount(const char* key) {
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
        if (!medium) return mountError(key);
        const bool card = is_vmc_file(image, *medium) != 0;
        const int first = card ? kFirstVmcSlot : kFirstZipSlot;
        const int last = card ? kMountSlots - 1 : kFirstVmcSlot - 1;
        slot = lowestFree(first, last);
        if (slot >= 0) {
            std::memcpy(g_fio.mounts[slot].key, key, length + 1);
            g_fio.mounts[slot].medium = medium;
            const int r = card ? vmc_mount(slot - kFirstVmcSlot, image, medium)
                               : zip_mount(slot - kFirstZipSlot, key, medium);
            if (r >= 0) {
                g_fio.mounts[slot].count = 1;
                platform::dbgprintf("fio: mounted new %s%d [%d]: %s\n", card ? "vmc" : "zip",
                                    slot - first, 1, key);
                return slot;
            }
            g_fio.mounts[slot] = {};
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
        if (g_fio.files[h].fdb >= 0 && g_fio.files[h].slot == slot) ++m.count;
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

int npath(const char* path, char* key, char* routed) {
    ensureInit();
    int slot = -1;
    char k[kMountKeyMax] = "";
    char r[kPathMax] = "";
    if (isNested(path)) {
        const char* last = std::strrchr(path, ':');
        const size_t keyLength = static_cast<size_t>(last - path) + 1;
        if (keyLength < static_cast<size_t>(kMountKeyMax)) {
            std::memcpy(k, path, keyLength);
            k[keyLength] = '\0';
            slot = nhddmount(k);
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

// ---- Open-file table ----

int nopen(const char* path, int flags) {
    ensureInit();
    if (startsWith(path, "mass")) requestUsbMassDriver();

    char routed[kPathMax];
    int slot = -1;
    int backend = FIO_PLAIN;
    int fd = -1;
    bool opened = false;
    bool removeFirst = false;
    if (isNested(path)) {
        slot = npath(path, nullptr, routed);
        if (slot < 0) return -1;
        backend = startsWith(routed, "vmc") ? FIO_VMC : FIO_ZIP;
    } else if (startsWith(path, "hdd0")) {
        slot = npath(path, nullptr, routed);
        removeFirst = slot >= 0 && (flags & 0x602) == 0x602;
    } else if (startsWith(path, "vmc")) {
        copyText(routed, sizeof routed, path);
        backend = FIO_VMC;
    } else {
        fd = platform::open(path, flags);
        opened = true;
    }

    if (!opened) {
        if (backend == FIO_PLAIN) {
            if (extendedServiceReady()) {
                // Replacing a file: some partition drivers do not truncate on open.
                if (removeFirst) platform::xremove(routed);
                fd = platform::xopen(routed, flags, kDirMode);
                backend = FIO_EXTENDED;
            } else {
                fd = ERR_NODEV;
            }
        } else if (backend == FIO_ZIP) {
            fd = zip_open(routed, flags);
        } else {
            fd = vmc_open(routed, flags);
        }
    }
    if (fd < 0) {
        if (slot >= 0) nhddumount(slot);
        return fd;
    }

    int handle = 1;
    while (handle < kOpenFiles && g_fio.files[handle].fdb >= 0) ++handle;
    if (handle == kOpenFiles) {
        closeOnBackend(fd, backend);
        if (slot >= 0) nhddumount(slot);
        return -1;
    }
    g_fio.files[handle] = {fd * 4 + backend, flags, slot};
    return handle;
}

int nclose(int handle) {
    ensureInit();
    if (!validHandle(handle)) return ERR_BADF;
    const int fd = descriptorOf(handle);
    const int backend = backendOf(handle);
    const int slot = g_fio.files[handle].slot;
    g_fio.files[handle] = {kFree, 0, kFree};
    closeOnBackend(fd, backend);
    if (slot >= 0) nhddumount(slot);
    return 0;
}

int nread(int handle, void* buffer, int length) {
    if (!validHandle(handle)) return ERR_BADF;
    const int fd = descriptorOf(handle);
    switch (backendOf(handle)) {
        case FIO_VMC: return vmc_read(fd, buffer, length);
        case FIO_ZIP: return zip_read(fd, buffer, length);
        case FIO_EXTENDED: return platform::xread(fd, buffer, length);
        default: return platform::read(fd, buffer, length);
    }
}

int nwrite(int handle, const void* buffer, int length) {
    if (!validHandle(handle)) return ERR_BADF;
    const int fd = descriptorOf(handle);
    switch (backendOf(handle)) {
        case FIO_VMC: return vmc_write(fd, buffer, length);
        case FIO_ZIP: return zip_fwrite(fd, buffer, length);
        case FIO_EXTENDED: return platform::xwrite(fd, buffer, length);
        default: return platform::write(fd, buffer, length);
    }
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
    const int fd = descriptorOf(handle);
    const int backend = backendOf(handle);
    if (backend == FIO_VMC) return vmc_lseek(fd, offset, whence);
    if (backend == FIO_ZIP) return zip_lseek(fd, offset, whence);
    // Only the ZIP device answers the information queries; the others say "invalid",
    // which is how callers tell a ZIP member from a plain file.
    if (whence < 0 || whence > 2) return ERR_INVAL;
    if (backend == FIO_EXTENDED) {
        // Partitions hold files past 4 GiB: seek with the whole offset.
        const int64_t r = platform::xlseek64(fd, offset, whence);
        return r < 0 ? -1 : r;
    }
    // The plain service works in 32 bits. A file of 2 GiB or more answers -1 to a seek to
    // its end; a second seek 2 GiB before the end gives its size.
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

// ---- Files and folders by path ----

int nremove(const char* path) {
    ensureInit();
    int port;
    const char* name;
    if (isNested(path)) {
        Route route(path);
        return -1;
    }
    if (startsWith(path, "mc")) {
        if (!cardParts(path, false, &port, &name)) return -1;
        return cardDelete(port, 0, name);
    }
    if (startsWith(path, "hdd")) {
        Route route(path);
        if (route.slot < 0) return -1;
        return platform::xremove(route.path);
    }
    if (startsWith(path, "vmc")) {
        if (!cardParts(path, true, &port, &name)) return -1;
        return cardDelete(port, -1, name);
    }
    if (startsWith(path, "mass")) return platform::remove(path);
    return -1;
}

int nmkdir(const char* parent, const char* name) {
    ensureInit();
    char path[kPathMax];
    if (!join(path, parent, name)) return ERR_NAMETOOLONG;
    int port;
    const char* cardName;
    if (isNested(parent)) return -1;
    if (startsWith(parent, "mc")) {
        if (!cardParts(path, false, &port, &cardName)) return -1;
        return cardMkDir(port, 0, cardName);
    }
    if (startsWith(parent, "vmc")) {
        if (!cardParts(path, true, &port, &cardName)) return -1;
        return cardMkDir(port, -1, cardName);
    }
    if (startsWith(parent, "mass")) return platform::mkdir(path);
    if (startsWith(parent, "hdd")) {
        Route route(parent);
        if (route.slot < 0) return -1;
        char target[kPathMax];
        if (!join(target, route.path, name)) return ERR_NAMETOOLONG;
        return platform::xmkdir(target, kDirMode);
    }
    return -1;
}

int nrmdir(const char* path) {
    ensureInit();
    if (isNested(path)) return -1;
    const bool real = startsWith(path, "mc");
    if (real || startsWith(path, "vmc")) {
        char folder[kPathMax];
        const size_t n = std::strlen(path);
        const char* tail = n > 0 && path[n - 1] == '/' ? "" : "/";
        if (!join(folder, path, tail)) return ERR_NAMETOOLONG;
        int port;
        const char* name;
        if (!cardParts(folder, !real, &port, &name)) return -1;
        return cardDelete(port, real ? 0 : -1, name);
    }
    if (startsWith(path, "hdd")) {
        Route route(path);
        if (route.slot < 0) return -1;
        return platform::xrmdir(route.path);
    }
    if (startsWith(path, "mass")) return platform::rmdir(path);
    return -1;
}

int nunload() {
    ensureInit();
    for (int h = 1; h < kOpenFiles; ++h)
        if (g_fio.files[h].fdb >= 0) nclose(h);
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
