// The frame clock: vertical blanks counted since power-on, for the "time in frames" log
// lines of the decoders, which know no screen.
#pragma once

namespace koru {

// Vertical blanks counted so far (only differences mean anything). Counts once the display
// has installed its frame counter.
int frameClock();
// One more vertical blank; the display's vertical-blank handler calls it.
void tickFrameClock();

}  // namespace koru
