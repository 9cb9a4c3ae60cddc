// The boot manager's configurator: one table of rows, run list by list on the shared list
// screen; a few rows have a handler for what is particular to them.
#include "tools/fmcbconfig.h"

#include "core/pads.h"
#include "core/path.h"
#include "device/device.h"
#include "display/draw.h"
#include "display/font.h"
#include "filer/filer.h"
#include "platform/platform.h"
#include "settings/message.h"
#include "settings/settings.h"
#include "tools/fmcb.h"
#include "ui/keyboard.h"
#include "ui/listscreen.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

// Row kinds decide how CIRCLE, CROSS and the row text treat a row; K_END closes a list and is
// never shown, and CIRCLE on K_BACK leaves the list.
enum Kind : int { K_END, K_SUB, K_TOGGLE, K_TEXT, K_NUMBER, K_PAIR, K_COLOUR, K_CHOICE, K_PLACE, K_PATH, K_TENTHS, K_BACK };
// Where a row's value lives: numberOf resolves the integer kinds and textOf the text kinds; V_NONE
// rows have neither.
enum Value : int { V_NONE, V_INT, V_TEXT, V_VIDEO, V_LOAD, V_SAVE, V_BUTTON, V_ITEM, V_BUF };
// Extra key handling per row, run by handle() after the kind's own CIRCLE or CROSS work; the
// H_ENTER_ kinds are used only by enter(), to fill the edit buffers before a submenu opens.
enum Handler : int {
    H_NONE,
    H_PLACE,
    H_ENTER_BUTTON,
    H_ENTER_ITEM,
    H_ENTER_ESR,
    H_PAD,
    H_BUTTON_PATH,
    H_ITEM_NUMBER,
    H_ITEM_NAME,
    H_ITEM_PATH,
    H_ESR_PATH,
};

// One row. a, b, c, d by kind: submenu a first row, b title message; text a keyboard
// maximum; path a path number; number, choice, place a..b range, c step, d fast step; pair
// a..b range of X, c..d of Y.
struct MenuRow {
    // A message number used as the printf format of the row text, so its conversions must match
    // what rowText passes for the row's kind.
    int label;
    int kind;
    int value;
    int index;   // which integer or text setting, which edit buffer (0 the name, 1-3 paths)
    int a, b, c, d;
    // Message number of the help line shown while this row is selected and no component is being
    // edited.
    int help;
    int handler;
};

// Index in kRows of each list's first row; a list runs until its K_END row, so L_BUTTON = 10
// follows the nine main rows and their terminator at 0 to 9.
enum : int { L_MAIN = 0, L_BUTTON = 10, L_OSD = 16, L_ITEM = 32, L_SCROLL = 39, L_ESR = 50 };

