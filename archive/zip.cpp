// Read-only ZIP archive device: zip0: to zip3:, over a medium the device layer opens.
// Log prefix "zip: ". Stored members read as they lie; compressed members read as a gzip
// stream built on the fly around their deflate data, which the gzip decoder unpacks.
#include "archive/zip.h"

#include "archive/crc32.h"
#include "core/bytes.h"
#include "core/errors.h"
#include "core/counted_alloc.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int kInnerDirectory = 2048;   // central directories up to this size stay in the slot
constexpr int kTailSearch = 1024;       // the end record is looked for in the last 1024 bytes
constexpr int kEndRecord = 22;
constexpr int kCentralHeader = 46;
constexpr int kLocalHeader = 30;
constexpr int kGzipHeader = 10;
constexpr int kNameMax = 255;
// The largest central directory read at mount, as large as the browser's and the viewer's
// allocators allow a block: an end record may claim anything.
constexpr uint32_t kDirectoryCap = 0x1C00000;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrVolume = 0x08;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;   // sizes follow the data; the local header has zeros

CountedAllocator g_alloc = {
    "zip: malloc vaild (ofs: %08X, size: %d) [%d]\n",
    "zip: malloc failed (ofs: %08X, size: %d)\n",
    "zip: free vaild (ofs: %08X) [%d]\n",
    "zip: free failed (ofs: %08X)\n",
    false, 0, 0, 0,
};

struct Handle {
    int64_t position;
    int64_t size;          // as read through the device (a compressed member: its gzip stream)
    int64_t dataOffset;    // -1: no member open
    uint32_t unpacked;
    uint32_t crc;
    uint32_t method;
    uint32_t dosTime;      // time low 16 bits, date high 16 bits
    bool compressed;
    uint32_t mtime;        // seconds since 1970 for the gzip header
    uint32_t packed;       // compressed bytes in the archive
    // A stored member read in order from its start: the CRC-32 of the bytes delivered so
    // far and how many they are (-1 once the reader jumped about).
    uint32_t running;
    int64_t checked;
    char name[kNameMax + 1];   // listing: folder path ending in '/'; member: base name
};

struct Slot {
    char path[256];        // empty: free
    int64_t size;
    uint32_t centralOffset;
    Medium* medium;        // null when not mounted
    uint8_t end[kEndRecord];
    uint8_t inner[kInnerDirectory];
    uint8_t* directory;    // inner, a heap block, or null
    int directorySize;
    ZipListing listing;
    Handle handle;
};

struct ZipState {
    Slot slots[kZipSlots];
    char reason[96];
};

ZipState g_zip;

void refuse(const char* format, const char* detail) {
    std::snprintf(g_zip.reason, sizeof g_zip.reason, format, detail);
    platform::dbgprintf("zip: %s\n", g_zip.reason);
}

void freeDirectory(Slot& s) {
    if (s.directory && s.directory != s.inner) countedFree(g_alloc, s.directory);
    s.directory = nullptr;
    s.directorySize = 0;
}

void clearSlot(Slot& s) {
    freeDirectory(s);
    s.path[0] = '\0';
    s.medium = nullptr;
    s.handle = {};
    s.handle.dataOffset = -1;
}

// The slot of a "zip%d:" path, or -1.
int slotOf(const char* path) {
    if (!path || std::strlen(path) < 5) return -1;
    const int slot = path[3] & 0x0F;
    return slot < kZipSlots ? slot : -1;
}

Slot* mounted(int slot) {
    if (slot < 0 || slot >= kZipSlots || !g_zip.slots[slot].medium) return nullptr;
    return &g_zip.slots[slot];
}

// Days from 1970-01-01 to a civil date.
int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

struct DosTime {
    int second, minute, hour, day, month, year;
};
DosTime splitDos(uint32_t dosTime) {
    const uint32_t time = dosTime & 0xFFFF, date = dosTime >> 16;
    return {static_cast<int>(2 * (time & 0x1F)), static_cast<int>((time >> 5) & 0x3F), static_cast<int>(time >> 11),
            static_cast<int>(date & 0x1F), static_cast<int>((date >> 5) & 0x0F), 1980 + static_cast<int>(date >> 9)};
}

