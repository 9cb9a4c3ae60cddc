// The browser's operations: the R1 menu and its enabling rules, the clipboard and paste
// (with progress, cancel and roll-back), delete, rename, new folder, sizes with CRC-32,
// .psu export and import, and handing files to the viewer. Log prefix "filer: ".
#include "filer/filer_internal.h"

#include "archive/crc32.h"
#include "core/errors.h"
#include "core/boot.h"
#include "core/pads.h"
#include "device/device.h"
#include "device/fio.h"
#include "display/draw.h"
#include "display/font.h"
#include "ui/keyboard.h"
#include "settings/message.h"
#include "filer/fileops.h"
#include "filer/filer_alloc.h"
#include "ui/messagebox.h"
#include "filer/psu.h"
#include "filer/titles.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "viewer/viewer.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int kKeyboardMax = 36;              // bytes of a name typed on the keyboard
constexpr int64_t kRefreshBytes = 1 << 20;    // a copy shows its progress this often
constexpr int kRefreshFiles = 16;             // ... or after this many files
// Bytes per read in fileCrc, and the size of the one buffer it allocates.
constexpr int kCrcBlock = 8192;
constexpr int kCrcBlocksPerLook = 128;        // the pad is read every 1 MB of CRC

// ---- Clipboard ----

struct Clipboard {
    // The folder the entries were copied or cut from; paste passes it to copyEntry as the source.
    char folder[kPathMax];
    // A copy owned by the clipboard, allocated with filerMalloc and freed by clipboardReset; null
    // when the clipboard is empty.
    DirEntry* entries;
    int count;
    // True when paste must delete each entry's source once that entry's copy is complete.
    bool cut;
};
// Zero-initialised, so a count of 0 means an empty clipboard until clipboardSet fills it.
Clipboard g_clip;

// ---- Paste progress and roll-back ----

struct CreatedPath {
    char path[kPathMax];
    // Chooses how rollBack undoes it: nremove for a file, deleteEntry on the whole tree for a
    // folder.
    bool folder;
};

// One paste at a time; paste resets the whole state before it copies. The file-operation hooks
// below read and update it while copyEntry runs.
struct PasteState {
    char line[kMessageLineMax];   // what is being pasted now
    int64_t done;
    int64_t total;
    int64_t sinceRefresh;
    int filesSinceRefresh;
    bool cancelled;
    bool refreshed;
    CreatedPath* created;         // what this paste made, outermost paths only
    int createdCount;
    int createdCapacity;
    // A path that was not recorded is not undone, so after a failure the roll-back may leave part
    // of the copy behind.
    bool createdLost;             // a path could not be recorded
};
// A namespace global because the hooks handed to the file operations are plain functions with no
// context argument.
PasteState g_paste;

// Needs a non-empty list, since the cursor entry is read only when count is above 0.
bool onParent(const Visit& v) { return v.count > 0 && v.list[v.cursor].kind == KIND_PARENT; }

void showLine(const char* line) {
    // The message stays for the next full draw, and drawing it as the title shows it at once.
    filerMessage("%s", line);
    drawTitle(line);
}

// Shows where the paste is, and reads the pad: × cancels.
void refreshPaste() {
    // Drawn on every display buffer, so the two never show different figures.
    for (int i = 0; i < screen.redrawFrames || i == 0; ++i) {
        // A progress setting of 1 or more shows the full box; 0 shows only the current line as the
        // title.
        if (setting->progress >= 1)
            drawCopyProgress(g_paste.line, g_paste.done, g_paste.total);
        else
            drawTitle(g_paste.line);
        present();
    }
    // The pad is read only here, so a cross press takes effect at the next refresh, up to 1 MiB or
    // 16 files later.
    readPads();
    if (pads.fresh & PAD_CROSS) g_paste.cancelled = true;
    g_paste.sinceRefresh = 0;
    g_paste.filesSinceRefresh = 0;
    g_paste.refreshed = true;
}

// The progress hook: copies report byte counts, and a call with 0 bytes counts one file. A return
// of false asks the copy to stop. Example: with 64 KiB reports, the box is redrawn every 16 calls
// (16 × 64 KiB = 1 MiB).
bool pasteProgress(int64_t bytes) {
    if (bytes == 0)
        ++g_paste.filesSinceRefresh;
    g_paste.done += bytes;
    g_paste.sinceRefresh += bytes;
    // refreshed is false until the first refresh, so the first report of a paste always draws the
    // box.
    if (!g_paste.refreshed || g_paste.sinceRefresh >= kRefreshBytes || g_paste.filesSinceRefresh >= kRefreshFiles)
        refreshPaste();
    return !g_paste.cancelled;
}

// The hook for status lines: it keeps the line for the progress box and also makes it the
// browser's message.
void pasteMessage(const char* line) {
    copyText(g_paste.line, sizeof g_paste.line, line);
    filerMessage("%s", line);
}

