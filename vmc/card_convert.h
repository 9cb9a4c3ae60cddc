// Card image facts and conversion between the two PS2 forms: with a 16-byte spare area
// after each page (its ECC bytes computed from the page) and without.
#pragma once

#include "core/medium.h"

#include <cstdint>
#include <vector>

namespace koru {

struct CardInfo {
    int kind = 0;                  // 1 PS1, 2 PS2
    int64_t fileBytes = 0;
    int64_t offset = 0;            // where the card begins inside the file
    uint32_t pageLength = 0;       // data bytes of a page (PS1: of a frame)
    uint32_t pages = 0;            // pages (PS1: frames) of the card
    uint32_t pagesPerCluster = 0;
    uint32_t clusterBytes = 0;     // PS1: a block's bytes
    uint32_t clusters = 0;         // all clusters of the card (PS1: blocks, directory included)
    uint32_t allocatable = 0;      // clusters that can hold files (PS1: data blocks)
    uint32_t freeClusters = 0;     // PS1: free blocks
    bool spare = false;            // PS2: spare areas after each page
    bool clean = false;            // PS2: the checker found nothing wrong
};

// Reads what `image` is. 0, or -1 with the reason in *why.
int card_info(Medium& image, CardInfo& info, const char** why);

// The card in `in` (a PS2 image starting at offset 0, exactly as long as its card) in the
// other form, or the same: with `spare`, each page followed by 16 spare bytes holding the
// page's ECC bytes and 0xFF; without, the pages alone. 0, or -1 with the reason in *why.
int card_convert(Medium& in, bool spare, std::vector<uint8_t>& out, const char** why);

}  // namespace koru
