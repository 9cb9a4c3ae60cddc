// The file browser: a full-screen list of one folder of any device (or of the devices), with
// marks, save titles, sorting, the operations menu and the clipboard, and the picker every
// other screen uses to choose a program, a font, a module, an image or a folder.
// Log prefix "filer: ".
#pragma once

#include "core/path.h"

#include <cstddef>
#include <cstdint>

namespace koru {

// ---- Modes ----

enum : int {
    FILER_BROWSE = 0,   // browsing; ○ on an executable returns it
    FILER_PROGRAM = 1,  // a launcher button's program ("elf"; any readable file with anyregist)
    FILER_FOLDER = 2,   // a folder: START chooses the current one
    FILER_FONT = 3,     // a font file ("fnt")
    FILER_MODULE = 4,   // a driver module ("irx"); any file is taken
    FILER_IMAGE = 5,    // an image (wallpaper)
    FILER_PICK = 7,     // a program, from a short device list
};

constexpr int kFilerListEntries = 2048;   // a list holds ".." and up to 2046 listed entries

// Runs the browser in `mode` until the user leaves or chooses. On a choice the full path
// (a folder in FILER_FOLDER) is written to `path` (kPathMax bytes) and 1 is returned; on
// leaving without a choice `path` is not touched (FILER_IMAGE clears it when ○ was pressed
// on a file that is not an image) and 0 is returned. A chosen file's folder is where the
// next visit starts.
int filer(char* path, int mode);

// The folder the next visit starts in ("" for the device list), and forgetting it (the
// dispatcher does so before every "MISC/FileBrowser").
const char* filerStartFolder();
void filerForgetStartFolder();
// Power-on state: no start folder, an empty clipboard (console reset).
void filerReset();

// ---- Lists ----

// Sort types, as `sort_type` numbers them.
enum : int {
    SORT_NONE = 0,       // device order
    SORT_FILENAME = 1,
    SORT_EXTENSION = 2,
    SORT_GAMETITLE = 3,
    SORT_SIZE = 4,
    SORT_TIMESTAMP = 5,
    kSortTypes = 6,
};

// Fills `entries` (kFilerListEntries) with the list of `path` in `mode`: the device list
// for "", the built-in commands for "MISC/", else ".." and the folder's entries that pass
// `filter` ("*" all, an extension without the dot; folders always pass), with kinds, save
// titles where the settings ask for them, sorted by `sortType` and the settings'
// folders-first and executables-first rules. Returns the count (at least 1 for a folder:
// one that cannot be listed shows only "..").
int buildList(const char* path, const char* filter, DirEntry* entries, int mode, int sortType);

// Sorts entries 1 to count - 1 in place (entry 0 stays first) by `sortType`, then moves
// ".ELF" files (`elfFirst`) and then folders (`foldersFirst`) to the front in their order.
void sortList(DirEntry* entries, int count, int sortType, bool foldersFirst, bool elfFirst);

// Shift-JIS aware, case-insensitive name order: negative, 0 or positive.
int nameCompare(const char* a, const char* b);

// ---- Operations menu ----

enum : int {
    MENU_COPY = 0,
    MENU_CUT,
    MENU_PASTE,
    MENU_DELETE,
    MENU_RENAME,
    MENU_NEWDIR,
    MENU_GETSIZE,
    MENU_EXPORT,
    MENU_IMPORT,
    MENU_LOOK,
    kMenuItems,
};

// Which items the menu offers in folder `path` ("" the device list), with entries marked or
// not, the cursor on ".." or not and the clipboard empty or not.
void menuEnabled(const char* path, bool marked, bool onParent, bool clipboardEmpty, bool enabled[kMenuItems]);

// ---- Clipboard and paste ----

// Puts `count` entries of `folder` into the clipboard (Cut when `cut`), replacing what it
// held. Returns the count, or -1 when its memory cannot be had.
int clipboardSet(const char* folder, const DirEntry* entries, int count, bool cut);
// Entries in the clipboard (0 when empty).
int clipboardCount();

// Pastes the clipboard into `destination` (a folder ending in '/'): every entry is copied
// first; after a Cut the sources are removed once all copies are complete, and the
// clipboard is emptied. A copy that fails or is cancelled (× on the progress box) removes
// everything the paste created, so the destination is left as it was, and the sources are
// kept. Pasting into the clipboard's own folder (by any name) fails. 0, or -1.
int paste(const char* destination);

// ---- Texts of the screen ----

// A size column of 10 characters for a file of `size` bytes ("%7ld B", "%5.1fKB" ...).
void sizeColumn(uint64_t size, char* out, size_t outSize);
// The free-space text of the top line ("%dB free", "%.1fKB free", "%.1fMB free").
void freeSpaceText(uint64_t bytes, char* out, size_t outSize);
// The Get Size line for `total` bytes ("SIZE = %ld Byte" ... "SIZE = %.1f GByte").
void sizeText(int64_t total, char* out, size_t outSize);

}  // namespace koru
