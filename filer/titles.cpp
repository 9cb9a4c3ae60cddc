// Save titles: the icon.sys title of a PS2 save folder, the title in the header of a PS1
// save file, and the title inside a .psu file, narrowed to single bytes where a full-width
// character has an ASCII twin.
#include "filer/titles.h"

#include "core/path.h"
#include "device/device.h"
#include "device/fio.h"
#include "filer/psu.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace koru {

namespace {

constexpr int64_t kIconSysMin = 256;     // an icon.sys of this size or less has no title
constexpr int64_t kIconSysTitleAt = 192;
constexpr int64_t kPs1SaveMin = 8192;    // one block of a PS1 card
constexpr int64_t kPs1TitleAt = 4;

// Full-width characters of lead byte 0x81 with a one-byte twin, by trail byte.
struct Narrow {
    uint8_t trail;
    char ascii;
};
constexpr Narrow kLead81[] = {
    {0x40, ' '}, {0x41, ','}, {0x42, '.'}, {0x43, ','}, {0x44, '.'}, {0x46, ':'}, {0x47, ';'},
    {0x48, '?'}, {0x49, '!'}, {0x4C, '\''}, {0x4D, '`'}, {0x4F, '^'}, {0x51, '_'}, {0x5C, '-'},
    {0x5D, '-'}, {0x5E, '/'}, {0x65, '\''}, {0x66, '\''}, {0x67, '"'}, {0x68, '"'}, {0x69, '('},
    {0x6A, ')'}, {0x6B, '['}, {0x6C, ']'}, {0x6D, '['}, {0x6E, ']'}, {0x6F, '{'}, {0x70, '}'},
    {0x7B, '+'}, {0x7C, '-'}, {0x7E, '*'}, {0x80, '/'}, {0x81, '='}, {0x83, '<'}, {0x84, '>'},
    {0x8F, '\\'}, {0x90, '$'}, {0x93, '%'}, {0x94, '#'}, {0x95, '&'}, {0x96, '*'}, {0x97, '@'},
    {0xF2, '#'},
};

bool isLeadByte(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The one-byte twin of a Shift-JIS pair, or 0 when it has none.
char narrowPair(unsigned lead, unsigned trail) {
    if (lead == 0x82) {
        if (trail >= 0x4F && trail <= 0x58) return static_cast<char>('0' + (trail - 0x4F));
        if (trail >= 0x60 && trail <= 0x79) return static_cast<char>('A' + (trail - 0x60));
        if (trail >= 0x81 && trail <= 0x9A) return static_cast<char>('a' + (trail - 0x81));
        return 0;
    }
    if (lead == 0x81)
        for (const auto& n : kLead81)
            if (n.trail == trail) return n.ascii;
    return 0;
}

// Reads `length` bytes at `offset` of an open file; true when all came.
bool readAt(int h, int64_t offset, void* out, int length) {
    return nlseek(h, offset, 0) == offset && nreadChunked(h, out, length) == length;
}

// The title rule of a file that is not a .psu: a PS1 save of at least one block that
// begins with "SC" has its title at offset 4.
int ps1FileTitle(const char* path, char* title) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return TITLE_NONE;
    const int64_t size = nlseek(h, 0, 2);
    char magic[2];
    char raw[kTitleSize];
    const bool found = size >= kPs1SaveMin && readAt(h, 0, magic, 2) && magic[0] == 'S' && magic[1] == 'C' &&
                       readAt(h, kPs1TitleAt, raw, kTitleSize);
    nclose(h);
    if (!found) return TITLE_NONE;
    narrowTitle(title, raw);
    return TITLE_PS1;
}

bool join(char* out, const char* a, const char* b, const char* c = "", const char* d = "") {
    const int n = std::snprintf(out, kPathMax, "%s%s%s%s", a, b, c, d);
    return n >= 0 && n < kPathMax;
}

}  // namespace

void narrowTitle(char* out, const char* in) {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    int o = 0;
    for (int i = 0; i < kTitleSize && p[i];) {
        const unsigned c = p[i];
        if (isLeadByte(c) && i + 1 < kTitleSize && p[i + 1]) {
            const char one = narrowPair(c, p[i + 1]);
            if (one) {
                out[o++] = one;
            } else {
                out[o++] = static_cast<char>(c);
                out[o++] = static_cast<char>(p[i + 1]);
            }
            i += 2;
            continue;
        }
        out[o++] = static_cast<char>(c);
        ++i;
    }
    out[o] = '\0';
}

int saveTitle(const char* folder, const char* name, bool isFolder, char* title) {
    title[0] = '\0';
    // The partition list holds partitions, never saves.
    if (isPartitionList(folder)) return TITLE_NONE;
    char path[kPathMax];
    if (!isFolder) {
        if (!join(path, folder, name)) return TITLE_NONE;
        if (hasExtension(name, "psu")) return psuTitle(path, title);
        return ps1FileTitle(path, title);
    }
    if (!join(path, folder, name, "/icon.sys")) return TITLE_NONE;
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h >= 0) {
        const int64_t size = nlseek(h, 0, 2);
        char raw[kTitleSize];
        const bool found = size > kIconSysMin && readAt(h, kIconSysTitleAt, raw, kTitleSize);
        nclose(h);
        if (!found) return TITLE_NONE;
        narrowTitle(title, raw);
        return TITLE_PS2;
    }
    // A PS1 save copied to a PS2 card: a folder holding the save file of its own name.
    if (!join(path, folder, name, "/", name)) return TITLE_NONE;
    return ps1FileTitle(path, title) == TITLE_PS1 ? TITLE_PS1 : TITLE_NONE;
}

}  // namespace koru
