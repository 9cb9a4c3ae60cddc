// The message box: a modal window with a text, a caption and a row of buttons.
#include "ui/messagebox.h"

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

// Lines the next box keeps clear; y2 < y1 when none.
int g_clearY1 = 0, g_clearY2 = -1;

constexpr size_t kTextMax = 2047;
constexpr size_t kCaptionMax = 255;
constexpr int kButtonColumns = 11;   // " %-10s" per button

struct Kind {
    int kind;
    int count;
    const char* format;
    int results[5];
};

const Kind kKinds[] = {
    {MB_OK, 1, "%s", {IDOK}},
    {MB_OKCANCEL, 2, " %-10s %-10s", {IDOK, IDCANCEL}},
    {MB_YESNOCANCEL, 3, " %-10s %-10s %-10s", {IDYES, IDNO, IDCANCEL}},
    {MB_YESNO, 2, " %-10s %-10s", {IDYES, IDNO}},
    {MB_CARDS, 5, " %-10s %-10s %-10s %-10s %-10s", {IDMC0, IDMC1, IDVMC0, IDVMC1, IDCANCEL}},
};

const Kind* findKind(int flags) {
    for (const Kind& k : kKinds)
        if (k.kind == (flags & MB_KIND_MASK)) return &k;
    return nullptr;
}

// Caption of a button: the message table's words, the card targets as they are.
const char* buttonCaption(const Kind& kind, int button) {
    switch (kind.results[button]) {
    case IDOK: return message(MSG_OK);
    case IDCANCEL: return message(MSG_CANCEL);
    case IDYES: return message(MSG_YES);
    case IDNO: return message(MSG_NO);
    case IDMC0: return "mc0:/";
    case IDMC1: return "mc1:/";
    case IDVMC0: return "vmc0:/";
    case IDVMC1: return "vmc1:/";
    default: return "";
    }
}

// The button row laid out with the kind's format.
void buttonRow(const Kind& kind, char* out, size_t size) {
    const char* c[5] = {"", "", "", "", ""};
    for (int i = 0; i < kind.count; ++i) c[i] = buttonCaption(kind, i);
    std::snprintf(out, size, kind.format, c[0], c[1], c[2], c[3], c[4]);
}

// Caption up to its first line end, at most 255 bytes; "error" when there is none.
void captionText(const char* caption, char* out, size_t size) {
    if (!caption || !caption[0]) caption = "error";
    size_t n = 0;
    while (caption[n] && caption[n] != '\n' && n < kCaptionMax && n + 1 < size) ++n;
    std::memcpy(out, caption, n);
    out[n] = 0;
}

// Text cut to 2047 bytes.
size_t textLength(const char* text) { return text ? strnlen(text, kTextMax) : 0; }

// Number of lines and the longest line in bytes.
void measureText(const char* text, size_t length, int* lines, int* longest) {
    *lines = 1;
    *longest = 0;
    int run = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            ++*lines;
            run = 0;
        } else if (++run > *longest) {
            *longest = run;
        }
    }
}

struct Box {
    const Kind* kind;
    MessageBoxLayout layout;
    char caption[kCaptionMax + 1];
    char row[96];
    const char* text;
    size_t length;
    int cursor;
};

void drawBoxFrame(const Box& box) {
    const MessageBoxLayout& l = box.layout;
    drawBox(l.x1, l.y1, l.x2, l.y2, backgroundColour(), frameColour());
    const int left = l.x1 + charPitch;
    int y = l.y1 + linePitch / 2;
    drawString(box.caption, TEXT_SJIS, left, y, highlightTextColour(), highlightTextColour(), nullptr,
               l.x2 - charPitch);
    drawLine(l.x1 + 4, y + linePitch + linePitch / 4, l.x2 - 5, y + linePitch + linePitch / 4, frameColour());

    // Text lines, one text row apart, from the third row on.
    y += 2 * linePitch;
    char line[kTextMax + 1];
    size_t start = 0;
    for (size_t i = 0; i <= box.length; ++i) {
        if (i < box.length && box.text[i] != '\n') continue;
        std::memcpy(line, box.text + start, i - start);
        line[i - start] = 0;
        drawString(line, left, y, normalTextColour());
        y += linePitch;
        start = i + 1;
    }

    // Buttons centred under the text, the selected one marked and highlighted.
    y += linePitch;
    const int rowWidth = static_cast<int>(std::strlen(box.row)) * charPitch;
    const int rowX = l.x1 + (l.x2 - l.x1 - rowWidth) / 2;
    const int lead = box.kind->kind == MB_OK ? 0 : 1;   // the formats but "%s" open with a blank
    for (int i = 0; i < box.kind->count; ++i) {
        const int x = rowX + (i * kButtonColumns + lead) * charPitch;
        const bool selected = i == box.cursor;
        const uint32_t colour = selected ? highlightTextColour() : normalTextColour();
        drawString(buttonCaption(*box.kind, i), x, y, colour);
        if (selected) drawString(">", TEXT_SINGLE_BYTE, x - charPitch, y, colour, colour, nullptr, 0);
    }

    // The hint at the bottom of the screen, where screens show their status line.
    char hint[160];
    std::snprintf(hint, sizeof hint, "\x81\x9B:%s \x81\x7E:%s", message(MSG_OK), message(MSG_CANCEL));
    fillRect(0, lowerSeparator() + 2, screen.width, screen.height, backgroundColour());
    drawString(hint, charPitch, topOffset + linePitch * (listRows() + 4), normalTextColour());
}

}  // namespace

