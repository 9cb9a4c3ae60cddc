// CRC-32 (archive/crc32.h) of a file read through the device layer.
#pragma once

#include <cstdint>

namespace koru {

// CRC-32 of a whole file read through the device layer, 8192 bytes at a time.
// 0 with the value in *crc, or a negative error when the file cannot be opened or read.
int crc32_file(const char* path, uint32_t* crc);

}  // namespace koru