// One central directory header, bounds-checked against the directory.
struct Central {
    uint16_t flags;
    uint16_t method;
    uint32_t dosTime;
    uint32_t crc;
    uint32_t packed;
    uint32_t unpacked;
    uint32_t external;
    uint32_t localOffset;
    const char* name;      // without one leading '/'
    int nameLength;
    int next;              // offset of the next header
};

bool readCentral(const Slot& s, int at, Central* c) {
    if (at < 0 || at + kCentralHeader > s.directorySize) return false;
    const uint8_t* h = s.directory + at;
    if (le32(h) != kCentralSignature) return false;
    const int nameLength = le16(h + 28), extraLength = le16(h + 30), commentLength = le16(h + 32);
    const int next = at + kCentralHeader + nameLength + extraLength + commentLength;
    if (at + kCentralHeader + nameLength > s.directorySize) return false;
    c->flags = le16(h + 8);
    c->method = le16(h + 10);
    c->dosTime = le16(h + 12) | static_cast<uint32_t>(le16(h + 14)) << 16;
    c->crc = le32(h + 16);
    c->packed = le32(h + 20);
    c->unpacked = le32(h + 24);
    c->external = le32(h + 38);
    c->localOffset = le32(h + 42);
    c->name = reinterpret_cast<const char*>(h + kCentralHeader);
    c->nameLength = nameLength;
    if (c->nameLength > 0 && c->name[0] == '/') {
        ++c->name;
        --c->nameLength;
    }
    c->next = next;
    return true;
}

// Folders: the directory attribute, or (archives made on systems without DOS attributes)
// a name ending in '/'.
bool isDirectory(const Central& c) {
    return (c.external & kAttrDirectory) || (c.nameLength > 0 && c.name[c.nameLength - 1] == '/');
}

void fillRecord(const Central& c, const char* name, int nameLength, platform::DirRecord* record) {
    *record = {};
    const bool folder = isDirectory(c);
    record->stat.mode = folder ? platform::FIO_S_IFDIR : platform::FIO_S_IFREG;
    record->stat.attr = c.external & kAttrReadOnly ? 4 : 6;
    record->stat.size = c.unpacked;
    const DosTime t = splitDos(c.dosTime);
    record->stat.mtime = {0, static_cast<uint8_t>(t.second), static_cast<uint8_t>(t.minute), static_cast<uint8_t>(t.hour),
                          static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.month), static_cast<uint16_t>(t.year)};
    record->stat.priv[0] = c.crc;
    std::memcpy(record->name, name, static_cast<size_t>(nameLength));
    record->name[nameLength] = '\0';
}

// Reads from the archive at an absolute offset; bytes read or a negative error.
int readArchive(Slot& s, int64_t offset, void* buffer, int length) {
    if (length <= 0) return 0;
    return s.medium->readAt(offset, buffer, length);
}

}  // namespace

// ---- Mount ----

void zip_init() {
    for (auto& s : g_zip.slots) clearSlot(s);
    g_zip.reason[0] = '\0';
}

void zip_finish() {
    for (auto& s : g_zip.slots) clearSlot(s);
}

const char* zip_reason() { return g_zip.reason; }

int zip_liveBlocks() { return g_alloc.live; }

bool zip_signature(Medium& medium) {
    uint8_t head[4];
    return medium.size() >= 4 && medium.readAt(0, head, 4) == 4 && le32(head) == kLocalSignature;
}

