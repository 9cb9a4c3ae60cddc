// The scaler with sizes, positions, pixel sizes, phases, dither and smoothing taken from
// the input: it must stay inside both buffers whatever the rectangles.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/host.h"

#include "core/bytes.h"
#include "image/image.h"
#include "image/stretch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    host::clearLog();   // the captured debug lines would otherwise grow without end
    ByteReader r(data, size);
    auto small = [&](int limit) { return static_cast<int>(r.u8()) % limit; };
    auto coordinate = [&] { return static_cast<int>(static_cast<int16_t>(r.le16())) % 300; };
    const int destPixel = 1 + small(4), srcPixel = 1 + small(4);
    const int dbw = 1 + small(96), dbh = 1 + small(96), sbw = 1 + small(96), sbh = 1 + small(96);
    const int dx = coordinate(), dy = coordinate(), sx = coordinate(), sy = coordinate();
    const int dw = small(200), dh = small(200), sw = small(200), sh = small(200);
    const int phase = small(2), dither = small(4), smoothing = small(2);
    stretchCompositing = small(2) != 0;
    imagePalette.set = small(2) != 0;
    std::vector<uint8_t> src(static_cast<size_t>(sbw) * sbh * srcPixel);
    for (size_t i = 0; i < src.size(); ++i) src[i] = r.u8();
    std::vector<uint8_t> dest(static_cast<size_t>(dbw) * dbh * destPixel);
    stretchblt(dest.data(), src.data(), dbw, sbw, dbh, sbh, destPixel, srcPixel, dx, dy, sx, sy, dw, dh, sw, sh,
               phase, dither, smoothing);
    stretchCompositing = false;
    return 0;
}
