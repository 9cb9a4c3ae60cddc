// The message box: a modal window in the middle of the screen with a text, a caption and a
// row of buttons, used by every screen for questions, choices and notices.
#pragma once

namespace koru {

// Kinds: the low four bits of the flags.
constexpr int MB_OK = 0;            // "OK"
constexpr int MB_OKCANCEL = 1;      // "OK", "CANCEL"
constexpr int MB_YESNOCANCEL = 3;   // "YES", "NO", "CANCEL"
constexpr int MB_YESNO = 4;         // "YES", "NO"
constexpr int MB_CARDS = 15;        // "mc0:/", "mc1:/", "vmc0:/", "vmc1:/", "CANCEL"
constexpr int MB_KIND_MASK = 0x0F;

// Flags.
constexpr int MB_DEFBUTTON2 = 0x100;      // the cursor starts on button 1
constexpr int MB_DEFBUTTON3 = 0x200;      // the cursor starts on button 2
constexpr int MB_USETRIANGLE = 0x100000;  // TRIANGLE confirms too; the result gets 0x100 added
constexpr int MB_USESQUARE = 0x200000;    // SQUARE confirms too; the result gets 0x200 added
constexpr int MB_TIMEOUT = 0x400000;      // gives up after 9.5 seconds of frames

// Results.
constexpr int IDCROSS = 0;       // × pressed, or a kind without buttons
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDMC0 = 16;
constexpr int IDMC1 = 17;
constexpr int IDVMC0 = 18;
constexpr int IDVMC1 = 19;
constexpr int ID_TRIANGLE = 0x100;   // added when TRIANGLE confirmed
constexpr int ID_SQUARE = 0x200;     // added when SQUARE confirmed
constexpr int IDTIMEOUT = 1024;

// Shows `text` (lines separated by "\n", at most 2047 bytes used) under `caption` (up to its
// first "\n", at most 255 bytes; null or empty shows "error") with the buttons of the kind
// in `flags`, and waits for the user. Returns the result of the chosen button (plus
// ID_TRIANGLE or ID_SQUARE), IDCROSS for ×, IDTIMEOUT when MB_TIMEOUT ran out, and IDCROSS
// at once for a kind not listed above. The box is drawn over the current screen.
int messageBox(const char* text, const char* caption, int flags);
// The next message box leaves the screen's lines y1 to y2 clear (the row it asks about):
// it goes below them, or above them where there is no room below, or in the middle when
// neither fits. Forgotten once that box is shown.
void messageBoxKeepClear(int y1, int y2);

// Size of the box in characters and text rows, and its place on the screen in pixels.
struct MessageBoxLayout {
    int columns;   // longest of the text lines, the button row and the caption, + 2
    int rows;      // text lines + 5
    int x1, y1, x2, y2;
};
MessageBoxLayout messageBoxLayout(const char* text, const char* caption, int flags);

}  // namespace koru
