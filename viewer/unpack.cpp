// Automatic unpacking of tek and gzip data for the viewer shell and the content test: the
// only place the viewer reaches the decompressors (through the archive unit's unpacker).
#include "viewer/viewer.h"

#include "archive/inflate.h"
#include "archive/unpack.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace koru {

namespace {
constexpr size_t kGzipHeaderMin = 17;   // gzdecode refuses files of this size and less
}  // namespace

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
    // gzdecode's -1 also means a header it refuses; only a header it takes gets this far.
    if (packedType(data, size) != FT_GZ || size <= kGzipHeaderMin || !is_gzip(data, size)) return -1;
    const int r = gzdecode(out, static_cast<int>(outSize), data, static_cast<int>(size));
    // A start of a file ends early: the bytes missing are the negative result.
    const int produced = r >= 0 ? static_cast<int>(outSize) : static_cast<int>(outSize) + r;
    return produced > 0 ? produced : -1;
}

}  // namespace koru
