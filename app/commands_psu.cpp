// Save commands: psu-export, psu-import and titles, over the browser's own .psu and title
// code; and the text forms they share with `ls --json` (save titles and kinds, Shift-JIS
// as UTF-8, JSON strings).
#include "app/commands.h"

#include "core/errors.h"
#include "core/path.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/mcio.h"
#include "device/fio.h"
#include "display/font.h"
#include "filer/psu.h"
#include "filer/titles.h"
#include "settings/settings.h"
#include "viewer/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace koru::app {

namespace {

void putUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the UTF-8 sequence at `p` (shortest form, no surrogates), or 0.
int utf8Sequence(const unsigned char* p) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    int n;
    uint32_t v;
    if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07;
    else return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        v = v << 6 | (p[i] & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return n;
}

// A folder path with the '/' every listing wants.
std::string asFolder(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

// Splits "folder/name" (a trailing '/' ignored) into the folder with its '/' and the name.
bool splitEntryPath(const std::string& path, std::string& folder, std::string& name) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash + 1 == p.size()) return false;
    folder = p.substr(0, slash + 1);
    name = p.substr(slash + 1);
    return true;
}

// The entry `name` of `folder` as the browser lists it, looked for in the whole listing
// (not only the part the browser's list holds). "" when found, else why not: `missing`, or
// that the folder could not be listed whole.
std::string findIn(const std::string& folder, const std::string& name, DirEntry& out, const char* missing) {
    std::unique_ptr<DirEntry[]> list;
    bool cut = false;
    const int n = listWhole(folder.c_str(), list, cut);
    for (int i = 0; i < n; ++i) {
        if (name == list[i].name) {
            out = list[i];
            return "";
        }
    }
    return cut ? cutListing(n) : missing;
}

// The import target a card names, as psuImport numbers them: 0 "mc0:", 1 "mc1:", 2 "vmc0:",
// 3 "vmc1:" (trailing '/' ignored); -1 for anything else.
int cardTarget(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    int port;
    const char* rest;
    if (!splitMcPath(path.c_str(), &port, &rest) || *rest || port > 1) return -1;
    return (deviceOf(path.c_str()) == DEV_VMC ? 2 : 0) + port;
}

// Routes the top of a card image file ("mass:/Mcd001.ps2", with or without its ':' or ":/")
// into `image`, which holds its mount: the number of the vmc device it took, or -1 when it
// is not a card image Koru can read.
int routeCardImage(std::string path, Routed& image) {
    while (!path.empty() && (path.back() == '/' || path.back() == ':')) path.pop_back();
    path += ":/";
    if (deviceOf(path.c_str()) != DEV_NESTED || nroute(path.c_str(), image) != 0 || image.backend != FIO_VMC)
        return -1;
    return deviceUnit(image.path);
}

const char* exportError(int r) {
    switch (r) {
        case -1: return "not a save folder on a memory card or card image";
        case -3: return "the export folder is on a memory card that is not a PS2 card";
        case -5: return "cannot export to the disc";
        case -6: return "the .psu file cannot be created there";
        case -10: return "not enough memory for the .psu file";
        case -11: return "a file of the save cannot be opened, or the save holds a folder or cannot be listed whole";
        case -12: return "a file of the save cannot be read whole";
        case -13: return "the .psu file could not be written whole (is the destination full?); nothing was left behind";
        case -17: return "a .psu file of that name is there already (give --overwrite to replace it)";
        default: return "export failed";
    }
}

const char* importError(int r) {
    switch (r) {
        case -1: return "is a folder";
        case -3: return "cannot be opened";
        case -4: return "shorter than a .psu header: not a .psu file";
        case -90: return "not a .psu file";
        case -5: return "the .psu file ends before one of its entries";
        case -6: return "an entry's data goes beyond the end of the .psu file";
        case -7: return "the save folder's name is empty or is not a plain name";
        case -8: return "more entries than a .psu import holds (2048)";
        case -9: return "the save folder cannot be made on the card (no card, card full, or a file of that name)";
        case -10: return "cannot be opened again";
        case -11: return "not enough memory for an entry";
        case -12: return "an entry's name is not a plain name, the .psu file lies in the save it would replace, or an "
                         "entry's file cannot be made on the card";
        case -13: return "an entry could not be written whole; the card was left as it was";
        case -17: return "the save is on the card already (give --overwrite to replace it)";
        default: return "import failed";
    }
}

}  // namespace

std::string sjisToUtf8(const char* text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; p[i]; ++i) {
        if (p[i + 1]) {
            const int glyph = sjisGlyphIndex(p[i], p[i + 1]);
            if (glyph >= 0) {
                const uint32_t u = sjisToUnicode(glyph);
                putUtf8(out, u ? u : 0xFFFD);
                ++i;
                continue;
            }
        }
        const uint32_t u = p[i] < 0x80 ? p[i] : sjisToUnicode(p[i]);
        putUtf8(out, u ? u : 0xFFFD);
    }
    return out;
}

