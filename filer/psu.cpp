// .psu save files: export of a memory-card save folder into one file, import back onto a
// card, and the save title inside. Log prefix "psuExport: ".
#include "filer/psu.h"

#include "archive/crc32.h"
#include "core/bytes.h"
#include "core/errors.h"
#include "device/device.h"
#include "device/fio.h"
#include "device/mcio.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "filer/filer_alloc.h"
#include "filer/titles.h"
#include "platform/platform.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr uint16_t kDotAttr = 0x8427;       // the "." entry of an exported folder
constexpr int kWritePiece = 4096;           // the .psu file is written in pieces of this size
constexpr int kWriteNew = platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC;
constexpr unsigned kAllInfo = 0xFFFF;
constexpr int kCardNameCut = 28;            // 28 + ".psu" fills a card's 32-byte name
// Written beside its final name first, so that no half-written file ever has that name.
constexpr char kTempName[] = "KORU-PSU.TMP";

// Offsets in a 512-byte header.
constexpr int kAttrAt = 0;
constexpr int kSizeAt = 4;
constexpr int kCreatedAt = 8;
constexpr int kModifiedAt = 24;
constexpr int kNameAt = 64;

struct PsuHeader {
    uint16_t attr;
    uint32_t size;
    DateTime created;
    DateTime modified;
    char name[kCardNameMax + 1];
};

char g_lastPath[kPathMax];
bool g_showProgress = true;

DateTime getTime(const uint8_t* p) {
    return DateTime{p[0], p[1], p[2], p[3], p[4], p[5], le16(p + 6)};
}

void putTime(uint8_t* p, const DateTime& t) {
    p[0] = t.reserved;
    p[1] = t.second;
    p[2] = t.minute;
    p[3] = t.hour;
    p[4] = t.day;
    p[5] = t.month;
    putLe16(p + 6, t.year);
}

void decodeHeader(const uint8_t* p, PsuHeader& h) {
    h.attr = le16(p + kAttrAt);
    h.size = le32(p + kSizeAt);
    h.created = getTime(p + kCreatedAt);
    h.modified = getTime(p + kModifiedAt);
    std::memcpy(h.name, p + kNameAt, kCardNameMax);
    h.name[kCardNameMax] = '\0';
}

void encodeHeader(uint8_t* p, uint16_t attr, uint32_t size, const DateTime& created, const DateTime& modified,
                  const char* name) {
    putLe16(p + kAttrAt, attr);
    putLe32(p + kSizeAt, size);
    putTime(p + kCreatedAt, created);
    putTime(p + kModifiedAt, modified);
    std::memcpy(p + kNameAt, name, strnlen(name, kCardNameMax));
}

bool isFileHeader(const PsuHeader& h) { return (h.attr & ATTR_FOLDER) == 0; }

// Bytes a file's data takes in a .psu file.
uint64_t padded(uint32_t size) { return (uint64_t{size} + 1023) & ~uint64_t{1023}; }

