// FREEMCB.CNF in memory and through the INI text store.
#include "tools/fmcb.h"

#include "core/boot.h"
#include "core/path.h"
#include "device/fio.h"
#include "platform/platform.h"
#include "settings/cnf.h"
#include "settings/videomode.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace koru {

// Keeps one heap FmcbConfig, shared through fmcbConfig and created on first use by fmcbAlloc, and
// moves it to and from FREEMCB.CNF through the cnf_* key/value store. Loading runs in this order:
// init the store, reset the config, load a file or buffer, copy every known key into fixed-size
// fields with readStore, then free the store. Saving first loads the existing file, so lines this
// code does not know are kept. It then overwrites or deletes the known keys with fmcbWriteStore
// and saves. Defaults come from the tables below and from addFmcbDefaults.
const FmcbIntKey kFmcbIntKeys[kFmcbInts] = {
    {"CNF_version", 1},
    {"FastBoot", 1},
    {"Debug_Screen", 0},
    {"pad_delay", 0},
    {"hacked_OSDSYS", 1},
    {"OSDSYS_Skip_Disc", 1},
    {"OSDSYS_Skip_Logo", 1},
    {"OSDSYS_Inner_Browser", 0},
    {"OSDSYS_selected_color", static_cast<int32_t>(0x80E08010u)},
    {"OSDSYS_unselected_color", static_cast<int32_t>(0x80333333u)},
    {"OSDSYS_scroll_menu", 1},
    {"OSDSYS_menu_x", 320},
    {"OSDSYS_menu_y", 110},
    {"OSDSYS_enter_x", -1},
    {"OSDSYS_enter_y", -1},
    {"OSDSYS_version_x", -1},
    {"OSDSYS_version_y", -1},
    {"OSDSYS_cursor_max_velocity", 1000},
    {"OSDSYS_cursor_acceleration", 100},
    {"OSDSYS_num_displayed_items", 7},
    {"OSDSYS_Skip_MC", 1},
    {"OSDSYS_Skip_HDD", 1},
};

// 0x07 starts the boot menu's text markup; octal escapes keep the letters after it apart.
const FmcbTextKey kFmcbTextKeys[kFmcbTexts] = {
    {"OSDSYS_left_cursor", "\007o009"},
    {"OSDSYS_right_cursor", "\007o008"},
    {"OSDSYS_menu_top_delimiter",
     "\007y-99Free McBoot              \007c1[\007r0.80Version 1.8\007r0.00]\007y-00"},
    {"OSDSYS_menu_bottom_delimiter", "\007c0\007r0.60\007y+99Use \007o006/\007o007 to browse list\007y-00\007r0.00"},
};

// videoMode indexes this table; an unknown word reads as 0 and an out-of-range index is written as
// 0.
const char* const kFmcbVideoModes[3] = {"AUTO", "NTSC", "PAL"};

// Entry b names the LK_<key>_E<n> keys for c.keys[b], so this row order and the FMCB_ button
// indices used below must agree.
const FmcbButton kFmcbButtonNames[kFmcbButtons] = {
    {"Auto", "AUTO"},      {"Circle", "\x81\x9B"}, {"Cross", "\x81\x7E"}, {"Square", "\x81\xA0"},
    {"Triangle", "\x81\xA2"}, {"L1", "L1"},        {"R1", "R1"},          {"L2", "L2"},
    {"R2", "R2"},          {"L3", "L3"},           {"R3", "R3"},          {"Up", "\x81\xAA"},
    {"Down", "\x81\xAB"},  {"Left", "\x81\xA9"},   {"Right", "\x81\xA8"}, {"Start", "START"},
    {"Select", "SELECT"},
};

// The fourth place is counted only on a host boot (see fmcbPlaceCount).
const char* const kFmcbPlaceList[kFmcbPlaces] = {
    "mass:/FREEMCB.CNF",
    "mc0:/SYS-CONF/FREEMCB.CNF",
    "mc1:/SYS-CONF/FREEMCB.CNF",
    "host:/FREEMCB.CNF",
};

// Number of leading kFmcbPlaceList entries to try; only HOST_BOOT includes the host path.
int fmcbPlaceCount() { return bootKind == HOST_BOOT ? 4 : 3; }