int zip_mount(int slot, const char* path, Medium* medium, ZipListing listing) {
    platform::dbgprintf("zip_mount: zip%d: %s\n", slot, path ? path : "");
    if (slot < 0 || slot >= kZipSlots || g_zip.slots[slot].medium || !medium || !path) return -1;
    g_zip.reason[0] = '\0';
    Slot& s = g_zip.slots[slot];
    clearSlot(s);

    const int64_t size = medium->size();
    if (size < 0) return -1;
    uint8_t tail[kTailSearch];
    const int tailLength = size < kTailSearch ? static_cast<int>(size) : kTailSearch;
    if (medium->readAt(size - tailLength, tail, tailLength) != tailLength) return -1;

    // The end record: at the very end when there is no comment, else the first one found.
    int at = -1;
    if (tailLength >= kEndRecord && le32(tail + tailLength - kEndRecord) == 0x06054B50) {
        at = tailLength - kEndRecord;
    } else {
        for (int i = 0; i + kEndRecord <= tailLength; ++i)
            if (le32(tail + i) == 0x06054B50) {
                at = i;
                break;
            }
    }
    if (at < 0) {
        platform::dbgprintf("zip: not exist 'End of central directory record'.");
        return ZIP_ERR_NOT_ARCHIVE;
    }
    std::memcpy(s.end, tail + at, kEndRecord);
    const uint16_t total = le16(s.end + 10);
    const uint32_t centralSize = le32(s.end + 12);
    const uint32_t centralOffset = le32(s.end + 16);
    platform::dbgprintf("zip: central ofs:%08x, size: %d, total: %d\n", centralOffset, static_cast<int>(centralSize), total);
    // Archives of more than 65,534 members or 4 GiB keep the real values in ZIP64 records.
    if (total == 0xFFFF || centralSize == 0xFFFFFFFFu || centralOffset == 0xFFFFFFFFu) {
        refuse("%s", "ZIP64 archives are not supported");
        return ZIP_ERR_NOT_ARCHIVE;
    }

    // The directory lies before the end record; its size, and the entries it is said to
    // hold, are checked before anything is allocated for it.
    const int64_t endAt = size - tailLength + at;
    if (centralOffset > endAt || centralSize > endAt - static_cast<int64_t>(centralOffset)) {
        refuse("%s", "the central directory lies outside the file (damaged archive)");
        return ZIP_ERR_NOT_ARCHIVE;
    }
    if (centralSize > kDirectoryCap) {
        refuse("%s", "the central directory is too large");
        return ZIP_ERR_NOT_ARCHIVE;
    }
    if (static_cast<uint64_t>(total) * kCentralHeader > centralSize) {
        refuse("%s", "the entry count does not fit the central directory (damaged archive)");
        return ZIP_ERR_NOT_ARCHIVE;
    }

    s.size = size;
    s.centralOffset = centralOffset;
    s.medium = medium;
    const size_t pathLength = std::strlen(path);
    std::snprintf(s.path, sizeof s.path, "%.*s", static_cast<int>(pathLength > 0 && path[pathLength - 1] == ':' ? pathLength - 1 : pathLength), path);
    if (s.path[0] == '\0') std::snprintf(s.path, sizeof s.path, "zip%d", slot);

    // The central directory, read whole (a failed allocation leaves an empty directory).
    const int wanted = static_cast<int>(centralSize);
    s.directory = wanted <= kInnerDirectory ? s.inner : static_cast<uint8_t*>(countedMalloc(g_alloc, static_cast<size_t>(wanted)));
    if (s.directory) {
        const int got = readArchive(s, centralOffset, s.directory, wanted);
        s.directorySize = got > 0 ? got : 0;
    }

    s.listing = listing;
    platform::dbgprintf("zip: root mode: %d\n", static_cast<int>(listing));
    return 0;
}

int zip_umount(int slot) {
    platform::dbgprintf("zip_umount: zip%d:\n", slot);
    if (slot < 0 || slot >= kZipSlots) return 0;
    clearSlot(g_zip.slots[slot]);
    return 0;
}

// ---- Listing ----

int zip_dopen(const char* path) {
    const int slot = slotOf(path);
    Slot* s = mounted(slot);
    if (!s) return -1;
    Handle& h = s->handle;
    h = {};
    h.dataOffset = -1;
    const char* inner = path + 5;
    const size_t n = std::strlen(inner);
    if (n + 2 > sizeof h.name) return -1;
    std::memcpy(h.name, inner, n + 1);
    if (n == 0 || inner[n - 1] != '/') std::memcpy(h.name + n, "/", 2);
    return slot;
}

