// .psu files built byte by byte from the published layout (512-byte headers, file data
// padded to 1024 bytes), independent of the code under test; and icon.sys / PS1 save
// headers with a title at its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace koru::test {

struct PsuTime {
    uint8_t second, minute, hour, day, month;
    uint16_t year;
};

struct PsuItem {
    std::string name;
    std::string data;          // file bytes (folders: none)
    uint16_t attr = 0x8497;    // a readable, writable, existing file
    PsuTime created{1, 2, 3, 4, 5, 2006};
    PsuTime modified{6, 7, 8, 9, 10, 2007};
    uint32_t size = 0xFFFFFFFF;   // the header's size field; all ones: the data's length
};

inline void putHeader(std::string& out, uint16_t attr, uint32_t size, const PsuTime& c, const PsuTime& m,
                      const std::string& name) {
    std::string h(512, '\0');
    h[0] = static_cast<char>(attr & 0xFF);
    h[1] = static_cast<char>(attr >> 8);
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(size >> (8 * i));
    // Date-time record: reserved, second, minute, hour, day, month, year (16 bits).
    auto time = [&](int at, const PsuTime& t) {
        h[at + 1] = static_cast<char>(t.second);
        h[at + 2] = static_cast<char>(t.minute);
        h[at + 3] = static_cast<char>(t.hour);
        h[at + 4] = static_cast<char>(t.day);
        h[at + 5] = static_cast<char>(t.month);
        h[at + 6] = static_cast<char>(t.year & 0xFF);
        h[at + 7] = static_cast<char>(t.year >> 8);
    };
    time(8, c);
    time(24, m);
    h.replace(64, name.size() < 32 ? name.size() : 32, name.substr(0, 32));
    out += h;
}

// A .psu file of folder `folder` holding `items` after "." and "..".
inline std::string psuFile(const std::string& folder, const std::vector<PsuItem>& items,
                           uint16_t folderAttr = 0x8427, PsuTime created = {11, 12, 13, 14, 3, 2008},
                           PsuTime modified = {15, 6, 5, 4, 3, 2008}) {
    std::string out;
    putHeader(out, folderAttr, static_cast<uint32_t>(items.size() + 2), created, modified, folder);
    putHeader(out, 0x8427, 0, created, modified, ".");
    putHeader(out, 0xA426, 0, created, {}, "..");
    for (const auto& it : items) {
        const bool folderItem = it.attr & 0x20;
        const uint32_t size = it.size != 0xFFFFFFFF ? it.size : static_cast<uint32_t>(it.data.size());
        putHeader(out, it.attr, size, it.created, it.modified, it.name);
        if (!folderItem && !it.data.empty()) {
            out += it.data;
            out.append((1024 - it.data.size() % 1024) % 1024, '\0');
        }
    }
    return out;
}

// An icon.sys of `size` bytes with `title` (Shift-JIS bytes) at offset 192.
inline std::string iconSys(const std::string& title, size_t size = 964) {
    std::string s(size, '\0');
    s.replace(0, 4, "PS2D");
    if (size > 192) s.replace(192, title.size(), title.substr(0, size - 192));
    return s;
}

// A PS1 save file of `size` bytes: "SC" then the title at offset 4.
inline std::string ps1Save(const std::string& title, size_t size = 8192) {
    std::string s(size, '\0');
    s.replace(0, 2, "SC");
    s.replace(4, title.size(), title);
    return s;
}

}  // namespace koru::test
