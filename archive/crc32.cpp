// CRC-32 with its table built on first use.
#include "archive/crc32.h"

#include "device/fio.h"
#include "platform/platform.h"

namespace koru {

namespace {

struct CrcTable {
    uint32_t entries[256];
    bool built;
};
CrcTable g_crc;

void buildTable() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc.entries[n] = c;
    }
    g_crc.built = true;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    if (!g_crc.built) buildTable();
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    for (size_t i = 0; i < length; ++i) c = g_crc.entries[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

int crc32_file(const char* path, uint32_t* crc) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return h;
    uint8_t buffer[8192];
    uint32_t c = 0;
    int n;
    while ((n = nread(h, buffer, sizeof buffer)) > 0) c = crc32_update(c, buffer, static_cast<size_t>(n));
    nclose(h);
    if (n < 0) return n;
    *crc = c;
    return 0;
}

}  // namespace koru
