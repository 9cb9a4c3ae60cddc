// The settings menu and its eight screens.
#include "screens/config.h"

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/device.h"
#include "display/draw.h"
#include "display/font.h"
#include "ui/keyboard.h"
#include "settings/message.h"
#include "ui/progress.h"
#include "viewer/wallpaper.h"
#include "filer/filer.h"
#include "ui/messagebox.h"
#include "ui/padnames.h"
#include "platform/platform.h"
#include "display/adjust.h"
#include "settings/gsconfig.h"
#include "ui/listscreen.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "viewer/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace koru {

namespace {

// Any fresh arrow press makes captureButtons give up and return 0, so the arrows can never be part
// of a captured combination.
constexpr uint16_t kArrows = PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT;
// The number of vblanks with no new press that ends a capture; each new press starts the count
// again. Example: CIRCLE, then L1 three frames later, then eight frames with nothing new returns
// CIRCLE|L1.
constexpr int kCaptureWindow = 8;

// State the screens share while the menu is open.
struct ConfigState {
    // Index into setting->launcher, 0 being the DEFAULT entry; setConfigEntry clamps it and L1/R1
    // on rows 5 and 6 move it only within 0..kLauncherEntries-1.
    int entry;              // BUTTON SETTING: the entry edited
    // Selects the byte of the colour value as 8 * component bits up, so R is the lowest byte and B
    // the third.
    int component;          // COLOR SETTING: 0 R, 1 G, 2 B
    // Written by SettingRows::show before the row texts are built, so colorRow knows which row
    // carries the '>' marker.
    int row;                // the selected row of the screen shown
    // loadPreset steps it through 0..4: 0 loads the defaults, 1 to 4 pick a row of kPresets. g_cfg
    // is zeroed when the menu opens, so the first L3 loads preset 1.
    int preset;             // the colour set loaded last
    // Holds the pointer only, not a copy; SettingRows::act sets it back to null on any fresh key,
    // which brings back the usual title.
    const char* word;       // replaces the title line until the next key ("copied" ...)
    // BUTTON SETTING clipboards, one per kind.
    LauncherEntry entryClip;
    // Whole-entry paste works only after a copy; the title, pad and path clipboards paste whatever
    // they hold, which after a reset is empty text or 0.
    bool entryClipFull;
    char titleClip[kTitleMax];
    uint32_t padClip;
    char pathClip[kSettingPath];
};
// Zeroed each time configMenu opens, so the entry index, clipboards and preset step last for one
// stay in the menu.
ConfigState g_cfg;

// The lists of the menu and its screens, and the pad list's text: large, so not on the stack.
// Brought back with g_cfg by resetConfigScreens.
struct ConfigLists {
    // Each screen has its own ListScreen, so a screen opened from another one does not overwrite
    // the list it came from.
    ListScreen menu;
    ListScreen setting;   // the screen open from the menu
    ListScreen modes;     // SCREEN SETTING's mode chooser
    ListScreen detail;    // SCREEN SETTING's mode details
    // Room per entry for every path plus 16 characters of prefix each, and 64 for the entry's
    // header line; padList cuts the text at the end of the buffer.
    char padList[kLauncherEntries * (kLauncherPaths * (kSettingPath + 16) + 64)];
};
ConfigLists g_lists;

// Any nonzero value counts as on.
const char* onOff(int v) { return message(v ? MSG_ON : MSG_OFF_381); }

// Stores the pointer itself, so the string must stay valid until the next key clears it.
void say(const char* word) { g_cfg.word = word; }


// Picks a file or folder with the file browser in one of its choosing modes (FILER_*). 1
// chosen, 0 left without a choice.
int choosePath(char* out, int mode) {
    // filer writes the choice into out and returns 1; any other value means nothing was chosen.
    const int rc = filer(out, mode);
    // The list is marked for a full redraw whether or not a choice was made.
    setRedraw();
    return rc;
}

// The wallpaper follows its settings again; PREVIEW rebuilds it whatever changed.
void setupWallpaper(bool preview) {
    // wallpapersetup takes 1 for the preview case and 0 for a plain setup.
    wallpapersetup(preview ? 1 : 0);
    setRedraw();
}

// ---- Shared value rules ----

void toggle(int32_t& v) { v = v ? 0 : 1; }

// Next (or previous) of `count` values, wrapping.
void cycle(int32_t& v, int count, bool forward) {
    // Example with count 3: from 0 going back gives (0 + 3 - 1) % 3 = 2; from 2 going forward
    // gives 0.
    v = forward ? (v + 1) % count : (v + count - 1) % count;
    // A value already negative before the call, e.g. -5 going forward, gives (-4) % 3 = -1,
    // brought back here to 2.
    if (v < 0) v += count;
}

// Example: timeout 3590 with a fast step of 60 becomes 3600, not 3650.
void stepWithin(int32_t& v, int step, int lo, int hi) { v = std::clamp(v + step, lo, hi); }

// "mc0:/x" and "mc1:/x" become "mc:/x", so the file is found on either card.
void portless(char* path) {
    // Only a memory-card path whose unit is 0 or 1 and whose colon sits at index 3 (the "mc0:"
    // shape) is changed; "mc:/x" has its colon at index 2 and is left as it is.
    const int unit = deviceUnit(path);
    const char* colon = std::strchr(path, ':');
    // The memmove drops the unit digit and moves the rest, terminator included, one place left:
    // "mc1:/BOOT/a.elf" becomes "mc:/BOOT/a.elf".
    if (holdingDeviceOf(path) == DEV_MC && (unit == 0 || unit == 1) && colon == path + 3)
        std::memmove(path + 2, path + 3, std::strlen(path + 3) + 1);
}

// A chosen path; one on the disc is refused and empties the field.
bool choose(char* field, int mode, bool refuseMass = false) {
    // The browser writes into a local buffer, so the field is untouched when nothing is chosen.
    char path[kSettingPath] = "";
    // Returns true whenever something was chosen, even when the choice is refused and the field is
    // emptied, since the field did change.
    if (choosePath(path, mode) != 1) return false;
    if (holdingDeviceOf(path) == DEV_CDFS || (refuseMass && holdingDeviceOf(path) == DEV_MASS))
        field[0] = 0;
    else
        copyText(field, kSettingPath, path);
    return true;
}

// Edits a copy, so cancelling the keyboard leaves the field as it was. The copy is kSettingPath
// bytes and size is the keyboard's limit, so callers pass sizes no larger than kSettingPath.
bool edit(char* field, int size) {
    char text[kSettingPath];
    copyText(text, sizeof text, field);
    const int rc = keyboard(text, size);
    setRedraw();
    if (rc != SKBD_ENTER) return false;
    // The text goes back only when the keyboard ended with SKBD_ENTER.
    copyText(field, static_cast<size_t>(size), text);
    return true;
}

// A pad value of 0 means no buttons and reads "(none)"; any other value is turned into button
// names by padNames.
void padText(uint32_t pad, char* out, size_t size) {
    if (!pad) {
        copyText(out, size, "(none)");
        return;
    }
    padNames(pad, out, size);
}

// The screen mode and its adjustments after a change of them.
void applyScreen() {
    // The adjustments go in first, then the mode is set, then the adjustments as vmode left them
    // are stored back.
    applyModeAdjust();
    vmode(setting->tvmode);
    storeModeAdjust();   // vmode corrects a shift that would put the picture off the display
    setRedraw();
}

// The four viewer settings go to the text viewer in the order line numbers, tab width,
// control-character display, auto wrap.
void applyViewer() { setTextViewSettings(setting->linenumber, setting->tabmode, setting->chardisp, setting->autowrap); }

void applyMetrics() {
    // The index in this array is the metric kind given to setFontMetric, so the order must match
    // those kinds.
    const int metrics[6] = {setting->char_margin,      setting->line_margin,      setting->ascii_margin_top,
                            setting->ascii_margin_left, setting->kanji_margin_top, setting->kanji_margin_left};
    for (int kind = 0; kind < 6; ++kind) setFontMetric(kind, metrics[kind]);
}

// Loads a font slot from the setting; on failure the previous font, then "systemfont".
void loadFontSlot(int slot, const char* previous) {
    // Slot 0 is the single-byte (ascii) font, any other slot the kanji font; the field and the
    // loader are picked together.
    char* field = slot ? setting->kanji_font : setting->ascii_font;
    int (*load)(const char*) = slot ? loadKanjiFont : loadAsciiFont;
    // An empty field is read as "systemfont", so a path refused by choose ends up as the system
    // font.
    if (!field[0]) copyText(field, kSettingPath, "systemfont");
    requestDriverFor(field);
    // A loader result of 0 is success; the field then keeps the new path.
    if (load(field) == 0) return;
    // The previous font is tried only when it is set and differs from the one that just failed.
    // Example: choosing "mc:/F/a.fnt" with previous "systemfont" and the load failing restores
    // "systemfont" in the field.
    if (previous && previous[0] && std::strcmp(previous, field) != 0 && load(previous) == 0) {
        copyText(field, kSettingPath, previous);
        return;
    }
    // Last resort: the field names "systemfont" and that font is loaded.
    copyText(field, kSettingPath, "systemfont");
    load("systemfont");
}

// With no previous font, a failed load goes straight to "systemfont"; metrics, mode adjustments
// and the control-character switch are then applied again for the fonts now loaded.
void reloadFonts() {
    loadFontSlot(0, nullptr);
    loadFontSlot(1, nullptr);
    applyMetrics();
    applyModeAdjust();
    setDisableCtrlChars(setting->disable_ctrl_chars);
}

// ---- BUTTON SETTING ----

void padList();

// Returns true when a setting changed and false otherwise, so copying to a clipboard, viewing the
// pad list or a refused capture return false. fast is true while SQUARE is held.
bool buttonKey(int row, uint16_t fresh, bool fast) {
    Settings& s = *setting;
    LauncherEntry& e = s.launcher[g_cfg.entry];
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS;
    const bool l2 = fresh & PAD_L2, r2 = fresh & PAD_R2;
    // On rows 5 and 6 L1 and R1 move to the previous or next entry; at either end nothing moves
    // and false is returned.
    if ((row == 5 || row == 6) && fresh & (PAD_L1 | PAD_R1)) {
        const int to = g_cfg.entry + (fresh & PAD_L1 ? -1 : 1);
        if (to < 0 || to >= kLauncherEntries) return false;
        g_cfg.entry = to;
        return true;
    }
    switch (row) {
    case 1:
        // The time-out stays within 1..3600; holding SQUARE steps it by 60 instead of 1.
        if (circle) stepWithin(s.timeout, fast ? 60 : 1, 1, 3600);
        else if (cross) stepWithin(s.timeout, fast ? -60 : -1, 1, 3600);
        else return false;
        return true;
    case 2: if (!circle) return false; toggle(s.only_filename); return true;
    case 3: if (!circle) return false; toggle(s.displayallelf); return true;
    case 4:
        if (!circle) return false;
        // The pad list only shows settings, so nothing has changed.
        padList();
        return false;
    case 5:
        // CROSS resets the whole entry to a value-initialised LauncherEntry: title, pad and every
        // path emptied.
        if (cross) { e = LauncherEntry{}; say(message(MSG_DELETED)); return true; }
        if (l2) { g_cfg.entryClip = e; g_cfg.entryClipFull = true; say(message(MSG_COPIED)); return false; }
        if (r2 && g_cfg.entryClipFull) { e = g_cfg.entryClip; say(message(MSG_PASTED)); return true; }
        return false;
    case 6:
        if (circle) return edit(e.title, kTitleMax);
        if (cross) { e.title[0] = 0; say(message(MSG_DELETED)); return true; }
        if (l2) { copyText(g_cfg.titleClip, kTitleMax, e.title); say(message(MSG_COPIED)); return false; }
        if (r2) { copyText(e.title, kTitleMax, g_cfg.titleClip); say(message(MSG_PASTED)); return true; }
        return false;
    case 7:
        if (circle) {
            // Entry 0 is the DEFAULT entry and takes no buttons; a message box says so and nothing
            // changes.
            if (g_cfg.entry == 0) {
                messageBox(message(MSG_DEFAULT_IS_CAN_T), message(MSG_BUTTON_SETTING), MB_OK);
                setRedraw();
                return false;
            }
            // captureButtons returns 0 when an arrow aborts it, and the entry then keeps its
            // buttons.
            const uint32_t pad = captureButtons();
            setRedraw();
            if (!pad) return false;
            e.pad = pad;
            return true;
        }
        if (cross) { e.pad = 0; say(message(MSG_DELETED)); return true; }
        if (l2) { g_cfg.padClip = e.pad; say(message(MSG_COPIED)); return false; }
        if (r2) { e.pad = g_cfg.padClip; say(message(MSG_PASTED)); return true; }
        return false;
    case 8: case 9: case 10: case 11: case 12: {
        // Rows 8 to 12 map to paths[0] to paths[4]. CROSS empties the path without showing a word
        // in the title.
        char* path = e.paths[row - 8];
        if (circle) return choose(path, FILER_PROGRAM);
        if (cross) { path[0] = 0; return true; }
        if (l2) { copyText(g_cfg.pathClip, kSettingPath, path); say(message(MSG_COPIED)); return false; }
        if (r2) { copyText(path, kSettingPath, g_cfg.pathClip); say(message(MSG_PASTED)); return true; }
        // SQUARE turns an "mc0:" or "mc1:" path into "mc:" so the program is found on either card.
        if (fresh & PAD_SQUARE) { portless(path); return true; }
        return false;
    }
    case 13:
        if (!circle) return false;
        // Puts the launcher defaults back for every entry, not only the one shown.
        initLauncherDefaults();
        return true;
    default:
        return false;
    }
}

void buttonRow(int row, char* out, size_t size) {
    const Settings& s = *setting;
    const LauncherEntry& e = s.launcher[g_cfg.entry];
    switch (row) {
    case 1: std::snprintf(out, size, "%s: %d", message(MSG_TIME_OUT), s.timeout); break;
    case 2: std::snprintf(out, size, "%s: %s", message(MSG_PRINT_ONLY_FILENAME), onOff(s.only_filename)); break;
    case 3: std::snprintf(out, size, "%s: %s", message(MSG_DISPLAY_ALL_FILES), onOff(s.displayallelf)); break;
    case 4: std::snprintf(out, size, "%s", message(MSG_CHECK_ALL_PAD_SETTING)); break;
    case 5: {
        char number[16];
        // Entry 0 is labelled "DEFAULT"; the others show their index.
        if (g_cfg.entry == 0)
            copyText(number, sizeof number, "DEFAULT");
        else
            std::snprintf(number, sizeof number, "%d", g_cfg.entry);
        // The message itself is the format string and takes the number text as its one %s.
        std::snprintf(out, size, message(MSG_BUTTON_SETTING_OF_S), number);
        break;
    }
    case 6: std::snprintf(out, size, "%s: %s", message(MSG_DISPLAY_NAME), e.title); break;
    case 7: {
        char names[80];
        padText(e.pad, names, sizeof names);
        std::snprintf(out, size, "%s: %s", message(MSG_PAD), names);
        break;
    }
    case 8: case 9: case 10: case 11: case 12: {
        char label[32];
        // The label counts from 1, so row 8 shows path 1 and row 12 path 5.
        std::snprintf(label, sizeof label, message(MSG_PATH_D), row - 7);
        std::snprintf(out, size, "%s: %s", label, e.paths[row - 8]);
        break;
    }
    case 13: std::snprintf(out, size, "%s", message(MSG_LAUNCHER_SETTING_INIT)); break;
    default: break;
    }
}

// The pad list in the text viewer, with the viewer's options off for the occasion.
void padList() {
    // A reference to the array, so sizeof text is the full buffer size rather than a pointer size.
    char (&text)[sizeof g_lists.padList] = g_lists.padList;
    size_t at = 0;
    // Copies while one byte stays free for the terminator; text past the end of the buffer is
    // dropped without notice.
    auto put = [&](const char* s) {
        for (; *s && at + 1 < sizeof text; ++s) text[at++] = *s;
    };
    for (int i = 0; i < kLauncherEntries; ++i) {
        const LauncherEntry& e = setting->launcher[i];
        // An entry without a first path is left out of the list whatever its other paths hold, the
        // same test keepConfigReachable uses.
        if (!e.paths[0][0]) continue;
        char line[160], names[80];
        if (i == 0)
            copyText(names, sizeof names, "DEFAULT");
        else
            padText(e.pad, names, sizeof names);
        // The title is cut or padded to 24 characters and the button names padded to 12, so the
        // columns line up.
        std::snprintf(line, sizeof line, "[%2d] %-24.24s %-12s", i, e.title, names);
        put(line);
        for (const auto& path : e.paths) {
            if (!path[0]) continue;
            put("\n     ");
            put(path);
        }
        put("\n");
    }
    // at is at most the buffer size minus 1, so the terminator always fits.
    text[at] = 0;
    char title[160];
    std::snprintf(title, sizeof title, "%s/%s", message(MSG_BUTTON_SETTING), message(MSG_CHECK_ALL_PAD_SETTING));
    // The viewer's settings are saved, set to line numbers off, tab width 8, control characters
    // hidden and wrap off for this view, and put back afterwards.
    const TextViewSettings kept = textViewSettings;
    setTextViewSettings(0, 8, 0, 0);
    // The length passed is at, the text without its terminator.
    textView(0, title, reinterpret_cast<const uint8_t*>(text), at);
    // The saved settings are put back by assignment rather than through setTextViewSettings.
    textViewSettings = kept;
    setRedraw();
}

// The settings stay reachable: without any launcher path, SELECT opens them.
void keepConfigReachable() {
    // If any entry has a first path nothing is changed.
    for (const LauncherEntry& e : setting->launcher)
        if (e.paths[0][0]) return;
    // Otherwise the last entry gets "MISC/CONFIG" on SELECT; runScreen calls this each time BUTTON
    // SETTING closes.
    LauncherEntry& last = setting->launcher[kLauncherEntries - 1];
    copyText(last.paths[0], kSettingPath, "MISC/CONFIG");
    last.pad = PAD_SELECT;
}

// ---- FILER SETTING ----

bool filerKey(int row, uint16_t fresh, bool) {
    Settings& s = *setting;
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS;
    // Index 0 stays null and is never used, since only rows 1 to 6 reach the toggle.
    int32_t* toggles[] = {nullptr,         &s.file_icon, &s.ps2save_check, &s.elf_check, &s.file_ps2save_check,
                          &s.file_elf_check, &s.getsizecrc32};
    if (row >= 1 && row <= 6) {
        if (!circle) return false;
        toggle(*toggles[row]);
        return true;
    }
    switch (row) {
    case 7:
        if (circle) return choose(s.export_dir, FILER_FOLDER);
        if (cross) { s.export_dir[0] = 0; return true; }
        return false;
    // The export-name option steps forward through its four values only.
    case 8: if (!circle) return false; cycle(s.exportname, 4, true); return true;
    case 9: if (!circle) return false; toggle(s.default_title); return true;
    case 10: if (!circle) return false; cycle(s.default_detail, 4, true); return true;
    // CIRCLE steps the sort key forward and CROSS back through six values.
    case 11: if (!circle && !cross) return false; cycle(s.sort_type, 6, circle); return true;
    case 12: if (!circle) return false; toggle(s.sort_dir); return true;
    case 13: if (!circle) return false; toggle(s.sort_ext); return true;
    // The progress display steps forward through three values: off, simple, detail.
    case 14: if (!circle) return false; cycle(s.progress, 3, true); return true;
    case 15: if (!circle) return false; initFilerDefaults(); return true;
    default: return false;
    }
}

// A value outside the table, e.g. one read from the settings file, shows "?" rather than indexing
// past the end.
const char* word(const int* words, int count, int v) { return v >= 0 && v < count ? message(words[v]) : "?"; }

void filerRow(int row, char* out, size_t size) {
    const Settings& s = *setting;
    // In each of these tables the position is the setting's value, so the order must match the
    // values.
    static const int kExport[] = {MSG_OFF_256, MSG_TIMESTAMP, MSG_CRC32, MSG_TIME_AND_CRC32};
    static const int kDetail[] = {MSG_NONE, MSG_SIZE, MSG_MODIFYTIME, MSG_SIZE_AND_MODIFYTIME};
    static const int kSort[] = {MSG_NONE_267, MSG_FILENAME, MSG_EXTENSION, MSG_GAMETITLE, MSG_SIZE_271,
                                MSG_TIMESTAMP_272};
    static const int kProgress[] = {MSG_OFF_381, MSG_SIMPLE, MSG_DETAIL};
    switch (row) {
    case 1: std::snprintf(out, size, "%s: %s", message(MSG_FILEICON), onOff(s.file_icon)); break;
    case 2: std::snprintf(out, size, "%s: %s", message(MSG_DISC_PS2SAVE_CHECK), onOff(s.ps2save_check)); break;
    case 3: std::snprintf(out, size, "%s: %s", message(MSG_DISC_ELF_CHECK), onOff(s.elf_check)); break;
    case 4: std::snprintf(out, size, "%s: %s", message(MSG_FILE_PS2SAVE_CHECK), onOff(s.file_ps2save_check)); break;
    case 5: std::snprintf(out, size, "%s: %s", message(MSG_FILE_ELF_CHECK), onOff(s.file_elf_check)); break;
    case 6: std::snprintf(out, size, "%s: %s", message(MSG_DISPLAY_CRC32_WITH_GET), onOff(s.getsizecrc32)); break;
    case 7: std::snprintf(out, size, "%s: %s", message(MSG_EXPORT_DIR), s.export_dir); break;
    case 8: std::snprintf(out, size, "%s: %s", message(MSG_ADD_EXPORT_FILENAME), word(kExport, 4, s.exportname)); break;
    case 9: std::snprintf(out, size, "%s: %s", message(MSG_DEFAULT_SHOW_TITLE), onOff(s.default_title)); break;
    case 10: std::snprintf(out, size, "%s: %s", message(MSG_DEFAULT_SHOW_DETAIL), word(kDetail, 4, s.default_detail)); break;
    case 11: std::snprintf(out, size, "%s: %s", message(MSG_FILELIST_SORT), word(kSort, 6, s.sort_type)); break;
    case 12: std::snprintf(out, size, "%s: %s", message(MSG_LIST_TOP_FOLDER), onOff(s.sort_dir)); break;
    case 13: std::snprintf(out, size, "%s: %s", message(MSG_LIST_TOP_ELF), onOff(s.sort_ext)); break;
    case 14: std::snprintf(out, size, "%s: %s", message(MSG_DISPLAY_PROGRESS), word(kProgress, 3, s.progress)); break;
    case 15: std::snprintf(out, size, "%s", message(MSG_FILER_SETTING_INIT)); break;
    default: break;
    }
}

// ---- SCREEN SETTING ----

ModeAdjust& adjustInUse() { return setting->gscfg[modeInUse()]; }

// 0 reads OFF; a positive value v reads 1/(v + 1) and a negative one x(1 - v). Example: 2 shows
// "1/3" and -3 shows "x4".
void zoomText(const char* label, int v, char* out, size_t size) {
    if (v == 0)
        std::snprintf(out, size, "%s: %s", label, message(MSG_OFF_381));
    else if (v > 0)
        std::snprintf(out, size, "%s: 1/%d", label, v + 1);
    else
        std::snprintf(out, size, "%s: x%d", label, 1 - v);
}

// The first four characters of romVersion, terminated and read as a decimal number; atoi stops at
// the first non-digit, so e.g. "0160" gives 160.
int romVersionNumber() {
    char digits[5] = {};
    std::memcpy(digits, romVersion, 4);
    return std::atoi(digits);
}

void modeChooser();
void modeDetail();

bool screenKey(int row, uint16_t fresh, bool) {
    ModeAdjust& a = adjustInUse();
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS, square = fresh & PAD_SQUARE;
    switch (row) {
    case 1:
        // CIRCLE opens the mode chooser and SQUARE the detail screen; both apply their own
        // changes, so false is returned.
        if (circle) modeChooser();
        else if (square) modeDetail();
        return false;
    case 2:
    case 3: {
        // Both values stay within -7..7: CIRCLE lowers toward -7 and CROSS raises toward 7, and
        // SQUARE sets 0.
        int8_t& v = row == 2 ? a.fontWidth : a.fontHeight;
        if (circle) v = static_cast<int8_t>(std::max(-7, v - 1));
        else if (cross) v = static_cast<int8_t>(std::min(7, v + 1));
        else if (square) v = 0;
        else return false;
        // After a change the adjustments are applied, the text metrics recomputed and the whole
        // screen redrawn.
        applyModeAdjust();
        recomputeTextMetrics();
        setRedraw();
        return true;
    }
    case 4:
        if (!circle) return false;
        // Switches only between 0 and 1; the third word of kScale is never reached from here.
        a.fontScale = a.fontScale == 0 ? 1 : 0;
        applyModeAdjust();
        // Marks the glyph cache stale so text is drawn again with the new scaling.
        screen.glyphCacheStale = 1;
        return true;
    case 5:
        if (!circle) return false;
        // Steps 0, 1, 2, shown as default, OFF and ON.
        a.fontBold = static_cast<uint8_t>((a.fontBold + 1) % 3);
        applyModeAdjust();
        return true;
    case 6:
    case 7: {
        // The offset rises without an upper limit here and falls no lower than -255; L1 sets it to
        // 0.
        int16_t& v = row == 6 ? a.screenX : a.screenY;
        if (circle) ++v;
        else if (cross && v > -255) --v;
        else if (fresh & PAD_L1) v = 0;
        else return false;
        // applyScreen sets the mode again so the shifted picture shows at once.
        applyScreen();
        return true;
    }
    case 8:
        if (!circle) return false;
        a.flicker = a.flicker ? 0 : 1;
        applyModeAdjust();
        return true;
    case 9:
        if (!circle) return false;
        // The mode's adjustments go back to their defaults and the mode is set again with them.
        resetModeAdjust();
        applyScreen();
        return true;
    default:
        return false;
    }
}

void screenRow(int row, char* out, size_t size) {
    const ModeAdjust& a = adjustInUse();
    static const int kScale[] = {MSG_FASTER_NEAREST_COMPOSITE, MSG_NORMAL_BILINEAR, MSG_RESERVED};
    static const int kBold[] = {MSG_DEFAULT, MSG_OFF_381, MSG_ON};
    switch (row) {
    case 1:
        std::snprintf(out, size, "%s: %s", message(MSG_TV_MODE),
                      setting->tvmode == 0 ? "AUTO" : videoModes[modeInUse()].name);
        break;
    case 2: zoomText(message(MSG_FIX_FONT_WIDTH), a.fontWidth, out, size); break;
    case 3: zoomText(message(MSG_FIX_FONT_HEIGHT), a.fontHeight, out, size); break;
    case 4: std::snprintf(out, size, "%s: %s", message(MSG_FIX_FONT_MODE), word(kScale, 3, a.fontScale)); break;
    case 5: std::snprintf(out, size, "%s: %s", message(MSG_FONT_BOLD), word(kBold, 3, a.fontBold)); break;
    // The stored offset is shown signed, and the display position in effect follows in
    // parentheses.
    case 6: std::snprintf(out, size, "%s:%+4d (%4d )", message(MSG_SCREEN_X), a.screenX, screen.displayX); break;
    case 7: std::snprintf(out, size, "%s:%+4d (%4d )", message(MSG_SCREEN_Y), a.screenY, screen.displayY); break;
    case 8: std::snprintf(out, size, "%s: %s", message(MSG_FLICKER_CONTROL_158), onOff(a.flicker)); break;
    case 9: std::snprintf(out, size, "%s", message(MSG_SCREEN_SETTING_INIT)); break;
    default: break;
    }
}

// The mode chooser: "AUTO" and every defined mode, with two timed questions.
class ModeChooserRows final : public ListRows {
public:
    // Builds every row up front: ".." as mode -1, AUTO as mode 0, then each defined mode from 1,
    // stopping when the list is full.
    explicit ModeChooserRows(ListScreen& s) {
        s.count = 0;
        modes_[s.count] = -1;
        listRow(s, s.count++, "..");
        modes_[s.count] = 0;
        listRow(s, s.count++, "AUTO");
        for (int m = 1; m < kVideoModes && s.count < kListRowsMax; ++m) {
            if (!videoModes[m].defined) continue;
            modes_[s.count] = m;
            listRow(s, s.count++, "%s", videoModes[m].name);
        }
        // The row of the current tvmode is selected; if it has no row the selection stays as
        // listStart left it.
        for (int i = 0; i < s.count; ++i)
            if (modes_[i] == setting->tvmode) s.selected = i;
        listTitle(s, "CONFIG/%s/%s", message(MSG_SCREEN_SETTING), message(MSG_TV_MODE));
        // The row, title and help text are set once here because show does nothing.
        listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s", message(MSG_OK), message(MSG_UP));
    }