// Records a path the paste created, unless it lies inside a folder already recorded.
void pasteCreated(const char* path, bool folder) {
    for (int i = 0; i < g_paste.createdCount; ++i) {
        const CreatedPath& c = g_paste.created[i];
        const size_t n = std::strlen(c.path);
        // The '/' check keeps "mc0:/AB" from counting as inside a recorded "mc0:/A". Example: with
        // "mc0:/A" recorded, "mc0:/A/B" has n = 6 and path[6] == '/', so it is skipped, because
        // deleting the folder removes it anyway.
        if (c.folder && std::strncmp(path, c.path, n) == 0 && path[n] == '/') return;
    }
    if (g_paste.createdCount == g_paste.createdCapacity) {
        // The capacity doubles: 16, then 32, then 64 and so on. The old array is copied into the
        // new block and then freed.
        const int capacity = g_paste.createdCapacity ? g_paste.createdCapacity * 2 : 16;
        auto* grown = static_cast<CreatedPath*>(filerMalloc(sizeof(CreatedPath) * static_cast<size_t>(capacity)));
        if (!grown) {
            // The path is dropped rather than aborting the copy; paste only logs that the undo is
            // incomplete.
            g_paste.createdLost = true;
            return;
        }
        if (g_paste.created) {
            std::memcpy(grown, g_paste.created, sizeof(CreatedPath) * static_cast<size_t>(g_paste.createdCount));
            filerFree(g_paste.created);
        }
        g_paste.created = grown;
        g_paste.createdCapacity = capacity;
    }
    CreatedPath& c = g_paste.created[g_paste.createdCount++];
    copyText(c.path, sizeof c.path, path);
    c.folder = folder;
}

// Takes back what the paste created, newest first.
void rollBack() {
    // Newest first, so anything made later is taken away before what came earlier.
    for (int i = g_paste.createdCount - 1; i >= 0; --i) {
        const CreatedPath& c = g_paste.created[i];
        platform::dbgprintf("filer: paste undo %s\n", c.path);
        if (!c.folder) {
            nremove(c.path);
            continue;
        }
        // A folder is deleted as an entry of its parent. Example: "mc0:/A/B" becomes the parent
        // "mc0:/A/" and a folder entry named "B".
        char parent[kPathMax];
        copyText(parent, sizeof parent, c.path);
        char* slash = std::strrchr(parent, '/');
        // A path with no '/' cannot be split this way and is left in place.
        if (!slash) continue;
        DirEntry e{};
        copyText(e.name, sizeof e.name, slash + 1);
        e.attr = ATTR_FOLDER;
        slash[1] = 0;
        deleteEntry(parent, e);
    }
}

// Given to the file operations and to saveImportFile as the question to ask before replacing a
// folder that already exists. Yes replaces it.
bool askOverwrite(const char* folder) {
    char question[kPathMax + 96];
    char title[kTitleSize + 1] = "";
    if (g_visit.titles) {
        // The title of the folder that is there already.
        char parent[kPathMax];
        copyText(parent, sizeof parent, folder);
        size_t n = std::strlen(parent);
        // Drops a trailing '/' so that the last one separates parent and name. Example:
        // "mc0:/SAVE/" becomes parent "mc0:/" and name "SAVE".
        if (n > 0 && parent[n - 1] == '/') parent[--n] = 0;
        char* slash = std::strrchr(parent, '/');
        if (slash) {
            char name[kNameMax];
            copyText(name, sizeof name, slash + 1);
            slash[1] = 0;
            saveTitle(parent, name, true, title);
        }
    }
    // Names the existing folder by its save title when one was found, else by its path.
    std::snprintf(question, sizeof question, "%s\n%s", title[0] ? title : folder, message(MSG_OVERWRITE));
    const bool yes = messageBox(question, kProgramName, MB_YESNO) == IDYES;
    // Redraws the list over the message box, but only when a visit has a list to draw.
    if (g_visit.list) redrawNow(g_visit);
    return yes;
}

// The place a path really is: nested paths by their mount ("vmc0:/A/"), others as given.
void canonical(const char* path, char* out) {
    Routed r;
    // nroute gives 0 when it resolved the path to its mount; any other result keeps the path as
    // written. out must hold kPathMax bytes.
    if (nroute(path, r) == 0)
        copyText(out, kPathMax, r.path);
    else
        copyText(out, kPathMax, path);
}

bool sameFolder(const char* a, const char* b) {
    char ca[kPathMax], cb[kPathMax];
    canonical(a, ca);
    canonical(b, cb);
    // Equal routed names answer at once; otherwise two different names are compared by file
    // identity. If either stat fails, the folders count as different.
    if (std::strcmp(ca, cb) == 0) return true;
    platform::FileStat sa{}, sb{};
    return ngetstat(a, &sa) == 0 && ngetstat(b, &sb) == 0 && platform::sameIdentity(sa, sb);
}

