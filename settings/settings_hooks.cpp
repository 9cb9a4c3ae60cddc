// The hooks through which the settings reach the units above them.
#include "settings/settings.h"

namespace koru {

namespace {
// Wiring, not state: it survives the console reset.
ViewerSettingsHook g_viewerHook = nullptr;
}  // namespace

void setViewerSettingsHook(ViewerSettingsHook hook) { g_viewerHook = hook; }

void viewerSettingsChanged(const Settings& settings) {
    if (g_viewerHook) g_viewerHook(settings);
}

}  // namespace koru
