// .psu save files: export of a memory-card save folder into one file, import back onto a
// card, and the save title inside. Log prefixes "psuExport: " and "psuImport: ".
#include "filer/psu.h"

#include "archive/crc32.h"
#include "core/bytes.h"
#include "core/errors.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/mcio.h"
#include "display/draw.h"
#include "display/font.h"
#include "filer/fileops.h"
#include "filer/filer_alloc.h"
#include "filer/saves.h"
#include "filer/titles.h"
#include "settings/message.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "vmc/card_layout.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace koru {

namespace {

constexpr uint16_t kDotAttr = 0x8427;       // the "." entry of an exported folder
constexpr int kWritePiece = 4096;           // the .psu file is written in pieces of this size
constexpr int kWriteNew = platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC;
constexpr unsigned kAllInfo = 0xFFFF;
constexpr int kCardNameCut = 28;            // 28 + ".psu" fills a card's 32-byte name
constexpr int kCluster = 1024;              // the card's unit of room

// Temporary names: "KORU~", eight hex digits unique to the operation, and what it is.
constexpr char kTempPrefix[] = "KORU~";
constexpr int kTempPrefixLength = 5;
constexpr int kPsuTempNameLength = kTempPrefixLength + 8 + 4;
constexpr char kTempExport[] = "PSU";       // a .psu file being written
constexpr char kTempNew[] = "NEW";          // a save being imported
constexpr char kTempOld[] = "OLD";          // the save it replaces, until the new one is in place
constexpr char kTempSwap[] = "SWP";         // note naming a whole new save and the name it takes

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
int64_t g_roomMissing;
uint32_t g_tempSerial;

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

// ---- Temporary entries ----

bool hasTempKind(const char* name, const char* kind) {
    return isSaveTempName(name) && std::strcmp(name + kPsuTempNameLength - 3, kind) == 0;
}

// A temporary name of `kind` that no entry of `folder` has yet.
bool makeTempName(char* name, const char* folder, const char* kind) {
    platform::CdClock clock{};
    platform::cdReadClock(&clock);
    const uint32_t moment = uint32_t{clock.day} << 24 | uint32_t{clock.hour} << 16 | uint32_t{clock.minute} << 8 |
                            clock.second;
    for (int tries = 0; tries < 16; ++tries) {
        const uint32_t id = moment ^ (++g_tempSerial * 0x9E3779B1u);
        std::snprintf(name, kPsuTempNameLength + 1, "%s%08X.%s", kTempPrefix, id, kind);
        char path[kPathMax];
        if (!join(path, folder, name)) return false;
        const int h = nopen(path, platform::FIO_O_RDONLY);
        if (h >= 0) {
            nclose(h);
            continue;
        }
        return true;
    }
    return false;
}

int findName(const DirEntry* list, int count, const char* name) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(list[i].name, name) == 0) return i;
    return -1;
}

// The note of a swap: the new save's temporary name and the name it takes, each on a line.
bool readSwapNote(const char* path, char* from, char* to) {
    char text[2 * kCardNameMax + 8] = {};
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return false;
    const int n = nreadChunked(h, text, sizeof text - 1);
    nclose(h);
    if (n <= 0) return false;
    text[n] = '\0';
    char* line = std::strchr(text, '\n');
    if (!line) return false;
    *line = '\0';
    char* end = std::strchr(line + 1, '\n');
    // A note cut short by a kill lacks its last line end: it names nothing.
    if (!end || end[1]) return false;
    *end = '\0';
    if (!hasTempKind(text, kTempNew) || !plainName(line + 1) || std::strlen(line + 1) > kCardNameMax) return false;
    copyText(from, kCardNameMax + 1, text);
    copyText(to, kCardNameMax + 1, line + 1);
    return true;
}