    ListStep act(ListScreen& s, uint16_t fresh) override {
        if (!(fresh & PAD_CIRCLE)) return LIST_STAY;
        // Maps the list row back to its mode number through modes_.
        const int m = modes_[s.selected];
        // ".." or the mode already set leaves the chooser without any change.
        if (m < 0 || m == setting->tvmode) return LIST_LEAVE;
        // AUTO is applied at once, without either question.
        if (m == 0) {
            setting->tvmode = 0;
            applyScreen();
            setupWallpaper(false);
            return LIST_LEAVE;
        }
        // A mode whose vmode is 0x53 is refused on a ROM version below 200; the chooser stays open
        // with no message.
        if (videoModes[m].vmode == 0x53 && romVersionNumber() < 200) return LIST_SKIP_FRAME;
        // Declining the first question leaves the mode as it was.
        if (messageBox(message(MSG_YOU_WANT_TO_CHANGE), s.title, MB_OKCANCEL) != IDOK) {
            setRedraw();
            return LIST_SKIP_FRAME;
        }
        // The old mode is kept so it can be put back if the change is not confirmed.
        const int old = setting->tvmode;
        setting->tvmode = m;
        applyScreen();
        // The new mode shows the list on every buffer and field before the question.
        setRedraw();
        while (needRedraw()) {
            listDraw(s);
            present();
        }
        // Only IDYES keeps the new mode and rebuilds the wallpaper; any other answer puts the old
        // mode back and stays in the chooser.
        if (messageBox(message(MSG_CHANGED_THE_SETTING_NDO), s.title, MB_YESNO | MB_TIMEOUT) == IDYES) {
            setupWallpaper(false);
            return LIST_LEAVE;
        }
        setting->tvmode = old;
        applyScreen();
        return LIST_STAY;
    }