bool isLeadByte(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool isPair(const unsigned char* p) {
    return isLeadByte(p[0]) && p[1] >= 0x40 && p[1] <= 0xFC && p[1] != 0x7F;
}

bool join(char* out, const char* a, const char* b, const char* c = "", const char* d = "") {
    const int n = std::snprintf(out, kPathMax, "%s%s%s%s", a, b, c, d);
    return n >= 0 && n < kPathMax;
}

// A name from a .psu file that stays one entry of the save folder: not empty, not "." or
// "..", and without '/' or ':' (either would name another place, ':' a path into an image).
bool plainName(const char* name) {
    if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return !std::strpbrk(name, "/:");
}

// ---- Progress box ----

// Cuts a name to at most `most` bytes without splitting a Shift-JIS pair.
void cutName(char* name, size_t most) {
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    size_t i = 0;
    while (p[i]) {
        const size_t step = isPair(p + i) ? 2 : 1;
        if (i + step > most) break;
        i += step;
    }
    name[i] = '\0';
}

// A line of the box: up to 39 characters, a longer one cut after 36 with "..." after it.
void fitLine(char* out, size_t size, const char* text) {
    copyText(out, size, text);
    if (std::strlen(out) <= 39) return;
    cutName(out, 36);
    std::strcat(out, "...");
}

// A box in the middle of the screen: a title, two lines and a bar filled to `permille`.
void drawProgress(const char* title, const char* text1, const char* line2, int permille) {
    if (!g_showProgress || screen.width <= 0 || charPitch <= 0 || linePitch <= 0) return;
    char line1[48];
    fitLine(line1, sizeof line1, text1);
    constexpr int kColumns = 42;
    const int width = kColumns * charPitch;
    const int height = 6 * linePitch;
    const int x1 = (screen.width - width) / 2;
    const int y1 = (screen.height - height) / 2;
    for (int i = 0; i < screen.redrawFrames || i == 0; ++i) {
        drawBox(x1, y1, x1 + width, y1 + height, backgroundColour(), frameColour());
        const int x = x1 + charPitch;
        drawString(title, x, y1 + linePitch / 2, normalTextColour());
        drawString(line1, x, y1 + linePitch * 3 / 2, normalTextColour());
        drawString(line2, x, y1 + linePitch * 5 / 2, normalTextColour());
        const int barLeft = x, barRight = x1 + width - charPitch;
        const int barTop = y1 + linePitch * 4, barBottom = barTop + linePitch;
        drawFrameRect(barLeft, barTop, barRight, barBottom, frameColour());
        const int fill = permille < 0 ? 0 : permille > 1000 ? 1000 : permille;
        fillRect(barLeft + 2, barTop + 2, barLeft + 2 + (barRight - barLeft - 4) * fill / 1000, barBottom - 2,
                 highlightTextColour());
        present();
    }
}

// ---- Export ----

// The card's number and slot of a memory-card path: slot 0 for "mc", -1 for "vmc".
bool cardOf(const char* path, int* port, int* slot, const char** name) {
    if (!isMcPath(path) || !splitMcPath(path, port, name)) return false;
    *slot = deviceOf(path) == DEV_VMC ? -1 : 0;
    return true;
}

// The file name of an export: the title or the folder name, with the characters that
// names cannot hold (or that would name another folder) as "_". A Shift-JIS pair stays
// whole: its second byte may look like '\' or '|'.
void exportBaseName(char* out, size_t size, const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t o = 0;
    while (*p && o + 1 < size) {
        if (isPair(p)) {
            if (o + 2 >= size) break;
            out[o++] = static_cast<char>(p[0]);
            out[o++] = static_cast<char>(p[1]);
            p += 2;
            continue;
        }
        const unsigned c = *p++;
        const bool bad = c < 0x20 || c == 0x7F || std::strchr("\"*,/:;<>?|\\", static_cast<int>(c));
        out[o++] = bad ? '_' : static_cast<char>(c);
    }
    out[o] = '\0';
}

// The created and modified times of the save folder `name` from the card's listing of the
// folder holding it (`savePath` is the save's path after the card prefix).
void folderTimes(const char* savePath, const char* name, int port, int slot, DateTime* created,
                 DateTime* modified) {
    char pattern[kPathMax];
    const char* cut = std::strrchr(savePath, '/');
    if (!cut) return;
    const int n = std::snprintf(pattern, sizeof pattern, "%.*s/*", static_cast<int>(cut - savePath), savePath);
    if (n < 0 || n >= kPathMax) return;
    auto* table = static_cast<McTableEntry*>(filerMalloc(sizeof(McTableEntry) * kMcTableMax));
    if (!table) return;
    int count = -1;
    mcSync(0, nullptr, nullptr);
    if (koru::mcGetDir(port, slot, pattern, 0, kMcTableMax, table) >= 0) count = mcWaitResult();
    for (int k = 0; k < count && k < kMcTableMax; ++k) {
        if (strncmp(table[k].entryName, name, sizeof table[k].entryName) != 0) continue;
        *created = table[k].created;
        if (modified->month == 0) *modified = table[k].modified;
        break;
    }
    filerFree(table);
}

// Writes `image` to `dest` through a temporary file in the same folder that takes the
// final name only once it is complete. 0, -6 (cannot be created) or -13 (written short).
int writeImage(const char* folder, const char* dest, const uint8_t* image, int total) {
    char temp[kPathMax];
    if (!join(temp, folder, kTempName)) return -6;
    const int h = nopen(temp, kWriteNew);
    if (h < 0) return -6;
    char line[64];
    const int totalKb = total / 1024;
    int written = 0;
    while (written < total) {
        const int piece = total - written < kWritePiece ? total - written : kWritePiece;
        const int64_t done = written + piece;
        std::snprintf(line, sizeof line, "%5d KB / %d KB ( %3d%% )", static_cast<int>(done / 1024), totalKb,
                      static_cast<int>(50 + done * 50 / total));
        drawProgress(message(MSG_EXPORTING), g_lastPath, line, static_cast<int>(500 + done * 500 / total));
        const int n = nwriteChunked(h, image + written, piece);
        if (n > 0) written += n;
        if (n < piece) break;
    }
    // A card file whose close fails may not hold what was written.
    const bool closed = nclose(h) >= 0;
    if (written != total || !closed) {
        nremove(temp);
        return -13;
    }
    if (nreplace(temp, dest) < 0) {
        nremove(temp);
        return -6;
    }
    return 0;
}

}  // namespace

