// `koru fmcb show|set|defaults`: the boot manager's configuration file read, changed and
// written through the same load and save as the configurator's screens, so the file's
// comments and other keys stay.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "device/device.h"
#include "device/fio.h"
#include "platform/platform.h"
#include "tools/fmcb.h"
#include "tools/mcformat.h"
#include "core/boot.h"
#include "viewer/text.h"

namespace koru::app {

namespace {

// What one key of the file edits.
struct KeyRef {
    // The kind says which pointer is set: NUMBER and COLOUR use `number`, TEXT uses `text` with
    // `size` as its buffer size including the terminator, VIDEO uses `video`; NONE marks a lookup
    // that matched no key.
    enum Kind { NONE, NUMBER, COLOUR, TEXT, VIDEO } kind = NONE;
    int32_t* number = nullptr;
    char* text = nullptr;
    int size = 0;
    int* video = nullptr;
};

// Every key the tool reads and writes, in the order of a save.
void eachKey(FmcbConfig& c, bool withEmptyItems, void (*visit)(const std::string&, const KeyRef&, void*),
             void* user) {
    // Every integer setting is visited, and the two colour entries are shown and parsed as colours
    // instead of numbers.
    for (int i = 0; i < kFmcbInts; ++i) {
        KeyRef r;
        r.kind = i == FMCB_SELECTED_COLOR || i == FMCB_UNSELECTED_COLOR ? KeyRef::COLOUR : KeyRef::NUMBER;
        r.number = &c.ints[i];
        visit(kFmcbIntKeys[i].key, r, user);
    }
    for (int i = 0; i < kFmcbTexts; ++i) {
        KeyRef r;
        r.kind = KeyRef::TEXT;
        r.text = c.texts[i];
        r.size = kFmcbTextSize;
        visit(kFmcbTextKeys[i].key, r, user);
    }
    {
        KeyRef r;
        r.kind = KeyRef::VIDEO;
        r.video = &c.videoMode;
        visit("OSDSYS_video_mode", r, user);
    }
    char key[64];
    // Launch keys run LK_<button>_E1 to E<kFmcbPaths> for each button.
    for (int b = 0; b < kFmcbButtons; ++b)
        for (int p = 0; p < kFmcbPaths; ++p) {
            std::snprintf(key, sizeof key, "LK_%s_E%d", kFmcbButtonNames[b].key, p + 1);
            KeyRef r;
            r.kind = KeyRef::TEXT;
            r.text = c.keys[b][p];
            r.size = kFmcbPathSize;
            visit(key, r, user);
        }
    // Items are numbered from 1; an item whose name and paths are all empty is skipped unless
    // withEmptyItems is set, which set uses so that an unused slot can still be filled.
    for (int n = 1; n <= kFmcbItems; ++n) {
        FmcbItem& item = c.items[n - 1];
        bool used = item.name[0] != 0;
        for (int p = 0; p < kFmcbPaths; ++p) used = used || item.path[p][0] != 0;
        if (!used && !withEmptyItems) continue;
        std::snprintf(key, sizeof key, "name_OSDSYS_ITEM_%d", n);
        KeyRef r;
        r.kind = KeyRef::TEXT;
        r.text = item.name;
        r.size = kFmcbTextSize;
        visit(key, r, user);
        // The same KeyRef is reused, so the kind stays TEXT for each path key.
        for (int p = 0; p < kFmcbPaths; ++p) {
            std::snprintf(key, sizeof key, "path%d_OSDSYS_ITEM_%d", p + 1, n);
            r.text = item.path[p];
            r.size = kFmcbPathSize;
            visit(key, r, user);
        }
    }
    for (int p = 0; p < kFmcbPaths; ++p) {
        std::snprintf(key, sizeof key, "ESR_Path_E%d", p + 1);
        KeyRef r;
        r.kind = KeyRef::TEXT;
        r.text = c.esr[p];
        r.size = kFmcbPathSize;
        visit(key, r, user);
    }
}

// The low byte comes first: 0x80FF2010 prints as "0x10,0x20,0xFF,0x80".
std::string colourText(uint32_t v) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%02X,0x%02X,0x%02X,0x%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                  v >> 24);
    return text;
}

void showPlain(const std::string& key, const KeyRef& r, void*) {
    std::string value;
    switch (r.kind) {
        case KeyRef::NUMBER: value = std::to_string(*r.number); break;
        case KeyRef::COLOUR: value = colourText(static_cast<uint32_t>(*r.number)); break;
        case KeyRef::TEXT: value = terminalText(r.text); break;
        // The stored mode indexes kFmcbVideoModes; set only ever stores 0, 1 or 2.
        case KeyRef::VIDEO: value = kFmcbVideoModes[*r.video]; break;
        case KeyRef::NONE: break;
    }
    std::printf("%s = %s\n", key.c_str(), value.c_str());
}

