// Recursive copy, delete and size, and rename, for the file browser and the host commands.
// Logs "COPY: [%s] to [%s]\n".
#include "filer/fileops.h"

#include "archive/crc32.h"
#include "archive/inflate.h"
#include "archive/zip.h"
#include "core/errors.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "settings/message.h"
#include "filer/filer_alloc.h"
#include "platform/platform.h"

#include <cstdarg>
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

bool keepPacked() { return g_hooks.keepPacked && g_hooks.keepPacked(); }

bool join(char* out, const char* a, const char* b, const char* c = "") {
    const int n = std::snprintf(out, kPathMax, "%s%s%s", a, b, c);
    return n >= 0 && n < kPathMax;
}

// The longest name each destination device takes.
bool nameFits(const char* dst, const char* name) {
    const int most = deviceNameMax(deviceOf(dst));
    return most == 0 || std::strlen(name) <= static_cast<size_t>(most);
}

// Why the last operation failed, when it knows, and what failed (a copy's source path as
// the message line shows it).
const char* g_reason = nullptr;
char g_reasonText[kPathMax + 160];
char g_failed[kPathMax];

int failWith(const char* reason) {
    g_reason = reason;
    return -1;
}

[[gnu::format(printf, 1, 2)]] int failWithf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_reasonText, sizeof g_reasonText, format, args);
    va_end(args);
    return failWith(g_reasonText);
}

// Kilobytes, rounded up, for "how much room is missing".
long kilobytes(int64_t bytes) { return static_cast<long>((bytes + 1023) / 1024); }

// A name from a listing may come from an archive, a card image or a save file: it is used
// in a destination path only when it names one entry in that folder. A '/' or "..", an
// empty name or "." would lead elsewhere, a ':' would make the path look nested (into
// another image), and a backslash separates folders on USB storage and on a PC host.
// Koru's own temporary names are refused too: listings hide them and copies remove them.
const char* unsafeName(const char* dst, const char* name) {
    if (!name[0]) return "an empty name";
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return "the name is \".\" or \"..\"";
    if (std::strchr(name, '/')) return "the name holds a '/'";
    if (std::strchr(name, ':')) return "the name holds a ':'";
    const DeviceKind d = deviceOf(dst);
    if ((d == DEV_MASS || d == DEV_HOST) && std::strchr(name, '\\')) return "the name holds a '\\'";
    if (isKoruTempName(name)) return "the name is the one Koru gives its temporary files";
    return nullptr;
}

// 0 when `name` may be written into `dst`, else the failure with its reason.
int checkName(const char* dst, const char* name) {
    if (const char* why = unsafeName(dst, name))
        return failWithf("%s; it would not name a file in %s, so nothing of it was written", why, dst);
    if (!nameFits(dst, name))
        return failWithf("the name is too long for %s (at most %d bytes)", dst, deviceNameMax(deviceOf(dst)));
    return 0;
}

// A listing buffer of the browser's size; null when it cannot be had. A folder with more
// entries than a listing holds is not worked on in part: null as well, with the reason.
DirEntry* listFolder(const char* folder, int* count, bool withTemp = false) {
    auto* list = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * kListBufferEntries));
    if (!list) return nullptr;
    int n = withTemp ? getDirWithTemp(folder, list) : getDir(folder, list);
    if (n < 0) n = 0;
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
// over the listing cap fails it, and so does a link to a folder when `refuseLinks`. With a
// destination `dst`, every name must also be one that can be written there.
int checkTree(const char* folder, bool refuseLinks, const char* dst = nullptr) {
    int count = 0;
    DirEntry* list = listFolder(folder, &count, !dst);
    if (!list) return -1;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        if (dst && checkName(dst, list[i].name) < 0) {
            char where[kPathMax];
            if (join(where, folder, list[i].name)) copyText(g_failed, sizeof g_failed, where);
            result = -1;
            break;
        }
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
        result = join(inner, child, "/") ? checkTree(inner, refuseLinks, dst) : -1;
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

// Free bytes where `path` lies, or -1 when the device cannot tell.
int64_t roomAt(const char* path) {
    const int64_t room = nfreespace(path);
    return room < 0 ? -1 : room;
}

// Writes the source into the new file `dest`; removes it when that fails.
int writeCopy(const CopySource& s, const char* dest) {
    const int out = nopen(dest, kWriteNew);
    if (out < 0) return failWithf("the file cannot be made on the destination (error %d)", out);
    int64_t left = s.size;
    int result = 0;
    if (s.whole) {
        if (nwriteChunked(out, s.whole, static_cast<int>(s.size)) == s.size) left = 0;
        else result = -1;
    } else if (nlseek(s.in, 0, 0) != 0) {
        result = failWith("the source cannot be read");
    } else {
        while (left > 0 && result == 0) {
            const int want = left < kCopyBufferSize ? static_cast<int>(left) : kCopyBufferSize;
            const int got = nreadChunked(s.in, s.buffer, want);
            if (got <= 0) {
                result = failWith(got < 0 ? "a read from the source failed (damaged, cut short, or a CRC-32 that does not match)"
                                          : "a read from the source failed (is it damaged or cut short?)");
                break;
            }
            if (nwriteChunked(out, s.buffer, got) < got) {
                result = -1;
                break;
            }
            left -= got;
            if (!tick(got)) result = failWith("cancelled");
        }
    }
    // Closing a card file stamps its modified time, so the entry's own times go on after.
    // The close is the file's last write: a failed one fails the copy.
    const int closed = nclose(out);
    if (result == 0 && left == 0) {
        if (closed >= 0) return 0;
        failWithf("the last write to the destination failed when it was closed (error %d)", closed);
    }
    if (!g_reason) {
        // A write fell short: a full device is the usual cause, and worth saying.
        const int64_t room = roomAt(dest);
        if (room >= 0 && room < left) failWith("the destination is full");
        else failWith("a write to the destination failed");
    }
    nremove(dest);
    return -1;
}

// Bytes of the file at `path`, or -1 when there is none.
int64_t existingSize(const char* path) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return -1;
    const int64_t size = nlseek(h, 0, 2);
    nclose(h);
    return size < 0 ? 0 : size;
}

