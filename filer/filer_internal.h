// The file browser's visit state and the calls its units (list, screen, keys, menu) share.
// Not for other folders: they call filer/filer.h.
#pragma once

#include "archive/zip.h"
#include "filer/filer.h"

#include <cstdint>

namespace koru {

constexpr int kCardHolds = 5;         // vmc0: to vmc4:
constexpr int kMessageLineMax = kPathMax + 128;

struct Visit {
    int mode;
    char path[kPathMax];          // "" the device list
    char filter[8];               // "*" all files, an extension, or "" (folders only)
    DirEntry* list;               // kFilerListEntries entries
    int count;
    int cursor;
    int top;
    uint8_t marks[kFilerListEntries];
    int marked;
    int sortType;
    bool titles;
    int detail;                   // bit 0 size column, bit 1 time column
    bool folderSizes;             // folder sizes known (cleared by every reload)
    uint64_t freeBytes;
    bool freeKnown;
    int partHold;                 // mount slots held while browsing, -1 none
    int nestHold;
    int cardHold[kCardHolds];
    char message[kMessageLineMax];   // shown instead of "Path: %s" until the next key
    bool showMessage;
    char leftName[kNameMax];      // the folder just left, for the cursor after going up
    bool reload;
    bool done;
    int result;                   // 1 chosen
    char* out;
    bool l2;                      // L2 held at the last draw
};

extern Visit g_visit;

// ---- filer.cpp ----
// Sets the message line (printf format) until the next key press, and redraws.
void filerMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// When the folder lies in a card image served read-only for its damage: says that nothing
// is written there and gives true; else false. Operations that write ask it first.
bool filerWriteRefused(const Visit& v);
// Draws the browser now (after a change made by an operation).
void redrawNow(Visit& v);

// ---- filer_list.cpp ----
// True for paths where no detail columns or operations apply: the device list, the
// partition list and "MISC/".
bool isPseudoFolder(const char* path);
// Whether save titles are looked up in folder `path` (cards always; the disc and other
// devices as the settings say; never the partition list).
bool titleAllowed(const char* path);

// ---- filer_screen.cpp ----
void drawFiler(Visit& v);
// The operations menu box over the list, `cursor` -1 when nothing is enabled.
void drawMenuBox(const bool enabled[kMenuItems], int cursor);
// The next message box leaves the cursor row in sight: it asks about that entry.
void keepCursorRowClear(const Visit& v);
// The paste progress box: a line of text, kilobytes done of total (total 0: unknown), the
// bar, and the cancel hint.
void drawCopyProgress(const char* line, int64_t done, int64_t total);

// ---- filer_menu.cpp ----
// R1 held at this moment: an archive the browser mounts now lists every file flat, and a
// paste keeps compressed archive members packed.
bool holdingR1();
inline ZipListing archiveListing() { return holdingR1() ? ZipListing::Flat : ZipListing::Tree; }
// The R1 menu and the operation chosen in it.
void operationsMenu(Visit& v);
// R2: Get Size of the cursor or the marked entries.
void getSize(Visit& v);
// L2 + □ on memory cards: every folder's size into the list.
void folderSizes(Visit& v);
// Forgets the clipboard (every visit start) and gives its memory back.
void clipboardReset();

}  // namespace koru
