// The browser's screen: rows with marks, icons and detail columns, the scroll bar, the
// free space, the message and hint lines, the L2 box, the menu box and the copy progress.
#include "filer/filer_internal.h"
#include "ui/messagebox.h"

#include "core/pads.h"
#include "device/device.h"
#include "device/fio.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

// Width the size part is right-aligned to in detailText: "%7ld B" gives 9 bytes and the KB to TB
// forms 7 (a five-wide number plus unit), so each lines up in 10.
constexpr int kSizeColumns = 10;
// Length of the "YYYY/MM/DD hh:mm:ss" text timeColumn writes: 10 for the date, 1 space, 8 for the
// time.
constexpr int kTimeColumns = 19;

// The pad symbols as the message texts write them.
constexpr char kCircle[] = "\x81\x9B";
constexpr char kCross[] = "\x81\x7E";
constexpr char kTriangle[] = "\x81\xA2";
constexpr char kSquare[] = "\x81\xA0";

// Indexed by v.sortType in drawL2Box, so the order follows the sort type numbers and sortType must
// stay in 0 to kSortTypes-1.
const int kSortNames[kSortTypes] = {MSG_NONE_267, MSG_FILENAME, MSG_EXTENSION, MSG_GAMETITLE, MSG_SIZE_271, MSG_TIMESTAMP_272};

// The icon colour of kinds 7 to 12, or 0 for kinds without an icon.
uint32_t iconColour(int kind) {
    switch (kind) {
    case KIND_FILE: return opaque(setting->color[COLOR_FILE]);
    case KIND_ELF: return opaque(setting->color[COLOR_ELF_FILE]);
    case KIND_FOLDER: return opaque(setting->color[COLOR_FOLDER]);
    case KIND_PS2SAVE: return opaque(setting->color[COLOR_PS2_SAVE]);
    case KIND_PS1SAVE: return opaque(setting->color[COLOR_PS1_SAVE]);
    case KIND_PSU: return opaque(setting->color[COLOR_PSU_FILE]);
    default: return 0;
    }
}

// Row 0 of the list sits three line pitches below topOffset, below the lines drawScreenFrame uses;
// with topOffset 8 and linePitch 16, row 2 is at 8 + 16 * 5 = 88. keepCursorRowClear relies on the
// same formula.
int rowY(int row) { return topOffset + linePitch * (3 + row); }

// Copies at most `columns` bytes of Shift-JIS text, never half a pair.
void cutText(char* out, size_t size, const char* text, int columns) {
    // n counts bytes already taken; a lead byte counts 2 with the byte after it unless that byte
    // is the terminator. With columns 2 and text "a" plus a pair, "a" fits but the pair would
    // reach 3 and is dropped, so the result is "a".
    int n = 0;
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    while (t[n] && n < columns && static_cast<size_t>(n) + 1 < size) {
        const bool lead = (t[n] >= 0x81 && t[n] <= 0x9F) || (t[n] >= 0xE0 && t[n] <= 0xFC);
        const int width = lead && t[n + 1] ? 2 : 1;
        if (n + width > columns || static_cast<size_t>(n + width) + 1 > size) break;
        n += width;
    }
    std::memcpy(out, text, static_cast<size_t>(n));
    out[n] = 0;
}

