// The software keyboard: text editing, character pages, the history and custom lists and
// their section of the settings file. Log prefix "skbd_save: ".
#include "ui/keyboard.h"

#include "core/bytes.h"
#include "core/boot.h"
#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/platform.h"
#include "settings/cnf.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace koru {

// Page tables generated at build time by scripts/mkkeyboard.cpp.
extern const uint16_t kSkbdHiragana[];
extern const int kSkbdHiraganaCount;
extern const uint16_t kSkbdKatakana[];
extern const int kSkbdKatakanaCount;
extern const uint16_t kSkbdMarks[];
extern const int kSkbdMarksCount;
extern const uint16_t kSkbdOnIndex[];   // 50 cells: the first kanji of each reading row
extern const uint16_t kSkbdOnCount[];   // the row's length (a run of consecutive codes)
extern const uint16_t kSkbdKunIndex[];  // 50 cells: hiragana that begin a kun-reading
extern const uint16_t kSkbdKunStart[];
extern const uint16_t kSkbdKunCount[];
extern const uint16_t kSkbdKunCodes[];
extern const uint16_t kSkbdUnicode[];   // Unicode value of every code, 0 none

// Shared by the screen and the skbd_ functions: addTo and skbd_removeCustom set changed, skbd_load
// clears it, and keyboard() saves the lists only while it is set.
SkbdLists skbdLists;