// True when `destination` lies inside the folder entry `e` of `source` (by any name the
// device layer can see through).
bool insideEntry(const char* destination, const char* source, const DirEntry& e) {
    if (!isFolder(e)) return false;
    char folder[kPathMax], cs[kPathMax], cd[kPathMax];
    // A folder path too long for the buffer counts as not inside, so the check does not refuse the
    // paste.
    if (std::snprintf(folder, sizeof folder, "%s%s/", source, e.name) >= kPathMax) return false;
    canonical(folder, cs);
    canonical(destination, cd);
    // Both the routed form and the form as written are tested. The trailing '/' keeps "A/" from
    // matching a sibling "AB/".
    return startsWith(cd, cs) || startsWith(destination, folder);
}

// Insertion sort on the index field, the key the unsorted list order uses. It is stable, so
// entries with equal indices keep their order.
void sortByIndex(DirEntry* entries, int count) {
    for (int i = 1; i < count; ++i) {
        DirEntry e = entries[i];
        int j = i;
        while (j > 0 && entries[j - 1].index > e.index) {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = e;
    }
}

// Says what failed: the entry (by its path below the clipboard's folder) and why.
void pasteFailed(bool cancelled, const char* what, const char* reason) {
    // A cancel is reported as such, even when the copy also gave a reason.
    if (cancelled)
        filerMessage("%s: %s", message(MSG_PASTE_CANCELLED), what);
    else if (reason)
        filerMessage("%s: %s (%s)", message(MSG_PASTE_FAILED), what, reason);
    else
        filerMessage("%s: %s", message(MSG_PASTE_FAILED), what);
}

// The path of what a copy failed on, below the clipboard's folder, else the entry's name.
const char* failedName(const char* source, const DirEntry& e) {
    const char* path = fileOpsFailedPath();
    const size_t n = std::strlen(source);
    // Example: with source "mc0:/A/" and failed path "mc0:/A/B/c.dat", the result is "B/c.dat". A
    // failed path equal to the source itself falls back to the entry name.
    if (path && std::strncmp(path, source, n) == 0 && path[n]) return path + n;
    return e.name;
}

// Keeps in the clipboard only the entries from `from` on (those before it were moved).
void clipboardDrop(int from) {
    if (from <= 0) return;
    // memmove, because the kept entries overlap their new place. Example: with count 5 and from 2,
    // entries 2 to 4 move to 0 to 2 and count becomes 3. The block itself is neither shrunk nor
    // freed.
    std::memmove(g_clip.entries, g_clip.entries + from, sizeof(DirEntry) * static_cast<size_t>(g_clip.count - from));
    g_clip.count -= from;
}

// ---- The menu ----

int menuLoop(Visit& v, const bool enabled[kMenuItems]) {
    // The cursor starts on the first enabled item, or stays at -1 when none is enabled. Then
    // circle does nothing and only cross leaves.
    int cursor = -1;
    for (int i = 0; i < kMenuItems && cursor < 0; ++i)
        if (enabled[i]) cursor = i;
    char hint[96];
    std::snprintf(hint, sizeof hint, "\x81\x9B:%s \x81\x7E:%s", message(MSG_OK), message(MSG_CANCEL));
    setRedraw();
    for (;;) {
        readPads();
        const uint16_t fresh = pads.fresh;
        if (fresh & PAD_CROSS) return -1;
        if (fresh & PAD_CIRCLE && cursor >= 0) return cursor;
        if (cursor >= 0 && fresh & (PAD_UP | PAD_DOWN)) {
            // Going up adds kMenuItems - 1, which is -1 modulo kMenuItems and keeps the remainder
            // from going negative. The do-while always ends, because the current item is enabled.
            const int step = fresh & PAD_UP ? kMenuItems - 1 : 1;
            int next = cursor;
            do next = (next + step) % kMenuItems;
            while (!enabled[next]);
            cursor = next;
        }
        if (fresh) setRedraw();
        if (needRedraw()) {
            drawFiler(v);
            drawMenuBox(enabled, cursor);
            // Clears everything below the lower separator before the hint is drawn in its place.
            fillRect(0, lowerSeparator() + 2, screen.width, screen.height, backgroundColour());
            drawString(hint, charPitch, topOffset + linePitch * (listRows() + 4), normalTextColour());
        }
        present();
    }
}

// ---- Operations ----

// The entries an operation works on: the marked ones in list order, or the cursor entry.
int targets(const Visit& v, int* out) {
    int n = 0;
    // Marks are read from index 1 on, so ".." is never a marked target. With no marks, the cursor
    // entry is the target even when it is "..". out needs room for kFilerListEntries indices.
    if (v.marked > 0) {
        for (int i = 1; i < v.count; ++i)
            if (v.marks[i]) out[n++] = i;
    } else if (v.count > 0) {
        out[n++] = v.cursor;
    }
    return n;
}

void copyToClipboard(Visit& v, bool cut) {
    int* picked = static_cast<int*>(filerMalloc(sizeof(int) * kFilerListEntries));
    if (!picked) return;
    const int n = targets(v, picked);
    // At least one entry is allocated, so a target count of 0 never asks for 0 bytes.
    auto* entries = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * static_cast<size_t>(n > 0 ? n : 1)));
    if (entries) {
        for (int i = 0; i < n; ++i) entries[i] = v.list[picked[i]];
        clipboardSet(v.path, entries, n, cut);
        // clipboardSet takes its own copy, so this temporary array is freed straight away.
        filerFree(entries);
        filerMessage("%s", message(MSG_COPIED_TO_THE_CLIPBOARD));
    }
    filerFree(picked);
}

