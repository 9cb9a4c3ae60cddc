// CRC-32 of gzip and ZIP (reflected polynomial 0xEDB88320, initial value and final
// complement all ones). The table is built on first use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// Extends `crc`, the finished CRC-32 of the bytes before (0 for none), over more bytes.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// CRC-32 of one buffer.
inline uint32_t crc32_buffer(const void* data, size_t length) { return crc32_update(0, data, length); }
// CRC-32 of a whole file read through the device layer, 8192 bytes at a time.
// 0 with the value in *crc, or a negative error when the file cannot be opened or read.
int crc32_file(const char* path, uint32_t* crc);

}  // namespace koru
