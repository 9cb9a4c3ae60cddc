// The launcher: home screen, entry list and command list; hands paths to the boot
// dispatcher.
#include "launcher/menu.h"

#include "core/boot.h"
#include "core/pads.h"
#include "device/misc.h"
#include "ui/padnames.h"
#include "core/path.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "launcher/booting.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr uint16_t kArrows = PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT;
constexpr int kLabelColumns = 12;
constexpr int kFirstCollectFrames = 8;   // frames to wait for a second button
constexpr int kNextCollectFrames = 10;   // after each addition (9 more frames)

// Frames per second of the current mode (never 0, so the countdown can divide by it).
int rate() { return frameRate > 0 ? frameRate : 60; }

bool hasFirstPath(const LauncherEntry& e) { return e.paths[0][0] != 0; }

// a + b into out, cut to fit.
void append(char* out, size_t size, const char* text) {
    const size_t used = std::strlen(out);
    if (used + 1 < size) copyText(out + used, size - used, text);
}

// The file name of a path without its extension.
void shortName(const char* path, char* out, size_t size) {
    const char* slash = std::strrchr(path, '/');
    copyText(out, size, slash ? slash + 1 : path);
    if (char* dot = std::strrchr(out, '.')) *dot = 0;
}

// ---- Rows ----

void buildRows(LauncherState& s) {
    s.rowCount = 0;
    if (s.mode == 2) {
        for (int i = 0; i < kLauncherCommands; ++i) {
            const char* command = kMiscCommands[i].path;
            if (setting->only_filename) {
                const char* slash = std::strrchr(command, '/');
                if (slash) command = slash + 1;
            }
            std::snprintf(s.rows[i], sizeof s.rows[i], "%14s%s", "", command);
            s.rowEntry[i] = -1;
        }
        s.rowCount = kLauncherCommands;
        return;
    }
    if (s.defaultPresent) {
        if (!s.stopped && s.mode == 0)
            std::snprintf(s.rows[0], sizeof s.rows[0], "     TIMEOUT: %d", s.countdown / rate());
        else
            copyText(s.rows[0], sizeof s.rows[0], "     TIMEOUT: -");
        s.rowEntry[0] = -1;
        s.rowCount = 1;
    }
    for (int e = 0; e < kLauncherEntries && s.rowCount < kLauncherRowsMax; ++e) {
        const LauncherEntry& entry = setting->launcher[e];
        if (!hasFirstPath(entry)) continue;
        char* row = s.rows[s.rowCount];
        launcherLabel(e, entry.pad, row, kLauncherRowText);
        const size_t used = std::strlen(row);
        launcherEntryText(entry, setting->displayallelf != 0, setting->only_filename != 0, row + used,
                          kLauncherRowText - used);
        s.rowEntry[s.rowCount++] = e;
    }
}

// ---- Starting ----

// Hands every path of an entry to the dispatcher in order; empty paths return at once.
void startEntry(int e) {
    for (int p = 0; p < kLauncherPaths; ++p) booting(setting->launcher[e].paths[p]);
}

// Collects the buttons pressed within a few frames of the first and starts every entry
// bound to exactly that combination.
void collectCombination(uint16_t first) {
    uint16_t combination = first;
    int counter = kFirstCollectFrames;
    while (counter > 0) {
        platform::waitVblank();
        readPads();
        if (pads.fresh && !(pads.fresh & kArrows)) {
            combination |= pads.fresh;
            counter = kNextCollectFrames;
        }
        --counter;
    }
    // The DEFAULT entry belongs to the countdown and is never matched.
    for (int e = 1; e < kLauncherEntries; ++e) {
        if (setting->launcher[e].pad != combination || !hasFirstPath(setting->launcher[e])) continue;
        startEntry(e);
        setRedraw();
    }
}

// ---- Drawing ----

void drawRows(LauncherState& s) {
    clearScreen(backgroundColour());
    const int visible = listRows() > 0 ? listRows() : 1;
    if (s.selection >= s.rowCount) s.selection = s.rowCount - 1;
    if (s.selection < 0) s.selection = 0;
    if (s.defaultPresent && s.selection == 1 && s.mode != 2) s.top = 0;
    if (s.selection < s.top) s.top = s.selection;
    if (s.selection >= s.top + visible) s.top = s.selection - visible + 1;
    if (s.rowCount > visible && s.top > s.rowCount - visible) s.top = s.rowCount - visible;
    if (s.top < 0) s.top = 0;

    for (int i = 0; i < visible && s.top + i < s.rowCount; ++i) {
        const int row = s.top + i;
        const bool selected = s.mode != 0 && row == s.selection;
        const uint32_t colour = selected ? highlightTextColour() : normalTextColour();
        drawString(s.rows[row], 2 * charPitch, topOffset + linePitch * (3 + i), colour);
    }
    if (s.rowCount > visible)
        drawScrollBar(screen.width - 2 * charPitch, listTop(), screen.width - charPitch, lowerSeparator() - 1,
                      frameColour(), s.top, visible, s.rowCount);

    char help[160];
    if (s.mode == 0)
        copyText(help, sizeof help, message(MSG_PUSH_ANY_BUTTON_OR));
    else
        std::snprintf(help, sizeof help, "\x81\x9B:%s \x81\x7E:%s", message(MSG_OK), message(MSG_CANCEL));
    drawScreenFrame(statusLine, help);
}

// ---- Input ----

