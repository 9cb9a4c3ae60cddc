// The software keyboard: an on-screen keyboard that edits a Shift-JIS text with the pad (and
// a USB keyboard), with character pages by type, kanji by reading, a history of used kanji
// and a custom list kept in the settings file's "SoftwareKeyboard" section.
// Log prefix "skbd_save: ".
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// Character codes: 1-255 a single byte; 256 + lead index * 188 + trail index a Shift-JIS
// pair (the glyph index of the fonts); 0 an empty cell.
constexpr int kSkbdCodeMax = 11535;
constexpr int kSkbdKanjiFirst = 1478;   // the kanji area: the keyboard records these in the history
constexpr int kSkbdHistoryMax = 256;
constexpr int kSkbdCustomMax = 1024;
constexpr int kSkbdPageCodes = 11540;   // the page buffer
constexpr int kSkbdWidth = 44;          // window size in character cells and lines
constexpr int kSkbdHeight = 12;

// Results of keyboard().
constexpr int SKBD_ENTER = 0;
constexpr int SKBD_ABORT = -1;
constexpr int SKBD_NO_MEMORY = -2;

// The two lists, loaded at the start of every keyboard() call.
struct SkbdLists {
    uint16_t history[kSkbdHistoryMax];   // oldest first; double-byte codes only
    int historyCount;
    uint16_t custom[kSkbdCustomMax];     // registration order
    int customCount;
    bool changed;                        // set by every change; keyboard() saves on leaving
};
extern SkbdLists skbdLists;

// Edits `text` (a NUL-terminated Shift-JIS string in a buffer of `maxLength` bytes) until
// the user leaves. SKBD_ENTER: the buffer holds the new text (at most maxLength - 1 bytes,
// control characters restored from their caret forms). SKBD_ABORT: left by "Abort" (the
// buffer is unchanged), also at once when maxLength < 1. SKBD_NO_MEMORY: the page buffer
// could not be allocated (the buffer is unchanged). When the lists changed and
// `kbd_update` is on, they are written with skbd_save() before returning.
int keyboard(char* text, int maxLength);

// Loads the lists from the "SoftwareKeyboard" section of the settings file (the file read
// at start-up). 1 loaded, 0 no settings file (the lists are then empty).
int skbd_load();

// Writes the lists into the settings file's "SoftwareKeyboard" section ("histories",
// "history", "customs", "custom"), keeping everything else in the file. Logs
// "skbd_save: err=%d\n" with the number of keys that could not be set. 0 written; -1
// nothing written (started from a disc, a settings file that cannot be read, a key not
// set, a memory card that is not a PS2 card, a failed write).
int skbd_save();

// Appends to the history (removing an earlier copy; the oldest goes when 256 are held).
// Returns the new count, or -1 for a code that is not a double-byte character.
int skbd_addHistory(int code);
// Appends to the custom list (removing an earlier copy). Returns the new count, -1 for a
// code outside 1-11535, -2 when the list is full.
int skbd_addCustom(int code);
// Removes a code from the custom list. Returns the new count, or -1 when it is not there.
int skbd_removeCustom(int code);

// Two-byte form of a list: a double-byte character as its lead and trail byte, a single
// byte c as c and a space. `out` gets 2 * count bytes and a terminator; returns the length,
// or -1 when `size` is too small.
int skbd_encode(const uint16_t* codes, int count, char* out, size_t size);
// Reads the two-byte form: a pair ending in a space is that single byte, a pair ending in
// 0x40 or more a double-byte character (0 when it is not a valid one), any other pair "?".
// Reads at most `capacity` codes; returns how many.
int skbd_decode(const char* text, size_t length, uint16_t* codes, int capacity);

// The line that describes a character code: "[%c%c] 0x%02X%02X,%03d-%02d, U+%04X" for a
// double-byte character (its Shift-JIS bytes, JIS row and cell, Unicode value),
// "[%c]  0x%04X, -----, U+%04X" for a single byte with a Unicode value and
// "[%c]  0x%04X, -----, ------" without one. An empty cell (code 0) reads
// "[ ]  0x0000, -----, U+0000" on a single-byte page (`singleBytePage`), else
// "[  ] 0x0000, -----, ------".
void keyboardDescribe(int code, bool singleBytePage, char* out, size_t size);

}  // namespace koru
