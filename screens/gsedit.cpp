// The screen configuration tool and its mode editor.
#include "screens/gsedit.h"

#include "core/pads.h"
#include "core/path.h"
#include "display/draw.h"
#include "display/font.h"
#include "ui/keyboard.h"
#include "settings/message.h"
#include "viewer/wallpaper.h"
#include "platform/platform.h"
#include "display/adjust.h"
#include "settings/gsconfig.h"
#include "ui/listscreen.h"
#include "settings/settings.h"
#include "settings/videomode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace koru {

bool gsLiveApply = false;

namespace {

// Width and height steps wrap between kSizeMin and the current limit, and kSizeMax caps that limit
// whatever the base mode allows.
constexpr int kSizeMin = 128;
constexpr int kSizeMax = 2048;
// Records below this number are never written by the editor: editorWriteTrial returns early and L1
// stops here. Record 0 holds the trial and records 1 to 5 serve as bases.
constexpr int kFirstWritable = 6;

// Indexed by ModeEditor::buffer: 0 OFF, 1 ON, 2 FRAME, 3 FRAME2x. editorRows masks the index with
// 3 so it stays inside the table.
const char* const kBufferWords[4] = {"OFF", "ON", "FRAME", "FRAME2x"};

// A base outside 1 to 5 falls back to record 1, so callers always get a real table entry.
const VideoMode& baseOf(const ModeEditor& e) { return videoModes[e.base >= 1 && e.base <= 5 ? e.base : 1]; }

// Rounds up to a multiple of step, e.g. roundUp(650, 64) = 704 and roundUp(640, 64) = 640.
int roundUp(int v, int step) { return (v + step - 1) / step * step; }

}  // namespace

// Clears every field first, so names, buffers and sizes from an earlier session never carry over.
// Base record 2 is chosen when the console region is 'E', else record 1.
void editorInit(ModeEditor& e) {
    e = ModeEditor{};
    e.base = platform::romRegion() == 'E' ? 2 : 1;
    e.target = TARGET_NORMAL;
    e.width[TARGET_NORMAL] = 640;
    e.height[TARGET_NORMAL] = 448;
    for (int t : {TARGET_FULL, TARGET_MAGNIFY}) {
        e.width[t] = 720;
        e.height[t] = 480;
    }
    e.depth = platform::GS_PSM_CT32;
    e.buffer = 1;
    e.destination = kFirstWritable;
}

// The base's full width times its horizontal magnification, capped at 2048; e.g. fullWidth 640
// with magX 3 gives 2560, so the limit is 2048.
int editorMaxWidth(const ModeEditor& e) {
    const VideoMode& b = baseOf(e);
    return std::min(kSizeMax, b.fullWidth * (b.magX + 1));
}

// FRAME2x (buffer 3) doubles the room; e.g. fullHeight 448, magY 0 and buffer 3 give 896.
int editorMaxHeight(const ModeEditor& e) {
    const VideoMode& b = baseOf(e);
    const int h = b.fullHeight * (b.magY + 1) * (e.buffer == 3 ? 2 : 1);
    return std::min(kSizeMax, h);
}

void editorFitLimits(ModeEditor& e) {
    // Bases 3 to 5 offer no FRAME2x. The buffer must be lowered before the limits are read,
    // because the height limit depends on it.
    if (e.base >= 3 && e.buffer > 2) e.buffer = 2;
    const int maxW = editorMaxWidth(e), maxH = editorMaxHeight(e);
    // Only shrinks sizes that are over the limit, and does so for all three targets, not just the
    // one being edited.
    for (int t = 0; t < 3; ++t) {
        e.width[t] = std::min(e.width[t], maxW);
        e.height[t] = std::min(e.height[t], maxH);
    }
}