namespace {

constexpr char kSection[] = "SoftwareKeyboard";
constexpr int kColumns = 10;
constexpr int kIndexCells = 50;
// Indexed by a control code: code 1 is stored as "^A", and storeText turns the letter back into
// its code by subtracting '@'.
constexpr char kCaretLetters[] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

// The ASCII page: ten rows of ten cells.
constexpr char kAsciiPage[] =
    "1234567890"
    "ABCDEFGHIJ"
    "KLMNOPQRST"
    "UVWXYZ   \x07"
    "abcdefghij"
    "klmnopqrst"
    "uvwxyz   @"
    "|()[]<>{}`"
    ",.-_/;:!?~"
    "*#+^\\=$%&'";
// Ten rows of ten cells plus the terminator; loadPage stops at the terminator, so the ASCII page
// always has 100 codes, and its \x07 cell is inserted in caret form.
static_assert(sizeof kAsciiPage == 101);

// Types of the type menu, in its order.
enum : int {
    TYPE_ASCII = 0,
    TYPE_HIRAGANA,
    TYPE_KATAKANA,
    TYPE_MARKS,
    TYPE_KANJI_ON,
    TYPE_KANJI_KUN,
    TYPE_HISTORY,
    TYPE_RAW,
    TYPE_CUSTOM,
    TYPE_ENTER,
    TYPE_ABORT,
    TYPE_COUNT,
};
// Only the types before Enter are pages with a remembered grid position; Enter and Abort are menu
// actions.
constexpr int kPageTypes = TYPE_ENTER;
constexpr int kMenuRows = 4;   // the menu stands in columns of four entries

// The page labels are consecutive messages from MSG_ASCII, in the order of the types.
int typeLabel(int type) { return type == TYPE_ENTER ? MSG_ENTER_535 : type == TYPE_ABORT ? MSG_ABORT : MSG_ASCII + type; }

// ---- Codes ----

bool isLead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Lead bytes are 0x81-0x9F and 0xE0-0xFC, and trail bytes are 0x40-0xFC without 0x7F; insertByte
// and loadText pair bytes only within these ranges.
bool isTrail(unsigned b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Codes from 256 up are numbered lead by lead, kTrailCodes per lead; the lead index skips
// 0xA0-0xDF and the trail index skips 0x7F. Code 256 gives 0x81 0x40, lead index 31 gives 0xE0,
// and trail index 63 gives 0x80.
void codeBytes(int code, unsigned& lead, unsigned& trail) {
    const int li = (code - 256) / kTrailCodes, ti = (code - 256) % kTrailCodes;
    lead = static_cast<unsigned>(li < 31 ? 0x81 + li : 0xC1 + li);
    trail = static_cast<unsigned>(ti < 63 ? 0x40 + ti : 0x41 + ti);
}

// ---- Lists ----

int addTo(uint16_t* list, int& count, int capacity, int code) {
    // A code already in the list is taken out first, so adding it again moves it to the newest end
    // instead of making a duplicate.
    for (int i = 0; i < count; ++i) {
        if (list[i] != code) continue;
        std::memmove(list + i, list + i + 1, static_cast<size_t>(count - i - 1) * sizeof *list);
        --count;
        break;
    }
    if (count == capacity) {   // only the history gets here: its oldest goes
        std::memmove(list, list + 1, static_cast<size_t>(count - 1) * sizeof *list);
        --count;
    }
    // The newest code always ends up last; loadPage shows the history backwards so that it comes
    // first.
    list[count++] = static_cast<uint16_t>(code);
    skbdLists.changed = true;
    return count;
}

bool inCustom(int code) {
    for (int i = 0; i < skbdLists.customCount; ++i)
        if (skbdLists.custom[i] == code) return true;
    return false;
}

// Reads one list's count and two-byte text from the current section and adds each code.
void readList(const char* countKey, const char* key, int capacity, int (*add)(int)) {
    // The text is read into value + 1, leaving one byte in front for the space that may have to be
    // put back.
    char value[2 * kSkbdCustomMax + 8];
    char number[32];
    int wanted = capacity;
    // The count key limits how many codes are read; without that key, the capacity does.
    if (cnf_get(countKey, number, "", sizeof number) == 0) wanted = std::atoi(number);
    if (cnf_get(key, value + 1, "", sizeof value - 1) != 0) return;
    // The store drops one space after "=", which is the first byte of a list that starts
    // with a space character: an odd length shows it and the space is put back.
    char* text = value + 1;
    size_t length = std::strlen(text);
    if (length % 2 && text[0] == ' ') {
        *--text = ' ';
        ++length;
    }
    uint16_t codes[kSkbdCustomMax];
    // Example: a count of 3 with a longer text reads 3 codes, and a count of 0 or less reads none;
    // any count is cut to the capacity. Each code goes through add, so duplicates collapse and the
    // range checks apply.
    const int n = skbd_decode(text, length, codes, wanted < capacity ? (wanted > 0 ? wanted : 0) : capacity);
    for (int i = 0; i < n; ++i) add(codes[i]);
}

// ---- Editing ----

// Marks of the text bytes: the second byte of a double-byte character or of a control
// character shown in caret form ("^" and a letter).
constexpr uint8_t MARK_TRAIL = 1;
constexpr uint8_t MARK_CARET = 2;

// text and mark are parallel arrays of equal length; mark is nonzero only on the second byte of a
// two-byte character, so character boundaries are found without decoding the bytes.
struct Editor {
    char* text;
    uint8_t* mark;
    int length;     // bytes held (caret forms take two)
    int cursor;     // on a character boundary
    int limit;      // the caller's maximum length - 1: bytes of the text once caret forms are restored
    int scroll;     // first byte shown
};

// A character is two bytes wide when its next byte is marked; widthBefore checks the mark just
// before a position to step back over a whole character.
int widthAt(const Editor& e, int at) { return at + 1 < e.length && e.mark[at + 1] ? 2 : 1; }
int widthBefore(const Editor& e, int at) { return at >= 2 && e.mark[at - 1] ? 2 : 1; }

// Bytes the text will have after "Enter".
int outputLength(const Editor& e) {
    int n = e.length;
    // Each caret form counts once: "a^A" holds 3 bytes but gives 2.
    for (int i = 0; i < e.length; ++i) n -= e.mark[i] == MARK_CARET;
    return n;
}

void removeBytes(Editor& e, int at, int count) {
    // Text and marks move together to keep the arrays aligned; the text stays terminated, and the
    // cursor is pulled back if it was past the new end.
    std::memmove(e.text + at, e.text + at + count, static_cast<size_t>(e.length - at - count));
    std::memmove(e.mark + at, e.mark + at + count, static_cast<size_t>(e.length - at - count));
    e.length -= count;
    e.text[e.length] = 0;
    if (e.cursor > e.length) e.cursor = e.length;
}

// Removes the last character.
void cutEnd(Editor& e) {
    const int w = widthBefore(e, e.length);
    removeBytes(e, e.length - w, w);
}

void backspace(Editor& e) {
    if (e.cursor == 0) return;
    const int w = widthBefore(e, e.cursor);
    e.cursor -= w;
    removeBytes(e, e.cursor, w);
}

void deleteAtCursor(Editor& e) {
    if (e.cursor < e.length) removeBytes(e, e.cursor, widthAt(e, e.cursor));
}

void cursorLeft(Editor& e) {
    if (e.cursor > 0) e.cursor -= widthBefore(e, e.cursor);
}

void cursorRight(Editor& e) {
    if (e.cursor < e.length) e.cursor += widthAt(e, e.cursor);
}

// Inserts a character at the cursor and moves the cursor behind it. A full text first
// loses characters at its end (whole characters) to make room.
void insertCode(Editor& e, int code) {
    // 0 is the empty cell and the end of text, so it is never inserted.
    if (code <= 0 || code > kSkbdCodeMax) return;
    const int outBytes = code >= 256 ? 2 : 1;
    const int stored = code >= 256 || code < 32 ? 2 : 1;
    // A character wider than the whole limit is refused; otherwise whole characters are cut from
    // the end until it fits. Example: limit 3 holding "abc" with the cursor at 1: inserting a
    // two-byte character cuts "c" and then "b", leaving "a" and the new character, 3 bytes out.
    if (outBytes > e.limit) return;
    while (outputLength(e) + outBytes > e.limit) cutEnd(e);
    char bytes[2];
    uint8_t marks[2] = {0, 0};
    if (code >= 256) {
        unsigned lead, trail;
        codeBytes(code, lead, trail);
        bytes[0] = static_cast<char>(lead);
        bytes[1] = static_cast<char>(trail);
        marks[1] = MARK_TRAIL;
    } else if (code < 32) {
        bytes[0] = '^';
        bytes[1] = kCaretLetters[code];
        marks[1] = MARK_CARET;
    } else {
        bytes[0] = static_cast<char>(code);
    }
    // The tail and its marks move up by the stored width, which is 2 for caret forms even though
    // they output one byte.
    std::memmove(e.text + e.cursor + stored, e.text + e.cursor, static_cast<size_t>(e.length - e.cursor));
    std::memmove(e.mark + e.cursor + stored, e.mark + e.cursor, static_cast<size_t>(e.length - e.cursor));
    std::memcpy(e.text + e.cursor, bytes, static_cast<size_t>(stored));
    std::memcpy(e.mark + e.cursor, marks, static_cast<size_t>(stored));
    e.length += stored;
    e.cursor += stored;
    e.text[e.length] = 0;
}

// A byte from the USB keyboard: a trail byte right after a lone lead byte completes that
// double-byte character (the end of a full text goes to make room); anything else is a
// single-byte character.
void insertByte(Editor& e, unsigned b) {
    if (b == 0) return;
    const bool pairs = isTrail(b) && e.cursor > 0 && widthBefore(e, e.cursor) == 1 &&
                       isLead(static_cast<uint8_t>(e.text[e.cursor - 1]));
    // Pairing needs a single-byte lead byte just before the cursor. To make room, only characters
    // behind the cursor are cut, so that lead survives; when the text is still full, b falls
    // through to insertCode as a single byte.
    if (pairs) {
        while (outputLength(e) + 1 > e.limit && e.length > e.cursor) cutEnd(e);
        if (outputLength(e) + 1 <= e.limit) {
            // The lead byte is replaced by the whole character: the cursor steps back over it, it
            // is removed, and insertCode puts the pair there with the cursor after it.
            const int code = sjisGlyphIndex(static_cast<uint8_t>(e.text[e.cursor - 1]), b);
            e.cursor -= 1;
            removeBytes(e, e.cursor, 1);
            insertCode(e, code);
            return;
        }
    }
    insertCode(e, static_cast<int>(b));
}

// The caller's text: control characters 1-31 in caret form, valid pairs as double-byte
// characters, every other byte as it is.
void loadText(Editor& e, const char* text) {
    // Only the first limit bytes are read, since that is all storeText can give back.
    const size_t n = text ? strnlen(text, static_cast<size_t>(e.limit)) : 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned b = static_cast<uint8_t>(text[i]);
        // When the caller's text is longer than the limit and its last kept byte starts a pair
        // whose trail lies beyond the limit, that lead byte is dropped instead of becoming a stray
        // single byte.
        if (isLead(b) && i + 1 == n && n == static_cast<size_t>(e.limit) && isTrail(static_cast<uint8_t>(text[n])))
            break;   // a double-byte character cut by the maximum length
        // A lead byte with a valid trail becomes one two-byte character; a lead byte without one
        // is kept as a single-byte code.
        if (isLead(b) && i + 1 < n && isTrail(static_cast<uint8_t>(text[i + 1]))) {
            insertCode(e, sjisGlyphIndex(b, static_cast<uint8_t>(text[i + 1])));
            ++i;
        } else {
            insertCode(e, static_cast<int>(b));
        }
    }
}

// The text as the caller gets it: caret forms restored; a double-byte character that the
// maximum length would cut is dropped.
void storeText(const Editor& e, char* out) {
    int n = 0;
    for (int i = 0; i < e.length;) {
        const int w = widthAt(e, i);
        // A caret form gives back one byte: '^' 'A' becomes 1.
        if (w == 2 && e.mark[i + 1] == MARK_CARET) {
            if (n + 1 > e.limit) break;
            out[n++] = static_cast<char>(e.text[i + 1] - '@');
        } else {
            // Output stops at the first character that would pass the limit, so out never holds
            // more than limit bytes plus the terminator.
            if (n + w > e.limit) break;
            std::memcpy(out + n, e.text + i, static_cast<size_t>(w));
            n += w;
        }
        i += w;
    }
    out[n] = 0;
}

// ---- The screen ----

struct Memo {
    int top, row, col;
};

struct Keyboard {
    Editor edit;
    uint16_t* page;      // the page buffer
    int count;           // codes on the page
    int type;            // the page shown
    int opened;          // kanji pages: the index cell whose row is open, -1 the index
    // One saved grid position per page type; showType stores and restores them, so each page
    // reopens where it was left.
    Memo memo[kPageTypes];
    Memo indexMemo;      // the index position while a kanji row is open
    bool gridFocus;
    int menu;            // type menu cursor
    int top, row, col;   // grid: first row shown, cursor
    const char* status;  // the message line
    int usb;             // USB keyboard handle, -1 none
};

// Five grid rows are visible at a time; clampGrid and drawGrid scroll them by top.
int gridRows() { return 5; }
int pageRows(const Keyboard& k) { return (k.count + kColumns - 1) / kColumns; }
int cellCode(const Keyboard& k, int row, int col) {
    const int at = row * kColumns + col;
    // 0 marks a cell past the page's end: drawCode draws nothing there, and gridKeys ignores ○ and
    // R2 on it.
    return at < k.count ? k.page[at] : 0;
}
int cursorCode(const Keyboard& k) { return cellCode(k, k.row, k.col); }
// Both kanji pages start on their index of 50 cells, and each cell opens a row.
bool onIndex(const Keyboard& k) { return (k.type == TYPE_KANJI_ON || k.type == TYPE_KANJI_KUN) && k.opened < 0; }

void loadPage(Keyboard& k) {
    int n = 0;
    auto put = [&](int code) {
        // Codes past kSkbdPageCodes are dropped, since the page buffer has exactly that room.
        if (n < kSkbdPageCodes) k.page[n++] = static_cast<uint16_t>(code);
    };
    switch (k.type) {
    case TYPE_ASCII:
        for (const char* c = kAsciiPage; *c; ++c) put(static_cast<uint8_t>(*c));
        break;
    case TYPE_HIRAGANA:
        for (int i = 0; i < kSkbdHiraganaCount; ++i) put(kSkbdHiragana[i]);
        break;
    case TYPE_KATAKANA:
        for (int i = 0; i < kSkbdKatakanaCount; ++i) put(kSkbdKatakana[i]);
        break;
    case TYPE_MARKS:
        for (int i = 0; i < kSkbdMarksCount; ++i) put(kSkbdMarks[i]);
        break;
    case TYPE_KANJI_ON:
        if (k.opened < 0) {
            for (int i = 0; i < kIndexCells; ++i) put(kSkbdOnIndex[i]);
        } else {
            // An on-reading row is a run of consecutive codes starting at its index cell's code.
            for (int i = 0; i < kSkbdOnCount[k.opened]; ++i) put(kSkbdOnIndex[k.opened] + i);
        }
        break;
    case TYPE_KANJI_KUN:
        if (k.opened < 0) {
            for (int i = 0; i < kIndexCells; ++i) put(kSkbdKunIndex[i]);
        } else {
            // Kanji the loaded double-byte font cannot draw would be blank cells.
            const bool font = glyphTable && fontName(1)[0];
            for (int i = 0; i < kSkbdKunCount[k.opened]; ++i) {
                const int code = kSkbdKunCodes[kSkbdKunStart[k.opened] + i];
                // Without a loaded double-byte font every kun code is shown; with one, only codes
                // whose glyph has ink are shown.
                if (!font || glyphTable[code].flags & GLYPH_INK) put(code);
            }
        }
        break;
    case TYPE_HISTORY:
        // Newest first, since addTo appends the newest code at the end.
        for (int i = skbdLists.historyCount; i-- > 0;) put(skbdLists.history[i]);
        break;
    case TYPE_RAW:
        // Every double-byte glyph of the loaded font that has a width; without such a font the
        // page is empty.
        if (glyphTable && fontName(1)[0])
            for (int code = kFirstDoubleByteGlyph; code < kGlyphCount; ++code)
                if (glyphTable[code].width) put(code);
        break;
    case TYPE_CUSTOM:
        for (int i = 0; i < skbdLists.customCount; ++i) put(skbdLists.custom[i]);
        break;
    }
    k.count = n;
}

// Keeps the grid cursor on the page and in view.
void clampGrid(Keyboard& k) {
    const int rows = pageRows(k);
    // Example: a 12-row page with top 2 and row 8 sets top to 4, so rows 4-8 are visible with the
    // cursor on the last; an empty page puts the cursor at row 0.
    if (k.row >= rows) k.row = rows > 0 ? rows - 1 : 0;
    if (k.row < 0) k.row = 0;
    if (k.top > k.row) k.top = k.row;
    if (k.row >= k.top + gridRows()) k.top = k.row - gridRows() + 1;
    if (k.top < 0) k.top = 0;
}

void showType(Keyboard& k, int type) {
    // An open kanji row is left for its index.
    if (k.type >= 0 && k.type < kPageTypes) k.memo[k.type] = k.opened < 0 ? Memo{k.top, k.row, k.col} : k.indexMemo;
    k.type = type;
    k.opened = -1;
    loadPage(k);
    // A page not shown before starts at 0, 0, 0 because the Keyboard is zero-initialised;
    // clampGrid fixes a position beyond a page that has become shorter.
    k.top = k.memo[type].top;
    k.row = k.memo[type].row;
    k.col = k.memo[type].col;
    clampGrid(k);
    k.gridFocus = true;
}

void openRow(Keyboard& k, int cell) {
    // The index position is kept so that △ (closeRow) returns to the cell that opened the row.
    k.indexMemo = {k.top, k.row, k.col};
    k.opened = cell;
    loadPage(k);
    k.top = k.row = k.col = 0;
}

void closeRow(Keyboard& k) {
    k.opened = -1;
    loadPage(k);
    k.top = k.indexMemo.top;
    k.row = k.indexMemo.row;
    k.col = k.indexMemo.col;
    clampGrid(k);
}

// ---- Drawing ----

struct Layout {
    int x1, y1, x2, y2;
    int left;   // x of text column 0
};

Layout layout() {
    Layout l;
    // The window is kSkbdWidth characters by kSkbdHeight lines, centred on the screen; text column
    // 0 is one pitch inside the frame.
    const int width = kSkbdWidth * charPitch, height = kSkbdHeight * linePitch;
    l.x1 = (screen.width - width) / 2;
    l.y1 = (screen.height - height) / 2;
    l.x2 = l.x1 + width;
    l.y2 = l.y1 + height;
    l.left = l.x1 + charPitch;
    return l;
}

int lineY(const Layout& l, int line) { return l.y1 + linePitch / 2 + line * linePitch; }

void drawCode(int code, int x, int y, uint32_t colour) {
    if (code <= 0) return;
    if (code >= 256) {
        // Double-byte and single-byte glyphs take their own margins from the font metrics.
        drawChar(code, x + getFontMetric(FONT_KANJI_MARGIN_LEFT), y + getFontMetric(FONT_KANJI_MARGIN_TOP), colour,
                 highlightTextColour(), nullptr);
    } else {
        drawChar(code, x + getFontMetric(FONT_ASCII_MARGIN_LEFT), y + getFontMetric(FONT_ASCII_MARGIN_TOP), colour,
                 highlightTextColour(), nullptr);
    }
}

void drawTextLine(Keyboard& k, const Layout& l) {
    Editor& e = k.edit;
    constexpr int kShown = kSkbdWidth - 2;
    // Scrolling keeps the cursor within the kShown visible columns. The view goes back to the
    // cursor when it moves left of the view and forward by whole characters otherwise, so a
    // two-byte character is never split at the left edge.
    if (e.scroll > e.cursor) e.scroll = e.cursor;
    while (e.cursor - e.scroll >= kShown) e.scroll += widthAt(e, e.scroll);
    const int y = lineY(l, 0);
    int x = l.left;
    int cursorX = x;
    // i runs up to length so that a cursor at the end of the text still gets its x; a character
    // that would pass the right edge ends the line.
    for (int i = e.scroll; i <= e.length && i - e.scroll < kShown;) {
        if (i == e.cursor) cursorX = x;
        if (i == e.length) break;
        const int w = widthAt(e, i);
        if (i + w - e.scroll > kShown) break;
        if (w == 2 && e.mark[i + 1] == MARK_TRAIL) {
            drawCode(sjisGlyphIndex(static_cast<uint8_t>(e.text[i]), static_cast<uint8_t>(e.text[i + 1])), x, y,
                     normalTextColour());
        } else if (w == 2) {   // a control character in caret form
            drawCode('^', x, y, highlightTextColour());
            drawCode(static_cast<uint8_t>(e.text[i + 1]), x + charPitch, y, highlightTextColour());
        } else {
            drawCode(static_cast<uint8_t>(e.text[i]), x, y, normalTextColour());
        }
        x += w * charPitch;
        i += w;
    }
    // The cursor is a two-pixel bar, drawn before the character at the cursor or after the last
    // one.
    fillRect(cursorX - 1, y - 1, cursorX + 1, y + linePitch - 2, highlightTextColour());
}

void drawGrid(const Keyboard& k, const Layout& l) {
    constexpr int kCellColumns = 4;
    for (int r = 0; r < gridRows(); ++r) {
        const int row = k.top + r;
        const int y = lineY(l, 1 + r);
        for (int c = 0; c < kColumns; ++c) {
            const int x = l.left + c * kCellColumns * charPitch;
            const int code = cellCode(k, row, c);
            const bool here = row == k.row && c == k.col;
            const uint32_t colour = here && k.gridFocus ? highlightTextColour() : normalTextColour();
            // Each cell is four pitches wide; a single-byte glyph is shifted half a pitch further
            // so that it sits in the middle of the space a two-byte glyph fills.
            drawCode(code, code >= 256 ? x + charPitch : x + charPitch + charPitch / 2, y, colour);
            if (here)
                drawFrameRect(x + charPitch / 2, y - linePitch / 8, x + charPitch * 7 / 2, y + linePitch - linePitch / 8,
                              k.gridFocus ? highlightTextColour() : disableTextColour());
        }
    }
    const int rows = pageRows(k);
    // The scroll bar appears only when the page has more rows than the five shown.
    if (rows > gridRows())
        drawScrollBar(l.x2 - charPitch * 2, lineY(l, 1), l.x2 - charPitch, lineY(l, 1 + gridRows()) - linePitch / 4,
                      frameColour(), k.top, gridRows(), rows);
}

void drawKeyboard(Keyboard& k) {
    const Layout l = layout();
    drawBox(l.x1, l.y1, l.x2, l.y2, backgroundColour(), frameColour());
    drawTextLine(k, l);
    // Rules under the text line, above the describing line and above the type menu.
    const int rule1 = lineY(l, 1) - linePitch / 4, rule2 = lineY(l, 6) - linePitch / 4, rule3 = lineY(l, 7) - linePitch / 4;
    for (int y : {rule1, rule2, rule3}) drawLine(l.x1 + 4, y, l.x2 - 5, y, frameColour());
    drawGrid(k, l);

    char line[64];
    keyboardDescribe(cursorCode(k), k.type == TYPE_ASCII, line, sizeof line);
    drawString(line, l.left, lineY(l, 6), normalTextColour());
    // The status message shares the describing line, starting at column 29 after the description.
    if (k.status) drawString(k.status, l.left + 29 * charPitch, lineY(l, 6), highlightTextColour());

    // Type menu: columns of four entries.
    constexpr int kMenuColumns = 14;
    for (int t = 0; t < TYPE_COUNT; ++t) {
        // Type t sits in menu column t / 4 and row t % 4: Enter (9) is column 2, row 1.
        const int x = l.left + (t / kMenuRows) * kMenuColumns * charPitch + charPitch;
        const int y = lineY(l, 7 + t % kMenuRows);
        const bool cursor = !k.gridFocus && t == k.menu;
        const uint32_t colour = cursor || t == k.type ? highlightTextColour() : normalTextColour();
        if (cursor) drawString(">", TEXT_SINGLE_BYTE, x - charPitch, y, colour, colour, nullptr, 0);
        drawString(message(typeLabel(t)), x, y, colour);
    }

    // The hint where screens show their status line.
    const int hint = !k.gridFocus ? MSG_CHANGE_BS_L1_LEFT : k.type == TYPE_CUSTOM ? MSG_INSERT_BS_RETURN_L1_539 : MSG_INSERT_BS_RETURN_L1;
    fillRect(0, lowerSeparator() + 2, screen.width, screen.height, backgroundColour());
    drawString(message(hint), charPitch, topOffset + linePitch * (listRows() + 4), normalTextColour());
}

// ---- Input ----

enum : int { KEEP_GOING = 1 };

int usbByte(const Keyboard& k) {
    if (k.usb < 0) return -1;
    uint8_t b = 0;
    // The device is set not to wait, so -1 also means that no byte is waiting.
    return platform::read(k.usb, &b, 1) == 1 ? b : -1;
}

// A byte from the USB keyboard. Returns a result of keyboard(), or KEEP_GOING.
int usbKey(Keyboard& k, int b) {
    Editor& e = k.edit;
    switch (b) {
    case 0x0D:
    case 0x0A:
        return SKBD_ENTER;
    case 0x08:
        backspace(e);
        return KEEP_GOING;
    case 0x1B:
        // An escape is followed by a byte that picks the action, read at once. A second escape
        // aborts the keyboard, and an unknown byte or no byte does nothing.
        switch (usbByte(k)) {
        case 0x1B: return SKBD_ABORT;
        case 0x2A: cursorLeft(e); break;
        case 0x29: cursorRight(e); break;
        case 0x24: e.cursor = 0; break;
        case 0x27: e.cursor = e.length; break;
        case 0x26: deleteAtCursor(e); break;
        default: break;
        }
        return KEEP_GOING;
    default:
        insertByte(e, static_cast<unsigned>(b));
        return KEEP_GOING;
    }
}

void moveMenu(Keyboard& k, int by) {
    k.menu += by;
    if (k.menu < 0) k.menu = 0;
    // The cursor stops at the first and last entries instead of wrapping; ← and → jump a whole
    // column of four.
    if (k.menu > TYPE_ABORT) k.menu = TYPE_ABORT;
}

int menuKeys(Keyboard& k, uint16_t fresh) {
    if (fresh & PAD_UP) moveMenu(k, -1);
    if (fresh & PAD_DOWN) moveMenu(k, 1);
    if (fresh & PAD_LEFT) moveMenu(k, -kMenuRows);
    if (fresh & PAD_RIGHT) moveMenu(k, kMenuRows);
    // △ only moves the cursor to Enter, and ○ then confirms; ○ on a page type opens that page with
    // the grid focused.
    if (fresh & PAD_TRIANGLE) k.menu = TYPE_ENTER;
    if (fresh & PAD_CIRCLE) {
        if (k.menu == TYPE_ENTER) return SKBD_ENTER;
        if (k.menu == TYPE_ABORT) return SKBD_ABORT;
        showType(k, k.menu);
    } else if (fresh & PAD_R2) {
        // R2 gives the focus back to the grid without changing the page.
        k.gridFocus = true;
    }
    return KEEP_GOING;
}

void gridKeys(Keyboard& k, uint16_t fresh) {
    const int rows = pageRows(k);
    if (fresh & PAD_UP && k.row > 0) --k.row;
    if (fresh & PAD_DOWN && k.row + 1 < rows) ++k.row;
    // ← and → wrap around the row, while ↑ and ↓ stop at the page's first and last rows.
    if (fresh & PAD_LEFT) k.col = (k.col + kColumns - 1) % kColumns;
    if (fresh & PAD_RIGHT) k.col = (k.col + 1) % kColumns;
    clampGrid(k);
    const int code = cursorCode(k);
    if (fresh & PAD_CIRCLE && code) {
        if (onIndex(k)) {
            openRow(k, k.row * kColumns + k.col);
        } else {
            insertCode(k.edit, code);
            // Only kanji codes go into the history; when the history page is shown it is reloaded,
            // because the chosen code now leads it.
            if (code >= kSkbdKanjiFirst && skbd_addHistory(code) > 0 && k.type == TYPE_HISTORY) loadPage(k);
        }
    } else if (fresh & PAD_TRIANGLE) {
        // △ closes an open kanji row back to its index; elsewhere it moves the focus to the menu.
        if (k.opened >= 0) closeRow(k);
        else k.gridFocus = false;
    } else if (fresh & PAD_L2) {
        k.gridFocus = false;
    } else if (fresh & PAD_R2 && code) {
        // On the custom page R2 removes the code and reloads the page, clamping the cursor if it
        // was on the last cell; on any other page it adds the code to the custom list.
        if (k.type == TYPE_CUSTOM) {
            skbd_removeCustom(code);
            loadPage(k);
            clampGrid(k);
            k.status = message(MSG_DELETED_542);
        } else {
            k.status = message(skbd_addCustom(code) >= 0 ? MSG_REGISTED : MSG_FAILED_541);
        }
    }
}

}  // namespace