const MenuRow kRows[] = {
    // L_MAIN
    {392, K_PLACE, V_LOAD, 0, 0, 2, 0, 0, 418, H_PLACE},
    {394, K_SUB, V_NONE, 0, L_BUTTON, 443, 0, 0, 451, H_ENTER_BUTTON},
    {395, K_SUB, V_NONE, 0, L_OSD, 444, 0, 0, 451, H_NONE},
    {396, K_SUB, V_NONE, 0, L_ESR, 447, 0, 0, 451, H_ENTER_ESR},
    {397, K_TOGGLE, V_INT, FMCB_FASTBOOT, 0, 0, 0, 0, 453, H_NONE},
    {398, K_TOGGLE, V_INT, FMCB_DEBUG_SCREEN, 0, 0, 0, 0, 453, H_NONE},
    {399, K_TENTHS, V_INT, FMCB_PAD_DELAY, 0, 10000, 100, 1000, 450, H_NONE},
    {393, K_PLACE, V_SAVE, 0, 0, 2, 0, 0, 419, H_PLACE},
    {400, K_BACK, V_NONE, 0, 0, 0, 0, 0, 451, H_NONE},
    {0, K_END, V_NONE, 0, 0, 0, 0, 0, 0, H_NONE},
    // L_BUTTON
    {430, K_BACK, V_NONE, 0, 0, 0, 0, 0, 451, H_NONE},
    {401, K_CHOICE, V_BUTTON, 0, 0, kFmcbButtons - 1, 0, 0, 437, H_PAD},
    {421, K_PATH, V_BUF, 1, 1, 0, 0, 0, 448, H_BUTTON_PATH},
    {421, K_PATH, V_BUF, 2, 2, 0, 0, 0, 448, H_BUTTON_PATH},
    {421, K_PATH, V_BUF, 3, 3, 0, 0, 0, 448, H_BUTTON_PATH},
    {0, K_END, V_NONE, 0, 0, 0, 0, 0, 0, H_NONE},
    // L_OSD
    {430, K_BACK, V_NONE, 0, 0, 0, 0, 0, 451, H_NONE},
    {403, K_TOGGLE, V_INT, FMCB_HACKED_OSDSYS, 0, 0, 0, 0, 453, H_NONE},
    {404, K_SUB, V_NONE, 0, L_ITEM, 445, 0, 0, 451, H_ENTER_ITEM},
    {405, K_SUB, V_NONE, 0, L_SCROLL, 446, 0, 0, 451, H_NONE},
    {406, K_CHOICE, V_VIDEO, 0, 0, 2, 0, 0, 453, H_NONE},
    {407, K_TOGGLE, V_INT, FMCB_SKIP_MC, 0, 0, 0, 0, 453, H_NONE},
    {408, K_TOGGLE, V_INT, FMCB_SKIP_HDD, 0, 0, 0, 0, 453, H_NONE},
    {409, K_TOGGLE, V_INT, FMCB_SKIP_DISC, 0, 0, 0, 0, 453, H_NONE},
    {410, K_TOGGLE, V_INT, FMCB_SKIP_LOGO, 0, 0, 0, 0, 453, H_NONE},
    {411, K_TOGGLE, V_INT, FMCB_INNER_BROWSER, 0, 0, 0, 0, 453, H_NONE},
    {412, K_COLOUR, V_INT, FMCB_SELECTED_COLOR, 0, 0, 0, 0, 454, H_NONE},
    {413, K_COLOUR, V_INT, FMCB_UNSELECTED_COLOR, 0, 0, 0, 0, 454, H_NONE},
    {414, K_NUMBER, V_INT, FMCB_MENU_X, 0, 640, 1, 10, 450, H_NONE},
    {416, K_PAIR, V_INT, FMCB_ENTER_X, -1, 640, -1, 256, 454, H_NONE},
    {417, K_PAIR, V_INT, FMCB_VERSION_X, -1, 640, -1, 256, 454, H_NONE},
    {0, K_END, V_NONE, 0, 0, 0, 0, 0, 0, H_NONE},
    // L_ITEM
    {430, K_BACK, V_NONE, 0, 0, 0, 0, 0, 451, H_NONE},
    {431, K_NUMBER, V_ITEM, 0, 1, kFmcbItems, 1, 5, 437, H_ITEM_NUMBER},
    {420, K_TEXT, V_BUF, 0, kFmcbTextSize, 0, 0, 0, 449, H_ITEM_NAME},
    {421, K_PATH, V_BUF, 1, 1, 0, 0, 0, 448, H_ITEM_PATH},
    {421, K_PATH, V_BUF, 2, 2, 0, 0, 0, 448, H_ITEM_PATH},
    {421, K_PATH, V_BUF, 3, 3, 0, 0, 0, 448, H_ITEM_PATH},
    {0, K_END, V_NONE, 0, 0, 0, 0, 0, 0, H_NONE},
    // L_SCROLL
    {430, K_BACK, V_NONE, 0, 0, 0, 0, 0, 451, H_NONE},
    {422, K_TOGGLE, V_INT, FMCB_SCROLL_MENU, 0, 0, 0, 0, 453, H_NONE},
    {423, K_NUMBER, V_INT, FMCB_NUM_DISPLAYED_ITEMS, 1, 15, 1, 2, 438, H_NONE},
    {415, K_NUMBER, V_INT, FMCB_MENU_Y, 0, 220, 1, 5, 450, H_NONE},
    {424, K_NUMBER, V_INT, FMCB_CURSOR_MAX_VELOCITY, 0, 300000, 100, 1000, 450, H_NONE},
    {425, K_NUMBER, V_INT, FMCB_CURSOR_ACCELERATION, 0, 30000, 10, 100, 450, H_NONE},
    {426, K_TEXT, V_TEXT, 0, 10, 0, 0, 0, 452, H_NONE},
    {427, K_TEXT, V_TEXT, 1, 10, 0, 0, 0, 452, H_NONE},
    {428, K_TEXT, V_TEXT, 2, 80, 0, 0, 0, 452, H_NONE},
    {429, K_TEXT, V_TEXT, 3, 80, 0, 0, 0, 452, H_NONE},
    {0, K_END, V_NONE, 0, 0, 0, 0, 0, 0, H_NONE},
    // L_ESR
    {430, K_BACK, V_NONE, 0, 0, 0, 0, 0, 451, H_NONE},
    {421, K_PATH, V_BUF, 1, 1, 0, 0, 0, 452, H_ESR_PATH},
    {421, K_PATH, V_BUF, 2, 2, 0, 0, 0, 452, H_ESR_PATH},
    {421, K_PATH, V_BUF, 3, 3, 0, 0, 0, 452, H_ESR_PATH},
    {0, K_END, V_NONE, 0, 0, 0, 0, 0, 0, H_NONE},
};
// Total rows must equal the ESR list's start plus its five rows; adding or removing a row anywhere
// fails here until the L_ offsets are moved to match.
static_assert(sizeof kRows / sizeof kRows[0] == L_ESR + 5);

