// File commands: ls, cat, cp, rm, mkdir, mv, du, over the device layer and the file
// operations, as the browser would run them.
#include "app/commands.h"

#include "archive/unpack.h"
#include "archive/zip.h"
#include "core/errors.h"
#include "core/path.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/loadfile.h"
#include "filer/fileops.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace koru::app {

namespace {

const char* errorText(int error) {
    switch (error) {
        case ERR_NOENT: return "no such file or folder";
        case ERR_IO: return "input/output error";
        case ERR_ACCESS: return "access denied (the path leaves its device or is not allowed)";
        case ERR_EXIST: return "already exists";
        case ERR_NODEV: return "no such device";
        case ERR_NOTDIR: return "not a folder";
        case ERR_ISDIR: return "is a folder";
        case ERR_INVAL: return "invalid argument";
        case ERR_MFILE: return "too many open files";
        case ERR_NOSPC: return "no space left on the device";
        case ERR_NAMETOOLONG: return "name too long";
        case ERR_NOTEMPTY: return "folder not empty";
        case ERR_ROFS: return "read-only";
        case ZIP_ERR_NOT_ARCHIVE: return "not a readable archive (-37)";
        case MC_ERR_EXISTS: return "not found or already exists on the card";
        default: return "failed";
    }
}

// Appends a '/' unless the path is empty or already ends in one, so "mass:/A" becomes "mass:/A/".
// An empty path stays empty.
std::string asFolder(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

// Holds kMaxDirEntries entries. Callers use it with the getDirChecked call that takes no capacity,
// where only success or the first entries matter.
std::unique_ptr<DirEntry[]> newList() { return std::make_unique<DirEntry[]>(kMaxDirEntries); }

}  // namespace

// Each pass allocates a fresh array, so the previous one is freed. If the listing was cut and the
// cap is not reached, it lists again with 16 times the room, capped at kWholeListMax: K, then 16K,
// then 256K, and so on. It returns the count, or the negative error. `cut` stays true on return
// only when even kWholeListMax entries were not enough.
int listWhole(const char* folder, std::unique_ptr<DirEntry[]>& list, bool& cut) {
    // The browser's cap first; a folder that holds more is listed again with more room.
    int capacity = kMaxDirEntries;
    for (;;) {
        list = std::make_unique<DirEntry[]>(static_cast<size_t>(capacity));
        const int n = getDirChecked(folder, list.get(), capacity);
        // A failed listing never counts as cut, so callers see the error rather than a partial
        // listing.
        cut = n >= 0 && getDirCut();
        if (!cut || capacity >= kWholeListMax) return n;
        capacity = capacity * 16 < kWholeListMax ? capacity * 16 : kWholeListMax;
    }
}

// With listed = 500 this reads "the listing stops after 500 entries; the folder holds more".
std::string cutListing(int listed) {
    return "the listing stops after " + std::to_string(listed) + " entries; the folder holds more";
}

namespace {

// The folder holding `path` and its entry there. A device entry of the device list
// ("mass:") has an empty folder. Returns 0 or a negative error.
int findEntry(const std::string& path, std::string& folder, DirEntry& entry) {
    // Trailing slashes are trimmed unless one follows ':', so "mass:/A//" becomes "mass:/A". A
    // plain "mass:/" then loses its slash too, but a nested top such as "mass:/G.zip:/" keeps it
    // and ends at the ERR_INVAL below.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/' && p[p.size() - 2] != ':') p.pop_back();
    // "mass:/" names the device itself, as "mass:" does.
    if (p.size() > 2 && p.back() == '/' && p[p.size() - 2] == ':' && !isNested(p.c_str())) p.pop_back();
    // Zeroed first, so every failing return leaves an empty entry behind.
    entry = {};
    const size_t slash = p.rfind('/');
    // No slash means a device name such as "mass:". It must end in ':' and fit in entry.name with
    // its terminator.
    if (slash == std::string::npos) {
        // A whole device, as the device list shows it.
        if (p.empty() || p.back() != ':' || p.size() >= sizeof entry.name) return ERR_NOENT;
        folder.clear();
        copyText(entry.name, sizeof entry.name, p.c_str());
        entry.attr = ATTR_FOLDER;
        return 0;
    }
    // Only a nested container's top folder still ends in '/' here. commandDu handles that case by
    // summing the top folder's entries instead.
    if (slash + 1 == p.size()) return ERR_INVAL;   // a device's top folder has no entry
    folder = p.substr(0, slash + 1);
    const std::string name = p.substr(slash + 1);
    std::unique_ptr<DirEntry[]> list;
    bool cut = false;
    // A listing error gives a negative n, so the loop is skipped and the result is ERR_NOENT.
    // Names beyond a listing cut at kWholeListMax are also reported as not found.
    const int n = listWhole(folder.c_str(), list, cut);
    for (int i = 0; i < n; ++i) {
        // An exact, case-sensitive byte comparison with the listed name.
        if (name == list[i].name) {
            entry = list[i];
            return 0;
        }
    }
    return ERR_NOENT;
}

void printTime(const DateTime& t) {
    // Always 19 characters, the width printHeader reserves for each time column.
    std::printf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Both flags are reset by each commandCp call. overwriteAnswer, registered as cp's file-operation
// hook, reads g_overwrite. It records a refusal in g_refusedOverwrite so that a failed copy can be
// reported as "already exists" rather than as a generic failure.
bool g_overwrite;
bool g_refusedOverwrite;
bool overwriteAnswer(const char*) {
    if (!g_overwrite) g_refusedOverwrite = true;
    return g_overwrite;
}

// What a copy made, outermost paths only, so that a copy that fails takes it back.
std::vector<std::pair<std::string, bool>> g_made;
// A path under a folder already recorded is skipped, since removing that folder removes it too.
// With "mass:/D/A" recorded as a folder, "mass:/D/A/B" is skipped but "mass:/D/AB" is kept,
// because the character after the prefix is 'B'. starts_with guarantees path[made.size()] is
// within the string, at worst its terminator.
void copyMade(const char* path, bool folder) {
    for (const auto& [made, isFolder] : g_made)
        if (isFolder && std::string_view(path).starts_with(made) && path[made.size()] == '/') return;
    g_made.emplace_back(path, folder);
}

// Removes what the failed copy made, newest first; what was there before stays.
void takeBackCopy() {
    // Walks newest first, so anything made later is removed before what was made earlier. Failures
    // while removing are not checked.
    for (auto it = g_made.rbegin(); it != g_made.rend(); ++it) {
        const std::string& path = it->first;
        // Files go through nremove. A folder is deleted as rm deletes one, through deleteEntry
        // with its parent folder and an entry built from its last name.
        if (!it->second) {
            nremove(path.c_str());
            continue;
        }
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) continue;
        DirEntry e{};
        copyText(e.name, sizeof e.name, path.c_str() + slash + 1);
        e.attr = ATTR_FOLDER;
        deleteEntry(path.substr(0, slash + 1).c_str(), e);
    }
    // Cleared so that the next copy starts with an empty record.
    g_made.clear();
}

// What a memory card's folder calls (list, make, rename) answer, in words: their numbers
// are the card service's, not the file service's.
const char* cardErrorText(int error, const char* notFoundOrExists) {
    // MC_ERR_EXISTS means "not found" for a listing but "exists" for a make or a rename, so the
    // caller supplies the words. Codes not handled here fall back to the file service's texts.
    switch (error) {
        case -2: return "the card is not formatted";
        case -3: return "the card is full";
        case MC_ERR_EXISTS: return notFoundOrExists;
        case -5: return "not allowed (no permission, or the card's top folder)";
        case MC_ERR_NOCARD: return "no card in this slot";
        default: return errorText(error);
    }
}

bool onCard(const std::string& path) { return deviceOf(path.c_str()) == DEV_MC; }

// vmc0: and vmc1: hold the card images the browser opens; a command mounts none there.
constexpr const char* kNoCardImage =
    "no card image is mounted there (a command reaches a card image by its file: mass:/Mcd001.ps2:/)";
bool onCardImageDevice(const std::string& path) { return deviceOf(path.c_str()) == DEV_VMC; }

// Why `path` was not found by findEntry.
const char* entryError(const std::string& path, int error) {
    // On a card image device the usual cause is that nothing is mounted there, so that text
    // replaces the error code's text.
    return onCardImageDevice(path) ? kNoCardImage : errorText(error);
}

// Whether `folder` (ending in '/') can be listed: a missing destination is said as such.
bool folderExists(const std::string& folder) {
    // Only whether the listing succeeds matters, so the fixed-size list and any cut are
    // irrelevant.
    auto list = newList();
    return getDirChecked(folder.c_str(), list.get()) >= 0;
}

void printEntry(const DirEntry& e, bool detail, bool raw) {
    // Columns are a type letter ('d' or '-'), the attributes as four hex digits and the size
    // right-aligned in 12 places. Then come the modified time and, with -l, the created time. Last
    // is the name, which gets a '/' when it is a folder.
    std::printf("%c %04x %12" PRIu64 " ", isFolder(e) ? 'd' : '-', e.attr, e.size);
    printTime(e.modified);
    if (detail) {
        std::printf(" ");
        printTime(e.created);
    }
    std::printf(" %s%s\n", terminalText(e.name, raw).c_str(), isFolder(e) ? "/" : "");
}

// The columns' names, above a listing a person reads on a terminal (not in a pipe).
void printHeader(bool detail) {
    // Piped output carries only entry lines, so scripts need not skip a header.
    if (!isatty(STDOUT_FILENO)) return;
    // The widths match printEntry's columns: SIZE takes 12 places and each time 19 plus a
    // separating space.
    std::printf("T ATTR %12s %-19s%s NAME\n", "SIZE", "MODIFIED", detail ? " CREATED            " : "");
}

}  // namespace

void printEntryJson(const std::string& folder, DirEntry e) {
    // e is a copy, so browserTitle can work on it without touching the caller's entry. Its title
    // field is read only after that call.
    browserTitle(folder.c_str(), e);
    JsonLine line;
    line.bytes("name", e.name)
        .number("size", static_cast<int64_t>(e.size))
        .number("attributes", e.attr)
        .flag("folder", isFolder(e))
        .time("created", e.created)
        .time("modified", e.modified)
        .number("kind", e.kind)
        .text("kind_name", kindName(e.kind));
    // An empty title becomes JSON null; any other title is converted from Shift JIS to UTF-8.
    if (e.title[0]) line.text("title", sjisToUtf8(e.title));
    else line.null("title");
    line.print();
}

// The archive device's reason when it refused an archive or a member, else the error's text.
const char* openError(int error) {
    // The archive device's reason takes precedence over the code. For "not an archive" both are
    // joined in a static 160-byte buffer, truncated if longer, which the next call overwrites.
    const char* reason = zip_reason();
    if (reason[0] && error == ZIP_ERR_NOT_ARCHIVE) {
        static char text[160];
        std::snprintf(text, sizeof text, "%s: %s", errorText(error), reason);
        return text;
    }
    if (reason[0]) return reason;
    // A bare -1 carries no cause, so the message lists the likely ones.
    return error == -1 ? "cannot open (no such file, or an image or archive Koru cannot read)" : errorText(error);
}

int commandLs(int argc, char** argv) {
    bool detail = false;
    bool json = false;
    bool raw = false;
    const char* path = nullptr;
    // Flags may come in any order; a second path is a usage error (exit 2).
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-l") == 0) detail = true;
        else if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (std::strcmp(argv[i], "--raw") == 0) raw = true;
        else if (!path) path = argv[i];
        else return commandUsage(argv[0]);
    }
    if (!path) return commandUsage(argv[0]);
    // The same on every device: a folder lists its contents, a file lists itself, and a
    // path that is not there is an error.
    std::string folder = path;
    // A device ("mass:") or a device's top folder ("mass:/") has no entry in any parent, so it
    // goes straight to the listing.
    const bool top = folder.find('/') == std::string::npos || folder.ends_with(":/");
    if (!top) {
        std::string parent;
        DirEntry entry;
        // Not found in its parent's listing: the listing below tells why (or finds a
        // folder the parent does not list, such as a partition).
        if (findEntry(path, parent, entry) == 0) {
            if (!isFolder(entry)) {
                // Called only when the created time will be printed, either with -l or --json.
                if (json || detail) cardCreatedTimes(parent.c_str(), &entry, 1);
                if (json) {
                    printEntryJson(parent, entry);
                } else {
                    printHeader(detail);
                    printEntry(entry, detail, raw);
                }
                nunload();
                return 0;
            }
            // Rebuilt from the parent and the listed name, which drops any trailing slashes the
            // user typed.
            folder = parent + entry.name;
        }
    }
    folder = asFolder(folder);
    std::unique_ptr<DirEntry[]> list;
    bool cut = false;
    const int n = listWhole(folder.c_str(), list, cut);
    // The first matching case chooses the text: out of memory, then a card image device, then a
    // memory card, then a nested path, then the generic text.
    if (n < 0) {
        return commandFail(argv[0], path,
                    n == ERR_NOMEM        ? "cannot list (out of memory)"
                    : onCardImageDevice(folder) ? kNoCardImage
                    : onCard(folder)     ? cardErrorText(n, "no such folder")
                    : isNested(path)     ? openError(n)
                                         : errorText(n));
    }
    if (json || detail) cardCreatedTimes(folder.c_str(), list.get(), n);
    if (!json) printHeader(detail);
    for (int i = 0; i < n; ++i) {
        if (json) printEntryJson(folder, list[i]);
        else printEntry(list[i], detail, raw);
    }
    // The entries are already printed. The command still exits 1, so a script knows the listing is
    // incomplete.
    if (cut) return commandFail(argv[0], path, cutListing(n).c_str());
    nunload();
    return 0;
}

