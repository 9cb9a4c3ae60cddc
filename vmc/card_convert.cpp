// Card image facts and conversion with and without spare areas.
#include "vmc/card_convert.h"

#include "vmc/card_layout.h"
#include "vmc/mccheck.h"
#include "vmc/vmc.h"

#include <cstring>

namespace koru {

namespace {

// Reports facts about a memory card image and converts PS2 images between page layouts. For a PS2
// image, card_info takes the geometry from card_layout_read and the free-cluster count and clean
// flag from mccheck. For a PS1 image, it finds the header frame with ps1Offset, caps the block
// count at 16 and counts free blocks from the state byte of each directory frame. card_convert
// copies every page of a headerless PS2 image into `out`, adding computed spare areas only when
// `spare` is set.
constexpr int kPs1Frame = 128;
constexpr int kPs1Block = 8192;

// The PS1 header frame: "MC" at a frame whose 128 bytes XOR to zero, in the first 2048 bytes.
int64_t ps1Offset(Medium& image) {
    // One extra frame beyond 2048 lets a candidate starting near the end still be checked in full,
    // and zero-filling means a short read leaves no stray bytes.
    uint8_t head[2048 + kPs1Frame] = {};
    const int n = image.readAt(0, head, sizeof head);
    // The `e + kPs1Frame <= n` bound accepts only candidates whose whole frame was actually read.
    for (int e = 0; e + kPs1Frame <= n && e < 2048; ++e) {
        if (head[e] != 'M' || head[e + 1] != 'C') continue;
        uint8_t x = 0;
        for (int i = 0; i < kPs1Frame; ++i) x ^= head[e + i];
        if (x == 0) return e;
    }
    return -1;
}

}  // namespace

int card_info(Medium& image, CardInfo& info, const char** why) {
    info = CardInfo{};
    info.fileBytes = image.size();
    const int kind = is_vmc_file("info", image);
    if (kind == 2) {
        CardLayout layout{};
        if (!card_layout_read(image, layout, why)) return -1;
        info.kind = 2;
        info.offset = layout.offset;
        info.pageLength = layout.pageLength;
        info.pagesPerCluster = layout.pagesPerCluster;
        info.pages = layout.clustersPerCard * layout.pagesPerCluster;
        info.clusterBytes = layout.clusterBytes;
        info.clusters = layout.clustersPerCard;
        info.allocatable = layout.allocCount;
        info.spare = layout.spare;
        McCheckReport report;
        mccheck(image, report);
        info.freeClusters = report.freeClusters;
        info.clean = report.clean();
        return 0;
    }
    if (kind == 1) {
        const int64_t offset = ps1Offset(image);
        if (offset < 0) {
            *why = "no PS1 header frame";
            return -1;
        }
        info.kind = 1;
        info.offset = offset;
        info.pageLength = kPs1Frame;
        info.pagesPerCluster = kPs1Block / kPs1Frame;
        info.clusterBytes = kPs1Block;
        // Worked example: a 131072-byte file with offset 0 gives 16 blocks, and a larger file is
        // still clamped to 16; a negative remainder gives 0.
        const int64_t blocks = (info.fileBytes - offset) / kPs1Block;
        info.clusters = static_cast<uint32_t>(blocks < 0 ? 0 : blocks > 16 ? 16 : blocks);
        info.pages = info.clusters * info.pagesPerCluster;
        // Block 0 holds the header, so only the blocks after it can be allocated.
        info.allocatable = info.clusters > 0 ? info.clusters - 1 : 0;
        // Directory frame b sits b frames after the header; a block counts as free when the high
        // four bits of that frame's first byte equal 0xA0.
        for (uint32_t b = 1; b <= info.allocatable; ++b) {
            uint8_t state = 0;
            if (image.readAt(offset + int64_t{b} * kPs1Frame, &state, 1) == 1 && (state & 0xF0) == 0xA0)
                ++info.freeClusters;
        }
        return 0;
    }
    *why = "not a memory card image";
    return -1;
}

int card_convert(Medium& in, bool spare, std::vector<uint8_t>& out, const char** why) {
    if (is_vmc_file("convert", in) != 2) {
        *why = "not a PS2 memory card image (PS1 images have no spare areas)";
        return -1;
    }
    CardLayout layout{};
    if (!card_layout_read(in, layout, why)) return -1;
    if (layout.offset != 0) {
        *why = "the card lies behind a header inside the file";
        return -1;
    }
    const uint64_t pages = uint64_t{layout.clustersPerCard} * layout.pagesPerCluster;
    // Requires the file length to equal pages times rawPage exactly, so no partial or padded image
    // is converted.
    if (static_cast<uint64_t>(in.size()) != pages * layout.rawPage) {
        *why = "the file is not exactly as long as its card";
        return -1;
    }
    // Each output page is pageLength bytes, plus kSpareBytes when spare areas are wanted.
    const uint32_t raw = layout.pageLength + (spare ? kSpareBytes : 0);
    // Any spare byte that card_ecc leaves unwritten stays 0xFF.
    out.assign(static_cast<size_t>(pages * raw), 0xFF);
    std::vector<uint8_t> page(layout.pageLength);
    for (uint64_t p = 0; p < pages; ++p) {
        if (card_read_page(in, layout, static_cast<uint32_t>(p), page.data()) != static_cast<int>(layout.pageLength)) {
            *why = "a page cannot be read";
            return -1;
        }
        uint8_t* at = out.data() + p * raw;
        std::memcpy(at, page.data(), layout.pageLength);
        // The ECC is computed from the page data just read and stored directly after that page's
        // data bytes.
        if (spare) card_ecc(page.data(), static_cast<int>(layout.pageLength), at + layout.pageLength);
    }
    return 0;
}

}  // namespace koru
