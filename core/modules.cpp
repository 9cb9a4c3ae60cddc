/*
 * Keeps two flags, whether the I/O processor was reset and whether the ROM modules were loaded,
 * and resetModules clears both. loadRomModules runs its module list at most once until that clear.
 */
#include "core/modules.h"

#include "platform/platform.h"

namespace koru {

bool iopWasReset = false;

namespace {
bool g_romModulesLoaded = false;
}  // namespace

void resetIop() {
    platform::iopReset("rom0:UDNL rom0:EELOADCNF");
    // Spins with no limit until the processor answers; the RPC setup below needs it running.
    while (!platform::iopSync()) {
    }
    platform::sifInitRpc();
    platform::flushCaches();
    iopWasReset = true;
}

void loadRomModules() {
    if (g_romModulesLoaded) return;
    // The flag is set before any load, so a failed load is not retried until resetModules.
    g_romModulesLoaded = true;
    static const struct {
        const char* name;
        const char* path;
    } kRomModules[] = {
        {"sio2man", "rom0:SIO2MAN"},
        {"mcman", "rom0:MCMAN"},
        {"mcserv", "rom0:MCSERV"},
        {"padman", "rom0:PADMAN"},
    };
    for (const auto& m : kRomModules) {
        // A module that is already running is left alone.
        if (platform::isModuleLoaded(m.name)) continue;
        int result = 0;
        platform::loadModule(m.path, 0, nullptr, &result);
    }
}

void resetModules() {
    g_romModulesLoaded = false;
    iopWasReset = false;
}

}  // namespace koru
