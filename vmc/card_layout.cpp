// PS2 card image layout: superblock, geometry, pages with ECC, directory entries, format.
#include "vmc/card_layout.h"

#include "core/bytes.h"
#include "core/errors.h"

#include <cstring>
#include <vector>

namespace koru {

namespace {

// Parity of b AND mask for the ECC masks, bit 7 the parity of the whole byte.
struct EccTable {
    // Bits 0 to 6 hold the parity of b masked by masks[0..6]. Mask 3 is 0x00, so bit 3 is never
    // set. Bit 7 holds the parity of the whole byte, which card_ecc uses to pick the bytes that
    // count towards its line bytes.
    uint8_t entry[256];
    constexpr EccTable() : entry{} {
        constexpr uint8_t masks[7] = {0x55, 0x33, 0x0F, 0x00, 0xAA, 0xCC, 0xF0};
        for (int b = 0; b < 256; ++b) {
            uint8_t e = 0;
            for (int i = 0; i < 7; ++i)
                if (__builtin_popcount(b & masks[i]) & 1) e |= static_cast<uint8_t>(1 << i);
            if (__builtin_popcount(b) & 1) e |= 0x80;
            entry[b] = e;
        }
    }
};
// Built at compile time, so card_ecc only does table lookups.
constexpr EccTable kEcc;

// The raw page length already includes the spare area when there is one. With spare areas, page 3
// starts at 3 * 528 = 1584 bytes past layout.offset. card_layout_read leaves offset at 0.
int64_t pageOffset(const CardLayout& layout, uint32_t page) {
    return static_cast<int64_t>(page) * layout.rawPage + layout.offset;
}

// A negative offset or a short read (the file ends first) counts as no entry, so the probe simply
// fails.
bool readProbe(Medium& medium, int64_t at, uint8_t* buffer) {
    return at >= 0 && medium.readAt(at, buffer, kEntryBytes) == kEntryBytes;
}

// The entry's name field (at 0x40) must be exactly "." followed by a NUL.
bool isDotEntry(const uint8_t* entry) { return entry[0x40] == '.' && entry[0x41] == 0; }

// Two BCD digits, such as 0x59, give 9 + 5 * 10 = 59. Nibbles above 9 are not rejected.
int fromBcd(uint8_t b) { return (b & 0x0F) + (b >> 4) * 10; }

}  // namespace

bool card_layout_read(Medium& medium, CardLayout& layout, const char** why) {
    uint8_t sb[kSuperblockBytes];
    // Reset first so that fields set nowhere below (offset, cutShort) are zero on every return,
    // including the early ones.
    layout = {};
    const int64_t size = medium.size();
    if (medium.readAt(0, sb, kSuperblockBytes) != kSuperblockBytes ||
        std::memcmp(sb, kCardMagic, kCardMagicLength) != 0) {
        *why = "no superblock";
        return false;
    }
    layout.pageLength = le16(sb + 0x28);
    layout.pagesPerCluster = le16(sb + 0x2A);
    layout.pagesPerBlock = le16(sb + 0x2C);
    layout.clustersPerCard = le32(sb + 0x30);
    layout.allocOffset = le32(sb + 0x34);
    layout.allocCount = le32(sb + 0x38);
    layout.rootCluster = le32(sb + 0x3C);
    // All 32 slots are read. Only the first ifcClusters of them are checked below.
    for (int i = 0; i < kIfcSlots; ++i) layout.ifc[i] = le32(sb + 0x50 + 4 * i);
    // Directory entries are whole 512-byte pages, so other page lengths cannot be served.
    if (layout.pageLength != 512 || layout.pagesPerCluster < 1 || layout.pagesPerCluster > 16 ||
        layout.pagesPerBlock < 1) {
        *why = "unsupported page or cluster size";
        return false;
    }
    layout.clusterBytes = layout.pageLength * layout.pagesPerCluster;
    // One 4-byte allocation word per entry: a cluster of 2 * 512 bytes holds 256 words.
    layout.entriesPerCluster = layout.clusterBytes / 4;
    if (layout.allocCount == 0 || layout.rootCluster >= layout.allocCount) {
        *why = "no allocatable clusters or top folder outside them";
        return false;
    }
    // Both counts round up. With 8135 allocatable clusters and 256 words a cluster: (8135 + 255) /
    // 256 = 32 table clusters, and (32 + 255) / 256 = 1 indirect cluster.
    const uint64_t fatClusters = (uint64_t{layout.allocCount} + layout.entriesPerCluster - 1) / layout.entriesPerCluster;
    const uint64_t ifcClusters = (fatClusters + layout.entriesPerCluster - 1) / layout.entriesPerCluster;
    if (ifcClusters > kIfcSlots) {
        *why = "allocation table too large";
        return false;
    }
    for (uint64_t i = 0; i < ifcClusters; ++i)
        if (layout.ifc[i] == 0) {
            *why = "indirect table list too short";
            return false;
        }

    // Spare areas: the top folder's "." entry lies where it would with 16 more bytes a page.
    uint8_t probe[kEntryBytes];
    // The absolute cluster of the top folder. With allocOffset 41, root 0 and 2 pages a cluster,
    // the spare probe reads at 41 * 528 * 2 = 43296 and the plain probe at 41 * 512 * 2 = 41984.
    // The spare form is tried first and wins when both would match.
    const int64_t firstRoot = int64_t{layout.allocOffset} + layout.rootCluster;
    const int64_t spareAt = firstRoot * (layout.pageLength + kSpareBytes) * layout.pagesPerCluster;
    layout.spare = readProbe(medium, spareAt, probe) && isDotEntry(probe);
    layout.rawPage = layout.pageLength + (layout.spare ? kSpareBytes : 0);
    if (!layout.spare &&
        !(readProbe(medium, firstRoot * layout.pageLength * layout.pagesPerCluster, probe) && isDotEntry(probe))) {
        *why = "top folder has no \".\" entry";
        return false;
    }

    // Only whole clusters count, so a partial cluster at the end of the file is treated as absent.
    const int64_t fileClusters = size / (int64_t{layout.rawPage} * layout.pagesPerCluster);
    for (uint64_t i = 0; i < ifcClusters; ++i)
        if (layout.ifc[i] >= fileClusters) {
            *why = "indirect table past the end of the file";
            return false;
        }
    // cutShort is set only if the card still fits within clustersPerCard and the top folder's
    // cluster lies inside the file. The layout stays filled, yet the call still returns false.
    if (int64_t{layout.allocOffset} + layout.allocCount > fileClusters) {
        // A card whose file ends before the card its superblock describes: what lies in
        // the file may still be read.
        layout.cutShort = uint64_t{layout.allocOffset} + layout.allocCount <= layout.clustersPerCard &&
                          int64_t{layout.allocOffset} + layout.rootCluster < fileClusters;
        *why = layout.cutShort ? "the file ends before the card does" : "allocatable area past the end of the file";
        return false;
    }
    return true;
}

// Each 128-byte chunk gets 3 bytes. Byte 0 is the XOR of the table entries of all 128 bytes. Byte
// 1 is the XOR of the complemented indices of the odd-parity bytes, and byte 2 the XOR of their
// indices. All three are stored inverted: the line bytes keep 7 bits (indices are below 128), the
// column byte keeps mask 0x77. A 512-byte page gives 4 chunks, so 12 bytes.
void card_ecc(const uint8_t* page, int pageLength, uint8_t* ecc) {
    for (int chunk = 0; chunk < pageLength / 128; ++chunk) {
        const uint8_t* data = page + chunk * 128;
        uint8_t column = 0, line0 = 0, line1 = 0;
        for (int i = 0; i < 128; ++i) {
            const uint8_t e = kEcc.entry[data[i]];
            column ^= e;
            if (e & 0x80) {
                line0 ^= static_cast<uint8_t>(~i);
                line1 ^= static_cast<uint8_t>(i);
            }
        }
        ecc[chunk * 3] = static_cast<uint8_t>(~column & 0x77);
        ecc[chunk * 3 + 1] = static_cast<uint8_t>(~line0 & 0x7F);
        ecc[chunk * 3 + 2] = static_cast<uint8_t>(~line1 & 0x7F);
    }
}

// Returns the raw count, not pageLength, so callers that compare against pageLength still see a
// short or failed read even though the buffer is fully defined.
int card_read_page(Medium& medium, const CardLayout& layout, uint32_t page, uint8_t* buffer) {
    const int n = medium.readAt(pageOffset(layout, page), buffer, static_cast<int>(layout.pageLength));
    if (n < static_cast<int>(layout.pageLength))
        std::memset(buffer + (n > 0 ? n : 0), 0, layout.pageLength - (n > 0 ? n : 0));
    return n;
}

int card_write_page(Medium& medium, const CardLayout& layout, uint32_t page, const uint8_t* buffer) {
    // Sized for a 512-byte page plus its spare area. card_layout_read accepts no other page
    // length, and card_format sets 512.
    uint8_t raw[512 + kSpareBytes];
    const int data = static_cast<int>(layout.pageLength);
    std::memcpy(raw, buffer, layout.pageLength);
    int total = data;
    if (layout.spare) {
        // The spare area's last bytes are left as they are: only the ECC bytes are ours.
        card_ecc(buffer, data, raw + data);
        // Only 12 of the 16 spare bytes are written, directly after the data. The remaining spare
        // bytes on the medium keep their old contents.
        total += data / 128 * 3;
    }
    const int n = medium.writeAt(pageOffset(layout, page), raw, total);
    if (n < 0) return n;
    // A page whose data or ECC bytes were not all written is not written.
    return n >= total ? data : ERR_IO;
}

void card_time_put(uint8_t* p, const platform::DateTime& t) {
    // The reserved byte is always written as 0. The year takes the last two bytes, little-endian.
    p[0] = 0;
    p[1] = t.second;
    p[2] = t.minute;
    p[3] = t.hour;
    p[4] = t.day;
    p[5] = t.month;
    putLe16(p + 6, t.year);
}

platform::DateTime card_time_get(const uint8_t* p) {
    return {p[0], p[1], p[2], p[3], p[4], p[5], le16(p + 6)};
}

void card_entry_decode(const uint8_t* p, CardEntry& e) {
    e.mode = le16(p);
    e.length = le32(p + 0x04);
    e.created = card_time_get(p + 0x08);
    e.cluster = le32(p + 0x10);
    e.dirEntry = le32(p + 0x14);
    e.modified = card_time_get(p + 0x18);
    e.attr = le32(p + 0x20);
    // All 32 name bytes are copied and a NUL is put at index 32, so a name filling all 32 bytes
    // still ends in a terminator.
    std::memcpy(e.name, p + 0x40, 32);
    e.name[32] = '\0';
}

void card_entry_encode(const CardEntry& e, uint8_t* p) {
    // Only the 96 data bytes are cleared. The rest of the entry page is the caller's to set.
    std::memset(p, 0, kEntryDataBytes);
    putLe16(p, e.mode);
    putLe32(p + 0x04, e.length);
    card_time_put(p + 0x08, e.created);
    putLe32(p + 0x10, e.cluster);
    putLe32(p + 0x14, e.dirEntry);
    card_time_put(p + 0x18, e.modified);
    putLe32(p + 0x20, e.attr);
    // strnlen stops at 32, so a name without a NUL in its first 32 bytes is copied as exactly 32
    // bytes.
    std::memcpy(p + 0x40, e.name, strnlen(e.name, 32));   // NUL-padded by the memset above
}

// ---- Formatting ----

namespace {

// The formatter writes a fixed geometry: 2 pages a cluster and 16 pages an erase block, hence 8
// clusters an erase block. The indirect table starts at cluster 8, the first cluster of the second
// block.
constexpr uint32_t kPagesPerCluster = 2;
constexpr uint32_t kPagesPerBlock = 16;
constexpr uint32_t kClustersPerBlock = kPagesPerBlock / kPagesPerCluster;
constexpr uint32_t kFirstIfcCluster = 8;   // the first erase block holds the superblock

struct FormatPlan {
    uint32_t clusters, fatClusters, ifcClusters, allocOffset, allocCount;
};

FormatPlan plan(uint32_t clusters) {
    FormatPlan p{};
    p.clusters = clusters;
    // For 8192 clusters: 32 table clusters, 1 indirect cluster, allocOffset 8 + 1 + 32 = 41, and
    // allocCount 8192 - 16 - 41 = 8135.
    p.fatClusters = (clusters + 255) / 256;           // one word per cluster of the card
    p.ifcClusters = (p.fatClusters + 255) / 256;
    p.allocOffset = kFirstIfcCluster + p.ifcClusters + p.fatClusters;
    // The last two erase blocks are the backup blocks.
    p.allocCount = clusters - 2 * kClustersPerBlock - p.allocOffset;
    return p;
}

// Data bytes of absolute page `page` of a freshly formatted card.
void formatPage(const FormatPlan& p, uint32_t page, const platform::DateTime& now, uint8_t* out) {
    // Every page starts erased. Only the superblock, the two tables and the top folder's cluster
    // are overwritten below.
    std::memset(out, 0xFF, 512);
    const uint32_t cluster = page / kPagesPerCluster;
    const uint32_t half = page % kPagesPerCluster;   // which 128 words of the cluster
    if (page == 0) {
        // The superblock's first 0x154 bytes are zeroed. Unused indirect slots therefore read 0,
        // which ends the list, while the rest of page 0 keeps 0xFF.
        std::memset(out, 0, 0x154);
        std::memcpy(out, kCardMagic, kCardMagicLength);
        std::memcpy(out + 0x1C, "1.2.0.0", 7);
        putLe16(out + 0x28, 512);
        putLe16(out + 0x2A, kPagesPerCluster);
        putLe16(out + 0x2C, kPagesPerBlock);
        putLe16(out + 0x2E, 0xFF00);
        putLe32(out + 0x30, p.clusters);
        putLe32(out + 0x34, p.allocOffset);
        putLe32(out + 0x38, p.allocCount);
        putLe32(out + 0x3C, 0);                                  // top folder: first allocatable cluster
        // The numbers of the last and the second-to-last erase block. For 8192 clusters these are
        // 1023 and 1022.
        putLe32(out + 0x40, p.clusters / kClustersPerBlock - 1); // backup blocks
        putLe32(out + 0x44, p.clusters / kClustersPerBlock - 2);
        for (uint32_t i = 0; i < p.ifcClusters; ++i) putLe32(out + 0x50 + 4 * i, kFirstIfcCluster + i);
        std::memset(out + 0xD0, 0xFF, 128);                    // no bad blocks
        out[0x150] = 2;                                         // PS2 card
        out[0x151] = 0x52;                                      // card flags
        return;
    }
    if (cluster >= kFirstIfcCluster && cluster < kFirstIfcCluster + p.ifcClusters) {
        // Indirect table: absolute clusters of the allocation-table clusters.
        for (uint32_t w = 0; w < 128; ++w) {
            // k is the allocation-table cluster described by this word. Each indirect cluster
            // holds 256 words, and `half` picks the second page's 128. Words past fatClusters are
            // 0.
            const uint32_t k = (cluster - kFirstIfcCluster) * 256 + half * 128 + w;
            putLe32(out + 4 * w, k < p.fatClusters ? kFirstIfcCluster + p.ifcClusters + k : 0);
        }
        return;
    }
    const uint32_t fatFirst = kFirstIfcCluster + p.ifcClusters;
    if (cluster >= fatFirst && cluster < p.allocOffset) {
        for (uint32_t w = 0; w < 128; ++w) {
            // c is the allocatable cluster this word describes. The free value lacks FAT_USED, so
            // these clusters count as free to the checker.
            const uint32_t c = (cluster - fatFirst) * 256 + half * 128 + w;
            // Cluster 0 is the top folder; words past the allocatable area stay "in use".
            putLe32(out + 4 * w, c == 0 || c >= p.allocCount ? FAT_END : FAT_FREE_END);
        }
        return;
    }
    // Only the first allocatable cluster is written: its first page holds ".", which gives the
    // folder 2 entries, and its second page holds "..".
    if (cluster == p.allocOffset) {
        std::memset(out, 0, 512);
        CardEntry e{};
        e.created = e.modified = now;
        if (half == 0) {
            e.mode = MODE_NEW_DIR;
            e.length = 2;
            e.cluster = 0;
            std::strcpy(e.name, ".");
        } else {
            e.mode = MODE_ROOT_PARENT;
            e.cluster = 0;
            std::strcpy(e.name, "..");
        }
        card_entry_encode(e, out);
    }
}

}  // namespace

int64_t card_image_bytes(uint32_t clusters, bool spare) {
    // For 8192 clusters: 8192 * 2 * 528 = 8650752 bytes with spare areas, 8388608 without.
    return int64_t{clusters} * kPagesPerCluster * (512 + (spare ? kSpareBytes : 0));
}

int card_format(Medium& medium, uint32_t clusters, bool spare, const platform::DateTime& now) {
    // The card must be whole erase blocks (a multiple of 8 clusters) of 64 to 2^20 clusters. At 64
    // clusters, plan gives allocOffset 10 and allocCount 38, so the subtraction stays positive.
    if (clusters < 64 || clusters % kClustersPerBlock != 0 || clusters > (1u << 20)) return ERR_INVAL;
    if (medium.size() != card_image_bytes(clusters, spare)) return ERR_INVAL;
    const FormatPlan p = plan(clusters);
    CardLayout layout{};
    layout.pageLength = 512;
    layout.rawPage = 512 + (spare ? kSpareBytes : 0);
    layout.spare = spare;
    // One erase block is built at a time (16 * 528 = 8448 bytes with spare areas) and sent in a
    // single write.
    std::vector<uint8_t> block(size_t{kPagesPerBlock} * layout.rawPage);
    uint8_t page[512];
    const uint32_t pages = clusters * kPagesPerCluster;
    for (uint32_t first = 0; first < pages; first += kPagesPerBlock) {
        for (uint32_t i = 0; i < kPagesPerBlock; ++i) {
            uint8_t* raw = block.data() + size_t{i} * layout.rawPage;
            formatPage(p, first + i, now, page);
            std::memcpy(raw, page, 512);
            if (spare) {
                // The spare area is filled with 0xFF, then its first 12 bytes are overwritten by
                // the ECC, so its last 4 bytes stay 0xFF.
                std::memset(raw + 512, 0xFF, kSpareBytes);
                card_ecc(page, 512, raw + 512);
            }
        }
        const int n = medium.writeAt(int64_t{first} * layout.rawPage, block.data(), static_cast<int>(block.size()));
        if (n < 0) return n;
        if (n != static_cast<int>(block.size())) return ERR_IO;
    }
    // The flush result becomes the return value, so a failed flush fails the whole format.
    return medium.flush();
}

platform::DateTime card_now() {
    platform::CdClock clock{};
    // A result of 0 from cdReadClock is taken as failure and gives an all-zero time. The year is
    // 2000 plus two BCD digits.
    if (platform::cdReadClock(&clock) == 0) return {};
    return {0,
            static_cast<uint8_t>(fromBcd(clock.second)),
            static_cast<uint8_t>(fromBcd(clock.minute)),
            static_cast<uint8_t>(fromBcd(clock.hour)),
            static_cast<uint8_t>(fromBcd(clock.day)),
            static_cast<uint8_t>(fromBcd(clock.month)),
            static_cast<uint16_t>(2000 + fromBcd(clock.year))};
}

}  // namespace koru