// One ListScreen per nesting level; the deepest path, main to OSD to items, uses three, and
// runList reuses the last screen beyond four.
constexpr int kDepthMax = 4;
constexpr int kCrumbSize = 256;

// State shared by every row handler and list level; fmcbConfigurator resets it on each open.
struct FmState {
    int loadPlace, savePlace, button, item;
    // The open submenu's copy of the stored name and paths; handlers write them back into
    // fmcbConfig after each key press.
    char name[kFmcbTextSize];               // edit buffers of the open screen
    char path[kFmcbPaths][kFmcbPathSize];
    char pathClip[kFmcbPathSize];           // clipboards
    char esrClip[kFmcbPathSize];
    char buttonClip[kFmcbPaths][kFmcbPathSize];
    FmcbItem itemClip;
    char nameClip[kFmcbTextSize];
    char crumb[kCrumbSize];
    char title[kListRowText];
    // Which component of a pair or colour row is being stepped, counting 1 for X or red; while it
    // is nonzero, UP or DOWN ends editing and LEFT or RIGHT change components.
    int editPos;   // 0 nothing edited; 1.. the component (X, Y or R, G, B, A)
    // Saved in move() each frame so act() can undo a cursor jump when a cancelling key only ends
    // component editing.
    int before;    // the cursor before the list moved it this frame
    // Current list nesting, used to pick the ListScreen.
    int depth;
};
FmState g;
ListScreen g_screens[kDepthMax];

// Null for rows with no integer; callers dereference it only in switch cases for kinds that always
// carry one.
int* numberOf(const MenuRow& r) {
    switch (r.value) {
        case V_INT: return &fmcbConfig->ints[r.index];
        case V_VIDEO: return &fmcbConfig->videoMode;
        case V_LOAD: return &g.loadPlace;
        case V_SAVE: return &g.savePlace;
        case V_BUTTON: return &g.button;
        case V_ITEM: return &g.item;
        default: return nullptr;
    }
}

// Edit buffer 0 is the item name and 1 to 3 the paths, so index 2 gives g.path[1]; any other row
// yields null with size 0.
char* textOf(const MenuRow& r, int* size) {
    if (r.value == V_TEXT) {
        *size = kFmcbTextSize;
        return fmcbConfig->texts[r.index];
    }
    if (r.value == V_BUF && r.index == 0) {
        *size = kFmcbTextSize;
        return g.name;
    }
    if (r.value == V_BUF) {
        *size = kFmcbPathSize;
        return g.path[r.index - 1];
    }
    *size = 0;
    return nullptr;
}

// The message's single %s receives arg, or an empty string; act() puts the crumb back in the title
// on the next key press, so a message lasts one key.
void say(int number, const char* arg = nullptr) {
    std::snprintf(g.title, sizeof g.title, message(number), arg ? arg : "");
}

// Steps up and clamps, or wraps to lo when already at hi: with lo 0, hi 640 and step 10, 635
// becomes 640, and 640 becomes 0.
void grow(int& v, int step, int lo, int hi) {
    v = v < hi ? v + step : lo;
    if (v > hi) v = hi;
}
// Mirror of grow: with lo 0 and step 10, 5 becomes 0, and 0 wraps to hi.
void shrink(int& v, int step, int lo, int hi) {
    v = v > lo ? v - step : hi;
    if (v < lo) v = lo;
}

// The last index of the place list, which depends on whether the configurator was started from a
// host.
int placeMax() { return fmcbPlaceCount() - 1; }

void loadButton() {
    for (int p = 0; p < kFmcbPaths; ++p) copyText(g.path[p], kFmcbPathSize, fmcbConfig->keys[g.button][p]);
}
// g.item counts from 1, so item 1 reads items[0].
void loadItem() {
    const FmcbItem& item = fmcbConfig->items[g.item - 1];
    copyText(g.name, sizeof g.name, item.name);
    for (int p = 0; p < kFmcbPaths; ++p) copyText(g.path[p], kFmcbPathSize, item.path[p]);
}
void loadEsr() {
    for (int p = 0; p < kFmcbPaths; ++p) copyText(g.path[p], kFmcbPathSize, fmcbConfig->esr[p]);
}

void copyPath(char* to, const char* from, bool paste) {
    copyText(to, kFmcbPathSize, from);
    say(paste ? MSG_PASTED : MSG_COPIED);
}

// ---- Row handlers ----

