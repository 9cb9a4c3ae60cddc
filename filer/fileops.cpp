// Recursive copy, delete and size, and rename, for the file browser and the host commands.
// Logs "COPY: [%s] to [%s]\n".
#include "filer/fileops.h"

#include "archive/inflate.h"
#include "archive/zip.h"
#include "core/pads.h"
#include "core/errors.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "settings/message.h"
#include "filer/filer_alloc.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int kWriteNew = platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC;   // 0x602
constexpr unsigned kAllInfo = 0xFFFF;

FileOpsHooks g_hooks;
FileOpsWatch g_watch;

// False when the watcher cancels.
bool tick(int64_t bytes) { return !g_watch.progress || g_watch.progress(bytes); }

void created(const char* path, bool folder) {
    if (g_watch.created) g_watch.created(path, folder);
}

void show(const char* line) {
    if (g_hooks.message) g_hooks.message(line);
}

bool join(char* out, const char* a, const char* b, const char* c = "") {
    const int n = std::snprintf(out, kPathMax, "%s%s%s", a, b, c);
    return n >= 0 && n < kPathMax;
}

// The longest name each destination device takes.
bool nameFits(const char* dst, const char* name) {
    const int most = deviceNameMax(deviceOf(dst));
    return most == 0 || std::strlen(name) <= static_cast<size_t>(most);
}

// Why the last operation failed, when it knows.
const char* g_reason = nullptr;

int failWith(const char* reason) {
    g_reason = reason;
    return -1;
}

// A listing buffer of the browser's size; null when it cannot be had. A folder with more
// entries than a listing holds is not worked on in part: null as well, with the reason.
DirEntry* listFolder(const char* folder, int* count) {
    auto* list = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * kListBufferEntries));
    if (!list) return nullptr;
    const int n = getDir(folder, list);
    if (getDirCut()) {
        filerFree(list);
        failWith("a folder holds more than 2046 entries, more than one listing holds; nothing was done");
        return nullptr;
    }
    *count = n > 0 ? n : 0;
    return list;
}

// The entry at `path` is a link (walks over folders never follow one).
bool isLink(const char* path) {
    platform::FileStat st{};
    return ngetstat(path, &st) == 0 && (st.attr & platform::STAT_ATTR_LINK) != 0;
}

// True when both paths name one file or folder (the device can tell and they match).
bool sameEntry(const char* a, const char* b) {
    platform::FileStat sa{}, sb{};
    return ngetstat(a, &sa) == 0 && ngetstat(b, &sb) == 0 && platform::sameIdentity(sa, sb);
}

// True when `folder` (ending in '/') or a folder above it is `source`: a copy would land
// inside what it copies.
bool insideOf(const char* folder, const char* source) {
    char path[kPathMax];
    copyText(path, sizeof path, folder);
    platform::FileStat src{};
    if (ngetstat(source, &src) != 0 || !platform::statIdentityKnown(src)) return false;
    for (;;) {
        platform::FileStat st{};
        if (ngetstat(path, &st) == 0 && platform::sameIdentity(st, src)) return true;
        // Up one folder: cut at the '/' before the last component.
        size_t n = std::strlen(path);
        while (n > 0 && path[n - 1] == '/') --n;
        while (n > 0 && path[n - 1] != '/' && path[n - 1] != ':') --n;
        if (n == 0 || path[n - 1] == ':') return false;
        path[n] = '\0';
    }
}

// Lists the whole tree under `folder` (ending in '/') before anything changes: a folder
// over the listing cap fails it, and so does a link to a folder when `refuseLinks`.
int checkTree(const char* folder, bool refuseLinks) {
    int count = 0;
    DirEntry* list = listFolder(folder, &count);
    if (!list) return -1;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        if (!isFolder(list[i])) continue;
        char child[kPathMax];
        if (!join(child, folder, list[i].name)) {
            result = -1;
            break;
        }
        if (isLink(child)) {
            if (refuseLinks) result = failWith("a link to a folder is not followed; nothing was copied");
            continue;
        }
        char inner[kPathMax];
        result = join(inner, child, "/") ? checkTree(inner, refuseLinks) : -1;
    }
    filerFree(list);
    return result;
}

