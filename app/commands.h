// `koru COMMAND ...`: one operation of the system on console paths, for PC users.
// Each returns the process status (0 success); errors go to standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/path.h"

namespace koru::app {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);   // argv[0] is the command's name
    const char* usage;
};

// Device layer and file operations (commands_fs.cpp).
// Lists the whole folder `folder` (ending in '/') into a new `list`: the count, or the
// negative error of getDirChecked. `cut` is set when the folder still holds more entries
// than were listed (a card or disc folder over its service's table, or more than
// kWholeListMax entries); the caller says so and fails.
constexpr int kWholeListMax = 2046 * 64;
int listWhole(const char* folder, std::unique_ptr<DirEntry[]>& list, bool& cut);
// "the listing stops after N entries; the folder holds more", for a cut listing.
std::string cutListing(int listed);
int commandLs(int argc, char** argv);
int commandCat(int argc, char** argv);
int commandCp(int argc, char** argv);
int commandRm(int argc, char** argv);
int commandMkdir(int argc, char** argv);
int commandMv(int argc, char** argv);
int commandDu(int argc, char** argv);
// Card images (commands_card.cpp).
// A new formatted PS2 card image of `megabytes` at the console path `path` (never over an
// existing file). 0 with the free clusters, or -1 with the reason in *why.
int makeCardFile(const char* path, int megabytes, bool spare, uint32_t* freeClusters, const char** why);
int commandMkcard(int argc, char** argv);
// Puts a card image holding the demo save into a demo console laid down just now (demo_card.cpp).
void addDemoCard();
int commandMccheck(int argc, char** argv);
int commandDf(int argc, char** argv);
// Settings (commands_settings.cpp).
int commandSettings(int argc, char** argv);
// The information screen (commands_info.cpp).
int commandInfo(int argc, char** argv);
// Viewer (commands_viewer.cpp).
int commandDetect(int argc, char** argv);
int commandText(int argc, char** argv);
int commandDecode(int argc, char** argv);
// Saves (commands_psu.cpp).
int commandPsuExport(int argc, char** argv);
int commandPsuImport(int argc, char** argv);
int commandTitles(int argc, char** argv);
// Shift-JIS text (names, titles) as UTF-8; codes without a character become U+FFFD.
std::string sjisToUtf8(const char* text);
// Whether a name is already UTF-8 (as names on the PC's own folders are).
bool isUtf8(const char* text);
// Control bytes as \xNN, for a terminal.
std::string shownText(const char* text);
// Appends `utf8` as a JSON string, with quotes, backslashes and control bytes escaped.
void jsonText(std::string& out, const std::string& utf8);
// Fills the entry's save title and kind as the browser lists it in `folder`.
void browserTitle(const char* folder, DirEntry& e);
// Card images list no created times: fills them from the card's own table when `folder`
// is on one (or inside a card image file).
void cardCreatedTimes(const char* folder, DirEntry* entries, int count);
// "file", "elf", "folder", "ps2_save", "ps1_save", "psu" or "other".
const char* kindName(int kind);

inline constexpr Command kCommands[] = {
    {"ls", commandLs, "ls [-l] [--json] PATH   list a folder (--json: one JSON object per entry with its\n"
                      "                        times, kind and save title)"},
    {"cat", commandCat, "cat [--unpack] PATH   write a file's bytes to standard output (--unpack: a gzip or\n"
                        "                        tek file, or a compressed ZIP member, unpacked)"},
    {"cp", commandCp, "cp [--overwrite] SRC DSTFOLDER   copy a file or folder; a whole device (mc0:)\n"
                      "                        becomes a folder (mc0), as the host has no raw device to dump"},
    {"rm", commandRm, "rm PATH               delete a file or folder"},
    {"mkdir", commandMkdir, "mkdir PARENT NAME     make a folder"},
    {"mv", commandMv, "mv PATH NEWNAME       rename within the same folder"},
    {"du", commandDu, "du PATH               size of a file or folder"},
    {"mkcard", commandMkcard, "mkcard PATH [--size MB] [--no-ecc]   new formatted PS2 card image (8 MB)"},
    {"mccheck", commandMccheck, "mccheck PATH [--repair OUT]   check a card image; write a repaired copy"},
    {"df", commandDf, "df PATH               free space of a device or card image"},
    {"detect", commandDetect, "detect [--json] PATH...   type and character set of files, as the viewer finds them"},
    {"text", commandText, "text PATH             a file as the text viewer shows it, in UTF-8"},
    {"decode", commandDecode, "decode PATH OUT.png [--frame N]   a picture as the viewer decodes it, as a PNG\n"
                              "                        file of the PC (8-bit RGBA; frames count from 1)"},
    {"psu-export", commandPsuExport, "psu-export [--title] [--exportname N] [--overwrite] SAVEPATH [DESTFOLDER]\n"
                                     "                        export a save folder of a card or card image into one\n"
                                     "                        .psu file (an existing one only with --overwrite)"},
    {"psu-import", commandPsuImport, "psu-import [--overwrite] FILE TARGET   import a .psu file into mc0:, mc1: or a\n"
                                     "                        card image file (an existing save only with --overwrite)"},
    {"titles", commandTitles, "titles FOLDER         every entry with its save title, in UTF-8"},
    {"settings", commandSettings, "settings              print the settings file as Koru would save it"},
    {"info", commandInfo, "info [PATH...]        the information screen's lines after a start with this root,\n"
                          "                        settings, --boot and --preload, and after using PATH (mass:/\n"
                          "                        loads the USB drivers)"},
};

}  // namespace koru::app
