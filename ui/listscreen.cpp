// The list screen shared by the settings screens.
#include "ui/listscreen.h"

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"

#include <cstdarg>
#include <cstdio>

namespace koru {

namespace {

// Never fewer than one row, so the half-page step and the row loop in listDraw still have a row to
// work with when listRows() gives zero or less.
int listVisibleRows() { return listRows() > 0 ? listRows() : 1; }

void listNavigate(ListScreen& s, uint16_t fresh) {
    const int last = s.count - 1;
    // The half-page step is at least one row: 9 visible rows give 4, a single row gives 1.
    const int half = listVisibleRows() / 2 > 0 ? listVisibleRows() / 2 : 1;
    int to = s.selected;
    // Only the first arrow found in UP, DOWN, LEFT, RIGHT order counts; with no arrow the
    // selection stays as it is.
    if (fresh & PAD_UP)
        --to;
    else if (fresh & PAD_DOWN)
        ++to;
    else if (fresh & PAD_LEFT)
        to -= half;
    else if (fresh & PAD_RIGHT)
        to += half;
    else
        return;
    // Clamping the top end first means an empty list (last is -1) still ends on 0. For example, 10
    // rows on row 2 with LEFT and a step of 4 gives -2, which becomes 0.
    if (to > last) to = last;
    if (to < 0) to = 0;
    s.selected = to;
}

// Reads the pads; returns the fresh buttons and asks for a redraw when there are any.
uint16_t listReadPads() {
    readPads();
    if (pads.fresh) setRedraw();
    return pads.fresh;
}

}  // namespace

void listDraw(ListScreen& s) {
    clearScreen(backgroundColour());
    const int visible = listVisibleRows();
    // The selection is clamped first and the scroll position follows it. For example, 30 rows, 10
    // visible, row 25 selected and top 0 give a top of 16.
    if (s.selected >= s.count) s.selected = s.count - 1;
    if (s.selected < 0) s.selected = 0;
    if (s.selected < s.top) s.top = s.selected;
    if (s.selected >= s.top + visible) s.top = s.selected - visible + 1;
    // Keeps the last page full instead of scrolling past the end.
    if (s.count > visible && s.top > s.count - visible) s.top = s.count - visible;
    if (s.count <= visible || s.top < 0) s.top = 0;
    for (int i = 0; i < visible && s.top + i < s.count; ++i) {
        const int row = s.top + i;
        const bool selected = row == s.selected;
        const uint32_t colour = selected ? highlightTextColour() : normalTextColour();
        const int y = topOffset + linePitch * (3 + i);
        if (selected) drawString(">", TEXT_SINGLE_BYTE, charPitch, y, colour, colour, nullptr, 0);
        drawString(s.rows[row], TEXT_SJIS, 2 * charPitch, y, colour, highlightTextColour(), nullptr, 0);
    }
    if (s.count > visible)
        drawScrollBar(screen.width - 2 * charPitch, listTop(), screen.width - charPitch, lowerSeparator() - 1,
                      frameColour(), s.top, visible, s.count);
    drawScreenFrame(s.title, s.help);
}

namespace {
void vformat(char* out, size_t size, const char* format, va_list args) {
    std::vsnprintf(out, size, format, args);
}
}  // namespace

void listRow(ListScreen& s, int row, const char* format, ...) {
    if (row < 0 || row >= kListRowsMax) return;
    va_list args;
    va_start(args, format);
    vformat(s.rows[row], sizeof s.rows[row], format, args);
    va_end(args);
}

void listTitle(ListScreen& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vformat(s.title, sizeof s.title, format, args);
    va_end(args);
}

void listHelp(ListScreen& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vformat(s.help, sizeof s.help, format, args);
    va_end(args);
}

namespace {

// Draws when a redraw is pending and ends the frame.
void listPresent(ListScreen& s, ListRows& rows) {
    if (needRedraw()) {
        listDraw(s);
        rows.decorate(s);
    }
    present();
}

}  // namespace

void listStart(ListScreen& s, int count) {
    // Value-initialising zeroes selected, top and okRow, and okRow 0 is what makes listRun leave
    // on TRIANGLE or CIRCLE on row 0.
    s = ListScreen{};
    s.count = count;
}

void listStartOkCancel(ListScreen& s, int count, int okRow, int cancelRow, uint16_t okKeys) {
    listStart(s, count);
    s.okRow = okRow;
    s.cancelRow = cancelRow;
    s.okKeys = okKeys;
}

bool ListRows::move(ListScreen&, uint16_t) { return false; }
void ListRows::decorate(const ListScreen&) {}

void listRun(ListScreen& s, ListRows& rows) {
    setRedraw();
    for (;;) {
        const uint16_t fresh = listReadPads();
        // The screen's own move takes precedence; the list navigates only when it declines.
        if (!rows.move(s, fresh)) listNavigate(s, fresh);
        if (s.okRow == 0) {
            // This break comes before act, so the screen never sees the key that left.
            if (fresh & PAD_TRIANGLE || (fresh & PAD_CIRCLE && s.selected == 0)) break;
        } else {
            // The cursor moves before act, so act handles the OK or CANCEL row in the same frame.
            if (fresh & s.okKeys) s.selected = s.okRow;
            if (fresh & PAD_SELECT) s.selected = s.cancelRow;
        }
        const ListStep step = rows.act(s, fresh);
        if (step == LIST_LEAVE) break;
        if (step == LIST_SKIP_FRAME) continue;
        rows.show(s);
        listPresent(s, rows);
    }
    // Asks for a redraw on the way out so the screen underneath is repainted.
    setRedraw();
}

}  // namespace koru
