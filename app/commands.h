// `koru COMMAND ...`: one operation of the system on console paths, for PC users.
// Each returns the process status (0 success); errors go to standard error.
#pragma once

#include <cstdint>

namespace koru::app {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);   // argv[0] is the command's name
    const char* usage;
};

// Device layer and file operations (commands_fs.cpp).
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
// Viewer (commands_viewer.cpp).
int commandDetect(int argc, char** argv);
int commandText(int argc, char** argv);
int commandDecode(int argc, char** argv);

inline constexpr Command kCommands[] = {
    {"ls", commandLs, "ls [-l] PATH          list a folder"},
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
    {"settings", commandSettings, "settings              print the settings file as Koru would save it"},
};

}  // namespace koru::app
