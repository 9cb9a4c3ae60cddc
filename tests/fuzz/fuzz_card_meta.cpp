// Card metadata text (".koru-card" in a card folder): parse, write back, parse again.
#include "platform/host/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koru::host::CardMeta meta;
    if (!koru::host::parseCardMeta(reinterpret_cast<const char*>(data), size, meta)) return 0;
    // What was read back must survive a round trip unchanged.
    std::string text = koru::host::formatCardMeta(meta);
    koru::host::CardMeta again;
    if (!koru::host::parseCardMeta(text.data(), text.size(), again)) std::abort();
    if (again.formatted != meta.formatted || again.entries.size() != meta.entries.size()) std::abort();
    for (const auto& [path, e] : meta.entries) {
        auto it = again.entries.find(path);
        if (it == again.entries.end() || it->second.attr != e.attr ||
            std::memcmp(&it->second.created, &e.created, sizeof e.created) != 0 ||
            std::memcmp(&it->second.modified, &e.modified, sizeof e.modified) != 0)
            std::abort();
    }
    if (koru::host::formatCardMeta(again) != text) std::abort();
    return 0;
}
