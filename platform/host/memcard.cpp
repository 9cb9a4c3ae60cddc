// Host memory-card service: a card is a folder (mc0/, mc1/) that behaves as an 8 MB PS2
// card. One metadata file per card (".koru-card") keeps each entry's attribute word and
// created/modified times and whether the card is formatted.
//
// Space: 8000 clusters of 1 KB are free on an empty card. A file takes its size rounded
// up to clusters; a folder's entries ("." and ".." included) take 512 bytes each, two to
// a cluster; the first cluster of the top folder belongs to the card's own tables.
//
// Results handed out by mcSync: 0 success; get information: 0 (or -1 for the first
// query of a card since power-on or reset), -2 unformatted, -10 no card; -2 any other
// request on an unformatted card; -10 no card; -3 card full; -4 no such entry, and
// "exists" for make folder and rename; -5 not allowed (the card's top folder, a bad
// name); -6 folder not empty; -36 a name over 32 bytes.
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"
#include "platform/host/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace koru::host {
namespace {

// Attribute words given to entries the metadata does not list (chosen by whether the path is a
// folder) and to folders made through makeDir or reported by cardCreated.
constexpr uint16_t kFolderAttr = 0x8427;
constexpr uint16_t kFileAttr = 0x8497;
// A metadata file larger than this is not read at all; loadMetaAt marks the card's metadata broken
// instead.
constexpr size_t kMetaMaxBytes = 8u << 20;
// Once this many entries are held, parseCardMeta ignores further entry lines rather than failing.
constexpr size_t kMetaMaxEntries = 65536;
// Recursion limit for usedClusters: a folder nested deeper than this counts only its own entry
// clusters, not its contents.
constexpr int kMaxDepth = 32;

// Results stored by finish and handed out by mcSync; the values are the ones listed at the top of
// the file.
constexpr int MC_RES_CHANGED = -1;
constexpr int MC_RES_NOFORMAT = -2;
constexpr int MC_RES_FULL = -3;
constexpr int MC_RES_NOENTRY = -4;   // also "exists"
constexpr int MC_RES_DENIED = -5;
constexpr int MC_RES_NOTEMPTY = -6;
constexpr int MC_RES_NOCARD = -10;
constexpr int MC_RES_NAMETOOLONG = -36;

// The one finished request whose result waits for mcSync. While `pending` is set, begin refuses
// every new request, so each request must be collected before the next starts. `seen` records per
// port whether get information has already answered for the present card.
struct MemcardState {
    bool pending = false;
    int cmd = 0;
    int result = 0;
    bool seen[2] = {false, false};
};
// Shared by every mc* entry point; memcardReset puts it back to its defaults.
MemcardState g_mc;

// Every caller reads an empty result as "no card"; ports other than 0 and 1 always give one.
std::string cardFolder(int port) {
    if (port != 0 && port != 1) return {};
    return deviceFolder(port == 0 ? "mc0" : "mc1");
}

std::string metaPath(const std::string& folder) { return folder + "/" + kCardMetaName; }

// The card's metadata. An absent file is an empty formatted card; a file that is there but
// cannot be read whole or is not ours marks the metadata broken (changes are refused, so
// that its attributes and times are not replaced by nothing).
CardMeta loadMetaAt(const std::string& folder) {
    // Kept default-constructed on every early return, so an absent or empty file and a broken one
    // differ only in the `broken` flag.
    CardMeta meta;
    // Only a plain file of ours counts; a link put there is not followed.
    int fd = ::open(metaPath(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // ENOENT means no file yet. ELOOP is what O_NOFOLLOW gives for a link, which is left unbroken
    // so the next save replaces it. Any other open error, such as a permission error, marks the
    // metadata broken.
    if (fd < 0) {
        // A link put in its place is no file of ours: it is replaced, never followed.
        meta.broken = errno != ENOENT && errno != ELOOP;
        return meta;
    }
    struct stat st;
    // A folder, FIFO or device at that name is broken, as is an oversize file. O_NONBLOCK lets
    // open return at once even when a FIFO sits there.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMetaMaxBytes) {
        ::close(fd);
        meta.broken = true;
        return meta;
    }
    // An empty file reads like an absent one: defaults, not broken.
    if (st.st_size == 0) {
        ::close(fd);
        return meta;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    bool failed = false;
    // Reads until the size from fstat is reached, retrying on EINTR. A read of 0 (the file shrank)
    // ends the loop early, and the text is cut to what arrived.
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    CardMeta parsed;
    // parseCardMeta clears its output before parsing, so it is parsed into a separate object and
    // `meta` is replaced only on success.
    if (!failed && parseCardMeta(text.data(), text.size(), parsed)) meta = std::move(parsed);
    else meta.broken = true;
    return meta;
}

// Holds the card's update lock (an advisory lock on the card folder) while it lives, so
// that two processes changing one card do not lose each other's metadata updates.
class CardLock {
public:
    // Takes an exclusive flock on the folder, retrying when a signal interrupts the wait. If the
    // folder cannot be opened, fd_ stays -1 and the object holds no lock.
    explicit CardLock(const std::string& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    // Closing the only descriptor releases the flock.
    ~CardLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that exactly one object closes the descriptor.
    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;

private:
    int fd_ = -1;
};

// Warns once for a run of calls on the same folder. Only the last folder warned is remembered, so
// calls for mc0, mc0, mc1, mc0 print three warnings.
void warnBroken(const std::string& folder) {
    static std::string warned;
    if (warned == folder) return;
    warned = folder;
    std::fprintf(stderr, "koru: the card metadata file %s cannot be read; changes to this card are refused "
                         "until it is repaired or removed\n", metaPath(folder).c_str());
    platform::dbgprintf("host: card metadata %s unreadable, card is read-only\n", metaPath(folder).c_str());
}

// lstat counts a link, even a dangling one, as an existing entry.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes the metadata beside the old file and renames it over, flushed first, so that a
// write cut short leaves the previous file whole. A broken file is never replaced.
void saveMetaAt(const std::string& folder, CardMeta& meta) {
    // Nothing is written over metadata that could not be read.
    if (meta.broken) return;
    // Entries whose file went away (changed on the PC) are dropped.
    for (auto it = meta.entries.begin(); it != meta.entries.end();) {
        // Keys begin with '/', so folder + key is the entry's path on the host.
        if (!exists(folder + it->first)) it = meta.entries.erase(it);
        else ++it;
    }
    // A leftover temporary file from an earlier cut-short save is removed first, because O_EXCL
    // below would otherwise refuse to create it. O_NOFOLLOW refuses a link placed at that name.
    std::string tmp = metaPath(folder) + ".new";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // If the temporary file cannot be made, the old metadata file stays as it was.
    if (fd < 0) return;
    std::string text = formatCardMeta(meta);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The rename happens only when every byte was written and fsync succeeded; otherwise the
    // temporary file is removed.
    const bool flushed = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (flushed && ::rename(tmp.c_str(), metaPath(folder).c_str()) == 0) {
        // The rename itself reaches the disk with the folder.
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    } else {
        ::unlink(tmp.c_str());
    }
}

// Current time in the console's date form, used for created and modified stamps.
platform::DateTime nowRecord() { return toConsoleTime(clockNow()); }

// Entries of a card folder, sorted; the metadata file and anything that is no plain file
// or folder are left out.
std::vector<std::string> folderNames(const std::string& host, bool top) {
    // Only plain files and folders are listed. lstat is used, so links and special files are left
    // out of both listings and space counts.
    std::vector<std::string> names;
    DIR* d = opendir(host.c_str());
    if (!d) return names;
    while (dirent* de = readdir(d)) {
        if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
        if (top && !std::strcmp(de->d_name, kCardMetaName)) continue;
        // At the top level, any name that is the metadata name plus exactly four more bytes is
        // skipped as well; saveMetaAt's ".new" file is such a name.
        if (top && std::strlen(de->d_name) == std::strlen(kCardMetaName) + 4 &&
            !std::strncmp(de->d_name, kCardMetaName, std::strlen(kCardMetaName)))
            continue;   // ".koru-card.new" while being replaced
        struct stat st;
        std::string p = host + "/" + de->d_name;
        if (::lstat(p.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
        names.emplace_back(de->d_name);
    }
    closedir(d);
    // Sorted, so listings and counts do not depend on readdir order.
    std::sort(names.begin(), names.end());
    return names;
}

// Two entries per cluster, rounded up: 5 entries take 3 clusters.
int64_t folderClusters(size_t entries) { return static_cast<int64_t>((entries + 1) / 2); }

int64_t usedClusters(const std::string& host, bool top, int depth) {
    std::vector<std::string> names = folderNames(host, top);
    // "." and ".." are added to the listed names. The top folder is charged one cluster less, so
    // an empty card uses 1 − 1 = 0 clusters and has kCardClusters free.
    int64_t used = folderClusters(names.size() + 2) - (top ? 1 : 0);
    // Past the depth limit, the folder's contents add nothing.
    if (depth > kMaxDepth) return used;
    for (const std::string& n : names) {
        std::string p = host + "/" + n;
        struct stat st;
        // An entry that vanished between listing and lstat is skipped.
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) used += usedClusters(p, false, depth + 1);
        else used += cardClustersFor(st.st_size);
    }
    return used;
}

int freeAt(const std::string& folder) {
    // Clamped to 0 when the host folder holds more than the card's capacity.
    int64_t free = kCardClusters - usedClusters(folder, true, 0);
    return free < 0 ? 0 : static_cast<int>(free);
}

// Removes the key and every key under it. Because the map is ordered, the keys starting with
// "relative/" form one run that begins at lower_bound. Adding the slash to the prefix keeps "/A"
// from removing "/AB".
void eraseTree(CardMeta& meta, const std::string& relative) {
    meta.entries.erase(relative);
    std::string prefix = relative + "/";
    for (auto it = meta.entries.lower_bound(prefix); it != meta.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = meta.entries.erase(it);
}

// Moved entries are collected before eraseTree runs, so the map is not changed while it is being
// walked. "/A/X" renamed from "/A" to "/B" becomes "/B/X", and any record already under "/B" with
// the same key is overwritten.
void renameTree(CardMeta& meta, const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, CardEntryMeta>> moved;
    std::string prefix = from + "/";
    for (auto& [key, value] : meta.entries)
        if (key == from || key.compare(0, prefix.size(), prefix) == 0) moved.emplace_back(to + key.substr(from.size()), value);
    eraseTree(meta, from);
    for (auto& [key, value] : moved) meta.entries[key] = value;
}

// Accepts a single path part that is not "." or ".." and is not the metadata file's name; length
// is checked elsewhere.
bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name != kCardMetaName;
}

// ---- Requests ----

void finish(int cmd, int result) {
    // Marks a result as waiting; begin refuses requests until mcSync clears `pending`.
    g_mc.pending = true;
    g_mc.cmd = cmd;
    g_mc.result = result;
}

// Common start of a request: -1 when it cannot start; otherwise 0, with the card folder in
// `folder` or an early result in `early` (no card, unformatted).
int begin(int port, int slot, std::string& folder, int& early, bool changing = false) {
    // -1 means the request never started and nothing waits in mcSync: a bad port, a slot other
    // than 0, or an uncollected result.
    if ((port != 0 && port != 1) || slot != 0 || g_mc.pending) return -1;
    early = 0;
    folder = cardFolder(port);
    if (folder.empty()) {
        // A missing card forgets that it was seen, so the next card to be inserted answers
        // "changed card" on its first get information.
        g_mc.seen[port] = false;
        early = MC_RES_NOCARD;
    } else {
        CardMeta meta = loadMetaAt(folder);
        // Broken metadata blocks only requests that pass `changing`; listings and get information
        // still go through.
        if (!meta.formatted) {
            early = MC_RES_NOFORMAT;
        } else if (changing && meta.broken) {
            warnBroken(folder);
            early = MC_RES_DENIED;
        }
    }
    return 0;
}

// Checks each '/'-separated part against kCardNameMax. Empty parts from a leading or doubled slash
// pass, so in "/AB//C" the parts are "", "AB", "" and "C".
bool componentTooLong(const std::string& name) {
    size_t i = 0;
    while (i < name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        if (j - i > kCardNameMax) return true;
        i = j + 1;
    }
    return false;
}

// Resolves a card name ("/DIR/FILE", "DIR") inside the card folder.
int cardTarget(const std::string& folder, const char* name, HostTarget& t, bool followLast = true) {
    // A null name reads as not found.
    if (!name) return MC_RES_NOENTRY;
    std::string n = name;
    if (componentTooLong(n)) return MC_RES_NAMETOOLONG;
    // A name that would leave the card is not allowed; one in a missing folder is not found.
    if (int rc = confine(folder, n, false, t, followLast); rc < 0) return rc == platform::ERR_ACCESS ? MC_RES_DENIED : MC_RES_NOENTRY;
    // The metadata file cannot be named as a card entry; asking for it reports not found.
    if (t.relative == std::string("/") + kCardMetaName) return MC_RES_NOENTRY;
    return 0;
}

// Example: for "A*C" against "ABC", 'A' matches, '*' records resume at "BC", 'C' fails on 'B', so
// matching restarts after the star at "C", which matches, and the pattern ends.
bool match(const char* pattern, const char* name) {
    // '*' any run of bytes, '?' one byte; backtracks only to the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == '?' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return !*pattern;
}

// Entry count of a folder as the card reports it, "." and ".." included.
uint32_t entryCount(const std::string& host, bool top) {
    return static_cast<uint32_t>(folderNames(host, top).size() + 2);
}

// The output is zeroed first, so a name shorter than the field ends in zeros; a longer name is cut
// at the field's size.
void fillEntry(platform::McTableEntry& out, const CardEntryMeta& info, const struct stat& st, uint32_t folderSize,
               const std::string& name) {
    out = platform::McTableEntry{};
    out.created = info.created;
    out.modified = info.modified;
    out.attrFile = info.attr;
    // Folders report their entry count in the size field, files their byte size truncated to 32
    // bits.
    out.fileSizeByte = S_ISDIR(st.st_mode) ? folderSize : static_cast<uint32_t>(st.st_size);
    std::memcpy(out.entryName, name.data(), std::min(name.size(), sizeof out.entryName));
}

int getDir(const std::string& folder, const char* name, int maxent, platform::McTableEntry* table) {
    if (!name) return MC_RES_NOENTRY;
    std::string n = name;
    size_t slash = n.rfind('/');
    std::string dir = slash == std::string::npos ? "/" : n.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? n : n.substr(slash + 1);
    if (pattern.empty()) pattern = "*";
    if (pattern.size() > kCardNameMax) return MC_RES_NAMETOOLONG;
    HostTarget t;
    // The folder is resolved with links followed, as cardTarget does by default.
    int rc = cardTarget(folder, dir.c_str(), t);
    if (rc < 0) return rc;
    struct stat st;
    if (statTarget(t, st) != 0 || !S_ISDIR(st.st_mode)) return MC_RES_NOENTRY;

    CardMeta meta = loadMetaAt(folder);
    bool top = t.relative == "/";
    int count = 0;
    // Stops adding at maxent and skips names the pattern rejects. stat follows links; the top
    // folder always gets the folder attribute with zeroed times rather than a metadata record.
    auto add = [&](const std::string& entryName, const std::string& relative, const std::string& host) {
        if (count >= maxent || !match(pattern.c_str(), entryName.c_str())) return;
        struct stat es;
        if (::stat(host.c_str(), &es) != 0) return;
        CardEntryMeta info = relative == "/" ? CardEntryMeta{kFolderAttr, {}, {}} : cardEntryInfo(meta, relative, host);
        fillEntry(table[count++], info, es, S_ISDIR(es.st_mode) ? entryCount(host, relative == "/") : 0, entryName);
    };
    // Only subfolders list "." and "..". For "/A/B" the parent is "/A"; for "/A" it is "/", which
    // maps to the card folder itself.
    if (!top) {
        add(".", t.relative, t.host);
        std::string parentRel = t.relative.substr(0, t.relative.rfind('/'));
        if (parentRel.empty()) parentRel = "/";
        add("..", parentRel, parentRel == "/" ? t.base : t.base + parentRel);
    }
    for (const std::string& entry : folderNames(t.host, top)) {
        // Host names too long for the card are left out without an error.
        if (entry.size() > kCardNameMax) continue;
        add(entry, (top ? "" : t.relative) + "/" + entry, t.host + "/" + entry);
    }
    // The count of entries written, never negative, is the success result.
    return count;
}

int makeDir(const std::string& folder, const char* name) {
    HostTarget t;
    // followLast is false, so a link at the leaf is examined as the link itself and never created
    // through.
    int rc = cardTarget(folder, name, t, false);
    // The card's own metadata file is a name no folder may take.
    if (rc == MC_RES_NOENTRY && name && !std::strcmp(name + (name[0] == '/'), kCardMetaName)) return MC_RES_DENIED;
    if (rc < 0) return rc;
    if (t.relative == "/") return MC_RES_NOENTRY;   // the top folder exists
    std::string leaf = t.relative.substr(t.relative.rfind('/') + 1);
    if (!validName(leaf)) return MC_RES_DENIED;
    struct stat st;
    // Anything already there, even a file, answers "exists".
    if (statTarget(t, st) == 0) return MC_RES_NOENTRY;
    std::string parent = t.relative.substr(0, t.relative.rfind('/'));
    if (::fstat(t.dirFd, &st) != 0 || !S_ISDIR(st.st_mode)) return MC_RES_NOENTRY;
    // Cost is the parent's extra cluster for one more entry plus one cluster for the new folder's
    // own "." and "..". A parent with 3 names holds 5 entries: 3 clusters before and after, cost
    // 1. With 4 names it goes from 3 to 4 clusters, cost 2.
    size_t entries = folderNames(t.base + parent, parent.empty()).size() + 2;
    int64_t cost = folderClusters(entries + 1) - folderClusters(entries) + 1;
    if (cost > freeAt(folder)) return MC_RES_FULL;
    // The lock is taken after the space check, and the metadata is read again under it so another
    // process's updates are kept.
    CardLock lock(folder);
    CardMeta meta = loadMetaAt(folder);
    if (meta.broken) return MC_RES_DENIED;
    if (::mkdirat(t.dirFd, t.leaf.c_str(), 0755) != 0) return MC_RES_DENIED;
    platform::DateTime now = nowRecord();
    // A new folder is stamped now for both created and modified.
    meta.entries[t.relative] = CardEntryMeta{kFolderAttr, now, now};
    saveMetaAt(folder, meta);
    return 0;
}

int setInfo(const std::string& folder, const char* name, const platform::McTableEntry* info, unsigned flags) {
    if (!info) return MC_RES_DENIED;
    HostTarget t;
    int rc = cardTarget(folder, name, t, false);
    if (rc < 0) return rc;
    struct stat st;
    // The top folder has no information to set.
    if (t.relative == "/" || statTarget(t, st) != 0) return MC_RES_NOENTRY;
    CardLock lock(folder);
    CardMeta meta = loadMetaAt(folder);
    if (meta.broken) return MC_RES_DENIED;
    // The stored record, or one derived from the host entry when there is none.
    CardEntryMeta entry = cardEntryInfo(meta, t.relative, t.host);
    std::string relative = t.relative;
    if (flags & platform::MC_INFO_NAME) {
        // strnlen keeps the read within the field when the name fills it without a terminator.
        std::string newName(info->entryName, strnlen(info->entryName, sizeof info->entryName));
        if (!validName(newName)) return MC_RES_DENIED;
        std::string parent = relative.substr(0, relative.rfind('/'));
        std::string target = parent + "/" + newName;
        // renameat2 with RENAME_NOREPLACE refuses an existing target, reported as "exists". A name
        // equal to the current one renames nothing.
        if (target != relative) {
            if (::renameat2(t.dirFd, t.leaf.c_str(), t.dirFd, newName.c_str(), RENAME_NOREPLACE) != 0)
                return errno == EEXIST ? MC_RES_NOENTRY : MC_RES_DENIED;
            // The entry's record and every record below it follow the new name.
            renameTree(meta, relative, target);
            relative = target;
        }
    }
    if (flags & platform::MC_INFO_CREATE) entry.created = info->created;
    if (flags & platform::MC_INFO_MODIFY) {
        entry.modified = info->modified;
        // The PC sees the same time, in UTC.
        struct timespec times[2] = {{0, UTIME_OMIT}, {fromConsoleTime(info->modified), 0}};
        const std::string leaf = relative.substr(relative.rfind('/') + 1);
        ::utimensat(t.dirFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    if (flags & platform::MC_INFO_ATTR) {
        // What kind of entry it is and that it exists are the card's business.
        constexpr uint16_t kFixed = platform::MC_ATTR_FILE | platform::MC_ATTR_SUBDIR | platform::MC_ATTR_EXISTS;
        // The file, folder and exists bits are kept from the stored attribute; every other bit
        // comes from the caller.
        entry.attr = static_cast<uint16_t>((info->attrFile & ~kFixed) | (entry.attr & kFixed));
    }
    // The record is written even when only the name changed, so an entry without a record gains
    // one here.
    meta.entries[relative] = entry;
    saveMetaAt(folder, meta);
    return 0;
}

int deleteEntry(const std::string& folder, const char* name) {
    if (!name) return MC_RES_NOENTRY;
    std::string n = name;
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    HostTarget t;
    int rc = cardTarget(folder, n.c_str(), t, false);
    if (rc < 0) return rc;
    if (t.relative == "/") return MC_RES_DENIED;
    struct stat st;
    if (statTarget(t, st) != 0) return MC_RES_NOENTRY;
    CardLock lock(folder);
    CardMeta meta = loadMetaAt(folder);
    if (meta.broken) return MC_RES_DENIED;
    // A link is removed as the link it is.
    if (S_ISDIR(st.st_mode)) {
        // folderNames ignores links and special files, so a folder holding only those passes this
        // check; rmdir then fails with ENOTEMPTY, reported as not empty.
        if (!folderNames(t.host, false).empty()) return MC_RES_NOTEMPTY;
        if (::unlinkat(t.dirFd, t.leaf.c_str(), AT_REMOVEDIR) != 0)
            return errno == ENOTEMPTY ? MC_RES_NOTEMPTY : MC_RES_DENIED;
    } else if (::unlinkat(t.dirFd, t.leaf.c_str(), 0) != 0) {
        return MC_RES_DENIED;
    }
    // Removes the record of the deleted entry and of anything recorded beneath it.
    eraseTree(meta, t.relative);
    saveMetaAt(folder, meta);
    return 0;
}

int renameEntry(const std::string& folder, const char* oldName, const char* newName) {
    HostTarget t;
    int rc = cardTarget(folder, oldName, t, false);
    if (rc < 0) return rc;
    struct stat st;
    if (t.relative == "/" || statTarget(t, st) != 0) return MC_RES_NOENTRY;
    if (!newName) return MC_RES_DENIED;
    std::string leaf = newName;
    while (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
    // Only the last part of the new name is used, so the entry stays in its own folder: "/A/OLD"
    // renamed to "/X/NEW" becomes "/A/NEW".
    if (size_t slash = leaf.rfind('/'); slash != std::string::npos) leaf = leaf.substr(slash + 1);
    if (leaf.size() > kCardNameMax) return MC_RES_NAMETOOLONG;
    if (!validName(leaf)) return MC_RES_DENIED;
    std::string parent = t.relative.substr(0, t.relative.rfind('/'));
    std::string target = parent + "/" + leaf;
    // Renaming to the same name succeeds without touching anything.
    if (target == t.relative) return 0;
    CardLock lock(folder);
    CardMeta meta = loadMetaAt(folder);
    if (meta.broken) return MC_RES_DENIED;
    if (::renameat2(t.dirFd, t.leaf.c_str(), t.dirFd, leaf.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? MC_RES_NOENTRY : MC_RES_DENIED;
    // An entry without a record gets one before it moves, so its derived times survive. The host
    // path used is the new one, since the rename has already happened.
    if (!meta.entries.count(t.relative)) meta.entries[t.relative] = cardEntryInfo(meta, t.relative, t.base + target);
    renameTree(meta, t.relative, target);
    saveMetaAt(folder, meta);
    return 0;
}

// Empties a card; its folder itself stays (the card is still inserted).
void emptyCard(const std::string& folder, bool formatted) {
    // Every name is listed, the metadata file included, so it is removed with the rest and
    // replaced by the fresh record below.
    DIR* d = opendir(folder.c_str());
    std::vector<std::string> names;
    if (d) {
        while (dirent* de = readdir(d))
            if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.emplace_back(de->d_name);
        closedir(d);
    }
    std::error_code ec;
    // Removal errors are collected in `ec` and not reported.
    for (const std::string& n : names) fs::remove_all(fs::path(folder) / n, ec);   // links are removed, not followed
    CardMeta meta;
    meta.formatted = formatted;
    saveMetaAt(folder, meta);
}

// ---- Metadata text ----

bool parseNumber(std::string_view s, uint32_t& out) {
    // At most 8 digits, so 99999999 is the largest value and never overflows 32 bits.
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    out = v;
    return true;
}

int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool parseHex16(std::string_view s, uint16_t& out) {
    // Exactly four hex digits, either case.
    if (s.size() != 4) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d = hexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    out = static_cast<uint16_t>(v);
    return true;
}

// "YYYYMMDDhhmmss"
bool parseTime(std::string_view s, platform::DateTime& t) {
    // Fixed width: 4 digits of year, then two each for month, day, hour, minute and second.
    if (s.size() != 14) return false;
    uint32_t y, mo, d, h, mi, se;
    if (!parseNumber(s.substr(0, 4), y) || !parseNumber(s.substr(4, 2), mo) || !parseNumber(s.substr(6, 2), d) ||
        !parseNumber(s.substr(8, 2), h) || !parseNumber(s.substr(10, 2), mi) || !parseNumber(s.substr(12, 2), se))
        return false;
    // Only upper bounds are checked, so zero months and days pass, as does day 31 in month 2.
    if (mo > 12 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
    t = platform::DateTime{0, static_cast<uint8_t>(se), static_cast<uint8_t>(mi), static_cast<uint8_t>(h),
                           static_cast<uint8_t>(d), static_cast<uint8_t>(mo), static_cast<uint16_t>(y)};
    return true;
}

bool unescapePath(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Spaces and control bytes must arrive escaped; a raw one rejects the whole line.
        if (c <= 0x20 || c == 0x7F) return false;
        if (c == '%') {
            if (s.size() - i < 3) return false;
            int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
            // "%00" is refused, so a key never holds a NUL byte.
            if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    // A key is "/A/B": no empty, "." or ".." parts, not too long.
    if (out.size() < 2 || out.size() > kMaxPath || out[0] != '/' || out.back() == '/') return false;
    size_t i = 1;
    while (i <= out.size()) {
        size_t j = out.find('/', i);
        if (j == std::string::npos) j = out.size();
        std::string_view part(out.data() + i, j - i);
        if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponent) return false;
        i = j + 1;
    }
    return true;
}

// Inverse of unescapePath: spaces, control bytes, DEL and '%' become "%XX" in upper-case hex, so
// "50%" is written as "50%25" and no line holds a raw space or newline.
std::string escapePath(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7F || c == '%') {
            char buf[4];
            // Four bytes hold '%', two hex digits and the terminator.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Writes the fixed-width form parseTime reads back.
std::string timeText(const platform::DateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

}  // namespace

// Fails only on null data or a missing or wrong first line; unknown lines are ignored and
// malformed entry lines are skipped. CRLF line ends are accepted.
bool parseCardMeta(const char* data, size_t size, CardMeta& meta) {
    meta = CardMeta{};
    if (!data) return false;
    std::string_view text(data, size);
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != "KORU-CARD 1") return false;
            first = false;
            continue;
        }
        if (line == "formatted 0") meta.formatted = false;
        else if (line == "formatted 1") meta.formatted = true;
        else if (line.substr(0, 6) == "entry " && meta.entries.size() < kMetaMaxEntries) {
            // entry AAAA CREATED MODIFIED PATH
            std::string_view rest = line.substr(6);
            // The shortest entry line body is 4+1+14+1+14+1+2 = 37 bytes, the last two being a
            // path such as "/X".
            if (rest.size() < 4 + 1 + 14 + 1 + 14 + 1 + 2) continue;
            CardEntryMeta e;
            std::string path;
            if (!parseHex16(rest.substr(0, 4), e.attr) || rest[4] != ' ' || !parseTime(rest.substr(5, 14), e.created) ||
                rest[19] != ' ' || !parseTime(rest.substr(20, 14), e.modified) || rest[34] != ' ' ||
                !unescapePath(rest.substr(35), path))
                continue;
            // For a repeated path, the last line wins.
            meta.entries[path] = e;
        }
    }
    // Empty text never sees the header and is a failure.
    return !first;
}

std::string formatCardMeta(const CardMeta& meta) {
    // Header and formatted line first, then one line per entry in key order.
    std::string out = "KORU-CARD 1\n";
    out += meta.formatted ? "formatted 1\n" : "formatted 0\n";
    for (const auto& [path, e] : meta.entries) {
        char attr[8];
        std::snprintf(attr, sizeof attr, "%04X", e.attr);
        out += "entry ";
        out += attr;
        out += " " + timeText(e.created) + " " + timeText(e.modified) + " " + escapePath(path) + "\n";
    }
    return out;
}

// No card gives default metadata.
CardMeta cardLoadMeta(int port) {
    std::string folder = cardFolder(port);
    return folder.empty() ? CardMeta{} : loadMetaAt(folder);
}

// A missing record is derived from the host: its attribute by whether stat (which follows links)
// finds a folder, and both times from the file's modify time, or now if stat fails.
CardEntryMeta cardEntryInfo(const CardMeta& meta, const std::string& relative, const std::string& host) {
    auto it = meta.entries.find(relative);
    if (it != meta.entries.end()) return it->second;
    CardEntryMeta e;
    struct stat st;
    bool folder = ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    e.attr = folder ? kFolderAttr : kFileAttr;
    e.created = e.modified = toConsoleTime(::stat(host.c_str(), &st) == 0 ? st.st_mtime : clockNow());
    return e;
}

// Unformatted only when the metadata says so.
CardState cardState(int port) {
    std::string folder = cardFolder(port);
    if (folder.empty()) return CardState::Missing;
    return loadMetaAt(folder).formatted ? CardState::Formatted : CardState::Unformatted;
}

// True only for a present card whose metadata is broken, warning as begin does.
bool cardChangesRefused(int port) {
    std::string folder = cardFolder(port);
    if (folder.empty() || !loadMetaAt(folder).broken) return false;
    warnBroken(folder);
    return true;
}

// No card reports 0 free.
int cardFreeClusters(int port) {
    std::string folder = cardFolder(port);
    return folder.empty() ? 0 : freeAt(folder);
}

// Clusters the folder's own table grows by for one more entry, without makeDir's extra cluster for
// a new folder. With 4 names: 6 entries take 3 clusters, 7 take 4, cost 1. An empty path or "/"
// means the top folder.
int cardEntryCost(int port, const std::string& folderRelative) {
    std::string folder = cardFolder(port);
    if (folder.empty()) return 0;
    bool top = folderRelative == "/" || folderRelative.empty();
    size_t entries = folderNames(top ? folder : folder + folderRelative, top).size() + 2;
    return static_cast<int>(folderClusters(entries + 1) - folderClusters(entries));
}

// Records a creation made outside the mc* requests under the card's lock. Any existing record is
// replaced, and saving does nothing while the metadata is broken.
void cardCreated(int port, const std::string& relative, bool folder) {
    std::string card = cardFolder(port);
    if (card.empty()) return;
    CardLock lock(card);
    CardMeta meta = loadMetaAt(card);
    platform::DateTime now = nowRecord();
    meta.entries[relative] = CardEntryMeta{folder ? kFolderAttr : kFileAttr, now, now};
    saveMetaAt(card, meta);
}

void cardModified(int port, const std::string& relative) {
    std::string card = cardFolder(port);
    if (card.empty()) return;
    CardLock lock(card);
    CardMeta meta = loadMetaAt(card);
    // Attribute and created time are kept; only the modified time becomes now.
    CardEntryMeta e = cardEntryInfo(meta, relative, card + relative);
    e.modified = nowRecord();
    meta.entries[relative] = e;
    saveMetaAt(card, meta);
}

void cardRemoved(int port, const std::string& relative) {
    std::string card = cardFolder(port);
    if (card.empty()) return;
    CardLock lock(card);
    CardMeta meta = loadMetaAt(card);
    // Drops the records of the entry and everything beneath it.
    eraseTree(meta, relative);
    saveMetaAt(card, meta);
}

void cardRenamed(int port, const std::string& from, const std::string& to) {
    std::string card = cardFolder(port);
    if (card.empty()) return;
    CardLock lock(card);
    CardMeta meta = loadMetaAt(card);
    // Called after the move, so an unrecorded entry is derived from its new host path, `to`.
    if (!meta.entries.count(from)) meta.entries[from] = cardEntryInfo(meta, from, card + to);
    renameTree(meta, from, to);
    saveMetaAt(card, meta);
}

// Adds a record stamped now for every host entry the metadata lacks; recorded entries keep their
// values. The metadata file itself is skipped.
void cardStampTree(const std::string& cardFolderPath) {
    CardMeta meta = loadMetaAt(cardFolderPath);
    platform::DateTime now = nowRecord();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(cardFolderPath, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Keys take the card's form: "/" followed by the relative path with '/' separators.
        std::string rel = "/" + fs::relative(it->path(), cardFolderPath, ec).generic_string();
        if (rel == std::string("/") + kCardMetaName || meta.entries.count(rel)) continue;
        bool folder = it->is_directory(ec);
        meta.entries[rel] = CardEntryMeta{folder ? kFolderAttr : kFileAttr, now, now};
    }
    saveMetaAt(cardFolderPath, meta);
}

// Clears any uncollected result and both seen flags, so each card answers "changed card" on its
// next get information.
void memcardReset() { g_mc = MemcardState{}; }

}  // namespace koru::host

namespace koru::platform {

using namespace koru::host;

// Nothing to set up; every request reads the card folders afresh.
int mcInit() { return 0; }

// Returns -1 when begin refuses, else 0 with the answer left for mcSync. No card gives type none;
// an unformatted card gives free 0 and format 0 with -2; a formatted card gives its free clusters
// and format 1.
int mcGetInfo(int port, int slot, int* type, int* free, int* format) {
    std::string folder;
    int early = 0;
    if (begin(port, slot, folder, early) < 0) return -1;
    int t = MC_TYPE_PS2, f = 0, fmt = 0, result = early;
    if (early == MC_RES_NOCARD) {
        t = MC_TYPE_NONE;
    } else if (early == 0) {
        f = freeAt(folder);
        fmt = 1;
        // A card seen for the first time answers "changed card".
        result = g_mc.seen[port] ? 0 : MC_RES_CHANGED;
        g_mc.seen[port] = true;
    }
    // Each out pointer is optional.
    if (type) *type = t;
    if (free) *free = f;
    if (format) *format = fmt;
    finish(MC_FUNC_GET_INFO, result);
    return 0;
}

int mcGetDir(int port, int slot, const char* name, unsigned, int maxent, McTableEntry* table) {
    std::string folder;
    int early = 0;
    // A positive maxent needs a table; a negative one is treated as 0, so nothing is written and
    // the count is 0.
    if (maxent > 0 && !table) return -1;
    if (begin(port, slot, folder, early) < 0) return -1;
    // An early result (no card, unformatted) is reported in place of a listing.
    finish(MC_FUNC_GET_DIR, early ? early : getDir(folder, name, maxent < 0 ? 0 : maxent, table));
    return 0;
}

int mcMkDir(int port, int slot, const char* name) {
    std::string folder;
    int early = 0;
    // Marked as changing, so broken metadata refuses the request with -5.
    if (begin(port, slot, folder, early, true) < 0) return -1;
    finish(MC_FUNC_MK_DIR, early ? early : makeDir(folder, name));
    return 0;
}

int mcSetFileInfo(int port, int slot, const char* name, const McTableEntry* info, unsigned flags) {
    std::string folder;
    int early = 0;
    if (begin(port, slot, folder, early, true) < 0) return -1;
    finish(MC_FUNC_SET_INFO, early ? early : setInfo(folder, name, info, flags));
    return 0;
}

int mcDelete(int port, int slot, const char* name) {
    std::string folder;
    int early = 0;
    if (begin(port, slot, folder, early, true) < 0) return -1;
    finish(MC_FUNC_DELETE, early ? early : deleteEntry(folder, name));
    return 0;
}

// Only a missing card stops a format. An unformatted card, or one whose metadata is broken, is
// emptied anyway, and its metadata file goes with the rest before a fresh one is written.
int mcFormat(int port, int slot) {
    std::string folder;
    int early = 0;
    if (begin(port, slot, folder, early) < 0) return -1;
    if (early == MC_RES_NOCARD) {
        finish(MC_FUNC_FORMAT, early);
        return 0;
    }
    emptyCard(folder, true);
    finish(MC_FUNC_FORMAT, 0);
    return 0;
}

// Same path as mcFormat, leaving the card marked unformatted.
int mcUnformat(int port, int slot) {
    std::string folder;
    int early = 0;
    if (begin(port, slot, folder, early) < 0) return -1;
    if (early == MC_RES_NOCARD) {
        finish(MC_FUNC_UNFORMAT, early);
        return 0;
    }
    emptyCard(folder, false);
    finish(MC_FUNC_UNFORMAT, 0);
    return 0;
}

int mcRename(int port, int slot, const char* oldName, const char* newName) {
    std::string folder;
    int early = 0;
    if (begin(port, slot, folder, early, true) < 0) return -1;
    finish(MC_FUNC_RENAME, early ? early : renameEntry(folder, oldName, newName));
    return 0;
}

// -1 when nothing waits. Otherwise it returns 1 with the stored command and result, and clears
// `pending` so the next request can start. The port argument is not used.
int mcSync(int, int* cmd, int* result) {
    // Requests finish as they are made, so waiting and polling give the same answer.
    if (!g_mc.pending) return -1;
    if (cmd) *cmd = g_mc.cmd;
    if (result) *result = g_mc.result;
    g_mc.pending = false;
    return 1;
}

}  // namespace koru::platform