// Null until fmcbAlloc succeeds; every function here reads and writes this one object.
FmcbConfig* fmcbConfig = nullptr;

// Returns 0 without change if a config already exists. On allocation failure it returns -1 and
// leaves the pointer null; a new config starts at the table defaults.
int fmcbAlloc() {
    if (fmcbConfig) return 0;
    fmcbConfig = new (std::nothrow) FmcbConfig;
    if (!fmcbConfig) return -1;
    resetFmcbConfig();
    return 0;
}

// The pointer is cleared so that a later fmcbAlloc builds a fresh config.
void fmcbFree() {
    delete fmcbConfig;
    fmcbConfig = nullptr;
}

namespace {

// Copies `text` into a field of `size` bytes, cut at a whole character.
void setField(char* field, size_t size, const char* text) {
    size_t n = std::strlen(text);
    // size must be at least 1. For example, with size 8, a 10-byte text is cut to 7 bytes, or
    // fewer (see below).
    if (n > size - 1) {
        n = size - 1;
        // Do not leave the lead byte of a Shift-JIS pair at the end.
        size_t i = 0;
        // Walks whole characters. With n = 4 and a lead byte at index 3, the pair would need index
        // 4, so the loop breaks and n becomes 3.
        while (i < n) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
            if (lead && i + 1 >= n) break;
            i += lead ? 2 : 1;
        }
        n = i < n ? i : n;
    }
    // memmove lets text overlap field.
    std::memmove(field, text, n);
    field[n] = 0;
}

// format must take a %s and then a %d; snprintf cuts keys longer than size.
void fill(const char* format, char* key, size_t size, const char* name, int number) {
    std::snprintf(key, size, format, name, number);
}

// One value of the loaded store into a field, default empty; logs a value cut to fit.
void readText(const char* key, char* field, size_t size) {
    // One byte more than the field holds tells an over-long value from one that fits.
    std::unique_ptr<char[]> value(new (std::nothrow) char[size + 1]);
    // On allocation failure the field is left empty and nothing is logged.
    if (!value) {
        field[0] = 0;
        return;
    }
    // A missing key reads as "", so the field becomes empty rather than keeping any earlier value.
    cnf_get(key, value.get(), "", static_cast<int>(size + 1));
    // Example: with size 8, a stored value of 8 or more bytes is logged and cut to at most 7.
    if (std::strlen(value.get()) >= size) platform::dbgprintf("(cut) %s\n", key);
    setField(field, size, value.get());
}

// The configuration from the loaded store.
void readStore() {
    // Requires an allocated config and a loaded store; loadWith provides both.
    FmcbConfig& c = *fmcbConfig;
    char value[kCnfValueMax];
    for (int i = 0; i < kFmcbInts; ++i) {
        // A missing key reads as "0", so the value becomes 0, not the table default.
        cnf_get(kFmcbIntKeys[i].key, value, "0");
        if (i == FMCB_SELECTED_COLOR || i == FMCB_UNSELECTED_COLOR) {
            // Field 0 goes to the low byte; the log prints the bytes from low to high.
            const uint32_t colour = fmcbParseColour(value);
            c.ints[i] = static_cast<int32_t>(colour);
            platform::dbgprintf("(int)%3d:%-32s=0x%08X(%3d,%3d,%3d,%3d)\n", i, kFmcbIntKeys[i].key, colour,
                                colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24);
        } else {
            c.ints[i] = fmcbParseInt(value);
            platform::dbgprintf("(int)%3d:%-32s=%10d\n", i, kFmcbIntKeys[i].key, c.ints[i]);
        }
    }
    for (int i = 0; i < kFmcbTexts; ++i) {
        readText(kFmcbTextKeys[i].key, c.texts[i], kFmcbTextSize);
        platform::dbgprintf("(str)%3d:%-32s=%s\n", i, kFmcbTextKeys[i].key, c.texts[i]);
    }
    cnf_get("OSDSYS_video_mode", value, "");
    // A missing word, or one that differs in case or spelling, leaves mode 0.
    c.videoMode = 0;
    for (int m = 0; m < 3; ++m)
        if (std::strcmp(value, kFmcbVideoModes[m]) == 0) {
            c.videoMode = m;
            break;
        }
    platform::dbgprintf("(chr) videomode=%d (%s -> %s)\n", c.videoMode, value, kFmcbVideoModes[c.videoMode]);
    char key[64];
    for (int b = 0; b < kFmcbButtons; ++b) {
        for (int p = 0; p < kFmcbPaths; ++p) {
            // Example: button "Start", p = 0 gives "LK_Start_E1".
            fill("LK_%s_E%d", key, sizeof key, kFmcbButtonNames[b].key, p + 1);
            readText(key, c.keys[b][p], kFmcbPathSize);
        }
        platform::dbgprintf("(pad) %-8s: %s,%s,%s\n", kFmcbButtonNames[b].key, c.keys[b][0], c.keys[b][1],
                            c.keys[b][2]);
    }
    for (int p = 0; p < kFmcbPaths; ++p) {
        std::snprintf(key, sizeof key, "ESR_Path_E%d", p + 1);
        readText(key, c.esr[p], kFmcbPathSize);
    }
    platform::dbgprintf("(esr) %s,%s,%s\n", c.esr[0], c.esr[1], c.esr[2]);
    // Item keys count from 1 and slots from 0, so name_OSDSYS_ITEM_3 fills items[2].
    for (int n = 1; n <= kFmcbItems; ++n) {
        FmcbItem& item = c.items[n - 1];
        std::snprintf(key, sizeof key, "name_OSDSYS_ITEM_%d", n);
        readText(key, item.name, kFmcbTextSize);
        for (int p = 0; p < kFmcbPaths; ++p) {
            std::snprintf(key, sizeof key, "path%d_OSDSYS_ITEM_%d", p + 1, n);
            readText(key, item.path[p], kFmcbPathSize);
        }
        platform::dbgprintf("(osd)%3d [%s] %s,%s,%s\n", n - 1, item.name, item.path[0], item.path[1], item.path[2]);
    }
}