int zip_dread(int fd, platform::DirRecord* record) {
    Slot* s = mounted(fd);
    if (!s || !record || !s->directory) return 0;
    Handle& h = s->handle;
    const char* prefix = h.name[0] == '/' ? h.name + 1 : h.name;
    const size_t prefixLength = std::strlen(prefix);
    Central c;
    while (h.position < s->directorySize && readCentral(*s, static_cast<int>(h.position), &c)) {
        h.position = c.next;
        if (static_cast<size_t>(c.nameLength) < prefixLength || std::memcmp(c.name, prefix, prefixLength) != 0) continue;
        const char* candidate = c.name + prefixLength;
        int length = c.nameLength - static_cast<int>(prefixLength);
        if (s->listing == ZipListing::Tree) {
            const void* slash = std::memchr(candidate, '/', static_cast<size_t>(length));
            if (slash && static_cast<const char*>(slash) - candidate < length - 1) continue;   // deeper
            if (length > 0 && candidate[length - 1] == '/') --length;                        // a folder entry
        } else if (isDirectory(c)) {
            continue;
        }
        if (length <= 0 || length > kNameMax) continue;
        fillRecord(c, candidate, length, record);
        return 1;
    }
    h.position = s->directorySize;
    return 0;
}

int zip_dclose(int fd) {
    Slot* s = mounted(fd);
    if (s) s->handle.position = 0;
    return 0;
}

// ---- Members ----

