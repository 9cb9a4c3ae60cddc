// `koru info [PATH...]`: the information screen's lines as they stand after a start of the
// console with the given root, settings, --boot and --preload, and after the drivers of the
// given paths were asked for (as listing or opening them would).
#include "app/commands.h"
#include "device/device.h"
#include "device/modules.h"
#include "system/system.h"
#include "platform/host/host.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace koru::app {

int commandInfo(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' || !std::strchr(argv[i], ':')) {
            std::fprintf(stderr, "usage: koru %s [PATH...]   (console paths such as mass:/)\n", argv[0]);
            return 2;
        }
    // The console's own start-up, without a window: the modules it loads and the statuses
    // they leave are what the screen would show.
    host::options().headless = true;
    std::string boot = host::options().boot;
    char* args[] = {boot.data(), nullptr};
    if (startUp(1, args) < 0) {
        std::fprintf(stderr, "koru info: the console did not start with --boot %s (see --log -)\n", boot.c_str());
        return 1;
    }
    for (int i = 1; i < argc; ++i) requestDriverFor(argv[i]);
    char lines[kInfoLines][kInfoLineMax];
    infoLines(lines);
    for (const auto& line : lines) std::printf("%s\n", sjisToUtf8(line).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace koru::app
