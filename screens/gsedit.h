// The screen configuration tool "GSCONFIG": resets the mode records to the built-in table,
// builds new records with the mode editor ("EASY MODE"), tries them on screen, and keeps or
// drops the changes. Log prefix "gsconfig: ".
#pragma once

#include <cstdint>

namespace koru {

// Working values of the mode editor.
enum : int { TARGET_NORMAL = 0, TARGET_FULL = 1, TARGET_MAGNIFY = 2 };
struct ModeEditor {
    int base;            // base mode 1..5
    int target;          // TARGET_*
    int width[3];        // per target
    int height[3];
    int depth;           // pixel-storage code: 0 32 bits, 2 16 bits
    int buffer;          // 0 OFF, 1 ON, 2 FRAME, 3 FRAME2x
    char name[64];
    int destination;     // record 6..31
};

// The live-apply switch "CHANGE WITH APPLY": off at program start, kept for the whole run.
extern bool gsLiveApply;

// A fresh editor: base 2 on a European console, else 1; NORMAL 640x448, FULL and
// MAGNIFICATION TARGET 720x480; 32 bits; buffer ON; no name; destination 6.
void editorInit(ModeEditor& e);
// Largest width and height for the base mode and buffer mode: full size x (magnification
// + 1), the height doubled for FRAME2x, both at most 2048.
int editorMaxWidth(const ModeEditor& e);
int editorMaxHeight(const ModeEditor& e);
// After the base mode changes, or the buffer mode becomes or stops being FRAME2x: a base of
// 3 or more takes no FRAME2x (it becomes FRAME), and every size is cut to the limits.
void editorFitLimits(ModeEditor& e);
// Video memory of the current target's size in kilobytes (a part of one counts whole).
int editorVramKB(const ModeEditor& e);
// Builds the trial record into record 0 from the working values (not marked defined: it is
// put on screen by editorShowTrial) and sets mode 0's screen-size adjustment.
void editorBuildTrial(const ModeEditor& e);
// Copies the trial record into the destination record, naming it "CFG (%s, %dx%d)" when
// it has no name; the record becomes defined.
void editorWriteTrial(const ModeEditor& e);
// LOAD DEFAULT SETTING: the base mode's own values.
void editorLoadBase(ModeEditor& e);
// SQUARE on LOAD DEFAULT SETTING: the destination record's values (when it is defined).
void editorLoadDestination(ModeEditor& e);

// One key on one row of the editor (rows 1 to 11), as the screen handles it. `fast`: SQUARE
// held. Returns true when a working value changed.
bool editorKey(ModeEditor& e, int row, uint16_t fresh, bool fast);

// The mode editor screen.
void modeEditor();
// The tool ("MISC/GSCONFIG"); its result goes into `message` (the status line).
void GSCONFIG(char* message);

// The tool back to its power-on state (console reset): live apply off, its screens' state
// cleared.
void resetGsConfigScreens();

}  // namespace koru
