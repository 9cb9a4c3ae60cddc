/*
 * Connects the lower units to the upper ones and gathers every unit's reset. connectUnits installs
 * the hooks through which pads, wallpaper, picture stretching, the viewers and the module loaders
 * call back into settings, messages and drawing, then registers the resets. resetSystem runs
 * connectUnits and then runResets, so the hooks are in place before any reset runs. The helpers in
 * the unnamed namespace translate the global setting record and ipConfig into what each lower unit
 * expects.
 */
#include "system/system.h"

#include "core/boot.h"
#include "core/modules.h"
#include "core/pads.h"
#include "core/reset.h"
#include "device/dirlist.h"
#include "device/drivers.h"
#include "device/fio.h"
#include "device/mcio.h"
#include "device/modules.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "viewer/wallpaper.h"
#include "filer/fileops.h"
#include "filer/filer.h"
#include "image/image.h"
#include "image/stretch.h"
#include "launcher/booting.h"
#include "settings/cnf.h"
#include "screens/config.h"
#include "screens/gsedit.h"
#include "screens/ipconfig.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "viewer/image_view.h"
#include "viewer/text.h"
#include "ui/progress.h"

namespace koru {

namespace {

bool restoreWallpaperArea(int x1, int y1, int x2, int y2, int window) {
    // Any non-zero window selects the second wallpaper setting, and 0 selects the first.
    return restoreBackground(x1, y1, x2, y2, setting->wallpaper[window ? 1 : 0]);
}

// The module loaders' view of the settings and the network configuration.
void moduleConfig(ModuleConfig& c) {
    // setting is null until allocSettings has run; then only the network fields are filled, and
    // the settings fields of c keep what the caller put there.
    if (setting) {
        const Settings& s = *setting;
        c.usbd = s.usbd;
        c.usbdfile = s.usbdfile;
        c.usbm = s.usbm;
        c.usbmfile = s.usbmfile;
        c.usbkbd = s.usbkbd;
        c.usbkbdfile = s.usbkbdfile;
        c.usbms = s.usbms;
        c.usbmsfile = s.usbmsfile;
        c.useproxy = s.useproxy;
        c.proxyserver = s.proxyserver;
        c.proxyport = s.proxyport;
        c.dnsserver = s.dnsserver;
    }
    c.ipArgs = ipConfig.args;
    c.ipArgsLength = ipConfig.argsLength;
    c.gateway = ipConfig.gateway;
}

void moduleProgress(ModuleProgress what) {
    // Indexed by the ModuleProgress value, so this list must keep the order of that enumeration.
    static const int kMessages[] = {MSG_LOADING_HDD_MODULES, MSG_LOADING_FTP_MODULES, MSG_LOADING_TCP_IP_PS2IP,
                                    MSG_LOADING_LAN_PS2SMAP_DEVICE, MSG_LOADING_DNS_DRIVER,
                                    MSG_LOADING_HTTP_DRIVER};
    showProgress(message(kMessages[what]));
}

void applyViewerSettings(const Settings& s) {
    // Reached through viewerSettingsChanged once connectUnits has set it as the viewer hook; it
    // passes the record's viewer fields on to the text and image viewers.
    setTextViewSettings(s.linenumber, s.tabmode, s.chardisp, s.autowrap);
    setImageViewSettings(s.imageresize, s.fullscreen, s.autoanimation, s.imageoffset, s.pixel_aspect, s.sdtv_aspect);
}

// Every unit's way back to power-on, in the order they run: open files and mounts first
// (card images are written back through the device layer), the browser and boot state,
// the INI store, then the screen's resources, the settings record, pads and network.
void registerResets() {
    onReset([] {
        nunload();
        fioFinish();
    });
    onReset(dirlistReset);
    onReset(resetDrivers);
    onReset(mcReset);
    onReset([] {
        setFileOpsHooks({});
        setFileOpsWatch({});
    });
    onReset(filerReset);
    onReset(bootingReset);
    onReset(cnf_free);
    onReset(removeWallpaper);
    onReset(freeFonts);
    onReset(freeMessages);
    onReset(freeSettings);
    onReset(resetBootState);
    onReset(resetVideoModes);
    onReset(drawReset);
    onReset(resetPads);
    onReset(resetIpConfig);
    onReset(resetModules);
    onReset([] { imagePalette.set = false; });
    onReset(resetConfigScreens);
    onReset(resetGsConfigScreens);
}

}  // namespace

void connectUnits() {
    setPadIdleHook(idleButtons);
    registerWallpaperHooks({idleButtons, restoreWallpaperArea, wallpaperState});
    setStretchBackground(backgroundColour);
    setViewerSettingsHook(applyViewerSettings);
    setModuleConfigHook(moduleConfig);
    setModuleProgressHook(moduleProgress);
    registerResets();
}

void resetSystem() {
    connectUnits();
    runResets();
}

}  // namespace koru
