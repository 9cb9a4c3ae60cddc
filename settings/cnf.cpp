// INI text store. Log prefix "cnf: ".
#include "settings/cnf.h"

#include "core/counted_alloc.h"
#include "device/loadfile.h"
#include "platform/platform.h"

#include <cstring>

namespace koru {

namespace {

CountedAllocator g_alloc = {
    "cnf: malloc vaild (ofs: %08X, size: %d) [%d]\n",
    "cnf: malloc failed (ofs: %08X, size: %d)\n",
    "cnf: free vaild (ofs: %08X) [%d]\n",
    "cnf: free failed (ofs: %08X)\n",
    false,
    0,
    0,
    0,
};

struct CnfState {
    bool initialised;
    char* fileText;   // the whole file as read (one spare byte for in-place terminators)
    CnfLine* lines;   // kCnfLines records
    int count;        // lines in use
    int current;      // selected section header, -1 the global part
    int spacing;      // 0 "=", 1 " = " for added lines
    bool compressed;  // the loaded file was tek-compressed
};

CnfState g_cnf = {false, nullptr, nullptr, 0, -1, 0, false};

void* cnfAlloc(size_t size) { return countedMalloc(g_alloc, size); }
void cnfRelease(void* p) { countedFree(g_alloc, p); }

// Frees owned line texts and the file text, and empties the table.
void clearLines() {
    if (g_cnf.lines) {
        for (int i = 0; i < g_cnf.count; ++i) {
            CnfLine& l = g_cnf.lines[i];
            if (l.owned && l.text) cnfRelease(l.text);
        }
        std::memset(g_cnf.lines, 0, sizeof(CnfLine) * kCnfLines);
    }
    if (g_cnf.fileText) {
        cnfRelease(g_cnf.fileText);
        g_cnf.fileText = nullptr;
    }
    g_cnf.count = 0;
    g_cnf.current = -1;
    g_cnf.compressed = false;
}

bool sameText(const char* a, uint32_t aLength, const char* b) {
    const size_t bLength = std::strlen(b);
    return aLength == bLength && std::memcmp(a, b, bLength) == 0;
}

// Index of the kind-5 line with this key in the current section, or -1.
int findKey(const char* key) {
    for (int i = 0; i < g_cnf.count; ++i) {
        const CnfLine& l = g_cnf.lines[i];
        if (l.kind == CNF_KEY && l.section == g_cnf.current && sameText(l.name, l.nameLength, key)) return i;
    }
    return -1;
}

// Length of a value up to its first line end: values are single lines.
size_t valueLength(const char* value) {
    size_t n = 0;
    while (value[n] && value[n] != '\r' && value[n] != '\n') ++n;
    return n;
}

// Allocates "key<sep>value" with a terminator and fills a kind-5 line with it.
bool makeKeyLine(CnfLine& l, const char* key, size_t keyLength, const char* value, size_t valueLen,
                 bool spaced) {
    const size_t sepLength = spaced ? 3 : 1;
    const size_t total = keyLength + sepLength + valueLen;
    if (total > 0xFFFFFFFEu) return false;
    char* text = static_cast<char*>(cnfAlloc(total + 1));
    if (!text) return false;
    std::memcpy(text, key, keyLength);
    std::memcpy(text + keyLength, spaced ? " = " : "=", sepLength);
    std::memcpy(text + keyLength + sepLength, value, valueLen);
    text[total] = 0;
    l.kind = CNF_KEY;
    l.owned = 1;
    l.length = static_cast<uint32_t>(total);
    l.nameLength = static_cast<uint32_t>(keyLength);
    l.valueLength = static_cast<uint32_t>(valueLen);
    l.text = text;
    l.name = text;
    l.value = text + keyLength + sepLength;
    return true;
}

// ---- Reading ----

constexpr size_t kCnfFileMax = 0x1000000;   // larger files are not settings

// The file's bytes, unpacked from tek or gzip when `unpack`. Null when there are none.
char* readFile(const char* path, uint32_t* size, bool unpack) {
    LoadedFile file;
    if (loadFile(path, kCnfFileMax, cnfAlloc, cnfRelease, unpack ? LOAD_UNPACK : 0, &file) < 0) return nullptr;
    *size = static_cast<uint32_t>(file.size);
    return reinterpret_cast<char*>(file.data);
}
char* readRaw(const char* path, uint32_t* size) { return readFile(path, size, false); }
char* readText(const char* path, uint32_t* size) { return readFile(path, size, true); }

void parseLine(int index, char* text, uint32_t length, int& section) {
    CnfLine& l = g_cnf.lines[index];
    l.text = text;
    l.length = length;
    l.section = section;
    if (length == 0) {
        // Lines after a blank line belong to the global part until the next header.
        l.kind = CNF_BLANK;
        section = -1;
        l.section = -1;
        return;
    }
    const char first = text[0];
    if (first == ' ' || first == '#' || first == '/' || first == ':' || first == ';') {
        l.kind = CNF_COMMENT;
        return;
    }
    if (first == '[') {
        const void* close = std::memchr(text + 1, ']', length - 1);
        if (close) {
            l.kind = CNF_SECTION;
            l.section = -1;
            l.name = text + 1;
            l.nameLength = static_cast<uint32_t>(static_cast<const char*>(close) - (text + 1));
            section = index;
            // Comments directly above the header travel with it.
            for (int i = index - 1; i >= 0 && g_cnf.lines[i].kind == CNF_COMMENT; --i) {
                g_cnf.lines[i].kind = CNF_SECTION_COMMENT;
                g_cnf.lines[i].section = index;
            }
            return;
        }
    }
    const void* equals = length > 1 ? std::memchr(text + 1, '=', length - 1) : nullptr;
    if (!equals) {
        l.kind = CNF_COMMENT;
        return;
    }
    const uint32_t at = static_cast<uint32_t>(static_cast<const char*>(equals) - text);
    l.kind = CNF_KEY;
    l.name = text;
    l.nameLength = at;
    if (at > 0 && text[at - 1] == ' ') --l.nameLength;  // one space before "=" is not the key's
    uint32_t valueAt = at + 1;
    if (valueAt < length && text[valueAt] == ' ') ++valueAt;  // nor one space after it
    l.value = text + valueAt;
    l.valueLength = length - valueAt;
}

void splitLines(char* text, uint32_t size) {
    int section = -1;
    uint32_t pos = 0;
    while (pos < size && g_cnf.count < kCnfLines) {
        uint32_t end = pos;
        while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
        parseLine(g_cnf.count++, text + pos, end - pos, section);
        pos = end;
        if (pos < size) {
            // "\r\n" and "\n\r" are one line end.
            const char c = text[pos++];
            if (pos < size && (text[pos] == '\r' || text[pos] == '\n') && text[pos] != c) ++pos;
        }
    }
}

// ---- Writing ----

// Calls put(text, length) for every line of the written file, in file order.
template <typename Put>
void walkOutput(Put put) {
    const int count = g_cnf.count;
    const CnfLine* lines = g_cnf.lines;
    auto body = [&](int section) {
        for (int i = 0; i < count; ++i) {
            const CnfLine& l = lines[i];
            if ((l.kind == CNF_COMMENT || l.kind == CNF_KEY) && l.section == section) put(l.text, l.length);
        }
        put("", 0);
    };
    body(-1);
    for (int h = 0; h < count; ++h) {
        if (lines[h].kind != CNF_SECTION) continue;
        for (int i = 0; i < count; ++i)
            if (lines[i].kind == CNF_SECTION_COMMENT && lines[i].section == h)
                put(lines[i].text, lines[i].length);
        put(lines[h].text, lines[h].length);
        body(h);
    }
}

// Writes the whole buffer to a new or truncated file. True when every byte went out.
bool writeWhole(const char* path, const char* data, size_t size, bool* created) {
    const int fd = platform::open(path, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    if (created) *created = fd >= 0;
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const size_t step = size - done > 0x10000 ? 0x10000 : size - done;
        const int n = platform::write(fd, data + done, static_cast<int>(step));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool closed = platform::close(fd) >= 0;
    return done == size && closed;
}

}  // namespace

int cnf_liveBlocks() { return g_alloc.live; }

int cnf_init() {
    cnf_free();
    g_cnf.lines = static_cast<CnfLine*>(countedCalloc(g_alloc, kCnfLines, sizeof(CnfLine)));
    if (!g_cnf.lines) return 0;
    g_cnf.initialised = true;
    g_cnf.spacing = 0;
    g_cnf.current = -1;
    return 1;
}

void cnf_free() {
    clearLines();
    if (g_cnf.lines) {
        cnfRelease(g_cnf.lines);
        g_cnf.lines = nullptr;
    }
    g_cnf.initialised = false;
    g_cnf.spacing = 0;
}

namespace {

// Takes over a whole file's text (one spare byte after it) as the store's lines.
void takeText(char* text, uint32_t size) {
    g_cnf.fileText = text;
    splitLines(text, size);
    g_cnf.current = -1;
}

}  // namespace

int cnf_load(const char* path) {
    if (!g_cnf.initialised || !path) return -1;
    clearLines();
    uint32_t size = 0;
    char* text = readText(path, &size);
    if (!text) return -1;
    takeText(text, size);
    return 0;
}

int cnf_loadBuffer(const char* data, size_t size) {
    if (!g_cnf.initialised || (!data && size) || size > kCnfFileMax) return -1;
    clearLines();
    char* text = static_cast<char*>(cnfAlloc(size + 1));
    if (!text) return -1;
    if (size) std::memcpy(text, data, size);
    text[size] = 0;
    takeText(text, static_cast<uint32_t>(size));
    return 0;
}

int cnf_save(const char* path) {
    if (!g_cnf.initialised || !path) return -1;
    size_t total = 0;
    walkOutput([&](const char*, uint32_t length) { total += length + 2; });
    char* out = static_cast<char*>(cnfAlloc(total ? total : 1));
    if (!out) return -1;
    size_t at = 0;
    walkOutput([&](const char* text, uint32_t length) {
        std::memcpy(out + at, text, length);
        at += length;
        out[at++] = '\r';
        out[at++] = '\n';
    });

    // The file is truncated before it is written, so keep its old bytes to put back should
    // the new text not go out whole (a full card, for one).
    uint32_t oldSize = 0;
    char* old = nullptr;
    const int probe = platform::open(path, platform::FIO_O_RDONLY);
    const bool existed = probe >= 0;
    if (existed) {
        platform::close(probe);
        old = readRaw(path, &oldSize);
        if (!old) {
            // Without the old bytes a failed write could not be undone.
            cnfRelease(out);
            return -1;
        }
    }

    bool created = false;
    int rc = 0;
    if (!writeWhole(path, out, total, &created)) {
        rc = -1;
        if (old) {
            if (!writeWhole(path, old, oldSize, nullptr))
                platform::dbgprintf("cnf: could not restore %s\n", path);
        } else if (created) {
            platform::remove(path);  // nothing was there before; leave nothing half-written
        }
    }
    if (old) cnfRelease(old);
    cnfRelease(out);
    return rc;
}

int cnf_text(char* out, int size) {
    if (!g_cnf.initialised) return -1;
    size_t total = 0;
    walkOutput([&](const char* text, uint32_t length) {
        for (uint32_t i = 0; i < length + 2; ++i, ++total) {
            if (!out || total >= static_cast<size_t>(size)) continue;
            out[total] = i < length ? text[i] : (i == length ? '\r' : '\n');
        }
    });
    return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

int cnf_get(const char* key, char* out, const char* def, int size) {
    if (!g_cnf.initialised) return -1;
    if (!out || size <= 0) return -1;
    const size_t room = static_cast<size_t>(size) - 1;
    if (!def) def = "";
    size_t n = std::strlen(def);
    if (n > room) n = room;
    std::memmove(out, def, n);
    out[n] = 0;
    if (!key) return -3;
    const int i = findKey(key);
    if (i < 0) return -3;
    const CnfLine& l = g_cnf.lines[i];
    n = l.valueLength > room ? room : l.valueLength;
    std::memcpy(out, l.value, n);
    out[n] = 0;
    return 0;
}

int cnf_set(const char* key, const char* value) {
    if (!g_cnf.initialised) return -1;
    if (!key) return -3;
    if (!value) value = "";
    const size_t newLength = valueLength(value);
    const int i = findKey(key);
    if (i >= 0) {
        CnfLine& l = g_cnf.lines[i];
        if (newLength <= l.valueLength) {
            // Fits: overwrite in place, keeping the line's spacing.
            std::memcpy(l.value, value, newLength);
            l.value[newLength] = 0;
            l.valueLength = static_cast<uint32_t>(newLength);
            l.length = static_cast<uint32_t>(l.value - l.text) + l.valueLength;
            return 0;
        }
        const bool tight = l.text[l.nameLength] == '=' && l.value == l.text + l.nameLength + 1;
        CnfLine fresh = l;
        if (!makeKeyLine(fresh, l.name, l.nameLength, value, newLength, !tight)) return -3;
        if (l.owned) cnfRelease(l.text);
        l = fresh;
        return 0;
    }
    if (g_cnf.count >= kCnfLines) return -4;
    CnfLine added = {};
    if (!makeKeyLine(added, key, std::strlen(key), value, newLength, (g_cnf.spacing & 1) != 0)) return -3;
    added.section = g_cnf.current;
    g_cnf.lines[g_cnf.count++] = added;
    return 1;
}

int cnf_delete(const char* key) {
    if (!g_cnf.initialised) return -1;
    if (!key) return -3;
    const int i = findKey(key);
    if (i < 0) return -3;
    CnfLine& l = g_cnf.lines[i];
    if (l.owned) cnfRelease(l.text);
    l.owned = 0;
    l.text = l.name = l.value = nullptr;
    l.length = l.nameLength = l.valueLength = 0;
    l.kind = CNF_DELETED;
    return 1;
}

int cnf_section(const char* name) {
    if (!g_cnf.initialised) return -1;
    if (!name) {
        g_cnf.current = -1;
        return 0;
    }
    for (int i = 0; i < g_cnf.count; ++i) {
        const CnfLine& l = g_cnf.lines[i];
        if (l.kind == CNF_SECTION && sameText(l.name, l.nameLength, name)) {
            g_cnf.current = i;
            return 0;
        }
    }
    if (g_cnf.count >= kCnfLines) return -4;
    const size_t nameLength = std::strlen(name);
    if (nameLength > 0xFFFFFFF0u) return -3;
    char* text = static_cast<char*>(cnfAlloc(nameLength + 3));
    if (!text) return -3;
    text[0] = '[';
    std::memcpy(text + 1, name, nameLength);
    text[nameLength + 1] = ']';
    text[nameLength + 2] = 0;
    CnfLine& l = g_cnf.lines[g_cnf.count];
    l = CnfLine{};
    l.kind = CNF_SECTION;
    l.owned = 1;
    l.length = static_cast<uint32_t>(nameLength + 2);
    l.section = -1;
    l.nameLength = static_cast<uint32_t>(nameLength);
    l.text = text;
    l.name = text + 1;
    g_cnf.current = g_cnf.count++;
    return 1;
}

void cnf_spacing(int flag) { g_cnf.spacing = flag & 1; }

}  // namespace koru