// Gives the card entry at `path` the times, size, attributes and name of `e`.
void setCardInfo(const char* path, const DirEntry& e) {
    platform::McTableEntry info{};
    info.created = e.created;
    info.modified = e.modified;
    info.fileSizeByte = static_cast<uint32_t>(e.size);
    info.attrFile = e.attr;
    std::memcpy(info.entryName, e.name, sizeof info.entryName);
    nsetinfo(path, &info, kAllInfo);
}

// Where a copy's bytes come from: the open source file read piece by piece through
// `buffer`, or a whole buffer already unpacked.
struct CopySource {
    int in;
    int64_t size;
    const uint8_t* whole;
    uint8_t* buffer;
};

// Writes the source into the new file `dest`; removes it when that fails.
int writeCopy(const CopySource& s, const char* dest) {
    const int out = nopen(dest, kWriteNew);
    if (out < 0) return -1;
    int64_t left = s.size;
    if (s.whole) {
        if (nwriteChunked(out, s.whole, static_cast<int>(s.size)) == s.size) left = 0;
    } else {
        if (nlseek(s.in, 0, 0) != 0) left = -1;
        while (left > 0) {
            const int want = left < kCopyBufferSize ? static_cast<int>(left) : kCopyBufferSize;
            const int got = nreadChunked(s.in, s.buffer, want);
            if (got <= 0) break;
            if (nwriteChunked(out, s.buffer, got) < got) break;
            left -= got;
            if (!tick(got)) {
                failWith("cancelled");
                break;
            }
        }
    }
    // Closing a card file stamps its modified time, so the entry's own times go on after.
    nclose(out);
    if (left != 0) {
        nremove(dest);
        return -1;
    }
    return 0;
}

// Bytes of the file at `path`, or -1 when there is none.
int64_t existingSize(const char* path) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return -1;
    const int64_t size = nlseek(h, 0, 2);
    nclose(h);
    return size < 0 ? 0 : size;
}

// Room kept free beyond a file's bytes for its entry on the device.
constexpr int64_t kEntrySlack = 2048;

// A compressed ZIP member, read whole as the device's gzip stream and unpacked into the
// buffer `unpacked` of `unpackedSize` bytes. 0, or -1 when it cannot be read or decoded.
int unpackMember(int in, int64_t packedSize, uint8_t* packed, uint8_t* unpacked, int64_t unpackedSize) {
    const int got = nreadChunked(in, packed, static_cast<int>(packedSize));
    if (got != packedSize) return -1;
    const int r = gzdecode(unpacked, static_cast<int>(unpackedSize), packed, got);
    platform::dbgprintf("copy: gzdecode: %ld => %ld ( %d )\n", static_cast<long>(packedSize),
                        static_cast<long>(unpackedSize), r);
    // A member that does not decode whole is not copied as if it had.
    return r == 0 ? 0 : -1;
}