    // The rows, title and help line stay as they were built.
    void show(ListScreen&) override {}

private:
    // modes_[row] is the mode number of that list row, -1 for "..".
    int modes_[kListRowsMax];
};

void modeChooser() {
    ListScreen& s = g_lists.modes;
    listStart(s, 0);   // the rows are counted as they are built
    ModeChooserRows rows(s);
    listRun(s, rows);
}

// Names the pixel storage formats the detail screen can meet; any other value reads "?".
const char* depthWord(int psm) {
    switch (psm) {
    case 0: return "32bpp";
    case 1: return "24bpp";
    case 2: return "16bpp";
    case 19: return "8bpp";
    case 20: return "4bpp";
    default: return "?";
    }
}

// The per-mode detail screen of the mode in use.
class ModeDetailRows final : public ListRows {
public:
    // ROWS counts the rows and is what modeDetail passes to listStart.
    enum { ROW_UP, ROW_NAME, ROW_SIZE, ROW_RESOLUTION, ROW_DEPTH, ROW_DITHER, ROW_INTERLACE, ROW_FFMODE, ROW_DEFAULT, ROWS };

    ListStep act(ListScreen& s, uint16_t fresh) override {
        if (!(fresh & PAD_CIRCLE)) return LIST_STAY;
        const int m = modeInUse();
        const VideoMode& rec = videoModes[m];
        ModeAdjust& a = setting->gscfg[m];
        // ROW_UP and ROW_NAME reach the default case and change nothing.
        bool changed = true;
        switch (s.selected) {
        case ROW_SIZE:
        case ROW_RESOLUTION:
            // Size and resolution switch between normal and full only when the mode's full size
            // differs from its normal size; otherwise nothing is applied.
            changed = rec.width != rec.fullWidth || rec.height != rec.fullHeight;
            if (changed) a.screenSize = a.screenSize ? 0 : 1;
            break;
        // The depth override cycles 0 (mode default), 3 and 5, which show reads as 16bpp and
        // 32bpp.
        case ROW_DEPTH: a.depth = a.depth == 0 ? 3 : a.depth == 3 ? 5 : 0; break;
        // Each of these three overrides cycles 0 default, 1 off, 2 on; for the field mode 1 and 2
        // pick FIELD and FRAME.
        case ROW_DITHER: a.dither = static_cast<uint8_t>((a.dither + 1) % 3); break;
        case ROW_INTERLACE: a.interlace = static_cast<uint8_t>((a.interlace + 1) % 3); break;
        case ROW_FFMODE: a.ffmode = static_cast<uint8_t>((a.ffmode + 1) % 3); break;
        case ROW_DEFAULT:
            // Loading the default clears the offsets and every override of this mode but not its
            // font adjustments.
            a.screenX = a.screenY = 0;
            a.depth = a.dither = a.interlace = a.ffmode = a.screenSize = 0;
            break;
        default: changed = false; break;
        }
        // A change sets the mode again and rebuilds the wallpaper for it; the list stays open.
        if (changed) {
            applyScreen();
            setupWallpaper(false);
        }
        return LIST_STAY;
    }

