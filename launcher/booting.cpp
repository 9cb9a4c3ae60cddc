// The boot dispatcher: "MISC/" commands, disc boots and starting programs through the
// carried loader. Log prefix "booting: ".
#include "launcher/booting.h"

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/device.h"
#include "device/drivers.h"
#include "device/elf.h"
#include "device/misc.h"
#include "device/modules.h"
#include "device/fio.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "ui/progress.h"
#include "viewer/wallpaper.h"
#include "filer/filer.h"
#include "platform/platform.h"
#include "screens/config.h"
#include "screens/gsedit.h"
#include "screens/ipconfig.h"
#include "settings/settings.h"
#include "tools/fmcbconfig.h"
#include "tools/mcformat.h"
#include "tools/netupdate.h"
#include "tools/info.h"
#include "tools/showfont.h"
#include "viewer/viewer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern const unsigned char koru_loader_image[];
extern const size_t koru_loader_image_size;

namespace koru {

bool noDiscSeen = false;

namespace {

constexpr int kSystemCnfMax = 0x10000;   // a real one is a few lines; read no more than this

struct BootState {
    char bootPath[kPathMax];
    char partition[kPathMax];
};
BootState g_boot;

}  // namespace

void bootingReset() { g_boot = {}; }

namespace {

[[noreturn]] void bootError() {
    platform::dbgprintf("\rboot error! ");
    platform::exitToBrowser();
}

// a followed by b, cut to fit.
void concat(char* out, size_t size, const char* a, const char* b) {
    copyText(out, size, a);
    const size_t used = std::strlen(out);
    copyText(out + used, size - used, b);
}

// A command whose tool does not exist yet says so where the user looks.
void sayNotBuilt(const char* path) { std::snprintf(statusLine, sizeof statusLine, "%s: not built yet", path); }

void notBuilt(const char* path) {
    platform::dbgprintf("booting: %s not built yet\n", path);
    sayNotBuilt(path);
}

void nesPlayer(const char* path) {
    platform::dbgprintf("nesplayer_misc: called\n");
    sayNotBuilt(path);
}

// ---- Starting a program ----

// Releases everything this program holds on the console, so the next one starts clean.
void tearDown() {
    closeUsbKeyboard();
    clearBuffers(0);
    removeWallpaper();
    freeFonts();
    freeMessages();
    freeSettings();
    closePads();
    nunload();
    fioFinish();
}

// Mounts the partition for the loader and points "host:" at the program's folder in it.
bool mountPartition(const char* bootPath, const char* partition) {
    char mountPoint[8] = "pfs0:";
    mountPoint[3] = bootPath[3];
    if (platform::xmount(mountPoint, partition, platform::FIO_O_RDONLY) < 0) {
        platform::xumount(mountPoint);
        if (platform::xmount(mountPoint, partition, platform::FIO_O_RDONLY) < 0) return false;
    }
    char folder[kPathMax];
    copyText(folder, sizeof folder, bootPath);
    if (char* slash = std::strrchr(folder, '/'))
        slash[1] = 0;
    else
        copyText(folder, sizeof folder, mountPoint);
    // The "fakehost" module maps "host:" onto the program's folder in the partition.
    loadFakehostModule(folder);
    return true;
}

// Starts the program at `path` (checked at `checkPath`, the path as the host can read it):
// nothing is released until the console says it can run it. Returns only when it cannot,
// with the reason in the status line.
void startProgram(const char* path, const char* checkPath) {
    char why[256];
    if (platform::programRunnable(checkPath, why, sizeof why) != 1) {
        std::snprintf(statusLine, sizeof statusLine, "%s: %s", path, why);
        platform::dbgprintf("booting: %s: %s\n", path, why);
        return;
    }
    tearDown();
    platform::dbgprintf("booting: path %s party %s fullpath %s\n", path, g_boot.partition, g_boot.bootPath);
    if (!g_boot.bootPath[0]) copyText(g_boot.bootPath, sizeof g_boot.bootPath, path);

    if (deviceOf(g_boot.partition) == DEV_HDD && deviceOf(g_boot.bootPath) == DEV_PFS &&
        !mountPartition(g_boot.bootPath, g_boot.partition))
        bootError();

    const uint32_t entry = platform::loadExecutable(koru_loader_image, koru_loader_image_size);
    if (entry == 0) bootError();

    platform::busyLoop(0x100000);
    platform::sifExitRpc();
    platform::flushCaches();
    char* args[] = {g_boot.bootPath, g_boot.partition, nullptr};
    platform::execute(entry, 2, args);
}

// ---- The disc ----

const char* discKind(int type) {
    switch (type) {
    case 0x10:
    case 0x11:
        return "(PS1CD)";
    case 0x12:
    case 0x13:
        return "(PS2CD)";
    case 0x14:
        return "(PS2DVD)";
    default:
        return "";
    }
}

// Reads cdrom0:\SYSTEM.CNF;1 into g_boot.bootPath. True when a program path was found.
bool readSystemCnf() {
    requestDiscDriver();
    platform::busyLoop(65536);
    int fd = platform::open("cdrom0:\\SYSTEM.CNF;1", platform::FIO_O_RDONLY);
    if (fd < 0) return false;
    int size = platform::lseek(fd, 0, 2);
    platform::lseek(fd, 0, 0);
    if (size < 0) size = 0;
    if (size > kSystemCnfMax) size = kSystemCnfMax;
    char* text = static_cast<char*>(platform::allocate(static_cast<size_t>(size) + 1));
    if (!text) {
        platform::close(fd);
        return false;
    }
    int got = 0;
    while (got < size) {
        int n = platform::read(fd, text + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    platform::close(fd);
    text[got] = 0;
    const int length = systemCnfBootPath(text, static_cast<size_t>(got), g_boot.bootPath, sizeof g_boot.bootPath);
    platform::release(text);
    return length > 0;
}

// ---- Commands ----

void ps2Disc() {
    showProgress(message(MSG_READING_SYSTEM_CNF));
    copyText(statusLine, sizeof statusLine, message(MSG_FAILED));
    g_boot.partition[0] = 0;
    g_boot.bootPath[0] = 0;
    noDiscSeen = false;
    if (readSystemCnf()) startProgram("MISC/PS2Disc", g_boot.bootPath);
}

void discStop() {
    requestDiscDriver();
    platform::cdStop();
    writeDiscState(platform::cdGetDiscType());
}

void fileBrowser() {
    statusLine[0] = 0;
    filerForgetStartFolder();
    char chosen[kPathMax] = "";
    if (filer(chosen, FILER_BROWSE) == 1 && chosen[0]) booting(chosen);
}

// After the settings menu: the drivers its switches now ask for.
void loadSwitchedOnDrivers() {
    if (setting->disc_control) loadCdModules();
    if (setting->usbkbd) loadUsbKbdModules();
    if (setting->usbms) loadUsbMouseModules();
}

// The FTP server's modules (loaded once); the status line shows the network configuration.
void ps2Ftpd() {
    readIpConfig();
    statusLine[0] = 0;
    loadFtpModules();
    copyText(statusLine, sizeof statusLine, ipConfig.summary);
}

// The dispatcher's half of the MISC/ table (device/misc.h): what each command does.
void runCommand(const char* path) {
    switch (miscCommandOf(path)) {
        case MISC_FILE_BROWSER: fileBrowser(); break;
        case MISC_PS2_BROWSER: platform::exitToBrowser(); break;
        case MISC_PS2_DISC: ps2Disc(); break;
        case MISC_DISC_STOP: discStop(); break;
        case MISC_POWER_OFF: powerOffConsole(); break;
        case MISC_SHOW_FONT: showFont(); break;
        case MISC_NES_PLAYER: nesPlayer(path); break;
        case MISC_IPCONFIG:
            readIpConfig();
            ipConfigScreen(statusLine);
            break;
        case MISC_GSCONFIG: GSCONFIG(statusLine); break;
        case MISC_SELF_UPDATE:
        case MISC_NETWORK_UPDATE:
        case MISC_NETWORK_DOWNLOAD:
            readIpConfig();
            networkDownload(statusLine);
            break;
        case MISC_CONFIG:
            configMenu(statusLine);
            loadSwitchedOnDrivers();
            break;
        case MISC_MC_FORMAT: mcFormatTool(); break;
        case MISC_FMCBCONFIG: fmcbConfigurator(statusLine); break;
        case MISC_PS2_FTPD: ps2Ftpd(); break;
        case MISC_INFO: infoScreen(); break;
        case MISC_FONT_VIEWER: notBuilt(path); break;
        default: break;
    }
}

}  // namespace

// ---- Public ----

int systemCnfBootPath(const char* text, size_t size, char* out, size_t outSize) {
    if (!out || outSize == 0) return -1;
    out[0] = 0;
    if (!text) return -1;
    const size_t length = strnlen(text, size);
    static constexpr char kKey[] = "BOOT2";
    constexpr size_t kKeyLength = sizeof kKey - 1;
    size_t at = 0;
    bool found = false;
    for (size_t i = 0; !found && i + kKeyLength <= length; ++i)
        if (std::memcmp(text + i, kKey, kKeyLength) == 0) {
            at = i + kKeyLength;
            found = true;
        }
    if (!found) return -1;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (at < length && blank(text[at])) ++at;
    if (at < length) ++at;   // the '=' (or whatever stands there)
    while (at < length && blank(text[at])) ++at;
    size_t n = 0;
    while (at < length && n + 1 < outSize) {
        const char c = text[at++];
        if (c == '\r' || c == '\n') break;
        out[n++] = c;
        if (n >= 4 && out[n - 2] == ';' && out[n - 1] == '1') break;
    }
    out[n] = 0;
    return n > 0 ? static_cast<int>(n) : -1;
}

void writeDiscState(int type) {
    if (type == platform::CDVD_TYPE_NODISC) {
        copyText(statusLine, sizeof statusLine, message(MSG_NO_DISC));
        noDiscSeen = true;
    } else if (type >= 1 && type <= 4) {
        copyText(statusLine, sizeof statusLine, message(MSG_DETECTING_DISC));
    } else if (noDiscSeen) {
        std::snprintf(statusLine, sizeof statusLine, "%s%s", message(MSG_STOP_DISC), discKind(type));
        noDiscSeen = false;
    }
}

void booting(const char* pathIn) {
    if (!pathIn || !pathIn[0]) return;
    // Paths often live in the settings record, which is freed before a program starts.
    char path[kPathMax];
    copyText(path, sizeof path, pathIn);
    // Any file may be bound to a button: what is not a program opens in the viewer. A file
    // the program check accepts counts as a program too (the PC's own 64-bit executables).
    if (setting && setting->anyregist && !isMiscPath(path)) {
        const int type = formatcheckfile(path);
        if (type >= 0 && type != FT_ELF && checkElf(path) != 1) {
            viewFile(VIEW_NORMAL, path);
            return;
        }
    }
    g_boot.bootPath[0] = 0;
    g_boot.partition[0] = 0;
    const char* checkPath = path;

    const DeviceKind device = deviceOf(path);
    if (device == DEV_MC) {
        if (deviceUnit(path) < 0) {
            // A card path without port: the first card that holds the program.
            concat(g_boot.bootPath, sizeof g_boot.bootPath, "mc0:", path + 3);
            if (checkElf(g_boot.bootPath) != 1) concat(g_boot.bootPath, sizeof g_boot.bootPath, "mc1:", path + 3);
        } else {
            copyText(g_boot.bootPath, sizeof g_boot.bootPath, path);
        }
        checkPath = g_boot.bootPath;
    } else if (device == DEV_HDD) {
        // hdd0:/+OPL/APPS/X.ELF is the partition hdd0:+OPL and pfs0:/APPS/X.ELF inside it.
        char name[kPathMax];
        char inner[kPathMax];
        requestHddDrivers();
        if (splitPartition(path, name, sizeof name, inner, sizeof inner)) {
            concat(g_boot.partition, sizeof g_boot.partition, "hdd0:", name);
            concat(g_boot.bootPath, sizeof g_boot.bootPath, "pfs0:", inner);
        }
    } else if (device == DEV_CDFS) {
        copyText(g_boot.bootPath, sizeof g_boot.bootPath, path);
        platform::cdStandby();
        platform::cdSync(0);
        startProgram(path, path);
        return;
    } else if (device == DEV_MASS || device == DEV_HOST) {
        requestDriverFor(path);
        copyText(g_boot.bootPath, sizeof g_boot.bootPath, path);
    } else if (device == DEV_MISC) {
        runCommand(path);
        return;
    } else {
        return;
    }

    if (checkElf(checkPath) != 1) {
        std::snprintf(statusLine, sizeof statusLine, "%s%s", path, message(MSG_IS_NOT_FOUND));
        return;
    }
    startProgram(path, checkPath);
}

}  // namespace koru
