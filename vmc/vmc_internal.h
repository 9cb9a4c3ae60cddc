// Card-image file system, inside: the mount record of each card slot, the metadata caches
// and the calls the file operations build on. Not for use outside vmc/.
#pragma once

#include "vmc/card_layout.h"
#include "vmc/vmc.h"

#include <cstdint>
#include <vector>

namespace koru {

constexpr int VMC_KIND_NONE = 0;
constexpr int VMC_KIND_PSX = 1;   // MC_TYPE_PSX
constexpr int VMC_KIND_PS2 = 2;

constexpr uint32_t kMagicSony = 0x796E6F53;   // "Sony" as a little-endian word
constexpr uint32_t kMagicExmc = 0x434D5845;   // "EXMC"
constexpr uint32_t kMagicPmv = 0x564D5000;    // 0x00 'P' 'M' 'V'

constexpr int kFatBuffers = 120;
constexpr int kDirBuffers = 640;
constexpr int kPsxFrames = 64;
constexpr int kPsxFrameBytes = 128;
constexpr int kPsxBlockBytes = 8192;
constexpr int kPsxLastDirFrame = 62;
constexpr int kPsxCardBlocks = 15;   // data blocks of a whole PS1 card

// PS1 directory frame (frames 1 to 15 of block 0, one per data block): where each field
// lies in the 128 bytes. Created time, modified time, exact size and their flag are ours,
// kept in bytes the card leaves unused.
constexpr int kPsxState = 0;        // u8: kPsxFirst, kPsxMiddle, kPsxLast; high nibble 0xA free
constexpr int kPsxSize = 4;         // u32: bytes the save takes, whole blocks
constexpr int kPsxLink = 8;         // u16: next block minus one, 0xFFFF none
constexpr int kPsxName = 10;        // name, zero-terminated, at most 20 bytes
constexpr int kPsxCreated = 32;     // 8-byte card time
constexpr int kPsxModified = 48;    // 8-byte card time
constexpr int kPsxExactSize = 56;   // u32: the file's size in bytes; 0 unknown
constexpr int kPsxExtended = 125;   // 1 when the three fields above are valid
constexpr int kPsxChecksum = 127;   // XOR of bytes 0 to 126
constexpr int kPsxNameMax = 20;

constexpr uint8_t kPsxFirst = 0x51;    // first block of a save
constexpr uint8_t kPsxMiddle = 0x52;
constexpr uint8_t kPsxLast = 0x53;
constexpr uint8_t kPsxFree = 0xA0;     // high nibble of a free frame's state
constexpr uint16_t kPsxNoLink = 0xFFFF;

struct FatBuffer {
    bool valid;
    bool dirty;
    uint32_t key;                  // allocation-table cluster index
    uint32_t uses;
    std::vector<uint32_t> words;   // as the file system sees them
    std::vector<uint32_t> disk;    // as they are on the image
};

struct DirBuffer {
    bool valid;
    bool dirty;
    uint32_t key;                  // relative entry page
    uint32_t stamp;
    uint8_t bytes[kEntryDataBytes];
};

// One cached PS1 directory frame.
struct PsxFrame {
    bool valid;
    bool dirty;
    int frame;
    uint32_t stamp;
    uint8_t bytes[kPsxFrameBytes];
};

// What the content of an image says it is.
struct VmcImage {
    int kind;          // VMC_KIND_NONE, VMC_KIND_PSX or VMC_KIND_PS2
    uint32_t magic;    // first four bytes, little-endian
    int64_t offset;    // where the card begins inside the file
};

// The mount record of one card slot; every call on a mounted card takes it.
struct VmcCard {
    int slot;                      // 0..4, fixed
    bool mounted;
    char path[256];
    Medium* medium;                // owned by the device layer
    int64_t vmcsize;
    int kind;
    uint32_t magic;
    int64_t offset;
    bool readonly;
    // Why a card whose file could be written is served read-only (damaged or cut short);
    // empty for a sound card.
    char damage[256];
    CardLayout layout;             // PS2 geometry
    int64_t fileClusters;          // whole clusters in the file (PS2)
    int64_t hint;                  // lowest cluster that may be free; -1 search from 0
    int64_t freeCount;             // -1 unknown
    // PS2 caches.
    bool ifcValid;
    uint32_t ifcKey;
    std::vector<uint32_t> ifcWords;
    std::vector<FatBuffer> fat;
    std::vector<DirBuffer> dir;
    bool fatIoError;               // an allocation-table cluster could not be read
    // PS1: data blocks of the image and the directory-frame cache.
    int psxBlocks;
    std::vector<PsxFrame> psx;
};

// Card number of a "vmc%d:" path and the path after the prefix; -1 when malformed.
int vmc_card_of(const char* path, const char** inner);
VmcCard* vmc_card(int slot);   // mounted card or null

// After a write the image refused: forgets every cached change and copy of the card's
// metadata, so what follows sees the image as it is. Returns `error`.
int vmc_write_failed(VmcCard& c, int error);
// Makes the card's writes durable; a failure counts as a failed write.
int vmc_medium_flush(VmcCard& c);

// ---- PS2 clusters and pages (relative clusters unless said otherwise) ----
int vmc_read_cluster(VmcCard& c, uint32_t cluster, uint8_t* buffer);
int vmc_write_cluster(VmcCard& c, uint32_t cluster, const uint8_t* buffer);
// `count` clusters that follow each other on the card, in one read. Bytes or an error.
int vmc_read_clusters(VmcCard& c, uint32_t first, uint32_t count, uint8_t* buffer);
// One relative entry page written straight to the image (and to its cache copy).
int vmc_write_entry_page(VmcCard& c, uint32_t entryPage, const uint8_t* page512);
uint32_t vmc_entry_page(const VmcCard& c, uint32_t cluster, uint32_t index);
uint32_t vmc_entries_per_cluster(const VmcCard& c);

// ---- Allocation table (Part of the caches) ----
// Entry of a relative cluster; false when its table cluster cannot be read.
bool vmc_fat_get(VmcCard& c, uint32_t cluster, uint32_t* value);
// 1 changed, 0 unchanged or read-only, negative error.
int vmc_fat_set(VmcCard& c, uint32_t cluster, uint32_t value);
// Writes every changed allocation-table word back, in three passes: clusters taken,
// then links between clusters in use, then clusters freed; so the image never holds a
// link into a free cluster. Returns the pages written or a negative error.
int vmc_fat_flush(VmcCard& c);
int vmc_getemptycluster(int slot);
// Takes the lowest free cluster as an end of chain; -1 when the card is full, another
// negative error when the allocation table cannot be read or written.
int64_t vmc_take_cluster(VmcCard& c);

// ---- Directory-entry cache ----
int vmc_read_entry(VmcCard& c, uint32_t entryPage, uint8_t* bytes96);
int vmc_write_entry(VmcCard& c, uint32_t entryPage, const uint8_t* bytes96);
int vmc_dir_flush(VmcCard& c);

// ---- PS1 frames and blocks ----
// Frames are 128 bytes, blocks 8192; frame f lies at f * 128 from the card's start.
// readframe: 128, or 0 / a negative error when the frame cannot be read whole.
// writeframe: sets the checksum of directory frames (below 63); 128, -30 on a read-only
// card, or a negative error when an evicted frame cannot be written.
int psx_readframe(VmcCard& c, uint8_t* buffer, int frame);
int psx_writeframe(VmcCard& c, const uint8_t* buffer, int frame);
// Bytes read (the rest of the buffer zeroed when the file ends early), or an error.
int psx_readblock(VmcCard& c, uint8_t* buffer, int block);
// 8192, or an error: block 0 (the directory) and read-only cards are refused.
int psx_writeblock(VmcCard& c, const uint8_t* buffer, int block);
// Writes the card's changed frames back. Frames written, or a negative error.
int psx_flush(VmcCard& c);

void vmc_files_reset();
void vmc_files_forget(int slot);   // descriptors of an unmounted card become free

}  // namespace koru
