// SHA-256 of a buffer, for the update list's optional file digests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// The digest of `size` bytes as 64 lower-case hex digits and a terminator (`out` 65 bytes).
void sha256Hex(const uint8_t* data, size_t size, char out[65]);

}  // namespace koru