// Passes a and b to load unchanged. A negative load result is returned after the store is freed,
// leaving the config at its reset values. A failed cnf_init returns -1 without freeing anything.
int loadWith(int (*load)(const void*, const void*), const void* a, const void* b) {
    if (fmcbAlloc() < 0) return -1;
    if (cnf_init() != 1) return -1;
    cnf_spacing(1);
    resetFmcbConfig();
    const int r = load(a, b);
    if (r < 0) {
        cnf_free();
        return r;
    }
    readStore();
    cnf_free();
    return 0;
}

// Whether the store's value for `key` is longer than a field of `size` and begins with
// `field`: the field still holds that value as it was cut, so the file keeps its own.
bool keepsLongerValue(const char* key, const char* field, size_t size) {
    std::unique_ptr<char[]> value(new (std::nothrow) char[size + 1]);
    if (!value) return false;
    // Any nonzero result from cnf_get is treated as no stored value, so the field is written.
    if (cnf_get(key, value.get(), "", static_cast<int>(size + 1)) != 0) return false;
    // A cut leaves size - 1 bytes, or one less where a double-byte character would split.
    const size_t fieldLength = std::strlen(field);
    // Only lengths size - 2 and size - 1 can come from a cut. With size 8, lengths 6 and 7 pass
    // and 5 fails.
    if (fieldLength == 0 || fieldLength + 2 < size) return false;
    return std::strlen(value.get()) >= size && std::strncmp(value.get(), field, fieldLength) == 0;
}

// Counts failed cnf_set calls, so every key is still tried and the caller learns of any failure
// afterwards.
struct StoreWriter {
    int failures = 0;
    // `size`: the field the value came from (0 for numbers and words, which are not cut).
    void set(const char* key, const char* value, size_t size) {
        // Skipping keeps the file's longer line instead of replacing it with the cut copy.
        if (size && keepsLongerValue(key, value, size)) return;
        if (cnf_set(key, value) < 0) {
            platform::dbgprintf("fmcb: %s not set\n", key);
            ++failures;
        }
    }
    // Empty values remove the key.
    void setOrDelete(const char* key, const char* value, size_t size) {
        // Results of cnf_delete are not counted as failures.
        if (value[0])
            set(key, value, size);
        else
            cnf_delete(key);
    }
};

}  // namespace