void timeColumn(const Visit& v, const DirEntry& e, char* out, size_t size) {
    // Entries on CDFS get dashes of the same 19 columns, so the detail columns stay aligned.
    if (holdingDeviceOf(v.path) == DEV_CDFS) {
        copyText(out, size, "----/--/-- --:--:--");
        return;
    }
    const DateTime& t = e.modified;
    std::snprintf(out, size, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Columns of the detail text for this visit (0 when none is shown).
int detailColumns(const Visit& v) {
    // Pseudo folders get no detail text at all, whatever v.detail says.
    if (isPseudoFolder(v.path)) return 0;
    int columns = 0;
    if (v.detail & 1) columns += kSizeColumns;
    // Bit 1 is size and bit 2 is time; the separating space counts only when both are on: both
    // gives 10 + 1 + 19 = 30, time alone 19.
    if (v.detail & 2) columns += kTimeColumns + (columns ? 1 : 0);
    return columns;
}

void detailText(const Visit& v, const DirEntry& e, char* out, size_t size) {
    out[0] = 0;
    char part[40];
    if (v.detail & 1) {
        // A folder shows "<DIR>" unless v.folderSizes is set, in which case e.size is formatted
        // like a file's.
        if (isFolder(e) && !v.folderSizes)
            copyText(part, sizeof part, "  <DIR>  ");
        else
            sizeColumn(e.size, part, sizeof part);
        // "%*s" pads to at least 10 columns without cutting, so the size part ends at column 10.
        std::snprintf(out, size, "%*s", kSizeColumns, part);
    }
    if (v.detail & 2) {
        timeColumn(v, e, part, sizeof part);
        const size_t used = std::strlen(out);
        // The time follows the size part after one space, or starts the text when the size part is
        // off (used is 0).
        std::snprintf(out + used, size - used, "%s%s", used ? " " : "", part);
    }
}

// row is the screen row and index the list entry; textColumns and right come from drawFiler, and
// right 0 means no detail text.
void drawRow(const Visit& v, int row, int index, int textColumns, int right) {
    const DirEntry& e = v.list[index];
    const int y = rowY(row);
    const bool current = index == v.cursor;
    const uint32_t colour = current ? highlightTextColour() : normalTextColour();
    // The ">" cursor goes in column 1 and the "*" mark in column 2; the text starts in column 3,
    // or in column 5 when icons are on.
    if (current) drawString(">", TEXT_SINGLE_BYTE, charPitch, y, colour, colour, nullptr, 0);
    if (v.marks[index]) drawString("*", TEXT_SINGLE_BYTE, 2 * charPitch, y, colour, colour, nullptr, 0);
    int x = 3 * charPitch;
    if (setting->file_icon) {
        if (const uint32_t icon = iconColour(e.kind)) {
            // Square on the display: with field rendering a buffer line is two lines shown.
            const int side = charPitch - 2 > 2 ? charPitch - 2 : 2;
            const int tall = screen.fieldRendering ? (side + 1) / 2 : side;
            // This centres the square vertically within the line pitch.
            const int top = y + (linePitch - tall) / 2;
            fillRect(x, top, x + side, top + tall, icon);
        }
        // The icon column is taken even by kinds without an icon, so every name starts in the same
        // column.
        x += 2 * charPitch;
    }
    char text[kNameMax + 2];
    // With titles on, a non-empty title replaces the name. Otherwise folders get a trailing "/"
    // except the parent entry.
    if (v.titles && e.title[0])
        copyText(text, sizeof text, e.title);
    else
        std::snprintf(text, sizeof text, "%s%s", e.name, isFolder(e) && e.kind != KIND_PARENT ? "/" : "");
    char shown[kNameMax + 2];
    cutText(shown, sizeof shown, text, textColumns);
    drawString(shown, TEXT_SJIS, x, y, colour, highlightTextColour(), nullptr, 0);
    // The parent entry gets no detail text. The text is right-aligned so that it ends at `right`.
    if (right > 0 && e.kind != KIND_PARENT) {
        char detail[64];
        detailText(v, e, detail, sizeof detail);
        const int width = static_cast<int>(std::strlen(detail)) * charPitch;
        drawString(detail, TEXT_SINGLE_BYTE, right - width, y, colour, colour, nullptr, 0);
    }
}

void drawL2Box(const Visit& v) {
    char lines[6][96];
    // Each line is a pad symbol or button name, a colon and its action.
    std::snprintf(lines[0], sizeof lines[0], "%s:%s", kCircle, message(MSG_DETAIL_MODE));
    std::snprintf(lines[1], sizeof lines[1], "%s:%s", kTriangle, message(MSG_ICON));
    std::snprintf(lines[2], sizeof lines[2], "%s:%s", kCross, message(MSG_FLICKER_CONTROL));
    std::snprintf(lines[3], sizeof lines[3], "%s:%s", kSquare, message(MSG_GET_DIRSIZE));
    std::snprintf(lines[4], sizeof lines[4], "R2:%s [%s]", message(MSG_SORT_MODE), message(kSortNames[v.sortType]));
    // SELECT has one meaning, held L2 or not: leaving the browser.
    std::snprintf(lines[5], sizeof lines[5], "SELECT:%s", message(MSG_RETURN));
    int widest = 0;
    for (const auto& l : lines)
        if (static_cast<int>(std::strlen(l)) > widest) widest = static_cast<int>(std::strlen(l));
    // The width is the widest line plus two columns of margin on each side. The height of 8
    // pitches holds the 6 lines with an empty pitch above and below.
    const int width = (widest + 4) * charPitch;
    const int height = 8 * linePitch;
    const int x1 = (screen.width - width) / 2;
    const int y1 = (screen.height - height) / 2;
    drawBox(x1, y1, x1 + width, y1 + height, backgroundColour(), frameColour());
    for (int i = 0; i < 6; ++i) {
        // The square's action, the folder size, is greyed outside memory-card paths.
        const uint32_t colour = i == 3 && !isMcPath(v.path) ? disableTextColour() : normalTextColour();
        drawString(lines[i], x1 + 2 * charPitch, y1 + linePitch * (i + 1), colour);
    }
}

// The message line: the message, or "Path: %s"; on a held "vmc%d:" entry of the device
// list, the image it shows follows in brackets.
void messageLine(const Visit& v, char* out, size_t size) {
    if (v.showMessage)
        copyText(out, size, v.message);
    else
        std::snprintf(out, size, "Path: %s", v.path);
    // The bracketed image is added only on the device list (empty path) with a non-empty list and
    // the cursor on a KIND_VMC entry.
    if (v.path[0] || v.count <= 0 || v.list[v.cursor].kind != KIND_VMC) return;
    // The unit digit is the fourth byte of "vmc%d:", so "vmc1:" gives 1.
    const int n = v.list[v.cursor].name[3] - '0';
    // A negative cardHold slot means no image is held for that unit.
    if (n < 0 || n >= kCardHolds || v.cardHold[n] < 0) return;
    const char* key = nmountkey(v.cardHold[n]);
    if (!key) return;
    char image[kMountKeyMax];
    copyText(image, sizeof image, key);
    const size_t l = std::strlen(image);
    // The mount key's trailing ':' is dropped before it is shown in brackets.
    if (l > 0 && image[l - 1] == ':') image[l - 1] = 0;
    char line[kMessageLineMax + kMountKeyMax + 8];
    std::snprintf(line, sizeof line, "%s( %s )", out, image);
    copyText(out, size, line);
}

// Only ASCII a to z change, so Shift-JIS bytes are left as they are.
void upper(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
}

// Declared here because hintLine calls it before its definition.
void modeHint(const Visit& v, char* out, size_t size);

// The mode's keys, then SELECT, which leaves the browser in every mode.
void hintLine(const Visit& v, char* out, size_t size) {
    out[0] = 0;
    // While L2 is held the hint line stays empty, since the L2 box is drawn instead.
    if (v.l2) return;
    modeHint(v, out, size);
    // A mode with no hint of its own gets no SELECT part either.
    if (!out[0]) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s SELECT:%s", out, message(MSG_RETURN));
    // Where the line has no room for it, the L2 box says it.
    if (static_cast<int>(std::strlen(line)) * charPitch <= screen.width - 4 * charPitch) copyText(out, size, line);
}

void modeHint(const Visit& v, char* out, size_t size) {
    // A filter of exactly "*" picks the first message of each pair below.
    const bool all = std::strcmp(v.filter, "*") == 0;
    switch (v.mode) {
    case FILER_BROWSE:
        // Inside a folder (non-empty path) one pair is used. On the device list the choice depends
        // on whether the cursor is on a KIND_VMC entry. v.titles picks within each pair.
        if (v.path[0])
            copyText(out, size, message(v.titles ? MSG_OK_UP_MARK_REVMARK : MSG_OK_UP_MARK_REVMARK_57));
        else if (v.count > 0 && v.list[v.cursor].kind == KIND_VMC)
            copyText(out, size, message(v.titles ? MSG_OK_UP_UNMOUNT_L1 : MSG_OK_UP_UNMOUNT_L1_59));
        else
            copyText(out, size, message(v.titles ? MSG_OK_UP_L1_TITLEOFF : MSG_OK_UP_L1_TITLEON));
        return;
    case FILER_PROGRAM:
    case FILER_PICK: copyText(out, size, message(all ? MSG_OK_CANCEL_UP_ELF : MSG_OK_CANCEL_UP_ELF_63)); return;
    case FILER_FONT: copyText(out, size, message(all ? MSG_OK_CANCEL_UP_FNT : MSG_OK_CANCEL_UP_FNT_65)); return;
    case FILER_MODULE: copyText(out, size, message(all ? MSG_OK_CANCEL_UP_IRX : MSG_OK_CANCEL_UP_IRX_67)); return;
    case FILER_FOLDER: copyText(out, size, message(MSG_OK_CANCEL_UP_START)); return;
    case FILER_IMAGE: {
        static constexpr const char* kFilters[] = {"*", "jpg", "bmp", "gif", "png"};
        int i = 0;
        while (i < 5 && std::strcmp(kFilters[i], v.filter) != 0) ++i;
        char now[8], next[8];
        copyText(now, sizeof now, v.filter);
        copyText(next, sizeof next, kFilters[(i + 1) % 5]);
        upper(now);
        upper(next);
        // The message takes two strings: the current filter and the one that follows it, both in
        // capitals.
        std::snprintf(out, size, message(MSG_OK_CANCEL_UP_S), now, next);
        return;
    }
    default: return;
    }
}

}  // namespace

void sizeColumn(uint64_t size, char* out, size_t outSize) {
    // 1536 bytes gives 1.5, "  1.5KB"; 5,000,000 bytes gives 4.77 MB, "  4.8MB". MB holds up to
    // just under 9950 MB, after which the unit is GB.
    if (size < 1024) {
        std::snprintf(out, outSize, "%7ld B", static_cast<long>(size));
        return;
    }
    float value = static_cast<float>(size) / 1024.0f;
    if (size < 1024 * 1024) {
        std::snprintf(out, outSize, "%5.1fKB", value);
        return;
    }
    value /= 1024.0f;
    if (size < 9950ull * 1024 * 1024) {
        std::snprintf(out, outSize, "%5.1fMB", value);
        return;
    }
    value /= 1024.0f;
    if (size < 9950ull * 1024 * 1024 * 1024) {
        std::snprintf(out, outSize, "%5.1fGB", value);
        return;
    }
    std::snprintf(out, outSize, "%5.1fTB", value / 1024.0f);
}

void freeSpaceText(uint64_t bytes, char* out, size_t outSize) {
    // There is no GB step here: 8 GB shows as "8192.0MB free".
    if (bytes < 1024)
        std::snprintf(out, outSize, "%dB free", static_cast<int>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(out, outSize, "%.1fKB free", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(out, outSize, "%.1fMB free", static_cast<double>(bytes) / 1024 / 1024);
}

void drawFiler(Visit& v) {
    // The L2 state is read each frame and stored before hintLine and the L2 box use it.
    v.l2 = (pads.pressed & PAD_L2) != 0;
    clearScreen(backgroundColour());
    const int rows = listRows() > 0 ? listRows() : 1;
    // The cursor stays on screen.
    if (v.cursor < v.top) v.top = v.cursor;
    // Example: rows 10, count 25 and cursor 24 give top 15, the last full page. When count is
    // below rows, the next line gives a negative value that the line after turns into 0.
    if (v.cursor >= v.top + rows) v.top = v.cursor - rows + 1;
    if (v.top > v.count - rows) v.top = v.count - rows;
    if (v.top < 0) v.top = 0;

    // The scroll bar takes the last two columns; the detail text ends one column left of it.
    const int scrollLeft = screen.width - 2 * charPitch;
    const int detail = detailColumns(v);
    const int right = detail ? scrollLeft - charPitch : 0;
    const int textLeft = 3 * charPitch + (setting->file_icon ? 2 * charPitch : 0);
    const int textRight = detail ? right - (detail + 1) * charPitch : scrollLeft - charPitch;
    // At width 640 and charPitch 8 with icons and a 30-column detail: right is 616, textLeft 40,
    // textRight 616 - 31 * 8 = 368, so textColumns is 41.
    int textColumns = (textRight - textLeft) / charPitch;
    if (textColumns < 1) textColumns = 1;
    for (int i = 0; i < rows && v.top + i < v.count; ++i) drawRow(v, i, v.top + i, textColumns, right);
    // The scroll bar is drawn only when the list has more entries than rows.
    if (v.count > rows)
        drawScrollBar(scrollLeft, listTop(), screen.width - charPitch, lowerSeparator() - 1, frameColour(), v.top, rows,
                      v.count);

    char line[kMessageLineMax + kMountKeyMax];
    messageLine(v, line, sizeof line);
    char hint[160];
    hintLine(v, hint, sizeof hint);
    drawScreenFrame(line, hint);
    // The free space is right-aligned on the top line, ending two columns from the right edge.
    if (v.freeKnown) {
        char free[48];
        freeSpaceText(v.freeBytes, free, sizeof free);
        const int width = static_cast<int>(std::strlen(free)) * charPitch;
        drawString(free, TEXT_SINGLE_BYTE, screen.width - 2 * charPitch - width, topOffset, normalTextColour(),
                   normalTextColour(), nullptr, 0);
    }
    // The L2 box is drawn last so that it covers the list.
    if (v.l2) drawL2Box(v);
}

void keepCursorRowClear(const Visit& v) {
    // This uses the v.top that drawFiler clamped, so it gives the drawn row only after drawFiler
    // has run for this state.
    const int y = rowY(v.cursor - v.top);
    messageBoxKeepClear(y, y + linePitch);
}

void drawMenuBox(const bool enabled[kMenuItems], int cursor) {
    // Item i of enabled, cursor and this table are the same menu entry.
    static constexpr int kItemMessages[kMenuItems] = {MSG_COPY,   MSG_CUT,     MSG_PASTE,  MSG_DELETE, MSG_RENAME,
                                                      MSG_NEW_DIR, MSG_GET_SIZE, MSG_EXPORT, MSG_IMPORT, MSG_LOOK};
    int widest = 0;
    for (const int m : kItemMessages)
        if (static_cast<int>(std::strlen(message(m))) > widest) widest = static_cast<int>(std::strlen(message(m)));
    const int width = (widest + 4) * charPitch;
    const int height = (kMenuItems + 1) * linePitch;
    // Up to the scroll bar: the box covers the rows' detail columns whole, so no letter of
    // them shows beside it.
    const int x2 = screen.width - 2 * charPitch;
    const int x1 = x2 - width;
    const int y1 = listTop() + linePitch;
    drawBox(x1, y1, x2, y1 + height, backgroundColour(), frameColour());
    for (int i = 0; i < kMenuItems; ++i) {
        // The first item sits half a pitch below the box top, leaving half a pitch below the last
        // item.
        const int y = y1 + linePitch / 2 + i * linePitch;
        // A disabled item stays grey even under the cursor, though it still gets the ">".
        const uint32_t colour = !enabled[i] ? disableTextColour() : i == cursor ? highlightTextColour() : normalTextColour();
        if (i == cursor) drawString(">", TEXT_SINGLE_BYTE, x1 + charPitch, y, colour, colour, nullptr, 0);
        drawString(message(kItemMessages[i]), x1 + 2 * charPitch, y, colour);
    }
}

void drawCopyProgress(const char* line, int64_t done, int64_t total) {
    char amount[96];
    if (total > 0) {
        // done is clamped to total, so the percent never passes 100: 3 MB of 4 MB reads "3072 KB /
        // 4096 KB (  75% )". With an unknown total only the KB done are shown.
        const int64_t shown = done < total ? done : total;
        std::snprintf(amount, sizeof amount, "%5d KB / %d KB ( %3d%% )", static_cast<int>(shown / 1024),
                      static_cast<int>(total / 1024), static_cast<int>(shown * 100 / total));
    } else {
        std::snprintf(amount, sizeof amount, "%5d KB", static_cast<int>(done / 1024));
    }
    char cancel[64];
    std::snprintf(cancel, sizeof cancel, "%s:%s", kCross, message(MSG_CANCEL));
    const int columns = 44;
    const int width = columns * charPitch;
    const int height = 7 * linePitch;
    const int x1 = (screen.width - width) / 2;
    const int y1 = (screen.height - height) / 2;
    drawBox(x1, y1, x1 + width, y1 + height, backgroundColour(), frameColour());
    // The line reads "Pasting... NAME": the caption says the first part already.
    const char* pasting = message(MSG_PASTING);
    const size_t skip = std::strlen(pasting);
    // The caption text is skipped only when the line starts with it followed by a space.
    if (std::strncmp(line, pasting, skip) == 0 && line[skip] == ' ') line += skip + 1;
    char shown[kPathMax];
    // The line is cut to 40 columns, leaving two columns of margin on each side of the 44-column
    // box.
    cutText(shown, sizeof shown, line, columns - 4);
    drawString(message(MSG_PASTING), x1 + 2 * charPitch, y1 + linePitch / 2, highlightTextColour());
    drawString(shown, x1 + 2 * charPitch, y1 + linePitch * 3 / 2, normalTextColour());
    drawString(amount, x1 + 2 * charPitch, y1 + linePitch * 5 / 2, normalTextColour());
    // The bar.
    const int barLeft = x1 + 2 * charPitch;
    const int barRight = x1 + width - 2 * charPitch;
    // The bar sits on the fourth line, inset 2 pixels from it vertically.
    const int barTop = y1 + linePitch * 7 / 2 + 2;
    const int barBottom = barTop + linePitch - 4;
    drawFrameRect(barLeft, barTop, barRight, barBottom, frameColour());
    if (total > 0) {
        const int64_t shownBytes = done < total ? done : total;
        // The fill is the inner width times the clamped share: 75 % of an inner 340 pixels is 255.
        const int fill = static_cast<int>((barRight - barLeft - 4) * shownBytes / total);
        fillRect(barLeft + 2, barTop + 2, barLeft + 2 + fill, barBottom - 1, highlightTextColour());
    }
    // The cancel hint goes on the sixth line, below the bar.
    drawString(cancel, x1 + 2 * charPitch, y1 + linePitch * 5, normalTextColour());
}

}  // namespace koru
