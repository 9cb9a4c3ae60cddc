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
};

// Rows that fit the list area (at least 1).
int listVisibleRows();

// UP and DOWN move one row and stop at the ends; LEFT and RIGHT move by half the visible
// rows. Returns true when one of them was pressed.
bool listNavigate(ListScreen& s, uint16_t fresh);

// Clears the screen, draws the rows (scrolled to keep the selection visible), the scroll bar,
// and the frame with the title and the help line.
void listDraw(ListScreen& s);

// printf into a row, the title or the help line, cut to fit.
void listRow(ListScreen& s, int row, const char* format, ...) __attribute__((format(printf, 3, 4)));
void listTitle(ListScreen& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void listHelp(ListScreen& s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reads the pads; returns the fresh buttons and asks for a redraw when there are any.
uint16_t listReadPads();
// Draws when a redraw is pending and ends the frame.
void listPresent(ListScreen& s);

}  // namespace koru
