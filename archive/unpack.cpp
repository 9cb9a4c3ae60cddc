#include "archive/unpack.h"

#include "platform/platform.h"

#include <cstring>

namespace koru {

int packKind(const uint8_t* p, size_t size) {
    static const uint8_t kTek[15] = {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'O',
                                     'S',  'A',  'S',  'K',  'C',  'M',  'P'};
    if (!p) return PACK_NONE;
    if (size >= 16 && (p[0] == 0x83 || p[0] == 0x85 || p[0] == 0x89) && std::memcmp(p + 1, kTek, 15) == 0)
        return PACK_TEK;
    if (size >= 2 && p[0] == 0x1F && p[1] == 0x8B) return PACK_GZIP;
    return PACK_NONE;
}

int unpackWhole(const uint8_t* in, size_t inSize, uint8_t**, size_t*, void* (*)(size_t), void (*)(void*)) {
    // The gzip and tek decoders are not in this build yet: a packed file gives nothing.
    platform::dbgprintf("unpack: no decoder for this stream yet (%d)\n", packKind(in, inSize));
    return -1;
}

}  // namespace koru