bool writeSwapNote(const char* path, const char* from, const char* to) {
    char text[2 * kCardNameMax + 8];
    const int n = std::snprintf(text, sizeof text, "%s\n%s\n", from, to);
    const int h = nopen(path, kWriteNew);
    if (h < 0) return false;
    const bool written = nwriteChunked(h, text, n) == n;
    return nclose(h) >= 0 && written;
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
    char tempName[kPsuTempNameLength + 1], temp[kPathMax];
    if (!makeTempName(tempName, folder, kTempExport) || !join(temp, folder, tempName)) return -6;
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

namespace {

// The header test on the first `have` bytes of a file (the rest of `header` zero): false
// when those bytes already show it is no .psu folder header.
bool couldBeHeader(const uint8_t* header, int have) {
    if (have > kNameAt && header[kNameAt] == 0) return false;
    if (have > 5 && header[4] == 0 && header[5] == 0) return false;
    for (int i = 20; i < 24; ++i)
        if (header[i]) return false;
    for (int i = 32; i < 64; ++i)
        if (header[i]) return false;
    for (int i = 96; i < kPsuHeaderSize; ++i)
        if (header[i]) return false;
    return true;
}

}  // namespace

bool psuHeaderTest(const uint8_t* header) { return couldBeHeader(header, kPsuHeaderSize); }

bool psuAlwaysOverwrite(const char*) { return true; }

int64_t psuRoomMissing() { return g_roomMissing; }

int psuCleanup(const char* folder) {
    auto* list = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * kMaxDirEntries));
    if (!list) return -1;
    int count = getDirWithTemp(folder, list);
    if (count < 0) {
        filerFree(list);
        return count;
    }
    int done = 0;
    // A swap cut short between its two renames: the new save is whole and its name free.
    for (int i = 0; i < count; ++i) {
        if (isFolder(list[i]) || !hasTempKind(list[i].name, kTempSwap)) continue;
        char note[kPathMax], from[kCardNameMax + 1], to[kCardNameMax + 1];
        if (!join(note, folder, list[i].name)) continue;
        if (readSwapNote(note, from, to) && findName(list, count, to) < 0) {
            const int at = findName(list, count, from);
            char a[kPathMax], b[kPathMax];
            if (at < 0 || !isFolder(list[at])) continue;
            if (!join(a, folder, from) || !join(b, folder, to) || nrename(a, b) != 0) {
                // Both saves stay until the new one has its name.
                filerFree(list);
                return -1;
            }
            platform::dbgprintf("psuImport: finished the swap of %s%s\n", folder, to);
            ++done;
        }
    }
    count = getDirWithTemp(folder, list);
    for (int i = 0; i < count; ++i) {
        if (!isSaveTempName(list[i].name)) continue;
        char path[kPathMax];
        if (!join(path, folder, list[i].name)) continue;
        const int r = isFolder(list[i]) ? deleteEntry(folder, list[i]) : nremove(path);
        platform::dbgprintf("psuImport: removed the leftover %s (%d)\n", path, r);
        if (r >= 0) ++done;
    }
    filerFree(list);
    return done;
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

int psuExport(const char* path, const DirEntry& entry, int titleName, PsuOverwrite overwrite) {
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
    // A card image reached through its image path is a card as well: its names are cut the same.
    Routed where;
    const bool toCard = nroute(folder, where) == 0 && (where.backend == FIO_CARD || where.backend == FIO_VMC);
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
        if (cardOf(where.path, &cardPort, &cardSlot, &cardName)) {
            mcSync(0, nullptr, nullptr);
            if (koru::mcGetInfo(cardPort, cardSlot, &type, &free, &format) >= 0) mcWaitResult();
        }
        if (type != platform::MC_TYPE_PS2) result = -3;
    } else {
        requestDriverFor(folder);
    }
    if (result == 0) {
        const int old = nopen(dest, platform::FIO_O_RDONLY);
        if (old >= 0) {
            nclose(old);
            if (!overwrite || !overwrite(dest)) result = ERR_EXIST;
        }
    }
    if (result == 0) {
        psuCleanup(folder);
        result = writeImage(folder, dest, image, size);
    }
    filerFree(image);
    // The destination never holds a partial file: it is only written by a whole rename.
    if (result < 0) g_lastPath[0] = '\0';
    return result;
}