    void show(ListScreen& s) override {
        const int m = modeInUse();
        const VideoMode& rec = videoModes[m];
        const ModeAdjust& a = setting->gscfg[m];
        const int full = a.screenSize;
        // An override turns into the format value 5 - depth: 3 gives 2 (16bpp), 5 gives 0 (32bpp);
        // 0 uses the mode's own format.
        const int psm = a.depth ? 5 - a.depth : rec.psm;
        static const char* const kOverride[3] = {"Default", "OFF", "ON"};
        static const char* const kField[3] = {"Default", "FIELD", "FRAME"};
        static const char* const kFieldIn[3] = {"FIELD", "FRAME", "FRAME2x"};
        // The value in effect: an override minus 1, or the mode's own value when the override is
        // 0. Example: dither override 2 gives 1, shown ON.
        const int dither = a.dither ? a.dither - 1 : rec.dither;
        const int interlace = a.interlace ? a.interlace - 1 : rec.interlace;
        const int ffmode = a.ffmode ? a.ffmode - 1 : rec.ffmode;
        listRow(s, ROW_UP, "..");
        listRow(s, ROW_NAME, "%s: %s", message(MSG_NAME), rec.name);
        listRow(s, ROW_SIZE, "%s: %s", message(MSG_SCREEN_SIZE), message(full ? MSG_FULL : MSG_NORMAL));
        listRow(s, ROW_RESOLUTION, "%s: %dx%d", message(MSG_RESOLUTION), full ? rec.fullWidth : rec.width,
                full ? rec.fullHeight : rec.height);
        listRow(s, ROW_DEPTH, "%s: %-5s ( %s )", message(MSG_COLOR_DEPTH),
                a.depth == 3 ? "16bpp" : a.depth == 5 ? "32bpp" : "Default", depthWord(psm));
        // % 3 keeps a value read from the file inside the three-word tables.
        listRow(s, ROW_DITHER, "%s: %-5s ( %s )", message(MSG_DITHER), kOverride[a.dither % 3], dither ? "ON" : "OFF");
        listRow(s, ROW_INTERLACE, "%s: %-5s ( %s )", message(MSG_INTERLACE), kOverride[a.interlace % 3],
                interlace ? "ON" : "OFF");
        listRow(s, ROW_FFMODE, "%s: %-5s ( %s )", message(MSG_FFMODE), kField[a.ffmode % 3], kFieldIn[ffmode % 3]);
        listRow(s, ROW_DEFAULT, "%s", message(MSG_LOAD_DEFAULT));
        // NAME and RESOLUTION show only the Up key; every other row shows OK or Change as well.
        if (s.selected == ROW_NAME || s.selected == ROW_RESOLUTION)
            listHelp(s, KORU_TRIANGLE ":%s", message(MSG_UP));
        else
            listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s",
                     message(s.selected == ROW_DEFAULT ? MSG_OK : MSG_CHANGE), message(MSG_UP));
    }
};

void modeDetail() {
    ListScreen& s = g_lists.detail;
    listStart(s, ModeDetailRows::ROWS);
    listTitle(s, "CONFIG/%s/%s", message(MSG_SCREEN_SETTING), message(MSG_EDIT_382));
    ModeDetailRows rows;
    listRun(s, rows);
    // The wallpaper is set up again for the mode that is in use when the detail screen closes.
    setupWallpaper(false);
    setRedraw();
}

// ---- COLOR SETTING ----

constexpr uint32_t kPresets[4][12] = {
    {0x321E1E, 0x504040, 0xC0C0C0, 0x808080, 0x008080, 0x808080, 0x008000, 0x000080, 0xFF8000, 0x504040, 0x0060C0, 0x000000},
    {0x808080, 0x404040, 0x000060, 0x000000, 0x00A0A0, 0x505050, 0x008000, 0x000080, 0xC06000, 0x404040, 0x0060C0, 0x000000},
    {0x181818, 0x404040, 0x0080FF, 0x909090, 0x008080, 0x808080, 0x008000, 0x000080, 0xFF8000, 0x404040, 0x0060C0, 0x000000},
    {0x000000, 0x7A6450, 0x80FF80, 0xA0A0A0, 0x00A0A0, 0xA0A0A0, 0x00A000, 0x2020A0, 0xFFA000, 0x303030, 0x0070C0, 0x100010},
};
// The colour keys of a preset, in its order.
constexpr int kPresetKeys[12] = {COLOR_BACKGROUND, COLOR_FREAM,     COLOR_HIGHLIGHT_TEXT, COLOR_NORMAL_TEXT,
                                 COLOR_FOLDER,     COLOR_FILE,      COLOR_PS2_SAVE,       COLOR_ELF_FILE,
                                 COLOR_PS1_SAVE,   COLOR_DISABLE_TEXT, COLOR_PSU_FILE,    COLOR_OUTSIDE};

// Steps to the next of five colour sets and writes it into the settings.
void loadPreset() {
    // 0 means the defaults, 1 to 4 a row of kPresets; after 4 comes 0 again.
    g_cfg.preset = (g_cfg.preset + 1) % 5;
    if (g_cfg.preset == 0) {
        // The shadow colour survives the defaults, and the defaults' flicker alpha is held to
        // 0..128.
        const uint64_t shadow = setting->color[COLOR_SHADOW_TEXT];
        initColourDefaults();
        setting->color[COLOR_SHADOW_TEXT] = shadow;
        setting->flicker_alpha = std::clamp(setting->flicker_alpha, 0, 128);
    } else {
        // Only the twelve listed colour keys are written; any other colour keeps its value. &
        // 0xFFFFFF clears everything above the three colour bytes.
        for (int i = 0; i < 12; ++i) setting->color[kPresetKeys[i]] = kPresets[g_cfg.preset - 1][i] & 0xFFFFFF;
    }
    // Text colours may have changed, so the glyph cache is marked stale.
    screen.glyphCacheStale = 1;
}

bool colorKey(int row, uint16_t fresh, bool fast) {
    // L3 loads the next preset on any row; SettingRows::act also passes L3 through on the ".." row
    // so this works there too.
    if (fresh & PAD_L3 || (row == 15 && fresh & PAD_CIRCLE)) {
        loadPreset();
        return true;
    }
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS;
    if (row >= 1 && row <= 13) {
        if (!circle && !cross) return false;
        // Row r edits setting->color[r - 1], so the colour order must match kLabels in colorRow.
        uint64_t& c = setting->color[row - 1];
        const int shift = 8 * g_cfg.component;
        // Example: c 0x00C08040 with component 1 (G) gives v 0x80; CIRCLE with SQUARE held makes
        // it 0x88 and c becomes 0x00C08840.
        int v = static_cast<int>(c >> shift & 0xFF);
        // The component is clamped to 0..255, 8 per press with SQUARE held, 1 otherwise.
        v = std::clamp(v + (circle ? 1 : -1) * (fast ? 8 : 1), 0, 0xFF);
        c = (c & ~(uint64_t{0xFF} << shift)) | static_cast<uint64_t>(v) << shift;
        // Only rows 3 to 6 mark the glyph cache stale.
        if (row >= 3 && row <= 6) screen.glyphCacheStale = 1;
        return true;
    }
    if (row == 14) {
        if (!circle && !cross) return false;
        // The flicker alpha stays within 0..128 and takes effect at once.
        stepWithin(setting->flicker_alpha, (circle ? 1 : -1) * (fast ? 8 : 1), 0, 128);
        setFlickerAlpha(setting->flicker_alpha);
        return true;
    }
    return false;
}