std::string terminalText(const char* text, bool raw) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    auto escape = [&out](unsigned char c) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
    };
    const bool utf8 = isUtf8(text);
    for (size_t i = 0; p[i]; ++i) {
        const unsigned c = p[i];
        // Control bytes would act on the terminal; a backslash would make the escapes unclear.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            escape(static_cast<unsigned char>(c));
        } else if (c < 0x80 || raw || utf8) {
            out += static_cast<char>(c);
        } else {
            const int glyph = p[i + 1] ? sjisGlyphIndex(c, p[i + 1]) : -1;
            const uint32_t u = glyph >= 0 ? sjisToUnicode(glyph) : sjisToUnicode(static_cast<int>(c));
            if (u >= 0x20 && u != 0x7F) {
                putUtf8(out, u);
                if (glyph >= 0) ++i;
            } else {
                escape(static_cast<unsigned char>(c));
                if (glyph >= 0) escape(p[++i]);
            }
        }
    }
    return out;
}

bool isUtf8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const int n = utf8Sequence(p);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

void browserTitle(const char* folder, DirEntry& e) {
    const bool folderEntry = isFolder(e);
    const int kind = saveTitle(folder, e.name, folderEntry, e.title);
    if (folderEntry) e.kind = kind == TITLE_PS2 ? KIND_PS2SAVE : kind == TITLE_PS1 ? KIND_PS1SAVE : KIND_FOLDER;
    else if (hasExtension(e.name, "elf")) e.kind = KIND_ELF;
    else if (hasExtension(e.name, "psu")) e.kind = KIND_PSU;
    else e.kind = KIND_FILE;
}

void cardCreatedTimes(const char* folder, DirEntry* entries, int count) {
    // Only card images are asked: real cards give the times in their listing, and other
    // devices have none.
    const DeviceKind device = deviceOf(folder);
    if (device != DEV_VMC && device != DEV_NESTED) return;
    Routed where;
    int port;
    const char* inner;
    char pattern[kPathMax];
    if (nroute(folder, where) == 0 && where.backend == FIO_VMC && splitMcPath(where.path, &port, &inner) &&
        std::snprintf(pattern, sizeof pattern, "%s*", inner) < kPathMax) {
        auto table = std::make_unique<McTableEntry[]>(kMcTableMax);
        mcSync(0, nullptr, nullptr);
        const int listed = koru::mcGetDir(port, -1, pattern, 0, kMcTableMax, table.get()) >= 0 ? mcWaitResult() : -1;
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < listed && k < kMcTableMax; ++k)
                if (std::strncmp(table[k].entryName, entries[i].name, sizeof table[k].entryName) == 0 &&
                    std::strlen(entries[i].name) <= sizeof table[k].entryName) {
                    entries[i].created = table[k].created;
                    break;
                }
    }
}

const char* kindName(int kind) {
    switch (kind) {
        case KIND_FILE: return "file";
        case KIND_ELF: return "elf";
        case KIND_FOLDER: return "folder";
        case KIND_PS2SAVE: return "ps2_save";
        case KIND_PS1SAVE: return "ps1_save";
        case KIND_PSU: return "psu";
        default: return "other";
    }
}

namespace {

// Exports one save folder `savePath` into `destination` (or beside it when null).
int exportOne(const char* command, const char* savePath, const char* destination, bool byTitle, bool overwrite,
              int naming, bool json) {
    std::string folder, name;
    if (!splitEntryPath(savePath, folder, name)) return commandFail(command, savePath, "give the save folder's path, such as mc0:/BESLES-12345");
    // Without a destination the file goes beside the save, named as the user named the save.
    const std::string userFolder = folder;
    // A save inside a card image file is reached through its vmc device, as the browser
    // reaches it; the route holds the image's mount until the command ends.
    Routed image;
    if (deviceOf(folder.c_str()) == DEV_NESTED) {
        if (nroute(folder.c_str(), image) != 0 || image.backend != FIO_VMC)
            return commandFail(command, savePath, "not inside a memory card image Koru can read");
        folder = image.path;
    }
    DirEntry entry{};
    if (const std::string why = findIn(folder, name, entry, "no such save folder"); !why.empty())
        return commandFail(command, savePath, why);
    browserTitle(folder.c_str(), entry);
    if (destination) {
        const std::string dest = asFolder(destination);
        auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
        if (getDirChecked(dest.c_str(), list.get()) < 0) return commandFail(command, destination, "no such folder to export into");
        if (!copyText(setting->export_dir, sizeof setting->export_dir, dest.c_str()))
            return commandFail(command, destination, "path too long");
    } else if (!copyText(setting->export_dir, sizeof setting->export_dir, userFolder.c_str())) {
        return commandFail(command, savePath, "path too long");
    }
    if (naming >= 0) setting->exportname = naming;
    psuShowProgress(false);
    const int r = psuExport(folder.c_str(), entry, byTitle ? 1 : 0, overwrite ? psuAlwaysOverwrite : nullptr);
    if (r < 0) return commandFail(command, savePath, std::string(exportError(r)) + " (" + std::to_string(r) + ")");
    if (json) JsonLine().bytes("path", psuLastPath()).bytes("save", savePath).text("title", sjisToUtf8(entry.title)).print();
    else std::printf("%s\n", terminalText(psuLastPath()).c_str());
    return 0;
}

}  // namespace