void placeKeys(const MenuRow& r, uint16_t fresh) {
    // L1 and R1 cycle the place with wraparound before the path is taken, so a CIRCLE in the same
    // frame acts on the new place.
    int& place = *numberOf(r);
    const bool load = r.value == V_LOAD;
    if (fresh & PAD_L1) place = place > 0 ? place - 1 : placeMax();
    if (fresh & PAD_R1) place = place < placeMax() ? place + 1 : 0;
    const char* path = kFmcbPlaceList[place];
    if (fresh & PAD_CIRCLE) {
        if (load)
            say(loadFmcbConfig(path) < 0 ? MSG_FAILED_TO_LOAD_S : MSG_LOADED_S, path);
        else
            say(saveFmcbConfig(path) < 0 ? MSG_FAILED_TO_OPEN_S : MSG_SAVED_S, path);
        // Logs the outcome title, the same text the user sees.
        platform::dbgprintf("fmcb: %s\n", g.title);
    }
    // The reset keys act only on the load row: L2 returns to the basic defaults, R2 additionally
    // lays the default keys, items and ESR paths over them.
    if (load && fresh & PAD_L2) {
        resetFmcbConfig();
        say(MSG_SETTING_WAS_INITIALIZED);
    }
    if (load && fresh & PAD_R2) {
        resetFmcbConfig();
        addFmcbDefaults();
        say(MSG_ALL_SET_TO_DEFAULT);
    }
}

// L1 and R1 cycle through the button table with wraparound; L2 copies the three edit buffers as a
// set, and R2 pastes the set into both the buffers and the stored button.
void padKeys(uint16_t fresh) {
    if (fresh & PAD_L1) g.button = g.button > 0 ? g.button - 1 : kFmcbButtons - 1;
    if (fresh & PAD_R1) g.button = g.button < kFmcbButtons - 1 ? g.button + 1 : 0;
    if (fresh & PAD_L2) {
        for (int p = 0; p < kFmcbPaths; ++p) copyText(g.buttonClip[p], kFmcbPathSize, g.path[p]);
        say(MSG_COPIED);
    }
    if (fresh & PAD_R2) {
        for (int p = 0; p < kFmcbPaths; ++p) {
            copyText(g.path[p], kFmcbPathSize, g.buttonClip[p]);
            copyText(fmcbConfig->keys[g.button][p], kFmcbPathSize, g.buttonClip[p]);
        }
        say(MSG_PASTED);
    }
    // By this point circle() or cross() has already changed g.button through the K_CHOICE row, so
    // the buffers are reloaded from the newly chosen button.
    if (fresh & (PAD_CIRCLE | PAD_CROSS | PAD_L1 | PAD_R1)) loadButton();
}

// Same pattern as padKeys over items 1 to kFmcbItems, where the clipboard holds a whole item.
void itemNumberKeys(uint16_t fresh) {
    if (fresh & PAD_L1) g.item = g.item > 1 ? g.item - 1 : kFmcbItems;
    if (fresh & PAD_R1) g.item = g.item < kFmcbItems ? g.item + 1 : 1;
    FmcbItem& item = fmcbConfig->items[g.item - 1];
    if (fresh & PAD_L2) {
        // Every field of the clipboard ends up taken from the on-screen edit buffers.
        g.itemClip = item;
        copyText(g.itemClip.name, sizeof g.itemClip.name, g.name);
        for (int p = 0; p < kFmcbPaths; ++p) copyText(g.itemClip.path[p], kFmcbPathSize, g.path[p]);
        say(MSG_COPIED);
    }
    if (fresh & PAD_R2) {
        // Paste writes the stored item first, then loadItem refreshes the buffers from it.
        item = g.itemClip;
        loadItem();
        say(MSG_PASTED);
    }
    if (fresh & (PAD_CIRCLE | PAD_CROSS | PAD_L1 | PAD_R1)) loadItem();
}

// Runs after any non-direction key on a path row. ESR rows turn the card port on L1 or SQUARE and
// have no special words; button and item rows turn the port on L1 and cycle special words on R1.
void pathKeys(const MenuRow& r, uint16_t fresh) {
    char* path = g.path[r.index - 1];
    char* clip = r.handler == H_ESR_PATH ? g.esrClip : g.pathClip;
    if (r.handler == H_ESR_PATH ? (fresh & (PAD_L1 | PAD_SQUARE)) != 0 : (fresh & PAD_L1) != 0)
        fmcbTurnPort(path);
    else if (fresh & PAD_R1 && r.handler != H_ESR_PATH)
        fmcbSpecialWord(path, kFmcbPathSize, r.handler == H_BUTTON_PATH);
    else if (fresh & PAD_L2)
        copyPath(clip, path, false);
    else if (fresh & PAD_R2)
        copyPath(path, clip, true);
    // The buffer is written back on every call, so a path chosen with CIRCLE or cleared with CROSS
    // in this frame reaches the configuration here.
    char* stored = r.handler == H_BUTTON_PATH ? fmcbConfig->keys[g.button][r.index - 1]
                   : r.handler == H_ITEM_PATH ? fmcbConfig->items[g.item - 1].path[r.index - 1]
                                              : fmcbConfig->esr[r.index - 1];
    copyText(stored, kFmcbPathSize, path);
}

