#include "system/system.h"

#include "core/boot.h"
#include "core/pads.h"
#include "device/dirlist.h"
#include "device/drivers.h"
#include "device/fio.h"
#include "device/mcio.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "viewer/wallpaper.h"
#include "filer/fileops.h"
#include "filer/filer.h"
#include "image/stretch.h"
#include "launcher/booting.h"
#include "settings/cnf.h"
#include "screens/ipconfig.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "viewer/image_view.h"
#include "viewer/text.h"

namespace koru {

namespace {

bool restoreWallpaperArea(int x1, int y1, int x2, int y2, int window) {
    return restoreBackground(x1, y1, x2, y2, setting->wallpaper[window ? 1 : 0]);
}

void applyViewerSettings(const Settings& s) {
    setTextViewSettings(s.linenumber, s.tabmode, s.chardisp, s.autowrap);
    setImageViewSettings(s.imageresize, s.fullscreen, s.autoanimation, s.imageoffset, s.pixel_aspect, s.sdtv_aspect);
}

}  // namespace

void connectUnits() {
    setPadIdleHook(idleButtons);
    registerWallpaperHooks({idleButtons, restoreWallpaperArea, wallpaperState});
    setStretchBackground(backgroundColour);
    setViewerSettingsHook(applyViewerSettings);
}

void resetSystem() {
    connectUnits();
    nunload();
    fioFinish();
    dirlistReset();
    resetDrivers();
    mcReset();
    setFileOpsHooks({});
    setFileOpsWatch({});
    filerReset();
    bootingReset();
    cnf_free();
    removeWallpaper();
    freeFonts();
    freeMessages();
    freeSettings();
    bootKind = UNK_BOOT;
    programFolder[0] = '\0';
    statusLine[0] = '\0';
    romVersion[0] = '\0';
    resetVideoModes();
    drawReset();
    resetPads();
    resetIpConfig();
}

}  // namespace koru