// Estimates memory for the edited target only: width rounded to 64, height halved in the FRAME
// modes, rounded to 32 (depth 0) or 64, times 4 - depth bytes, doubled with any buffer. Example:
// 640x448, depth 0, buffer 1 gives 640*448*4*2 = 2,293,760 bytes = 2240 KB.
int editorVramKB(const ModeEditor& e) {
    const int width = roundUp(e.width[e.target], 64);
    int height = e.height[e.target];
    if (e.buffer >= 2) height /= 2;
    height = roundUp(height, e.depth == 0 ? 32 : 64);
    long bytes = static_cast<long>(width) * height * (4 - e.depth);
    if (e.buffer > 0) bytes *= 2;
    return static_cast<int>((bytes + 1023) / 1024);
}

// Fills record 0 from the base plus the working values. The FULL target takes the NORMAL size and
// instead sets screenSize at the end.
void editorBuildTrial(const ModeEditor& e) {
    const VideoMode& base = baseOf(e);
    VideoMode trial = base;
    const bool halve = e.buffer >= 2;
    const int t = e.target == TARGET_MAGNIFY ? TARGET_MAGNIFY : TARGET_NORMAL;
    trial.width = static_cast<uint16_t>(e.width[t]);
    trial.height = static_cast<uint16_t>(halve ? e.height[t] / 2 : e.height[t]);
    // FRAME2x uses a fixed magnification. Otherwise the ratio of the magnify size to the larger of
    // the normal and full sizes (or to itself when MAGNIFY is edited) decides it.
    if (e.buffer == 3) {
        trial.magX = 1;
        trial.magY = 0;
    } else {
        int w, h;
        if (e.target < TARGET_MAGNIFY) {
            w = std::max(e.width[TARGET_NORMAL], e.width[TARGET_FULL]);
            h = std::max(e.height[TARGET_NORMAL], e.height[TARGET_FULL]);
        } else {
            w = e.width[TARGET_MAGNIFY];
            h = e.height[TARGET_MAGNIFY];
        }
        // Guards the divisions below against a zero size.
        w = std::max(w, 1);
        h = std::max(h, 1);
        // Example: magnify width 720, base magX 3 and w = 720 give 720*4/720 = 4, so magX = 3. The
        // clamps keep magX in 0 to 15 and magY in 0 to 3.
        const int magX = std::clamp(e.width[TARGET_MAGNIFY] * (base.magX + 1) / w, 1, 16) - 1;
        const int magY = e.buffer < 2 ? std::clamp(e.height[TARGET_MAGNIFY] * (base.magY + 1) / h, 1, 4) - 1 : 0;
        trial.magX = static_cast<uint8_t>(magX);
        trial.magY = static_cast<uint8_t>(magY);
    }
    trial.doubleBuffer = e.buffer > 0 ? 1 : 0;
    // 16-bit colour turns dither on; 32-bit leaves the base's dither as it was.
    if (e.depth == platform::GS_PSM_CT16) trial.dither = 1;
    trial.psm = static_cast<uint8_t>(e.depth);
    // The inverse of editorLoadDestination: FRAME stores ffmode 1 and FRAME2x stores ffmode 2, and
    // their heights are stored halved.
    trial.ffmode = static_cast<uint8_t>(e.buffer < 2 ? 0 : e.buffer - 1);
    trial.fullWidth = static_cast<uint16_t>(e.width[TARGET_FULL]);
    trial.fullHeight = static_cast<uint16_t>(halve ? e.height[TARGET_FULL] / 2 : e.height[TARGET_FULL]);
    copyText(trial.name, sizeof trial.name, e.name);
    // Put on screen only by editorShowTrial; everything else sees no record 0.
    trial.defined = 0;
    videoModes[0] = trial;
    // Selecting the FULL target is what marks the trial as full-screen.
    setting->gscfg[0].screenSize = e.target == TARGET_FULL ? 1 : 0;
}