void colorRow(int row, char* out, size_t size) {
    static const int kLabels[13] = {MSG_BACK_GROUND, MSG_FRAME,    MSG_NORMAL_TEXT, MSG_HIGHLIGHT_TEXT, MSG_GRAY_TEXT,
                                    MSG_SHADOW_TEXT, MSG_FOLDER,   MSG_FILE,        MSG_PS2_SAVE,       MSG_PS1_SAVE,
                                    MSG_ELF_FILE,    MSG_PSU_FILE, MSG_OUTSIDE};
    if (row >= 1 && row <= 13) {
        const uint64_t c = setting->color[row - 1];
        // The line ends "R:xx   G:xx   B:xx", the three groups seven characters apart.
        const int n = std::snprintf(out, size, "%s:   R:%02X   G:%02X   B:%02X", message(kLabels[row - 1]),
                                    static_cast<unsigned>(c & 0xFF), static_cast<unsigned>(c >> 8 & 0xFF),
                                    static_cast<unsigned>(c >> 16 & 0xFF));
        // The component the keys change is marked on the selected row.
        const int at = n - 5 - (2 - g_cfg.component) * 7;
        // The marker is written only on the selected row and only when the whole line fit, since n
        // < size.
        if (row == g_cfg.row && n > 0 && static_cast<size_t>(n) < size && at > 0) out[at] = '>';
        return;
    }
    // Flicker alpha is shown in hex, 00 to 80.
    if (row == 14) std::snprintf(out, size, "%s: %02X", message(MSG_FLICKER_ALPHA), setting->flicker_alpha);
    if (row == 15) std::snprintf(out, size, "%s", message(MSG_LOAD_PRESET_COLOR));
}

// ---- FONT SETTING ----

bool fontKey(int row, uint16_t fresh, bool) {
    Settings& s = *setting;
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS, square = fresh & PAD_SQUARE;
    switch (row) {
    case 1:
    case 2: {
        // Row 1 is the single-byte (SBCS) font and row 2 the DBCS font; the old path is kept so a
        // failed load can fall back to it.
        char* field = row == 1 ? s.ascii_font : s.kanji_font;
        char previous[kSettingPath];
        copyText(previous, sizeof previous, field);
        if (circle) {
            // Nothing chosen returns false and leaves the font as it was.
            if (!choose(field, FILER_FONT)) return false;
            // A chosen font on a card is made portless so it loads from either card.
            portless(field);
        } else if (cross) {
            // CROSS goes back to the built-in font.
            copyText(field, kSettingPath, "systemfont");
        } else {
            return false;
        }
        // Slot 0 or 1 from the row; a failed load falls back to the previous font, then to
        // "systemfont".
        loadFontSlot(row - 1, previous);
        applyMetrics();
        setRedraw();
        return true;
    }
    case 3:
        if (!circle) return false;
        toggle(s.disable_ctrl_chars);
        // The control-character switch takes effect at once.
        setDisableCtrlChars(s.disable_ctrl_chars);
        return true;
    case 4:
        if (!circle) return false;
        toggle(s.fontcache);
        // Changing the cache marks it stale, so glyphs are drawn anew.
        screen.glyphCacheStale = 1;
        return true;
    case 5:
    case 6: {
        // CIRCLE raises a margin without limit. The character margin can be lowered freely, the
        // line margin only while linePitch is at least 2. SQUARE resets them to 2 and 4.
        int32_t& v = row == 5 ? s.char_margin : s.line_margin;
        if (circle) ++v;
        else if (cross && (row == 5 || linePitch >= 2)) --v;
        else if (square) v = row == 5 ? 2 : 4;
        else return false;
        setFontMetric(row == 5 ? FONT_CHAR_MARGIN : FONT_LINE_MARGIN, v);
        return true;
    }
    case 7:
        if (!circle) return false;
        toggle(s.font_bold);
        applyModeAdjust();   // a mode's own bold setting still wins
        return true;
    case 8: case 9: case 10: case 11: {
        // The four fields map, in order, to FONT_ASCII_MARGIN_TOP and the three kinds after it.
        int32_t* fields[] = {&s.ascii_margin_top, &s.ascii_margin_left, &s.kanji_margin_top, &s.kanji_margin_left};
        int32_t& v = *fields[row - 8];
        if (circle) ++v;
        else if (cross) --v;
        else if (square) v = 0;
        else return false;
        setFontMetric(FONT_ASCII_MARGIN_TOP + row - 8, v);
        return true;
    }
    case 12:
        if (!circle) return false;
        // The defaults name new fonts, so both are loaded again and every metric reapplied.
        initFontDefaults();
        reloadFonts();
        return true;
    default:
        return false;
    }
}

void fontRow(int row, char* out, size_t size) {
    const Settings& s = *setting;
    switch (row) {
    case 1: std::snprintf(out, size, "%s: %s", message(MSG_SBCS_FONT), s.ascii_font); break;
    case 2: std::snprintf(out, size, "%s: %s", message(MSG_DBCS_FONT), s.kanji_font); break;
    case 3: std::snprintf(out, size, "%s: %s", message(MSG_DISABLE_CONTROL_CHARS), onOff(s.disable_ctrl_chars)); break;
    case 4: std::snprintf(out, size, "%s: %s", message(MSG_ENABLE_FONT_CACHE), onOff(s.fontcache)); break;
    case 5: std::snprintf(out, size, "%s: %d", message(MSG_CHAR_MARGIN), s.char_margin); break;
    case 6: std::snprintf(out, size, "%s: %d", message(MSG_LINE_MARGIN), s.line_margin); break;
    case 7: std::snprintf(out, size, "%s: %s", message(MSG_FONT_BOLD), onOff(s.font_bold)); break;
    case 8: std::snprintf(out, size, "%s: %d", message(MSG_SBCS_MARGIN_TOP), s.ascii_margin_top); break;
    case 9: std::snprintf(out, size, "%s: %d", message(MSG_SBCS_MARGIN_LEFT), s.ascii_margin_left); break;
    case 10: std::snprintf(out, size, "%s: %d", message(MSG_DBCS_MARGIN_TOP), s.kanji_margin_top); break;
    case 11: std::snprintf(out, size, "%s: %d", message(MSG_DBCS_MARGIN_LEFT), s.kanji_margin_left); break;
    case 12: std::snprintf(out, size, "%s", message(MSG_FONT_SETTING_INIT)); break;
    default: break;
    }
}

// ---- DEVICE SETTING ----

bool moduleKey(char* field, uint16_t fresh) {
    // With refuseMass set, a module chosen on mass storage empties the field just as one on the
    // disc does.
    if (fresh & PAD_CIRCLE) return choose(field, FILER_MODULE, true);
    if (fresh & PAD_CROSS) { field[0] = 0; return true; }
    // SQUARE or L1 makes a card path portless.
    if (fresh & (PAD_SQUARE | PAD_L1)) { portless(field); return true; }
    return false;
}

bool deviceKey(int row, uint16_t fresh, bool fast) {
    Settings& s = *setting;
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS, l1 = fresh & PAD_L1;
    switch (row) {
    case 1: if (!circle) return false; toggle(s.usbd); return true;
    case 2: return moduleKey(s.usbdfile, fresh);
    case 3: if (!circle) return false; toggle(s.usbm); return true;
    case 4: return moduleKey(s.usbmfile, fresh);
    case 5:
        // 0 is off, 1 AUTO and 2 to 10 a count. CIRCLE jumps from 0 straight to 2 and stops at 10;
        // CROSS goes from 2 or less straight to 0; SQUARE sets 4. So 1 is never reached by these
        // keys.
        if (circle) s.usbmdevs = s.usbmdevs == 0 ? 2 : std::min(10, s.usbmdevs + 1);
        else if (cross) s.usbmdevs = s.usbmdevs <= 2 ? 0 : s.usbmdevs - 1;
        else if (fresh & PAD_SQUARE) s.usbmdevs = 4;
        else return false;
        return true;
    case 6: if (!circle) return false; toggle(s.usbkbd); return true;
    case 7: return moduleKey(s.usbkbdfile, fresh);
    case 8:
        // The count stays within 0..4; SQUARE sets 2.
        if (circle) stepWithin(s.vmcdevs, 1, 0, 4);
        else if (cross) stepWithin(s.vmcdevs, -1, 0, 4);
        else if (fresh & PAD_SQUARE) s.vmcdevs = 2;
        else return false;
        return true;
    case 9:
        // CIRCLE switches the proxy; CROSS always turns it off.
        if (circle) toggle(s.useproxy);
        else if (cross) s.useproxy = 0;
        else return false;
        return true;
    case 10:
        if (circle) return edit(s.proxyserver, kSettingPath);
        if (cross) { s.proxyserver[0] = 0; return true; }
        // L1 puts in a fixed private address.
        if (l1) { copyText(s.proxyserver, kSettingPath, "192.168.0.1"); return true; }
        return false;
    case 11:
        // The port stays within 0..65535, 200 per press with SQUARE held; L1 sets 80.
        if (circle) stepWithin(s.proxyport, fast ? 200 : 1, 0, 65535);
        else if (cross) stepWithin(s.proxyport, fast ? -200 : -1, 0, 65535);
        else if (l1) s.proxyport = 80;
        else return false;
        return true;
    case 12:
        if (circle) return edit(s.dnsserver, kDnsServerMax);
        if (cross) { s.dnsserver[0] = 0; return true; }
        if (l1) {
            // The default name server of a fresh settings record.
            const Settings kept = s;
            initDeviceDefaults();
            char dns[kDnsServerMax];
            copyText(dns, sizeof dns, s.dnsserver);
            s = kept;
            copyText(s.dnsserver, sizeof s.dnsserver, dns);
            return true;
        }
        return false;
    // Every device setting goes back to its default.
    case 13: if (!circle) return false; initDeviceDefaults(); return true;
    case 14: if (!circle) return false; toggle(s.usbms); return true;
    case 15: return moduleKey(s.usbmsfile, fresh);
    case 16:
        if (circle) return edit(s.noproxyhost, kSettingPath);
        // CROSS and L1 both empty the host list.
        if (cross || l1) { s.noproxyhost[0] = 0; return true; }
        return false;
    default:
        return false;
    }
}