// The name is written back into the selected item on every call, which stores a keyboard edit made
// by circle() in this frame.
void nameKeys(uint16_t fresh) {
    if (fresh & PAD_L2) {
        copyText(g.nameClip, sizeof g.nameClip, g.name);
        say(MSG_COPIED);
    } else if (fresh & PAD_R2) {
        copyText(g.name, sizeof g.name, g.nameClip);
        say(MSG_PASTED);
    }
    copyText(fmcbConfig->items[g.item - 1].name, kFmcbTextSize, g.name);
}

void handle(const MenuRow& r, uint16_t fresh) {
    switch (r.handler) {
        case H_PLACE: placeKeys(r, fresh); break;
        case H_PAD: padKeys(fresh); break;
        case H_ITEM_NUMBER: itemNumberKeys(fresh); break;
        case H_ITEM_NAME: nameKeys(fresh); break;
        case H_BUTTON_PATH:
        case H_ITEM_PATH:
        case H_ESR_PATH: pathKeys(r, fresh); break;
        default: break;
    }
}

// ---- Editing by kind ----

// The keyboard on a text; a text longer than the row's maximum is offered whole.
void editText(const MenuRow& r) {
    // The keyboard works on a static copy, and the field changes only when the keyboard returns
    // SKBD_ENTER.
    int size = 0;
    char* text = textOf(r, &size);
    static char buffer[kFmcbTextSize];
    copyText(buffer, sizeof buffer, text);
    // The limit is the row's maximum, raised to the current length plus one so a longer stored
    // text is not cut, then capped at the field size; a 14-byte text on a row with a = 10 gives a
    // limit of 15.
    int limit = r.a;
    const int held = static_cast<int>(std::strlen(buffer)) + 1;
    if (limit < held) limit = held;
    if (limit > size) limit = size;
    if (keyboard(buffer, limit) == SKBD_ENTER) copyText(text, static_cast<size_t>(size), buffer);
    setRedraw();
}

void choosePath(const MenuRow& r) {
    int size = 0;
    char* text = textOf(r, &size);
    char chosen[kPathMax];
    copyText(chosen, sizeof chosen, text);
    // Only a result of 1 is taken as a picked file; on any other result the field is left
    // unchanged.
    const int picked = filer(chosen, FILER_PICK);
    setRedraw();
    if (picked != 1) return;
    // The picked path is converted with fmcbAnyRegion before the length check.
    fmcbAnyRegion(chosen);
    if (std::strlen(chosen) >= static_cast<size_t>(size)) {
        say(MSG_PATH_TOO_LONG_FOR);   // the field keeps its path rather than a cut one
        return;
    }
    copyText(text, static_cast<size_t>(size), chosen);
}

// Pair rows have X and Y and colour rows have four bytes; every other kind has no components.
int componentCount(const MenuRow& r) { return r.kind == K_PAIR ? 2 : r.kind == K_COLOUR ? 4 : 0; }

// X is ints[index] and Y is ints[index + 1]; X uses the range a..b and Y uses c..d, so the Enter
// pair allows X from -1 to 640 and Y from -1 to 256; SQUARE makes the step 10.
void pairStep(const MenuRow& r, bool up, bool fast) {
    int32_t* xy = &fmcbConfig->ints[r.index];
    int& v = xy[g.editPos - 1];
    const int lo = g.editPos == 1 ? r.a : r.c;
    const int hi = g.editPos == 1 ? r.b : r.d;
    if (up)
        grow(v, fast ? 10 : 1, lo, hi);
    else
        shrink(v, fast ? 10 : 1, lo, hi);
}

// Component n is the byte at bit 8*(n-1), with red lowest. Bytes wrap modulo 256, but alpha is
// held to 0..0x80: up from 0x80 wraps to 0, and down from 0 lands on 0x80.
void colourStep(const MenuRow& r, bool up, bool fast) {
    uint32_t c = static_cast<uint32_t>(fmcbConfig->ints[r.index]);
    const int shift = 8 * (g.editPos - 1);
    const uint32_t step = fast ? 8 : 1;
    uint32_t byte = (c >> shift) & 0xFF;
    byte = (up ? byte + step : byte - step) & 0xFF;
    if (g.editPos == 4 && byte > 0x80) byte = up ? 0 : 0x80;
    c = (c & ~(0xFFu << shift)) | byte << shift;
    fmcbConfig->ints[r.index] = static_cast<int32_t>(c);
}