// Copies record 0 as the last editorBuildTrial left it, so the trial must be rebuilt after every
// change, as EditorRows::act does. An empty name becomes e.g. "CFG (<base name>, 640x448)".
void editorWriteTrial(const ModeEditor& e) {
    const int n = e.destination;
    if (n < kFirstWritable || n >= kVideoModes) return;
    VideoMode record = videoModes[0];
    if (!record.name[0]) {
        char name[96];   // cut to the record's 63 characters
        std::snprintf(name, sizeof name, "CFG (%s, %dx%d)", baseOf(e).name, e.width[TARGET_NORMAL],
                      e.height[TARGET_NORMAL]);
        copyText(record.name, sizeof record.name, name);
    }
    record.defined = 1;
    videoModes[n] = record;
}

// Loads a base mode's values; the magnify target takes the base's full size, and buffer takes
// doubleBuffer, so FRAME modes are never loaded here.
void editorLoadBase(ModeEditor& e) {
    const VideoMode& b = baseOf(e);
    e.width[TARGET_NORMAL] = b.width;
    e.height[TARGET_NORMAL] = b.height;
    for (int t : {TARGET_FULL, TARGET_MAGNIFY}) {
        e.width[t] = b.fullWidth;
        e.height[t] = b.fullHeight;
    }
    e.depth = b.psm;
    e.buffer = b.doubleBuffer;
}

// Does nothing for an undefined record or one with width 0. The base becomes the first record from
// 1 to 5 with the same vmode, and stays unchanged when none matches.
void editorLoadDestination(ModeEditor& e) {
    const VideoMode& n = videoModes[e.destination];
    if (!n.defined || n.width == 0) return;
    const int oldBase = e.base;
    for (int m = 1; m <= 5; ++m)
        if (videoModes[m].vmode == n.vmode) {
            e.base = m;
            break;
        }
    const VideoMode& b = baseOf(e);
    e.width[TARGET_NORMAL] = n.width;
    e.height[TARGET_NORMAL] = n.height;
    e.width[TARGET_FULL] = n.fullWidth;
    e.height[TARGET_FULL] = n.fullHeight;
    e.width[TARGET_MAGNIFY] = b.fullWidth;
    e.height[TARGET_MAGNIFY] = b.fullHeight;
    e.depth = n.psm;
    e.buffer = n.doubleBuffer;
    // Heights were stored halved for FRAME modes, so they are doubled back and buffer is rebuilt
    // as ffmode + 1.
    if (n.ffmode) {
        e.height[TARGET_NORMAL] *= 2;
        e.height[TARGET_FULL] *= 2;
        e.buffer = n.ffmode + 1;
    }
    // Limits are refitted only when the base changed, since only then can the loaded sizes exceed
    // them.
    if (e.base != oldBase) editorFitLimits(e);
}

