/*
 * Keeps the in-memory medium inside its buffer, which never grows. Reads stop at the buffer's end
 * and return 0 at or past it, while a write must fit whole or copies nothing.
 */
#include "core/medium.h"

#include "core/errors.h"

#include <cstring>

namespace koru {

int MemoryMedium::readAt(int64_t offset, void* buffer, int length) {
    if (offset < 0 || length < 0) return ERR_INVAL;
    const int64_t total = static_cast<int64_t>(bytes_.size());
    if (offset >= total) return 0;
    const int64_t n = total - offset < length ? total - offset : length;
    std::memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int MemoryMedium::writeAt(int64_t offset, const void* buffer, int length) {
    if (!writable_) return ERR_ROFS;
    if (offset < 0 || length < 0) return ERR_INVAL;
    const int64_t total = static_cast<int64_t>(bytes_.size());
    // With a 100-byte buffer, writing 10 bytes at offset 95 gives 10 > 5 and ERR_NOSPC.
    if (offset > total || length > total - offset) return ERR_NOSPC;
    std::memcpy(bytes_.data() + offset, buffer, static_cast<size_t>(length));
    return length;
}

}  // namespace koru