// 0x40000000 bytes is 1 GiB, the most loadFile reads into memory for unpacking.
constexpr size_t kUnpackMax = 0x40000000;   // what gzip and tek streams may state

// `cat --unpack`: the file read whole, a gzip or tek stream unpacked by Koru's decoders.
int catUnpacked(const char* command, const char* path) {
    LoadedFile file;
    // The file is read whole with malloc, so its data is released with std::free on each path
    // below.
    const int r = loadFile(path, kUnpackMax, std::malloc, std::free, 0, &file);
    if (r < 0) return commandFail(command, path, openError(r));
    // A file of no known packing is written out as it is.
    if (packKind(file.data, file.size) != PACK_NONE) {
        uint8_t* unpacked = nullptr;
        size_t size = 0;
        const int u = unpackWhole(file.data, file.size, &unpacked, &size, std::malloc, std::free);
        // The packed input is freed before the result is checked, so a failed unpack leaks
        // nothing.
        std::free(file.data);
        if (u < 0)
            return commandFail(command, path, u == ERR_NOMEM  ? "not enough memory to unpack"
                                       : u == ERR_FBIG ? "cannot unpack: it states more than the viewer's 28 MiB"
                                                       : "cannot unpack: the gzip or tek stream is damaged or of a kind Koru does not read");
        // From here file owns the unpacked buffer, which the std::free below releases.
        file = {unpacked, size};
    }
    const bool written = std::fwrite(file.data, 1, file.size, stdout) == file.size;
    std::free(file.data);
    if (!written) return commandFail(command, path, "cannot write to standard output");
    nunload();
    return 0;
}