MessageBoxLayout messageBoxLayout(const char* text, const char* caption, int flags) {
    MessageBoxLayout l{};
    const Kind* kind = findKind(flags);
    int lines = 1, longest = 0;
    measureText(text ? text : "", textLength(text), &lines, &longest);
    char row[96] = "";
    if (kind) buttonRow(*kind, row, sizeof row);
    char cap[kCaptionMax + 1];
    captionText(caption, cap, sizeof cap);
    int widest = longest;
    if (static_cast<int>(std::strlen(row)) > widest) widest = static_cast<int>(std::strlen(row));
    if (static_cast<int>(std::strlen(cap)) > widest) widest = static_cast<int>(std::strlen(cap));
    l.columns = widest + 2;
    l.rows = lines + 5;
    const int width = l.columns * charPitch;
    const int height = l.rows * linePitch;
    l.x1 = (screen.width - width) / 2;
    l.y1 = (screen.height - height) / 2;
    if (g_clearY2 >= g_clearY1 && l.y1 <= g_clearY2 && l.y1 + height >= g_clearY1) {
        const int gap = 0;   // the rows beside it are covered whole, never cut in half
        if (g_clearY2 + gap + height < screen.height) l.y1 = g_clearY2 + gap;
        else if (g_clearY1 - gap - height >= 0) l.y1 = g_clearY1 - gap - height;
    }
    l.x2 = l.x1 + width;
    l.y2 = l.y1 + height;
    return l;
}

void messageBoxKeepClear(int y1, int y2) {
    g_clearY1 = y1;
    g_clearY2 = y2;
}

int messageBox(const char* text, const char* caption, int flags) {
    Box box{};
    box.kind = findKind(flags);
    if (!box.kind) return IDCROSS;
    box.text = text ? text : "";
    box.length = textLength(text);
    box.layout = messageBoxLayout(text, caption, flags);
    messageBoxKeepClear(0, -1);
    captionText(caption, box.caption, sizeof box.caption);
    buttonRow(*box.kind, box.row, sizeof box.row);
    const int last = box.kind->count - 1;
    box.cursor = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    if (box.cursor > last) box.cursor = last;

    // Time-out: 9.5 seconds counted in frames of the current mode.
    int framesLeft = (frameRate > 0 ? frameRate : 60) * 19 / 2;

    setRedraw();
    for (;;) {
        readPads();
        const uint16_t fresh = pads.fresh;
        if (fresh) {
            if (fresh & PAD_LEFT && box.cursor > 0) --box.cursor;
            if (fresh & PAD_RIGHT && box.cursor < last) ++box.cursor;
            if (fresh & PAD_SELECT) box.cursor = last;
            if (fresh & PAD_START) box.cursor = 0;
            if (fresh & PAD_CROSS) return IDCROSS;
            const int result = box.kind->results[box.cursor];
            if (fresh & PAD_CIRCLE) return result;
            if (fresh & PAD_TRIANGLE && flags & MB_USETRIANGLE) return result + ID_TRIANGLE;
            if (fresh & PAD_SQUARE && flags & MB_USESQUARE) return result + ID_SQUARE;
            setRedraw();
        }
        if (needRedraw()) drawBoxFrame(box);
        present();
        if (flags & MB_TIMEOUT && --framesLeft <= 0) return IDTIMEOUT;
    }
}

}  // namespace koru
