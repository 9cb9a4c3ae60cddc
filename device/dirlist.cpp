// Directory listing for every device family, the partition list cache, and the clock and
// time conversions. Logs "getDir: %s\n" for nested paths.
#include "device/dirlist.h"

#include "archive/zip.h"
#include "core/errors.h"
#include "device/device.h"
#include "device/drivers.h"
#include "device/fio.h"
#include "device/mcio.h"
#include "platform/platform.h"
#include "vmc/vmc.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

using platform::DirRecord;

constexpr int kPartitionMax = 100;
constexpr int kDiscRecords = 2048;

// Partition names of hdd0:, read once and kept for the run.
struct PartitionCache {
    char names[kPartitionMax][kNameMax];
    int count;
};
PartitionCache g_partitions;

}  // namespace

void dirlistReset() { g_partitions.count = 0; }

namespace {

// The memory-card listing's fixed table, one entry more than a listing keeps so that a
// folder with more entries is known to be cut.
platform::McTableEntry g_mcTable[kMcTableMax + 1];

// Set by every getDir: the listing stopped at its cap with entries left over.
bool g_cut = false;

enum class FolderTest { PlainType, ExtendedBit, CardAttr };

// How one device family reports its entries.
struct StreamRules {
    int (*dopen)(const char*);
    int (*dread)(int, DirRecord*);
    int (*dclose)(int);
    FolderTest folder;
    bool onlyFilesAndFolders;   // skip types other than folder and regular file
    bool wholeTime;             // keep the reserved byte of the modified time
    bool oldYears;              // a year below 1000 counts from 1900
    bool wrapYears;             // a year above 2236 loses 256
    bool cardEntry;             // attribute word and 32-byte names of card images
};

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool recordIsFolder(const DirRecord& r, FolderTest test) {
    switch (test) {
        case FolderTest::PlainType: return (r.stat.mode & platform::FIO_S_IFMT) == platform::FIO_S_IFDIR;
        case FolderTest::ExtendedBit: return (r.stat.mode & platform::XFIO_S_IFDIR) != 0;
        case FolderTest::CardAttr: return (r.stat.attr & ATTR_FOLDER) != 0;
    }
    return false;
}

// Each listing below returns the count, or a negative error when the folder cannot be
// opened (getDir turns that into 0; `koru ls` reports it).
int listStream(const char* path, DirEntry* entries, int capacity, const StreamRules& rules) {
    const int fd = rules.dopen(path);
    if (fd < 0) return fd == ERR_GENERAL ? ERR_NOENT : fd;
    int count = 0;
    DirRecord record;
    while (count < capacity) {
        std::memset(&record, 0, sizeof record);
        if (rules.dread(fd, &record) <= 0) break;
        record.name[sizeof record.name - 1] = '\0';
        const bool folder = recordIsFolder(record, rules.folder);
        if (folder && isDotEntry(record.name)) continue;
        if (rules.onlyFilesAndFolders) {
            const uint32_t type = record.stat.mode & platform::FIO_S_IFMT;
            if (type != platform::FIO_S_IFDIR && type != platform::FIO_S_IFREG) continue;
        }
        DirEntry& e = entries[count];
        e = {};
        if (rules.cardEntry) {
            std::memcpy(e.name, record.name, kCardNameMax);
            e.name[kCardNameMax] = '\0';
            e.attr = static_cast<uint16_t>(record.stat.attr);
            e.created = record.stat.ctime;   // card entries keep their creation time
        } else {
            copyText(e.name, sizeof e.name, record.name);
            e.attr = folder ? ATTR_FOLDER : 0;
        }
        // A card's folder gives its entry count as its size, as on memory cards.
        if (!folder || rules.cardEntry) e.size = static_cast<uint64_t>(record.stat.hisize) << 32 | record.stat.size;
        e.modified = record.stat.mtime;
        if (!rules.wholeTime) e.modified.reserved = 0;
        if (rules.oldYears && e.modified.year < 1000) e.modified.year = static_cast<uint16_t>(e.modified.year + 1900);
        if (rules.wrapYears && e.modified.year > 2236) e.modified.year = static_cast<uint16_t>(e.modified.year - 256);
        e.mtime = toSeconds(e.modified);
        e.index = count;
        ++count;
    }
    // One more read tells whether the folder holds more than the cap.
    while (count == capacity) {
        std::memset(&record, 0, sizeof record);
        if (rules.dread(fd, &record) <= 0) break;
        record.name[sizeof record.name - 1] = '\0';
        if (recordIsFolder(record, rules.folder) && isDotEntry(record.name)) continue;
        g_cut = true;
        break;
    }
    rules.dclose(fd);
    return count;
}

int vmcDopen(const char* p) { return vmc_dopen(p); }
int vmcDread(int fd, DirRecord* r) { return vmc_dread(fd, r); }
int vmcDclose(int fd) { return vmc_dclose(fd); }
int zipDopen(const char* p) { return zip_dopen(p); }
int zipDread(int fd, DirRecord* r) { return zip_dread(fd, r); }
int zipDclose(int fd) { return zip_dclose(fd); }

constexpr StreamRules kUsbRules{platform::dopen, platform::dread, platform::dclose, FolderTest::PlainType,
                                true, false, false, false, false};
constexpr StreamRules kHostRules{platform::dopen, platform::dread, platform::dclose, FolderTest::PlainType,
                                 false, false, true, true, false};
constexpr StreamRules kGenericRules{platform::dopen, platform::dread, platform::dclose,
                                    FolderTest::PlainType, false, false, true, false, false};
constexpr StreamRules kExtendedRules{platform::xdopen, platform::xdread, platform::xdclose,
                                     FolderTest::ExtendedBit, false, true, false, false, false};
constexpr StreamRules kVmcRules{vmcDopen, vmcDread, vmcDclose, FolderTest::CardAttr,
                                false, true, false, false, true};
constexpr StreamRules kZipRules{zipDopen, zipDread, zipDclose, FolderTest::PlainType,
                                false, false, false, false, false};

// A copy of the path without one trailing '/'.
void withoutSlash(char* out, const char* path) {
    copyText(out, kPathMax, path);
    const size_t n = std::strlen(out);
    if (n > 0 && out[n - 1] == '/') out[n - 1] = '\0';
}

// ---- Per device ----

int listMemoryCard(const char* path, DirEntry* entries, int capacity) {
    int port;
    const char* name;
    if (!splitMcPath(path, &port, &name) || deviceOf(path) != DEV_MC) return ERR_NOENT;
    char pattern[kPathMax];
    const int n = std::snprintf(pattern, sizeof pattern, "%s*", name);
    if (n < 0 || n >= kPathMax) return ERR_NAMETOOLONG;
    mcSync(0, nullptr, nullptr);
    if (int r = koru::mcGetDir(port, 0, pattern, 0, kMcTableMax + 1, g_mcTable); r < 0) return r;
    const int listed = mcWaitResult();
    if (listed < 0) return listed;
    if (listed > kMcTableMax) g_cut = true;
    int count = 0;
    for (int i = 0; i < listed && i < kMcTableMax && count < capacity; ++i) {
        const platform::McTableEntry& t = g_mcTable[i];
        DirEntry& e = entries[count];
        e = {};
        std::memcpy(e.name, t.entryName, kCardNameMax);
        e.name[kCardNameMax] = '\0';
        if ((t.attrFile & ATTR_FOLDER) && isDotEntry(e.name)) continue;
        e.attr = t.attrFile;
        e.size = t.fileSizeByte;
        e.created = t.created;
        e.modified = t.modified;
        e.mtime = toSeconds(e.modified);
        e.index = count;
        ++count;
    }
    return count;
}

int listDisc(const char* path, DirEntry* entries, int capacity) {
    requestDiscDriver();
    auto* records = static_cast<platform::CdvdDirEntry*>(
        platform::allocate(sizeof(platform::CdvdDirEntry) * kDiscRecords));
    if (!records) return ERR_NOMEM;
    platform::CDVDRpc_FlushCache();
    const char* inner = std::strlen(path) >= 5 ? path + 5 : "";
    const int listed = platform::CDVDRpc_Getdir(inner, nullptr, 3, records, kDiscRecords, nullptr);
    if (listed < 0) {
        platform::release(records);
        return ERR_NOENT;
    }
    // A full record table may have left records out.
    if (listed >= kDiscRecords) g_cut = true;
    int count = 0;
    int i = 0;
    for (; i < listed && i < kDiscRecords && count < capacity; ++i) {
        const platform::CdvdDirEntry& r = records[i];
        DirEntry& e = entries[count];
        e = {};
        const void* end = std::memchr(r.name, '\0', sizeof r.name);
        const size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - r.name) : sizeof r.name - 1;
        std::memcpy(e.name, r.name, n);
        e.name[n] = '\0';
        const bool folder = (r.flags & 0x02) != 0;
        if (folder && isDotEntry(e.name)) continue;
        e.attr = folder ? ATTR_FOLDER : 0;
        e.size = folder ? 0 : r.size;
        e.index = count;
        ++count;
    }
    for (; i < listed && i < kDiscRecords; ++i) {
        const bool folder = (records[i].flags & 0x02) != 0;
        if (!(folder && (std::strcmp(records[i].name, ".") == 0 || std::strcmp(records[i].name, "..") == 0)))
            g_cut = true;
    }
    platform::release(records);
    return count;
}