// Rows match editorRows. The result is true only when the working values changed, so the caller
// rebuilds the trial; rows 10 and 11 act on whole records. Circle on row 1 opens the keyboard in
// EditorRows::act.
bool editorKey(ModeEditor& e, int row, uint16_t fresh, bool fast) {
    const bool circle = fresh & PAD_CIRCLE, cross = fresh & PAD_CROSS;
    switch (row) {
    case 1:
        if (cross && e.name[0]) {
            e.name[0] = 0;
            return true;
        }
        return false;
    case 2:
        if (!circle && !cross) return false;
        // Cycles 1 to 5: circle takes 5 to 1, and cross takes 1 to (1+3)%5+1 = 5 and 3 to 2.
        e.base = circle ? (e.base % 5) + 1 : (e.base + 3) % 5 + 1;
        editorFitLimits(e);
        return true;
    case 3:
        if (!circle && !cross) return false;
        e.target = circle ? (e.target + 1) % 3 : (e.target + 2) % 3;
        return true;
    case 4:
    case 5: {
        if (!circle && !cross) return false;
        const bool wide = row == 4;
        // Edits the width or height of the current target only.
        int& v = wide ? e.width[e.target] : e.height[e.target];
        const int limit = wide ? editorMaxWidth(e) : editorMaxHeight(e);
        const int step = fast ? 32 : wide ? 2 : 4;
        if (circle) {
            v += step;
            // Wraps instead of stopping, e.g. width 2048 + 2 = 2050 > 2048 becomes 128, and 128 -
            // 4 = 124 becomes the limit.
            if (v > limit) v = kSizeMin;
        } else {
            v -= step;
            if (v < kSizeMin) v = limit;
        }
        return true;
    }
    case 6:
        if (!circle) return false;
        e.depth = e.depth == platform::GS_PSM_CT32 ? platform::GS_PSM_CT16 : platform::GS_PSM_CT32;
        return true;
    case 7: {
        if (!circle) return false;
        const bool wasDouble = e.buffer == 3;
        // Cycles OFF, ON, FRAME and FRAME2x on bases 1 and 2, and the first three on bases 3 to 5.
        // Limits are refitted only when FRAME2x is entered or left, since only that changes the
        // height limit.
        e.buffer = (e.buffer + 1) % (e.base < 3 ? 4 : 3);
        if (wasDouble != (e.buffer == 3)) editorFitLimits(e);
        return true;
    }
    case 10:
        // The destination stays between kFirstWritable and the last record. Circle writes the
        // trial record there, which is why the row returns false.
        if (fresh & PAD_L1 && e.destination > kFirstWritable) --e.destination;
        if (fresh & PAD_R1 && e.destination < kVideoModes - 1) ++e.destination;
        if (circle) editorWriteTrial(e);
        return false;
    case 11:
        if (circle) {
            editorLoadBase(e);
            return true;
        }
        if (fresh & PAD_SQUARE) {
            editorLoadDestination(e);
            return true;
        }
        return false;
    default:
        return false;
    }
}

