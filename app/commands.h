// `koru COMMAND ...`: one operation of the system on console paths, for PC users.
// Each returns the process status (0 success); errors go to standard error.
#pragma once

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
// Settings (commands_settings.cpp).
int commandSettings(int argc, char** argv);

inline constexpr Command kCommands[] = {
    {"ls", commandLs, "ls [-l] PATH          list a folder"},
    {"cat", commandCat, "cat [--unpack] PATH   write a file's bytes to standard output (--unpack: a gzip or\n"
                        "                        tek file, or a compressed ZIP member, unpacked)"},
    {"cp", commandCp, "cp [--overwrite] SRC DSTFOLDER   copy a file or folder"},
    {"rm", commandRm, "rm PATH               delete a file or folder"},
    {"mkdir", commandMkdir, "mkdir PARENT NAME     make a folder"},
    {"mv", commandMv, "mv PATH NEWNAME       rename"},
    {"du", commandDu, "du PATH               size of a file or folder"},
    {"settings", commandSettings, "settings              print the settings file as Koru would save it"},
};

}  // namespace koru::app