void deviceRow(int row, char* out, size_t size) {
    const Settings& s = *setting;
    switch (row) {
    case 1: std::snprintf(out, size, "%s: %s", message(MSG_USE_EXTEND_USB_DRIVER), onOff(s.usbd)); break;
    case 2: std::snprintf(out, size, "%s: %s", message(MSG_USBD_IRX), s.usbdfile); break;
    case 3: std::snprintf(out, size, "%s: %s", message(MSG_USE_EXTEND_USB_MASS), onOff(s.usbm)); break;
    case 4: std::snprintf(out, size, "%s: %s", message(MSG_USB_MASS_IRX), s.usbmfile); break;
    case 5:
        // 0 reads OFF, 1 AUTO, any other value is shown as a number.
        if (s.usbmdevs == 0)
            std::snprintf(out, size, "%s: %s", message(MSG_ADD_USB_MASS_DEVICES), message(MSG_OFF_381));
        else if (s.usbmdevs == 1)
            std::snprintf(out, size, "%s: AUTO", message(MSG_ADD_USB_MASS_DEVICES));
        else
            std::snprintf(out, size, "%s: %d", message(MSG_ADD_USB_MASS_DEVICES), s.usbmdevs);
        break;
    case 6: std::snprintf(out, size, "%s: %s", message(MSG_USE_USB_KEYBOARD), onOff(s.usbkbd)); break;
    case 7: std::snprintf(out, size, "%s: %s", message(MSG_PS2KBD_IRX), s.usbkbdfile); break;
    case 8: std::snprintf(out, size, "%s: %d", message(MSG_VMC_DEVICES), s.vmcdevs); break;
    case 9: std::snprintf(out, size, "%s: %s", message(MSG_USE_PROXY_SERVER), onOff(s.useproxy)); break;
    case 10: std::snprintf(out, size, "%s: %s", message(MSG_ADDRESS), s.proxyserver); break;
    case 11: std::snprintf(out, size, "%s: %d", message(MSG_PORT), s.proxyport); break;
    case 12: std::snprintf(out, size, "%s: %s", message(MSG_DNS_SERVER), s.dnsserver); break;
    case 13: std::snprintf(out, size, "%s", message(MSG_DEVICE_SETTING_INIT)); break;
    case 14: std::snprintf(out, size, "%s: %s", message(MSG_USE_USB_MOUSE), onOff(s.usbms)); break;
    case 15: std::snprintf(out, size, "%s: %s", message(MSG_PS2MOUSE_IRX), s.usbmsfile); break;
    case 16: std::snprintf(out, size, "%s: %s", message(MSG_DIRECT_HOST), s.noproxyhost); break;
    default: break;
    }
}

// ---- VIEWER SETTING ----

bool viewerKey(int row, uint16_t fresh, bool fast) {
    Settings& s = *setting;
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS;
    // viewerKey returns whether anything changed, and the viewer gets the new settings only then.
    bool changed = true;
    switch (row) {
    case 1: if (circle) toggle(s.linenumber); else changed = false; break;
    case 2:
        // CIRCLE steps the tab width through even widths 2..12 and wraps: 10 to 12, 12 to 2. CROSS
        // goes back, from 2 to 12.
        if (circle) s.tabmode = s.tabmode % 12 + 2;
        else if (cross) s.tabmode = s.tabmode - 2 < 2 ? 12 : s.tabmode - 2;
        else changed = false;
        break;
    case 3: if (circle) toggle(s.chardisp); else changed = false; break;
    case 4: if (circle) toggle(s.autowrap); else changed = false; break;
    case 5: if (circle) toggle(s.fullscreen); else changed = false; break;
    case 6:
        // Lowered no further than 0: the file takes 0 to 15 and would read a negative back as 1.
        if (circle) s.imageresize = (s.imageresize + 1) % 2;
        else if (cross && s.imageresize > 0) --s.imageresize;
        else changed = false;
        break;
    case 7: if (circle) toggle(s.autodecode); else changed = false; break;
    case 8: if (circle) toggle(s.sdtv_aspect); else changed = false; break;
    case 9: if (circle) toggle(s.pixel_aspect); else changed = false; break;
    case 10: if (circle) toggle(s.autoanimation); else changed = false; break;
    // The display area steps through nine places, CIRCLE forward and CROSS back.
    case 11: if (circle || cross) cycle(s.imageoffset, 9, circle); else changed = false; break;
    case 12:
        // The volume stays within 0..100, 5 per press with SQUARE held.
        if (circle) stepWithin(s.defaultvolume, fast ? 5 : 1, 0, 100);
        else if (cross) stepWithin(s.defaultvolume, fast ? -5 : -1, 0, 100);
        else changed = false;
        break;
    // CIRCLE alternates between 0 and 1; a higher value from the file goes to 0 or 1, e.g. 3
    // becomes 0.
    case 13: if (circle) s.repeatmode = (s.repeatmode + 1) % 2; else changed = false; break;
    // The zoom steps through eight values in either direction.
    case 14: if (circle || cross) cycle(s.neszoom, 8, circle); else changed = false; break;
    // Defaults count as a change, so the viewer is updated with them.
    case 15: if (circle) initViewerDefaults(); else changed = false; break;
    case 16: if (circle) toggle(s.bgplay_enable); else changed = false; break;
    default: changed = false; break;
    }
    if (changed) applyViewer();
    return changed;
}

void viewerRow(int row, char* out, size_t size) {
    const Settings& s = *setting;
    static const int kRepeat[] = {MSG_OFF, MSG_REPEAT, MSG_REPEAT_ALL, MSG_RANDOM, MSG_SHUFFLE};
    static const int kOffset[] = {MSG_LEFT_TOP, MSG_TOP,         MSG_RIGHT_TOP, MSG_LEFT,        MSG_CENTER,
                                  MSG_RIGHT,    MSG_LEFT_BOTTOM, MSG_BOTTOM,    MSG_RIGHT_BOTTOM};
    switch (row) {
    case 1: std::snprintf(out, size, "%s: %s", message(MSG_DISPLAY_LINE_NUMBER_IN), onOff(s.linenumber)); break;
    case 2: std::snprintf(out, size, "%s: %d", message(MSG_WIDTH_OF_TAB_IN), s.tabmode); break;
    case 3: std::snprintf(out, size, "%s: %s", message(MSG_DISPLAY_RETURN_AND_TAB), onOff(s.chardisp)); break;
    case 4: std::snprintf(out, size, "%s: %s", message(MSG_AUTO_NEW_LINE_IN), onOff(s.autowrap)); break;
    case 5: std::snprintf(out, size, "%s: %s", message(MSG_FULLSCREEN_MODE_IN_IMAGE), onOff(s.fullscreen)); break;
    case 6: std::snprintf(out, size, "%s: %s", message(MSG_DO_NOT_RESIZE_IN), onOff(s.imageresize)); break;
    case 7: std::snprintf(out, size, "%s: %s", message(MSG_AUTO_EXPAND_OF_TEK), onOff(s.autodecode)); break;
    case 8:
        std::snprintf(out, size, "%s: %s", message(MSG_SCREEN_ASPECT_RATIO_OF), message(s.sdtv_aspect ? MSG_16_9 : MSG_4_3));
        break;
    case 9: std::snprintf(out, size, "%s: %s", message(MSG_APPLY_THE_PIXEL_ASPECT), onOff(s.pixel_aspect)); break;
    case 10: std::snprintf(out, size, "%s: %s", message(MSG_AUTOMATIC_ANIMATION_OF_IMAGE), onOff(s.autoanimation)); break;
    case 11: std::snprintf(out, size, "%s: %s", message(MSG_DEFAULT_DISPLAY_AREA_OF), word(kOffset, 9, s.imageoffset)); break;
    case 12: std::snprintf(out, size, "%s: %d", message(MSG_DEFAULT_VOLUME_IN_AUDIO), s.defaultvolume); break;
    case 13: std::snprintf(out, size, "%s: %s", message(MSG_DEFAULT_REPEAT_MODE_IN), word(kRepeat, 5, s.repeatmode)); break;
    case 14: std::snprintf(out, size, "%s: %d", message(MSG_DEFAULT_ZOOM_MODE_IN), s.neszoom); break;
    case 15: std::snprintf(out, size, "%s", message(MSG_VIEWER_SETTING_INIT)); break;
    case 16: std::snprintf(out, size, "%s: %s", message(MSG_ENABLE_BACKGROUND_PLAYING_OF), onOff(s.bgplay_enable)); break;
    default: break;
    }
}

// ---- MISC SETTING ----

void applyLanguage() {
    // Messages are refilled first, then the text viewer is told the language, then the screen
    // redrawn in it.
    fillMessages(setting->language);
    setTextLanguage(setting->language);
    setRedraw();
}

// Brightness stays within -128..128, 8 per press with SQUARE held; L1 sets the reset value the
// caller gives. Any change rebuilds the wallpaper.
bool brightnessKey(int32_t& v, uint16_t fresh, bool fast, int reset) {
    if (fresh & PAD_CIRCLE) stepWithin(v, fast ? 8 : 1, -128, 128);
    else if (fresh & PAD_CROSS) stepWithin(v, fast ? -8 : -1, -128, 128);
    else if (fresh & PAD_L1) v = reset;
    else return false;
    setupWallpaper(false);
    return true;
}

