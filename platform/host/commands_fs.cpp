// File commands: ls, cat, cp, rm, mkdir, mv, du (built with the device layer).
#include "platform/host/commands.h"

#include <cstdio>

namespace koru::host {

static int notYet(char** argv) {
    std::fprintf(stderr, "koru %s: not available in this build\n", argv[0]);
    return 2;
}

int commandLs(int, char** argv) { return notYet(argv); }
int commandCat(int, char** argv) { return notYet(argv); }
int commandCp(int, char** argv) { return notYet(argv); }
int commandRm(int, char** argv) { return notYet(argv); }
int commandMkdir(int, char** argv) { return notYet(argv); }
int commandMv(int, char** argv) { return notYet(argv); }
int commandDu(int, char** argv) { return notYet(argv); }

}  // namespace koru::host