// The first CIRCLE on a pair or colour row only starts editing at its first component; later
// presses step up. A choice row wraps from b back to a.
void circle(const MenuRow& r, bool fast) {
    int* v = numberOf(r);
    switch (r.kind) {
        case K_TOGGLE: *v ^= 1; break;
        case K_TEXT: editText(r); break;
        case K_NUMBER:
        case K_TENTHS: grow(*v, fast ? r.d : r.c, r.a, r.b); break;
        case K_PAIR:
            if (g.editPos == 0)
                g.editPos = 1;
            else
                pairStep(r, true, fast);
            break;
        case K_COLOUR:
            if (g.editPos == 0)
                g.editPos = 1;
            else
                colourStep(r, true, fast);
            break;
        case K_CHOICE: *v = *v < r.b ? *v + 1 : r.a; break;
        case K_PATH: choosePath(r); break;
        default: break;
    }
}

// CROSS empties a text or path, steps numbers down, and wraps a choice from a up to b.
void cross(const MenuRow& r, bool fast) {
    int* v = numberOf(r);
    int size = 0;
    switch (r.kind) {
        case K_TOGGLE: *v ^= 1; break;
        case K_TEXT:
        case K_PATH: textOf(r, &size)[0] = 0; break;
        case K_NUMBER:
        case K_TENTHS: shrink(*v, fast ? r.d : r.c, r.a, r.b); break;
        case K_PAIR:
            if (g.editPos == 0)
                g.editPos = 1;
            else
                pairStep(r, false, fast);
            break;
        case K_COLOUR:
            if (g.editPos == 0)
                g.editPos = 1;
            else
                colourStep(r, false, fast);
            break;
        case K_CHOICE: *v = *v > r.a ? *v - 1 : r.b; break;
        default: break;
    }
}

void runList(int first);

// Appends the submenu title to the crumb and runs the nested list recursively; after it returns,
// the crumb is cut back to its old length, which restores this level's title.
void enter(const MenuRow& r) {
    const size_t length = std::strlen(g.crumb);
    std::snprintf(g.crumb + length, sizeof g.crumb - length, "%s/", message(r.b));
    copyText(g.title, sizeof g.title, g.crumb);
    g.editPos = 0;
    if (r.handler == H_ENTER_BUTTON) loadButton();
    if (r.handler == H_ENTER_ITEM) loadItem();
    if (r.handler == H_ENTER_ESR) loadEsr();
    runList(r.a);
    g.crumb[length] = 0;
    copyText(g.title, sizeof g.title, g.crumb);
    g.editPos = 0;
}

// ---- The rows on the shared list screen ----

class FmcbRows final : public ListRows {
public:
    FmcbRows(int first, bool top) : first_(first), top_(top) {}

    // Returns true when it consumes LEFT or RIGHT for component editing; LEFT on the first
    // component ends editing, and RIGHT stops at the last. UP or DOWN ends editing and lets the
    // list move the cursor.
    bool move(ListScreen& s, uint16_t fresh) override {
        g.before = s.selected;
        if (g.editPos == 0) return false;
        if (fresh & (PAD_UP | PAD_DOWN)) {
            g.editPos = 0;
            return false;
        }
        if (fresh & PAD_LEFT) {
            --g.editPos;
            return true;
        }
        if (fresh & PAD_RIGHT) {
            if (g.editPos < componentCount(row(s))) ++g.editPos;
            return true;
        }
        return false;
    }

    // Any key restores the crumb title first, so messages from the previous key disappear.
    ListStep act(ListScreen& s, uint16_t fresh) override {
        if (!fresh) return LIST_STAY;
        copyText(g.title, sizeof g.title, g.crumb);
        if (fresh & (PAD_TRIANGLE | PAD_START | PAD_SELECT)) {
            if (g.editPos) {
                g.editPos = 0;
                s.selected = g.before;   // SELECT does not move the cursor while editing
                return LIST_STAY;
            }
            if (!top_) return LIST_LEAVE;
            return LIST_STAY;   // the list has put the cursor on "Return"
        }
        const MenuRow& r = row(s);
        // SQUARE is checked as held rather than freshly pressed, so it works as a modifier for the
        // fast step.
        const bool fast = (pads.pressed & PAD_SQUARE) != 0;
        if (fresh & PAD_CIRCLE) {
            if (r.kind == K_BACK) return LIST_LEAVE;
            if (r.kind == K_SUB) {
                enter(r);
                return LIST_STAY;
            }
            circle(r, fast);
        } else if (fresh & PAD_CROSS) {
            cross(r, fast);
        }
        // Handlers see the value that circle() or cross() has just changed; submenu rows skip them
        // because enter() has already run the nested list.
        if (fresh & ~(PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT) && r.kind != K_SUB) handle(r, fresh);
        return LIST_STAY;
    }

