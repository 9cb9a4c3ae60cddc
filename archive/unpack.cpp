// Unpacking whole gzip and tek streams for the file loader.
#include "archive/unpack.h"

#include "archive/inflate.h"
#include "archive/tek.h"
#include "core/errors.h"

#include <cstring>

namespace koru {

int packKind(const uint8_t* p, size_t size) {
    if (!p) return PACK_NONE;
    // The tek test also needs at least 16 bytes, so short input falls through to the gzip test.
    if (is_tek(p, size)) return PACK_TEK;
    if (size >= 2 && p[0] == 0x1F && p[1] == 0x8B) return PACK_GZIP;
    return PACK_NONE;
}

int unpackWhole(const uint8_t* in, size_t inSize, uint8_t** out, size_t* outSize, void* (*alloc)(size_t),
                void (*release)(void*)) {
    const int kind = packKind(in, inSize);
    // Larger inputs are refused because both decoders take int sizes.
    if (kind == PACK_NONE || inSize > 0x7FFFFFFF) return -1;
    const int n = static_cast<int>(inSize);
    // The stated size: the tek header's, or the gzip trailer's.
    const int size = kind == PACK_TEK ? tek_getsize(in, n < kTekProbe ? n : kTekProbe) : gz_getsize(in, n);
    if (size < 0) return -1;
    // Even a stated size of 0 gets a one-byte buffer holding only the zero.
    if (static_cast<size_t>(size) >= kUnpackedMax) return ERR_FBIG;
    auto* data = static_cast<uint8_t*>(alloc(static_cast<size_t>(size) + 1));
    if (!data) return ERR_NOMEM;
    // The stated size is the decoder's output limit. Any nonzero result releases the buffer and
    // gives -1.
    const int r = kind == PACK_TEK ? tek_decomp(in, n, data, size) : gzdecode(data, size, in, n);
    if (r != 0) {
        release(data);
        return -1;
    }
    data[size] = 0;
    *out = data;
    *outSize = static_cast<size_t>(size);
    return 0;
}

}  // namespace koru