int commandCat(int argc, char** argv) {
    bool unpack = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unpack") == 0) unpack = true;
        else if (!path) path = argv[i];
        else return commandUsage(argv[0]);
    }
    if (!path) return commandUsage(argv[0]);
    if (unpack) return catUnpacked(argv[0], path);
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return commandFail(argv[0], path, openError(h));
    // Static, so a 32 KiB buffer does not sit on the stack. It is reused for every chunk.
    static uint8_t buffer[32768];
    int n;
    while ((n = nreadChunked(h, buffer, sizeof buffer)) > 0) {
        if (std::fwrite(buffer, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) {
            nclose(h);
            return commandFail(argv[0], path, "cannot write to standard output");
        }
    }
    nclose(h);
    // n is 0 at the end of the file and negative on a read error. The error is reported after the
    // handle is closed.
    if (n < 0) return commandFail(argv[0], path, errorText(n));
    nunload();
    return 0;
}

int commandCp(int argc, char** argv) {
    // The hook state lives in globals, so each cp starts from a clean state.
    g_overwrite = false;
    g_refusedOverwrite = false;
    const char* args[2] = {};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--overwrite") == 0) g_overwrite = true;
        else if (count < 2) args[count++] = argv[i];
        else return commandUsage(argv[0]);
    }
    if (count != 2) return commandUsage(argv[0]);
    std::string folder;
    DirEntry entry;
    // The source must name an existing entry or a whole device.
    if (int r = findEntry(args[0], folder, entry); r < 0) return commandFail(argv[0], args[0], entryError(args[0], r));
    const std::string target = asFolder(args[1]);
    // An unlistable destination is examined once more, only to choose the message: it names a
    // file, a card image device, or nothing.
    if (!folderExists(target)) {
        std::string parent;
        DirEntry there;
        const bool file = findEntry(args[1], parent, there) == 0 && !isFolder(there);
        return commandFail(argv[0], args[1], file                        ? "is a file; cp copies into a folder (give the folder, ending in '/')"
                                      : onCardImageDevice(target) ? kNoCardImage
                                                                  : "no such folder to copy into");
    }
    // What is there already under the copy's name is named as the destination it is.
    std::string landing = target + entry.name;
    // A whole device lands as a folder named without its colon: copying "mass:" into "host:/B/"
    // gives "host:/B/mass".
    if (folder.empty() && landing.back() == ':') landing.pop_back();   // a device becomes a folder
    std::string landingFolder;
    DirEntry existing;
    // The occupancy check is skipped for a whole-device source, whose folder is empty.
    const bool occupied = !folder.empty() && findEntry(landing, landingFolder, existing) == 0;
    // A type mismatch is refused before --overwrite is considered, so the flag never lets a file
    // replace a folder or the reverse.
    if (occupied && isFolder(existing) != isFolder(entry))
        return commandFail(argv[0], landing, isFolder(existing) ? "a folder of that name is there; a file cannot replace it"
                                                         : "a file of that name is there; a folder cannot replace it");
    if (occupied && !g_overwrite)
        return commandFail(argv[0], landing, "already exists (give --overwrite to replace it)");
    // A value of zero or less from deviceNameMax means no limit is checked.
    const int most = deviceNameMax(deviceOf(target.c_str()));
    if (most > 0 && std::strlen(entry.name) > static_cast<size_t>(most))
        return commandFail(argv[0], args[0],
                    ("the name is too long for " + target + " (at most " + std::to_string(most) + " bytes)").c_str());
    // The hooks and the watch are active only for this one copyEntry call and are cleared right
    // after, before anything that could use them runs.
    setFileOpsHooks({nullptr, overwriteAnswer});
    g_made.clear();
    setFileOpsWatch({nullptr, copyMade});
    const int r = copyEntry(target.c_str(), folder.c_str(), entry, 0, static_cast<int>(folder.size()));
    setFileOpsWatch({});
    setFileOpsHooks({});
    if (r < 0) {
        // The copy's own reason and failing path first: the undo and the measuring below
        // would replace them.
        const std::string reason = fileOpsReason() ? fileOpsReason() : "";
        const std::string failed = fileOpsFailedPath() ? fileOpsFailedPath() : args[0];
        // Measured before takeBackCopy, which clears g_made.
        const bool undone = !g_made.empty();
        takeBackCopy();
        if (!reason.empty())
            return commandFail(argv[0], failed,
                        ("copy failed: " + reason + (undone ? "; the partly made copy was removed" : "")).c_str());
        // Free space is measured after the undo, and the shortage message is used only when the
        // free space is known (0 or more).
        const int64_t free = nfreespace(target.c_str());
        const int64_t need = sizeOf(folder.c_str(), entry);
        // A refused overwrite inside a folder copy explains the failure better than a guess about
        // space.
        if (g_refusedOverwrite) return commandFail(argv[0], landing, "already exists (give --overwrite to replace it)");
        const char* why = free >= 0 && need > free ? "copy failed: not enough free space on the destination"
                                                   : "copy failed (is the destination writable? a name inside too long?)";
        return commandFail(argv[0], args[0], why);
    }
    nunload();
    return 0;
}