namespace {

// Room a save of these entries takes on a card: its files in whole clusters, its folder's
// entries ("." and ".." with them) two to a cluster, and a cluster each for a new cluster of
// the card's top folder and the swap note.
int64_t roomFor(const PsuHeader* headers, int count) {
    int64_t clusters = 0, files = 0;
    for (int k = 0; k < count; ++k) {
        if (!isFileHeader(headers[k])) continue;
        ++files;
        clusters += (int64_t{headers[k].size} + kCluster - 1) / kCluster;
    }
    clusters += (files + 2 + 1) / 2 + 2;
    return clusters * kCluster;
}

// Where an import reads its .psu bytes: an open file, or a whole image in memory (a save
// of another format, turned into a .psu image).
struct PsuSource {
    int h = -1;
    const uint8_t* bytes = nullptr;
    int64_t size = 0;

    int64_t length() const { return bytes ? size : nlseek(h, 0, 2); }
    bool read(int64_t at, void* out, int n) const {
        if (bytes) {
            if (at < 0 || n < 0 || at > size || n > size - at) return false;
            std::memcpy(out, bytes + at, static_cast<size_t>(n));
            return true;
        }
        return nlseek(h, at, 0) == at && nreadChunked(h, out, n) == n;
    }
};

// Writes every file entry of the .psu bytes `src` into `folder` with its card information.
int writeEntries(const PsuSource& src, const PsuHeader* headers, const int64_t* offsets, int count, const char* folder,
                 const char* shownName, bool card) {
    char line[32];
    for (int k = 0; k < count; ++k) {
        std::snprintf(line, sizeof line, "%2d / %2d", k + 1, count);
        drawProgress(message(MSG_IMPORTING), shownName, line, (k + 1) * 1000 / count);
        const PsuHeader& e = headers[k];
        if (!isFileHeader(e)) continue;
        char dest[kPathMax];
        if (!join(dest, folder, e.name)) return -12;
        auto* data = static_cast<uint8_t*>(filerMalloc(e.size ? e.size : 1));
        if (!data) return -11;
        const int size = static_cast<int>(e.size);
        if (size > 0 && !src.read(offsets[k], data, size)) {
            filerFree(data);
            return -6;
        }
        const int out = nopen(dest, kWriteNew);
        if (out < 0) {
            filerFree(data);
            return -12;
        }
        const int wrote = size > 0 ? nwriteChunked(out, data, size) : 0;
        const bool closed = nclose(out) >= 0;
        filerFree(data);
        if (wrote != size || !closed) return -13;
        if (!card) continue;
        // Closing stamps the card's own times: the save's go on after it.
        McTableEntry info{};
        info.created = e.created;
        info.modified = e.modified;
        info.fileSizeByte = e.size;
        info.attrFile = e.attr;
        std::memcpy(info.entryName, e.name, strnlen(e.name, sizeof info.entryName));
        if (nsetinfo(dest, &info, kAllInfo) < 0) return -13;
    }
    return 0;
}

// Puts the whole new save `made` (a temporary folder of `root`) in place under `name`. An
// old save of that name is renamed aside first and removed last; a note beside them names
// the new save until it has its name, so that a kill between the two renames is finished
// by psuCleanup rather than leaving neither under the name. Empties `made` when the new
// save must stay where it is.
int putInPlace(const char* root, char* made, const char* name, bool replacing) {
    char from[kPathMax], to[kPathMax];
    if (!join(from, root, made) || !join(to, root, name)) return -9;
    if (!replacing) return nrename(from, to) == 0 ? 0 : -9;
    char noteName[kPsuTempNameLength + 1], note[kPathMax], oldName[kPsuTempNameLength + 1], aside[kPathMax];
    if (!makeTempName(noteName, root, kTempSwap) || !join(note, root, noteName) ||
        !makeTempName(oldName, root, kTempOld) || !join(aside, root, oldName))
        return -9;
    if (!writeSwapNote(note, made, name)) {
        nremove(note);
        return -13;
    }
    if (nrename(to, aside) != 0) {
        nremove(note);
        return -9;
    }
    if (nrename(from, to) != 0) {
        // The old save takes its name back; failing that, the note stays for psuCleanup
        // and so does the new save.
        if (nrename(aside, to) != 0) {
            made[0] = '\0';
            return -9;
        }
        nremove(note);
        return -9;
    }
    nremove(note);
    DirEntry old{};
    copyText(old.name, sizeof old.name, oldName);
    old.attr = ATTR_FOLDER;
    // The new save is in place: an old one that cannot be removed now goes at the next cleanup.
    deleteEntry(root, old);
    return 0;
}

// Whether `root` lists an entry `name`: 1 or 0 (also when it cannot be listed), or -11
// without memory to tell.
int listed(const char* root, const char* name) {
    auto* list = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * kMaxDirEntries));
    if (!list) return -11;
    const int count = getDirChecked(root, list);
    const bool found = count > 0 && findName(list, count, name) >= 0;
    filerFree(list);
    return found ? 1 : 0;
}

}  // namespace