// ---- Lists ----

int skbd_addHistory(int code) {
    // Only double-byte codes are kept; the result is the new count, or -1.
    if (code < kFirstDoubleByteGlyph || code > kSkbdCodeMax) return -1;
    return addTo(skbdLists.history, skbdLists.historyCount, kSkbdHistoryMax, code);
}

int skbd_addCustom(int code) {
    if (code <= 0 || code > kSkbdCodeMax) return -1;
    // A full list refuses only codes not yet in it (-2); a code already there is moved to the
    // newest end.
    if (skbdLists.customCount == kSkbdCustomMax && !inCustom(code)) return -2;
    return addTo(skbdLists.custom, skbdLists.customCount, kSkbdCustomMax, code);
}

int skbd_removeCustom(int code) {
    SkbdLists& s = skbdLists;
    for (int i = 0; i < s.customCount; ++i) {
        if (s.custom[i] != code) continue;
        std::memmove(s.custom + i, s.custom + i + 1, static_cast<size_t>(s.customCount - i - 1) * sizeof *s.custom);
        s.changed = true;
        // Returns the new count, which is 0 after removing the last code, or -1 when the code is
        // absent.
        return --s.customCount;
    }
    return -1;
}

int skbd_encode(const uint16_t* codes, int count, char* out, size_t size) {
    // The output needs two bytes per code plus a terminator; without that room the result is -1
    // and out is left untouched.
    if (count < 0 || size < 2 * static_cast<size_t>(count) + 1) return -1;
    for (int i = 0; i < count; ++i) {
        // A single-byte code is written followed by a space, and a double-byte code as its lead
        // and trail: 'A' gives "A ".
        unsigned lead = codes[i], trail = ' ';
        if (codes[i] >= 256) codeBytes(codes[i], lead, trail);
        out[2 * i] = static_cast<char>(lead);
        out[2 * i + 1] = static_cast<char>(trail);
    }
    out[2 * count] = 0;
    return 2 * count;
}

