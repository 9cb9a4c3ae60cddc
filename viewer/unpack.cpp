// Automatic unpacking of tek and gzip data for the viewer shell and the content test: the
// only place the viewer reaches the decompressors (through the archive unit's unpacker).
#include "viewer/viewer.h"

#include "archive/unpack.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace koru {

int packedType(const uint8_t* data, size_t size) {
    switch (packKind(data, size)) {
    case PACK_TEK:
        return FT_TEK;
    case PACK_GZIP:
        return FT_GZ;
    default:
        return 0;
    }
}

// FIXME: the gzip and tek decoders are not in this build yet (unpackWhole answers -1 for
// every stream); answer true here once they are, and fill in unpackStart with gzdecode.
bool canUnpack(int) { return false; }

int viewerUnpack(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize) {
    *out = nullptr;
    *outSize = 0;
    if (setting && setting->autodecode != 1) return 0;
    const int type = packedType(data, size);
    if (type == 0) return 0;
    const bool tek = type == FT_TEK;
    const int rc = unpackWhole(data, size, out, outSize, viewerMalloc, viewerFree);
    if (rc < 0) {
        *out = nullptr;
        *outSize = 0;
        platform::dbgprintf(tek ? "viewer: tek auto decode failed\n" : "viewer: gzip auto decode failed\n");
        return -1;
    }
    platform::dbgprintf(tek ? "viewer: decoded tek compression\n" : "viewer: decoded gzip compression\n");
    return 1;
}

int unpackStart(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
    (void)out;
    (void)outSize;
    if (packedType(data, size) != FT_GZ) return -1;
    return -1;   // FIXME: gzdecode(out, outSize, data, size), its result turned into bytes produced
}

}  // namespace koru