// Copies one file (or a whole device) to `target`. A new file that fails is removed; an
// existing file is replaced only by a whole copy: written beside it under a temporary name
// and renamed over it, or, where the device has no room for both, overwritten in place
// after the room was checked.
int copyFile(const char* target, const char* source, const DirEntry& e, bool cardInfo) {
    if (sameEntry(source, target)) return failWith("source and destination are the same file");
    if (!tick(0)) return failWith("cancelled");
    const int in = nopen(source, platform::FIO_O_RDONLY);
    if (in < 0) return -1;
    const int64_t size = nlseek(in, 0, 2);
    if (size < 0 || nlseek(in, 0, 0) != 0) {
        nclose(in);
        return -1;
    }
    char dest[kPathMax];
    copyText(dest, sizeof dest, target);
    // A compressed ZIP member reads as a gzip stream: it is unpacked on the way, unless R1
    // is held or its buffers cannot be had; then it is kept as the gzip stream, named so.
    uint8_t* packed = nullptr;
    uint8_t* unpacked = nullptr;
    int64_t unpackedSize = 0;
    if (nlseek(in, 0, ZIP_SEEK_QUERY) == 0 && nlseek(in, -1, ZIP_SEEK_QUERY) != 0) {
        unpackedSize = nlseek(in, 1, ZIP_SEEK_QUERY);
        if (!(pads.pressed & PAD_R1) && size < kGzipMaxSize && unpackedSize >= 0 && unpackedSize < kGzipMaxSize) {
            packed = static_cast<uint8_t*>(filerMalloc(static_cast<size_t>(size)));
            unpacked = packed ? static_cast<uint8_t*>(filerMalloc(static_cast<size_t>(unpackedSize ? unpackedSize : 1))) : nullptr;
        }
        if (!unpacked && !join(dest, target, ".gz")) {
            if (packed) filerFree(packed);
            nclose(in);
            return -1;
        }
    }
    auto* buffer = static_cast<uint8_t*>(filerMalloc(kCopyBufferSize));
    int result = buffer ? 0 : -1;
    if (result == 0 && unpacked && unpackMember(in, size, packed, unpacked, unpackedSize) != 0) result = -1;
    const CopySource from{in, unpacked ? unpackedSize : size, unpacked, buffer};
    if (result == 0) {
        const int64_t oldSize = existingSize(dest);
        if (oldSize < 0) {
            result = writeCopy(from, dest);
            if (result == 0) created(dest, false);
        } else {
            char temp[kPathMax];
            const char* slash = std::strrchr(dest, '/');
            const char* colon = std::strrchr(dest, ':');
            const char* cut = slash && (!colon || slash > colon) ? slash : colon;
            const int free = static_cast<int>(cut ? cut - dest + 1 : 0);
            const int n = std::snprintf(temp, sizeof temp, "%.*s%s", free, dest, kCopyTempName);
            const int64_t room = nfreespace(dest);
            if (n < 0 || n >= kPathMax) {
                result = -1;
            } else if (room < 0 || room >= from.size + kEntrySlack) {
                result = writeCopy(from, temp);
                if (result == 0 && nreplace(temp, dest) < 0) {
                    nremove(temp);
                    result = failWith("the new copy could not take the old file's place; the old file was kept");
                }
            } else if (room + oldSize >= from.size) {
                result = writeCopy(from, dest);
            } else {
                result = failWith("not enough room on the destination; the old file was kept");
            }
        }
    }
    if (result == 0 && cardInfo) setCardInfo(dest, e);
    nclose(in);
    if (buffer) filerFree(buffer);
    if (packed) filerFree(packed);
    if (unpacked) filerFree(unpacked);
    return result;
}

bool opensAsFile(const char* path) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return false;
    const bool readable = nlseek(h, 0, 2) >= 0;
    nclose(h);
    return readable;
}

int copyTree(const char* dst, const char* src, const DirEntry& e, int depth, int clipLength) {
    if (!nameFits(dst, e.name)) return -1;
    char target[kPathMax], source[kPathMax];
    if (!join(source, src, e.name)) return -1;
    const size_t sourceLength = std::strlen(source);
    const bool wholeDevice = !std::strchr(source, '/') && sourceLength > 0 && source[sourceLength - 1] == ':';
    // A USB device that opens as one file is dumped whole; any other device (or a USB
    // device without raw access) is copied as a folder named without its colon, since a
    // colon makes a name that no path can reach again.
    const bool dump = wholeDevice && deviceOf(source) == DEV_MASS && opensAsFile(source);
    char name[kPathMax];
    copyText(name, sizeof name, e.name);
    if (wholeDevice && !dump) {
        const size_t n = std::strlen(name);
        if (n > 0 && name[n - 1] == ':') name[n - 1] = 0;
    }
    if (!join(target, dst, dump ? kMassDumpName : name)) return -1;

    platform::dbgprintf("COPY: [%s] to [%s]\n", source, target);
    const bool folder = isFolder(e) && !dump;
    char line[kPathMax + 80];
    const size_t skip = clipLength > 0 && static_cast<size_t>(clipLength) <= sourceLength ? static_cast<size_t>(clipLength) : 0;
    std::snprintf(line, sizeof line, "%s %s%c", message(MSG_PASTING), source + skip, folder ? '/' : ' ');
    show(line);

    const bool cardInfo = isMcPath(src) && isMcPath(dst);
    if (!folder) return copyFile(target, source, e, cardInfo);

    char sourceFolder[kPathMax], targetFolder[kPathMax];
    if (!join(sourceFolder, source, "/") || !join(targetFolder, target, "/")) return -1;
    // A folder copied into itself would keep finding its own copy: compare where both
    // really are (another name of the same device, a link) as well as their names.
    if (startsWith(targetFolder, sourceFolder) || (depth == 0 && insideOf(dst, source)))
        return failWith("a folder cannot be copied into itself");
    const int made = nmkdir(dst, name);
    if (made == ERR_EXIST) {
        if (sameEntry(target, source)) return failWith("a folder cannot be copied into itself");
        if (!g_hooks.overwrite || !g_hooks.overwrite(targetFolder)) return -1;
        show(line);
    } else if (made < 0) {
        return -1;
    } else {
        created(target, true);
    }
    int count = 0;
    DirEntry* list = listFolder(sourceFolder, &count);
    if (!list) return -1;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i)
        result = copyTree(targetFolder, sourceFolder, list[i], depth + 1, clipLength);
    filerFree(list);
    if (result != 0) return -1;
    if (cardInfo) setCardInfo(target, e);
    return 0;
}