int skbd_decode(const char* text, size_t length, uint16_t* codes, int capacity) {
    int n = 0;
    for (size_t i = 0; i + 1 < length && n < capacity; i += 2) {
        const unsigned first = static_cast<uint8_t>(text[i]), second = static_cast<uint8_t>(text[i + 1]);
        int code = '?';
        // A pair whose second byte is a space is a single-byte code. A second byte from 0x40 up is
        // decoded as a pair, giving 0 when the font has no such code, and any other pair reads as
        // '?'. A final odd byte is ignored.
        if (second == ' ') code = static_cast<int>(first);
        else if (second >= 0x40) code = sjisGlyphIndex(first, second) < 0 ? 0 : sjisGlyphIndex(first, second);
        codes[n++] = static_cast<uint16_t>(code);
    }
    return n;
}

int skbd_load() {
    // The lists start empty, so a missing or unreadable file leaves them empty.
    skbdLists = SkbdLists{};
    char path[kSettingPath];
    findConfigFile(path, sizeof path, false);
    int loaded = 0;
    // The INI store is freed below whether or not the section was found; the result is 1 only when
    // the section was read.
    if (path[0] && cnf_init() && cnf_load(path) == 0 && cnf_section(kSection) >= 0) {
        readList("histories", "history", kSkbdHistoryMax, skbd_addHistory);
        readList("customs", "custom", kSkbdCustomMax, skbd_addCustom);
        loaded = 1;
    }
    cnf_free();
    // Reading added each code through addTo, which set changed; the lists as loaded need no save.
    skbdLists.changed = false;
    return loaded;
}