const char* shownName(const Visit& v, const DirEntry& e, char* out, size_t size) {
    // The save title when titles are shown and the entry has one; otherwise the name, with "/"
    // after a folder.
    if (v.titles && e.title[0])
        copyText(out, size, e.title);
    else
        std::snprintf(out, size, "%s%s", e.name, isFolder(e) ? "/" : "");
    return out;
}

void deleteMenu(Visit& v) {
    char question[kNameMax + 96];
    char name[kNameMax + 2];
    if (v.marked > 0)
        copyText(question, sizeof question, message(MSG_MARK_FILES_DELETE));
    else
        std::snprintf(question, sizeof question, "%s\n%s", shownName(v, v.list[v.cursor], name, sizeof name),
                      message(MSG_DELETE_34));
    // Called before the box so it does not cover the row it asks about.
    keepCursorRowClear(v);
    if (messageBox(question, kProgramName, MB_YESNO) != IDYES) return;
    int* picked = static_cast<int*>(filerMalloc(sizeof(int) * kFilerListEntries));
    if (!picked) return;
    const int n = targets(v, picked);
    bool failed = false;
    // Deletion stops at the first failure; the entries after it are left untouched.
    for (int i = 0; i < n && !failed; ++i) {
        const DirEntry& e = v.list[picked[i]];
        // Skips "..", which can be the cursor target when nothing is marked.
        if (e.kind == KIND_PARENT) continue;
        char line[kMessageLineMax];
        std::snprintf(line, sizeof line, "%s%s %s", e.name, isFolder(e) ? "/" : " ", message(MSG_DELETING));
        showLine(line);
        // Shows the line before deleteEntry starts, since deleting a folder can take a while.
        present();
        if (deleteEntry(v.path, e) != 0) {
            filerMessage("%s", message(MSG_DELETE_FAILED));
            failed = true;
        }
    }
    filerFree(picked);
    // The last "deleting" line is no message: the reload says what the folder holds now
    // (more than the list shows, when it does).
    if (!failed) v.showMessage = false;
    // The folder is reloaded whether the deletion succeeded or not, so the list shows what is
    // really left.
    v.reload = true;
}