int listHost(const char* path, DirEntry* entries, int capacity) {
    char folder[kPathMax];
    if (std::strcmp(path, "host:/") == 0)
        copyText(folder, sizeof folder, "host:");
    else
        withoutSlash(folder, path);
    const int count = listStream(folder, entries, capacity, kHostRules);
    if (count <= 0 || std::strlen(path) <= std::strlen("host:/")) return count;
    // The host's file server may not say which entries are folders: a name without a dot
    // that cannot be opened as a file is taken for one.
    for (int i = 0; i < count; ++i) {
        DirEntry& e = entries[i];
        if (isFolder(e) || extension(e.name)) continue;
        char full[kPathMax];
        const int n = std::snprintf(full, sizeof full, "%s%s", path, e.name);
        if (n < 0 || n >= kPathMax) continue;
        const int h = nopen(full, platform::FIO_O_RDONLY);
        if (h < 0) {
            e.attr = ATTR_FOLDER;
            e.size = 0;
        } else {
            nclose(h);
        }
    }
    return count;
}

bool keepPartition(const char* name) {
    if (startsWith(name, "PP.HDL.")) return false;
    if (!startsWith(name, "__")) return true;
    return std::strcmp(name, "__boot") == 0 || std::strcmp(name, "__common") == 0 ||
           std::strcmp(name, "__sysconf") == 0 || std::strcmp(name, "__system") == 0;
}

