// The launcher: the home screen. It shows the launcher entries and a countdown, starts the
// DEFAULT entry when the countdown runs out, starts the entry bound to a pressed button
// combination, and lists the entries (mode 1) or the built-in commands (mode 2).
#pragma once

#include "device/misc.h"
#include "settings/settings.h"

#include <cstddef>
#include <cstdint>

namespace koru {

constexpr int kLauncherCommands = kMiscListed;   // the MISC/ table's listed commands
constexpr int kLauncherRowsMax = 36;
// A row: the 14-column label and an entry's text (its title, or up to five paths joined).
constexpr int kLauncherRowText = 14 + kLauncherPaths * (kSettingPath + 2) + 1;


// State of the home screen; lives as long as the loop.
struct LauncherState {
    int mode;             // 0 home screen, 1 entry list, 2 command list
    int selection;        // selected row in modes 1 and 2
    int top;              // first visible row
    int rowCount;
    char rows[kLauncherRowsMax][kLauncherRowText];
    int rowEntry[kLauncherRowsMax];   // modes 0 and 1: the entry behind a row, -1 the countdown row
    int countdown;        // frames left
    bool stopped;         // countdown stopped (by a press, after the DEFAULT entry ran, or none)
    bool defaultPresent;  // entry 0 has a first path
    int lastSeconds;      // seconds shown last, to notice a change
    int lastDiscType;     // -1 before the first look at the disc
    char lastStatus[512]; // status line drawn last: a changed text is drawn on every buffer
};

// Sets up the state from the settings: mode 0, countdown frame rate x (timeout + 1),
// running when the DEFAULT entry is present.
void launcherInit(LauncherState& state);
// One pass of the loop (one frame, or more while a combination is collected or a started
// tool runs).
void launcherStep(LauncherState& state);
// The launcher loop. Never returns.
[[noreturn]] void launcher();

// Label column of an entry row (14 columns): "     DEFAULT: " for entry 0, the entry's
// buttons ("+"-joined, cut to 12 columns, right-aligned) and ": ", or 14 blanks.
void launcherLabel(int entry, uint32_t pad, char* out, size_t size);
// Text of an entry row after its label: the title, or its first path (every non-empty
// path with `displayAll`) joined by ", ", each cut to its file name without extension with
// `onlyFilename`.
void launcherEntryText(const LauncherEntry& entry, bool displayAll, bool onlyFilename, char* out,
                       size_t size);

}  // namespace koru
