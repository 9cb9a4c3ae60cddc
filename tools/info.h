// The information screen ("MISC/INFO"): what was started and how, in seven lines.
#pragma once

namespace koru {

// Shows the module set's information lines under the title "INFO" until SELECT, ×, ○ or △.
// UP and DOWN scroll one line, LEFT and RIGHT half a screen, with a scroll bar when the
// lines do not fit.
void infoScreen();

}  // namespace koru
