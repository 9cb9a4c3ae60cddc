// The settings record, its defaults and the settings file "KORU.INI" (read at start-up,
// written by the settings screens). Log prefix "LoadConfig: ".
#pragma once

#include <cstdint>

namespace koru {

constexpr int kLauncherEntries = 32;  // entry 0 is DEFAULT, started by the countdown
constexpr int kLauncherPaths = 5;
constexpr int kTitleMax = 64;      // 63 characters
constexpr int kSettingPath = 512;  // 511 characters
constexpr int kDnsServerMax = 36;  // 35 characters
constexpr int kColours = 13;
constexpr int kWallpaperValues = 12;
constexpr int kModeCount = 32;  // per-mode adjustments: 0 automatic, 1 to 31

constexpr int kConfigVersion = 3;
constexpr char kConfigName[] = "KORU.INI";

struct LauncherEntry {
    char title[kTitleMax];                     // empty: the launcher shows the path(s)
    char paths[kLauncherPaths][kSettingPath];  // tried in order
    uint32_t pad;                              // button combination, 0 none
};

// Per-mode screen adjustments, in the order of their `gscfg%d` line.
struct ModeAdjust {
    int16_t screenX;  // horizontal shift of the picture
    int16_t screenY;
    uint16_t reservedX;  // kept and saved
    uint16_t reservedY;
    uint8_t depth;       // 0 the mode's own; 3 16-bit, 5 32-bit (pixel format 5 - value)
    uint8_t dither;      // 0 the mode's own, else value - 1
    uint8_t interlace;   // 0 the mode's own, else value - 1
    uint8_t ffmode;      // 0 the mode's own, else value - 1
    uint8_t screenSize;  // 0 width and height, 1 full width and full height
    int8_t fontWidth;    // 0 off; n > 0 shrinks to 1/(n + 1); n < 0 magnifies by 1 - n
    int8_t fontHeight;
    uint8_t fontScale;  // 0 nearest/composite, 1 bilinear, 2 reserved
    uint8_t fontBold;   // 0 use font_bold, 1 off, 2 on
    uint8_t flicker;    // flicker control 0 off, 1 on
};
constexpr int kModeAdjustValues = 14;

// Colour words in record order.
enum : int {
    COLOR_BACKGROUND = 0,
    COLOR_FREAM,
    COLOR_NORMAL_TEXT,
    COLOR_HIGHLIGHT_TEXT,
    COLOR_DISABLE_TEXT,
    COLOR_SHADOW_TEXT,
    COLOR_FOLDER,
    COLOR_FILE,
    COLOR_PS2_SAVE,
    COLOR_PS1_SAVE,
    COLOR_ELF_FILE,
    COLOR_PSU_FILE,
    COLOR_OUTSIDE,
};

struct Settings {
    // launcher
    LauncherEntry launcher[kLauncherEntries];
    int32_t timeout;
    int32_t only_filename;
    int32_t displayallelf;
    // colours (only the low 24 bits are used), indexed by COLOR_*
    uint64_t color[kColours];
    int32_t flicker_alpha;
    // disc and file browser
    int32_t disc_control;
    int32_t tvmode;
    int32_t file_icon;
    int32_t ps2save_check;
    int32_t elf_check;
    int32_t file_ps2save_check;
    int32_t file_elf_check;
    int32_t getsizecrc32;
    int32_t exportname;
    char export_dir[kSettingPath];
    int32_t default_title;
    int32_t default_detail;
    int32_t sort_type;
    int32_t sort_dir;
    int32_t sort_ext;
    int32_t progress;
    int32_t language;
    // fonts
    char ascii_font[kSettingPath];
    char kanji_font[kSettingPath];
    int32_t fontcache;
    int32_t disable_ctrl_chars;
    int32_t char_margin;
    int32_t line_margin;
    int32_t font_bold;
    int32_t ascii_margin_top;
    int32_t ascii_margin_left;
    int32_t kanji_margin_top;
    int32_t kanji_margin_left;
    // devices
    int32_t usbd;
    char usbdfile[kSettingPath];
    int32_t usbm;
    char usbmfile[kSettingPath];
    int32_t usbkbd;
    char usbkbdfile[kSettingPath];
    int32_t usbms;
    char usbmsfile[kSettingPath];
    int32_t usbmdevs;
    int32_t vmc;
    char vmcfile[kSettingPath];
    int32_t vmcdevs;
    // misc
    int32_t kbd_update;
    uint32_t screenshotpad;
    int32_t screenshot;
    char screenshotpath[kSettingPath];
    char downloadpath[kSettingPath];
    char wallpaperpath[kSettingPath];
    int32_t wallpaper[2][kWallpaperValues];  // records 1 and 2 of the file
    // viewer
    int32_t linenumber;
    int32_t tabmode;
    int32_t chardisp;
    int32_t autowrap;
    int32_t fullscreen;
    int32_t imageresize;
    int32_t autodecode;
    int32_t autoanimation;
    int32_t imageoffset;
    int32_t bgplay_enable;
    int32_t defaultvolume;
    int32_t repeatmode;
    int32_t sdtv_aspect;
    int32_t pixel_aspect;
    int32_t neszoom;
    int32_t anyopen;
    int32_t anyregist;
    // screen: per-mode adjustments, by mode number
    ModeAdjust gscfg[kModeCount];
    // network
    char proxyserver[kSettingPath];
    int32_t proxyport;
    int32_t useproxy;
    char noproxyhost[kSettingPath];
    char dnsserver[kDnsServerMax];
    char update_list_url[kSettingPath];   // the download tool's list; empty: the built-in places
};

// The record, allocated and zeroed at start-up. Never null: before and after the record's
// life it points at a built-in record holding the defaults.
extern Settings* setting;

// Points `setting` at the built-in record, filled with the defaults (start-up, reset).
void useBuiltInSettings();
// Allocates the zeroed record (start-up). 0, or -1 when memory is short (the record in use
// then stays).
int allocSettings();
// Frees the record (before another program is started); the built-in one takes over.
void freeSettings();

// ---- Defaults: the whole routine and its groups (each group is a settings screen's INIT,
// except the screen configuration's, which is resetModeAdjust) ----

void initDefaults();
void initVideoModeDefaults();  // the built-in mode table
void initLauncherDefaults();
void initFilerDefaults();
void initScreenDefaults();  // every per-mode adjustment 0 and tvmode 0 (see resetModeAdjust)
void initColourDefaults();
void initFontDefaults();
void initDeviceDefaults();  // devices and network
void initViewerDefaults();
void initMiscDefaults();

// The viewers keep their own copy of their settings; they take new values through this
// hook, which initViewerDefaults and LoadConfig run (the system registers it, since the
// viewers sit above the settings). Null for none.
using ViewerSettingsHook = void (*)(const Settings& settings);
void setViewerSettingsHook(ViewerSettingsHook hook);
void viewerSettingsChanged(const Settings& settings);

// ---- The settings file ----

// Fills the record with defaults, reads the settings file if one is found, builds the
// message table in the chosen language and sets up the wallpaper. `message` (512 bytes)
// receives "Load Config (path)", "Initialize Config (path)", or "" when no file was found.
// Returns 0 loaded, 1 initialised (another cnf_version), -1 no file.
int LoadConfig(char* message);
// Writes the record into the settings file, merged with the file found (its comments,
// unknown keys and sections kept). `message` receives "Save Config (path)" or
// "Save Failed (path)" ("Save Failed" alone when the text could not be built); started from
// a disc nothing is written and the message is empty. Returns 0 saved, -1 failed, 1 disc.
int SaveConfig(char* message);

// The text SaveConfig would write from the current record, without writing it: the
// merge file is loaded, every key set, and the store left holding the result for the
// caller to save elsewhere or print. `path` receives the file it would write. 0, -1 when
// the file found cannot be read or a key could not be set, -2 when the file found has more
// lines than the store holds (a save would lose the rest). The caller frees the store.
int buildConfig(char* path, int pathSize);

// Where the settings file is: the file to read at start-up (`forSave` false), or the file a
// save merges with (`forSave` true); empty when none opens. When neither the file beside
// the program (where it counts) nor a card's opens, the file a save would write is used if
// it exists, so that what a save wrote is read back. Other units that keep a section in
// the same file use the same places.
void findConfigFile(char* path, int size, bool forSave);
// The file a save writes: beside the program when that file exists (not when started from
// a development host), else "mc%d:/SYS-CONF/KORU.INI" when that folder exists, else beside
// the program.
void findSaveTarget(char* path, int size);
// The card the settings live on: the program's own card when started from one, else the
// first card that answers present and formatted. -1 when none.
int configPort();
// Whether a save may go to this path: a path on a memory card only when the card is a PS2 card.
bool configCardAccepts(const char* target);

// Launcher entry value of `button%d`: the quoted title, ",0x%08x" with the pad mask (",0"
// when 0), and "," with each non-empty quoted path. A quote inside a text is doubled so the
// field list reads it back. Empty only when the title and every path are empty. The
// longest value fits in kButtonValueMax bytes.
constexpr int kButtonValueMax = 2 * 63 + 2 + 11 + kLauncherPaths * (2 * 511 + 3) + 1;
void formatLauncherEntry(const LauncherEntry& entry, char* out, int size);
// Fills an entry from a `button%d` value (cleared first; fewer than 2 fields leave it empty).
void parseLauncherEntry(LauncherEntry& entry, const char* value);

}  // namespace koru