namespace {

// The import of the .psu bytes `src` (named `file` when it is a file, shown as `shownName`)
// into target 0 to 3; psuImport's results.
// `root` is a card's top ("mc0:/" ... "vmc1:/") when `card`, else a folder ending in '/'
// whose saves are plain folders (no card information to set).
int importSource(const PsuSource& src, const char* file, const char* shownName, const char* root, bool card,
                 PsuOverwrite overwrite) {
    const int64_t length = src.length();
    uint8_t raw[kPsuHeaderSize] = {};
    const int have = length < 0 ? 0 : length < kPsuHeaderSize ? static_cast<int>(length) : kPsuHeaderSize;
    if (length < 0 || (have > 0 && !src.read(0, raw, have))) return -4;
    // What the file holds tells first whether it is a .psu at all: a short file of another
    // kind is passed over as any other one is.
    if (!couldBeHeader(raw, have)) return -90;
    if (have < kPsuHeaderSize) return -4;
    PsuHeader top;
    decodeHeader(raw, top);
    if (top.size > kPsuMaxEntries) return -8;
    const int count = static_cast<int>(top.size);
    auto* headers = static_cast<PsuHeader*>(filerMalloc(sizeof(PsuHeader) * static_cast<size_t>(count)));
    if (!headers) return -11;
    auto* offsets = static_cast<int64_t*>(filerMalloc(sizeof(int64_t) * static_cast<size_t>(count)));
    if (!offsets) {
        filerFree(headers);
        return -11;
    }
    // Walk every header before anything is written: a file that ends early or whose names
    // would lead out of the save folder changes nothing on the card.
    int result = 0;
    int64_t at = kPsuHeaderSize;
    for (int k = 0; k < count && result == 0; ++k) {
        if (at + kPsuHeaderSize > length || !src.read(at, raw, kPsuHeaderSize)) {
            result = -5;
            break;
        }
        decodeHeader(raw, headers[k]);
        at += kPsuHeaderSize;
        offsets[k] = at;
        if (!isFileHeader(headers[k])) continue;
        if (!plainName(headers[k].name)) result = -12;
        if (headers[k].size > 0) {
            if (at + headers[k].size > length) result = -6;
            at += static_cast<int64_t>(padded(headers[k].size));
        }
    }
    if (result == 0 && !top.name[0]) result = -7;
    if (result == 0 && !plainName(top.name)) result = -7;
    char folder[kPathMax];
    if (result == 0 && !join(folder, root, top.name, "/")) result = -9;
    // The .psu file inside the save it would replace would go with the old save.
    if (result == 0 && file && startsWith(file, folder)) result = -12;
    bool replacing = false;
    if (result == 0) {
        psuCleanup(root);
        const int there = listed(root, top.name);
        replacing = there == 1;
        if (there < 0) result = there;
        else if (replacing && (!overwrite || !overwrite(folder))) result = ERR_EXIST;
    }
    if (result == 0) {
        // The old save stays until the new one is whole: the new one needs all its room.
        const int64_t need = roomFor(headers, count);
        const int64_t free = nfreespace(root);
        platform::dbgprintf("psuImport: %s needs %lld bytes, %lld free\n", top.name, static_cast<long long>(need),
                            static_cast<long long>(free));
        if (free >= 0 && need > free) {
            g_roomMissing = need - free;
            result = ERR_NOSPC;
        }
    }
    char made[kPsuTempNameLength + 1] = "", madeFolder[kPathMax];
    if (result == 0) {
        if (!makeTempName(made, root, kTempNew) || nmkdir(root, made) < 0 || !join(madeFolder, root, made, "/")) {
            made[0] = '\0';
            result = -9;
        }
    }
    if (result == 0) result = writeEntries(src, headers, offsets, count, madeFolder, shownName, card);
    if (result == 0 && card) {
        McTableEntry info{};
        info.created = top.created;
        info.modified = top.modified;
        info.fileSizeByte = top.size;
        info.attrFile = top.attr;
        // Under its temporary name still: the rename gives it the save's.
        std::memcpy(info.entryName, made, std::strlen(made));
        char place[kPathMax];
        if (!join(place, root, made) || nsetinfo(place, &info, kAllInfo) < 0) result = -13;
    }
    if (result == 0) result = putInPlace(root, made, top.name, replacing);
    if (result < 0 && made[0]) {
        DirEntry partial{};
        copyText(partial.name, sizeof partial.name, made);
        partial.attr = ATTR_FOLDER;
        deleteEntry(root, partial);
    }
    filerFree(offsets);
    filerFree(headers);
    if (result < 0) return result;
    copyText(g_lastPath, sizeof g_lastPath, folder);
    return 0;
}

constexpr const char* kImportTargets[] = {"mc0:/", "mc1:/", "vmc0:/", "vmc1:/"};

}  // namespace

