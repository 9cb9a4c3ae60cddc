// .psu save files: one memory-card save folder with its card attributes and times, as
// 512-byte headers and 1024-byte-aligned file data. Log prefix "psuExport: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/path.h"

namespace koru {

constexpr int kPsuHeaderSize = 512;
constexpr int kPsuMaxEntries = 2048;   // entry headers an import holds

// Whether the 512 bytes at `header` are a .psu folder header.
bool psuHeaderTest(const uint8_t* header);

// Asked when the save folder (import) or the .psu file (export) is there already, with its
// path (a save folder ends in '/'): true replaces it. Null refuses with ERR_EXIST.
using PsuOverwrite = bool (*)(const char* path);
// An answer that always replaces.
bool psuAlwaysOverwrite(const char* path);

// Exports the save folder `entry` of browser folder `path` (a memory card or card image)
// into the export folder (`export_dir`, else `path`) as one .psu file; `titleName` names the
// file after the save title. The file is written under a temporary name of its own and
// takes its name only once complete, so a failed export leaves no .psu behind and an older
// file of the same name stays until then; an older file is replaced only when `overwrite`
// says so. Into a card or card image (also one reached through its image path) the name is
// cut to fit the card. Returns 0, or:
//   -1  the entry is not a folder, or not on a memory card or card image
//   -5  the export folder is on the disc
//   -10 no memory for the image of the .psu file
//   -11 a file of the save cannot be opened, or the save cannot be listed whole (a folder
//       inside it, or more entries than one listing holds)
//   -12 a file of the save reads short
//   -3  the export folder is on a memory card that is not a PS2 card
//   -6  the .psu file cannot be created (or cannot take its name)
//   -13 the .psu file was written short
//   -17 a file of that name is there and `overwrite` did not allow replacing it
int psuExport(const char* path, const DirEntry& entry, int titleName, PsuOverwrite overwrite = psuAlwaysOverwrite);

// Imports the .psu file `entry` of browser folder `path` into target 0 to 3 (mc0:, mc1:,
// vmc0:, vmc1:), with every file's attributes and times. Every header is read and the
// card's free room checked before the card is touched. The save is built in a new folder
// under a temporary name and put in place by renaming once whole; a save already there is
// replaced as a whole (only when `overwrite` says so) and stays as it was until the new one
// is complete. Returns the target, or:
//   -1  the entry is a folder          -22 a target outside 0 to 3
//   -3  the file cannot be opened      -4  the file is shorter than 512 bytes (and what
//                                          it holds could be the start of a .psu file)
//   -90 not a .psu file (the folder header fails the test, as far as the file goes; no
//       message is due)
//   -8  more than kPsuMaxEntries entries
//   -5  the file ends before an entry header
//   -6  an entry's data goes beyond the end of the file
//   -7  the folder name is empty, or is not a plain name ("/", ":", "." or "..")
//   -12 an entry's name is not a plain name, the .psu file lies in the save it would
//       replace, or an entry's file cannot be created on the card
//   -17 the save folder is there and `overwrite` did not allow replacing it
//   -28 not enough free room on the card (psuRoomMissing says how much)
//   -9  the folder cannot be created, or cannot take the save's name
//   (-10, the file cannot be opened again, is gone: the file stays open throughout)
//   -11 no memory for an entry's data
//   -13 an entry's file was written short, or its card information was refused
// On any failure the card holds what it held before (the new folder is removed).
int psuImport(const char* path, const DirEntry& entry, int target, PsuOverwrite overwrite = nullptr);

struct SaveFolder;
// Imports a PS2 save read from another tool's file (filer/saves.h) as psuImport imports a
// .psu file, with the same results (-1 also for a PS1 save; -11 when the save cannot be
// held as a .psu image).
int psuImportSave(const SaveFolder& save, const char* shownName, int target, PsuOverwrite overwrite = nullptr);

// Imports `save` as a plain save folder into `folder` (ending in '/', on any device): the
// files with their bytes, built under a temporary name and renamed into place like a card
// import; no card attributes or times. psuImport's results, 0 on success.
int psuImportSaveToFolder(const SaveFolder& save, const char* folder, PsuOverwrite overwrite = nullptr);

// The browser's Import: a .psu file as psuImport does, any other save file the readers of
// filer/saves.h take as psuImportSave does. psuImport's results; besides: -90 not a save
// file Koru reads, the readers' errors, and SAVE_ERR_PS1 for a PS1 save (those go into PS1
// card images, which the card targets are not).
constexpr int SAVE_ERR_PS1 = -91;
int saveImportFile(const char* path, const DirEntry& entry, int target, PsuOverwrite overwrite = nullptr);

// Puts the PS1 save `save` into the PS1 card image file `imagePath` (a plain image of 16
// blocks, not mounted): the image is rebuilt in memory and written whole under a temporary
// name that then takes the image's name. 0, or: -1 not a PS1 save, -3 the image cannot be
// opened, -9 not such an image, -17 the save is there and `overwrite` did not allow
// replacing it, -28 not enough free blocks, -6 the new image cannot be made or take the
// name, -13 it was written short.
int psuImportPs1(const char* imagePath, const SaveFolder& save, PsuOverwrite overwrite = nullptr);

// Bytes of room the last psuImport that failed with -28 lacked; 0 otherwise.
int64_t psuRoomMissing();

// Finishes or removes what an import or export cut short (a kill, a power loss) left in
// `folder` (ending in '/' or ':'): a save whose swap was under way takes its name, every
// other temporary entry of these operations goes. Export and import run it on the folder
// they write. Returns the number of entries removed or renamed, or negative when the folder
// cannot be listed.
int psuCleanup(const char* folder);

// The path the last psuExport wrote (the .psu file) or psuImport filled (the save folder,
// ending in "/"); empty after a failure.
const char* psuLastPath();

// Whether export and import draw their progress box (on at power-on; the PC commands, which
// have no screen, turn it off).
void psuShowProgress(bool on);

// The icon.sys title inside a .psu file (kTitleSize + 1 bytes, narrowed). TITLE_PS2 when
// found, else TITLE_NONE with an empty string.
int psuTitle(const char* path, char* title);

}  // namespace koru