int skbd_save() {
    // Nothing is written when the program was booted from CD.
    if (bootKind == CD_BOOT) return -1;
    char path[kSettingPath];
    findSaveTarget(path, sizeof path);
    if (!path[0] || !cnf_init()) {
        cnf_free();
        return -1;
    }
    // A settings file that is there but cannot be read is not replaced by the lists alone.
    const int fd = platform::open(path, platform::FIO_O_RDONLY);
    // The file is opened only to see whether it exists: a missing file starts from an empty store.
    if (fd >= 0) platform::close(fd);
    if (fd >= 0 && cnf_load(path) < 0) {
        cnf_free();
        return -1;
    }
    char value[2 * kSkbdCustomMax + 1];
    char number[16];
    // Each failed section or key setting adds one to errors, and any error means no file is
    // written.
    int errors = cnf_section(kSection) < 0;
    const SkbdLists& s = skbdLists;
    std::snprintf(number, sizeof number, "%d", s.historyCount);
    errors += cnf_set("histories", number) < 0;
    skbd_encode(s.history, s.historyCount, value, sizeof value);
    errors += cnf_set("history", value) < 0;
    std::snprintf(number, sizeof number, "%d", s.customCount);
    errors += cnf_set("customs", number) < 0;
    skbd_encode(s.custom, s.customCount, value, sizeof value);
    errors += cnf_set("custom", value) < 0;
    platform::dbgprintf("skbd_save: err=%d\n", errors);
    // The write also depends on configCardAccepts for the path; the result is 0 only when the file
    // was saved.
    const bool saved = errors == 0 && configCardAccepts(path) && cnf_save(path) == 0;
    cnf_free();
    return saved ? 0 : -1;
}

