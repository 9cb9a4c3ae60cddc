/*
 * Shows the information lines from infoLines in a scrolling list and returns on SELECT, ×, ○ or △.
 * infoScreen fills a local array once, then loops: it reads the pads, uses scrolled to clamp the
 * requested first line, and calls drawInfo only when setRedraw has marked the screen. A scroll bar
 * is drawn only when kInfoLines exceeds the visible rows. The final setRedraw leaves the calling
 * screen marked for repainting.
 */
#include "tools/info.h"

#include "core/pads.h"
#include "device/modules.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "ui/listscreen.h"

#include <cstdio>

namespace koru {

namespace {

int visibleLines() { return listRows() > 0 ? listRows() : 1; }

// First line shown for a wish to scroll `by` lines from `top`, kept within the lines.
int scrolled(int top, int by) {
    // The last allowed first line keeps the window full. With 7 lines and 4 rows, last is 3, so
    // scrolling down 2 from top 2 stops at 3. With fewer lines than rows, last is 0.
    const int last = kInfoLines > visibleLines() ? kInfoLines - visibleLines() : 0;
    top += by;
    if (top > last) top = last;
    return top < 0 ? 0 : top;
}

void drawInfo(char lines[kInfoLines][kInfoLineMax], int top) {
    clearScreen(backgroundColour());
    const int visible = visibleLines();
    for (int i = 0; i < visible && top + i < kInfoLines; ++i)
        drawString(lines[top + i], TEXT_SJIS, 2 * charPitch, topOffset + linePitch * (3 + i), normalTextColour(),
                   highlightTextColour(), nullptr, 0);
    if (kInfoLines > visible)
        drawScrollBar(screen.width - 2 * charPitch, listTop(), screen.width - charPitch, lowerSeparator() - 1,
                      frameColour(), top, visible, kInfoLines);
    char help[128];
    std::snprintf(help, sizeof help, KORU_CIRCLE ":%s " KORU_CROSS ":%s", message(MSG_OK), message(MSG_CANCEL));
    drawScreenFrame("INFO", help);
}

}  // namespace

void infoScreen() {
    char lines[kInfoLines][kInfoLineMax];
    infoLines(lines);
    int top = 0;
    setRedraw();
    for (;;) {
        readPads();
        const uint16_t fresh = pads.fresh;
        if (fresh & (PAD_SELECT | PAD_CROSS | PAD_CIRCLE | PAD_TRIANGLE)) break;
        // Half a screen is at least one line, so LEFT and RIGHT still move when only one row fits.
        const int half = visibleLines() / 2 > 0 ? visibleLines() / 2 : 1;
        int to = top;
        if (fresh & PAD_UP) to = scrolled(top, -1);
        else if (fresh & PAD_DOWN) to = scrolled(top, 1);
        else if (fresh & PAD_LEFT) to = scrolled(top, -half);
        else if (fresh & PAD_RIGHT) to = scrolled(top, half);
        if (to != top) {
            top = to;
            setRedraw();
        }
        if (needRedraw()) drawInfo(lines, top);
        present();
    }
    setRedraw();
}

}  // namespace koru
