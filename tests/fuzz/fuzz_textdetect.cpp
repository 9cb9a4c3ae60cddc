// Character-set detection on arbitrary bytes: always one of the six answers and a kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/host/host.h"
#include "viewer/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    int kind = -1;
    const int set = textdetect(data, size, &kind);
    if (set != CS_BINARY && set != CS_ASCII && set != CS_SJIS && set != CS_EUCJP && set != CS_JIS && set != CS_UTF8)
        abort();
    if (kind < TEXT_KIND_TEXT || kind > TEXT_KIND_THREAD) abort();
    host::clearLog();
    return 0;
}
