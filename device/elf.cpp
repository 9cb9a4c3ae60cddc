/*
 * Checks a file through the device layer: it opens the file, requires a seek to its end to report
 * a non-zero size, rewinds, reads 52 header bytes, then tests the ELF magic and type.
 */
#include "device/elf.h"

#include "device/fio.h"
#include "platform/platform.h"

#include <cstdint>

namespace koru {

namespace {
constexpr int kElfHeaderSize = 52;   // the 32-bit ELF header
}  // namespace

int checkElf(const char* path) {
    int fd = nopen(path, platform::FIO_O_RDONLY);
    if (fd < 0) return -1;
    uint8_t header[kElfHeaderSize] = {};
    int result = -1;
    if (nlseek(fd, 0, 2) > 0 && nlseek(fd, 0, 0) == 0 && nread(fd, header, kElfHeaderSize) == kElfHeaderSize) {
        const bool magic = header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
        // Bytes 16 and 17 hold e_type. Only 2 (executable) gives 1, so any other type gives -1.
        const unsigned type = header[16] | header[17] << 8;   // e_type, little-endian
        if (magic && type == 2) result = 1;
    }
    nclose(fd);
    return result;
}

}  // namespace koru