int psuImport(const char* path, const DirEntry& entry, int target, PsuOverwrite overwrite) {
    g_lastPath[0] = '\0';
    g_roomMissing = 0;
    if (isFolder(entry)) return -1;
    if (target < 0 || target > 3) return ERR_INVAL;
    char file[kPathMax];
    if (!join(file, path, entry.name)) return -3;
    PsuSource src;
    src.h = nopen(file, platform::FIO_O_RDONLY);
    if (src.h < 0) return -3;
    const int r = importSource(src, file, entry.name, kImportTargets[target], true, overwrite);
    nclose(src.h);
    return r < 0 ? r : target;
}

int psuImportPs1(const char* imagePath, const SaveFolder& save, PsuOverwrite overwrite) {
    g_lastPath[0] = '\0';
    g_roomMissing = 0;
    if (!save.ps1) return -1;
    const char* cut = std::strrchr(imagePath, '/');
    if (!cut) cut = std::strrchr(imagePath, ':');
    if (!cut) return -3;
    char folder[kPathMax];
    const int n = std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(cut + 1 - imagePath), imagePath);
    if (n < 0 || n >= kPathMax) return -3;
    std::vector<uint8_t> image(kPs1ImageBytes);
    const int h = nopen(imagePath, platform::FIO_O_RDONLY);
    if (h < 0) return -3;
    const int64_t length = nlseek(h, 0, 2);
    const bool read = length == static_cast<int64_t>(kPs1ImageBytes) && nlseek(h, 0, 0) == 0 &&
                      nreadChunked(h, image.data(), static_cast<int>(image.size())) == static_cast<int>(image.size());
    nclose(h);
    if (!read) return SAVE_ERR_KIND;
    const DateTime now = card_now();
    std::vector<uint8_t> placed = image;
    int r = saveAddToPs1Image(placed, save, false, now);
    if (r == ERR_EXIST) {
        char shown[kPathMax];
        std::snprintf(shown, sizeof shown, "%s:/%s", imagePath, save.name);
        if (!overwrite || !overwrite(shown)) return ERR_EXIST;
        placed = image;
        r = saveAddToPs1Image(placed, save, true, now);
    }
    if (r < 0) return r;
    // The whole image is written under a temporary name beside it and takes its name once
    // complete: a failure at any point leaves the old image as it was.
    char tempName[kPsuTempNameLength + 1], temp[kPathMax];
    if (!makeTempName(tempName, folder, kTempExport) || !join(temp, folder, tempName)) return -6;
    const int out = nopen(temp, kWriteNew);
    if (out < 0) return -6;
    const int size = static_cast<int>(placed.size());
    const bool written = nwriteChunked(out, placed.data(), size) == size;
    const bool closed = nclose(out) >= 0;
    if (!written || !closed) {
        nremove(temp);
        return -13;
    }
    if (nreplace(temp, imagePath) < 0) {
        nremove(temp);
        return -6;
    }
    std::snprintf(g_lastPath, sizeof g_lastPath, "%s:/%s", imagePath, save.name);
    return 0;
}

