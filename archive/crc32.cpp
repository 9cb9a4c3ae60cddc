// CRC-32 with its table built on first use, eight bytes a step ("slicing by 8": eight
// tables, each the one before advanced by a zero byte).
#include "archive/crc32.h"

#include "platform/platform.h"

namespace koru {

namespace {

struct CrcTable {
    uint32_t entries[8][256];
    bool built;
};
CrcTable g_crc;

void buildTable() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc.entries[0][n] = c;
    }
    for (int t = 1; t < 8; ++t)
        for (uint32_t n = 0; n < 256; ++n) {
            const uint32_t c = g_crc.entries[t - 1][n];
            g_crc.entries[t][n] = g_crc.entries[0][c & 0xFF] ^ (c >> 8);
        }
    g_crc.built = true;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    if (!g_crc.built) buildTable();
    const auto* p = static_cast<const uint8_t*>(data);
    const auto& t = g_crc.entries;
    uint32_t c = ~crc;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t lo = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; length > 0; --length, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace koru