namespace {

// ---- Live apply ----

// The tool's state: its two lists, the editor's working values, the records as they were
// when the tool opened, and whether the trial is on screen. Brought back by resetGsConfigScreens.
struct GsScreens {
    ListScreen menuList;
    ListScreen editorList;
    ModeEditor editor;
    VideoMode kept[kVideoModes];
    bool trialShown;
};
// The one instance; resetGsConfigScreens value-initialises it.
GsScreens g_gs;

// Puts the trial record on screen; the first time with the live adjustments neutralised.
void showTrial() {
    // Font zoom, scaling, flicker control and bold are set only when no trial is on screen yet.
    if (!g_gs.trialShown) {
        setFontZoom(0, 0);
        fontScaling = 0;
        if (screen.flickerControl) setFlickerControl(0);
        setFontBold(setting->font_bold);
    }
    // The screen offset is zeroed on every showing, so the trial is shown without the user's
    // position shift.
    screen.screenX = 0;
    screen.screenY = 0;
    videoModes[0].defined = 1;
    vmode(0);
    g_gs.trialShown = true;
}

// Back to the mode in use when a trial was on screen.
void hideTrial() {
    // Record 0 is hidden even when no trial was shown. Only a shown trial needs the adjustments
    // and the mode in use brought back.
    videoModes[0].defined = 0;
    if (!g_gs.trialShown) return;
    g_gs.trialShown = false;
    applyModeAdjust();
    vmode(setting->tvmode);
}

void editorRows(ListScreen& s, const ModeEditor& e) {
    const VideoMode& dest = videoModes[e.destination];
    listRow(s, 0, "..");
    if (e.name[0])
        listRow(s, 1, "%s: %s", message(MSG_DISPLAY_NAME_331), e.name);
    else
        listRow(s, 1, "%s: (auto)", message(MSG_DISPLAY_NAME_331));
    listRow(s, 2, "%s: %s", message(MSG_VMODE), baseOf(e).name);
    // Indexed by target (NORMAL, FULL, MAGNIFY).
    const int targetWords[3] = {MSG_NORMAL, MSG_FULL, MSG_MAGNIFICATION_TARGET};
    listRow(s, 3, "%s: %s", message(MSG_EDIT_TARGET), message(targetWords[e.target]));
    listRow(s, 4, "%s:%5d", message(MSG_SCREEN_WIDTH), e.width[e.target]);
    listRow(s, 5, "%s:%5d", message(MSG_SCREEN_HEIGHT), e.height[e.target]);
    listRow(s, 6, "%s: %s", message(MSG_COLOR_DEPTH_340), e.depth == 0 ? "32bpp" : "16bpp");
    listRow(s, 7, "%s: %s", message(MSG_DOUBLE_BUFFER), kBufferWords[e.buffer & 3]);
    listRow(s, 8, "%s:%5dKB/ 4096KB ", message(MSG_VRAM_SIZE), editorVramKB(e));
    listRow(s, 9, "%s: %s", message(MSG_CHANGE_WITH_APPLY), message(gsLiveApply ? MSG_ON : MSG_OFF_381));
    char target[96];
    if (dest.defined)
        std::snprintf(target, sizeof target, "[%2d:%s]", e.destination, dest.name);
    else
        std::snprintf(target, sizeof target, "[%2d:(none)]", e.destination);
    listRow(s, 10, message(MSG_OVERRIDE_WRITE_TO_S), target);
    listRow(s, 11, "%s", message(MSG_LOAD_DEFAULT_SETTING));

    const char* up = message(MSG_UP);
    // The help line follows the selected row; rows 6, 7 and 9 use the default, and row 8 is for
    // display only.
    switch (s.selected) {
    case 0: listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s", up, up); break;
    case 1: listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s " KORU_TRIANGLE ":%s", message(MSG_EDIT_382), message(MSG_CLEAR), up); break;
    case 2: listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s " KORU_TRIANGLE ":%s", message(MSG_NEXT), message(MSG_PREV), up); break;
    case 3: listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s " KORU_TRIANGLE ":%s", message(MSG_CHANGE), message(MSG_CHANGE), up); break;
    case 4:
    case 5:
        listHelp(s, KORU_CIRCLE ":%s " KORU_CROSS ":%s +" KORU_SQUARE ":%s " KORU_TRIANGLE ":%s", message(MSG_ADD),
                 message(MSG_SUB), message(MSG_FAST), up);
        break;
    case 8: listHelp(s, KORU_TRIANGLE ":%s", up); break;
    case 10:
        listHelp(s, KORU_CIRCLE ":%s L1:%s R1:%s " KORU_TRIANGLE ":%s", message(MSG_CHANGE), message(MSG_PREV),
                 message(MSG_NEXT), up);
        break;
    case 11: listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s", message(MSG_OK), up); break;
    default: listHelp(s, KORU_CIRCLE ":%s " KORU_TRIANGLE ":%s", message(MSG_CHANGE), up); break;
    }
}

// The mode editor: a key changes the working values and rebuilds the trial record.
class EditorRows final : public ListRows {
public:
    explicit EditorRows(ModeEditor& e) : e_(e) {}

    ListStep act(ListScreen& s, uint16_t fresh) override {
        // Fast stepping checks SQUARE held, not a fresh press.
        const bool fast = pads.pressed & PAD_SQUARE;
        bool changed = editorKey(e_, s.selected, fresh, fast);
        if (fresh & PAD_CIRCLE && s.selected == 1) {
            char edit[64];
            copyText(edit, sizeof edit, e_.name);
            // The name changes only when the keyboard ends with ENTER, but the screen is redrawn
            // either way because the keyboard covered it.
            if (keyboard(edit, 64) == SKBD_ENTER) {
                copyText(e_.name, sizeof e_.name, edit);
                changed = true;
            }
            setRedraw();
        }
        // Turning live apply on shows the trial as last built; turning it off brings back the mode
        // in use.
        if (fresh & PAD_CIRCLE && s.selected == 9) {
            gsLiveApply = !gsLiveApply;
            if (gsLiveApply)
                showTrial();
            else
                hideTrial();
        }
        if (changed) {
            editorBuildTrial(e_);
            if (gsLiveApply) showTrial();
        }
        return LIST_STAY;
    }

