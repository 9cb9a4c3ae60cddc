// `koru COMMAND ...`: one operation of the system on console paths, for PC users.
// Each returns the process status (0 success); errors go to standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// The boot manager's configuration file (commands_fmcb.cpp) and the card formatter.
int commandFmcb(int argc, char** argv);
int commandMcformat(int argc, char** argv);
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
// NES cartridge images on the emulator core (commands_nes.cpp).
int commandNes(int argc, char** argv);
// Other tools' save files and card image forms (commands_saves.cpp).
int commandSaveImport(int argc, char** argv);
int commandSaveExport(int argc, char** argv);
int commandCard(int argc, char** argv);
// Network download (commands_net.cpp).
int commandMkupdate(int argc, char** argv);
int commandDownload(int argc, char** argv);
// The command's usage line on standard error; returns 2.
int commandUsage(const char* command);
// "koru COMMAND: WHAT: TEXT" on standard error (WHAT as terminalText shows it), then the
// mounts are let go; returns 1.
int commandFail(const char* command, const std::string& what, const std::string& text);
// Shift-JIS text (names, titles) as UTF-8; codes without a character become U+FFFD.
std::string sjisToUtf8(const char* text);
// Whether a name is already UTF-8 (as names on the PC's own folders are).
bool isUtf8(const char* text);
// A name or message for the terminal, in UTF-8: a name already in UTF-8 as it is, any other
// read as Shift-JIS; control bytes, backslashes and codes without a character as \xNN.
// `raw` keeps the name's own bytes (only control bytes and backslashes escaped).
std::string terminalText(const char* text, bool raw = false);
// One JSON object built field by field and printed as one line (json_line.cpp).
class JsonLine {
public:
    JsonLine& text(const char* name, const std::string& utf8);
    // A name or path of the console: UTF-8 as it is, else read as Shift-JIS and converted,
    // with `name`_hex holding its own bytes.
    JsonLine& bytes(const char* name, const char* value);
    JsonLine& number(const char* name, int64_t value);
    JsonLine& flag(const char* name, bool value);
    JsonLine& null(const char* name);
    JsonLine& time(const char* name, const DateTime& t);   // null when empty
    JsonLine& texts(const char* name, const std::vector<std::string>& utf8);
    JsonLine& numbers(const char* name, const std::vector<int64_t>& values);
    void print();   // to standard output, then empty again

    JsonLine();
    ~JsonLine();
    JsonLine(const JsonLine&) = delete;
    JsonLine& operator=(const JsonLine&) = delete;

private:
    struct Fields;   // the object, kept in the order the fields were given
    std::unique_ptr<Fields> fields_;
};
// An entry as `ls --json` and `titles --json` print it, with its save title.
void printEntryJson(const std::string& folder, DirEntry e);
// Fills the entry's save title and kind as the browser lists it in `folder`.
void browserTitle(const char* folder, DirEntry& e);
// Card images list no created times: fills them from the card's own table when `folder`
// is on one (or inside a card image file).
void cardCreatedTimes(const char* folder, DirEntry* entries, int count);
// "file", "elf", "folder", "ps2_save", "ps1_save", "psu" or "other".
const char* kindName(int kind);

