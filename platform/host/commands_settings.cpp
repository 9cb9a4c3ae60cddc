// `koru settings` (built with the settings file).
#include "platform/host/commands.h"

#include <cstdio>

namespace koru::host {

int commandSettings(int, char** argv) {
    std::fprintf(stderr, "koru %s: not available in this build\n", argv[0]);
    return 2;
}

}  // namespace koru::host
