// Automatic unpacking of tek and gzip data for the viewer shell and the content test: the
// only place the viewer reaches the decompressors.
#include "viewer/viewer.h"

#include "core/bytes.h"
#include "platform/platform.h"
#include "settings/settings.h"

#include <cstring>

namespace koru {

namespace {

constexpr char kTekSignature[] = "OSASKCMP";

bool isTek(const uint8_t* d, size_t n) {
    return n > 23 && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF && d[4] == 1 && d[5] == 0 && d[6] == 0 &&
           d[7] == 0 && std::memcmp(d + 8, kTekSignature, 8) == 0;
}

bool isGzip(const uint8_t* d, size_t n) { return n > 3 && d[0] == 0x1F && d[1] == 0x8B && (d[2] == 8 || d[2] == 9); }

}  // namespace

int packedType(const uint8_t* data, size_t size) {
    if (!data) return 0;
    if (isTek(data, size)) return FT_TEK;
    if (isGzip(data, size)) return FT_GZ;
    return 0;
}

// FIXME: the tek and gzip decoders are not in this build yet; wire gz_getsize/gzdecode and
// the tek size probe and unpacker in here (and in unpackStart) when they are.
bool canUnpack(int) { return false; }

int viewerUnpack(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    if (setting && setting->autodecode != 1) return 0;
    const int type = packedType(data, size);
    if (type == FT_TEK) {
        platform::dbgprintf("viewer: tek auto decode failed\n");
        return -1;
    }
    if (type == FT_GZ) {
        platform::dbgprintf("viewer: gzip auto decode failed\n");
        return -1;
    }
    return 0;
}

int unpackStart(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
    (void)out;
    (void)outSize;
    if (!isGzip(data, size)) return -1;
    return -1;
}

}  // namespace koru