bool miscKey(int row, uint16_t fresh, bool fast) {
    Settings& s = *setting;
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS, square = fresh & PAD_SQUARE;
    switch (row) {
    case 1:
        if (!circle) return false;
        // Japanese switches to 0 and any other value to Japanese.
        s.language = s.language == LANGUAGE_JAPANESE ? 0 : LANGUAGE_JAPANESE;
        applyLanguage();
        return true;
    case 2: if (!circle) return false; toggle(s.disc_control); return true;
    case 3: if (!circle) return false; toggle(s.anyopen); return true;
    case 4: if (!circle) return false; toggle(s.anyregist); return true;
    case 5:
        if (circle) return choose(s.downloadpath, FILER_FOLDER);
        // SQUARE puts back a fixed folder on the memory card.
        if (square) { copyText(s.downloadpath, kSettingPath, "mc:/BOOT/"); return true; }
        return false;
    case 6: if (!circle) return false; toggle(s.screenshot); return true;
    case 7:
        if (circle) {
            // Nothing captured, or the same buttons as before, counts as no change.
            const uint32_t pad = captureButtons();
            setRedraw();
            if (!pad || pad == s.screenshotpad) return false;
            s.screenshotpad = pad;
            // The buttons just pressed must not take a screenshot or act on this screen.
            pads.fresh = 0;
            return true;
        }
        if (cross) { s.screenshotpad = 0; return true; }
        // SQUARE or L1 sets R3 as the trigger.
        if (fresh & (PAD_SQUARE | PAD_L1)) { s.screenshotpad = PAD_R3; return true; }
        return false;
    case 8:
        if (circle) return choose(s.screenshotpath, FILER_FOLDER);
        if (square) { copyText(s.screenshotpath, kSettingPath, "mc:/SYS-CONF/"); return true; }
        return false;
    case 9: if (!circle) return false; toggle(s.kbd_update); return true;
    case 10:
        if (!circle && !cross) return false;
        // The wallpaper use cycles through its three values and the wallpaper is rebuilt at once.
        cycle(s.wallpaper[0][0], 3, circle);
        setupWallpaper(false);
        return true;
    case 11:
        // The wallpaper is set up only when something was chosen; the comma expression then yields
        // true. CIRCLE picks an image file and CROSS a folder.
        if (circle) return choose(s.wallpaperpath, FILER_IMAGE) && (setupWallpaper(false), true);
        if (cross) return choose(s.wallpaperpath, FILER_FOLDER) && (setupWallpaper(false), true);
        if (square) { s.wallpaperpath[0] = 0; setupWallpaper(false); return true; }
        return false;
    case 12:
        if (!circle && !cross) return false;
        // Placement cycles through five values, CIRCLE forward and CROSS back.
        cycle(s.wallpaper[0][1], 5, circle);
        setupWallpaper(false);
        return true;
    // The screen brightness resets to 0 and the window brightness to -32.
    case 13: return brightnessKey(s.wallpaper[0][2], fresh, fast, 0);
    case 14: return brightnessKey(s.wallpaper[1][2], fresh, fast, -32);
    case 15:
        // CIRCLE shows a rebuilt preview and CROSS sets the wallpaper up from the settings again;
        // neither changes a setting, so false is returned.
        if (circle) setupWallpaper(true);
        else if (cross) setupWallpaper(false);
        return false;
    case 16:
        if (!circle) return false;
        // After the defaults the language and the wallpaper are applied again.
        initMiscDefaults();
        applyLanguage();
        setupWallpaper(false);
        return true;
    default:
        return false;
    }
}

void miscRow(int row, char* out, size_t size) {
    const Settings& s = *setting;
    static const int kWallpaper[] = {MSG_OFF_381, MSG_ON_ONLY_SCREEN, MSG_ON_SCREEN_AND_WINDOW};
    static const int kPlacement[] = {MSG_CENTERING, MSG_TILING, MSG_TOUCH_SCREEN_FROM_INSIDE,
                                     MSG_TOUCH_SCREEN_FROM_OUTSIDE, MSG_STRETCH_TO_SCREEN};
    // Used only by row 7 for the trigger's button names.
    char names[80];
    switch (row) {
    case 1:
        std::snprintf(out, size, "%s: %s", message(MSG_LANGUAGE),
                      message(s.language == LANGUAGE_JAPANESE ? MSG_242 : MSG_ENGLISH));
        break;
    case 2: std::snprintf(out, size, "%s: %s", message(MSG_DISC_CONTROL), onOff(s.disc_control)); break;
    case 3: std::snprintf(out, size, "%s: %s", message(MSG_AUTOMATIC_LOOK_ON_VIEWER), onOff(s.anyopen)); break;
    case 4: std::snprintf(out, size, "%s: %s", message(MSG_ANY_FILE_REGIST_TO), onOff(s.anyregist)); break;
    case 5: std::snprintf(out, size, "%s: %s", message(MSG_DEFAULT_DOWNLOAD_DIR), s.downloadpath); break;
    case 6: std::snprintf(out, size, "%s: %s", message(MSG_USE_SCREENSHOT), onOff(s.screenshot)); break;
    case 7:
        padText(s.screenshotpad, names, sizeof names);
        std::snprintf(out, size, "%s: %s", message(MSG_SCREENSHOT_TRIGGER), names);
        break;
    case 8: std::snprintf(out, size, "%s: %s", message(MSG_SCREENSHOT_DIR), s.screenshotpath); break;
    case 9: std::snprintf(out, size, "%s: %s", message(MSG_VIRTUAL_KEYBOARD_DATA_WRITE), onOff(s.kbd_update)); break;
    case 10: std::snprintf(out, size, "%s: %s", message(MSG_USE_WALLPAPER), word(kWallpaper, 3, s.wallpaper[0][0])); break;
    case 11: std::snprintf(out, size, "%s: %s", message(MSG_BACKGROUND_IMAGE_FILE), s.wallpaperpath); break;
    case 12: std::snprintf(out, size, "%s: %s", message(MSG_BACKGROUND_MODE), word(kPlacement, 5, s.wallpaper[0][1])); break;
    case 13: std::snprintf(out, size, "%s: %d", message(MSG_BRIGHTNESS_OF_SCREEN), s.wallpaper[0][2]); break;
    case 14: std::snprintf(out, size, "%s: %d", message(MSG_BRIGHTNESS_OF_WINDOW), s.wallpaper[1][2]); break;
    case 15: std::snprintf(out, size, "%s", message(MSG_PREVIEW)); break;
    case 16: std::snprintf(out, size, "%s", message(MSG_MISC_SETTING_INIT)); break;
    default: break;
    }
}

// ---- The screens ----

// Help line kinds: what a row's keys do.
enum Help : char {
    H_UP = 'u',       // "○:Up △:Up" (the ".." row)
    H_CHANGE = 'c',   // "○:Change △:Up"
    H_CLEAR = 'x',    // "○:Change ×:Clear △:Up" (paths, pads, cleared values)
    H_EDIT = 'e',     // "○:Edit ×:Clear △:Up" (typed texts)
    H_CYCLE = 'n',    // "○:Next ×:Prev △:Up"
    H_STEP = 's',     // "○:Add ×:Sub +□:Fast △:Up"
    H_STEP1 = 'a',    // "○:Add ×:Sub □:Default △:Up"
    H_OK = 'o',       // "○:OK △:Up" (INIT rows, presets)
    H_DETAIL = 'd',   // "○:Change □:Detail △:Up"
    H_SHIFT = 'l',    // "○:Add ×:Sub L1:Default △:Up"
    H_PRESET = 'p',   // "○:Change □:Default △:Up"
};

// Describes one settings screen for runScreen and the exported configRows, configKey and
// configRowText.
struct ScreenDef {
    int title;   // message
    // Counts the ".." row 0 too, so rows is also the length of help.
    int rows;
    // Returns true when the key changed a setting; fast is true while SQUARE is held.
    bool (*key)(int row, uint16_t fresh, bool fast);
    void (*text)(int row, char* out, size_t size);
    const char* help;   // a Help kind per row
};

// Indexed by the CFG_* screen numbers, so the order must match them. Each help string starts with
// 'u' for the ".." row.
constexpr ScreenDef kScreens[CFG_SCREENS] = {
    {MSG_BUTTON_SETTING, 14, buttonKey, buttonRow, "uscccxexxxxxxo"},
    {MSG_FILER_SETTING, 16, filerKey, filerRow, "uccccccxcccnccco"},
    {MSG_SCREEN_SETTING, 10, screenKey, screenRow, "udaaccllco"},
    {MSG_COLOR_SETTING, 16, colorKey, colorRow, "usssssssssssssso"},
    {MSG_FONT_SETTING, 13, fontKey, fontRow, "uxxccaacaaaao"},
    {MSG_DEVICE_SETTING, 17, deviceKey, deviceRow, "ucxcxacxaxeseocxe"},
    {MSG_VIEWER_SETTING, 17, viewerKey, viewerRow, "ucncccnccccnscnoc"},
    {MSG_MISC_SETTING, 17, miscKey, miscRow, "uccccpcxpcnxnssco"},
};

// Checked while compiling: every help string must have exactly one letter per row.
constexpr bool everyRowHasHelp() {
    for (const ScreenDef& d : kScreens)
        if (std::char_traits<char>::length(d.help) != static_cast<size_t>(d.rows)) return false;
    return true;
}
static_assert(everyRowHasHelp());

void rowHelp(ListScreen& s, int screenIndex, int row) {
    const char* up = message(MSG_UP);
    const char* kinds = kScreens[screenIndex].help;
    // A row outside the help string falls back to the Change help.
    const char kind = row >= 0 && row < static_cast<int>(std::strlen(kinds)) ? kinds[row] : static_cast<char>(H_CHANGE);
    switch (kind) {
    // On the ".." row CIRCLE does the same as TRIANGLE, so both read Up.
    case H_UP: listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s", up, up); break;
    case H_CLEAR:
        listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s " KORU_TRIANGLE ":%s", message(MSG_CHANGE), message(MSG_CLEAR), up);
        break;
    case H_EDIT:
        listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s " KORU_TRIANGLE ":%s", message(MSG_EDIT_382), message(MSG_CLEAR), up);
        break;
    case H_CYCLE:
        listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s " KORU_TRIANGLE ":%s", message(MSG_NEXT), message(MSG_PREV), up);
        break;
    case H_STEP:
        listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s +" KORU_SQUARE ":%s " KORU_TRIANGLE ":%s", message(MSG_ADD),
                 message(MSG_SUB), message(MSG_FAST), up);
        break;
    case H_STEP1:
        listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s " KORU_SQUARE ":%s " KORU_TRIANGLE ":%s", message(MSG_ADD),
                 message(MSG_SUB), message(MSG_DEFAULT), up);
        break;
    case H_OK: listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s", message(MSG_OK), up); break;
    case H_SHIFT:
        listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s L1:%s " KORU_TRIANGLE ":%s", message(MSG_ADD), message(MSG_SUB),
                 message(MSG_DEFAULT), up);
        break;
    case H_PRESET:
        listHelp(s, KORU_CIRCLE ":%s " KORU_SQUARE ":%s " KORU_TRIANGLE ":%s", message(MSG_CHANGE), message(MSG_DEFAULT), up);
        break;
    case H_DETAIL:
        listHelp(s, KORU_CIRCLE ":%s " KORU_SQUARE ":%s " KORU_TRIANGLE ":%s", message(MSG_CHANGE),
                 message(MSG_DETAIL_388), up);
        break;
    // Covers H_CHANGE and any letter not handled above.
    default: listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s", message(MSG_CHANGE), up); break;
    }
}