void showJson(const std::string& key, const KeyRef& r, void*) {
    JsonLine line;
    line.text("key", key);
    switch (r.kind) {
        case KeyRef::NUMBER: line.number("value", *r.number); break;
        case KeyRef::COLOUR: {
            const uint32_t v = static_cast<uint32_t>(*r.number);
            line.text("value", colourText(v)).numbers("rgba", {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24});
            break;
        }
        // JSON converts the file's Shift-JIS bytes to UTF-8, while plain output escapes them
        // through terminalText.
        case KeyRef::TEXT: line.text("value", sjisToUtf8(r.text)); break;
        case KeyRef::VIDEO: line.text("value", kFmcbVideoModes[*r.video]); break;
        case KeyRef::NONE: line.null("value"); break;
    }
    line.print();
}

struct Lookup {
    const char* key;
    KeyRef found;
};
// Records the KeyRef whose key equals the one looked up; with no match, `found` keeps kind NONE.
void findKey(const std::string& key, const KeyRef& r, void* user) {
    auto* l = static_cast<Lookup*>(user);
    if (key == l->key) l->found = r;
}

// A command-line value in the file's Shift-JIS, with \xNN standing for any byte (the boot
// menu's markup byte 0x07 is written \x07). False when it does not convert.
bool fileText(const std::string& utf8, std::string& out) {
    // The output buffer is twice the UTF-8 length plus one, and a negative count from utf8ToSjis
    // means the text did not convert.
    std::vector<char> sjis(utf8.size() * 2 + 1);
    const int n = utf8ToSjis(sjis.data(), reinterpret_cast<const uint8_t*>(utf8.data()),
                             static_cast<int>(sjis.size()), static_cast<int>(utf8.size()));
    if (n < 0) return false;
    out.clear();
    for (int i = 0; i < n; ++i) {
        // Only a backslash, 'x' and two hex digits make one byte: "A\x07B" gives 'A', 0x07, 'B';
        // "\x00" and malformed escapes are kept as they are typed.
        if (sjis[i] == '\\' && i + 3 < n && sjis[i + 1] == 'x') {
            const std::string hex(&sjis[i + 2], 2);
            char* end = nullptr;
            const long byte = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2 && byte > 0) {
                out += static_cast<char>(byte);
                i += 3;
                continue;
            }
        }
        out += sjis[i];
    }
    return true;
}

bool fileExists(const char* path) {
    const int fd = nopen(path, platform::FIO_O_RDONLY);
    if (fd < 0) return false;
    nclose(fd);
    return true;
}

int usage(const char* name) {
    std::fprintf(stderr,
                 "usage: koru %s show [--json] FILE\n"
                 "       koru %s set FILE KEY=VALUE...\n"
                 "       koru %s defaults [--overwrite] FILE\n",
                 name, name, name);
    return 2;
}

// loadFmcbConfig fills the shared fmcbConfig, which eachKey then walks; unused items are left out
// of the listing.
int show(const char* file, bool json) {
    const int r = loadFmcbConfig(file);
    if (r < 0) {
        std::fprintf(stderr, "koru fmcb: %s cannot be read\n", file);
        return 1;
    }
    eachKey(*fmcbConfig, false, json ? showJson : showPlain, nullptr);
    return 0;
}

int set(const char* file, int count, char** pairs) {
    // set edits an existing file only, so that its comments and other lines have something to be
    // kept from.
    if (!fileExists(file)) {
        std::fprintf(stderr, "koru fmcb: %s does not exist (koru fmcb defaults %s makes one)\n", file, file);
        return 1;
    }
    if (loadFmcbConfig(file) < 0) {
        std::fprintf(stderr, "koru fmcb: %s cannot be read\n", file);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const char* eq = std::strchr(pairs[i], '=');
        if (!eq || eq == pairs[i]) {
            std::fprintf(stderr, "koru fmcb: \"%s\" is not KEY=VALUE\n", pairs[i]);
            return 2;
        }
        const std::string key(pairs[i], static_cast<size_t>(eq - pairs[i]));
        std::string value;
        if (!fileText(eq + 1, value)) {
            std::fprintf(stderr, "koru fmcb: the value of %s does not convert to Shift-JIS\n", key.c_str());
            return 1;
        }
        // Empty items are included so that any item slot can be set, not only those already in
        // use.
        Lookup l{key.c_str(), {}};
        eachKey(*fmcbConfig, true, findKey, &l);
        switch (l.found.kind) {
            case KeyRef::NONE:
                std::fprintf(stderr, "koru fmcb: %s is not a key of the file (koru fmcb show lists them)\n",
                             key.c_str());
                return 1;
            case KeyRef::NUMBER: {
                char* end = nullptr;
                // strtoll only checks that the whole value is a number in any base (0x1F, 017,
                // 31); fmcbParseInt gives the value that is stored.
                std::strtoll(value.c_str(), &end, 0);
                if (value.empty() || *end) {
                    std::fprintf(stderr, "koru fmcb: %s takes a number, not \"%s\"\n", key.c_str(), value.c_str());
                    return 1;
                }
                *l.found.number = fmcbParseInt(value.c_str());
                break;
            }
            case KeyRef::COLOUR: *l.found.number = static_cast<int32_t>(fmcbParseColour(value.c_str())); break;
            case KeyRef::VIDEO: {
                int mode = -1;
                for (int m = 0; m < 3; ++m)
                    if (value == kFmcbVideoModes[m]) mode = m;
                if (mode < 0) {
                    std::fprintf(stderr, "koru fmcb: %s is AUTO, NTSC or PAL\n", key.c_str());
                    return 1;
                }
                *l.found.video = mode;
                break;
            }
            case KeyRef::TEXT:
                // The size counts the terminator: a size of 64 allows 63 bytes.
                if (value.size() >= static_cast<size_t>(l.found.size)) {
                    std::fprintf(stderr, "koru fmcb: %s holds at most %d bytes; the value has %zu\n", key.c_str(),
                                 l.found.size - 1, value.size());
                    return 1;
                }
                std::memcpy(l.found.text, value.c_str(), value.size() + 1);
                break;
        }
    }
    // Every pair is applied in memory before the save, and any bad pair returns before this point,
    // so the file is written only when all pairs are accepted.
    if (saveFmcbConfig(file) < 0) {
        std::fprintf(stderr, "koru fmcb: %s could not be written; the file is as it was\n", file);
        return 1;
    }
    return 0;
}