int commandPsuExport(int argc, char** argv) {
    bool byTitle = false, overwrite = false, json = false;
    int naming = -1;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--title") == 0) {
            byTitle = true;
        } else if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--overwrite") == 0) {
            overwrite = true;
        } else if (std::strcmp(argv[i], "--exportname") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (!end || *end || v < 0 || v > 3) return commandUsage(argv[0]);
            naming = static_cast<int>(v);
        } else if (argv[i][0] != '-') {
            args.push_back(argv[i]);
        } else {
            return commandUsage(argv[0]);
        }
    }
    if (args.empty()) return commandUsage(argv[0]);
    // SAVE, SAVE DESTFOLDER, or SAVE... DESTFOLDER: each save to its own file; one that fails
    // does not stop the others.
    const char* destination = args.size() >= 2 ? args.back() : nullptr;
    const size_t saves = args.size() >= 2 ? args.size() - 1 : 1;
    int failures = 0;
    for (size_t k = 0; k < saves; ++k)
        if (exportOne(argv[0], args[k], destination, byTitle, overwrite, naming, json) != 0) ++failures;
    nunload();
    return failures ? 1 : 0;
}

int commandPsuImport(int argc, char** argv) {
    bool overwrite = false, json = false;
    const char* args[2] = {};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--overwrite") == 0) overwrite = true;
        else if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (count < 2 && argv[i][0] != '-') args[count++] = argv[i];
        else return commandUsage(argv[0]);
    }
    if (count != 2) return commandUsage(argv[0]);
    std::string folder, name;
    DirEntry entry{};
    if (!splitEntryPath(args[0], folder, name)) return commandFail(argv[0], args[0], "no such file");
    if (const std::string why = findIn(folder, name, entry, "no such file"); !why.empty())
        return commandFail(argv[0], args[0], why);
    // The target: a card ("mc0:", "mc1:", "vmc0:", "vmc1:") or a card image file, mounted
    // here until the import is done.
    int t = cardTarget(args[1]);
    std::string written;
    int r;
    {
        Routed image;
        if (t < 0) {
            const int card = routeCardImage(args[1], image);
            if (card < 0) return commandFail(argv[0], args[1], "not mc0:, mc1:, vmc0:, vmc1: or a memory card image Koru can read");
            if (card > 1) return commandFail(argv[0], args[1], "the card image took a device other than vmc0: or vmc1:");
            t = 2 + card;
        }
        psuShowProgress(false);
        r = psuImport(folder.c_str(), entry, t, overwrite ? psuAlwaysOverwrite : nullptr);
        written = psuLastPath();
        // A card image's save is named by the image's path (its mount key), which outlives
        // this run.
        int port;
        const char* inner;
        const char* key = nmountkey(image.slot);
        if (r >= 0 && key && splitMcPath(written.c_str(), &port, &inner)) written = std::string(key) + inner;
    }
    if (r == ERR_NOSPC) {
        const int64_t kb = (psuRoomMissing() + 1023) / 1024;
        return commandFail(argv[0], args[0], "not enough room on the card: " + std::to_string(kb) +
                                          " KB more needed; nothing was written (-28)");
    }
    if (r < 0) return commandFail(argv[0], args[0], std::string(importError(r)) + " (" + std::to_string(r) + ")");
    if (json) JsonLine().bytes("path", written.c_str()).bytes("psu", args[0]).print();
    else std::printf("%s\n", terminalText(written.c_str()).c_str());
    nunload();
    return 0;
}

int commandTitles(int argc, char** argv) {
    bool json = false;
    const char* given = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (!given) given = argv[i];
        else return commandUsage(argv[0]);
    }
    if (!given) return commandUsage(argv[0]);
    argv[1] = const_cast<char*>(given);
    const std::string folder = asFolder(argv[1]);
    std::unique_ptr<DirEntry[]> list;
    bool cut = false;
    const int n = listWhole(folder.c_str(), list, cut);
    if (n < 0) return commandFail(argv[0], argv[1], "cannot list this folder");
    if (json) cardCreatedTimes(folder.c_str(), list.get(), n);
    for (int i = 0; i < n; ++i) {
        DirEntry& e = list[i];
        if (json) {
            printEntryJson(folder, e);
            continue;
        }
        browserTitle(folder.c_str(), e);
        std::printf("%s%s\t%s\n", terminalText(e.name).c_str(), isFolder(e) ? "/" : "", terminalText(e.title).c_str());
    }
    if (cut) return commandFail(argv[0], argv[1], cutListing(n));
    nunload();
    return 0;
}

}  // namespace koru::app
