// The update list parser on arbitrary list bytes: every record read stays inside its fields
// (terminated texts), the count never exceeds what was allocated, and nothing leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/host.h"
#include "settings/cnf.h"
#include "tools/netupdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    UpdateList list{};
    const int n = parseUpdateList(reinterpret_cast<const char*>(data), size, list);
    if (n > 0) {
        if (list.count != n || !list.records || n > kCnfLines) abort();
        for (int i = 0; i < n; ++i) {
            const UpdateRecord& r = list.records[i];
            if (strnlen(r.url, sizeof r.url) == sizeof r.url || strnlen(r.name, sizeof r.name) == sizeof r.name ||
                strnlen(r.english, sizeof r.english) == sizeof r.english ||
                strnlen(r.japanese, sizeof r.japanese) == sizeof r.japanese ||
                strnlen(r.sha256, sizeof r.sha256) == sizeof r.sha256)
                abort();
            verifyDownload(r, data, size);
        }
    } else if (list.records || list.count != 0) {
        abort();
    }
    freeUpdateList(list);
    if (cnf_liveBlocks() != 0) abort();
    host::clearLog();
    return 0;
}