int deleteTree(const char* folder, const DirEntry& e) {
    char path[kPathMax];
    if (!join(path, folder, e.name)) return -1;
    if (!isFolder(e)) return nremove(path) < 0 ? -1 : 0;
    // A link to a folder goes as the link; what it leads to stays.
    if (isLink(path)) return nrmdir(path) < 0 ? -1 : 0;
    char inner[kPathMax];
    if (!join(inner, path, "/")) return -1;
    int count = 0;
    DirEntry* list = listFolder(inner, &count);
    if (!list) return -1;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) result = deleteTree(inner, list[i]);
    filerFree(list);
    if (result != 0) return -1;
    return nrmdir(path) < 0 ? -1 : 0;
}

// The folder `folder` + `name` + '/' of a folder entry that is not a link, or false.
bool walkedFolder(char* inner, const char* folder, const DirEntry& e) {
    char path[kPathMax];
    return isFolder(e) && join(path, folder, e.name) && !isLink(path) && join(inner, path, "/");
}

}  // namespace

void setFileOpsHooks(const FileOpsHooks& hooks) { g_hooks = hooks; }
void setFileOpsWatch(const FileOpsWatch& watch) { g_watch = watch; }

const char* fileOpsReason() { return g_reason; }

int copyEntry(const char* dst, const char* src, const DirEntry& e, int depth, int clipLength) {
    g_reason = nullptr;
    // The whole source tree is listed first: a folder over the listing cap or a link to a
    // folder stops the copy before anything is written.
    char inner[kPathMax];
    char source[kPathMax];
    if (!join(source, src, e.name)) return -1;
    if (std::strchr(source, '/') && isFolder(e)) {
        if (isLink(source)) return failWith("a link to a folder is not followed; nothing was copied");
        if (!join(inner, source, "/") || checkTree(inner, true) < 0) return -1;
    }
    return copyTree(dst, src, e, depth, clipLength);
}

int deleteEntry(const char* folder, const DirEntry& e) {
    g_reason = nullptr;
    char inner[kPathMax];
    if (walkedFolder(inner, folder, e) && checkTree(inner, false) < 0) return -1;
    return deleteTree(folder, e);
}

int64_t sizeOf(const char* folder, const DirEntry& e) {
    g_reason = nullptr;
    char path[kPathMax];
    if (!join(path, folder, e.name)) return -1;
    if (!isFolder(e)) {
        const int h = nopen(path, platform::FIO_O_RDONLY);
        if (h < 0) return -1;
        const int64_t size = nlseek(h, 0, 2);
        nclose(h);
        return size;
    }
    char inner[kPathMax];
    // A link to a folder counts as nothing: its contents are elsewhere.
    if (!walkedFolder(inner, folder, e)) return 0;
    int count = 0;
    DirEntry* list = listFolder(inner, &count);
    if (!list) return -1;
    int64_t total = 0;
    for (int i = 0; i < count && total >= 0; ++i) {
        const int64_t part = sizeOf(inner, list[i]);
        total = part < 0 ? -1 : total + part;
    }
    filerFree(list);
    return total;
}

int rename(const char* folder, const DirEntry& e, const char* newName) {
    const DeviceKind d = deviceOf(folder);
    if (!isCardDevice(d) && d != DEV_HDD && d != DEV_NESTED) return -1;
    // A new name stays in the entry's folder: a '/' or ':' would name another place.
    if (!newName[0] || std::strpbrk(newName, "/:")) return ERR_INVAL;
    char from[kPathMax], to[kPathMax];
    if (!join(from, folder, e.name) || !join(to, folder, newName)) return ERR_NAMETOOLONG;
    return nrename(from, to);
}

}  // namespace koru
