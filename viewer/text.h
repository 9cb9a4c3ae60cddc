// The text viewer: any file that is not shown as a picture, as lines of text in one of five
// character sets found from the content (ASCII, Shift-JIS, EUC-JP, ISO-2022-JP, UTF-8),
// converted to Shift-JIS for the fonts. Log prefixes "textdetect: ", "textcount: ".
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// ---- Character sets ----

// Set codes. The chosen set cycles AUTO, ASCII, SJIS, EUCJP, JIS, UTF8; the detector answers
// one of BINARY (shown like ASCII), ASCII, SJIS, EUCJP, JIS, UTF8.
enum : int {
    CS_AUTO = 0,
    CS_BINARY = 0,
    CS_ASCII = 1,
    CS_SJIS = 2,
    CS_EUCJP = 3,
    CS_JIS = 4,
    CS_UTF8 = 12,
};
// "AUTO", "ASCII", "SJIS", "EUCJP", "JIS", "UTF8"; "?" for another code.
const char* charsetName(int set);
// The set after `set` in the cycling list (UTF8 is followed by AUTO).
int nextCharset(int set);

// Detector verdict beside the set (the `kind` output of textdetect).
enum : int {
    TEXT_KIND_TEXT = 0,
    TEXT_KIND_BINARY = 1,
    TEXT_KIND_THREAD = 2,   // every line holds four "<>" separators (a discussion-thread file)
};

// Scores every candidate set over the data in one pass and returns the best (CS_SJIS,
// CS_EUCJP, CS_UTF8, CS_JIS, CS_ASCII or CS_BINARY; later candidates win ties). `kind`, when
// not null, receives a TEXT_KIND_* value. Logs the scores.
int textdetect(const uint8_t* data, size_t size, int* kind);

// ---- Lines ----

constexpr int kTextMaxLines = 32768;
constexpr int kLineBufferSize = 16384;
constexpr int kLineExpandMax = 16382;   // characters of a line after tab expansion

// A line of the file: its bytes, line-end bytes included.
struct TextLine {
    uint32_t start;
    uint32_t length;
};

// Splits the data into lines: CR or LF ends a line, and CR LF or LF CR ends one line. With a
// wrap width above 0 a line without an end is also cut every `wrap` bytes (inside a
// double-byte character too); a negative wrap width uses the default (text columns - 11).
// `lines` (null allowed: counting only) has room for maxLines + 1 entries; the entry after
// the last line is the end of the counted text. Returns the number of lines, 1 to maxLines
// (an empty text is one empty line; counting stops at maxLines); 0 when maxLines < 1.
int textcount(const uint8_t* data, size_t size, TextLine* lines, int wrap, int maxLines);

// ---- Conversions to Shift-JIS ----
// Each converts `length` bytes of `source` into at most `size` bytes of `out` and returns the
// bytes written. The output is never longer than the input.

// EUC-JP: JIS X 0208 pairs convert, 0x8E kana become half-width kana, JIS X 0212 (0x8F)
// becomes the middle dot 0x81 0x45; other bytes are dropped.
int eucToSjis(char* out, const uint8_t* source, int size, int length);
// ISO-2022-JP: escape sequences and SO/SI switch between ASCII, Roman, kana and kanji and
// give nothing; the text starts in ASCII. Undecodable bytes are dropped.
int jisToSjis(char* out, const uint8_t* source, int size, int length);
// UTF-8: through the Unicode to Shift-JIS table; U+0000 and U+FEFF give nothing, invalid
// or overlong sequences, characters above U+FFFF and characters without a Shift-JIS code
// give '?'.
int utf8ToSjis(char* out, const uint8_t* source, int size, int length);

// The Shift-JIS code of a character (a byte below 256, or a double-byte glyph index from
// 256 up), '?' when it has none. The table behind it is built on first use.
int unicodeToSjis(uint32_t code);
// The character of a Shift-JIS glyph index (0-255 single bytes, 256-11535 double-byte
// codes), 0 when the code page leaves it undefined.
uint32_t sjisToUnicode(int glyph);

// Converts one line (at most 16384 of its bytes) to Shift-JIS by `set` (a concrete set:
// AUTO must be resolved by the caller; ASCII, SJIS and BINARY copy), then expands it into
// `out` (kLineBufferSize bytes): NUL bytes dropped, each TAB followed by spaces up to the
// next multiple of `tabWidth`, at most kLineExpandMax characters. Returns the length; `out`
// is NUL-terminated.
int convertLine(char* out, const uint8_t* line, size_t length, int set, int tabWidth);

// ---- The view ----

// The view state that outlives a view: kept until the program ends, and set again whenever
// the viewer settings are applied (linenumber, tabmode, chardisp, autowrap).
struct TextViewSettings {
    int lineNumbers;   // 0/1
    int tabWidth;      // 2 to 12
    int marks;         // 0/1: TAB, LF and CR drawn as marks
    int wrap;          // 0/1
};
extern TextViewSettings textViewSettings;
// Hands the settings' viewer values to the viewer (out-of-range values take the defaults).
void setTextViewSettings(int lineNumbers, int tabWidth, int marks, int wrap);

// One open view.
struct TextView {
    const char* title;
    const uint8_t* data;
    size_t size;
    TextLine* lines;      // kTextMaxLines + 1 entries (viewer allocator)
    char* lineBuffer;     // kLineBufferSize bytes (viewer allocator)
    int lineCount;
    int detected;         // the set AUTO stands for
    int kind;             // TEXT_KIND_*
    int charset;          // chosen set (starts at AUTO)
    int top;              // first shown line
    int column;           // first shown column
    int asciiArt;         // proportional drawing with colour escapes
    int help;             // the L2 overlay is up
    uint8_t marks[32];    // control-code substitutes for the string drawing
};

// Results of the view.
constexpr int TEXTVIEW_DONE = 0;
constexpr int TEXTVIEW_THREAD = -1;    // handed to the thread-file viewer (there is none)
constexpr int TEXTVIEW_NO_MEMORY = -2;

// Opens a view over data the caller keeps: counts the lines, detects the set, sets up the
// marks. Returns 0, TEXTVIEW_THREAD for a thread file (or L1 held) unless R2 alone is held,
// or TEXTVIEW_NO_MEMORY; on failure nothing stays allocated.
int textViewOpen(TextView& view, const char* title, const uint8_t* data, size_t size);
// One frame: reads the pads, acts, redraws after a change, presents. Returns 1 to go on,
// 0 when the user left.
int textViewStep(TextView& view);
// Releases what the view allocated.
void textViewClose(TextView& view);
// Shown rows and columns of the page for the current state.
int textViewRows();
int textViewColumns();
// The whole viewer: TEXTVIEW_DONE on normal exit, TEXTVIEW_THREAD, TEXTVIEW_NO_MEMORY.
int textView(int mode, const char* path, const uint8_t* data, size_t size);

// Width of every glyph index for the ASCII-art mode (11536 entries: single-byte codes in
// eighths of the single-byte glyph width, double-byte codes in sixteenths of the double-byte
// width; 0 = not drawn). Built on first use.
const uint8_t* proportionalWidths();

}  // namespace koru