// A name typed for this folder: not empty, no '/' or ':', and short enough for the device.
bool nameAllowed(const char* folder, const char* name) {
    // Also rejects "." and "..", which would name the folder itself or its parent.
    if (!name[0] || std::strpbrk(name, "/:") || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    // A device limit of 0 means there is no length limit; the length is counted in bytes.
    const int most = deviceNameMax(deviceOf(folder));
    return most == 0 || std::strlen(name) <= static_cast<size_t>(most);
}

void renameMenu(Visit& v) {
    const DirEntry e = v.list[v.cursor];
    char name[kKeyboardMax];
    copyText(name, sizeof name, e.name);
    // A cancelled keyboard changes nothing and does not reload.
    if (keyboard(name, kKeyboardMax) != SKBD_ENTER) return;
    if (std::strcmp(name, e.name) == 0) return;
    // A rejected name and a failed rename give the same message; rename reports failure with a
    // negative result.
    if (!nameAllowed(v.path, name) || rename(v.path, e, name) < 0) filerMessage("%s", message(MSG_RENAME_FAILED));
    v.reload = true;
}

void newDirMenu(Visit& v) {
    char name[kKeyboardMax] = "";
    if (keyboard(name, kKeyboardMax) != SKBD_ENTER) return;
    // A name that nameAllowed rejects is handled as a failed mkdir (-1).
    const int made = nameAllowed(v.path, name) ? nmkdir(v.path, name) : -1;
    // Two codes for an existing folder, one from the general error set and one from the
    // memory-card set.
    if (made == ERR_EXIST || made == MC_ERR_EXISTS) {
        filerMessage("%s", message(MSG_DIRECTORY_ALREADY_EXISTS));
    } else if (made < 0) {
        filerMessage("%s", message(MSG_NEWDIR_FAILED));
    } else {
        // On success the browser's path moves into the new folder, so the reload lists it.
        enterFolder(v.path, sizeof v.path, name);
    }
    v.reload = true;
}

void exportMenu(Visit& v) {
    keepCursorRowClear(v);
    const int answer = messageBox(message(v.marked > 0 ? MSG_MARK_FILES_EXPORT : MSG_EXPORT_45), kProgramName,
                                  MB_YESNO | MB_USETRIANGLE);
    // Only the low byte carries the yes/no answer. Exactly IDYES + ID_TRIANGLE chooses titled
    // names for the exported files.
    if ((answer & 0xFF) != IDYES) return;
    const int titleName = answer == IDYES + ID_TRIANGLE;
    int* picked = static_cast<int*>(filerMalloc(sizeof(int) * kFilerListEntries));
    if (!picked) return;
    const int n = targets(v, picked);
    int failed = 0;
    for (int i = 0; i < n && !failed; ++i) {
        const DirEntry& e = v.list[picked[i]];
        // With marks, marked files are skipped. A file under the cursor alone is still passed to
        // psuExport.
        if (v.marked > 0 && !isFolder(e)) continue;   // marked files are not saves
        const int r = psuExport(v.path, e, titleName);
        // The first negative result stops the loop and is shown with its code.
        if (r < 0) failed = r;
    }
    filerFree(picked);
    if (failed)
        filerMessage("%s %d", message(MSG_EXPORT_PSU_FAILED), failed);
    else
        filerMessage("%s %s", message(MSG_FINISHED_EXPORT_TO), setting->export_dir[0] ? setting->export_dir : v.path);
    v.reload = true;
}

void importMenu(Visit& v) {
    // Indexed by answer - IDMC0, so IDMC0 to IDVMC1 must be four consecutive values in this order.
    static constexpr const char* kTargets[] = {"mc0:/", "mc1:/", "vmc0:/", "vmc1:/"};
    keepCursorRowClear(v);
    const int answer = messageBox(message(v.marked > 0 ? MSG_MARK_FILES_IMPORT : MSG_IMPORT_50), kProgramName, MB_CARDS);
    if (answer < IDMC0 || answer > IDVMC1) return;
    const int target = answer - IDMC0;
    int* picked = static_cast<int*>(filerMalloc(sizeof(int) * kFilerListEntries));
    if (!picked) return;
    const int n = targets(v, picked);
    int failed = 0;
    for (int i = 0; i < n && !failed; ++i) {
        const DirEntry& e = v.list[picked[i]];
        if (isFolder(e)) continue;
        // A save already on the card is replaced only after the same question as Paste asks.
        const int r = saveImportFile(v.path, e, target, askOverwrite);
        if (r < 0 && r != -90) failed = r;   // -90: not a save file, passed over
    }
    filerFree(picked);
    if (failed)
        filerMessage("%s %d", message(MSG_IMPORT_FAILED), failed);
    else
        filerMessage("%s %s", message(MSG_FINISHED_IMPORT_TO), kTargets[target]);
    v.reload = true;
}

bool folderKind(const DirEntry& e) { return isFolder(e) || e.kind == KIND_PARENT; }

int viewEntry(Visit& v, int index, int mode) {
    char full[kPathMax];
    // A path too long for the buffer gives VIEW_NOT_SHOWN without calling the viewer.
    if (!fullName(full, sizeof full, v.path, v.list[index].name)) return VIEW_NOT_SHOWN;
    return viewFile(mode, full);
}

bool markedImage(Visit& v, int i) {
    // An image for the slideshow must be marked, not a folder or "..", and within 1 to count - 1.
    if (i < 1 || i >= v.count || !v.marks[i] || folderKind(v.list[i])) return false;
    char full[kPathMax];
    return fullName(full, sizeof full, v.path, v.list[i].name) && isImageFile(full);
}

// The next marked image from `from` (not included) in direction `step`, or -1.
int nextImage(Visit& v, int from, int step) {
    // The loop stops before index 0, so ".." is never reached.
    for (int i = from + step; i >= 1 && i < v.count; i += step)
        if (markedImage(v, i)) return i;
    return -1;
}

void lookMenu(Visit& v) {
    int result = VIEW_DONE;
    if (v.marked <= 1) {
        int index = v.cursor;
        // With a single mark, the marked entry is viewed even when the cursor is elsewhere.
        if (v.marked == 1)
            for (int i = 1; i < v.count; ++i)
                if (v.marks[i]) index = i;
        // A folder or ".." does nothing. It returns before setRedraw.
        if (folderKind(v.list[index])) return;
        result = viewEntry(v, index, VIEW_NORMAL);
    } else {
        // With several marks, the slideshow starts at the cursor (or at entry 1) and goes forward.
        // When nothing lies ahead, it takes the nearest marked image before the cursor.
        const int from = v.cursor > 1 ? v.cursor : 1;
        int at = markedImage(v, from) ? from : nextImage(v, from, 1);
        if (at < 0) at = nextImage(v, v.cursor, -1);
        int step = 1;
        while (at >= 0) {
            // The cursor follows the image shown, so it stays on the last one when the viewer
            // closes.
            v.cursor = at;
            result = viewEntry(v, at, VIEW_IMAGES_ONLY);
            platform::dbgprintf("filer: viewer_return: %d\n", result);
            // 1 steps back and 2 steps forward. Any other result of 0 or more ends the slideshow.
            // A negative result moves on in the same direction, passing over an image that could
            // not be shown.
            if (result == 1) step = -1;
            else if (result == 2) step = 1;
            else if (result >= 0) break;
            at = nextImage(v, at, step);
        }
    }
    if (result == VIEW_NO_MEMORY) filerMessage("%s", message(MSG_OUT_OF_MEMORY));
    else if (result < 0 && viewProblem()) filerMessage("%s", message(viewProblem()));
    else if (result == VIEW_NOT_SHOWN) filerMessage("%s", message(MSG_CAN_NOT_OPEN_THE));
    // SELECT still held when the viewer returns closes the browser as well.
    if (pads.pressed & PAD_SELECT) v.done = true;
    setRedraw();
}

// The CRC-32 of a file, read 8192 bytes at a time; × stops it with the CRC so far.
uint32_t fileCrc(const char* path, const char* line) {
    uint32_t crc = 0;
    const int h = nopen(path, platform::FIO_O_RDONLY);
    // A file that cannot be opened gives a CRC of 0, as does a failed buffer allocation.
    if (h < 0) return crc;
    auto* block = static_cast<uint8_t*>(filerMalloc(kCrcBlock));
    if (block) {
        for (int blocks = 1;; ++blocks) {
            const int got = nreadChunked(h, block, kCrcBlock);
            if (got <= 0) break;
            crc = crc32_update(crc, block, static_cast<size_t>(got));
            // Every 128th block (1 MiB), the title is redrawn and the pad is read. Cross breaks
            // out, and the CRC so far is returned.
            if (blocks % kCrcBlocksPerLook == 0) {
                drawTitle(line);
                present();
                readPads();
                if (pads.fresh & PAD_CROSS) break;
            }
        }
        filerFree(block);
    }
    nclose(h);
    return crc;
}

}  // namespace

