// The boot manager's configuration file FREEMCB.CNF held in memory (`FmcbConfig`): its keys,
// its defaults, and reading and writing it through the INI text store, which keeps the
// file's comments, other keys and key order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

constexpr int kFmcbInts = 22;
constexpr int kFmcbTexts = 4;
constexpr int kFmcbButtons = 17;
constexpr int kFmcbPaths = 3;        // paths per button, per item, and ESR paths
constexpr int kFmcbItems = 100;      // numbered 1 to 100
constexpr int kFmcbTextSize = 1024;  // texts and item names: 1023 bytes and the terminator
constexpr int kFmcbPathSize = 256;   // paths: 255 bytes and the terminator

// Indexes of the integer keys.
enum : int {
    FMCB_CNF_VERSION,
    FMCB_FASTBOOT,
    FMCB_DEBUG_SCREEN,
    FMCB_PAD_DELAY,
    FMCB_HACKED_OSDSYS,
    FMCB_SKIP_DISC,
    FMCB_SKIP_LOGO,
    FMCB_INNER_BROWSER,
    FMCB_SELECTED_COLOR,
    FMCB_UNSELECTED_COLOR,
    FMCB_SCROLL_MENU,
    FMCB_MENU_X,
    FMCB_MENU_Y,
    FMCB_ENTER_X,
    FMCB_ENTER_Y,
    FMCB_VERSION_X,
    FMCB_VERSION_Y,
    FMCB_CURSOR_MAX_VELOCITY,
    FMCB_CURSOR_ACCELERATION,
    FMCB_NUM_DISPLAYED_ITEMS,
    FMCB_SKIP_MC,
    FMCB_SKIP_HDD,
};

// Buttons of the launcher keys, in table order.
enum : int { FMCB_AUTO = 0, FMCB_CIRCLE = 1, FMCB_L1 = 5, FMCB_R1 = 6, FMCB_L2 = 7, FMCB_R2 = 8, FMCB_START = 15 };

struct FmcbItem {
    char name[kFmcbTextSize];
    char path[kFmcbPaths][kFmcbPathSize];
};

struct FmcbConfig {
    int32_t ints[kFmcbInts];
    char texts[kFmcbTexts][kFmcbTextSize];
    int videoMode;   // 0 AUTO, 1 NTSC, 2 PAL
    char keys[kFmcbButtons][kFmcbPaths][kFmcbPathSize];
    FmcbItem items[kFmcbItems];   // items[0] is item 1
    char esr[kFmcbPaths][kFmcbPathSize];
};

struct FmcbIntKey {
    const char* key;
    int32_t basic;   // the basic default
};
extern const FmcbIntKey kFmcbIntKeys[kFmcbInts];
struct FmcbTextKey {
    const char* key;
    const char* basic;
};
extern const FmcbTextKey kFmcbTextKeys[kFmcbTexts];
extern const char* const kFmcbVideoModes[3];   // "AUTO", "NTSC", "PAL"
struct FmcbButton {
    const char* key;     // "Circle"
    const char* shown;   // Shift-JIS
};
extern const FmcbButton kFmcbButtonNames[kFmcbButtons];

// The places the configurator reads and writes; the last one only when started from a host.
constexpr int kFmcbPlaces = 4;
extern const char* const kFmcbPlaceList[kFmcbPlaces];
// How many places are offered: 4 when started from a host, else 3.
int fmcbPlaceCount();

// The one configuration, null until fmcbAlloc.
extern FmcbConfig* fmcbConfig;
// Allocates it (at the basic defaults) when there is none. 0, or -1 without memory.
int fmcbAlloc();
void fmcbFree();

// Reads a file into the configuration (the basic defaults first; a key the file lacks then
// reads as 0 or empty). 0; a negative value when the file cannot be read (the configuration
// keeps the basic defaults), -1 also without memory. Over-long values are cut to their
// field; saving keeps the file's own value for a field left as it was cut.
int loadFmcbConfig(const char* path);
// The same from text in memory.
int loadFmcbConfigText(const char* data, size_t size);
// Writes the configuration into `path`, keeping the file's comments, other keys and order
// (keys it lacks are appended). The new text replaces the old under a temporary name, so a
// failed save leaves the old file. 0, or -1: no memory, an existing file that cannot be
// read (writing would lose its other lines), a key the store cannot take, a failed write.
int saveFmcbConfig(const char* path);
// Sets (and deletes) the configuration's keys in the INI store as the caller loaded it,
// spacing new keys " = ". 0, or -1 when a key could not be set (the store is then not to be
// written).
int fmcbWriteStore();

// The basic defaults: no launcher keys, items or ESR paths.
void resetFmcbConfig();
// The default launcher keys, items and ESR paths, laid over what is there.
void addFmcbDefaults();

// Parses an integer value as the loader does (decimal, "0x" hexadecimal, leading 0 octal;
// out-of-range values are held at the 32-bit limits).
int32_t fmcbParseInt(const char* text);
// A colour value "r,g,b,a" as the loader reads it: each field one byte, red lowest.
uint32_t fmcbParseColour(const char* text);

}  // namespace koru