// Fills the partition cache. 0, or the error of a hard disk that cannot be listed.
int readPartitions() {
    requestHddDrivers();
    const int fd = platform::xdopen("hdd0:");
    if (fd < 0) return fd == ERR_GENERAL ? ERR_NODEV : fd;
    DirRecord record;
    while (g_partitions.count < kPartitionMax) {
        std::memset(&record, 0, sizeof record);
        if (platform::xdread(fd, &record) <= 0) break;
        record.name[sizeof record.name - 1] = '\0';
        if (record.stat.mode == 0 || (record.stat.attr & 1)) continue;   // empty or a sub-partition
        if (!keepPartition(record.name)) continue;
        copyText(g_partitions.names[g_partitions.count++], kNameMax, record.name);
    }
    platform::xdclose(fd);
    return 0;
}

int listHardDisk(const char* path, DirEntry* entries, int capacity) {
    const int partitions = g_partitions.count == 0 ? readPartitions() : 0;
    if (std::strcmp(path, "hdd0:/") == 0) {
        if (partitions < 0) return partitions;
        int count = 0;
        for (; count < g_partitions.count && count < capacity; ++count) {
            DirEntry& e = entries[count];
            e = {};
            copyText(e.name, sizeof e.name, g_partitions.names[count]);
            e.attr = ATTR_FOLDER;
            e.index = count;
        }
        return count;
    }
    char routed[kPathMax];
    const int slot = npath(path, nullptr, routed);
    if (slot < 0) return ERR_NOENT;
    const int count = listStream(routed, entries, capacity, kExtendedRules);
    nhddumount(slot);
    return count;
}

// A card image or an archive, by its vmc%d: or zip%d: path or by a nested path.
int listImage(const char* path, DirEntry* entries, int capacity, const StreamRules& rules) {
    if (!isNested(path)) return listStream(path, entries, capacity, rules);
    char routed[kPathMax];
    const int slot = npath(path, nullptr, routed);
    if (slot < 0) return ERR_NOENT;
    const int count = listStream(routed, entries, capacity, rules);
    nhddumount(slot);
    return count;
}

}  // namespace

bool getDirCut() { return g_cut; }

int getDir(const char* path, DirEntry* entries) {
    const int n = getDirChecked(path, entries);
    if (n >= 0) return n;
    // Only the disc's missing work buffer is told apart; any other failure lists nothing.
    return n == ERR_NOMEM && deviceOf(path) == DEV_CDFS ? -2 : 0;
}

void tempName(char* out, uint32_t number) {
    std::snprintf(out, kTempNameLength + 1, "~KORU-PART-%08X.TMP", number);
}