// A new temporary name beside `dest` that nothing there has: the folder part of `dest`
// and Koru's temporary name with a number of this copy's own.
bool tempBeside(const char* dest, char* temp) {
    static uint32_t next = 0;
    if (next == 0) {
        // Runs that follow one another start apart, so one never meets another's file.
        DateTime now{};
        next = clockToRecord(&now) ? toSeconds(now) * 16u + 1u : 1u;
    }
    const char* slash = std::strrchr(dest, '/');
    const char* colon = std::strrchr(dest, ':');
    const char* cut = slash && (!colon || slash > colon) ? slash : colon;
    const int folder = static_cast<int>(cut ? cut - dest + 1 : 0);
    for (int tries = 0; tries < 16; ++tries) {
        char name[kTempNameLength + 1];
        tempName(name, next++);
        const int n = std::snprintf(temp, kPathMax, "%.*s%s", folder, dest, name);
        if (n < 0 || n >= kPathMax) return false;
        platform::FileStat st{};
        if (existingSize(temp) < 0 && ngetstat(temp, &st) != 0) return true;
    }
    return false;
}

// A compressed ZIP member, read whole as the device's gzip stream and unpacked into the
// buffer `unpacked` of `unpackedSize` bytes. 0, or -1 when it cannot be read or decoded.
int unpackMember(int in, int64_t packedSize, uint8_t* packed, uint8_t* unpacked, int64_t unpackedSize) {
    const int got = nreadChunked(in, packed, static_cast<int>(packedSize));
    if (got != packedSize) return failWith("a read from the source failed (is it damaged or cut short?)");
    const int r = gzdecode(unpacked, static_cast<int>(unpackedSize), packed, got);
    platform::dbgprintf("copy: gzdecode: %ld => %ld ( %d )\n", static_cast<long>(packedSize),
                        static_cast<long>(unpackedSize), r);
    // A member that does not decode whole, or not to its CRC-32, is not copied as if it had.
    if (r != 0) return failWith("the archive member does not unpack (it is damaged)");
    const uint32_t crc = crc32_buffer(unpacked, static_cast<size_t>(unpackedSize));
    if (crc != static_cast<uint32_t>(nlseek(in, 3, ZIP_SEEK_QUERY))) {
        platform::dbgprintf("copy: crc32 error (%08X)\n", crc);
        return failWith("the member's CRC-32 does not match: the archive is damaged");
    }
    return 0;
}

