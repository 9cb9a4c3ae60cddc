#include "core/reset.h"

namespace koru {

namespace {

struct ResetTable {
    ResetFunction functions[kResetSlots];
    int count;
};
// Filled before any constructor runs, so a unit may register from anywhere.
constinit ResetTable g_resets{};

}  // namespace

int onReset(ResetFunction reset) {
    if (!reset) return -1;
    for (int i = 0; i < g_resets.count; ++i)
        if (g_resets.functions[i] == reset) return 0;
    if (g_resets.count >= kResetSlots) return -1;
    g_resets.functions[g_resets.count++] = reset;
    return 0;
}

void runResets() {
    // A reset that registers another (a unit set up again while resetting) is run too.
    for (int i = 0; i < g_resets.count; ++i) g_resets.functions[i]();
}

int resetCount() { return g_resets.count; }

}  // namespace koru