int defaults(const char* file, bool overwrite) {
    if (!overwrite && fileExists(file)) {
        std::fprintf(stderr, "koru fmcb: %s exists (--overwrite replaces its values and keeps its other lines)\n",
                     file);
        return 1;
    }
    // The shared config is cleared before the defaults are added, so no values are left over from
    // an earlier load.
    resetFmcbConfig();
    addFmcbDefaults();
    if (saveFmcbConfig(file) < 0) {
        std::fprintf(stderr, "koru fmcb: %s could not be written\n", file);
        return 1;
    }
    return 0;
}

}  // namespace

int commandFmcb(int argc, char** argv) {
    if (argc < 3) return usage(argv[0]);
    const std::string verb = argv[1];
    int r = 2;
    // The config is allocated before any verb is run, and fmcbFree runs on every path that
    // follows, usage included.
    if (fmcbAlloc() < 0) {
        std::fprintf(stderr, "koru fmcb: out of memory\n");
        return 1;
    }
    if (verb == "show") {
        bool json = false;
        const char* file = nullptr;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--json") == 0)
                json = true;
            else if (!file)
                file = argv[i];
            else
                file = nullptr, i = argc;
        }
        r = file ? show(file, json) : usage(argv[0]);
    } else if (verb == "set") {
        // set needs at least one KEY=VALUE after the file name.
        r = argc >= 4 ? set(argv[2], argc - 3, argv + 3) : usage(argv[0]);
    } else if (verb == "defaults") {
        bool overwrite = false;
        const char* file = nullptr;
        int files = 0;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--overwrite") == 0)
                overwrite = true;
            else
                file = argv[i], ++files;
        }
        // defaults needs exactly one file name; two or more end in usage.
        r = files == 1 ? defaults(file, overwrite) : usage(argv[0]);
    } else {
        r = usage(argv[0]);
    }
    fmcbFree();
    return r;
}

namespace {

// Only an answer starting with y or Y counts as yes; end of input counts as no.
bool askYes(const char* question) {
    std::printf("%s [y/N] ", question);
    std::fflush(stdout);
    char answer[16] = "";
    if (!std::fgets(answer, sizeof answer, stdin)) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

void printLine(void*, const char* line) { std::printf("%s\n", line); }

}  // namespace

int commandMcformat(int argc, char** argv) {
    bool yes = false;
    const char* card = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--yes") == 0)
            yes = true;
        else if (!card)
            card = argv[i];
        else
            card = "";
    }
    // Accepts only unit 0 of the card device with nothing after the colon, or only "/": "mc0:" and
    // "mc0:/" pass, "mc0:/X" does not, and an extra argument turns `card` into "", which has no
    // colon.
    const bool firstCard = card && deviceOf(card) == DEV_MC && deviceUnit(card) == 0 && std::strchr(card, ':') &&
                           (!std::strchr(card, ':')[1] || std::strcmp(std::strchr(card, ':') + 1, "/") == 0);
    if (!firstCard) {
        std::fprintf(stderr, "usage: koru %s mc0: [--yes]   (the formatter works on the first card only)\n", argv[0]);
        return 2;
    }
    // Both questions must be answered yes unless --yes is given.
    if (!yes && (!askYes("format mc0:/ OK?") || !askYes("format mc0:/ OK Really?"))) {
        std::printf("not formatted\n");
        return 1;
    }
    readRomVersion();
    platform::mcInit();
    char notice[1024];
    // Progress lines are printed as the formatter sends them; `notice` holds the reason on failure
    // or a closing message on success.
    const int r = mcFormatCard(printLine, nullptr, notice, sizeof notice);
    if (r < 0) {
        std::fprintf(stderr, "koru mcformat: %s\n", notice);
        return 1;
    }
    if (notice[0]) std::printf("%s\n", notice);
    return 0;
}

}  // namespace koru::app