// ---- Public ----

void menuEnabled(const char* path, bool marked, bool parent, bool clipboardEmpty, bool enabled[kMenuItems]) {
    // Everything starts enabled and each rule below only switches items off, except the two
    // whole-list rules. Those come before the device rules, so the device list offers at most
    // Copy.
    for (int i = 0; i < kMenuItems; ++i) enabled[i] = true;
    auto off = [&](std::initializer_list<int> items) {
        for (const int i : items) enabled[i] = false;
    };
    if (isNested(path)) off({MENU_CUT, MENU_PASTE, MENU_DELETE, MENU_RENAME, MENU_NEWDIR, MENU_EXPORT});
    if (!path[0]) {
        for (int i = 0; i < kMenuItems; ++i) enabled[i] = i == MENU_COPY;
    } else if (isPartitionList(path)) {
        for (int i = 0; i < kMenuItems; ++i) enabled[i] = false;
    }
    const DeviceAbilities can = deviceAbilities(path);
    if (!can.cut) off({MENU_CUT});
    if (!can.paste) off({MENU_PASTE});
    if (!can.remove) off({MENU_DELETE});
    if (!can.rename) off({MENU_RENAME});
    if (!can.newFolder) off({MENU_NEWDIR});
    if (!can.exportPsu) off({MENU_EXPORT});
    // With marks, the "..", cursor does not matter, because targets works on the marks. Only
    // Rename goes, since it needs a single entry.
    if (marked)
        off({MENU_RENAME});
    else if (parent)
        off({MENU_COPY, MENU_CUT, MENU_DELETE, MENU_RENAME, MENU_GETSIZE, MENU_EXPORT, MENU_IMPORT, MENU_LOOK});
    if (clipboardEmpty) off({MENU_PASTE});
}

// Read at the moment of the call, which is why it also serves as a hook while a paste runs.
bool holdingR1() { return (pads.pressed & PAD_R1) != 0; }

int clipboardSet(const char* folder, const DirEntry* entries, int count, bool cut) {
    // Clears first, so a count of 0 or a failed allocation leaves the clipboard empty. The result
    // is the count, 0, or -1.
    clipboardReset();
    if (count <= 0) return 0;
    g_clip.entries = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * static_cast<size_t>(count)));
    if (!g_clip.entries) return -1;
    std::memcpy(g_clip.entries, entries, sizeof(DirEntry) * static_cast<size_t>(count));
    copyText(g_clip.folder, sizeof g_clip.folder, folder);
    g_clip.count = count;
    g_clip.cut = cut;
    return count;
}

