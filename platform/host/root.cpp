// Console root: where each device lives on the PC, how a console path becomes a host path
// without ever leaving its device folder, and the first-run layout (rom0 and the demo).
#include "platform/host/host.h"
#include "platform/host/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// Embedded bytes that layoutRom writes as rom0/KROM.
extern const unsigned char koru_rom_krom[];
extern const size_t koru_rom_krom_size;

namespace fs = std::filesystem;

namespace koru::host {

using namespace koru::platform;   // error numbers and records of the services
namespace {

// The root is taken from --root first, then a non-empty KORU_ROOT, then $HOME/.local/share/koru.
// It is empty when none is set, which startConsole reports as an error.
std::string rootFolder() {
    const Options& o = options();
    if (!o.root.empty()) return o.root;
    if (const char* env = getenv("KORU_ROOT"); env && *env) return env;
    if (const char* home = getenv("HOME"); home && *home) return std::string(home) + "/.local/share/koru";
    return {};
}

bool isFolder(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A per-device option path wins outright. Otherwise the folder is <root>/<name>, or empty when
// there is no root.
std::string underRoot(const std::string& override, const char* name) {
    if (!override.empty()) return override;
    std::string root = rootFolder();
    return root.empty() ? std::string() : root + "/" + name;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Canonical device name of a console prefix, or empty when the host has no such device.
std::string canonicalDevice(const std::string& prefix) {
    if (prefix == "mc0" || prefix == "mc1" || prefix == "mc" || prefix == "hdd0" || prefix == "rom0" ||
        prefix == "usbkbd")
        return prefix;
    if (prefix == "mass" || prefix == "mass0") return "mass";
    // Digits after "mass" pass through atoi, so "mass01" becomes "mass1".
    if (prefix.size() > 4 && prefix.compare(0, 4, "mass") == 0 && allDigits(prefix.substr(4)))
        return "mass" + std::to_string(std::atoi(prefix.c_str() + 4));
    if (prefix == "cdfs" || prefix == "cdrom0" || prefix == "cdrom") return "cdrom";
    if (prefix == "host" || prefix == "host0") return "host";
    // Only pfs0 to pfs3 are accepted.
    if (prefix.size() == 4 && prefix.compare(0, 3, "pfs") == 0 && prefix[3] >= '0' && prefix[3] <= '3')
        return prefix;
    return {};
}

}  // namespace

// ---- Errors and times ----

int consoleError(int e) {
    // Any errno not listed becomes ERR_IO. ELOOP, which O_NOFOLLOW gives when it meets a link,
    // reads as denied access, like EACCES.
    switch (e) {
    case ENOENT: return ERR_NOENT;
    case EACCES: case EPERM: case ELOOP: return ERR_ACCESS;
    case EEXIST: return ERR_EXIST;
    case EXDEV: return ERR_XDEV;
    case ENODEV: return ERR_NODEV;
    case ENOTDIR: return ERR_NOTDIR;
    case EISDIR: return ERR_ISDIR;
    case EINVAL: return ERR_INVAL;
    case EMFILE: case ENFILE: return ERR_MFILE;
    case EFBIG: return ERR_FBIG;
    case ENOSPC: case EDQUOT: return ERR_NOSPC;
    case EROFS: return ERR_ROFS;
    case ENAMETOOLONG: return ERR_NAMETOOLONG;
    case ENOTEMPTY: return ERR_NOTEMPTY;
    case EBUSY: return ERR_BUSY;
    case EBADF: return ERR_BADF;
    case ENOMEM: return ERR_NOMEM;
    default: return ERR_IO;
    }
}

// The console keeps Japan time (UTC+9) in its records.
constexpr time_t kJapanOffset = 9 * 3600;

// Adds nine hours and breaks the result down as UTC, which gives Japan wall time: 00:00 UTC
// becomes 09:00 the same day. A leap second 60 is clamped to 59 and the year to 0..65535. If
// gmtime_r fails, the record stays all zero.
platform::DateTime toConsoleTime(time_t utc) {
    platform::DateTime d{};
    time_t local = utc + kJapanOffset;
    struct tm tm;
    if (!gmtime_r(&local, &tm)) return d;
    d.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    d.minute = static_cast<uint8_t>(tm.tm_min);
    d.hour = static_cast<uint8_t>(tm.tm_hour);
    d.day = static_cast<uint8_t>(tm.tm_mday);
    d.month = static_cast<uint8_t>(tm.tm_mon + 1);
    int year = tm.tm_year + 1900;
    d.year = static_cast<uint16_t>(year < 0 ? 0 : year > 65535 ? 65535 : year);
    return d;
}

// The inverse of toConsoleTime: timegm reads the fields as UTC, then the offset is taken away. A
// zero day or month is read as day 1 or January.
time_t fromConsoleTime(const platform::DateTime& d) {
    struct tm tm{};
    tm.tm_sec = d.second;
    tm.tm_min = d.minute;
    tm.tm_hour = d.hour;
    tm.tm_mday = d.day ? d.day : 1;
    tm.tm_mon = d.month ? d.month - 1 : 0;
    tm.tm_year = d.year - 1900;
    return timegm(&tm) - kJapanOffset;
}

// ---- Device folders ----

std::string deviceFolder(const std::string& device) {
    // Names go through canonicalDevice first, so "cdfs" and "cdrom0" both land on the cdrom
    // folder. Unknown devices, and folders that do not exist, give an empty result.
    const Options& o = options();
    std::string name = canonicalDevice(device);
    std::string folder;
    if (name == "mc0") folder = underRoot(o.mc0, "mc0");
    else if (name == "mc1") folder = underRoot(o.mc1, "mc1");
    else if (name == "mc") {
        // "mc:" is any port: the first card present.
        folder = underRoot(o.mc0, "mc0");
        // mc0 is used when its folder exists, otherwise mc1; resolveTarget applies the same test
        // to choose cardPort.
        if (!isFolder(folder)) folder = underRoot(o.mc1, "mc1");
    } else if (name == "mass") folder = underRoot(o.mass, "mass");
    else if (name.compare(0, 4, "mass") == 0 && !name.empty()) folder = underRoot("", name.c_str());
    else if (name == "hdd0") folder = underRoot(o.hdd, "hdd0");
    else if (name == "cdrom") folder = underRoot(o.disc, "cdrom");
    else if (name == "host") folder = underRoot(o.host, "host");
    else if (name == "rom0") folder = underRoot("", "rom0");
    else if (name.compare(0, 3, "pfs") == 0 && name.size() == 4) folder = pfsFolder(name[3] - '0');
    return isFolder(folder) ? folder : std::string();
}

// ---- Confinement ----
//
// Every console path is resolved from a held descriptor of its device folder, one step
// at a time, so that what is checked is what is used: openat2 with RESOLVE_BENEATH where
// the kernel has it, else a walk that opens each folder with O_NOFOLLOW and reads links
// itself. A link is followed only while it stays inside the device folder (a relative
// link, or an absolute one naming a place inside the folder); any other link is refused.

namespace {

// Counts the links followed in one resolution, across the folder walk and the last name together.
// Going past it refuses the path with ERR_ACCESS.
constexpr int kMaxLinks = 40;
bool g_walkOnly = false;        // tests: resolve without openat2
// Set on the first ENOSYS, so later resolutions go straight to the walk.
bool g_noOpenat2 = false;       // the kernel has no openat2

// Splits on '/' and drops empty parts: "/a//b/" gives {"a","b"}, and "" gives nothing.
std::vector<std::string> splitParts(const std::string& text) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = text.find('/', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) parts.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The inverse with a leading slash: {"a","b"} gives "/a/b", and no parts give "".
std::string joinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out;
}

// Applies parts to a stack of names from the device top; false when ".." climbs above it.
bool applyParts(std::vector<std::string>& stack, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            // An empty stack is the device top; a ".." there fails instead of staying at the top.
            if (stack.empty()) return false;
            stack.pop_back();
        } else {
            stack.push_back(p);
        }
    }
    return true;
}

// `baseFd` stays open for the whole resolution, so every lookup starts from the same folder.
// `base` and `given` both let an absolute link be recognised as inside the device. `links` counts
// the links followed so far.
struct Resolver {
    int baseFd = -1;
    std::string base;     // real path of the device folder
    std::string given;    // the folder as it was named
    bool caseless = false;
    int links = 0;
};

// The names from the device top that a link's text leads to, read in the folder `at`.
int linkTarget(const Resolver& r, const std::vector<std::string>& at, const std::string& text,
               std::vector<std::string>& out) {
    // An absolute link counts only if it names the device folder or something under it, by either
    // the real path or the given one. The rest is applied from the top: base "/r/mc0" and link
    // "/r/mc0/A/../B" lead to {"B"}. Any other absolute link is ERR_ACCESS.
    if (!text.empty() && text[0] == '/') {
        for (const std::string* prefix : {&r.base, &r.given}) {
            if (prefix->empty()) continue;
            // Requiring a '/' right after the prefix keeps "/r/mc0x" from passing as inside
            // "/r/mc0".
            if (text == *prefix || (text.size() > prefix->size() && text.compare(0, prefix->size(), *prefix) == 0 &&
                                    text[prefix->size()] == '/')) {
                out.clear();
                return applyParts(out, splitParts(text.substr(prefix->size()))) ? 0 : ERR_ACCESS;
            }
        }
        return ERR_ACCESS;
    }
    // A relative link is read from the folder that holds it: the link "../B" inside {"A"} leads to
    // {"B"}.
    out = at;
    return applyParts(out, splitParts(text)) ? 0 : ERR_ACCESS;
}

bool readLinkAt(int dirFd, const std::string& name, std::string& text) {
    char buffer[PATH_MAX];
    // readlinkat does not add a terminator, so the returned length is used instead.
    ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return false;
    text.assign(buffer, static_cast<size_t>(n));
    return true;
}

// A disc's names match without regard to case, as ISO 9660 names do.
bool findCaseless(int dirFd, std::string& name) {
    // A fresh readable descriptor is opened because fdopendir takes ownership of it, and `dirFd`
    // may be an O_PATH descriptor, which cannot be listed.
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (dirent* de = readdir(d)) {
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        // The first entry that matches regardless of case wins. `name` is rewritten to its real
        // spelling for the calls that follow.
        if (strcasecmp(de->d_name, name.c_str()) == 0) {
            name = de->d_name;
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

int statIn(int dirFd, std::string& name, bool caseless, struct stat& st) {
    // Looks at the name itself without following a link. On a caseless device, a miss is retried
    // with the real spelling. The error returned comes from the first fstatat.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 0;
    int e = errno;
    if (caseless && e == ENOENT && findCaseless(dirFd, name) &&
        ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    return consoleError(e);
}

// Opens the folder named by `parts` under the device folder, one component at a time.
// `physical` receives its names from the top with every link resolved.
int walkFolder(Resolver& r, const std::vector<std::string>& parts, int& outFd, std::vector<std::string>& physical) {
    // `fds` holds one descriptor per folder entered, starting at the device top, so ".." closes
    // the last one and returns to its parent without a path lookup.
    std::vector<int> fds{::openat(r.baseFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (fds[0] < 0) return consoleError(errno);
    std::vector<std::string> names;
    std::vector<std::string> pending(parts.rbegin(), parts.rend());   // a stack: next part last
    auto fail = [&](int rc) {
        for (int fd : fds) ::close(fd);
        return rc;
    };
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // A ".." at the device top is refused, as in confine's lexical pass.
            if (names.empty()) return fail(ERR_ACCESS);
            ::close(fds.back());
            fds.pop_back();
            names.pop_back();
            continue;
        }
        struct stat st;
        if (int rc = statIn(fds.back(), name, r.caseless, st); rc < 0) return fail(rc);
        if (S_ISLNK(st.st_mode)) {
            std::string text;
            std::vector<std::string> target;
            // Every link followed counts against kMaxLinks, so a loop of links ends in ERR_ACCESS.
            if (++r.links > kMaxLinks || !readLinkAt(fds.back(), name, text)) return fail(ERR_ACCESS);
            if (int rc = linkTarget(r, names, text, target); rc < 0) return fail(rc);
            // Start again from the top along the link's target, then the rest of the path.
            while (fds.size() > 1) {
                ::close(fds.back());
                fds.pop_back();
            }
            // The target is a full path from the top, so the names gathered so far no longer
            // apply.
            names.clear();
            // Pushed in reverse, so the target's first part is taken next, ahead of whatever
            // remains of the original path.
            for (auto it = target.rbegin(); it != target.rend(); ++it) pending.push_back(*it);
            continue;
        }
        // A non-folder in the middle of a path gives ERR_NOTDIR.
        if (!S_ISDIR(st.st_mode)) return fail(ERR_NOTDIR);
        // O_NOFOLLOW makes the open fail if the name became a link after statIn looked. A link is
        // therefore never entered without linkTarget's check.
        int fd = ::openat(fds.back(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Swapped for a link since the look: look again, within the link budget.
            if ((errno == ENOTDIR || errno == ELOOP) && ++r.links <= kMaxLinks) {
                pending.push_back(name);
                continue;
            }
            return fail(consoleError(errno));
        }
        fds.push_back(fd);
        names.push_back(name);
    }
    // The innermost folder's descriptor goes to the caller, who must close it; all the others are
    // closed here.
    outFd = fds.back();
    fds.pop_back();
    for (int fd : fds) ::close(fd);
    physical = names;
    return 0;
}

// Reads the real path of an open descriptor from its /proc/self/fd link.
bool fdPath(int fd, std::string& path) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return readLinkAt(AT_FDCWD, link, path);
}

// openat2 resolves the whole folder path beneath the device folder in one call.
int openFolderBeneath(Resolver& r, const std::vector<std::string>& parts, int& outFd,
                      std::vector<std::string>& physical) {
    // Caseless discs need the walk, because openat2 only matches names exactly.
    if (r.caseless || g_walkOnly || g_noOpenat2) return walkFolder(r, parts, outFd, physical);
    struct open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // RESOLVE_BENEATH makes the kernel fail any step that leaves baseFd, including absolute links.
    // RESOLVE_NO_MAGICLINKS refuses /proc-style links.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // openat2 takes a relative path: parts giving "/A/B" are passed as "A/B", and no parts as ".".
    std::string path = parts.empty() ? "." : joinParts(parts).substr(1);
    long fd = ::syscall(SYS_openat2, r.baseFd, path.c_str(), &how, sizeof how);
    if (fd < 0) {
        int e = errno;
        if (e == ENOSYS) g_noOpenat2 = true;
        // Absolute links into the device and races are the walk's to judge.
        if (e == ENOSYS || e == EXDEV || e == ELOOP || e == EAGAIN) return walkFolder(r, parts, outFd, physical);
        return consoleError(e);
    }
    std::string real;
    // The result's real path must be the base or lie under it, unless the base is "/". If it
    // cannot be read or lies elsewhere, the walk decides instead.
    if (!fdPath(static_cast<int>(fd), real) ||
        !(real == r.base || r.base == "/" ||
          (real.size() > r.base.size() && real.compare(0, r.base.size(), r.base) == 0 && real[r.base.size()] == '/'))) {
        ::close(static_cast<int>(fd));
        return walkFolder(r, parts, outFd, physical);
    }
    // The names come from the real path, so links are already resolved: base "/r/mc0" with real
    // path "/r/mc0/X/Y" gives {"X","Y"}.
    physical = splitParts(r.base == "/" ? real : real.substr(r.base.size()));
    outFd = static_cast<int>(fd);
    return 0;
}

}  // namespace

// Tests use this to force walkFolder for every resolution.
void useComponentWalk(bool on) { g_walkOnly = on; }

// Closes the descriptor this target held before taking the other's. The source is left with -1, so
// only one of the two ever closes it.
HostTarget& HostTarget::operator=(HostTarget&& o) noexcept {
    if (this != &o) {
        if (dirFd >= 0) ::close(dirFd);
        device = std::move(o.device);
        base = std::move(o.base);
        relative = std::move(o.relative);
        host = std::move(o.host);
        readOnly = o.readOnly;
        cardPort = o.cardPort;
        dirFd = o.dirFd;
        leaf = std::move(o.leaf);
        link = o.link;
        o.dirFd = -1;
    }
    return *this;
}

HostTarget::~HostTarget() {
    if (dirFd >= 0) ::close(dirFd);
}

// Looks at the leaf in its held folder without following a link. With no folder held, it fails
// with EBADF.
int statTarget(const HostTarget& t, struct stat& st) {
    if (t.dirFd < 0) {
        errno = EBADF;
        return -1;
    }
    return ::fstatat(t.dirFd, t.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

int openAt(const HostTarget& t, int hostFlags, int mode) {
    if (t.dirFd < 0) {
        errno = EBADF;
        return -1;
    }
    // O_NOFOLLOW is always added. A followed last link has already been replaced by its target's
    // name, so a leaf that is still a link fails with ELOOP.
    return ::openat(t.dirFd, t.leaf.c_str(), hostFlags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Resolves `inner` beneath `folder` and fills `t` with a held descriptor of the leaf's parent plus
// the leaf name. The leaf need not exist, so callers can create it. On an error, `t` is left as it
// was.
int confine(const std::string& folder, const std::string& inner, bool caseless, HostTarget& t, bool followLast) {
    if (inner.size() > kMaxPath) return ERR_NAMETOOLONG;
    if (folder.empty()) return ERR_NOENT;

    // Lexical pass: "." and empty parts vanish, ".." may never climb above the folder.
    std::vector<std::string> want;
    for (const std::string& part : splitParts(inner)) {
        if (part.size() > kMaxComponent) return ERR_NAMETOOLONG;
        if (part == ".") continue;
        if (part == "..") {
            // "A/../../B" fails here, before any file is touched.
            if (want.empty()) return ERR_ACCESS;
            want.pop_back();
            continue;
        }
        want.push_back(part);
    }

    Resolver r;
    r.caseless = caseless;
    r.given = folder;
    while (r.given.size() > 1 && r.given.back() == '/') r.given.pop_back();
    // The device folder is opened by its full path, so links at or above it are followed.
    // Confinement applies only below it.
    r.baseFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (r.baseFd < 0) return ERR_NOENT;
    // The real path is read once and kept as the base that every later result is compared with.
    if (!fdPath(r.baseFd, r.base)) {
        ::close(r.baseFd);
        return ERR_NOENT;
    }
    int rc = 0;
    int dirFd = -1;
    std::vector<std::string> physical;
    std::string leaf = ".";
    bool link = false;
    for (;;) {
        // An empty path names the device folder itself, with leaf ".".
        if (want.empty()) {
            dirFd = ::openat(r.baseFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0) rc = consoleError(errno);
            physical.clear();
            leaf = ".";
            break;
        }
        // The parent folders go through openFolderBeneath. The last name is looked at separately,
        // so it may be missing or a link.
        std::vector<std::string> parent(want.begin(), want.end() - 1);
        leaf = want.back();
        if ((rc = openFolderBeneath(r, parent, dirFd, physical)) < 0) break;
        struct stat st;
        int found = statIn(dirFd, leaf, caseless, st);
        if (found == 0 && S_ISLNK(st.st_mode)) {
            std::string text;
            // Without followLast, a link leaf is kept as it is and marked in t.link.
            if (!followLast) {
                link = true;
                break;
            }
            if (++r.links > kMaxLinks || !readLinkAt(dirFd, leaf, text)) {
                rc = ERR_ACCESS;
                break;
            }
            std::vector<std::string> next;
            // The target is read relative to the physical parent, then the loop starts over with
            // it as the whole path.
            if ((rc = linkTarget(r, physical, text, next)) < 0) break;
            ::close(dirFd);
            dirFd = -1;
            want = next;
            continue;
        }
        // A missing leaf is not an error; any other lookup error is returned.
        if (found < 0 && found != ERR_NOENT) rc = found;
        break;
    }
    ::close(r.baseFd);
    if (rc < 0) {
        if (dirFd >= 0) ::close(dirFd);
        return rc;
    }
    std::string relative = joinParts(physical);
    if (leaf != ".") relative += "/" + leaf;
    // The device top reads as "/".
    if (relative.empty()) relative = "/";
    // The +1 allows for the leading slash that joinParts adds.
    if (relative.size() > kMaxPath + 1) {
        ::close(dirFd);
        return ERR_NAMETOOLONG;
    }
    if (t.dirFd >= 0) ::close(t.dirFd);
    t.dirFd = dirFd;
    t.leaf = leaf;
    t.link = link;
    t.base = r.base;
    t.relative = relative;
    // Joins the base and the relative path without a doubled slash when the base is "/".
    t.host = relative == "/" ? r.base : (r.base == "/" ? relative : r.base + relative);
    return 0;
}

// Turns "device:path" into a confined HostTarget. A missing colon or an unknown device gives
// ERR_NODEV. "usbkbd:" only sets the device and holds no folder.
int resolveTarget(const char* consolePath, HostTarget& t, bool followLast) {
    // Resetting first closes any descriptor the caller's target held and clears its fields.
    t = HostTarget{};
    if (!consolePath) return ERR_INVAL;
    size_t length = strnlen(consolePath, 4096);
    if (length >= 4096) return ERR_NAMETOOLONG;
    std::string path(consolePath, length);
    size_t colon = path.find(':');
    if (colon == std::string::npos) return ERR_NODEV;
    std::string device = canonicalDevice(path.substr(0, colon));
    if (device.empty()) return ERR_NODEV;
    std::string inner = path.substr(colon + 1);
    t.device = device;
    if (device == "usbkbd") return 0;
    if (inner.size() > kMaxPath) return ERR_NAMETOOLONG;

    bool caseless = false;
    if (device == "cdrom") {
        // "cdrom0:\SYSTEM.CNF;1": backslashes separate, ";1" is the ISO 9660 version.
        for (char& c : inner)
            if (c == '\\') c = '/';
        // A ';' is dropped only if it is in the last part and only digits follow it: "A;1" becomes
        // "A", while "A;B" and "A;" stay as they are.
        size_t semi = inner.rfind(';');
        if (semi != std::string::npos && inner.find('/', semi) == std::string::npos &&
            allDigits(inner.substr(semi + 1)))
            inner.erase(semi);
        caseless = true;
        t.readOnly = true;
    }
    if (device == "rom0") t.readOnly = true;
    if (device == "mc0" || device == "mc1") t.cardPort = device[2] - '0';

    std::string folder = deviceFolder(device);
    if (device == "mc") {
        std::string mc0 = deviceFolder("mc0");
        // Plain "mc:" is named after the port whose folder deviceFolder picked, by the same
        // first-present rule.
        t.cardPort = !mc0.empty() ? 0 : 1;
        t.device = t.cardPort == 0 ? "mc0" : "mc1";
    }
    if (folder.empty()) return ERR_NOENT;
    int rc = confine(folder, inner, caseless, t, followLast);
    if (rc < 0) return rc;
    // The card's own metadata file is not part of the card.
    if (t.cardPort >= 0 && t.relative == std::string("/") + kCardMetaName) return ERR_ACCESS;
    return 0;
}

// Only the host path is returned; the held descriptor is closed when `t` goes out of scope. The
// keyboard device has no path and gives ERR_NODEV.
int resolvePath(const char* consolePath, std::string& hostPath) {
    HostTarget t;
    int rc = resolveTarget(consolePath, t);
    if (rc < 0) return rc;
    if (t.device == "usbkbd") return ERR_NODEV;
    hostPath = t.host;
    return 0;
}

// ---- First run ----

namespace {

// An existing file is kept unless `overwrite` is set, and parent folders are made first. Only the
// stream's final state decides the result.
bool writeFile(const std::string& path, const std::string& bytes, bool overwrite = false) {
    std::error_code ec;
    if (!overwrite && fs::exists(path, ec)) return true;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Puts `bytes` in the file `name` of the folder `dirFd` unless it holds them already. Links
// are never followed: a new file is written beside and renamed over whatever is there.
void putFileAt(int dirFd, const char* name, const std::string& bytes) {
    // O_NONBLOCK stops the open from blocking on a FIFO standing in the file's place. O_NOFOLLOW
    // makes a link fail to open, so a link is replaced below.
    int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        std::string have;
        // Only a regular file of the same size is read and compared; a short read counts as
        // different.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == bytes.size()) {
            have.resize(bytes.size());
            ssize_t n = ::read(fd, have.data(), have.size());
            if (n != static_cast<ssize_t>(have.size())) have.clear();
        }
        ::close(fd);
        if (!have.empty() && have == bytes) return;
    }
    // A temp file left from an interrupted run is removed first, since O_EXCL would refuse it.
    std::string temp = std::string(name) + ".koru-new";
    ::unlinkat(dirFd, temp.c_str(), 0);
    fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Only a complete, synced file is renamed over the name. Otherwise the temp file is removed
    // and the old file stays.
    const bool whole = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole || ::renameat(dirFd, temp.c_str(), dirFd, name) != 0) ::unlinkat(dirFd, temp.c_str(), 0);
}

// Called on each startConsole. Writes ROMVER, KROM and module images that hold only the magic and
// the name, which is all startModule reads. A file is rewritten only when its bytes differ.
void layoutRom(const std::string& root) {
    int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return;
    ::mkdirat(rootFd, "rom0", 0755);
    // O_NOFOLLOW means a rom0 that is a link is left alone and reported.
    int rom = ::openat(rootFd, "rom0", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(rootFd);
    if (rom < 0) {
        std::fprintf(stderr, "koru: %s/rom0 is not a folder (a link?); its files are left alone\n", root.c_str());
        return;
    }
    // ROMVER follows --region (the console also makes it afresh on every read).
    std::string romver = std::string("0220") + options().region + "C20060905\n";
    // The trailing NUL is part of the file.
    romver.push_back('\0');
    putFileAt(rom, "ROMVER", romver);
    putFileAt(rom, "KROM", std::string(reinterpret_cast<const char*>(koru_rom_krom), koru_rom_krom_size));
    const char* modules[][2] = {{"SIO2MAN", "sio2man"}, {"MCMAN", "mcman"}, {"MCSERV", "mcserv"},
                                {"PADMAN", "padman"},   {"LIBSD", "libsd"}};
    for (const auto& m : modules) {
        // {"SIO2MAN","sio2man"} gives a file SIO2MAN holding the magic, "sio2man" and a NUL.
        std::string image(platform::kModuleMagic, 4);
        image += m[1];
        image.push_back('\0');
        putFileAt(rom, m[0], image);
    }
    ::close(rom);
}

bool folderEmpty(const std::string& path) {
    std::error_code ec;
    // Errors count as not empty, so an unreadable root gets no demo.
    return fs::is_directory(path, ec) && fs::directory_iterator(path, ec) == fs::directory_iterator();
}

}  // namespace

namespace {
// True only when this process's startConsole laid out the demo.
bool g_demoLaidOut = false;
}  // namespace

bool demoLaidOut() { return g_demoLaidOut; }

// True when the device uses the root's own folder: either there is no option for it, or the option
// names the same folder as <root>/<device>. fs::equivalent with an error code gives false if
// either path is missing.
bool deviceInRoot(const std::string& device) {
    const Options& o = options();
    const std::string* named = device == "mc0"     ? &o.mc0
                               : device == "mc1"   ? &o.mc1
                               : device == "mass"  ? &o.mass
                               : device == "hdd0"  ? &o.hdd
                               : device == "cdrom" ? &o.disc
                               : device == "host"  ? &o.host
                                                   : nullptr;
    if (!named || named->empty()) return true;
    const std::string root = rootFolder();
    std::error_code ec;
    return !root.empty() && fs::equivalent(*named, root + "/" + device, ec);
}

// Returns -1 with a message when no root can be named or made; otherwise 0.
int startConsole() {
    // A write past the file-size limit fails as a write (the copy removes its part file)
    // instead of killing the process with a partial file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
    std::string root = rootFolder();
    if (root.empty()) {
        std::fprintf(stderr, "koru: no console root (set --root or KORU_ROOT)\n");
        return -1;
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!isFolder(root)) {
        std::fprintf(stderr, "koru: cannot make the console root %s\n", root.c_str());
        return -1;
    }
    // Emptiness is judged before layoutRom, which always adds rom0.
    bool fresh = folderEmpty(root);
    layoutRom(root);
    // In-process tests start from an empty root: KORU_NO_DEMO keeps the demo out.
    const char* noDemo = getenv("KORU_NO_DEMO");
    g_demoLaidOut = fresh && !(noDemo && *noDemo);
    if (g_demoLaidOut) layoutDemo(root);
    return 0;
}

// ---- The demo console ----

namespace {

// Little-endian: put16(s, 0x1234) appends 0x34 and then 0x12.
void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// 24-bit bottom-up BMP with a colour gradient and a diagonal band.
std::string demoBmp24(int w, int h) {
    // Rows are padded to a multiple of four bytes: width 96 gives 288 bytes, and width 10 would
    // give 32.
    int stride = (w * 3 + 3) & ~3;
    std::string s = "BM";
    // File header: total size, reserved, and a pixel offset of 54 (the 14-byte file header plus
    // the 40-byte info header).
    put32(s, 54 + stride * h);
    put32(s, 0);
    put32(s, 54);
    put32(s, 40);
    put32(s, w);
    // A positive height means rows are stored bottom-up, hence the loop from h-1 down.
    put32(s, h);
    put16(s, 1);
    put16(s, 24);
    put32(s, 0);
    put32(s, stride * h);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 0);
    put32(s, 0);
    for (int y = h - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < w; ++x) {
            // The band is white wherever x and y are within 3 of each other.
            bool band = std::abs(x - y) < 4;
            row.push_back(static_cast<char>(band ? 255 : 255 * y / (h - 1)));   // blue
            row.push_back(static_cast<char>(band ? 255 : 128));                  // green
            row.push_back(static_cast<char>(band ? 255 : 255 * x / (w - 1)));   // red
        }
        row.resize(static_cast<size_t>(stride), '\0');
        s += row;
    }
    return s;
}

// 8-bit palette BMP: a checkerboard of four colours.
std::string demoBmp8(int w, int h) {
    // 8-bit rows also pad to four bytes; width 64 needs no padding.
    int stride = (w + 3) & ~3;
    const uint32_t palette[4] = {0x000000, 0xFF4040, 0x40C040, 0x4040FF};   // 0xRRGGBB
    std::string s = "BM";
    // Pixel data follows the 54 header bytes and the four 4-byte palette entries.
    put32(s, 54 + 16 + stride * h);
    put32(s, 0);
    put32(s, 54 + 16);
    put32(s, 40);
    put32(s, w);
    put32(s, h);
    put16(s, 1);
    put16(s, 8);
    put32(s, 0);
    put32(s, stride * h);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 4);
    put32(s, 4);
    for (uint32_t c : palette) put32(s, c);   // blue, green, red, 0 in the file's byte order
    for (int y = h - 1; y >= 0; --y) {
        std::string row;
        // The colour index steps every 8 pixels along x and along y, cycling through 0..3.
        for (int x = 0; x < w; ++x) row.push_back(static_cast<char>(((x / 8) + (y / 8)) % 4));
        row.resize(static_cast<size_t>(stride), '\0');
        s += row;
    }
    return s;
}

// Table-driven CRC-32 with the reflected polynomial and an all-ones start and final XOR, as ZIP
// uses. The table is built on first use.
uint32_t crc32(const std::string& data) {
    static uint32_t table[256];
    static bool built = false;
    if (!built) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        built = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ZIP archive whose members are stored (method 0).
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& members) {
    const uint16_t dosTime = (12 << 11) | (0 << 5);             // 12:00:00
    const uint16_t dosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;   // 2026-01-01
    std::string out, central;
    for (const auto& [name, data] : members) {
        // The offset of this member's local header, recorded in its central directory entry.
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = crc32(data);
        // Local header: version needed, no flags, method 0, time, date, CRC, equal sizes, name
        // length, no extra field.
        put32(out, 0x04034B50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(data.size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;
        // The matching central directory entry, built alongside and appended once all members are
        // written.
        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, dosTime);
        put16(central, dosDate);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(data.size()));
        put32(central, static_cast<uint32_t>(data.size()));
        put16(central, static_cast<uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // External attributes: 0x10 marks a folder member (name ending in '/'), and 0x20 marks a
        // file.
        put32(central, name.back() == '/' ? 0x10 : 0x20);
        put32(central, offset);
        central += name;
    }
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    // End record: entry counts, the central directory's size and its offset.
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(members.size()));
    put16(out, static_cast<uint32_t>(members.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// A save's icon.sys: header, title in Shift-JIS full-width letters, no icon files.
std::string demoIconSys() {
    // A zero-filled 964-byte record.
    std::string s(964, '\0');
    std::memcpy(s.data(), "PS2D", 4);
    // Second title line starts after four double-byte characters.
    s[6] = 8;
    const unsigned char title[] = {0x82, 0x6A, 0x82, 0x6E, 0x82, 0x71, 0x82, 0x74,    // KORU
                                   0x82, 0x63, 0x82, 0x64, 0x82, 0x6C, 0x82, 0x6E};   // DEMO
    std::memcpy(s.data() + 0xC0, title, sizeof title);
    std::memcpy(s.data() + 0x104, "icon.ico", 8);
    std::memcpy(s.data() + 0x144, "icon.ico", 8);
    std::memcpy(s.data() + 0x184, "icon.ico", 8);
    return s;
}

// A PS1 save's first block with a three-frame 16 x 16 icon: a square that grows, in three
// colours, on a grey ground with a white border.
std::string demoPs1Save() {
    // An 8192-byte block. The palette starts at byte 96, and the three 128-byte frames start at
    // 128.
    std::string s(8192, '\0');
    s[0] = 'S', s[1] = 'C', s[2] = 0x13, s[3] = 1;
    const uint16_t palette[6] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x3DEF};   // red bits 0-4
    for (int i = 0; i < 6; ++i) {
        s[96 + 2 * i] = static_cast<char>(palette[i] & 0xFF);
        s[97 + 2 * i] = static_cast<char>(palette[i] >> 8);
    }
    for (int f = 0; f < 3; ++f)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // The square's half-side grows by 2 per frame: frame 0 covers x 6..9, and frame 2
                // covers x 2..13.
                const int edge = 2 + 2 * f;
                int c = 5;
                if (x == 0 || x == 15 || y == 0 || y == 15) c = 4;
                else if (x >= 8 - edge && x < 8 + edge && y >= 8 - edge && y < 8 + edge) c = 1 + f;
                // Each row is 8 bytes, with two 4-bit pixels per byte.
                char& byte = s[128 + 128 * f + y * 8 + x / 2];
                byte = static_cast<char>(byte | (x % 2 ? c << 4 : c));   // low nibble first
            }
    return s;
}

// A PS2 save icon with no model and its 128 x 128 texture stored as it is: colour rings.
std::string demoPs2Icon() {
    std::string s;
    put32(s, 0x00010000);
    put32(s, 1);            // key shapes
    put32(s, 0x04);         // texture present, not compressed
    put32(s, 0x3F800000);   // 1.0
    put32(s, 0);            // vertices
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const int dx = x - 64, dy = y - 64;
            // Squared distance over 160 gives the rings: the pixel at (104, 64) is in ring
            // 1600/160 = 10.
            const int ring = (dx * dx + dy * dy) / 160;
            const int r = (ring * 5) & 31, g = (31 - x / 4), b = y / 4;
            // Packs 5 bits each of r, g and b, with bit 15 set.
            put16(s, static_cast<uint16_t>(r | g << 5 | b << 10 | 0x8000));
        }
    return s;
}

}  // namespace

// Writes the demo files under the root. writeFile keeps any file that already exists, so earlier
// content is never replaced.
void layoutDemo(const std::string& root) {
    // Memory card 1 with one save.
    std::string save = root + "/mc0/BESLES-00000KORU";
    writeFile(save + "/icon.sys", demoIconSys());
    std::string data;
    // 2048 bytes, each holding i*7 truncated to 8 bits.
    for (int i = 0; i < 2048; ++i) data.push_back(static_cast<char>(i * 7));
    writeFile(save + "/KORU.DAT", data);
    // The settings folder, so that settings, keyboard lists and screenshots have their
    // usual place on the card.
    std::error_code made;
    fs::create_directories(root + "/mc0/SYS-CONF", made);
    cardStampTree(root + "/mc0");

    // USB storage: pictures, texts in several encodings, an archive.
    std::string mass = root + "/mass";
    writeFile(mass + "/PICTURES/GRADIENT.BMP", demoBmp24(96, 64));
    writeFile(mass + "/PICTURES/CHECKER.BMP", demoBmp8(64, 64));
    writeFile(mass + "/PICTURES/ICON.PS1", demoPs1Save());
    writeFile(mass + "/PICTURES/RINGS.ICO", demoPs2Icon());
    const std::string hello = "Hello from the Koru demo console.\r\nThis file is plain ASCII.\r\n";
    writeFile(mass + "/TEXT/ASCII.TXT", hello);
    // "konnichiwa" in hiragana: こんにちは
    writeFile(mass + "/TEXT/SJIS.TXT",
              "Shift-JIS: \x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n");
    writeFile(mass + "/TEXT/EUCJP.TXT",
              "EUC-JP: \xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF\n");
    writeFile(mass + "/TEXT/UTF8.TXT",
              "UTF-8: \xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\n");
    writeFile(mass + "/DEMO.ZIP",
              storedZip({{"README.TXT", "A stored ZIP archive made by the host console.\r\n"},
                         {"DOCS/", ""},
                         {"DOCS/HELLO.TXT", hello}}));

    writeFile(root + "/host/README.TXT",
              "host: is the development host's folder.\r\n"
              "Put programs here and start them from the file browser.\r\n");

    std::error_code ec;
    fs::create_directories(root + "/hdd0/__common", ec);
    writeFile(root + "/hdd0/+OPL/conf_opl.cfg", "# partition of the demo console\n");
}

}  // namespace koru::host