// Base 0 accepts decimal, 0x hex and leading-0 octal, and text with no number gives 0. Values are
// clamped, so "5000000000" gives INT32_MAX.
int32_t fmcbParseInt(const char* text) {
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Example: fields 16, 32, 48, 255 give 0xFF302010.
uint32_t fmcbParseColour(const char* text) {
    auto fields = std::make_unique<Fields>();
    parseFields(text, *fields);
    uint32_t colour = 0;
    // Each field is one byte: a larger number must not reach the next channel.
    for (int f = 0; f < 4; ++f) colour |= (static_cast<uint32_t>(fields->number[f]) & 0xFF) << (8 * f);
    return colour;
}

// The lambda captures nothing, so it converts to the plain function pointer that loadWith takes.
int loadFmcbConfig(const char* path) {
    return loadWith([](const void* p, const void*) { return cnf_load(static_cast<const char*>(p)); }, path,
                    nullptr);
}

int loadFmcbConfigText(const char* data, size_t size) {
    return loadWith(
        [](const void* d, const void* s) {
            // The size goes through by address because only pointers fit; the address stays valid
            // for the whole call.
            return cnf_loadBuffer(static_cast<const char*>(d), *static_cast<const size_t*>(s));
        },
        data, &size);
}

// Works on a store the caller has already initialised and loaded, and neither inits nor frees it.
int fmcbWriteStore() {
    if (!fmcbConfig) return -1;
    const FmcbConfig& c = *fmcbConfig;
    cnf_spacing(1);
    StoreWriter w;
    char text[64];
    for (int i = 0; i < kFmcbInts; ++i) {
        const uint32_t v = static_cast<uint32_t>(c.ints[i]);
        // This is the reverse of fmcbParseColour: 0xFF302010 is written as "0x10,0x20,0x30,0xFF".
        if (i == FMCB_SELECTED_COLOR || i == FMCB_UNSELECTED_COLOR)
            std::snprintf(text, sizeof text, "0x%02X,0x%02X,0x%02X,0x%02X", v & 0xFF, (v >> 8) & 0xFF,
                          (v >> 16) & 0xFF, v >> 24);
        else
            std::snprintf(text, sizeof text, "%d", c.ints[i]);
        platform::dbgprintf("(int)%3d:%s = %s\n", i, kFmcbIntKeys[i].key, text);
        w.set(kFmcbIntKeys[i].key, text, 0);
    }
    for (int i = 0; i < kFmcbTexts; ++i) {
        platform::dbgprintf("(str)%3d:%s = %s\n", i, kFmcbTextKeys[i].key, c.texts[i]);
        w.set(kFmcbTextKeys[i].key, c.texts[i], kFmcbTextSize);
    }
    // An out-of-range mode is written as AUTO.
    const int mode = c.videoMode >= 0 && c.videoMode < 3 ? c.videoMode : 0;
    w.set("OSDSYS_video_mode", kFmcbVideoModes[mode], 0);
    char key[64];
    for (int b = 0; b < kFmcbButtons; ++b) {
        // Empty L1, R1, L2 and R2 paths are still written; other buttons' empty paths remove their
        // keys.
        const bool always = b == FMCB_L1 || b == FMCB_R1 || b == FMCB_L2 || b == FMCB_R2;
        for (int p = 0; p < kFmcbPaths; ++p) {
            fill("LK_%s_E%d", key, sizeof key, kFmcbButtonNames[b].key, p + 1);
            if (always)
                w.set(key, c.keys[b][p], kFmcbPathSize);
            else
                w.setOrDelete(key, c.keys[b][p], kFmcbPathSize);
        }
    }
    for (int n = 1; n <= kFmcbItems; ++n) {
        const FmcbItem& item = c.items[n - 1];
        std::snprintf(key, sizeof key, "name_OSDSYS_ITEM_%d", n);
        w.setOrDelete(key, item.name, kFmcbTextSize);
        for (int p = 0; p < kFmcbPaths; ++p) {
            std::snprintf(key, sizeof key, "path%d_OSDSYS_ITEM_%d", p + 1, n);
            w.setOrDelete(key, item.path[p], kFmcbPathSize);
        }
    }
    // ESR paths are written even when empty.
    for (int p = 0; p < kFmcbPaths; ++p) {
        std::snprintf(key, sizeof key, "ESR_Path_E%d", p + 1);
        w.set(key, c.esr[p], kFmcbPathSize);
    }
    return w.failures ? -1 : 0;
}

int saveFmcbConfig(const char* path) {
    if (fmcbAlloc() < 0) return -1;
    if (cnf_init() != 1) return -1;
    cnf_spacing(1);
    // Reading can fail for a missing or empty file, which starts a new store. A non-empty file
    // that cannot be loaded stops the save.
    if (cnf_load(path) < 0) {
        // A file that is there but cannot be read would lose its other lines.
        const int fd = nopen(path, platform::FIO_O_RDONLY);
        if (fd >= 0) {
            // Whence 2 seeks to the end, so the returned offset is the file size.
            const int64_t size = nlseek(fd, 0, 2);
            nclose(fd);
            if (size != 0) {
                platform::dbgprintf("fmcb: %s cannot be read; not written\n", path);
                cnf_free();
                return -1;
            }
        }
        // Start from an empty store.
        cnf_init();
        cnf_spacing(1);
    }
    int r = fmcbWriteStore();
    // The file is saved only if every key was set; the store is freed either way.
    if (r == 0) r = cnf_save(path) < 0 ? -1 : 0;
    cnf_free();
    return r;
}

void resetFmcbConfig() {
    if (fmcbAlloc() < 0) return;
    FmcbConfig& c = *fmcbConfig;
    // Zeroing empties every path, name and ESR entry before the table defaults go in.
    std::memset(&c, 0, sizeof c);
    for (int i = 0; i < kFmcbInts; ++i) c.ints[i] = kFmcbIntKeys[i].basic;
    for (int i = 0; i < kFmcbTexts; ++i) setField(c.texts[i], kFmcbTextSize, kFmcbTextKeys[i].basic);
    c.videoMode = 0;
}

// Replaces all button paths, items 0 to 3, item 99 and the ESR paths; ints, texts and other items
// keep their current values. Example: k = 1, p = 2 puts "mc?:/B?DATA-SYSTEM/ESR.ELF" into
// keys[FMCB_R1][2] and items[1].path[2].
void addFmcbDefaults() {
    if (fmcbAlloc() < 0) return;
    FmcbConfig& c = *fmcbConfig;
    static const char* const kFolders[kFmcbPaths] = {"mass:/BOOT/", "mc?:/BOOT/", "mc?:/B?DATA-SYSTEM/"};
    static const char* const kPrograms[4] = {"BOOT.ELF", "ESR.ELF", "HDLOADER.ELF", "SMS.ELF"};
    static const char* const kNames[4] = {"Koru", "ESR", "HD Loader", "Simple Media System"};
    static const int kProgramButtons[4] = {FMCB_L1, FMCB_R1, FMCB_L2, FMCB_R2};
    char path[kFmcbPathSize];
    for (int b = 0; b < kFmcbButtons; ++b) {
        // Each button starts with OSDSYS as its first path; the loop below overwrites this for the
        // four program buttons.
        setField(c.keys[b][0], kFmcbPathSize, "OSDSYS");
        c.keys[b][1][0] = 0;
        c.keys[b][2][0] = 0;
    }
    for (int k = 0; k < 4; ++k)
        for (int p = 0; p < kFmcbPaths; ++p) {
            std::snprintf(path, sizeof path, "%s%s", kFolders[p], kPrograms[k]);
            setField(c.keys[kProgramButtons[k]][p], kFmcbPathSize, path);
            setField(c.items[k].path[p], kFmcbPathSize, path);
            setField(c.items[k].name, kFmcbTextSize, kNames[k]);
        }
    // Start's third path stays empty from the first loop.
    setField(c.keys[FMCB_START][0], kFmcbPathSize, "mc?:/SYS-CONF/FMCB_CFG.ELF");
    setField(c.keys[FMCB_START][1], kFmcbPathSize, "OSDSYS");
    setField(c.items[99].name, kFmcbTextSize, "Free McBoot Configurator");
    // Only the first path of item 99 is set.
    setField(c.items[99].path[0], kFmcbPathSize, "mc?:/SYS-CONF/FMCB_CFG.ELF");
    for (int p = 0; p < kFmcbPaths; ++p) {
        std::snprintf(path, sizeof path, "%sESR.ELF", kFolders[p]);
        setField(c.esr[p], kFmcbPathSize, path);
    }
}

}  // namespace koru