void actMode0(LauncherState& s, uint16_t fresh) {
    if (fresh & PAD_UP) {
        s.mode = 1;
        buildRows(s);
        s.selection = s.rowCount - 1;
    } else if (fresh & PAD_DOWN) {
        s.mode = 1;
        s.selection = s.defaultPresent ? 1 : 0;
    } else if (fresh & (PAD_LEFT | PAD_RIGHT)) {
        s.mode = 2;
        s.selection = 0;
    } else if (fresh) {
        collectCombination(fresh);
    }
}

void actMode1(LauncherState& s, uint16_t fresh) {
    buildRows(s);
    const int last = s.rowCount - 1;
    const int first = s.defaultPresent ? 1 : 0;
    if (fresh & PAD_UP) {
        --s.selection;
        if (s.selection < first) s.selection = last;
    } else if (fresh & PAD_DOWN) {
        ++s.selection;
        if (s.selection > last) s.selection = first;
    } else if (fresh & (PAD_LEFT | PAD_RIGHT)) {
        s.mode = 2;
        s.selection = 0;
    } else if (fresh & PAD_CROSS) {
        s.mode = 0;
    } else if (fresh & PAD_CIRCLE) {
        if (s.selection >= 0 && s.selection < s.rowCount && s.rowEntry[s.selection] >= 0)
            startEntry(s.rowEntry[s.selection]);
        s.mode = 0;
        setRedraw();
    }
}

void actMode2(LauncherState& s, uint16_t fresh) {
    if (fresh & PAD_UP) {
        s.selection = s.selection > 0 ? s.selection - 1 : kLauncherCommands - 1;
    } else if (fresh & PAD_DOWN) {
        s.selection = s.selection < kLauncherCommands - 1 ? s.selection + 1 : 0;
    } else if (fresh & (PAD_CROSS | PAD_LEFT | PAD_RIGHT)) {
        s.mode = 0;
    } else if (fresh & PAD_CIRCLE) {
        if (s.selection >= 0 && s.selection < kLauncherCommands) booting(kMiscCommands[s.selection].path);
        setRedraw();
    }
}

}  // namespace

// ---- Public ----

void launcherLabel(int entry, uint32_t pad, char* out, size_t size) {
    if (entry == 0) {
        copyText(out, size, "     DEFAULT: ");
        return;
    }
    if (pad == 0) {
        std::snprintf(out, size, "%14s", "");
        return;
    }
    char names[80] = "";
    padNames(pad, names, sizeof names);
    // Cut to 12 columns and right-aligned.
    std::snprintf(out, size, "%*.*s: ", kLabelColumns, kLabelColumns, names);
}

void launcherEntryText(const LauncherEntry& entry, bool displayAll, bool onlyFilename, char* out, size_t size) {
    if (size == 0) return;
    out[0] = 0;
    if (entry.title[0]) {
        copyText(out, size, entry.title);
        return;
    }
    for (int p = 0; p < kLauncherPaths; ++p) {
        const char* path = entry.paths[p];
        if (!path[0]) continue;
        if (p > 0 && !displayAll) break;
        char name[kSettingPath];
        if (onlyFilename)
            shortName(path, name, sizeof name);
        else
            copyText(name, sizeof name, path);
        append(out, size, name);
        append(out, size, ", ");
    }
    // Trailing separators and blanks go.
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == ',' || out[n - 1] == ' ')) out[--n] = 0;
}

void launcherInit(LauncherState& s) {
    s = LauncherState{};
    s.defaultPresent = hasFirstPath(setting->launcher[0]);
    s.countdown = rate() * (setting->timeout + 1);
    s.stopped = !s.defaultPresent;
    s.lastSeconds = -1;
    s.lastDiscType = -1;
    setRedraw();
}

void launcherStep(LauncherState& s) {
    // 1. Disc state, when the launcher keeps the disc stopped.
    if (setting->disc_control) {
        platform::cdStop();
        const int type = platform::cdGetDiscType();
        writeDiscState(type);
        if (type != s.lastDiscType) setRedraw();
        s.lastDiscType = type;
    }

    // 2. Pads: any press stops the countdown.
    waitPadReady(0, 0);
    readPads();
    const uint16_t fresh = pads.fresh;
    if (fresh) {
        s.stopped = true;
        setRedraw();
    }

    // 3. Act by mode.
    if (fresh) {
        if (s.mode == 0)
            actMode0(s, fresh);
        else if (s.mode == 1)
            actMode1(s, fresh);
        else
            actMode2(s, fresh);
    }

    // 4. Rows. 5. A change of the seconds shown asks for a redraw.
    buildRows(s);
    const int seconds = s.stopped ? -1 : s.countdown / rate();
    if (seconds != s.lastSeconds) setRedraw();
    s.lastSeconds = seconds;

    // A tool or a failed start may have rewritten the status line (and the disc state
    // rewrites it every frame): a changed text is drawn on every buffer, never on one.
    if (std::strcmp(statusLine, s.lastStatus) != 0) {
        copyText(s.lastStatus, sizeof s.lastStatus, statusLine);
        setRedraw();
    }

    // 6. Draw only after a change; otherwise wait for the next blank.
    if (needRedraw()) drawRows(s);
    present();

    // 7. Countdown.
    if (!s.stopped && s.defaultPresent && s.countdown / rate() == 0) {
        startEntry(0);
        s.stopped = true;
        setRedraw();
    } else if (!s.stopped) {
        --s.countdown;
    }
}

void launcher() {
    static LauncherState state;
    launcherInit(state);
    for (;;) launcherStep(state);
}

}  // namespace koru
