// Message table: one heap block of 546 slots of 64 bytes, refilled on a language change.
// The texts themselves are generated at build time from settings/messages_*.txt.
#include "settings/message.h"

#include "core/draw_alloc.h"

#include <cstring>

namespace koru {

extern const MessageText kEnglishMessages[];
extern const int kEnglishMessagesCount;
extern const MessageText kJapaneseMessages[];
extern const int kJapaneseMessagesCount;

namespace {

char* g_table = nullptr;

}  // namespace

std::span<const MessageText> messageTexts(int language) {
    if (language == LANGUAGE_JAPANESE)
        return {kJapaneseMessages, static_cast<size_t>(kJapaneseMessagesCount)};
    return {kEnglishMessages, static_cast<size_t>(kEnglishMessagesCount)};
}

int fillMessages(int language) {
    if (!g_table) {
        g_table = static_cast<char*>(drawMalloc(kMessageTableSize));
        if (!g_table) return -1;
    }
    // Zeroing first leaves nothing of the other language behind the new texts.
    std::memset(g_table, 0, kMessageTableSize);
    for (const MessageText& m : messageTexts(language)) {
        // The generator has checked that each text and its terminator fit its own slots.
        const int at = m.number * kMessageSlotSize;
        if (m.number < 0 || m.length < 0 || at + m.length >= kMessageTableSize) continue;
        std::memcpy(g_table + at, m.text, static_cast<size_t>(m.length));
    }
    return 0;
}

void freeMessages() {
    if (!g_table) return;
    drawFree(g_table);
    g_table = nullptr;
}

const char* message(int k) {
    if (!g_table || k < 0 || k >= kMessageCount) return "";
    return g_table + k * kMessageSlotSize;
}

}  // namespace koru