    void show(ListScreen& s) override {
        for (int i = 0; i < s.count; ++i) rowText(kRows[first_ + i], s.rows[i], sizeof s.rows[i], i == s.selected);
        listTitle(s, "%s", g.title);
        const MenuRow& r = row(s);
        // While a component is being edited, the help line lists the stepping keys instead of the
        // row's own help.
        const char* help = message(g.editPos ? MSG_ADD_SUB_FAST : r.help);
        if (top_)
            listHelp(s, "%s", help);
        else
            listHelp(s, "%s " KORU_TRIANGLE ":%s", help, message(MSG_UP));
    }

    // The colour swatches, and the component being edited in the highlight colour.
    void decorate(const ListScreen& s) override {
        // Only the rows currently scrolled into view are decorated.
        const int visible = listRows() > 0 ? listRows() : 1;
        for (int i = s.top; i < s.count && i < s.top + visible; ++i) {
            const MenuRow& r = kRows[first_ + i];
            if (r.kind != K_COLOUR && r.kind != K_PAIR) continue;
            const int y = topOffset + linePitch * (3 + i - s.top);
            const int labelChars = static_cast<int>(std::strlen(message(r.label)));
            // Widths match componentText: "%c%c:%3d " is 7 characters and "%c%c:%02X " is 6, so
            // component n starts (n-1)*width characters after the label.
            const int width = r.kind == K_PAIR ? 7 : 6;
            const int x0 = 2 * charPitch + labelChars * charPitch;
            // The whole row is redrawn in the normal colour, then only the edited component is
            // drawn over it in the highlight colour.
            if (i == s.selected && g.editPos) {
                // The row in the normal colour, the edited component alone highlighted.
                drawString(s.rows[i], TEXT_SJIS, 2 * charPitch, y, normalTextColour(), highlightTextColour(), nullptr,
                           0);
                char text[kListRowText];
                componentText(r, g.editPos, true, text, sizeof text);
                drawString(text, TEXT_SJIS, x0 + (g.editPos - 1) * width * charPitch, y, highlightTextColour(),
                           highlightTextColour(), nullptr, 0);
            }
            if (r.kind == K_COLOUR) {
                const uint32_t c = static_cast<uint32_t>(fmcbConfig->ints[r.index]);
                // The swatches follow the four components, 24 characters after the label: the
                // first is drawn with withAlpha(c, 0x80) and blending off, the second with the
                // colour as stored and blending on.
                const int x = x0 + 4 * width * charPitch;
                fillRect(x, y, x + charPitch * 2, y + linePitch, withAlpha(c, 0x80));
                setAlpha(true);
                fillRect(x + charPitch * 3, y, x + charPitch * 5, y + linePitch, c);
                setAlpha(false);
            }
        }
    }

private:
    // A negative selection is treated as the first row.
    const MenuRow& row(const ListScreen& s) const { return kRows[first_ + (s.selected < 0 ? 0 : s.selected)]; }

    static void componentText(const MenuRow& r, int component, bool edited, char* out, size_t size) {
        static const char kPairNames[] = "XY";
        static const char kColourNames[] = "RGBA";
        const char mark = edited ? '>' : ' ';
        if (r.kind == K_PAIR)
            std::snprintf(out, size, "%c%c:%3d ", mark, kPairNames[component - 1],
                          fmcbConfig->ints[r.index + component - 1]);
        else
            std::snprintf(out, size, "%c%c:%02X ", mark, kColourNames[component - 1],
                          (static_cast<uint32_t>(fmcbConfig->ints[r.index]) >> (8 * (component - 1))) & 0xFF);
    }

    // The label is the format string. Tenths print whole thousands and then hundreds, so 2350
    // gives 2 and 3; pair and colour rows print the label as plain text, followed by their
    // components.
    static void rowText(const MenuRow& r, char* out, size_t size, bool selected) {
        const char* label = message(r.label);
        int* v = numberOf(r);
        int textSize = 0;
        const char* text = textOf(r, &textSize);
        switch (r.kind) {
            case K_TOGGLE: std::snprintf(out, size, label, message(*v ? MSG_ON : MSG_OFF_381)); break;
            case K_TEXT: std::snprintf(out, size, label, text); break;
            case K_NUMBER: std::snprintf(out, size, label, *v); break;
            case K_TENTHS: std::snprintf(out, size, label, *v / 1000, *v % 1000 / 100); break;
            case K_CHOICE:
                std::snprintf(out, size, label,
                              r.value == V_BUTTON ? kFmcbButtonNames[*v].shown : kFmcbVideoModes[*v]);
                break;
            case K_PLACE: std::snprintf(out, size, label, kFmcbPlaceList[*v]); break;
            case K_PATH: std::snprintf(out, size, label, r.a, text); break;
            case K_PAIR:
            case K_COLOUR: {
                // snprintf returns the length it wanted, which can pass size; the loop stops once
                // at reaches size.
                size_t at = static_cast<size_t>(std::snprintf(out, size, "%s", label));
                for (int c = 1; c <= componentCount(r) && at < size; ++c) {
                    componentText(r, c, selected && g.editPos == c, out + at, size - at);
                    at += std::strlen(out + at);
                }
                break;
            }
            default: std::snprintf(out, size, "%s", label); break;
        }
    }

