// Host plain and extended file services over the device folders: one table of open files
// and folders, partition mounts for pfs0: to pfs3:, the USB keyboard device.
//
// Callers move files in pieces of a few kilobytes; underneath, a file opened only for
// reading is read ahead and one opened only for writing (not on a memory card) is written
// behind, in large transfers. A write held back that then fails is reported by the next
// call on that file, at the latest by its close; whatever looks at a file by its name first
// sends the held-back writes of every open file.
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"
#include "platform/host/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace koru::host {

using namespace koru::platform;   // error numbers and records of the services
namespace {

constexpr int kMaxOpen = 32;          // descriptors 1 to 32, as many as the console's table
constexpr int kMassClusterSize = 32768;
constexpr int kZoneSize = 8192;
constexpr int kPartitionType = 0x0100;   // type word of a partition in the "hdd0:" listing
// A partition folder holding this file is a sub-partition: listed, never mounted.
constexpr const char* kSubPartitionMarker = ".koru-subpartition";
// The console's open flags (the host's O_* macros differ and would shadow platform.h's names).
constexpr int kConsoleRead = 0x0001;
constexpr int kConsoleWrite = 0x0002;
constexpr int kConsoleReadWrite = 0x0003;
constexpr int kConsoleAppend = 0x0100;
constexpr int kConsoleCreate = 0x0200;
constexpr int kConsoleTruncate = 0x0400;
constexpr int kExclusive = 0x0800;
constexpr size_t kTransferBytes = 256 * 1024;   // one read-ahead or write-behind transfer

enum class Kind { Free, File, Folder, Memory, Keyboard, Http };

struct OpenEntry {
    Kind kind = Kind::Free;
    int fd = -1;
    int flags = 0;
    int mount = -1;            // pfs number the entry lives on
    int cardPort = -1;
    std::string cardRelative;
    bool cardDirty = false;
    std::string device;
    std::string base;
    std::vector<platform::DirRecord> records;
    size_t next = 0;
    std::string bytes;         // Memory: contents
    int64_t pos = 0;
    // File: read ahead (unread bytes at..end of `held`) or written behind (held 0..end).
    bool readAhead = false;
    bool writeBehind = false;
    std::unique_ptr<uint8_t[]> held;
    size_t at = 0;
    size_t end = 0;
    int heldError = 0;         // a write held back that failed, for the next call
};

struct FilesState {
    OpenEntry open[kMaxOpen];
    std::string mounts[4];     // host folder of each mounted partition
};
FilesState g_files;

OpenEntry* entryOf(int fd) {
    if (fd < 1 || fd > kMaxOpen) return nullptr;
    OpenEntry* e = &g_files.open[fd - 1];
    return e->kind == Kind::Free ? nullptr : e;
}

// Sends the bytes written behind; 0 or the error (the bytes are dropped either way).
int sendHeld(OpenEntry& e) {
    if (!e.writeBehind || e.end == 0) return 0;
    size_t done = 0;
    int result = 0;
    while (done < e.end) {
        const ssize_t n = ::write(e.fd, e.held.get() + done, e.end - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = n < 0 ? consoleError(errno) : ERR_IO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    e.end = 0;
    return result;
}

// Leaves the host file where the caller's position is, with nothing held: the bytes
// written behind sent (a failure kept for the next call), the bytes read ahead given back.
void settle(OpenEntry& e) {
    if (e.kind != Kind::File) return;
    if (e.writeBehind) {
        const int r = sendHeld(e);
        if (r < 0 && e.heldError == 0) e.heldError = r;
    }
    if (e.readAhead && e.end > e.at) ::lseek(e.fd, -static_cast<off_t>(e.end - e.at), SEEK_CUR);
    if (e.readAhead) e.at = e.end = 0;
}

// Before a service looks at a file by its name: every open file as written so far.
void settleAll() {
    for (OpenEntry& e : g_files.open)
        if (e.kind == Kind::File && e.writeBehind) settle(e);
}

// The failure of a write held back, once.
int takeHeldError(OpenEntry& e) {
    const int r = e.heldError;
    e.heldError = 0;
    return r;
}

bool holdRoom(OpenEntry& e) {
    if (!e.held) e.held.reset(new (std::nothrow) uint8_t[kTransferBytes]);
    return e.held != nullptr;
}

int allocate(OpenEntry&& entry) {
    for (int i = 0; i < kMaxOpen; ++i) {
        if (g_files.open[i].kind == Kind::Free) {
            g_files.open[i] = std::move(entry);
            return i + 1;
        }
    }
    return ERR_MFILE;
}

int mountOf(const std::string& device) {
    return device.size() == 4 && device.compare(0, 3, "pfs") == 0 ? device[3] - '0' : -1;
}

bool nameTooLongForCard(const std::string& relative) {
    size_t i = 0;
    while (i < relative.size()) {
        size_t j = relative.find('/', i);
        if (j == std::string::npos) j = relative.size();
        if (j - i > kCardNameMax) return true;
        i = j + 1;
    }
    return false;
}

std::string parentOf(const std::string& relative) {
    size_t slash = relative.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : relative.substr(0, slash);
}

// Card checks shared by every call that touches a memory card.
// A change to a card whose metadata cannot be read is refused (-5).
int cardReady(const HostTarget& t, bool changing = false) {
    if (t.cardPort < 0) return 0;
    switch (cardState(t.cardPort)) {
    case CardState::Missing: return ERR_NODEV;
    case CardState::Unformatted: return ERR_NOENT;
    case CardState::Formatted: break;
    }
    if (changing && cardChangesRefused(t.cardPort)) return ERR_IO;
    return nameTooLongForCard(t.relative) ? ERR_NAMETOOLONG : 0;
}

// Resolves for a file service: a card port without a card answers "no device".
int resolveForService(const char* path, HostTarget& t, bool followLast = true) {
    int rc = resolveTarget(path, t, followLast);
    if (rc == ERR_NOENT && t.cardPort >= 0 && t.base.empty()) return ERR_NODEV;
    return rc;
}

std::string romVersion() {
    std::string s = std::string("0220") + options().region + "C20060905\n";
    s.push_back('\0');
    return s;
}

int openTarget(const HostTarget& t, int flags, bool extended) {
    if (t.device == "usbkbd") {
        // The device exists only while the keyboard driver runs.
        if (!keyboardDriverLoaded()) return ERR_NODEV;
        OpenEntry e;
        e.kind = Kind::Keyboard;
        e.flags = flags;
        e.device = t.device;
        return allocate(std::move(e));
    }
    // No access bits at all reads, as the console's own loader passes them.
    int access = flags & kConsoleReadWrite;
    if (access == 0) access = kConsoleRead;
    bool writing = (access & kConsoleWrite) != 0;
    if (writing && t.readOnly) return ERR_ROFS;
    if (int rc = cardReady(t, writing || (flags & kConsoleCreate)); rc < 0) return rc;

    if (t.device == "rom0" && t.relative == "/ROMVER") {
        OpenEntry e;
        e.kind = Kind::Memory;
        e.flags = flags;
        e.device = t.device;
        e.bytes = romVersion();
        return allocate(std::move(e));
    }

    int hostFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    hostFlags |= access == kConsoleReadWrite ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    if (flags & kConsoleCreate) hostFlags |= O_CREAT;
    if (flags & kExclusive) hostFlags |= O_EXCL;
    if ((flags & kConsoleTruncate) && writing) hostFlags |= O_TRUNC;
    if (flags & kConsoleAppend) hostFlags |= O_APPEND;

    if (t.leaf == ".") return ERR_ISDIR;
    struct stat before;
    bool existed = statTarget(t, before) == 0;
    if (existed && S_ISDIR(before.st_mode)) return ERR_ISDIR;
    if (t.cardPort >= 0 && !existed && (flags & kConsoleCreate)) {
        if (cardEntryCost(t.cardPort, parentOf(t.relative)) > cardFreeClusters(t.cardPort)) return ERR_NOSPC;
    }
    int fd = openAt(t, hostFlags, 0644);
    if (fd < 0) return consoleError(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return folder ? ERR_ISDIR : ERR_INVAL;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    OpenEntry e;
    e.kind = Kind::File;
    e.fd = fd;
    e.flags = flags;
    e.device = t.device;
    e.base = t.base;
    e.mount = mountOf(t.device);
    e.cardPort = t.cardPort;
    e.cardRelative = t.relative;
    e.readAhead = access == kConsoleRead;
    // A card file's writes are measured against the card's free clusters one by one.
    e.writeBehind = access == kConsoleWrite && t.cardPort < 0;
    (void)extended;
    if (t.cardPort >= 0) {
        if (!existed) cardCreated(t.cardPort, t.relative, false);
        else if (hostFlags & O_TRUNC) e.cardDirty = true;
    }
    int slot = allocate(std::move(e));
    if (slot < 0) {
        ::close(fd);
        if (t.cardPort >= 0 && !existed) {
            ::unlinkat(t.dirFd, t.leaf.c_str(), 0);
            cardRemoved(t.cardPort, t.relative);
        }
    }
    return slot;
}

int closeEntry(int fd) {
    OpenEntry* e = entryOf(fd);
    if (!e) return ERR_BADF;
    int result = 0;
    if (e->kind == Kind::Http) httpClose(e->fd);
    if (e->kind == Kind::File) {
        result = takeHeldError(*e);
        const int sent = sendHeld(*e);
        if (result == 0) result = sent;
        // Some file systems report a failed write only here.
        if (::close(e->fd) != 0 && errno != EINTR && result == 0) result = consoleError(errno);
        if (e->cardDirty) cardModified(e->cardPort, e->cardRelative);
    }
    *e = OpenEntry{};
    return result;
}

int readEntry(int fd, void* buffer, int length) {
    OpenEntry* e = entryOf(fd);
    if (!e || e->kind == Kind::Folder) return ERR_BADF;
    if (length < 0 || (!buffer && length > 0)) return ERR_INVAL;
    auto* out = static_cast<uint8_t*>(buffer);
    if (e->kind == Kind::Keyboard) {
        // Never waits: a read gives what the keyboard has queued, maybe nothing.
        int n = 0;
        while (n < length) {
            int b = keyboardByte();
            if (b < 0) break;
            out[n++] = static_cast<uint8_t>(b);
        }
        return n;
    }
    if (e->kind == Kind::Http) return httpRead(e->fd, buffer, length);
    if ((e->flags & kConsoleReadWrite) == kConsoleWrite) return ERR_BADF;
    if (e->kind == Kind::Memory) {
        int64_t left = static_cast<int64_t>(e->bytes.size()) - e->pos;
        int n = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, length)));
        if (n > 0) std::memcpy(out, e->bytes.data() + e->pos, static_cast<size_t>(n));
        e->pos += n;
        return n;
    }
    if (!e->readAhead) settle(*e);
    if (int r = takeHeldError(*e); r < 0) return r;
    int done = 0;
    while (done < length) {
        if (e->at < e->end) {
            const size_t n = std::min(e->end - e->at, static_cast<size_t>(length - done));
            std::memcpy(out + done, e->held.get() + e->at, n);
            e->at += n;
            done += static_cast<int>(n);
            continue;
        }
        // Large reads go straight to the caller; small ones through a transfer held here.
        const size_t left = static_cast<size_t>(length - done);
        const bool direct = !e->readAhead || left >= kTransferBytes || !holdRoom(*e);
        uint8_t* to = direct ? out + done : e->held.get();
        ssize_t n = ::read(e->fd, to, direct ? left : kTransferBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? done : consoleError(errno);
        if (n == 0) break;
        if (direct) {
            done += static_cast<int>(n);
        } else {
            e->at = 0;
            e->end = static_cast<size_t>(n);
        }
    }
    return done;
}

int writeEntry(int fd, const void* buffer, int length) {
    OpenEntry* e = entryOf(fd);
    if (!e || e->kind != Kind::File) return e && e->kind == Kind::Keyboard ? ERR_INVAL : ERR_BADF;
    if (length < 0 || (!buffer && length > 0)) return ERR_INVAL;
    if (!(e->flags & kConsoleWrite)) return ERR_BADF;
    if (int r = takeHeldError(*e); r < 0) return r;
    if (e->writeBehind && static_cast<size_t>(length) < kTransferBytes && holdRoom(*e)) {
        if (e->end + static_cast<size_t>(length) > kTransferBytes) {
            if (int r = sendHeld(*e); r < 0) return r;
        }
        if (length > 0) std::memcpy(e->held.get() + e->end, buffer, static_cast<size_t>(length));
        e->end += static_cast<size_t>(length);
        return length;
    }
    settle(*e);
    if (int r = takeHeldError(*e); r < 0) return r;
    if (e->cardPort >= 0) {
        // The card has 1 KB clusters; refuse what does not fit rather than half-write it.
        struct stat st;
        if (::fstat(e->fd, &st) != 0) return ERR_IO;
        off_t pos = (e->flags & kConsoleAppend) ? st.st_size : ::lseek(e->fd, 0, SEEK_CUR);
        int64_t end = std::max<int64_t>(st.st_size, static_cast<int64_t>(pos) + length);
        int64_t more = cardClustersFor(end) - cardClustersFor(st.st_size);
        if (more > cardFreeClusters(e->cardPort)) return ERR_NOSPC;
        e->cardDirty = true;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    int done = 0;
    while (done < length) {
        ssize_t n = ::write(e->fd, in + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? done : consoleError(errno);
        done += static_cast<int>(n);
    }
    return done;
}

// New position of a seek, or -1.
int64_t seekTarget(OpenEntry* e, int64_t offset, int whence) {
    int64_t base = 0;
    settle(*e);
    if (e->kind == Kind::Memory) {
        if (whence == 1) base = e->pos;
        else if (whence == 2) base = static_cast<int64_t>(e->bytes.size());
    } else {
        if (whence == 1) {
            base = ::lseek(e->fd, 0, SEEK_CUR);
        } else if (whence == 2) {
            struct stat st;
            if (::fstat(e->fd, &st) != 0) return -1;
            base = st.st_size;
        }
    }
    if (whence < 0 || whence > 2 || base < 0) return -1;
    int64_t target = base + offset;
    return target < 0 ? -1 : target;
}

bool seekTo(OpenEntry* e, int64_t position) {
    if (e->kind == Kind::Memory) {
        e->pos = position;
        return true;
    }
    return ::lseek(e->fd, position, SEEK_SET) == position;
}

platform::FileStat statRecord(const struct stat& st, bool extended) {
    platform::FileStat s{};
    bool folder = S_ISDIR(st.st_mode);
    if (extended) s.mode = (folder ? platform::XFIO_S_IFDIR : platform::XFIO_S_IFREG) | 0x1FF;
    else s.mode = (folder ? platform::FIO_S_IFDIR : platform::FIO_S_IFREG) | 0x7;
    if (!folder) {
        s.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
        s.hisize = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) >> 32);
    }
    s.ctime = toConsoleTime(st.st_mtime);
    s.atime = toConsoleTime(st.st_atime);
    s.mtime = toConsoleTime(st.st_mtime);
    return s;
}

void addRecord(std::vector<platform::DirRecord>& out, const platform::FileStat& st, const char* name) {
    platform::DirRecord r{};
    r.stat = st;
    std::strncpy(r.name, name, sizeof r.name - 1);
    out.push_back(r);
}

// Lists a confined folder. Names that lead outside the device or are no file or folder
// are left out; the card's own metadata file never shows. Links inside the device are
// listed as what they lead to.
int listFolder(const HostTarget& t, bool extended, std::vector<platform::DirRecord>& out) {
    int fd = openAt(t, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return consoleError(errno);
    struct stat self;
    if (::fstat(fd, &self) != 0) {
        int e = errno;
        ::close(fd);
        return consoleError(e);
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return ERR_IO;
    }
    std::vector<std::string> names;
    while (dirent* de = readdir(d)) {
        if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
        if (std::strlen(de->d_name) > 255) continue;
        names.emplace_back(de->d_name);
    }
    std::sort(names.begin(), names.end());

    bool cardTop = t.cardPort >= 0 && t.relative == "/";
    // The console lists "." and ".." inside card sub-folders and on partitions.
    if ((t.cardPort >= 0 && !cardTop) || t.device.compare(0, 3, "pfs") == 0) {
        platform::FileStat s = statRecord(self, extended);
        addRecord(out, s, ".");
        addRecord(out, s, "..");
    }
    CardMeta meta;
    if (t.cardPort >= 0) meta = cardLoadMeta(t.cardPort);
    for (const std::string& name : names) {
        if (cardTop && name == kCardMetaName) continue;
        struct stat st;
        if (::fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string relative = (t.relative == "/" ? "" : t.relative) + "/" + name;
        std::string host = t.host + "/" + name;
        if (S_ISLNK(st.st_mode)) {
            HostTarget child;
            if (confine(t.base, relative, false, child) < 0 || statTarget(child, st) != 0) continue;
            relative = child.relative;
            host = child.host;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        platform::FileStat s = statRecord(st, extended);
        if (t.cardPort >= 0) {
            if (name.size() > kCardNameMax) continue;
            CardEntryMeta info = cardEntryInfo(meta, relative, host);
            s.ctime = info.created;
            s.mtime = info.modified;
        }
        addRecord(out, s, name.c_str());
    }
    closedir(d);
    return 0;
}

int openFolder(const char* path, bool extended) {
    HostTarget t;
    int rc = resolveForService(path, t);
    if (rc < 0) return rc;
    if (t.device == "usbkbd") return ERR_NOTDIR;
    if ((rc = cardReady(t)) < 0) return rc;
    struct stat st;
    if (statTarget(t, st) != 0) return consoleError(errno);
    if (!S_ISDIR(st.st_mode)) return ERR_NOTDIR;
    OpenEntry e;
    e.kind = Kind::Folder;
    e.device = t.device;
    e.base = t.base;
    e.mount = mountOf(t.device);
    e.cardPort = t.cardPort;
    if ((rc = listFolder(t, extended, e.records)) < 0) return rc;
    return allocate(std::move(e));
}

int readFolder(int fd, platform::DirRecord* record) {
    OpenEntry* e = entryOf(fd);
    if (!e || e->kind != Kind::Folder) return ERR_BADF;
    if (!record) return ERR_INVAL;
    if (e->next >= e->records.size()) return 0;
    *record = e->records[e->next++];
    return 1;
}

int closeFolder(int fd) {
    OpenEntry* e = entryOf(fd);
    if (!e || e->kind != Kind::Folder) return ERR_BADF;
    *e = OpenEntry{};
    return 0;
}

// Resolves a path to change: a link at its end is the entry itself.
int writableTarget(const char* path, HostTarget& t) {
    int rc = resolveForService(path, t, false);
    if (rc < 0) return rc;
    if (t.device == "usbkbd") return ERR_INVAL;
    if (t.readOnly) return ERR_ROFS;
    if ((rc = cardReady(t, true)) < 0) return rc;
    // The device's own folder is never removed or made.
    if (t.relative == "/") return ERR_ACCESS;
    return 0;
}

int removeFile(const char* path) {
    HostTarget t;
    int rc = writableTarget(path, t);
    if (rc < 0) return rc;
    struct stat st;
    if (statTarget(t, st) != 0) return consoleError(errno);
    if (S_ISDIR(st.st_mode)) return ERR_ISDIR;
    if (::unlinkat(t.dirFd, t.leaf.c_str(), 0) != 0) return consoleError(errno);
    if (t.cardPort >= 0) cardRemoved(t.cardPort, t.relative);
    return 0;
}

int makeFolder(const char* path) {
    HostTarget t;
    int rc = writableTarget(path, t);
    if (rc < 0) return rc;
    if (t.cardPort >= 0) {
        struct stat st;
        if (statTarget(t, st) == 0) return ERR_EXIST;
        // The new entry in its parent, and the folder's own "." and "..".
        int cost = cardEntryCost(t.cardPort, parentOf(t.relative)) + 1;
        if (cost > cardFreeClusters(t.cardPort)) return ERR_NOSPC;
    }
    if (::mkdirat(t.dirFd, t.leaf.c_str(), 0755) != 0) return consoleError(errno);
    if (t.cardPort >= 0) cardCreated(t.cardPort, t.relative, true);
    return 0;
}

// A link to a folder is removed as the link it is; what it leads to stays.
int removeFolder(const char* path) {
    HostTarget t;
    int rc = writableTarget(path, t);
    if (rc < 0) return rc;
    struct stat st;
    if (statTarget(t, st) != 0) return consoleError(errno);
    if (t.link) {
        if (::unlinkat(t.dirFd, t.leaf.c_str(), 0) != 0) return consoleError(errno);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ERR_NOTDIR;
    for (int i = 0; i < 4; ++i)
        if (g_files.mounts[i] == t.host) return ERR_BUSY;
    if (::unlinkat(t.dirFd, t.leaf.c_str(), AT_REMOVEDIR) != 0) return consoleError(errno);
    if (t.cardPort >= 0) cardRemoved(t.cardPort, t.relative);
    return 0;
}

// Renames within one device. `replace` lets a file take the place of another file in one
// step (a whole-file rewrite); otherwise an entry already at `to` is never replaced.
int renameEntry(const char* from, const char* to, bool replace) {
    HostTarget a, b;
    int rc = writableTarget(from, a);
    if (rc < 0) return rc;
    if ((rc = writableTarget(to, b)) < 0) return rc;
    if (a.base != b.base) return ERR_XDEV;
    struct stat st;
    if (statTarget(a, st) != 0) return consoleError(errno);
    const bool folder = S_ISDIR(st.st_mode);
    if (statTarget(b, st) == 0 && (!replace || folder || S_ISDIR(st.st_mode))) return ERR_EXIST;
    if (replace && !folder) {
        // The new file's bytes reach the disk before it takes the old one's place.
        int fd = openAt(a, O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    if (::renameat2(a.dirFd, a.leaf.c_str(), b.dirFd, b.leaf.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0)
        return consoleError(errno);
    if (a.cardPort >= 0) cardRenamed(a.cardPort, a.relative, b.relative);
    return 0;
}

// Status of one entry, with its identity: a link is followed (while it stays inside the
// device) and marked.
int statPath(const char* path, platform::FileStat* out, bool extended) {
    if (!out) return ERR_INVAL;
    HostTarget t;
    int rc = resolveForService(path, t, false);
    if (rc < 0) return rc;
    if (t.device == "usbkbd") return ERR_INVAL;
    struct stat st;
    if (statTarget(t, st) != 0) return consoleError(errno);
    const bool link = t.link;
    if (link) {
        HostTarget target;
        if ((rc = resolveForService(path, target, true)) < 0) return rc;
        if (statTarget(target, st) != 0) return consoleError(errno);
    }
    *out = statRecord(st, extended);
    if (link) out->attr |= platform::STAT_ATTR_LINK;
    const uint64_t dev = static_cast<uint64_t>(st.st_dev), ino = static_cast<uint64_t>(st.st_ino);
    out->priv[0] = static_cast<uint32_t>(dev);
    out->priv[1] = static_cast<uint32_t>(dev >> 32);
    out->priv[2] = static_cast<uint32_t>(ino);
    out->priv[3] = static_cast<uint32_t>(ino >> 32);
    out->priv[4] = 1;   // identity known
    return 0;
}

int mountNumber(const char* mountpoint) {
    if (!mountpoint) return -1;
    std::string m = mountpoint;
    if (m.size() >= 4 && m.compare(0, 3, "pfs") == 0 && m[3] >= '0' && m[3] <= '3' &&
        (m.size() == 4 || m.substr(4) == ":" || m.substr(4) == ":/"))
        return m[3] - '0';
    return -1;
}

bool freeBytes(const std::string& folder, uint64_t& bytes) {
    struct statvfs vfs;
    if (folder.empty() || ::statvfs(folder.c_str(), &vfs) != 0) return false;
    bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

int clampInt(uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// "hdd0:" as a folder: one entry per partition folder.
int openPartitionList() {
    std::string hdd = deviceFolder("hdd0");
    if (hdd.empty()) return ERR_NODEV;
    HostTarget top;
    int rc = confine(hdd, "/", false, top);
    if (rc < 0) return rc;
    OpenEntry e;
    e.kind = Kind::Folder;
    e.device = "hdd0";
    std::vector<platform::DirRecord> all;
    if ((rc = listFolder(top, true, all)) < 0) return rc;
    for (platform::DirRecord& r : all) {
        if (!(r.stat.mode & platform::XFIO_S_IFDIR)) continue;
        HostTarget part;
        if (confine(hdd, std::string("/") + r.name, false, part) < 0) continue;
        struct stat st;
        bool sub = ::stat((part.host + "/" + kSubPartitionMarker).c_str(), &st) == 0;
        r.stat.mode = kPartitionType;
        r.stat.attr = sub ? 1 : 0;
        r.stat.size = 0;
        r.stat.hisize = 0;
        e.records.push_back(r);
    }
    return allocate(std::move(e));
}

}  // namespace

std::string pfsFolder(int n) { return n >= 0 && n < 4 ? g_files.mounts[n] : std::string(); }

void filesReset() {
    for (int fd = 1; fd <= kMaxOpen; ++fd) {
        OpenEntry* e = entryOf(fd);
        if (e && e->kind == Kind::File) {
            sendHeld(*e);
            ::close(e->fd);
        }
        g_files.open[fd - 1] = OpenEntry{};
    }
    httpCloseAll();   // the device goes with its modules
    for (auto& m : g_files.mounts) m.clear();
}

}  // namespace koru::host

namespace koru::platform {

using namespace koru::host;

// ---- Plain file service ----

int open(const char* path, int flags) {
    if (isUrl(path)) {
        const int handle = httpOpen(path, flags);
        if (handle < 0) return handle;
        OpenEntry e;
        e.kind = Kind::Http;
        e.fd = handle;
        e.flags = flags;
        e.device = "http";
        const int slot = allocate(std::move(e));
        if (slot < 0) httpClose(handle);
        return slot;
    }
    settleAll();
    HostTarget t;
    int rc = resolveForService(path, t);
    if (rc < 0) return rc;
    return openTarget(t, flags, false);
}

int close(int fd) { return closeEntry(fd); }
int read(int fd, void* buffer, int length) { return readEntry(fd, buffer, length); }
int write(int fd, const void* buffer, int length) { return writeEntry(fd, buffer, length); }

// Positions are 32-bit and signed: one at 2 GiB or beyond cannot be given, so the seek fails
// (-1) and leaves the position alone. Seeking to the end of a larger file with -2 GiB then
// finds its size, which is how callers measure files of 2 to 4 GiB.
int lseek(int fd, int offset, int whence) {
    OpenEntry* e = entryOf(fd);
    if (e && e->kind == Kind::Http) {
        const int64_t at = httpSeek(e->fd, offset, whence);
        return at > INT_MAX ? -1 : static_cast<int>(at);
    }
    if (!e || (e->kind != Kind::File && e->kind != Kind::Memory)) return -1;
    int64_t target = seekTarget(e, offset, whence);
    if (target < 0 || target > INT_MAX) return -1;
    return seekTo(e, target) ? static_cast<int>(target) : -1;
}

int remove(const char* path) { return settleAll(), removeFile(path); }
int mkdir(const char* path) { return makeFolder(path); }
int rmdir(const char* path) { return removeFolder(path); }
int rename(const char* from, const char* to) { return settleAll(), renameEntry(from, to, true); }
int getstat(const char* path, FileStat* stat) { return settleAll(), statPath(path, stat, false); }
int dopen(const char* path) { return settleAll(), openFolder(path, false); }
int dread(int fd, DirRecord* record) { return readFolder(fd, record); }
int dclose(int fd) { return closeFolder(fd); }

int ioctl(int fd, int request, void*) {
    OpenEntry* e = entryOf(fd);
    if (!e) return ERR_BADF;
    settleAll();
    if (e->kind == Kind::Keyboard) {
        return request == KBD_IOCTL_SET_BLOCKMODE || request == KBD_IOCTL_SET_REPEAT ? 0 : ERR_INVAL;
    }
    if (e->device.compare(0, 4, "mass") == 0) {
        if (request == USBM_IOCTL_CLUSTER_SIZE) return kMassClusterSize;
        if (request == USBM_IOCTL_FREE_CLUSTERS) {
            uint64_t bytes = 0;
            if (!freeBytes(e->base, bytes)) return ERR_IO;
            return clampInt(bytes / kMassClusterSize);
        }
    }
    return ERR_INVAL;
}

// ---- Extended file service ----

int xmount(const char* mountpoint, const char* partition, int) {
    int n = mountNumber(mountpoint);
    if (n < 0) return ERR_NODEV;
    if (!g_files.mounts[n].empty()) return ERR_BUSY;
    if (!partition || std::strncmp(partition, "hdd0:", 5) != 0) return ERR_NODEV;
    std::string name = partition + 5;
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return ERR_NOENT;
    std::string hdd = deviceFolder("hdd0");
    if (hdd.empty()) return ERR_NODEV;
    HostTarget t;
    int rc = confine(hdd, "/" + name, false, t);
    if (rc < 0) return rc;
    struct stat st;
    if (statTarget(t, st) != 0 || !S_ISDIR(st.st_mode)) return ERR_NOENT;
    if (::stat((t.host + "/" + kSubPartitionMarker).c_str(), &st) == 0) return ERR_NOENT;
    g_files.mounts[n] = t.host;
    return 0;
}

int xumount(const char* mountpoint) {
    int n = mountNumber(mountpoint);
    if (n < 0 || g_files.mounts[n].empty()) return ERR_NODEV;
    for (const OpenEntry& e : g_files.open)
        if (e.kind != Kind::Free && e.mount == n) return ERR_BUSY;
    g_files.mounts[n].clear();
    return 0;
}

int xopen(const char* path, int flags, int) {
    settleAll();
    HostTarget t;
    int rc = resolveForService(path, t);
    if (rc < 0) return rc;
    return openTarget(t, flags, true);
}

int xclose(int fd) { return closeEntry(fd); }
int xread(int fd, void* buffer, int length) { return readEntry(fd, buffer, length); }
int xwrite(int fd, const void* buffer, int length) { return writeEntry(fd, buffer, length); }

// The partition file system answers the low 32 bits of the position; an offset from the
// start is unsigned, so positions up to 4 GiB can be reached with it.
int xlseek(int fd, int offset, int whence) {
    OpenEntry* e = entryOf(fd);
    if (!e || (e->kind != Kind::File && e->kind != Kind::Memory)) return -1;
    int64_t off = whence == 0 ? static_cast<int64_t>(static_cast<uint32_t>(offset)) : offset;
    int64_t target = seekTarget(e, off, whence);
    if (target < 0 || !seekTo(e, target)) return -1;
    return static_cast<int>(static_cast<uint32_t>(target & 0xFFFFFFFF));
}

int64_t xlseek64(int fd, int64_t offset, int whence) {
    OpenEntry* e = entryOf(fd);
    if (!e || (e->kind != Kind::File && e->kind != Kind::Memory)) return ERR_BADF;
    int64_t target = seekTarget(e, offset, whence);
    if (target < 0) return ERR_INVAL;
    return seekTo(e, target) ? target : ERR_IO;
}

int xremove(const char* path) { return settleAll(), removeFile(path); }
int xmkdir(const char* path, int) { return makeFolder(path); }
int xrmdir(const char* path) { return removeFolder(path); }

int xrename(const char* from, const char* to) { return settleAll(), renameEntry(from, to, false); }

int xgetstat(const char* path, FileStat* stat) { return settleAll(), statPath(path, stat, true); }

int xdopen(const char* path) {
    settleAll();
    if (path && (!std::strcmp(path, "hdd0:") || !std::strcmp(path, "hdd0:/"))) return openPartitionList();
    return openFolder(path, true);
}

int xdread(int fd, DirRecord* record) { return readFolder(fd, record); }
int xdclose(int fd) { return closeFolder(fd); }

int xdevctl(const char* mountpoint, int request) {
    settleAll();
    int n = mountNumber(mountpoint);
    if (n < 0 || g_files.mounts[n].empty()) return ERR_NODEV;
    if (request == PFS_DEVCTL_GET_ZONE_SIZE) return kZoneSize;
    if (request == PFS_DEVCTL_GET_ZONE_FREE) {
        uint64_t bytes = 0;
        if (!freeBytes(g_files.mounts[n], bytes)) return ERR_IO;
        return clampInt(bytes / kZoneSize);
    }
    return ERR_INVAL;
}

}  // namespace koru::platform