// Puts the whole copy at `dest`. It is written beside under a temporary name and renamed
// only when complete, so a failure, a cancel or a run cut short never leaves part of a file
// under the real name, and an old file there stays whole until the new one takes its
// place. Where the device says there is no room for the new copy, nothing is written.
int placeCopy(const CopySource& from, const char* dest) {
    const bool replacing = existingSize(dest) >= 0;
    const int64_t room = roomAt(dest);
    if (room >= 0 && room < from.size) {
        if (replacing)
            return failWithf("not enough room to write the new copy beside the old file: %ld KB more needed; "
                             "the old file was kept", kilobytes(from.size - room));
        return failWithf("not enough room on the destination: %ld KB more needed", kilobytes(from.size - room));
    }
    char temp[kPathMax];
    if (!tempBeside(dest, temp)) return failWith("no temporary name could be had beside the destination");
    if (writeCopy(from, temp) != 0) return -1;
    if (nreplace(temp, dest) < 0) {
        nremove(temp);
        return failWith(replacing ? "the new copy could not take the old file's place; the old file was kept"
                                  : "the finished copy could not be given its name");
    }
    if (!replacing) created(dest, false);
    return 0;
}

// Copies one file (or a whole device) to `target`.
int copyFile(const char* target, const char* source, const DirEntry& e, bool cardInfo) {
    if (sameEntry(source, target)) return failWith("source and destination are the same file");
    if (!tick(0)) return failWith("cancelled");
    const int in = nopen(source, platform::FIO_O_RDONLY);
    if (in < 0) return failWith("the source cannot be opened");
    const int64_t size = nlseek(in, 0, 2);
    if (size < 0 || nlseek(in, 0, 0) != 0) {
        nclose(in);
        return failWith("the source cannot be read");
    }
    char dest[kPathMax];
    copyText(dest, sizeof dest, target);
    // A compressed ZIP member reads as a gzip stream: it is unpacked on the way, unless the
    // browser asks to keep it packed or its buffers cannot be had; then it is kept as the
    // gzip stream, named so.
    uint8_t* packed = nullptr;
    uint8_t* unpacked = nullptr;
    int64_t unpackedSize = 0;
    if (nlseek(in, 0, ZIP_SEEK_QUERY) == 0 && nlseek(in, -1, ZIP_SEEK_QUERY) != 0) {
        unpackedSize = nlseek(in, 1, ZIP_SEEK_QUERY);
        if (!keepPacked() && size < kGzipMaxSize && unpackedSize >= 0 && unpackedSize < kGzipMaxSize) {
            packed = static_cast<uint8_t*>(filerMalloc(static_cast<size_t>(size)));
            unpacked = packed ? static_cast<uint8_t*>(filerMalloc(static_cast<size_t>(unpackedSize ? unpackedSize : 1))) : nullptr;
        }
        if (!unpacked && !join(dest, target, ".gz")) {
            if (packed) filerFree(packed);
            nclose(in);
            return failWith("the name is too long");
        }
    }
    auto* buffer = static_cast<uint8_t*>(filerMalloc(kCopyBufferSize));
    int result = buffer ? 0 : failWith("out of memory");
    if (result == 0 && unpacked && unpackMember(in, size, packed, unpacked, unpackedSize) != 0) result = -1;
    const CopySource from{in, unpacked ? unpackedSize : size, unpacked, buffer};
    if (result == 0) result = placeCopy(from, dest);
    if (result == 0 && cardInfo) setCardInfo(dest, e);
    nclose(in);
    if (buffer) filerFree(buffer);
    if (packed) filerFree(packed);
    if (unpacked) filerFree(unpacked);
    return result;
}

// The destination folder last cleaned of leftovers; forgotten whenever the hooks are set,
// which every paste and copy command does before it starts.
char g_cleaned[kPathMax];

// Removes Koru's temporary files left in `folder` (ending in '/') by a run that was cut
// short. A folder just cleaned is not listed again for the next entry of the same paste.
void removeLeftovers(const char* folder, bool again) {
    if (!again && std::strcmp(g_cleaned, folder) == 0) return;
    copyText(g_cleaned, sizeof g_cleaned, folder);
    int count = 0;
    DirEntry* list = listFolder(folder, &count, true);
    if (!list) return;
    for (int i = 0; i < count; ++i) {
        if (isFolder(list[i]) || !isTempName(list[i].name)) continue;
        char path[kPathMax];
        if (!join(path, folder, list[i].name)) continue;
        platform::dbgprintf("COPY: remove leftover [%s]\n", path);
        nremove(path);
    }
    filerFree(list);
}

bool opensAsFile(const char* path) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return false;
    const bool readable = nlseek(h, 0, 2) >= 0;
    nclose(h);
    return readable;
}

// Whether the copy under way goes from a card's file system to a card's file system (real
// cards, or card images by their vmc device or their file's path): its entries keep their
// times and attributes there, as a save's files must.
bool g_betweenCards;