bool psuHeaderTest(const uint8_t* header) {
    if (header[kNameAt] == 0) return false;
    if (header[4] == 0 && header[5] == 0) return false;
    for (int i = 20; i < 24; ++i)
        if (header[i]) return false;
    for (int i = 32; i < 64; ++i)
        if (header[i]) return false;
    for (int i = 96; i < kPsuHeaderSize; ++i)
        if (header[i]) return false;
    return true;
}

const char* psuLastPath() { return g_lastPath; }

void psuShowProgress(bool on) { g_showProgress = on; }

int psuTitle(const char* path, char* title) {
    title[0] = '\0';
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return TITLE_NONE;
    const int64_t length = nlseek(h, 0, 2);
    uint8_t header[kPsuHeaderSize];
    int found = TITLE_NONE;
    if (length >= kPsuHeaderSize && nlseek(h, 0, 0) == 0 && nreadChunked(h, header, kPsuHeaderSize) == kPsuHeaderSize) {
        const uint32_t count = le32(header + kSizeAt);
        int64_t at = kPsuHeaderSize;
        // Every entry takes a header, so the walk ends with the file even when the count lies.
        for (uint32_t k = 0; k < count && at + kPsuHeaderSize <= length; ++k) {
            if (nlseek(h, at, 0) != at || nreadChunked(h, header, kPsuHeaderSize) != kPsuHeaderSize) break;
            PsuHeader e;
            decodeHeader(header, e);
            at += kPsuHeaderSize;
            if (!isFileHeader(e)) continue;
            if (std::strcmp(e.name, "icon.sys") == 0) {
                char raw[kTitleSize];
                if (e.size > 256 && at + 256 <= length && nlseek(h, at + 192, 0) == at + 192 &&
                    nreadChunked(h, raw, kTitleSize) == kTitleSize) {
                    narrowTitle(title, raw);
                    found = TITLE_PS2;
                }
                break;
            }
            at += static_cast<int64_t>(padded(e.size));
        }
    }
    nclose(h);
    return found;
}

