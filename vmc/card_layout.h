// PS2 card image layout: superblock fields, geometry, pages with their spare-area ECC
// bytes, directory entries and the allocation table's values. Shared by the mounted card
// file system, the formatter and the checker, which all read and write the same bytes.
#pragma once

#include "core/medium.h"
#include "platform/platform.h"

#include <cstdint>

namespace koru {

constexpr char kCardMagic[] = "Sony PS2 Memory Card Format ";   // 28 bytes, no NUL on the card
constexpr int kCardMagicLength = 28;
constexpr int kSuperblockBytes = 512;
constexpr int kEntryBytes = 512;         // a directory entry takes one 512-byte page
constexpr int kEntryDataBytes = 96;      // only the first 96 bytes carry data
constexpr int kSpareBytes = 16;          // spare area after each page in the ECC variant
constexpr int kIfcSlots = 32;            // indirect-table clusters listed in the superblock

// Allocation-table values.
constexpr uint32_t FAT_USED = 0x80000000u;
constexpr uint32_t FAT_END = 0xFFFFFFFFu;
constexpr uint32_t FAT_FREE_END = 0x7FFFFFFFu;   // a freed end of chain keeps its low bits
constexpr uint32_t NO_CLUSTER = 0xFFFFFFFFu;     // first cluster of an entry without data

// Entry mode bits.
constexpr uint16_t MODE_EXISTS = 0x8000;
constexpr uint16_t MODE_HIDDEN = 0x2000;
constexpr uint16_t MODE_PSX = 0x1000;
constexpr uint16_t MODE_0400 = 0x0400;
constexpr uint16_t MODE_DIR = 0x0020;
constexpr uint16_t MODE_FILE = 0x0010;
constexpr uint16_t MODE_NEW_DIR = 0x8427;
constexpr uint16_t MODE_NEW_FILE = 0x8417;
constexpr uint16_t MODE_PSX_FILE = 0x9417;
constexpr uint16_t MODE_ROOT_PARENT = 0xA426;   // ".." of the top folder on formatted cards

// Geometry of a PS2 card image, from its superblock and the spare-area probe.
struct CardLayout {
    uint32_t pageLength;         // data bytes per page (512)
    uint32_t pagesPerCluster;    // 2 on standard cards
    uint32_t pagesPerBlock;      // 16 on standard cards
    uint32_t clustersPerCard;
    uint32_t clusterBytes;
    uint32_t entriesPerCluster;  // allocation-table words per cluster
    uint32_t allocOffset;        // first allocatable cluster (absolute)
    uint32_t allocCount;         // allocatable clusters (the superblock's alloc_end)
    uint32_t rootCluster;        // relative to allocOffset
    uint32_t ifc[kIfcSlots];     // absolute clusters of the indirect table; 0 ends the list
    uint32_t rawPage;            // pageLength, or pageLength + 16 with spare areas
    bool spare;
    int64_t offset;              // where the card begins inside the file
    bool cutShort;               // set when refused only because the file ends early
};

// Reads the superblock at the start of `medium` into `layout`, probes for spare areas and
// checks that every table the layout names lies inside the file. False when the card
// cannot be used; `why` then says what is wrong. A card refused only because its file
// ends before the card does (its tables and top folder inside) has `cutShort` set and
// the layout filled.
bool card_layout_read(Medium& medium, CardLayout& layout, const char** why);

// The three ECC bytes of each 128-byte chunk of a page, in chunk order ((pageLength /
// 128) * 3 bytes into `ecc`).
void card_ecc(const uint8_t* page, int pageLength, uint8_t* ecc);

// Absolute page access. Reads fill the page's data bytes (the rest zero when the file
// ends early) and return the bytes read or a negative error; writes store the data and,
// with spare areas, the ECC bytes in one write, and return the data bytes or an error
// (a short write is an error).
int card_read_page(Medium& medium, const CardLayout& layout, uint32_t page, uint8_t* buffer);
int card_write_page(Medium& medium, const CardLayout& layout, uint32_t page, const uint8_t* buffer);

// ---- Directory entries: the first 96 bytes of an entry page ----

struct CardEntry {
    uint16_t mode;
    uint32_t length;      // bytes of a file, entries of a folder
    platform::DateTime created;
    uint32_t cluster;     // first cluster, relative; NO_CLUSTER when none
    uint32_t dirEntry;    // "." entries: index of the folder's entry in its parent
    platform::DateTime modified;
    uint32_t attr;
    char name[33];        // NUL-terminated copy of the 32-byte name
};

// The 8-byte time record of PS2 directory entries and PS1 directory frames (reserved,
// second, minute, hour, day, month, year little-endian).
void card_time_put(uint8_t* p, const platform::DateTime& t);
platform::DateTime card_time_get(const uint8_t* p);

void card_entry_decode(const uint8_t* bytes, CardEntry& entry);
// Writes the 96 data bytes (the caller zeroes the rest of the page).
void card_entry_encode(const CardEntry& entry, uint8_t* bytes);

// ---- Formatting ----

// Writes a new, empty, formatted PS2 card of `clusters` clusters (8192 for 8 MB) to
// `medium`, which must be (clusters * 2 pages) * raw page bytes long: the superblock, the
// indirect table and allocation table, the top folder with "." and "..", every other page
// erased (0xFF), and ECC bytes when `spare`. Returns 0 or a negative error.
int card_format(Medium& medium, uint32_t clusters, bool spare, const platform::DateTime& now);
// Bytes of a formatted image of `clusters` clusters.
int64_t card_image_bytes(uint32_t clusters, bool spare);

// The console clock as a card time; all zero when it cannot be read.
platform::DateTime card_now();

}  // namespace koru
