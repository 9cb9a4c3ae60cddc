/*
 * Streams a file through the device layer into a CRC-32 that starts at 0, and closes the handle
 * before it returns a read error.
 */
#include "device/crc32_file.h"

#include "archive/crc32.h"
#include "device/fio.h"
#include "platform/platform.h"

namespace koru {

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
