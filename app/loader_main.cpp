// The carried loader's real ::main on the host: the console it starts in is the one koru
// was given, read back from the environment.
#include "loader/loader.h"
#include "platform/host/host.h"

#include <cstdio>

int main(int argc, char** argv) {
    // The system always passes the path and the partition. Anything else was not started
    // by it: on the console this waits forever; here it stops with an error instead.
    if (argc < 2 || !argv[0] || !argv[1]) {
        std::fprintf(stderr, "loader: expected two arguments, the program path and its partition\n");
        return 2;
    }
    koru::host::importOptions();
    if (koru::host::startConsole() < 0) return 1;
    return koru::loaderMain(argc, argv);
}
