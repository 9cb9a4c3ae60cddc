// CRC-32 of gzip and ZIP (reflected polynomial 0xEDB88320, initial value and final
// complement all ones). Carry-less multiplication where the processor has it, tables otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// Extends `crc`, the finished CRC-32 of the bytes before (0 for none), over more bytes.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// The same, always by tables: the form used where the processor has no carry-less multiply.
uint32_t crc32_update_sliced(uint32_t crc, const void* data, size_t length);
// CRC-32 of one buffer.
inline uint32_t crc32_buffer(const void* data, size_t length) { return crc32_update(0, data, length); }
}  // namespace koru