int psuExport(const char* path, const DirEntry& entry, int titleName) {
    g_lastPath[0] = '\0';
    if (!isFolder(entry)) return -1;
    char source[kPathMax];
    if (!join(source, path, entry.name)) return -1;
    char folder[kPathMax];
    copyText(folder, sizeof folder, setting && setting->export_dir[0] ? setting->export_dir : path);
    if (startsWith(folder, "cd")) return -5;
    const size_t folderLength = std::strlen(folder);
    if (folderLength == 0 || (folder[folderLength - 1] != '/' && folder[folderLength - 1] != ':')) {
        if (folderLength + 1 >= sizeof folder) return -6;
        folder[folderLength] = '/';
        folder[folderLength + 1] = '\0';
    }
    int port, slot;
    const char* inner;
    // Only a save folder on a memory card or card image has the card information to keep.
    if (!cardOf(source, &port, &slot, &inner)) return -1;

    // The save's entries with their card information, "." and ".." first.
    auto* table = static_cast<McTableEntry*>(filerMalloc(sizeof(McTableEntry) * kMcTableMax));
    if (!table) return -10;
    char pattern[kPathMax];
    int count = -1;
    if (join(pattern, inner, "/*")) {
        mcSync(0, nullptr, nullptr);
        if (koru::mcGetDir(port, slot, pattern, 0, kMcTableMax, table) >= 0) count = mcWaitResult();
    }
    // A save that cannot be listed whole, or that holds a folder (a .psu file has no room for
    // what is inside one), is not exported in part.
    bool whole = count >= 2 && count < kMcTableMax && std::strncmp(table[0].entryName, ".", kCardNameMax) == 0 &&
                 std::strncmp(table[1].entryName, "..", kCardNameMax) == 0;
    for (int k = 2; whole && k < count; ++k)
        if (table[k].attrFile & ATTR_FOLDER) whole = false;
    if (!whole) {
        filerFree(table);
        return -11;
    }
    // Card images list no created time for their entries: the folder's own times then come
    // from its entry in the card's listing of the folder above.
    DateTime created = entry.created, modified = entry.modified;
    if (created.month == 0) folderTimes(inner, entry.name, port, slot, &created, &modified);
    std::memset(table[0].entryName, 0, sizeof table[0].entryName);
    table[0].entryName[0] = '.';
    table[0].fileSizeByte = 0;
    table[0].attrFile = kDotAttr;
    table[1].modified = DateTime{};

    uint64_t total = kPsuHeaderSize + uint64_t{kPsuHeaderSize} * static_cast<uint64_t>(count);
    for (int k = 0; k < count; ++k)
        if (!(table[k].attrFile & ATTR_FOLDER)) total += padded(table[k].fileSizeByte);
    auto* image = total <= 0x7FFFFFFF ? static_cast<uint8_t*>(filerMalloc(static_cast<size_t>(total))) : nullptr;
    if (!image) {
        filerFree(table);
        return -10;
    }
    const int size = static_cast<int>(total);
    std::memset(image, 0, static_cast<size_t>(size));
    copyText(g_lastPath, sizeof g_lastPath, entry.name);

    encodeHeader(image, entry.attr, static_cast<uint32_t>(count), created, modified, entry.name);
    int result = 0;
    int wptr = kPsuHeaderSize;
    char line[64];
    for (int k = 0; k < count && result == 0; ++k) {
        const McTableEntry& t = table[k];
        char name[kCardNameMax + 1] = {};
        std::memcpy(name, t.entryName, kCardNameMax);
        encodeHeader(image + wptr, t.attrFile, t.fileSizeByte, t.created, t.modified, name);
        wptr += kPsuHeaderSize;
        if (!(t.attrFile & ATTR_FOLDER) && t.fileSizeByte > 0) {
            char file[kPathMax];
            const int h = join(file, source, "/", name) ? nopen(file, platform::FIO_O_RDONLY) : -1;
            if (h < 0) {
                result = -11;
                break;
            }
            const int want = static_cast<int>(t.fileSizeByte);
            const int got = nreadChunked(h, image + wptr, want);
            nclose(h);
            if (got != want) {
                result = -12;
                break;
            }
            wptr += static_cast<int>(padded(t.fileSizeByte));
        }
        std::snprintf(line, sizeof line, " %3d / %3d ( %3d%% )", k + 1, count,
                      static_cast<int>((int64_t{wptr} * 50 + 25600) / size));
        drawProgress(message(MSG_EXPORTING), entry.name, line, static_cast<int>(int64_t{wptr} * 500 / size));
    }
    filerFree(table);
    const uint32_t crc = crc32_buffer(image, static_cast<size_t>(size));
    platform::dbgprintf("psuExport: ret=%d, wptr=%d / %d, CRC32=%08x\n", result, wptr, size, crc);
    if (result < 0) {
        filerFree(image);
        return result;
    }

    // The file's name.
    char name[kPathMax];
    const bool byTitle = titleName && entry.title[0];
    exportBaseName(name, sizeof name, byTitle ? entry.title : entry.name);
    const bool toCard = isMcPath(folder);
    if (!toCard) {
        const int naming = setting ? setting->exportname : 0;
        char suffix[32];
        if (naming & 1) {
            const DateTime& m = entry.modified;
            std::snprintf(suffix, sizeof suffix, "_%04d%02d%02d_%02d%02d", m.year, m.month, m.day, m.hour, m.minute);
            std::strncat(name, suffix, sizeof name - std::strlen(name) - 1);
        }
        if (naming & 2) {
            std::snprintf(suffix, sizeof suffix, "_%08X", crc);
            std::strncat(name, suffix, sizeof name - std::strlen(name) - 1);
        }
    } else {
        cutName(name, kCardNameCut);
    }
    char dest[kPathMax];
    if (!join(dest, folder, name, ".psu")) {
        filerFree(image);
        return -6;
    }
    copyText(g_lastPath, sizeof g_lastPath, dest);

    if (toCard) {
        int cardPort = 0, cardSlot = 0;
        const char* cardName;
        int type = 0, free = 0, format = 0;
        cardOf(folder, &cardPort, &cardSlot, &cardName);
        mcSync(0, nullptr, nullptr);
        if (koru::mcGetInfo(cardPort, cardSlot, &type, &free, &format) >= 0) mcWaitResult();
        if (type != platform::MC_TYPE_PS2) result = -3;
    } else {
        requestDriverFor(folder);
    }
    if (result == 0) result = writeImage(folder, dest, image, size);
    filerFree(image);
    // The destination never holds a partial file: it is only written by a whole rename.
    if (result < 0) g_lastPath[0] = '\0';
    return result;
}