// ---- The describing line ----

void keyboardDescribe(int code, bool singleBytePage, char* out, size_t size) {
    if (code <= 0 || code > kSkbdCodeMax) {
        // Codes outside 1..kSkbdCodeMax show an empty cell with zero values, in the single-byte or
        // double-byte layout of the page.
        std::snprintf(out, size, "%s", singleBytePage ? "[ ]  0x0000, -----, U+0000" : "[  ] 0x0000, -----, ------");
        return;
    }
    const unsigned u = kSkbdUnicode[code];
    if (code < 256) {
        if (u)
            std::snprintf(out, size, "[%c]  0x%04X, -----, U+%04X", code, static_cast<unsigned>(code), u);
        else
            std::snprintf(out, size, "[%c]  0x%04X, -----, ------", code, static_cast<unsigned>(code));
        return;
    }
    unsigned lead, trail;
    codeBytes(code, lead, trail);
    // Each lead byte covers two rows: trails 0x40-0x9E give the odd row and 0x9F-0xFC the even
    // one, with 0x7F skipped in the cells. Example: 0x81 0x40 is row 001 cell 01, and 0x81 0x9F is
    // row 002 cell 01.
    const int li = lead < 0xE0 ? static_cast<int>(lead) - 0x81 : static_cast<int>(lead) - 0xC1;
    int row, cell;
    if (trail >= 0x9F) {
        row = li * 2 + 2;
        cell = static_cast<int>(trail) - 0x9E;
    } else {
        row = li * 2 + 1;
        cell = static_cast<int>(trail) - 0x3F - (trail >= 0x80 ? 1 : 0);
    }
    if (u)
        std::snprintf(out, size, "[%c%c] 0x%02X%02X,%03d-%02d, U+%04X", lead, trail, lead, trail, row, cell, u);
    else
        std::snprintf(out, size, "[%c%c] 0x%02X%02X,%03d-%02d, ------", lead, trail, lead, trail, row, cell);
}

