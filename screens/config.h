// The settings menu ("MISC/CONFIG") and its eight screens. Every screen edits the live
// settings record, so colours, fonts and the screen position change at once; the menu keeps
// a copy for CANCEL and writes the settings file on OK.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

enum ConfigScreen : int {
    CFG_BUTTON = 0,
    CFG_FILER,
    CFG_SCREEN,
    CFG_COLOR,
    CFG_FONT,
    CFG_DEVICE,
    CFG_VIEWER,
    CFG_MISC,
    CFG_SCREENS,
};

// The settings menu; returns after OK or CANCEL with the result in `message` (the status line).
void configMenu(char* message);

// The menu and its screens back to their power-on state (console reset): the entry edited,
// the clipboards, the preset and the screens' lists cleared.
void resetConfigScreens();

// The screens; each returns when the user leaves it.
void buttonSetting();
void filerSetting();
void screenSetting();
void colorSetting();
void fontSetting();
void deviceSetting();
void viewerSetting();
void miscSetting();

// Rows of a screen, ".." included.
int configRows(int screen);
// One key on one row, as the screen handles it: the value steps, toggles, wrap-arounds and
// defaults (keys that open another screen, the keyboard or the file browser do so too).
// `fast`: SQUARE held. Returns true when something changed.
bool configKey(int screen, int row, uint16_t fresh, bool fast);
// The text of a row as the screen shows it.
void configRowText(int screen, int row, char* out, size_t size);

// Captures a button combination: every fresh press is added and starts an 8-frame window
// again; the capture ends when a window passes without a press. Returns the combination, or
// 0 when an arrow key was pressed (the capture is dropped at once).
uint32_t captureButtons();

// The launcher entry BUTTON SETTING edits (0 to 31) and the next colour preset (0 to 4),
// as the screens leave them.
int configEntry();
void setConfigEntry(int entry);

}  // namespace koru
