// A one-line notice in the middle of the screen while a slow step runs.
#pragma once

namespace koru {

// Draws `text` in a framed box in the middle of the screen and shows it at once.
void showProgress(const char* text);

}  // namespace koru
