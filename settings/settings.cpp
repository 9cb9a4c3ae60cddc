// The settings record, its defaults and the settings file. Log prefix "LoadConfig: ".
#include "settings/settings.h"

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/device.h"
#include "device/mcio.h"
#include "settings/message.h"
#include "platform/platform.h"
#include "settings/cnf.h"
#include "settings/gsconfig.h"
#include "settings/videomode.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {
// The defaults every screen draws with while no record is allocated.
Settings g_builtIn;
}  // namespace

Settings* setting = &g_builtIn;

void useBuiltInSettings() {
    setting = &g_builtIn;
    g_builtIn = Settings{};
    initDefaults();
}

int allocSettings() {
    Settings* record = static_cast<Settings*>(platform::allocate(sizeof(Settings)));
    if (!record) return -1;
    freeSettings();
    *record = Settings{};
    setting = record;
    return 0;
}

void freeSettings() {
    if (setting != &g_builtIn) platform::release(setting);
    useBuiltInSettings();
}

namespace {

// ---- Value readers ----

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Decimal with leading blanks and a sign; stops at the first non-digit; no digits gives 0.
// Saturates instead of overflowing, so a huge number is simply out of range.
int64_t readDecimal(const char* s) {
    while (isBlank(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        if (v < 1000000000000LL) v = v * 10 + (*s - '0');
    }
    return negative ? -v : v;
}

int digitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d >= 0 && d < base ? d : -1;
}

// Unsigned number in `base`; base 0 takes a prefix ("0x" hexadecimal, "0" octal). Wraps.
uint64_t readUnsigned(const char* s, int base) {
    while (isBlank(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        digitValue(s[2], 16) >= 0) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = s[0] == '0' ? 8 : 10;
    }
    uint64_t v = 0;
    for (int d; (d = digitValue(*s, base)) >= 0; ++s)
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    return negative ? 0 - v : v;
}

int32_t clampInt(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// ---- The key table ----

enum KeyKind : uint8_t {
    K_RANGE,   // decimal, out of range gives the fallback
    K_INT,     // decimal, no check
    K_COLOUR,  // hexadecimal, "%08lX"
    K_TEXT,    // copied, cut to its field
    K_PAD,     // base prefix, "0x%08x"
};

struct Key {
    const char* name;
    KeyKind kind;
    size_t offset;
    int size;  // texts: field size
    int min, max, fallback;
};

#define KEY_RANGE(f, lo, hi, fb) \
    Key { #f, K_RANGE, offsetof(Settings, f), 0, lo, hi, fb }
#define KEY_INT(f) \
    Key { #f, K_INT, offsetof(Settings, f), 0, 0, 0, 0 }
#define KEY_TEXT(f) \
    Key { #f, K_TEXT, offsetof(Settings, f), static_cast < int>(sizeof(Settings::f)), 0, 0, 0 }
#define KEY_COLOUR(name, i) \
    Key { name, K_COLOUR, offsetof(Settings, color) + (i) * sizeof(uint64_t), 0, 0, 0, 0 }

constexpr int kLanguageByRegion = -1000;  // fallback of `language`: the region default

// Every scalar key in the order the file is written (the launcher entries come before them,
// the wallpaper and video-mode lines after).
const Key kKeys[] = {
    KEY_COLOUR("color_background", COLOR_BACKGROUND),
    KEY_COLOUR("color_fream", COLOR_FREAM),
    KEY_COLOUR("color_highlight_text", COLOR_HIGHLIGHT_TEXT),
    KEY_COLOUR("color_normal_text", COLOR_NORMAL_TEXT),
    KEY_COLOUR("color_folder", COLOR_FOLDER),
    KEY_COLOUR("color_file", COLOR_FILE),
    KEY_COLOUR("color_ps2_save", COLOR_PS2_SAVE),
    KEY_COLOUR("color_elf_file", COLOR_ELF_FILE),
    KEY_COLOUR("color_ps1_save", COLOR_PS1_SAVE),
    KEY_COLOUR("color_disable_text", COLOR_DISABLE_TEXT),
    KEY_COLOUR("color_psu_file", COLOR_PSU_FILE),
    KEY_COLOUR("color_outside", COLOR_OUTSIDE),
    KEY_COLOUR("color_shadow_text", COLOR_SHADOW_TEXT),
    KEY_RANGE(flicker_alpha, 0, 128, 76),
    KEY_TEXT(ascii_font),
    KEY_TEXT(kanji_font),
    KEY_INT(disable_ctrl_chars),
    KEY_INT(fontcache),
    KEY_INT(char_margin),
    KEY_INT(line_margin),
    KEY_RANGE(font_bold, 0, 1, 1),
    KEY_INT(ascii_margin_top),
    KEY_INT(ascii_margin_left),
    KEY_INT(kanji_margin_top),
    KEY_INT(kanji_margin_left),
    KEY_RANGE(language, 0, 2, kLanguageByRegion),
    KEY_RANGE(timeout, 0, 3600, 10),
    KEY_RANGE(disc_control, 0, 1, 0),
    KEY_RANGE(only_filename, 0, 1, 1),
    KEY_RANGE(displayallelf, 0, 1, 1),
    KEY_RANGE(file_icon, 0, 1, 1),
    KEY_RANGE(ps2save_check, 0, 1, 0),
    KEY_RANGE(elf_check, 0, 1, 0),
    KEY_RANGE(file_ps2save_check, 0, 1, 0),
    KEY_RANGE(file_elf_check, 0, 1, 0),
    KEY_RANGE(getsizecrc32, 0, 2, 1),
    KEY_TEXT(export_dir),
    KEY_RANGE(exportname, 0, 3, 3),
    KEY_RANGE(tvmode, 0, 31, 0),
    KEY_RANGE(default_title, 0, 1, 0),
    KEY_RANGE(default_detail, 0, 3, 0),
    KEY_RANGE(sort_type, 0, 5, 1),
    KEY_RANGE(sort_dir, 0, 1, 1),
    KEY_RANGE(sort_ext, 0, 1, 1),
    KEY_RANGE(usbd, 0, 1, 0),
    KEY_TEXT(usbdfile),
    KEY_RANGE(usbm, 0, 1, 0),
    KEY_TEXT(usbmfile),
    KEY_RANGE(usbmdevs, 0, 10, 4),
    KEY_RANGE(usbkbd, 0, 1, 0),
    KEY_TEXT(usbkbdfile),
    KEY_RANGE(usbms, 0, 1, 0),
    KEY_TEXT(usbmsfile),
    KEY_RANGE(vmc, 0, 1, 1),
    KEY_TEXT(vmcfile),
    KEY_RANGE(vmcdevs, 0, 4, 2),
    KEY_RANGE(linenumber, 0, 1, 0),
    KEY_RANGE(tabmode, 2, 12, 8),
    KEY_RANGE(chardisp, 0, 1, 0),
    KEY_RANGE(autowrap, 0, 1, 0),
    KEY_RANGE(fullscreen, 0, 1, 0),
    KEY_RANGE(imageresize, 0, 15, 1),
    KEY_RANGE(autodecode, 0, 1, 1),
    KEY_RANGE(sdtv_aspect, 0, 1, 0),
    KEY_RANGE(pixel_aspect, 0, 1, 1),
    KEY_RANGE(autoanimation, 0, 1, 1),
    KEY_RANGE(imageoffset, 0, 8, 4),
    KEY_RANGE(bgplay_enable, 0, 1, 0),
    KEY_RANGE(defaultvolume, 0, 100, 60),
    KEY_RANGE(repeatmode, 0, 4, 1),
    KEY_TEXT(downloadpath),
    KEY_RANGE(screenshot, 0, 1, 0),
    Key{"screenshotpad", K_PAD, offsetof(Settings, screenshotpad), 0, 0, 0, 0},
    KEY_TEXT(screenshotpath),
    KEY_TEXT(wallpaperpath),
    KEY_RANGE(kbd_update, 0, 1, 1),
    KEY_RANGE(progress, 0, 2, 1),
    KEY_TEXT(dnsserver),
    KEY_RANGE(useproxy, 0, 1, 0),
    KEY_TEXT(proxyserver),
    KEY_RANGE(proxyport, 0, 65535, 80),
    KEY_TEXT(noproxyhost),
    KEY_TEXT(update_list_url),
    KEY_RANGE(anyopen, 0, 1, 1),
    KEY_RANGE(anyregist, 0, 1, 1),
    KEY_RANGE(neszoom, 0, 8, 3),
};

#undef KEY_RANGE
#undef KEY_INT
#undef KEY_TEXT
#undef KEY_COLOUR

char* fieldOf(const Key& k) { return reinterpret_cast<char*>(setting) + k.offset; }

int regionLanguage() { return platform::romRegion() == 'J' ? 1 : 0; }

// Parses one key's value into the record.
void readKey(const Key& k, const char* value) {
    char* field = fieldOf(k);
    switch (k.kind) {
        case K_RANGE: {
            const int64_t v = readDecimal(value);
            int32_t result = static_cast<int32_t>(v);
            if (v < k.min || v > k.max)
                result = k.fallback == kLanguageByRegion ? regionLanguage() : k.fallback;
            std::memcpy(field, &result, sizeof result);
            break;
        }
        case K_INT: {
            const int32_t result = clampInt(readDecimal(value));
            std::memcpy(field, &result, sizeof result);
            break;
        }
        case K_COLOUR: {
            const uint64_t result = readUnsigned(value, 16);
            std::memcpy(field, &result, sizeof result);
            break;
        }
        case K_TEXT:
            copyText(field, static_cast<size_t>(k.size), value);
            break;
        case K_PAD: {
            const uint32_t result = static_cast<uint32_t>(readUnsigned(value, 0));
            std::memcpy(field, &result, sizeof result);
            break;
        }
    }
}

// The key's value as the file holds it.
void formatKey(const Key& k, char* out, int size) {
    const char* field = fieldOf(k);
    switch (k.kind) {
        case K_RANGE:
        case K_INT: {
            int32_t v;
            std::memcpy(&v, field, sizeof v);
            std::snprintf(out, static_cast<size_t>(size), "%d", v);
            break;
        }
        case K_COLOUR: {
            uint64_t v;
            std::memcpy(&v, field, sizeof v);
            std::snprintf(out, static_cast<size_t>(size), "%08llX", static_cast<unsigned long long>(v));
            break;
        }
        case K_TEXT:
            copyText(out, static_cast<size_t>(size), field);
            break;
        case K_PAD: {
            uint32_t v;
            std::memcpy(&v, field, sizeof v);
            std::snprintf(out, static_cast<size_t>(size), "0x%08x", v);
            break;
        }
    }
}

const Key* findKeyEntry(const char* name) {
    for (const Key& k : kKeys)
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

void cutColours() {
    for (uint64_t& c : setting->color) c &= 0xFFFFFF;
}

// One parseFields result at a time; kept out of the stack (16 KB).
Fields g_fields;

// ---- Where the file is ----

}  // namespace

int configPort() {
    if (bootKind == MC_BOOT) {
        const char d = programFolder[2];
        return d == '0' || d == '1' ? d - '0' : -1;
    }
    for (int port = 0; port < 2; ++port) {
        int type = 0, free = 0, format = 0, result = -100;
        if (mcGetInfo(port, 0, &type, &free, &format) < 0) continue;
        mcSync(0, nullptr, &result);
        if (result == 0 || result == -1) return port;
    }
    return -1;
}

namespace {

bool canOpen(const char* path) {
    const int fd = platform::open(path, platform::FIO_O_RDONLY);
    if (fd < 0) return false;
    platform::close(fd);
    return true;
}

bool canList(const char* path) {
    const int fd = platform::dopen(path);
    if (fd < 0) return false;
    platform::dclose(fd);
    return true;
}

// The file beside the program, with ";1" on a disc when `disc` is set. A name that would
// not fit is left empty rather than cut into another file's name.
bool besideProgram(char* path, int size, bool disc) {
    const int n = std::snprintf(path, static_cast<size_t>(size), "%s%s%s", programFolder, kConfigName,
                                disc && deviceOf(programFolder) == DEV_CDROM ? ";1" : "");
    if (n < 0 || n >= size) {
        path[0] = 0;
        return false;
    }
    return true;
}

// The file beside the program where that is allowed, then a card's SYS-CONF file.
void findCardConfigFile(char* path, int size, bool forSave) {
    const bool besideAllowed =
        forSave ? bootKind != HOST_BOOT && bootKind != PCSX_BOOT : bootKind != HOST_BOOT;
    if (besideAllowed) {
        const bool fits = besideProgram(path, size, !forSave);
        platform::dbgprintf("LoadConfig: path: %s\n", path);
        if (fits && canOpen(path)) return;
    }
    path[0] = 0;
    int port = configPort();
    if (port != 0 && port != 1) return;
    char tried[64];
    std::snprintf(tried, sizeof tried, "mc%d:/SYS-CONF/%s", port, kConfigName);
    bool found = canOpen(tried);
    if (!found && port == 0 && bootKind != MC_BOOT) {
        std::snprintf(tried, sizeof tried, "mc%d:/SYS-CONF/%s", 1, kConfigName);
        found = canOpen(tried);
    }
    platform::dbgprintf("LoadConfig: path: %s\n", tried);
    if (found) copyText(path, static_cast<size_t>(size), tried);
}

}  // namespace

// Finds the file to read (`forSave`: the file to merge with). Empty when none opens.
void findConfigFile(char* path, int size, bool forSave) {
    findCardConfigFile(path, size, forSave);
    if (path[0] || bootKind == CD_BOOT) return;
    // A save made where no card candidate exists (started from a host without a card's
    // SYS-CONF) goes beside the program: it is read back from there, or it would be lost.
    char target[kSettingPath];
    findSaveTarget(target, sizeof target);
    if (!target[0] || !canOpen(target)) return;
    platform::dbgprintf("LoadConfig: path: %s\n", target);
    copyText(path, static_cast<size_t>(size), target);
}

// Where a save goes: beside the program when that file exists (not for HOST_BOOT), else the
// SYS-CONF folder of a card, else the program folder.
void findSaveTarget(char* path, int size) {
    if (bootKind != HOST_BOOT && besideProgram(path, size, false) && canOpen(path)) return;
    const int port = configPort();
    if (port == 0 || port == 1) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "mc%d:/SYS-CONF", port);
        bool found = canList(folder);
        if (!found && port == 0 && bootKind != MC_BOOT) {
            std::snprintf(folder, sizeof folder, "mc%d:/SYS-CONF", 1);
            found = canList(folder);
        }
        if (found) {
            std::snprintf(path, static_cast<size_t>(size), "%s/%s", folder, kConfigName);
            return;
        }
    }
    besideProgram(path, size, false);
}

// A target on a memory card is written only when that card is a PS2 card.
bool configCardAccepts(const char* target) {
    if (deviceOf(target) != DEV_MC) return true;
    const int port = deviceUnit(target);
    if (port != 0 && port != 1) return false;
    const char d = static_cast<char>('0' + port);
    int type = 0, free = 0, format = 0, result = -100;
    if (mcGetInfo(d - '0', 0, &type, &free, &format) < 0) return false;
    mcSync(0, nullptr, &result);
    return (result == 0 || result == -1) && type == platform::MC_TYPE_PS2;
}

namespace {

// ---- Reading the keys ----

// Reads a value into `out`; false when the file does not name the key.
bool getValue(const char* key, char* out, int size) { return cnf_get(key, out, "", size) == 0; }

void readAllKeys() {
    static char value[kButtonValueMax];
    char key[32];
    for (int i = 0; i < kLauncherEntries; ++i) {
        std::snprintf(key, sizeof key, "button%d", i);
        if (getValue(key, value, sizeof value)) parseLauncherEntry(setting->launcher[i], value);
    }
    for (const Key& k : kKeys) {
        // Text fields are cut to their own size here.
        const int size = k.kind == K_TEXT ? k.size : kCnfValueMax;
        if (getValue(k.name, value, size)) readKey(k, value);
    }
    cutColours();
    for (int r = 0; r < 2; ++r) {
        std::snprintf(key, sizeof key, "wallpaper%d", r + 1);
        if (!getValue(key, value, kCnfValueMax)) continue;
        // Missing fields read as 0.
        parseFields(value, g_fields);
        for (int v = 0; v < kWallpaperValues; ++v) setting->wallpaper[r][v] = clampInt(g_fields.number[v]);
    }
    for (int m = 1; m < kModeCount; ++m) {
        std::snprintf(key, sizeof key, "gsreg%d", m);
        // A line that leaves the mode unusable (a 0x0 screen has no way back) gives way
        // to the built-in line of that mode alone.
        if (getValue(key, value, kCnfValueMax) && parseMode(m, value) != 1) parseMode(m, builtInModeLine(m));
        std::snprintf(key, sizeof key, "gscfg%d", m);
        if (getValue(key, value, kCnfValueMax)) parseModeAdjust(m, value);
    }
}

// ---- Writing the keys ----

int setAllKeys() {
    static char value[kButtonValueMax];
    char key[32];
    if (cnf_set("cnf_version", "3") < 0) return -1;
    for (int i = 0; i < kLauncherEntries; ++i) {
        std::snprintf(key, sizeof key, "button%d", i);
        formatLauncherEntry(setting->launcher[i], value, sizeof value);
        if (cnf_set(key, value) < 0) return -1;
    }
    for (const Key& k : kKeys) {
        formatKey(k, value, sizeof value);
        if (cnf_set(k.name, value) < 0) return -1;
    }
    for (int r = 0; r < 2; ++r) {
        std::snprintf(key, sizeof key, "wallpaper%d", r + 1);
        const int32_t* w = setting->wallpaper[r];
        std::snprintf(value, sizeof value, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", w[0], w[1], w[2], w[3],
                      w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]);
        if (cnf_set(key, value) < 0) return -1;
    }
    for (int m = 6; m < kVideoModes; ++m) {
        std::snprintf(key, sizeof key, "gsreg%d", m);
        if (formatMode(m, value, sizeof value) >= 0) {
            if (cnf_set(key, value) < 0) return -1;
        } else if (m < 16) {
            if (cnf_set(key, "") < 0) return -1;
        }
    }
    for (int m = 1; m < kVideoModes; ++m) {
        if (!videoModes[m].defined) continue;
        std::snprintf(key, sizeof key, "gscfg%d", m);
        formatModeAdjust(m, value, sizeof value);
        if (cnf_set(key, value) < 0) return -1;
    }
    return 0;
}

// Appends a quoted text, doubling any quote inside so that the field list reads it back.
// "%s (%s)" with a result text and a path, cut to the 512-byte message buffer.
void resultLine(char* out, const char* text, const char* path) {
    size_t at = 0;
    auto put = [&](const char* s) {
        for (; *s && at + 1 < kSettingPath; ++s) out[at++] = *s;
    };
    put(text);
    put(" (");
    put(path);
    put(")");
    out[at] = 0;
}

}  // namespace

// ---- Launcher entry values ----

void formatLauncherEntry(const LauncherEntry& entry, char* out, int size) {
    if (size <= 0) return;
    out[0] = 0;
    bool any = entry.title[0] != 0;
    for (const auto& path : entry.paths) any = any || path[0] != 0;
    // An entry is written empty only when it holds nothing, so that later paths of an
    // untitled entry without a first path are not lost.
    if (!any) return;
    const size_t room = static_cast<size_t>(size);
    size_t at = 0;
    appendQuoted(out, room, at, entry.title);
    char pad[16];
    if (entry.pad)
        std::snprintf(pad, sizeof pad, ",0x%08x", entry.pad);
    else
        std::snprintf(pad, sizeof pad, ",0");
    for (const char* p = pad; *p && at + 1 < room; ++p) out[at++] = *p;
    out[at] = 0;
    for (const auto& path : entry.paths) {
        if (!path[0]) continue;
        if (at + 1 < room) out[at++] = ',';
        appendQuoted(out, room, at, path);
    }
}

void parseLauncherEntry(LauncherEntry& entry, const char* value) {
    entry = LauncherEntry{};
    const int n = parseFields(value, g_fields);
    if (n < 2) return;
    copyText(entry.title, sizeof entry.title, g_fields.text[0]);  // cut to 63 characters
    entry.pad = static_cast<uint32_t>(g_fields.number[1]);
    int slot = 0;
    for (int f = 2; f < n && f < 2 + kLauncherPaths; ++f) {
        copyText(entry.paths[slot++], sizeof entry.paths[0], g_fields.text[f]);
    }
}

// ---- Defaults ----

void initVideoModeDefaults() { resetVideoModes(); }

void initLauncherDefaults() {
    for (LauncherEntry& e : setting->launcher) e = LauncherEntry{};
    copyText(setting->launcher[1].paths[0], kSettingPath, "MISC/FileBrowser");
    setting->launcher[1].pad = PAD_CIRCLE;
    copyText(setting->launcher[31].paths[0], kSettingPath, "MISC/CONFIG");
    setting->launcher[31].pad = PAD_SELECT;
    setting->timeout = 10;
    setting->displayallelf = 1;
    setting->only_filename = 1;
}

void initFilerDefaults() {
    Settings& s = *setting;
    s.export_dir[0] = 0;
    s.file_icon = 1;
    s.ps2save_check = 0;
    s.elf_check = 0;
    s.progress = 1;
    s.file_ps2save_check = 0;
    s.file_elf_check = 0;
    s.default_title = 0;
    s.default_detail = 0;
    s.sort_type = 1;
    s.sort_dir = 1;
    s.sort_ext = 1;
}

// A fresh record: every adjustment 0 (so a fresh file holds fourteen zeros per mode). The
// screen settings' INIT and SELECT at power-on use resetModeAdjust, which also turns
// flicker control on where a mode needs it.
void initScreenDefaults() {
    for (ModeAdjust& a : setting->gscfg) a = ModeAdjust{};
    setting->tvmode = 0;
}

void initColourDefaults() {
    static constexpr uint64_t kDefaults[kColours] = {
        0x00106040,  // background
        0x00C0C0C0,  // frame
        0x00FFFFFF,  // normal text
        0x0000C0FF,  // highlight text
        0x00A8A8A8,  // disabled text
        0x00000000,  // shadow text
        0x0000A0A0,  // folder
        0x00606060,  // file
        0x0000C000,  // PS2 save
        0x00E08000,  // PS1 save
        0x000000A0,  // ELF
        0x000060C0,  // PSU
        0x00000000,  // outside
    };
    for (int i = 0; i < kColours; ++i) setting->color[i] = kDefaults[i] & 0xFFFFFF;
    setting->flicker_alpha = 76;
}

void initFontDefaults() {
    Settings& s = *setting;
    copyText(s.ascii_font, sizeof s.ascii_font, "systemfont");
    copyText(s.kanji_font, sizeof s.kanji_font, "systemfont");
    s.char_margin = 2;
    s.line_margin = 4;
    s.fontcache = 1;
    s.font_bold = 1;
    s.disable_ctrl_chars = 1;
    s.ascii_margin_top = 0;
    s.ascii_margin_left = 0;
    s.kanji_margin_top = 0;
    s.kanji_margin_left = 0;
}

void initDeviceDefaults() {
    Settings& s = *setting;
    s.usbd = 0;
    copyText(s.usbdfile, sizeof s.usbdfile, "mc:/SYS-CONF/USBD.IRX");
    s.usbm = 0;
    copyText(s.usbmfile, sizeof s.usbmfile, "mc:/SYS-CONF/USB_MASS.IRX");
    s.usbmdevs = 4;
    s.usbkbd = 0;
    copyText(s.usbkbdfile, sizeof s.usbkbdfile, "mc:/SYS-CONF/PS2KBD.IRX");
    s.usbms = 0;
    copyText(s.usbmsfile, sizeof s.usbmsfile, "mc:/SYS-CONF/PS2MOUSE.IRX");
    s.vmc = 1;
    copyText(s.vmcfile, sizeof s.vmcfile, "mc:/SYS-CONF/VMC_FS.IRX");
    s.vmcdevs = 2;
    copyText(s.dnsserver, sizeof s.dnsserver, "9.9.9.9");
    s.useproxy = 0;
    copyText(s.proxyserver, sizeof s.proxyserver, "192.168.0.1");
    s.proxyport = 80;
    copyText(s.noproxyhost, sizeof s.noproxyhost, "localhost,127.0.0.1");
    s.update_list_url[0] = 0;
}

void initViewerDefaults() {
    Settings& s = *setting;
    s.linenumber = 0;
    s.tabmode = 8;
    s.chardisp = 0;
    s.autowrap = 0;
    s.fullscreen = 0;
    s.imageresize = 1;
    s.autodecode = 1;
    s.sdtv_aspect = 0;
    s.pixel_aspect = 1;
    s.autoanimation = 1;
    s.imageoffset = 4;
    s.bgplay_enable = 0;
    s.defaultvolume = 60;
    s.repeatmode = 1;
    s.neszoom = 3;
    viewerSettingsChanged(s);
}

void initMiscDefaults() {
    Settings& s = *setting;
    s.disc_control = 0;
    s.language = regionLanguage();
    copyText(s.downloadpath, sizeof s.downloadpath, "mc:/BOOT/");
    s.screenshotpad = PAD_R3;
    s.screenshot = 0;
    copyText(s.screenshotpath, sizeof s.screenshotpath, "mc:/SYS-CONF/");
    s.wallpaperpath[0] = 0;
    s.kbd_update = 1;
    s.anyregist = 1;
    s.anyopen = 1;
    for (auto& record : s.wallpaper)
        for (int32_t& v : record) v = 0;
    s.wallpaper[1][2] = -32;
}

void initDefaults() {
    initVideoModeDefaults();
    initLauncherDefaults();
    initFilerDefaults();
    initScreenDefaults();
    initColourDefaults();
    initFontDefaults();
    initDeviceDefaults();
    initViewerDefaults();
    initMiscDefaults();
}

// ---- The settings file ----

int LoadConfig(char* message) {
    message[0] = 0;
    char path[kSettingPath];
    findConfigFile(path, sizeof path, false);

    initDefaults();
    int status = -1;  // none
    if (cnf_init() && path[0] && cnf_load(path) == 0) {
        char value[kCnfValueMax];
        cnf_get("cnf_version", value, "");
        if (readDecimal(value) == kConfigVersion) {
            readAllKeys();
            status = 0;
        } else {
            // A file of another version keeps only its language.
            initDefaults();
            if (cnf_get("language", value, "") == 0) readKey(*findKeyEntry("language"), value);
            status = 1;
        }
    }

    viewerSettingsChanged(*setting);
    fillMessages(setting->language);
    if (status >= 0) resultLine(message, koru::message(status == 0 ? MSG_LOAD_CONFIG : MSG_INITIALIZE_CONFIG), path);
    cnf_free();
    return status;
}

int buildConfig(char* path, int pathSize) {
    char merge[kSettingPath];
    findConfigFile(merge, sizeof merge, true);
    if (!cnf_init()) return -1;
    // A file that is there but cannot be read (no memory, a compressed file this build cannot
    // unpack) is not replaced by one without its comments and unknown keys.
    if (merge[0] && cnf_load(merge) < 0) return -1;
    // Nor is a file with more lines than the store holds: its other lines would be lost.
    if (cnf_cut()) return -2;
    if (setAllKeys() < 0) return -1;
    findSaveTarget(path, pathSize);
    return 0;
}

int SaveConfig(char* message) {
    message[0] = 0;
    if (bootKind == CD_BOOT) return 1;
    char target[kSettingPath];
    if (buildConfig(target, sizeof target) < 0) {
        copyText(message, kSettingPath, koru::message(MSG_SAVE_FAILED));
        cnf_free();
        return -1;
    }
    const bool saved = target[0] && configCardAccepts(target) && cnf_save(target) == 0;
    resultLine(message, koru::message(saved ? MSG_SAVE_CONFIG : MSG_SAVE_FAILED), target);
    cnf_free();
    return saved ? 0 : -1;
}

}  // namespace koru
