// Streams that Koru unpacks on the fly wherever a whole file is read: gzip and tek.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

enum : int {
    PACK_NONE = 0,
    PACK_GZIP = 1,   // 1F 8B
    PACK_TEK = 2,    // 83/85/89 then FF FF FF 01 00 00 00 "OSASKCMP"
};

// The kind of packed stream the first bytes show.
int packKind(const uint8_t* data, size_t size);

// The most a whole stream may unpack to: what the viewer's allocator gives at most.
constexpr size_t kUnpackedMax = 0x1C00000;

// Unpacks a whole packed stream into a new buffer from `alloc` with one spare zero byte
// after the data. 0 with *out and *outSize set, or negative (-1 when the stream is damaged
// or its decoder is not there, -27 when it states more than kUnpackedMax bytes, -12 when the
// buffer cannot be had). Nothing is allocated before the stated size was checked.
int unpackWhole(const uint8_t* in, size_t inSize, uint8_t** out, size_t* outSize,
                void* (*alloc)(size_t), void (*release)(void*));

}  // namespace koru
