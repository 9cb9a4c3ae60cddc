// The browser's lists: the device list, the built-in commands, filtered folder listings with
// kinds and save titles, and the exchange sort with its name order.
#include "filer/filer_internal.h"

#include "core/boot.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "filer/filer_alloc.h"
#include "filer/titles.h"
#include "device/elf.h"
#include "device/misc.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

void addEntry(DirEntry* entries, int& count, const char* name, int kind, bool folder) {
    DirEntry& e = entries[count];
    e = DirEntry{};
    copyText(e.name, sizeof e.name, name);
    e.kind = kind;
    e.index = count;
    e.attr = folder ? ATTR_FOLDER : 0;
    ++count;
}

int deviceList(DirEntry* entries, int mode) {
    int count = 0;
    const bool pick = mode == FILER_PICK;
    addEntry(entries, count, "mc0:", KIND_MC, true);
    addEntry(entries, count, "mc1:", KIND_MC, true);
    char name[16];
    if (mode == FILER_BROWSE)
        for (int n = 0; n < setting->vmcdevs && n < kCardHolds; ++n) {
            std::snprintf(name, sizeof name, "vmc%d:", n);
            addEntry(entries, count, name, KIND_VMC, true);
        }
    if (!pick) {
        addEntry(entries, count, "hdd0:", KIND_HDD, true);
        addEntry(entries, count, "cdfs:", KIND_CDFS, true);
    }
    addEntry(entries, count, "mass:", KIND_MASS, true);
    if (!pick && bootKind == HOST_BOOT) addEntry(entries, count, "host:", KIND_HOST, true);
    const int units = setting->usbmdevs == 1 ? 4 : setting->usbmdevs;
    for (int n = 0; n < units && n < 10; ++n) {
        std::snprintf(name, sizeof name, "mass%d:", n);
        addEntry(entries, count, name, KIND_MASS, true);
    }
    if (mode == FILER_PROGRAM) addEntry(entries, count, "MISC", KIND_MISC, true);
    return count;
}

int miscList(DirEntry* entries) {
    int count = 0;
    addEntry(entries, count, "..", KIND_PARENT, true);
    for (int i = 0; i < kMiscListed; ++i)
        addEntry(entries, count, miscCommandName(kMiscCommands[i]), KIND_MISC, false);
    return count;
}

// A file passes the filter when the text after its last '.' equals it (an empty filter
// passes names ending in a dot; a name without a dot never passes).
bool passes(const DirEntry& e, const char* filter) {
    if (isFolder(e) || std::strcmp(filter, "*") == 0) return true;
    return extension(e.name) && hasExtension(e.name, filter);
}

bool onDisc(const char* path) { return holdingDeviceOf(path) == DEV_CDFS; }

int fileKind(const char* path, const DirEntry& e) {
    const bool check = onDisc(path) ? setting->elf_check != 0 : setting->file_elf_check != 0;
    bool elf;
    if (check) {
        char full[kPathMax];
        elf = fullName(full, sizeof full, path, e.name) && checkElf(full) == 1;
    } else {
        elf = hasExtension(e.name, "elf");
    }
    if (elf) return KIND_ELF;
    return hasExtension(e.name, "psu") ? KIND_PSU : KIND_FILE;
}

// ---- Order ----

bool isLead(unsigned char c) { return c >= 0x81 && c <= 0xFC && !(c >= 0xA0 && c <= 0xDF); }

// The text from the last '.' of a name, or "" when it has none.
const char* extensionText(const char* name) {
    const char* dot = extension(name);
    return dot ? dot : "";
}

// What the exchange sort compares: numbers straight from the entries, texts as folded
// copies made once per sort. Folding a name on its own gives the same order as comparing
// two names pair by pair, since a byte that folds is never a lead byte: two names agree on
// where their pairs are up to their first difference.
struct SortKeys {
    const DirEntry* entries;
    const char* const* text;   // per entry, for the text sorts
    const char* const* names;  // per entry, the folded name (runs of equal keys)
};

int compareKeys(const SortKeys& k, int a, int b, int type) {
    const DirEntry& x = k.entries[a];
    const DirEntry& y = k.entries[b];
    switch (type) {
    case SORT_FILENAME: return std::strcmp(k.names[a], k.names[b]);
    case SORT_EXTENSION:
    case SORT_GAMETITLE: return std::strcmp(k.text[a], k.text[b]);
    case SORT_SIZE: return x.size < y.size ? -1 : x.size > y.size ? 1 : 0;
    case SORT_TIMESTAMP: return x.mtime < y.mtime ? -1 : x.mtime > y.mtime ? 1 : 0;
    default: return x.index < y.index ? -1 : x.index > y.index ? 1 : 0;
    }
}

// The exchange sort over positions [first, last) of `order` (indices into the entries):
// each position is compared with every later one, and the two swap whenever the later
// entry compares below. Indices are swapped rather than whole entries.
void exchangeSort(const SortKeys& keys, int* order, int first, int last, int type) {
    for (int p = first; p < last; ++p)
        for (int k = p + 1; k < last; ++k)
            if (compareKeys(keys, order[k], order[p], type) < 0) {
                const int t = order[p];
                order[p] = order[k];
                order[k] = t;
            }
}

