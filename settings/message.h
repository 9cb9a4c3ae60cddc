// Message table: every text of the system's own screens by number, in English or Japanese
// (Shift-JIS). Its memory comes from the display's counting wrapper (log prefix "draw: ").
#pragma once

#include "settings/message_names.h"   // MSG_... names, generated from the English texts

#include <span>

namespace koru {

constexpr int kMessageCount = 546;
constexpr int kMessageSlotSize = 64;
constexpr int kMessageTableSize = kMessageCount * kMessageSlotSize;   // 34944 bytes
constexpr int LANGUAGE_JAPANESE = 1;   // the settings key `language`; any other value is English

// Clears the whole table and writes every message of `language` into its slot (a long one
// across the following slot, which then has no text of its own). Allocates the table first
// when none is held. Returns 0, or -1 when the table cannot be allocated (every message
// then reads as empty).
int fillMessages(int language);

// Frees the table, if one is held; messages read as empty until the next fillMessages.
void freeMessages();

// Message k: a NUL-terminated Shift-JIS text that stays valid until the table is freed.
// Numbers without a text, numbers outside 0..545 and a missing table give "".
const char* message(int k);

// The texts built into the program for `language` (1 Japanese, else English), rising by
// number: the first slot, how many slots the text occupies, and its Shift-JIS bytes.
struct MessageText {
    int number;
    int slots;
    int length;          // bytes, without the terminator
    const char* text;
};
std::span<const MessageText> messageTexts(int language);

}  // namespace koru
