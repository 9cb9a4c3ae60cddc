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
#include "launcher/booting.h"
#include "settings/cnf.h"
#include "screens/ipconfig.h"
#include "settings/settings.h"
#include "settings/videomode.h"

namespace koru {

void resetSystem() {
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
