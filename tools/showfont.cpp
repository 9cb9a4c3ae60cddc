/*
 * Draws all 256 single-byte codes in a framed, centred 16 by 16 grid, redrawn only when a redraw
 * is pending, until SELECT, △, ○ or × is pressed; setRedraw on leaving makes the caller's screen
 * draw again.
 */
#include "tools/showfont.h"

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"

namespace koru {

void showFont() {
    // Cells are two pitches wide, and the frame keeps one pitch of margin on each side.
    const int cellWidth = 2 * charPitch;
    const int width = 16 * cellWidth + 2 * charPitch;
    const int height = 17 * linePitch;
    const int x1 = (screen.width - width) / 2;
    const int y1 = (screen.height - height) / 2;
    setRedraw();
    for (;;) {
        readPads();
        if (pads.fresh & (PAD_SELECT | PAD_TRIANGLE | PAD_CIRCLE | PAD_CROSS)) break;
        if (needRedraw()) {
            clearScreen(backgroundColour());
            drawFrameRect(x1, y1, x1 + width, y1 + height, frameColour());
            for (int code = 0; code < 256; ++code)
                drawChar(code, x1 + charPitch + (code % 16) * cellWidth, y1 + linePitch / 2 + (code / 16) * linePitch,
                         normalTextColour(), highlightTextColour(), nullptr);
        }
        present();
    }
    setRedraw();
}

}  // namespace koru