namespace {

// `name` from `at` holds eight upper-case hex digits.
bool hexDigitsAt(const char* name, size_t at) {
    for (size_t i = at; i < at + 8; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

bool isTempName(const char* name) {
    constexpr char kHead[] = "~KORU-PART-";
    constexpr size_t kHeadLength = sizeof kHead - 1;
    if (std::strlen(name) != static_cast<size_t>(kTempNameLength) || std::strncmp(name, kHead, kHeadLength) != 0)
        return false;
    return hexDigitsAt(name, kHeadLength) && std::strcmp(name + kHeadLength + 8, ".TMP") == 0;
}

bool isSaveTempName(const char* name) {
    if (std::strlen(name) != 17 || std::strncmp(name, "KORU~", 5) != 0 || !hexDigitsAt(name, 5)) return false;
    for (const char* kind : {".PSU", ".NEW", ".OLD", ".SWP"})
        if (std::strcmp(name + 13, kind) == 0) return true;
    return false;
}

bool isKoruTempName(const char* name) { return isTempName(name) || isSaveTempName(name); }

int getDirChecked(const char* path, DirEntry* entries) { return getDirChecked(path, entries, kMaxDirEntries); }

int getDirChecked(const char* path, DirEntry* entries, int capacity) {
    const int n = getDirWithTemp(path, entries, capacity);
    if (n <= 0) return n;
    // Koru's temporary entries (or ones left by a run that was cut short) are no user's.
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // A folder may carry a copy's temporary name only by the user's doing; a save's
        // import builds its new folder under a name no save has.
        if (isFolder(entries[i]) ? isKoruTempName(entries[i].name) && !isTempName(entries[i].name)
                                 : isKoruTempName(entries[i].name))
            continue;
        if (kept != i) entries[kept] = entries[i];
        entries[kept].index = kept;
        ++kept;
    }
    return kept;
}

int getDirWithTemp(const char* path, DirEntry* entries) { return getDirWithTemp(path, entries, kMaxDirEntries); }

int getDirWithTemp(const char* path, DirEntry* entries, int capacity) {
    g_cut = false;
    if (capacity < 0) capacity = 0;
    if (isNested(path)) {
        platform::dbgprintf("getDir: %s\n", path);
        const int slot = npath(path, nullptr, nullptr);
        // An image that is there but does not mount says why (-37: not a readable archive).
        if (slot < 0) return nmounterror() < 0 ? nmounterror() : ERR_NOENT;
        const int count = slot >= kFirstVmcSlot ? listImage(path, entries, capacity, kVmcRules)
                                                : listImage(path, entries, capacity, kZipRules);
        nhddumount(slot);
        return count;
    }
    switch (deviceOf(path)) {
        case DEV_MC: return listMemoryCard(path, entries, capacity);
        case DEV_HDD: return listHardDisk(path, entries, capacity);
        case DEV_MASS:
            requestUsbMassDriver();
            return listStream(path, entries, capacity, kUsbRules);
        case DEV_CDFS: return listDisc(path, entries, capacity);
        case DEV_HOST: return listHost(path, entries, capacity);
        case DEV_VMC: return listImage(path, entries, capacity, kVmcRules);
        case DEV_SD: return listStream(path, entries, capacity, kExtendedRules);
        default: {
            char folder[kPathMax];
            withoutSlash(folder, path);
            return listStream(folder, entries, capacity, kGenericRules);
        }
    }
}

// ---- Time ----

namespace {

// Days before each month in a four-year cycle starting with a common year (1970).
constexpr int kDaysBefore[48] = {
    0,    31,   59,   90,   120,  151,  181,  212,  243,  273,  304,  334,
    365,  396,  424,  455,  485,  516,  546,  577,  608,  638,  669,  699,
    730,  761,  790,  821,  851,  882,  912,  943,  974,  1004, 1035, 1065,
    1096, 1127, 1155, 1186, 1216, 1247, 1277, 1308, 1339, 1369, 1400, 1430,
};

int fromBcd(uint8_t b) { return (b & 0x0F) + (b >> 4) * 10; }

struct ClockTime {
    int year, month, day, hour, minute, second;
};

bool readClock(ClockTime& t) {
    platform::CdClock clock{};
    if (platform::cdReadClock(&clock) == 0) return false;
    t = {2000 + fromBcd(clock.year), fromBcd(clock.month), fromBcd(clock.day),
         fromBcd(clock.hour), fromBcd(clock.minute), fromBcd(clock.second)};
    return true;
}

}  // namespace

uint32_t toSeconds(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12) return 0;
    // Floor division by 4 as an arithmetic shift; the year is never negative in a record.
    const int days = ((year - 1970) >> 2) * 1461 + day + kDaysBefore[((year + 2) % 4 + 4) % 4 * 12 + month - 1];
    // Unsigned arithmetic: the seconds wrap in 32 bits as the console's do.
    return static_cast<uint32_t>(days) * 86400u + static_cast<uint32_t>(hour) * 3600u +
           static_cast<uint32_t>(minute) * 60u + static_cast<uint32_t>(second) - 86400u - 32400u;
}

uint32_t toSeconds(const DateTime& t) {
    return toSeconds(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

uint32_t unixtimenow() {
    ClockTime t;
    if (!readClock(t)) return 0;
    platform::dbgprintf("unixtimenow: %04d/%02d/%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour,
                        t.minute, t.second);
    return toSeconds(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

int clockToRecord(DateTime* record) {
    ClockTime t;
    if (!readClock(t)) return 0;
    *record = {0, static_cast<uint8_t>(t.second), static_cast<uint8_t>(t.minute),
               static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.day),
               static_cast<uint8_t>(t.month), static_cast<uint16_t>(t.year)};
    return 1;
}

}  // namespace koru