int zip_open(const char* path, int flags) {
    if (flags & (platform::FIO_O_WRONLY | platform::FIO_O_APPEND | platform::FIO_O_CREAT | platform::FIO_O_TRUNC)) return -1;
    const int slot = slotOf(path);
    Slot* s = mounted(slot);
    if (!s || !s->directory || s->directorySize == 0) return -1;
    g_zip.reason[0] = '\0';
    const char* wanted = path + 5;
    if (wanted[0] == '/') ++wanted;
    const size_t wantedLength = std::strlen(wanted);

    Central c;
    int at = 0;
    for (;;) {
        if (!readCentral(*s, at, &c)) return -1;
        at = c.next;
        if (static_cast<size_t>(c.nameLength) == wantedLength && std::memcmp(c.name, wanted, wantedLength) == 0 &&
            !(c.external & (kAttrVolume | kAttrDirectory)))
            break;
    }
    if (c.flags & kFlagEncrypted) {
        refuse("%s", "encrypted members are not supported");
        return -1;
    }
    if (c.method != 0 && c.method != 8 && c.method != 9) {
        char method[16];
        std::snprintf(method, sizeof method, "%u", c.method);
        refuse("compression method %s is not supported (only stored, deflate and Deflate64)", method);
        return -1;
    }
    uint8_t local[kLocalHeader];
    if (readArchive(*s, c.localOffset, local, kLocalHeader) != kLocalHeader || le32(local) != kLocalSignature) return -1;
    uint32_t packed = le32(local + 18), unpacked = le32(local + 22);
    // Members written with a trailing data descriptor have zero sizes here; the central
    // directory has the real ones.
    if (le16(local + 6) & kFlagDescriptor) {
        packed = c.packed;
        unpacked = c.unpacked;
    }
    if (packed == 0xFFFFFFFFu || unpacked == 0xFFFFFFFFu) {
        refuse("%s", "ZIP64 members are not supported");
        return -1;
    }

    Handle& h = s->handle;
    h = {};
    h.compressed = c.method != 0;
    const char* slash = std::strrchr(wanted, '/');
    const char* base = slash ? slash + 1 : wanted;
    const size_t baseLength = std::strlen(base);
    if (baseLength >= 1 && baseLength <= kNameMax) std::memcpy(h.name, base, baseLength + 1);
    h.unpacked = unpacked;
    h.packed = packed;
    h.size = static_cast<int64_t>(packed) + (h.compressed ? static_cast<int64_t>(std::strlen(h.name)) + 19 : 0);
    h.dataOffset = static_cast<int64_t>(c.localOffset) + kLocalHeader + le16(local + 26) + le16(local + 28);
    h.crc = c.crc;
    h.method = c.method;
    h.dosTime = c.dosTime;
    const DosTime t = splitDos(c.dosTime);
    const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
    const int day = t.day >= 1 ? t.day : 1;
    h.mtime = static_cast<uint32_t>(daysFromCivil(t.year, month, day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second);
    h.position = 0;
    return slot;
}

int zip_read(int fd, void* buffer, int length) {
    Slot* s = mounted(fd);
    if (!s || s->handle.dataOffset < 0) return -1;
    Handle& h = s->handle;
    if (length <= 0 || h.position >= h.size) return 0;
    if (h.position < 0) h.position = 0;
    if (length > h.size - h.position) length = static_cast<int>(h.size - h.position);
    auto* out = static_cast<uint8_t*>(buffer);
    if (!h.compressed) {
        const int n = readArchive(*s, h.dataOffset + h.position, out, length);
        if (n <= 0) return n;
        // Read in order to its end, a member whose bytes do not give its CRC-32 fails there
        // (and again at every retry), so that a copy of it is never taken as whole.
        if (h.checked == h.position) {
            const uint32_t crc = crc32_update(h.running, out, static_cast<size_t>(n));
            if (h.position + n == h.size && crc != h.crc) {
                platform::dbgprintf("zip: %s: crc32 error (%08X, stored %08X)\n", h.name, crc, h.crc);
                return ERR_IO;
            }
            h.running = crc;
            h.checked += n;
        } else {
            h.checked = -1;
        }
        h.position += n;
        return n;
    }

    // The gzip stream: header, name and its zero, the deflate data, CRC-32 and size.
    const int64_t nameEnd = kGzipHeader + static_cast<int64_t>(std::strlen(h.name)) + 1;
    const int64_t dataEnd = nameEnd + h.packed;
    uint8_t head[kGzipHeader] = {0x1F, 0x8B, static_cast<uint8_t>(h.method), 0x08, 0, 0, 0, 0, 0, 0};
    putLe32(head + 4, h.mtime);
    uint8_t trailer[8];
    putLe32(trailer, h.crc);
    putLe32(trailer + 4, h.unpacked);
    int done = 0;
    while (done < length) {
        const int64_t p = h.position;
        int n;
        if (p < kGzipHeader) {
            n = static_cast<int>(kGzipHeader - p < length - done ? kGzipHeader - p : length - done);
            std::memcpy(out + done, head + p, static_cast<size_t>(n));
        } else if (p < nameEnd) {
            n = static_cast<int>(nameEnd - p < length - done ? nameEnd - p : length - done);
            std::memcpy(out + done, h.name + (p - kGzipHeader), static_cast<size_t>(n));   // the zero included
        } else if (p < dataEnd) {
            const int want = static_cast<int>(dataEnd - p < length - done ? dataEnd - p : length - done);
            n = readArchive(*s, h.dataOffset + (p - nameEnd), out + done, want);
            if (n <= 0) return done > 0 ? done : n;
        } else {
            n = static_cast<int>(h.size - p < length - done ? h.size - p : length - done);
            std::memcpy(out + done, trailer + (p - dataEnd), static_cast<size_t>(n));
        }
        done += n;
        h.position += n;
    }
    return done;
}

int64_t zip_lseek(int fd, int64_t offset, int whence) {
    Slot* s = mounted(fd);
    if (!s) return ERR_INVAL;
    Handle& h = s->handle;
    if (whence == ZIP_SEEK_QUERY) {
        switch (offset) {
            case -1: return h.compressed ? 1 : 0;
            case 0: return 0;
            case 1: return h.unpacked;
            case 2: return h.method;
            case 3: return h.crc;
            case 4: return h.dosTime;
            default: return 0;
        }
    }
    int64_t position;
    if (whence == 0) {
        if (offset < 0) return h.unpacked;
        position = offset;
    } else if (whence == 1) {
        position = h.position + offset;
    } else if (whence == 2) {
        position = h.size + offset;
    } else {
        return ERR_INVAL;
    }
    h.position = position < 0 ? 0 : position;
    if (h.position == 0) {   // reading from the start again checks the CRC-32 again
        h.running = 0;
        h.checked = 0;
    }
    return h.position;
}

int zip_close(int fd) {
    Slot* s = mounted(fd);
    if (!s || s->handle.dataOffset < 0) return -1;
    s->handle.dataOffset = -1;
    return 0;
}

int zip_fwrite(int, const void*, int) {
    platform::dbgprintf("zip_fwrite: called");
    return -1;
}

}  // namespace koru