inline constexpr Command kCommands[] = {
    {"ls", commandLs, "ls [-l] [--json] [--raw] PATH   list a folder: type (d folder), attributes (hex),\n"
                      "                        size in bytes, modified time (-l: and created time), name\n"
                      "                        (in UTF-8; --raw: the name's own bytes; --json: one JSON\n"
                      "                        object per entry with its times, kind and save title)"},
    {"cat", commandCat, "cat [--unpack] PATH   write a file's bytes to standard output (--unpack: a gzip or\n"
                        "                        tek file, or a compressed ZIP member, unpacked)"},
    {"cp", commandCp, "cp [--overwrite] SRC DSTFOLDER   copy a file or folder; a whole device (mc0:)\n"
                      "                        becomes a folder (mc0), as the host has no raw device to dump"},
    {"rm", commandRm, "rm PATH               delete a file or folder"},
    {"mkdir", commandMkdir, "mkdir PATH | PARENT NAME   make a folder (mass:/NEW, or mass:/ NEW)"},
    {"mv", commandMv, "mv PATH NEWNAME       rename within the same folder"},
    {"du", commandDu, "du [--json] PATH      size of a file or folder"},
    {"mkcard", commandMkcard, "mkcard [--json] PATH [--size MB] [--no-ecc]   new formatted PS2 card image (8 MB)"},
    {"mccheck", commandMccheck, "mccheck [--json] PATH [--repair OUT]   check a card image; write a repaired copy"},
    {"df", commandDf, "df [--json] PATH      free space of a device or card image"},
    {"detect", commandDetect, "detect [--json] PATH...   type and character set of files, as the viewer finds them\n"
                              "                        (every --json prints one JSON object per line: names in\n"
                              "                        UTF-8, NAME_hex with their bytes when not, ISO 8601 times)"},
    {"text", commandText, "text [--force] PATH   a file as the text viewer shows it, in UTF-8 (a picture or sound\n"
                          "                        only with --force)"},
    {"decode", commandDecode, "decode PATH OUT.png [--frame N]   a picture as the viewer decodes it, as a PNG\n"
                              "                        file of the PC (8-bit RGBA; frames count from 1)"},
    {"psu-export", commandPsuExport, "psu-export [--title] [--exportname N] [--overwrite] [--json] SAVEPATH... [DESTFOLDER]\n"
                                     "                        export a save folder of a card or card image into one\n"
                                     "                        .psu file (an existing one only with --overwrite)"},
    {"psu-import", commandPsuImport, "psu-import [--overwrite] [--json] FILE TARGET   import a .psu file into mc0:, mc1:\n"
                                     "                        or a card image file (an existing save only with --overwrite)"},
    {"save-import", commandSaveImport, "save-import [--overwrite] FILE... TARGET   import save files of any tool (.psu,\n"
                                       "                        .max, .cbs, .sps, .xps, .psv, .mcs) into mc0:, mc1:, a card\n"
                                       "                        image file (PS1 saves: a PS1 image) or a folder"},
    {"save-export", commandSaveExport, "save-export --format psu [--overwrite] SAVE DESTFOLDER   a save folder of a card,\n"
                                       "                        or a save file of any tool, as a .psu file (the one format\n"
                                       "                        that keeps every attribute and time)"},
    {"card", commandCard, "card info [--json] IMAGE | card convert IN OUT --ecc|--no-ecc [--overwrite]\n"
                          "                        what a card image is; a PS2 image with or without spare areas"},
    {"titles", commandTitles, "titles [--json] FOLDER   every entry with its save title, in UTF-8"},
    {"settings", commandSettings, "settings              print the settings file as Koru would save it"},
    {"fmcb", commandFmcb, "fmcb show [--json] FILE | set FILE KEY=VALUE... | defaults [--overwrite] FILE\n"
                          "                        read or change a FREEMCB.CNF (comments and other keys kept)"},
    {"mcformat", commandMcformat, "mcformat mc0: [--yes]   format the first card, keeping its region folder's\n"
                                  "                        BOOT.ELF and TITLE.DB (--yes answers both questions)"},
    {"nes", commandNes, "nes ROM [--frames N] [--shot F:OUT.png] [--audio OUT.wav] [--pads SCRIPT] [--trace OUT.log]\n"
                        "      [--start ADDR] [--status]   run a cartridge image without a screen (--status: print\n"
                        "                        the result a test program leaves at $6000)"},
    {"mkupdate", commandMkupdate, "mkupdate DIR URL-PREFIX   an update list (koru_upd.ini) offering every file of DIR\n"
                                  "                        at URL-PREFIX, with its size, check word and SHA-256"},
    {"download", commandDownload, "download LIST-URL N DESTFOLDER   download record N of an update list, verify it\n"
                                  "                        and save it in DESTFOLDER (status 0 only when saved whole)"},
    {"info", commandInfo, "info [PATH...]        the information screen's lines after a start with this root,\n"
                          "                        settings, --boot and --preload, and after using PATH (mass:/\n"
                          "                        loads the USB drivers)"},
};

}  // namespace koru::app
