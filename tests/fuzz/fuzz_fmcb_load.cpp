// The boot manager's configuration file on arbitrary bytes: loaded over the defaults, its keys
// set back into the same text, and that text loaded again must give the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/host.h"
#include "settings/cnf.h"
#include "tools/fmcb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    if (loadFmcbConfigText(reinterpret_cast<const char*>(data), size) == 0) {
        const auto first = std::make_unique<FmcbConfig>(*fmcbConfig);
        if (cnf_init() != 1) abort();
        std::string text;
        if (cnf_loadBuffer(reinterpret_cast<const char*>(data), size) == 0 && !cnf_cut() &&
            fmcbWriteStore() == 0) {
            const int n = cnf_text(nullptr, 0);
            text.assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
            if (n > 0) cnf_text(text.data(), n);
        }
        cnf_free();
        if (!text.empty()) {
            if (loadFmcbConfigText(text.data(), text.size()) != 0) abort();
            if (std::memcmp(first.get(), fmcbConfig, sizeof(FmcbConfig)) != 0) abort();
        }
    }
    fmcbFree();
    if (cnf_liveBlocks() != 0) abort();
    host::clearLog();
    return 0;
}