int clipboardCount() { return g_clip.count; }

void clipboardReset() {
    if (g_clip.entries) filerFree(g_clip.entries);
    // Resetting every field also sets count to 0, so the clipboard reads as empty.
    g_clip = Clipboard{};
}

int paste(const char* destination) {
    filerMessage("%s", message(MSG_PASTING));
    // An empty clipboard gives -1 after the "pasting" message has been set.
    if (g_clip.count <= 0) return -1;
    const char* source = g_clip.folder;
    if (sameFolder(destination, source)) {
        filerMessage("%s", message(MSG_PASTE_FAILED));
        return -1;
    }
    // Refuses a paste whose destination lies inside one of the clipboard's folders, which would
    // copy that folder into itself.
    for (int i = 0; i < g_clip.count; ++i)
        if (insideEntry(destination, source, g_clip.entries[i])) {
            filerMessage("%s (%s)", message(MSG_PASTE_FAILED), "a folder cannot be copied into itself");
            return -1;
        }
    // Both mounts stay up for the whole paste.
    Routed keepDestination, keepSource;
    // These locals hold both routes until paste returns. Each is routed with the listing R1
    // selects at this moment.
    nroute(destination, keepDestination, archiveListing());
    nroute(source, keepSource, archiveListing());
    if (g_clip.count > 1) sortByIndex(g_clip.entries, g_clip.count);

    g_paste = PasteState{};
    copyText(g_paste.line, sizeof g_paste.line, message(MSG_PASTING));
    if (setting->progress >= 1) {
        // The total, for the progress box; unknown when any part cannot be measured.
        for (int i = 0; i < g_clip.count && g_paste.total >= 0; ++i) {
            const int64_t part = sizeOf(source, g_clip.entries[i]);
            g_paste.total = part < 0 ? -1 : g_paste.total + part;
        }
        if (g_paste.total < 0) g_paste.total = 0;
    }
    // A progress setting above 1 redraws the list before the copy starts.
    if (setting->progress > 1 && g_visit.list) redrawNow(g_visit);

    setFileOpsHooks({pasteMessage, askOverwrite, holdingR1});
    setFileOpsWatch({pasteProgress, pasteCreated});
    const int clipLength = static_cast<int>(std::strlen(source));
    // Entry by entry: a failure takes back only what the failing entry made and stops;
    // entries done before it stay, and a cut entry's source goes once its own copy is whole.
    int result = 0;
    int moved = 0;
    for (int i = 0; i < g_clip.count && result == 0; ++i) {
        const DirEntry& e = g_clip.entries[i];
        // The created list is restarted for each entry, so a failure undoes only what the failing
        // entry made.
        g_paste.createdCount = 0;
        g_paste.createdLost = false;
        result = copyEntry(destination, source, e, 0, clipLength);
        if (result != 0) {
            // The undo runs delete walks of its own; the copy's reason is the one to show.
            char what[kPathMax];
            copyText(what, sizeof what, failedName(source, e));
            const char* reason = fileOpsReason();
            char because[kPathMax + 160];
            copyText(because, sizeof because, reason ? reason : "");
            // The watch is removed before rollBack, so the undo's own deletions are neither
            // counted as progress nor recorded as created.
            setFileOpsWatch({});
            rollBack();
            if (g_paste.createdLost) platform::dbgprintf("filer: paste undo incomplete\n");
            pasteFailed(g_paste.cancelled, what, reason ? because : nullptr);
        } else if (g_clip.cut) {
            // The source of a cut entry goes only after its copy succeeded. A failed delete stops
            // the paste with -1, and the copy stays.
            if (deleteEntry(source, e) != 0) {
                result = -1;
                filerMessage("%s: %s (%s)", message(MSG_PASTE_FAILED), e.name,
                             "copied, but the source could not be removed");
            } else {
                ++moved;
            }
        }
    }
    setFileOpsWatch({});
    setFileOpsHooks({});
    // Moved entries are gone from the source: the clipboard keeps only the others.
    if (g_clip.cut) {
        // If everything was moved, the clipboard is emptied. Otherwise only the moved entries are
        // dropped, so a second paste can retry the rest.
        if (result == 0) clipboardReset();
        else clipboardDrop(moved);
    }
    // The created list is freed on every path, and the pointer is cleared so the next paste starts
    // with no array.
    if (g_paste.created) filerFree(g_paste.created);
    g_paste.created = nullptr;
    // After a full success the message is hidden, so the reload shows the folder's own line.
    if (result == 0) g_visit.showMessage = false;
    return result;
}

