/*
 * Draws a framed box centred on the screen, sized to the text plus two character widths of margin
 * on each side and one line above and below, then presents it at once.
 */
#include "ui/progress.h"

#include "display/draw.h"
#include "display/font.h"

#include <cstring>

namespace koru {

void showProgress(const char* text) {
    const int width = (static_cast<int>(std::strlen(text)) + 4) * charPitch;
    const int height = 3 * linePitch;
    const int x1 = (screen.width - width) / 2;
    const int y1 = (screen.height - height) / 2;
    drawBox(x1, y1, x1 + width, y1 + height, backgroundColour(), frameColour());
    drawString(text, x1 + 2 * charPitch, y1 + linePitch, normalTextColour());
    present();
}

}  // namespace koru
