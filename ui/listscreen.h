// The list screen shared by the settings screens, GSCONFIG and IPCONFIG: rows three text lines
// below the top of the text area, the selected one marked with ">" and highlighted, a scroll
// bar when they do not fit, the title line above and the help line below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

constexpr int kListRowText = 640;   // a label and a 511-character path fit
constexpr int kListRowsMax = 40;

// Button symbols of the help lines (Shift-JIS).
#define KORU_CIRCLE "\x81\x9B"
#define KORU_CROSS "\x81\x7E"
#define KORU_SQUARE "\x81\xA0"
#define KORU_TRIANGLE "\x81\xA2"

struct ListScreen {
    int selected;
    int top;
    int count;
    char rows[kListRowsMax][kListRowText];
    char title[kListRowText];
    char help[256];
    // How listRun leaves. okRow 0: TRIANGLE, or CIRCLE on row 0 (".."), leaves. Otherwise
    // okKeys put the cursor on okRow and SELECT on cancelRow, and the screen leaves from
    // those rows itself.
    int okRow;
    int cancelRow;
    uint16_t okKeys;
};

// What the screen's act does after a key.
enum ListStep : int {
    LIST_STAY,        // show the rows and end the frame
    LIST_LEAVE,       // leave the screen
    LIST_SKIP_FRAME,  // read the pads again at once, nothing drawn or presented
};

// What a screen gives the list loop: its keys and its rows.
class ListRows {
public:
    // Moves the cursor where the screen gives the arrows a use of its own; false lets the
    // list move it.
    virtual bool move(ListScreen& s, uint16_t fresh);
    // Acts on the fresh buttons on the selected row (called on every frame, with or
    // without buttons, unless the list left).
    virtual ListStep act(ListScreen& s, uint16_t fresh) = 0;
    // Writes the rows, the title and the help line as they are now.
    virtual void show(ListScreen& s) = 0;
    // Draws what a row holds besides its text (colour swatches), after the list is drawn.
    virtual void decorate(const ListScreen& s);

protected:
    ~ListRows() = default;
};

// A fresh list of `count` rows whose row 0 is "..": TRIANGLE, or CIRCLE there, leaves.
void listStart(ListScreen& s, int count);
// A fresh list of `count` rows with an OK and a CANCEL row: `okKeys` put the cursor on the
// OK row, SELECT on the CANCEL row.
void listStartOkCancel(ListScreen& s, int count, int okRow, int cancelRow, uint16_t okKeys);

// The list screen's loop, from the first frame to leaving: reads the pads, moves the cursor
// (UP and DOWN one row, stopping at the ends; LEFT and RIGHT half the visible rows), applies
// the ways out of `s`, lets the screen act, shows its rows and redraws when something
// changed. Asks for a redraw on the way in and on the way out.
void listRun(ListScreen& s, ListRows& rows);

// Clears the screen, draws the rows (scrolled to keep the selection visible), the scroll bar,
// and the frame with the title and the help line.
void listDraw(ListScreen& s);

// printf into a row, the title or the help line, cut to fit.
void listRow(ListScreen& s, int row, const char* format, ...) __attribute__((format(printf, 3, 4)));
void listTitle(ListScreen& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void listHelp(ListScreen& s, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace koru