void operationsMenu(Visit& v) {
    bool enabled[kMenuItems];
    menuEnabled(v.path, v.marked > 0, onParent(v), g_clip.count == 0, enabled);
    const int item = menuLoop(v, enabled);
    // The list without the menu behind whatever the item shows.
    redrawNow(v);
    if (item < 0) return;
    // Each of these items can write to the folder, so a refused write stops it before it runs.
    const bool writes = item == MENU_PASTE || item == MENU_DELETE || item == MENU_RENAME || item == MENU_NEWDIR ||
                        item == MENU_IMPORT;
    if (writes && filerWriteRefused(v)) return;
    switch (item) {
    case MENU_COPY: copyToClipboard(v, false); break;
    case MENU_CUT: copyToClipboard(v, true); break;
    case MENU_PASTE:
        paste(v.path);
        // The folder is reloaded after any paste attempt, since a partial paste still changes it.
        v.reload = true;
        break;
    case MENU_DELETE: deleteMenu(v); break;
    case MENU_RENAME: renameMenu(v); break;
    case MENU_NEWDIR: newDirMenu(v); break;
    case MENU_GETSIZE: getSize(v); break;
    case MENU_EXPORT: exportMenu(v); break;
    case MENU_IMPORT: importMenu(v); break;
    case MENU_LOOK: lookMenu(v); break;
    default: break;
    }
    setRedraw();
}

void sizeText(int64_t total, char* out, size_t outSize) {
    const double t = static_cast<double>(total);
    // Example: 1536 bytes gives "SIZE = 1.5 KByte". MByte is used up to 10 GiB, so 5 GiB shows as
    // "SIZE = 5120.0 MByte".
    if (total < 1024)
        std::snprintf(out, outSize, "SIZE = %ld Byte", static_cast<long>(total));
    else if (total < 1024 * 1024)
        std::snprintf(out, outSize, "SIZE = %.1f KByte", t / 1024);
    else if (total < 10LL * 1024 * 1024 * 1024)
        std::snprintf(out, outSize, "SIZE = %.1f MByte", t / 1024 / 1024);
    else
        std::snprintf(out, outSize, "SIZE = %.1f GByte", t / 1024 / 1024 / 1024);
}

void getSize(Visit& v) {
    if (v.count <= 0) return;
    const DirEntry& e = v.list[v.cursor];
    // The ".." cursor with nothing marked has no size and shows nothing.
    if (v.marked == 0 && e.kind == KIND_PARENT) return;
    int64_t total = 0;
    if (v.marked == 0) {
        showLine("SIZE =");
        present();
        total = sizeOf(v.path, e);
    } else {
        showLine(message(MSG_CHECKING_SIZE));
        present();
        // Only marked entries are summed. A single entry that cannot be measured makes the total
        // -1, which stops the loop and reports a failure.
        for (int i = 1; i < v.count && total >= 0; ++i) {
            if (!v.marks[i]) continue;
            const int64_t part = sizeOf(v.path, v.list[i]);
            total = part < 0 ? -1 : total + part;
        }
    }
    if (total < 0) {
        filerMessage("%s", message(MSG_GET_SIZE_FAILED));
        return;
    }
    char line[kMessageLineMax];
    sizeText(total, line, sizeof line);
    // The attribute word is added only for a single entry on a memory card.
    if (v.marked == 0 && isMcPath(v.path)) {
        const size_t used = std::strlen(line);
        std::snprintf(line + used, sizeof line - used, ", ATTR = %04X", e.attr);
    }
    // The CRC is computed only for a single file, with the setting on, in a folder that is neither
    // held through a nested mount nor nested.
    if (v.marked == 0 && !isFolder(e) && setting->getsizecrc32 && v.nestHold < 0 && !isNested(v.path)) {
        std::strncat(line, ", CRC32 = ", sizeof line - std::strlen(line) - 1);
        showLine(line);
        present();
        char full[kPathMax];
        if (fullName(full, sizeof full, v.path, e.name)) {
            // fileCrc redraws this line while it reads. After a cross press it gives the CRC of
            // the part read so far.
            const uint32_t crc = fileCrc(full, line);
            const size_t used = std::strlen(line);
            std::snprintf(line + used, sizeof line - used, "%08x", crc);
        }
    }
    filerMessage("%s", line);
}

void folderSizes(Visit& v) {
    for (int i = 1; i < v.count; ++i) {
        DirEntry& e = v.list[i];
        if (!isFolder(e) || e.kind == KIND_PARENT) continue;
        const int64_t size = sizeOf(v.path, e);
        // A folder that cannot be measured keeps the size it had.
        if (size >= 0) e.size = static_cast<uint64_t>(size);
    }
    v.folderSizes = true;
    // Bit 0 switches on the size column, so the new sizes are shown.
    v.detail |= 1;
    // Sorts again only when the list is sorted by size, since the folder sizes have just changed.
    if (v.sortType == SORT_SIZE) sortList(v.list, v.count, v.sortType, setting->sort_dir != 0, setting->sort_ext != 0);
}

}  // namespace koru
