// Save titles as the browser shows them: from a PS2 save's icon.sys, from a PS1 save file
// (or the file of the folder's own name inside a PS1 save folder), and from the icon.sys
// inside a .psu file. Titles are 64 bytes of Shift-JIS, narrowed to single bytes where a
// full-width character has an ASCII equivalent.
#pragma once

#include <cstddef>

namespace koru {

constexpr int kTitleSize = 64;

enum SaveTitleKind : int { TITLE_NONE = 0, TITLE_PS2 = 1, TITLE_PS1 = 2 };

// The title of entry `name` in folder `folder` (a browser path ending in "/"); `isFolder`
// tells which rule applies. Writes kTitleSize + 1 bytes (NUL-terminated, narrowed) to
// `title` and returns the kind of title found; TITLE_NONE leaves an empty string.
int saveTitle(const char* folder, const char* name, bool isFolder, char* title);

// The narrowed copy of a 64-byte title (at most kTitleSize bytes read, NUL-terminated).
void narrowTitle(char* out, const char* in);

}  // namespace koru