bool onCardFileSystem(const char* path) {
    if (isMcPath(path)) return true;
    Routed where;
    return deviceOf(path) == DEV_NESTED && nroute(path, where) == 0 && where.backend == FIO_VMC;
}

// Notes what failed (the first, innermost failure of a copy is the one to name).
int failedAt(const char* source) {
    if (!g_failed[0]) copyText(g_failed, sizeof g_failed, source);
    return -1;
}

int copyTree(const char* dst, const char* src, const DirEntry& e, int depth, int clipLength);

// The part of copyTree after the names are known.
int copyNamed(const char* dst, const char* source, const char* target, const char* name, const DirEntry& e,
              bool folder, bool cardInfo, int depth, int clipLength, const char* line) {
    if (!folder) return copyFile(target, source, e, cardInfo);
    char sourceFolder[kPathMax], targetFolder[kPathMax];
    if (!join(sourceFolder, source, "/") || !join(targetFolder, target, "/")) return failWith("the path is too long");
    // A folder copied into itself would keep finding its own copy: compare where both
    // really are (another name of the same device, a link) as well as their names.
    if (startsWith(targetFolder, sourceFolder) || (depth == 0 && insideOf(dst, source)))
        return failWith("a folder cannot be copied into itself");
    const int made = nmkdir(dst, name);
    if (made == ERR_EXIST) {
        if (sameEntry(target, source)) return failWith("a folder cannot be copied into itself");
        if (!g_hooks.overwrite || !g_hooks.overwrite(targetFolder)) return -1;
        show(line);
        // Written into from here on: what a cut-short run left there goes first.
        removeLeftovers(targetFolder, true);
    } else if (made < 0) {
        return failWithf("the folder cannot be made on the destination (error %d)", made);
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

int copyTree(const char* dst, const char* src, const DirEntry& e, int depth, int clipLength) {
    char target[kPathMax], source[kPathMax];
    if (!join(source, src, e.name)) return failWith("the path is too long");
    const size_t sourceLength = std::strlen(source);
    const bool wholeDevice = !std::strchr(source, '/') && sourceLength > 0 && source[sourceLength - 1] == ':';
    // Every name but a device entry's comes from a listing, perhaps of an archive or image:
    // it is checked where it is used, whatever was checked before.
    if (!wholeDevice && checkName(dst, e.name) < 0) return failedAt(source);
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
    if (!join(target, dst, dump ? kMassDumpName : name)) {
        failWith("the path is too long");
        return failedAt(source);
    }

    platform::dbgprintf("COPY: [%s] to [%s]\n", source, target);
    const bool folder = isFolder(e) && !dump;
    char line[kPathMax + 80];
    const size_t skip = clipLength > 0 && static_cast<size_t>(clipLength) <= sourceLength ? static_cast<size_t>(clipLength) : 0;
    std::snprintf(line, sizeof line, "%s %s%c", message(MSG_PASTING), source + skip, folder ? '/' : ' ');
    show(line);

    const bool cardInfo = g_betweenCards;
    const int result = copyNamed(dst, source, target, name, e, folder, cardInfo, depth, clipLength, line);
    return result != 0 ? failedAt(source) : 0;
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
    // Temporary files a cut-short run left go with the folder.
    DirEntry* list = listFolder(inner, &count, true);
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

void setFileOpsHooks(const FileOpsHooks& hooks) {
    g_hooks = hooks;
    g_cleaned[0] = '\0';
}
void setFileOpsWatch(const FileOpsWatch& watch) { g_watch = watch; }

const char* fileOpsReason() { return g_reason; }
const char* fileOpsFailedPath() { return g_failed[0] ? g_failed : nullptr; }

int copyEntry(const char* dst, const char* src, const DirEntry& e, int depth, int clipLength) {
    g_reason = nullptr;
    g_failed[0] = '\0';
    // The whole source tree is listed first: a folder over the listing cap, a link to a
    // folder or a name that cannot be written stops the copy before anything is written.
    char inner[kPathMax];
    char source[kPathMax];
    if (!join(source, src, e.name)) return failWith("the path is too long");
    if (std::strchr(source, '/')) {
        if (checkName(dst, e.name) < 0) return failedAt(source);
        if (isFolder(e)) {
            if (isLink(source)) return failWith("a link to a folder is not followed; nothing was copied");
            if (!join(inner, source, "/") || checkTree(inner, true, dst) < 0) return failedAt(source);
        }
    }
    // What a cut-short run left in the destination goes before anything is written there.
    removeLeftovers(dst, false);
    g_reason = nullptr;
    g_betweenCards = onCardFileSystem(src) && onCardFileSystem(dst);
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