int psuImport(const char* path, const DirEntry& entry, int target) {
    static constexpr const char* kTargets[] = {"mc0:/", "mc1:/", "vmc0:/", "vmc1:/"};
    g_lastPath[0] = '\0';
    if (isFolder(entry)) return -1;
    if (target < 0 || target > 3) return ERR_INVAL;
    char file[kPathMax];
    if (!join(file, path, entry.name)) return -3;
    int h = nopen(file, platform::FIO_O_RDONLY);
    if (h < 0) return -3;
    const int64_t length = nlseek(h, 0, 2);
    uint8_t raw[kPsuHeaderSize];
    if (length < kPsuHeaderSize || nlseek(h, 0, 0) != 0 || nreadChunked(h, raw, kPsuHeaderSize) != kPsuHeaderSize) {
        nclose(h);
        return -4;
    }
    if (!psuHeaderTest(raw)) {
        nclose(h);
        return -90;
    }
    PsuHeader top;
    decodeHeader(raw, top);
    if (top.size > kPsuMaxEntries) {
        nclose(h);
        return -8;
    }
    const int count = static_cast<int>(top.size);
    auto* headers = static_cast<PsuHeader*>(filerMalloc(sizeof(PsuHeader) * static_cast<size_t>(count)));
    if (!headers) {
        nclose(h);
        return -11;
    }
    auto* offsets = static_cast<int64_t*>(filerMalloc(sizeof(int64_t) * static_cast<size_t>(count)));
    if (!offsets) {
        filerFree(headers);
        nclose(h);
        return -11;
    }
    // Walk every header before anything is written: a file that ends early or whose names
    // would lead out of the save folder changes nothing on the card.
    int result = 0;
    int64_t at = kPsuHeaderSize;
    for (int k = 0; k < count && result == 0; ++k) {
        if (at + kPsuHeaderSize > length || nlseek(h, at, 0) != at ||
            nreadChunked(h, raw, kPsuHeaderSize) != kPsuHeaderSize) {
            result = -5;
            break;
        }
        decodeHeader(raw, headers[k]);
        at += kPsuHeaderSize;
        offsets[k] = at;
        if (!isFileHeader(headers[k])) continue;
        // A name that would land on the .psu file itself is refused as well: the file is
        // still being read.
        char dest[kPathMax];
        if (!plainName(headers[k].name) ||
            (join(dest, kTargets[target], top.name, "/", headers[k].name) && std::strcmp(dest, file) == 0))
            result = -12;
        if (headers[k].size > 0) {
            if (at + headers[k].size > length) result = -6;
            at += static_cast<int64_t>(padded(headers[k].size));
        }
    }
    nclose(h);
    if (result == 0 && !top.name[0]) result = -7;
    if (result == 0 && !plainName(top.name)) result = -7;
    char folder[kPathMax];
    if (result == 0) {
        const int made = nmkdir(kTargets[target], top.name);
        if ((made < 0 && made != ERR_EXIST) || !join(folder, kTargets[target], top.name, "/")) result = -9;
    }
    if (result == 0 && (h = nopen(file, platform::FIO_O_RDONLY)) < 0) result = -10;
    if (result < 0) {
        filerFree(offsets);
        filerFree(headers);
        return result;
    }

    char line[32];
    for (int k = 0; k < count && result == 0; ++k) {
        std::snprintf(line, sizeof line, "%2d / %2d", k + 1, count);
        drawProgress(message(MSG_IMPORTING), entry.name, line, (k + 1) * 1000 / count);
        const PsuHeader& e = headers[k];
        if (!isFileHeader(e)) continue;
        char dest[kPathMax], temp[kPathMax];
        if (!join(dest, folder, e.name) || !join(temp, folder, kTempName)) {
            result = -12;
            break;
        }
        auto* data = static_cast<uint8_t*>(filerMalloc(e.size ? e.size : 1));
        if (!data) {
            result = -11;
            break;
        }
        const int size = static_cast<int>(e.size);
        if (size > 0 && (nlseek(h, offsets[k], 0) != offsets[k] || nreadChunked(h, data, size) != size)) {
            filerFree(data);
            result = -6;
            break;
        }
        // A file already in the folder is replaced only by a whole new one.
        const int old = nopen(dest, platform::FIO_O_RDONLY);
        if (old >= 0) nclose(old);
        const bool beside = old >= 0 && std::strcmp(e.name, kTempName) != 0;
        const char* writeTo = beside ? temp : dest;
        const int out = nopen(writeTo, kWriteNew);
        if (out < 0) {
            filerFree(data);
            result = -12;
            break;
        }
        const int wrote = size > 0 ? nwriteChunked(out, data, size) : 0;
        const bool closed = nclose(out) >= 0;
        filerFree(data);
        if (wrote != size || !closed || (beside && nreplace(temp, dest) < 0)) {
            nremove(writeTo);
            result = -13;
            break;
        }
        // Closing stamps the card's own times: the save's go on after it.
        McTableEntry info{};
        info.created = e.created;
        info.modified = e.modified;
        info.fileSizeByte = e.size;
        info.attrFile = e.attr;
        std::memcpy(info.entryName, e.name, strnlen(e.name, sizeof info.entryName));
        if (nsetinfo(dest, &info, kAllInfo) < 0) result = -13;
    }
    nclose(h);
    if (result == 0) {
        McTableEntry info{};
        info.created = top.created;
        info.modified = top.modified;
        info.fileSizeByte = top.size;
        info.attrFile = top.attr;
        std::memcpy(info.entryName, top.name, strnlen(top.name, sizeof info.entryName));
        char made[kPathMax];
        if (!join(made, kTargets[target], top.name) || nsetinfo(made, &info, kAllInfo) < 0) result = -13;
    }
    filerFree(offsets);
    filerFree(headers);
    if (result < 0) return result;
    copyText(g_lastPath, sizeof g_lastPath, folder);
    return target;
}

}  // namespace koru