// ---- The keyboard ----

int keyboard(char* text, int maxLength) {
    // A maxLength of 1 still opens the keyboard, with a limit of 0 where no character can be
    // inserted.
    if (!text || maxLength < 1) return SKBD_ABORT;
    // The page buffer, and room for the text with every character in caret form.
    size_t textBytes = 0, total = 0;
    const size_t pageBytes = kSkbdPageCodes * sizeof(uint16_t);
    // The sizes are room for two stored bytes per character plus spare, once for the text and once
    // for its marks, after the page buffer. A size that cannot be computed returns SKBD_NO_MEMORY
    // before anything is allocated.
    if (!checkedMulAdd(static_cast<size_t>(maxLength), size_t{2}, size_t{2}, &textBytes) ||
        !checkedMulAdd(textBytes, size_t{2}, pageBytes, &total))
        return SKBD_NO_MEMORY;
    auto* block = static_cast<uint8_t*>(drawMalloc(total));
    if (!block) return SKBD_NO_MEMORY;

    Keyboard k{};
    // One block holds the page, the text and the marks in that order; it is released with drawFree
    // before the lists are saved.
    k.page = reinterpret_cast<uint16_t*>(block);
    k.edit.text = reinterpret_cast<char*>(block + pageBytes);
    k.edit.mark = block + pageBytes + textBytes;
    // One byte of maxLength is kept for the terminator that storeText writes.
    k.edit.limit = maxLength - 1;
    k.edit.text[0] = 0;
    loadText(k.edit, text);
    k.edit.cursor = k.edit.length;
    // There is no current type yet, so showType saves no position.
    k.type = -1;
    showType(k, TYPE_ASCII);
    // showType focuses the grid, so the focus is set back here: the keyboard starts with the type
    // menu focused on ASCII.
    k.gridFocus = false;
    k.menu = TYPE_ASCII;
    // The lists are read from the settings file each time the keyboard opens, and the status line
    // reports when they were found.
    k.status = skbd_load() ? message(MSG_LOADED) : nullptr;

    // The USB keyboard, when its driver is in use, read without waiting.
    k.usb = -1;
    // The USB device is opened only when its setting is on; otherwise k.usb stays -1 and usbByte
    // returns nothing.
    if (setting && setting->usbkbd) {
        k.usb = platform::open("usbkbd:dev", platform::FIO_O_RDONLY);
        int noWait = 1;
        if (k.usb >= 0) platform::ioctl(k.usb, platform::KBD_IOCTL_SET_BLOCKMODE, &noWait);
        // Keys typed before the keyboard was shown (a window's keys also drive the pad) are
        // not meant for this text.
        while (usbByte(k) >= 0) {
        }
    }

    // Each pass handles at most one USB byte and one pad read, then redraws when needed and
    // presents a frame.
    int result = KEEP_GOING;
    setRedraw();
    while (result == KEEP_GOING) {
        const int b = usbByte(k);
        if (b >= 0) {
            result = usbKey(k, b);
            setRedraw();
            if (result != KEEP_GOING) break;
        }
        readPads();
        const uint16_t fresh = pads.fresh;
        if (fresh) {
            // START and SELECT only move the menu cursor to Enter or Abort; the choice still needs
            // ○.
            if (fresh & PAD_START) {
                k.gridFocus = false;
                k.menu = TYPE_ENTER;
            } else if (fresh & PAD_SELECT) {
                k.gridFocus = false;
                k.menu = TYPE_ABORT;
            } else {
                // L1, R1 and × edit the text whatever has the focus; among the pad keys, only the
                // menu keys can end the loop.
                if (fresh & PAD_L1) cursorLeft(k.edit);
                if (fresh & PAD_R1) cursorRight(k.edit);
                if (fresh & PAD_CROSS) backspace(k.edit);
                if (k.gridFocus) gridKeys(k, fresh);
                else result = menuKeys(k, fresh);
            }
            setRedraw();
        }
        if (result != KEEP_GOING) break;
        if (needRedraw()) drawKeyboard(k);
        present();
    }

    if (k.usb >= 0) platform::close(k.usb);
    // The caller's text changes only on Enter; on Abort it is left as it was.
    if (result == SKBD_ENTER) storeText(k.edit, text);
    drawFree(block);
    // Changed lists are saved only when the kbd_update setting is on; a box on the describing line
    // shows the saving message while skbd_save runs.
    if (skbdLists.changed && setting && setting->kbd_update) {
        const Layout l = layout();
        drawBox(l.x1, lineY(l, 6) - 2, l.x2, lineY(l, 7) - 2, backgroundColour(), frameColour());
        drawString(message(MSG_SAVING), l.left, lineY(l, 6), highlightTextColour());
        present();
        skbd_save();
    }
    return result;
}

}  // namespace koru
