// Line counting on arbitrary bytes with a wrap width and line limit from the first bytes:
// the lines must tile the counted text without gaps, each within the wrap width plus its
// line end, and the count must match a count without a table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/host/host.h"
#include "viewer/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    if (size < 2) return 0;
    const int wrap = data[0] % 40;               // 0: no wrapping
    const int maxLines = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    std::vector<TextLine> lines(static_cast<size_t>(maxLines) + 1);
    const int count = textcount(data, size, lines.data(), wrap, maxLines);
    if (count < 1 || count > maxLines) abort();
    if (textcount(data, size, nullptr, wrap, maxLines) != count) abort();
    uint32_t at = 0;
    for (int i = 0; i < count; ++i) {
        const TextLine& l = lines[static_cast<size_t>(i)];
        if (l.start != at || l.start + l.length > size) abort();
        if (wrap > 0 && l.length > static_cast<uint32_t>(wrap) + 2) abort();
        at += l.length;
    }
    if (lines[static_cast<size_t>(count)].start != at) abort();
    if (count < maxLines && at != size) abort();
    host::clearLog();
    return 0;
}
