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
#include "display/message.h"
#include "filer/filer_alloc.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int kWriteNew = platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC;   // 0x602
constexpr unsigned kAllInfo = 0xFFFF;

FileOpsHooks g_hooks;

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

// A listing buffer of the browser's size; null when it cannot be had.
DirEntry* listFolder(const char* folder, int* count) {
    auto* list = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * kListBufferEntries));
    if (!list) return nullptr;
    const int n = getDir(folder, list);
    *count = n > 0 ? n : 0;
    return list;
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

// Copies one file (or a whole device) to `target`; removes what it wrote when it fails.
int copyFile(const char* target, const char* source, const DirEntry& e, bool cardInfo) {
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
            if (!unpacked && packed) {
                filerFree(packed);
                packed = nullptr;
            }
        }
        if (!unpacked && !join(dest, target, ".gz")) {
            nclose(in);
            return -1;
        }
    }
    if (unpacked && unpackMember(in, size, packed, unpacked, unpackedSize) != 0) {
        filerFree(packed);
        filerFree(unpacked);
        nclose(in);
        return -1;
    }
    const int out = nopen(dest, kWriteNew);
    if (out < 0) {
        if (unpacked) {
            filerFree(packed);
            filerFree(unpacked);
        }
        nclose(in);
        return -1;
    }
    int64_t left;
    uint8_t* buffer = nullptr;
    if (unpacked) {
        left = nwriteChunked(out, unpacked, static_cast<int>(unpackedSize)) == unpackedSize ? 0 : -1;
        filerFree(packed);
        filerFree(unpacked);
    } else {
        buffer = static_cast<uint8_t*>(filerMalloc(kCopyBufferSize));
        left = buffer ? size : -1;
        while (left > 0) {
            const int want = left < kCopyBufferSize ? static_cast<int>(left) : kCopyBufferSize;
            const int got = nreadChunked(in, buffer, want);
            if (got <= 0) break;
            if (nwriteChunked(out, buffer, got) < got) break;
            left -= got;
        }
    }
    if (left != 0) {
        nclose(out);
        nremove(dest);
        nclose(in);
        if (buffer) filerFree(buffer);
        return -1;
    }
    // Closing a card file stamps its modified time, so the entry's own times go on after.
    nclose(out);
    if (cardInfo) setCardInfo(dest, e);
    nclose(in);
    if (buffer) filerFree(buffer);
    return 0;
}

}  // namespace

void setFileOpsHooks(const FileOpsHooks& hooks) { g_hooks = hooks; }

int copyEntry(const char* dst, const char* src, const DirEntry& e, int depth, int clipLength) {
    if (!nameFits(dst, e.name)) return -1;
    char target[kPathMax], source[kPathMax];
    if (!join(source, src, e.name)) return -1;
    const size_t sourceLength = std::strlen(source);
    const bool dump = deviceOf(source) == DEV_MASS && !std::strchr(source, '/') && sourceLength > 0 &&
                      source[sourceLength - 1] == ':';
    if (!join(target, dst, dump ? kMassDumpName : e.name)) return -1;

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
    // A folder copied into itself would keep finding its own copy.
    if (startsWith(targetFolder, sourceFolder)) return -1;
    const int made = nmkdir(dst, e.name);
    if (made == ERR_EXIST) {
        if (!g_hooks.overwrite || !g_hooks.overwrite(targetFolder)) return -1;
        show(line);
    } else if (made < 0) {
        return -1;
    }
    int count = 0;
    DirEntry* list = listFolder(sourceFolder, &count);
    if (!list) return -1;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i)
        result = copyEntry(targetFolder, sourceFolder, list[i], depth + 1, clipLength);
    filerFree(list);
    if (result != 0) return -1;
    if (cardInfo) setCardInfo(target, e);
    return 0;
}

int deleteEntry(const char* folder, const DirEntry& e) {
    char path[kPathMax];
    if (!join(path, folder, e.name)) return -1;
    if (!isFolder(e)) return nremove(path) < 0 ? -1 : 0;
    char inner[kPathMax];
    if (!join(inner, path, "/")) return -1;
    int count = 0;
    DirEntry* list = listFolder(inner, &count);
    if (!list) return -1;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) result = deleteEntry(inner, list[i]);
    filerFree(list);
    if (result != 0) return -1;
    return nrmdir(path) < 0 ? -1 : 0;
}

int64_t sizeOf(const char* folder, const DirEntry& e) {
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
    if (!join(inner, path, "/")) return -1;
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
    char from[kPathMax], to[kPathMax];
    if (!join(from, folder, e.name) || !join(to, folder, newName)) return ERR_NAMETOOLONG;
    return nrename(from, to);
}

}  // namespace koru