// `text` with "a" to "z" as "A" to "Z" outside Shift-JIS pairs, into `out`; returns the
// byte after its terminator.
char* fold(const char* text, char* out) {
    bool trail = false;
    for (const auto* t = reinterpret_cast<const unsigned char*>(text);; ++t) {
        unsigned char c = *t;
        if (!trail && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        *out++ = static_cast<char>(c);
        if (!c) return out;
        trail = !trail && isLead(c);
    }
}

// Entries matching `keep` move to the front of positions [1, count), each group in its order.
template <typename Keep>
void toFront(const DirEntry* entries, int* order, int count, int* scratch, Keep keep) {
    int n = 0;
    for (int i = 1; i < count; ++i)
        if (keep(entries[order[i]])) scratch[n++] = order[i];
    for (int i = 1; i < count; ++i)
        if (!keep(entries[order[i]])) scratch[n++] = order[i];
    std::memcpy(order + 1, scratch, sizeof(int) * static_cast<size_t>(n));
}

}  // namespace

bool isPseudoFolder(const char* path) {
    return !path[0] || isPartitionList(path) || isCommandList(path);
}

bool titleAllowed(const char* path) {
    if (isPartitionList(path)) return false;
    if (onDisc(path)) return setting->ps2save_check != 0;
    return setting->file_ps2save_check != 0 || isMcPath(path);
}

int nameCompare(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    bool trail = false;
    for (;; ++x, ++y) {
        unsigned char c = *x, d = *y;
        if (!trail) {
            if (c >= 'a' && c <= 'z') c -= 32;
            if (d >= 'a' && d <= 'z') d -= 32;
        }
        if (c != d) return c < d ? -1 : 1;
        if (!c) return 0;
        // Equal so far, so both strings are at the same place in their pairs.
        trail = !trail && isLead(*x);
    }
}

void sortList(DirEntry* entries, int count, int sortType, bool foldersFirst, bool elfFirst) {
    if (count <= 2) return;   // ".." and at most one more
    const int type = sortType >= 0 && sortType < kSortTypes ? sortType : SORT_NONE;
    // Order, scratch, key pointers and the folded texts in one block.
    size_t textBytes = 0;
    for (int i = 0; i < count; ++i) {
        textBytes += std::strlen(entries[i].name) + 1;
        if (type == SORT_EXTENSION) textBytes += std::strlen(extensionText(entries[i].name)) + 1;
        if (type == SORT_GAMETITLE) textBytes += strnlen(entries[i].title, sizeof entries[i].title - 1) + 1;
    }
    const size_t n = static_cast<size_t>(count);
    const size_t bytes = sizeof(int) * 2 * n + sizeof(char*) * 2 * n + textBytes;
    auto* block = static_cast<uint8_t*>(filerMalloc(bytes));
    if (!block) return;   // the list stays in the device's order
    int* order = reinterpret_cast<int*>(block);
    int* scratch = order + n;
    auto** names = reinterpret_cast<const char**>(block + sizeof(int) * 2 * n);
    auto** text = names + n;
    char* at = reinterpret_cast<char*>(text + n);
    for (int i = 0; i < count; ++i) {
        order[i] = i;
        names[i] = at;
        at = fold(entries[i].name, at);
        text[i] = "";
        if (type == SORT_EXTENSION) {
            text[i] = at;
            at = fold(extensionText(entries[i].name), at);
        } else if (type == SORT_GAMETITLE) {
            // A title is read to its terminator or its last byte, whichever comes first.
            char title[sizeof entries[i].title];
            std::memcpy(title, entries[i].title, sizeof title - 1);
            title[sizeof title - 1] = 0;
            text[i] = at;
            at = fold(title, at);
        }
    }
    const SortKeys keys{entries, text, names};

    exchangeSort(keys, order, 1, count, type);
    // Runs of equal keys go by name.
    if (type != SORT_NONE && type != SORT_FILENAME) {
        int start = 1;
        for (int i = 2; i <= count; ++i) {
            if (i < count && compareKeys(keys, order[i], order[start], type) == 0) continue;
            if (i - start > 1) exchangeSort(keys, order, start, i, SORT_FILENAME);
            start = i;
        }
    }
    if (elfFirst)
        toFront(entries, order, count, scratch, [](const DirEntry& e) { return hasExtension(e.name, "elf"); });
    if (foldersFirst) toFront(entries, order, count, scratch, [](const DirEntry& e) { return isFolder(e); });

    // Put the entries where the order says, following each cycle of the permutation.
    for (int i = 1; i < count; ++i) {
        if (order[i] == i || order[i] < 0) continue;
        DirEntry held = entries[i];
        int hole = i;
        while (order[hole] != i) {
            const int from = order[hole];
            entries[hole] = entries[from];
            order[hole] = -1;
            hole = from;
        }
        entries[hole] = held;
        order[hole] = -1;
    }
    filerFree(block);
}

int buildList(const char* path, const char* filter, DirEntry* entries, int mode, int sortType) {
    if (!path[0]) return deviceList(entries, mode);
    if (isCommandList(path)) return miscList(entries);

    int count = 0;
    addEntry(entries, count, "..", KIND_PARENT, true);
    const int listed = getDir(path, entries + 1);
    if (listed <= 0) return count;
    const bool titles = titleAllowed(path);
    for (int i = 1; i <= listed; ++i) {
        DirEntry& e = entries[i];
        if (!passes(e, filter)) continue;
        if (count != i) entries[count] = e;
        DirEntry& kept = entries[count++];
        kept.title[0] = 0;
        const int titleKind = titles ? saveTitle(path, kept.name, isFolder(kept), kept.title) : TITLE_NONE;
        if (isFolder(kept))
            kept.kind = titleKind == TITLE_PS2 ? KIND_PS2SAVE : titleKind == TITLE_PS1 ? KIND_PS1SAVE : KIND_FOLDER;
        else
            kept.kind = fileKind(path, kept);
    }
    sortList(entries, count, sortType, setting->sort_dir != 0, setting->sort_ext != 0);
    return count;
}

}  // namespace koru