    void show(ListScreen& s) override { editorRows(s, e_); }

private:
    ModeEditor& e_;
};

enum { ROW_EASY, ROW_INIT, ROW_OK, ROW_CANCEL, ROWS };

// The tool's menu: the editor, the built-in table, OK saves, CANCEL puts every record back.
class GsConfigRows final : public ListRows {
public:
    GsConfigRows(char* message, const VideoMode* kept) : message_(message), kept_(kept) {}

    // Only circle acts here; the list's own OK/CANCEL setup handles the other keys.
    ListStep act(ListScreen& s, uint16_t fresh) override {
        if (!(fresh & PAD_CIRCLE)) return LIST_STAY;
        switch (s.selected) {
        case ROW_EASY: modeEditor(); return LIST_STAY;
        case ROW_INIT: resetVideoModes(); return LIST_STAY;
        case ROW_OK:
            SaveConfig(message_);
            // The mode in use is re-applied only when live apply is off and the setting names
            // record 6 or above, the records the editor can rewrite.
            if (!gsLiveApply && setting->tvmode >= 6) {
                applyModeAdjust();
                vmode(setting->tvmode);
            }
            return LIST_LEAVE;
        case ROW_CANCEL:
            // CANCEL restores every record from the copy GSCONFIG took, then re-applies the mode
            // in use and clears the status line.
            std::memcpy(videoModes, kept_, sizeof videoModes);
            applyModeAdjust();
            vmode(setting->tvmode);
            message_[0] = 0;
            return LIST_LEAVE;
        default:
            return LIST_STAY;
        }
    }

    void show(ListScreen& s) override {
        listRow(s, ROW_EASY, "%s", message(MSG_EASY_MODE));
        listRow(s, ROW_INIT, "%s", message(MSG_INIT_GSCONFIG));
        listRow(s, ROW_OK, "%s", message(MSG_OK_328));
        listRow(s, ROW_CANCEL, "%s", message(MSG_CANCEL_329));
        listHelp(s, KORU_CIRCLE ":%s", message(MSG_OK));
    }

private:
    char* message_;
    const VideoMode* kept_;
};

}  // namespace

void modeEditor() {
    ListScreen& s = g_gs.editorList;
    // Twelve rows, 0 to 11, as editorRows fills them.
    listStart(s, 12);
    listTitle(s, "GSCONFIG/%s", message(MSG_EASY_MODE));
    ModeEditor& e = g_gs.editor;
    // Working values start fresh on each opening. The trial is built at once so record 0 is valid
    // before the first key, and it is shown right away if live apply was left on.
    editorInit(e);
    editorBuildTrial(e);
    g_gs.trialShown = false;
    if (gsLiveApply) showTrial();
    EditorRows rows(e);
    listRun(s, rows);
    // hideTrial restores the mode only when a trial was shown, and record 0 is left undefined in
    // every case.
    hideTrial();
    videoModes[0].defined = 0;
    wallpapersetup(0);
    setRedraw();
}

void GSCONFIG(char* message) {
    // The snapshot must come before any edit, because CANCEL copies it back.
    std::memcpy(g_gs.kept, videoModes, sizeof g_gs.kept);
    ListScreen& s = g_gs.menuList;
    listStartOkCancel(s, ROWS, ROW_OK, ROW_CANCEL, PAD_TRIANGLE);
    listTitle(s, "GSCONFIG");
    GsConfigRows rows(message, g_gs.kept);
    listRun(s, rows);
}

// Returns the lists, the editor, the saved copy and live apply to their starting state.
void resetGsConfigScreens() {
    g_gs = GsScreens{};
    gsLiveApply = false;
}

}  // namespace koru