int commandRm(int argc, char** argv) {
    // Takes exactly one path.
    if (argc != 2) return commandUsage(argv[0]);
    std::string folder;
    DirEntry entry;
    if (int r = findEntry(argv[1], folder, entry); r < 0) return commandFail(argv[0], argv[1], entryError(argv[1], r));
    // An empty folder from findEntry means the path named a device.
    if (folder.empty()) return commandFail(argv[0], argv[1], "a whole device cannot be deleted");
    if (deleteEntry(folder.c_str(), entry) < 0) {
        const std::string reason = fileOpsReason() ? std::string("delete failed: ") + fileOpsReason() : "delete failed";
        return commandFail(argv[0], argv[1], reason.c_str());
    }
    nunload();
    return 0;
}

int commandMkdir(int argc, char** argv) {
    // Either "mkdir PATH" or "mkdir PARENT NAME".
    if (argc != 2 && argc != 3) return commandUsage(argv[0]);
    std::string parent, name;
    if (argc == 3) {
        parent = asFolder(argv[1]);
        name = argv[2];
    } else {
        // One path: the new folder's parent is everything up to its last '/'.
        std::string path = argv[1];
        while (path.size() > 1 && path.back() == '/' && path[path.size() - 2] != ':') path.pop_back();
        const size_t slash = path.rfind('/');
        // "mass:/A/NEW/" trims to "mass:/A/NEW", giving parent "mass:/A/" and name "NEW". "mass:/"
        // keeps its slash and so fails here, as does "mass:", which has no slash.
        if (slash == std::string::npos || slash + 1 == path.size())
            return commandFail(argv[0], argv[1], "give the new folder's path (mass:/NEW) or its parent and name");
        parent = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
    // This also checks the name given in the two-argument form.
    if (name.empty() || name.find_first_of("/:") != std::string::npos)
        return commandFail(argv[0], name, "a folder name holds no '/' or ':' (give the parent folder first)");
    if (!folderExists(parent)) return commandFail(argv[0], parent, "no such folder");
    const int r = nmkdir(parent.c_str(), name.c_str());
    if (r < 0)
        return commandFail(argv[0], parent + name,
                    r == -1                                ? "cannot make a folder here"
                    : onCard(parent) || isNested(parent.c_str()) ? cardErrorText(r, "already exists")
                                                             : errorText(r));
    nunload();
    return 0;
}

int commandMv(int argc, char** argv) {
    if (argc != 3) return commandUsage(argv[0]);
    std::string folder;
    DirEntry entry;
    if (int r = findEntry(argv[1], folder, entry); r < 0) return commandFail(argv[0], argv[1], entryError(argv[1], r));
    if (folder.empty()) return commandFail(argv[0], argv[1], "a whole device cannot be renamed");
    // The new name may be given as a whole path, as long as it names the same folder.
    std::string newName = argv[2];
    // With folder "mass:/A/", the new name "mass:/A/NEW" becomes "NEW". "mass:/B/NEW" keeps its
    // slash and is refused below.
    if (newName.rfind(folder, 0) == 0) newName.erase(0, folder.size());
    if (newName.empty() || newName.find_first_of("/:") != std::string::npos)
        return commandFail(argv[0], argv[2],
                    ("the new name must be a name in " + folder + " (mv renames; use cp and rm to move)").c_str());
    // Three arguments, so this is the folder-and-entry rename, not std::rename.
    const int r = rename(folder.c_str(), entry, newName.c_str());
    if (r < 0)
        return commandFail(argv[0], argv[1],
                    r == -1        ? "rename failed (memory cards and hard-disk partitions only)"
                    : onCard(folder) ? cardErrorText(r, "the new name already exists")
                                     : errorText(r));
    nunload();
    return 0;
}

int commandDu(int argc, char** argv) {
    bool json = false;
    const char* given = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (!given) given = argv[i];
        else return commandUsage(argv[0]);
    }
    if (!given) return commandUsage(argv[0]);
    // The path is put in argv[1] so that every message below names it, wherever it stood among the
    // flags.
    argv[1] = const_cast<char*>(given);
    std::string folder;
    DirEntry entry;
    const std::string path = argv[1];
    int64_t size = 0;
    // A nested top such as "mass:/G.zip:/" would get ERR_INVAL from findEntry, so its entries are
    // listed and summed instead.
    if (isNested(path.c_str()) && (path.ends_with(":") || path.ends_with(":/"))) {
        // The top folder of a card image or archive has no entry of its own: its entries count.
        folder = asFolder(path);
        auto list = newList();
        const int n = getDirChecked(folder.c_str(), list.get());
        if (n < 0) return commandFail(argv[0], argv[1], openError(n));
        for (int i = 0; i < n && size >= 0; ++i) {
            const int64_t part = sizeOf(folder.c_str(), list[i]);
            // A part that cannot be measured makes the total -1, and the loop stops there.
            size = part < 0 ? -1 : size + part;
        }
    } else {
        if (int r = findEntry(argv[1], folder, entry); r < 0) return commandFail(argv[0], argv[1], entryError(argv[1], r));
        size = sizeOf(folder.c_str(), entry);
    }
    if (size < 0)
        return commandFail(argv[0], argv[1],
                    fileOpsReason() ? fileOpsReason() : "cannot measure (a part cannot be opened or listed)");
    // JSON gives {"path", "size"}; otherwise the output is the size in bytes, a tab, then the
    // path.
    if (json) JsonLine().bytes("path", argv[1]).number("size", size).print();
    else std::printf("%" PRId64 "\t%s\n", size, terminalText(argv[1]).c_str());
    nunload();
    return 0;
}

int commandFail(const char* command, const std::string& what, const std::string& text) {
    // Writes "koru CMD: WHAT: TEXT" to standard error. It unloads like a successful command and
    // returns exit status 1.
    std::fprintf(stderr, "koru %s: %s: %s\n", command, terminalText(what.c_str()).c_str(), text.c_str());
    nunload();
    return 1;
}

int commandUsage(const char* command) {
    // Prints the usage of each command of that name. The exit status is 2 even if none matches.
    for (const auto& c : kCommands)
        if (std::strcmp(c.name, command) == 0) std::fprintf(stderr, "usage: koru %s\n", c.usage);
    return 2;
}

}  // namespace koru::app
