#include "system/main.h"

#include "core/boot.h"
#include "core/modules.h"
#include "core/pads.h"
#include "core/path.h"
#include "system/system.h"
#include "device/device.h"
#include "device/drivers.h"
#include "device/modules.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "viewer/wallpaper.h"
#include "ui/messagebox.h"
#include "tools/mcformat.h"
#include "launcher/menu.h"
#include "platform/platform.h"
#include "display/adjust.h"
#include "settings/gsconfig.h"
#include "screens/ipconfig.h"
#include "settings/settings.h"
#include "settings/videomode.h"

#include <cstring>

namespace koru {

// The console probe allocates 10 MiB, resizes it to end just below the top of main
// memory and keeps a block above it; the host reports its own figures the same way.
// The block kept above the probe; held here so that a second start-up (tests) gives the
// first one back instead of losing it.
static void* g_reservedBlock = nullptr;

static int probeMemory() {
    if (g_reservedBlock) {
        platform::release(g_reservedBlock);
        g_reservedBlock = nullptr;
    }
    void* big = platform::allocate(0xA00000);
    if (!big) return -2;
    const uint32_t bigStart = platform::heapStart();
    const uint32_t bigEnd = 0x1F7FFF0;
    void* resized = platform::resize(big, bigEnd - bigStart);
    if (!resized) {
        platform::release(big);
        return -3;
    }
    big = resized;
    uint32_t reservedSize = 0x80000 - 16;
    void* reserved = nullptr;
    for (; reservedSize > 0 && !reserved; reservedSize -= 16) {
        reserved = platform::allocate(reservedSize);
        if (reserved) break;
    }
    const uint32_t reservedStart = bigEnd + 16;
    platform::dbgprintf("main: %d bytes at %08x\n", static_cast<int>(reservedSize), reservedStart);
    platform::dbgprintf("main: free memory %08x-%08x ( %d bytes )\n", bigStart, reservedStart - 16,
                        static_cast<int>(reservedStart - 16 - bigStart - 16));
    platform::dbgprintf("main: reserved area at %08x\n", reservedStart + reservedSize);
    platform::release(big);
    // The reserved block stays allocated for the life of the program.
    g_reservedBlock = reserved;
    return 0;
}

int startUp(int argc, char** argv) {
    // The lower floors reach the upper ones only through the hooks wired here.
    connectUnits();

    // 1. Start-up message, filled by the settings loader.
    char startupMessage[512] = {};

    // 2. Memory probe.
    if (int rc = probeMemory(); rc < 0) return rc;

    // 3. The settings record, zero-filled (automatic video mode until the file is read).
    if (allocSettings() < 0) {
        platform::dbgprintf("main: no memory for the settings\n");
        return -1;
    }

    // 4. Program folder from the arguments.
    for (int i = 0; i < argc; ++i) platform::dbgprintf("argv[%d]: %s\n", i, argv[i]);
    if (programFolderFromArgs(argc, argv, programFolder, sizeof programFolder) < 0) {
        platform::dbgprintf("main: no program folder in \"%s\"\n", argv[0]);
        return -1;
    }

    // 5. Boot kind.
    bootKind = bootKindOf(programFolder, platform::isModuleLoaded("fakehost"));

    // 6. I/O processor.
    platform::sifInitRpc();
    if (bootKind != HOST_BOOT) resetIop();

    // 7. Module-loader patches, ROM modules, memory cards and controllers.
    platform::enableModuleLoadPatches();
    loadRomModules();
    platform::mcInit();
    openPads();

    // 8. Build the message table in English (a fresh table, replacing any earlier one); then
    // graphics: the first video mode (automatic until the settings are read), the frame
    // counter, and every frame buffer cleared in the background colour.
    freeMessages();
    fillMessages(0);
    platform::gsReset();
    resetVideoModes();
    vmode(0);
    installFrameCounter();
    clearBuffers(backgroundColour());

    // 9. Audio: the sound library and the audio server.
    loadAudioModules();

    // 10. The drivers the settings file may be read through.
    if (bootKind == CD_BOOT) loadCdModules();
    if (bootKind == MASS_BOOT) loadUsbMassModules();

    // 11. Settings: defaults, then the file; the message table follows its language.
    LoadConfig(startupMessage);

    // 12. The loaded screen configuration and video mode.
    applyModeAdjust();
    vmode(setting->tvmode);
    clearBuffers(backgroundColour());

    // 13. The drivers the settings ask for.
    if (setting->disc_control) loadCdModules();
    if (setting->usbkbd) loadUsbKbdModules();
    if (setting->usbms) loadUsbMouseModules();

    // 14. Fonts: drivers first for a font on a disc or USB storage; a font that does not load
    // is replaced by the ROM font, in the setting too.
    {
        char* paths[2] = {setting->ascii_font, setting->kanji_font};
        int (*const loaders[2])(const char*) = {loadAsciiFont, loadKanjiFont};
        for (int slot = 0; slot < 2; ++slot) {
            const char* path = paths[slot] && paths[slot][0] ? paths[slot] : "systemfont";
            requestDriverFor(path);
            if (loaders[slot](path) < 0) {
                if (paths[slot]) copyText(paths[slot], kSettingPath, "systemfont");
                loaders[slot]("systemfont");
            }
        }
    }

    // 15. Font metrics, kinds 0 to 5 in order (a fresh settings file's values without a record).
    {
        const int metrics[6] = {setting->char_margin,      setting->line_margin,
                                setting->ascii_margin_top, setting->ascii_margin_left,
                                setting->kanji_margin_top, setting->kanji_margin_left};
        for (int kind = 0; kind < 6; ++kind) setFontMetric(kind, metrics[kind]);
    }

    // 16. Network configuration.
    readIpConfig();

    // 17. ROM version.
    readRomVersion();

    // 18. Controller port 0 once, for the power-on chords.
    while (!(readPads() & 1)) platform::waitVblank();
    {
        const uint16_t held = pads.port[0].pressed;
        constexpr uint16_t kFormatChord = PAD_L1 | PAD_L2 | PAD_R1 | PAD_R2;
        if ((held & kFormatChord) == kFormatChord) mcFormatTool();
        if (held & PAD_SELECT) {
            // Back to the default screen configuration, for a picture the display can show.
            resetModeAdjust();
            applyModeAdjust();
            vmode(setting->tvmode);
            clearBuffers(backgroundColour());
            setting->wallpaper[0][0] = 0;
            messageBox("Screen Setting Initialize", kProgramName, MB_OK);
        }
    }

    // 19. The wallpaper.
    wallpapersetup(0);

    // 20. Start-up message into the status line.
    if (startupMessage[0]) copyText(statusLine, sizeof statusLine, startupMessage);

    return 0;
}

int main(int argc, char** argv) {
    if (const int rc = startUp(argc, argv); rc < 0) return rc;

    // 21. The launcher. It never returns.
    launcher();
}

}  // namespace koru