// One of the eight screens: its keys, rows and help line from kScreens.
class SettingRows final : public ListRows {
public:
    explicit SettingRows(int index) : index_(index) {}

    // On the colour rows LEFT and RIGHT pick the component, running on into the next or
    // previous row.
    bool move(ListScreen& s, uint16_t fresh) override {
        // Only rows 1 to 13 of COLOR SETTING take LEFT and RIGHT; anywhere else false is returned.
        const bool colourRow = index_ == CFG_COLOR && s.selected >= 1 && s.selected <= 13;
        if (!colourRow || !(fresh & (PAD_LEFT | PAD_RIGHT))) return false;
        if (fresh & PAD_RIGHT) {
            // Example: B on row 4 with RIGHT goes to R on row 5; from B on row 13 it goes on to
            // row 14 with component 0.
            if (++g_cfg.component > 2) {
                g_cfg.component = 0;
                ++s.selected;
            }
        } else if (--g_cfg.component < 0) {
            // LEFT from R moves to B of the row above; on row 1 it stays on R of row 1.
            g_cfg.component = s.selected > 1 ? 2 : 0;
            if (s.selected > 1) --s.selected;
        }
        return true;
    }

    ListStep act(ListScreen& s, uint16_t fresh) override {
        // Any fresh key clears the word, so the usual title comes back on the next show.
        if (fresh) g_cfg.word = nullptr;
        const ScreenDef& def = kScreens[index_];
        // The ".." row passes no key to the screen except L3 on COLOR SETTING. The key's result is
        // not used; the list always stays open.
        if (fresh && s.selected > 0) def.key(s.selected, fresh, (pads.pressed & PAD_SQUARE) != 0);
        else if (fresh & PAD_L3 && index_ == CFG_COLOR) def.key(s.selected, fresh, false);
        return LIST_STAY;
    }

    void show(ListScreen& s) override {
        // Set before the texts are built so colorRow marks the selected row.
        g_cfg.row = s.selected;
        // Every row text, ".." included, is built again on each show.
        for (int r = 0; r < s.count; ++r) configRowText(index_, r, s.rows[r], sizeof s.rows[r]);
        // A word from the last key replaces the title until the next key.
        if (g_cfg.word)
            listTitle(s, "%s", g_cfg.word);
        else
            listTitle(s, "CONFIG/%s", message(kScreens[index_].title));
        rowHelp(s, index_, s.selected);
    }

private:
    int index_;
};

void runScreen(int index) {
    ListScreen& s = g_lists.setting;
    // The row count comes from kScreens; the word and the colour component start afresh each time
    // a screen opens.
    listStart(s, kScreens[index].rows);
    g_cfg.word = nullptr;
    g_cfg.component = 0;
    SettingRows rows(index);
    listRun(s, rows);
    // After BUTTON SETTING closes the settings are kept reachable from the launcher.
    if (index == CFG_BUTTON) keepConfigReachable();
}

}  // namespace

int configRows(int screenIndex) {
    // An unknown screen has 0 rows.
    return screenIndex >= 0 && screenIndex < CFG_SCREENS ? kScreens[screenIndex].rows : 0;
}

bool configKey(int screenIndex, int row, uint16_t fresh, bool fast) {
    // Row 0 and rows past the end take no keys.
    if (screenIndex < 0 || screenIndex >= CFG_SCREENS || row < 1 || row >= kScreens[screenIndex].rows) return false;
    return kScreens[screenIndex].key(row, fresh, fast);
}

void configRowText(int screenIndex, int row, char* out, size_t size) {
    // Nothing is written when size is 0; otherwise out is always left a terminated string, empty
    // for a bad screen or row.
    if (!size) return;
    out[0] = 0;
    if (screenIndex < 0 || screenIndex >= CFG_SCREENS || row < 0 || row >= kScreens[screenIndex].rows) return;
    if (row == 0) {
        copyText(out, size, "..");
        return;
    }
    kScreens[screenIndex].text(row, out, size);
}

int configEntry() { return g_cfg.entry; }
// Out-of-range entries are clamped to the first or last entry.
void setConfigEntry(int entry) { g_cfg.entry = std::clamp(entry, 0, kLauncherEntries - 1); }

uint32_t captureButtons() {
    // The prompt stays on screen while the loop waits.
    showProgress(message(MSG_PUSH_THE_BUTTON_S));
    uint32_t combination = 0;
    // -1 means the countdown has not begun, so waiting before the first press never ends the
    // capture.
    int window = -1;   // no press yet
    for (;;) {
        platform::waitVblank();
        readPads();
        // Only new presses count; a button merely held adds nothing and does not restart the
        // countdown.
        const uint16_t fresh = pads.fresh;
        if (fresh & kArrows) return 0;
        if (fresh) {
            // Each new press joins the combination and restarts the window.
            combination |= fresh;
            window = kCaptureWindow;
        } else if (window > 0 && --window == 0) {
            return combination;
        }
    }
}

void buttonSetting() { runScreen(CFG_BUTTON); }
void filerSetting() { runScreen(CFG_FILER); }
void screenSetting() { runScreen(CFG_SCREEN); }
void colorSetting() { runScreen(CFG_COLOR); }
void fontSetting() { runScreen(CFG_FONT); }
void deviceSetting() { runScreen(CFG_DEVICE); }
void viewerSetting() { runScreen(CFG_VIEWER); }
void miscSetting() { runScreen(CFG_MISC); }

namespace {

// The menu: the eight screens, OK writes the settings file, CANCEL puts the record as it was
// when the menu opened back in effect.
class MenuRows final : public ListRows {
public:
    // The eight screen rows come first, so OK is 8, CANCEL 9 and ROWS 10.
    enum { ROW_OK = 8, ROW_CANCEL = 9, ROWS };

    // message is the caller's buffer, handed to SaveConfig on OK and emptied on CANCEL; backup is
    // the record copied when the menu opened.
    MenuRows(char* message, Settings* backup) : message_(message), backup_(backup) {}

    ListStep act(ListScreen& s, uint16_t fresh) override {
        if (!(fresh & PAD_CIRCLE)) return LIST_STAY;
        // The order matches the row labels in show, row i opening screen i.
        void (*const screens[])() = {buttonSetting, filerSetting, screenSetting, colorSetting,
                                     fontSetting,   deviceSetting, viewerSetting, miscSetting};
        if (s.selected < ROW_OK) {
            screens[s.selected]();
            return LIST_STAY;
        }
        if (s.selected == ROW_OK) {
            // The backup is freed before saving, since the current record is what OK keeps.
            platform::release(backup_);
            SaveConfig(message_);
            // The line margin and the wallpaper are set again from the record just saved.
            setFontMetric(FONT_LINE_MARGIN, setting->line_margin);
            setupWallpaper(false);
            return LIST_LEAVE;
        }
        *setting = *backup_;
        platform::release(backup_);
        fillMessages(setting->language);
        setTextLanguage(setting->language);
        reloadFonts();
        applyModeAdjust();
        vmode(setting->tvmode);
        setFlickerAlpha(setting->flicker_alpha);
        applyViewer();
        setupWallpaper(false);
        // An empty message marks that nothing was saved.
        message_[0] = 0;
        return LIST_LEAVE;
    }

    void show(ListScreen& s) override {
        static const int kRows[] = {MSG_BUTTON_SETTING, MSG_FILER_SETTING, MSG_SCREEN_SETTING, MSG_COLOR_SETTING,
                                    MSG_FONT_SETTING,   MSG_DEVICE_SETTING, MSG_VIEWER_SETTING, MSG_MISC_SETTING};
        for (int i = 0; i < ROW_OK; ++i) listRow(s, i, "%s", message(kRows[i]));
        listRow(s, ROW_OK, "%s", message(MSG_OK));
        listRow(s, ROW_CANCEL, "%s", message(MSG_CANCEL));
        listHelp(s, KORU_CIRCLE ":%s", message(MSG_OK));
    }

private:
    char* message_;
    Settings* backup_;
};

}  // namespace

void configMenu(char* message) {
    // The whole record is copied so CANCEL can bring it back; if memory runs out, an out-of-memory
    // message goes to the caller's buffer, which must hold kSettingPath bytes, and the menu does
    // not open.
    Settings* backup = static_cast<Settings*>(platform::allocate(sizeof(Settings)));
    if (!backup) {
        copyText(message, kSettingPath, koru::message(MSG_OUT_OF_MEMORY));
        return;
    }
    *backup = *setting;
    // The state starts afresh each time, so clipboards, the entry index and the preset step do not
    // carry over.
    g_cfg = ConfigState{};
    platform::dbgprintf("config: menu open\n");
    ListScreen& s = g_lists.menu;
    // Ten rows, with 8 and 9 as OK and CANCEL; START and TRIANGLE are passed as the menu's keys.
    listStartOkCancel(s, MenuRows::ROWS, MenuRows::ROW_OK, MenuRows::ROW_CANCEL, PAD_START | PAD_TRIANGLE);
    listTitle(s, "CONFIG/");
    MenuRows rows(message, backup);
    listRun(s, rows);
}

void resetConfigScreens() {
    // Both the shared state and every list, the pad text buffer included, go back to zero.
    g_cfg = ConfigState{};
    g_lists = ConfigLists{};
}

}  // namespace koru