    int first_;
    bool top_;
};

// Counts the rows up to K_END and notes the K_BACK row, which receives the cancel keys in the
// first list.
void runList(int first) {
    int count = 0;
    int back = 0;
    while (kRows[first + count].kind != K_END) {
        if (kRows[first + count].kind == K_BACK) back = count;
        ++count;
    }
    const bool top = first == L_MAIN;
    // Screens beyond kDepthMax share the last one.
    ListScreen& s = g_screens[g.depth < kDepthMax ? g.depth : kDepthMax - 1];
    // The first list: TRIANGLE, START and SELECT put the cursor on "Return". A submenu leaves
    // by its own keys, so that they can end a component's editing first; SELECT goes to "..".
    if (top)
        listStartOkCancel(s, count, back, back, PAD_TRIANGLE | PAD_START);
    else
        listStartOkCancel(s, count, 1, 0, 0);
    ++g.depth;
    FmcbRows rows(first, top);
    listRun(s, rows);
    --g.depth;
}

}  // namespace

namespace {
// A card path as the boot manager writes it: mc0: or mc1:, or its own mc?: for either card.
bool bootCardPath(const char* path) {
    // The literal mc?: form is accepted before deviceOf is asked, since that form names no single
    // unit.
    if (path[0] == 'm' && path[1] == 'c' && path[2] == '?' && path[3] == ':') return true;
    return deviceOf(path) == DEV_MC && (deviceUnit(path) == 0 || deviceUnit(path) == 1);
}
}  // namespace

// Cycles the unit character mc0 to mc1 to mc? and back to mc0; a path that is not a card path
// stays as it is.
void fmcbTurnPort(char* path) {
    if (!bootCardPath(path)) return;
    switch (path[2]) {
        case '0': path[2] = '1'; break;
        case '1': path[2] = '?'; break;
        case '?': path[2] = '0'; break;
        default: break;
    }
}

// Button rows cycle OSDSYS to FASTBOOT to OSDMENU and back to OSDSYS, where any path starting with
// F counts as FASTBOOT. Item rows give FASTBOOT after a path starting with O, and OSDSYS
// otherwise; any other path is replaced.
void fmcbSpecialWord(char* path, int size, bool button) {
    const char* next = "OSDSYS";
    if (button) {
        if (std::strcmp(path, "OSDSYS") == 0)
            next = "FASTBOOT";
        else if (path[0] == 'F')
            next = "OSDMENU";
    } else if (path[0] == 'O') {
        next = "FASTBOOT";
    }
    copyText(path, static_cast<size_t>(size), next);
}

// For a card path longer than 16 bytes with '/' at index 4 and '-' at index 11, only the character
// at index 6 becomes '?'.
void fmcbAnyRegion(char* path) {
    if (std::strlen(path) > 16 && bootCardPath(path) && path[3] == ':' && path[4] == '/' &&
        path[11] == '-')
        path[6] = '?';
}

// Without memory, only the status line reports it. Otherwise the places are tried in order, and
// the first that loads stops the search; its message becomes the opening title.
void fmcbConfigurator(char* statusLine) {
    if (fmcbAlloc() < 0) {
        copyText(statusLine, kSettingPath, message(MSG_OUT_OF_MEMORY));
        return;
    }
    for (int p = 0; p < fmcbPlaceCount(); ++p)
        if (loadFmcbConfig(kFmcbPlaceList[p]) == 0) {
            std::snprintf(statusLine, kSettingPath, message(MSG_LOADED_S), kFmcbPlaceList[p]);
            break;
        }
    // Each opening starts with empty clipboards, both place rows on entry 1 and item 1 selected.
    g = FmState{};
    g.loadPlace = 1;
    g.savePlace = 1;
    g.item = 1;
    std::snprintf(g.crumb, sizeof g.crumb, "%s/", message(MSG_FREE_MCBOOT_SETTINGS));
    copyText(g.title, sizeof g.title, statusLine);
    platform::dbgprintf("fmcb: configurator open\n");
    runList(L_MAIN);
    // The configuration exists only while the configurator runs, and the status line is cleared on
    // the way out.
    fmcbFree();
    statusLine[0] = 0;
}

}  // namespace koru