int psuImportSave(const SaveFolder& save, const char* shownName, int target, PsuOverwrite overwrite) {
    g_lastPath[0] = '\0';
    g_roomMissing = 0;
    if (target < 0 || target > 3) return ERR_INVAL;
    if (save.ps1) return -1;
    std::vector<uint8_t> image;
    if (saveWritePsu(save, image) != 0) return -11;
    PsuSource src;
    src.bytes = image.data();
    src.size = static_cast<int64_t>(image.size());
    const int r = importSource(src, nullptr, shownName, kImportTargets[target], true, overwrite);
    return r < 0 ? r : target;
}

int psuImportSaveToFolder(const SaveFolder& save, const char* folder, PsuOverwrite overwrite) {
    g_lastPath[0] = '\0';
    g_roomMissing = 0;
    if (save.ps1) return -1;
    const size_t n = std::strlen(folder);
    if (n == 0 || folder[n - 1] != '/') return ERR_INVAL;
    std::vector<uint8_t> image;
    if (saveWritePsu(save, image) != 0) return -11;
    PsuSource src;
    src.bytes = image.data();
    src.size = static_cast<int64_t>(image.size());
    return importSource(src, nullptr, save.name, folder, false, overwrite);
}

int saveImportFile(const char* path, const DirEntry& entry, int target, PsuOverwrite overwrite) {
    g_lastPath[0] = '\0';
    if (isFolder(entry)) return -1;
    if (target < 0 || target > 3) return ERR_INVAL;
    char file[kPathMax];
    if (!join(file, path, entry.name)) return -3;
    const int h = nopen(file, platform::FIO_O_RDONLY);
    if (h < 0) return -3;
    const int64_t length = nlseek(h, 0, 2);
    uint8_t head[kPsuHeaderSize] = {};
    const int have = length < 0 ? 0 : length < kPsuHeaderSize ? static_cast<int>(length) : kPsuHeaderSize;
    bool ok = length >= 0 && nlseek(h, 0, 0) == 0 && (have == 0 || nreadChunked(h, head, have) == have);
    // A .psu file is imported straight from the file, one entry at a time.
    if (ok && have == kPsuHeaderSize && psuHeaderTest(head)) {
        nclose(h);
        return psuImport(path, entry, target, overwrite);
    }
    if (!ok || saveFormatOf(head, static_cast<size_t>(have)) == SAVE_UNKNOWN) {
        nclose(h);
        return ok ? -90 : -3;
    }
    // Another format is read whole: the size is checked before anything is allocated.
    if (length > static_cast<int64_t>(2 * kSaveMaxBytes)) {
        nclose(h);
        return SAVE_ERR_BIG;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    ok = nlseek(h, 0, 0) == 0 && nreadChunked(h, bytes.data(), static_cast<int>(length)) == static_cast<int>(length);
    nclose(h);
    if (!ok) return -3;
    SaveFolder save;
    const int r = saveRead(bytes.data(), bytes.size(), save);
    if (r < 0) return r;
    if (save.ps1) return SAVE_ERR_PS1;
    return psuImportSave(save, entry.name, target, overwrite);
}

}  // namespace koru
