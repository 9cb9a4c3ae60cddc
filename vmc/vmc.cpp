// Card-image file system: image detection, mount and unmount, page and cluster access,
// the metadata caches (indirect table, allocation table, directory entries, PS1 frames)
// and the free-space queries. Log prefixes "is_vmc_file: ", "vmc_mount: ", "vmc_...".
#include "vmc/vmc.h"

#include "core/bytes.h"
#include "core/errors.h"
#include "vmc/mccheck.h"
#include "vmc/vmc_internal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace koru {

namespace {

// Only the first kDetectBytes of a medium are examined when deciding what kind of image it holds,
// so a card magic placed after that point is not found.
constexpr int kDetectBytes = 2048;

// One card record per slot, indexed by slot number; clearCard takes a card's slot from its
// position in this array, so every VmcCard it is given must be an element of g_vmc.
VmcCard g_vmc[kVmcSlots];

// One use clock for the caches of every card.
uint32_t g_useClock;

// Returns a card to the unmounted state and empties every cache; -1 in hint and freeCount means
// "not known", so the next search scans from cluster 0 and the next free-space query counts
// afresh.
void clearCard(VmcCard& c) {
    c.slot = static_cast<int>(&c - g_vmc);
    c.mounted = false;
    c.path[0] = '\0';
    c.medium = nullptr;
    c.ifcWords.clear();
    c.fat.clear();
    c.dir.clear();
    c.psx.clear();
    c.ifcValid = false;
    c.fatIoError = false;
    c.hint = -1;
    c.freeCount = -1;
    c.damage[0] = '\0';
}

// Page number relative to the start of the card; for example cluster 3 with 2 pages per cluster
// and i = 1 gives page 7.
uint32_t absolutePage(const VmcCard& c, uint32_t cluster, uint32_t i) {
    return cluster * c.layout.pagesPerCluster + i;
}

// Clusters at or past fileClusters lie beyond the end of the image and are refused before any
// read.
int readAbsoluteCluster(VmcCard& c, uint32_t cluster, uint8_t* buffer) {
    if (cluster >= c.fileClusters) return ERR_IO;
    // The cluster's pages in one read, spare areas and all.
    const uint32_t raw = c.layout.rawPage * c.layout.pagesPerCluster;
    // Holds at most 16 raw pages of up to 512 data bytes plus their spare area, so the layout must
    // not exceed that.
    uint8_t local[16 * (512 + kSpareBytes)];
    const int n = c.medium->readAt(int64_t{absolutePage(c, cluster, 0)} * c.layout.rawPage + c.offset, local,
                                   static_cast<int>(raw));
    if (n < 0) return n;
    // A short read is zero-filled page by page. For example, with rawPage 528, pageLength 512, 2
    // pages and n = 600, page 0 gets 512 bytes, page 1 (starting at 528) gets 72 bytes plus 440
    // zeros, and the result is 584.
    int total = 0;
    for (uint32_t i = 0; i < c.layout.pagesPerCluster; ++i) {
        const int64_t start = int64_t{i} * c.layout.rawPage;
        int64_t got = n - start;
        got = got < 0 ? 0 : got > c.layout.pageLength ? c.layout.pageLength : got;
        std::memcpy(buffer + i * c.layout.pageLength, local + start, static_cast<size_t>(got));
        std::memset(buffer + i * c.layout.pageLength + got, 0, c.layout.pageLength - static_cast<size_t>(got));
        total += static_cast<int>(got);
    }
    return total;
}

// A page write as the card allows it: never into the superblock's erase block, never
// past the end of the file, never on a read-only image.
// A refused or short write is an error: the caller must never count it as done.
int writeAbsolutePage(VmcCard& c, uint32_t page, const uint8_t* buffer) {
    // Every refusal goes through vmc_write_failed, which drops all cached changes, so no cache
    // holds data that the image does not.
    if (c.readonly || !c.medium->writable()) return vmc_write_failed(c, ERR_ROFS);
    const int64_t end = (int64_t{page} + 1) * c.layout.rawPage + c.offset;
    if (end > c.vmcsize) {
        platform::dbgprintf("vmc_writepage: page %d cluster %d is overflow of the memorycard (ignored)\n",
                            static_cast<int>(page),
                            static_cast<int>(page / c.layout.pagesPerCluster) - static_cast<int>(c.layout.allocOffset));
        return vmc_write_failed(c, ERR_IO);
    }
    // Pages of the first erase block are protected. For example, pageLength 512 and pagesPerBlock
    // 16 refuse pages 0 to 15.
    if (page < c.layout.pageLength * c.layout.pagesPerBlock / 512) {
        platform::dbgprintf("vmc_writepage: page %d was protected for superblock\n", static_cast<int>(page));
        return vmc_write_failed(c, ERR_IO);
    }
    const int n = card_write_page(*c.medium, c.layout, page, buffer);
    // Only a write of exactly one page counts as done; a short write becomes ERR_IO.
    if (n != static_cast<int>(c.layout.pageLength)) return vmc_write_failed(c, n < 0 ? n : ERR_IO);
    return n;
}

// ---- Indirect table and allocation-table clusters ----

bool loadIfc(VmcCard& c, uint32_t k) {
    // Only one indirect-table cluster is cached, keyed by its slot k; a hit costs no read.
    if (c.ifcValid && c.ifcKey == k) return true;
    // A zero address in the layout means that slot has no indirect cluster.
    if (k >= kIfcSlots || c.layout.ifc[k] == 0) return false;
    std::vector<uint8_t> raw(c.layout.clusterBytes);
    if (readAbsoluteCluster(c, c.layout.ifc[k], raw.data()) != static_cast<int>(c.layout.clusterBytes)) return false;
    for (uint32_t w = 0; w < c.layout.entriesPerCluster; ++w) c.ifcWords[w] = le32(raw.data() + 4 * w);
    c.ifcKey = k;
    c.ifcValid = true;
    return true;
}

// Absolute cluster of allocation-table cluster k; 0 when it cannot be known.
uint32_t fatClusterAddress(VmcCard& c, uint32_t k) {
    const uint32_t epc = c.layout.entriesPerCluster;
    // The allocation-table cluster number is split into an indirect slot and a word. For example,
    // with 256 entries per cluster, k = 300 reads word 44 of indirect slot 1.
    if (!loadIfc(c, k / epc)) return 0;
    const uint32_t at = c.ifcWords[k % epc];
    // An address inside the superblock's block or past the file is damage, not a table.
    if (at < c.layout.pagesPerBlock / c.layout.pagesPerCluster || at >= c.fileClusters) return 0;
    return at;
}

FatBuffer* findFat(VmcCard& c, uint32_t k);

// Pages of buffer `b` whose words differ between `image` and what is on the image.
int writeFatImage(VmcCard& c, FatBuffer& b, const std::vector<uint32_t>& image) {
    // Only pages of the buffer's cluster whose words differ from what is on disk are written.
    // b.disk is updated after each page succeeds, so a later pass skips pages already written.
    const uint32_t at = fatClusterAddress(c, b.key);
    if (at == 0) return ERR_IO;
    const uint32_t wordsPerPage = c.layout.pageLength / 4;
    int written = 0;
    uint8_t page[512];
    for (uint32_t p = 0; p < c.layout.pagesPerCluster; ++p) {
        const uint32_t first = p * wordsPerPage;
        // Unchanged pages are skipped, which keeps the flush order in vmc_fat_flush page-exact: a
        // page is written only in the pass that changes it.
        if (std::memcmp(&image[first], &b.disk[first], wordsPerPage * 4) == 0) continue;
        for (uint32_t w = 0; w < wordsPerPage; ++w) putLe32(page + 4 * w, image[first + w]);
        const int n = writeAbsolutePage(c, absolutePage(c, at, p), page);
        if (n < 0) return n;
        std::memcpy(&b.disk[first], &image[first], wordsPerPage * 4);
        ++written;
    }
    return written;
}

// Cache lookup for allocation-table cluster k. A hit bumps the buffer's use count, which then
// ranks it during eviction.
FatBuffer* findFat(VmcCard& c, uint32_t k) {
    for (auto& b : c.fat)
        if (b.valid && b.key == k) {
            ++b.uses;
            return &b;
        }
    // The victim is the first invalid buffer; failing that, the buffer with the fewest uses, where
    // a tie goes to the later buffer because of the <= comparison.
    FatBuffer* victim = nullptr;
    for (auto& b : c.fat)
        if (!b.valid) {
            victim = &b;
            break;
        }
    if (!victim) {
        for (auto& b : c.fat)
            if (!victim || b.uses <= victim->uses) victim = &b;
    }
    if (victim->valid && victim->dirty) {
        // Written with everything else pending, in the safe order, so no link on the
        // image can lead into a cluster that is not yet marked used.
        if (vmc_fat_flush(c) < 0) return nullptr;
    }
    // On a failed address lookup or read the victim has already been flushed but is left in its
    // previous state, so the caller gets nullptr and nothing is replaced.
    const uint32_t at = fatClusterAddress(c, k);
    if (at == 0) return nullptr;
    std::vector<uint8_t> raw(c.layout.clusterBytes);
    if (readAbsoluteCluster(c, at, raw.data()) != static_cast<int>(c.layout.clusterBytes)) return nullptr;
    // words holds the working values and disk holds what the image holds; the two start equal and
    // dirty stays false until vmc_fat_set changes a word.
    for (uint32_t w = 0; w < c.layout.entriesPerCluster; ++w) victim->words[w] = victim->disk[w] = le32(raw.data() + 4 * w);
    victim->key = k;
    victim->uses = 1;
    victim->valid = true;
    victim->dirty = false;
    return victim;
}

// ---- Directory-entry cache ----

DirBuffer& chooseDir(VmcCard& c, uint32_t page, bool* hit) {
    // The shared clock ticks on every lookup. The age is now - stamp in unsigned arithmetic, so
    // the ordering still holds after the 32-bit clock wraps.
    const uint32_t now = g_useClock++;
    DirBuffer* freeOne = nullptr;
    DirBuffer* oldest = nullptr;
    for (auto& b : c.dir) {
        if (b.valid && b.key == page) {
            *hit = true;
            b.stamp = now;
            return b;
        }
        if (!b.valid && !freeOne) freeOne = &b;
        if (b.valid && (!oldest || now - b.stamp > now - oldest->stamp)) oldest = &b;
    }
    *hit = false;
    // A free buffer is preferred; otherwise the least recently used one is taken. The caller must
    // write it back if it is dirty before reusing it.
    DirBuffer& v = freeOne ? *freeOne : *oldest;
    v.stamp = now;
    return v;
}

int writeDirBuffer(VmcCard& c, DirBuffer& b) {
    // Only the first kEntryDataBytes are kept in the cache, so the rest of the written page is
    // zeros.
    uint8_t page[512] = {};
    std::memcpy(page, b.bytes, kEntryDataBytes);
    const uint32_t perCluster = c.layout.clusterBytes / 512;
    // Entry pages are numbered from the start of the allocatable area. For example, with
    // clusterBytes 1024 (2 entry pages per cluster) and allocOffset 41, key 5 goes to absolute
    // page 87.
    const int n = writeAbsolutePage(c, b.key + c.layout.allocOffset * perCluster, page);
    if (n < 0) return n;
    b.dirty = false;
    return n;
}

// ---- PS1 frames ----

bool psxCacheable(const VmcCard& c, int frame) { return frame >= 1 && frame <= c.psxBlocks; }

// Linear search; only frames that passed psxCacheable are ever stored.
PsxFrame* findFrame(VmcCard& c, int frame) {
    for (auto& f : c.psx)
        if (f.valid && f.frame == frame) return &f;
    return nullptr;
}

// An invalid slot is taken at once; otherwise the frame with the greatest age by the shared clock,
// which the caller must flush if it is dirty.
PsxFrame* chooseFrame(VmcCard& c) {
    PsxFrame* oldest = nullptr;
    for (auto& f : c.psx) {
        if (!f.valid) return &f;
        if (!oldest || g_useClock - f.stamp > g_useClock - oldest->stamp) oldest = &f;
    }
    return oldest;
}

int psxWriteRaw(VmcCard& c, const uint8_t* buffer, int frame) {
    if (c.readonly || !c.medium->writable()) return vmc_write_failed(c, ERR_ROFS);
    // PS1 images are addressed in whole frames from the detected offset, with no spare area.
    const int n = c.medium->writeAt(int64_t{frame} * kPsxFrameBytes + c.offset, buffer, kPsxFrameBytes);
    if (n != kPsxFrameBytes) return vmc_write_failed(c, n < 0 ? n : ERR_IO);
    return n;
}

// Returns 0 when there is nothing to write and 1 when a frame was written; psx_flush sums these
// into its count.
int flushFrame(VmcCard& c, PsxFrame& f) {
    if (!f.dirty) return 0;
    const int n = psxWriteRaw(c, f.bytes, f.frame);
    if (n < 0) return n;
    f.dirty = false;
    return 1;
}

// A card whose structure the checker finds inconsistent would only get worse when
// written: it is served read-only, with the first damage found as the reason.
void checkCard(VmcCard& c) {
    // The check runs on the image only; no repair medium is passed, so mounting never writes
    // through the checker.
    McCheckReport report;
    mccheck(*c.medium, report);
    // Lost clusters alone do not make the card read-only; only other damage or an unreadable table
    // does.
    if (report.readable && report.damage == 0) return;
    const char* first = "its allocation table cannot be read";
    // The first problem that is not about lost clusters becomes the reason. The text is used
    // before report goes out of scope, which is why the pointer into it stays valid.
    for (const auto& p : report.problems)
        if (p.find("lost clusters") == std::string::npos) {
            first = p.c_str();
            break;
        }
    // The repair hint is offered only when the table could be read.
    std::snprintf(c.damage, sizeof c.damage, "the card image is damaged (%.80s): it is open read-only%s", first,
                  report.readable ? "; `koru mccheck --repair` mends it" : "");
}

// Finds the first occurrence of magic at or after from that fits wholly inside length bytes.
bool searchMagic(const uint8_t* buffer, int length, int from, const char* magic, int magicLength, int* at) {
    for (int i = from; i + magicLength <= length; ++i)
        if (std::memcmp(buffer + i, magic, static_cast<size_t>(magicLength)) == 0) {
            *at = i;
            return true;
        }
    return false;
}

}  // namespace

// ---- Slots and paths ----

int vmc_card_of(const char* path, const char** inner) {
    // Accepts exactly "vmc", one digit and a colon. For example "vmc3:save/a" gives slot 3 with
    // inner "save/a"; a second digit, as in "vmc12:", is refused.
    if (std::strncmp(path, "vmc", 3) != 0 || path[3] < '0' || path[3] > '9' || path[4] != ':') return -1;
    *inner = path + 5;
    return path[3] - '0';
}

VmcCard* vmc_card(int slot) {
    // Unmounted slots are reported as absent, just like out-of-range ones.
    if (slot < 0 || slot >= kVmcSlots || !g_vmc[slot].mounted) return nullptr;
    return &g_vmc[slot];
}

int vmc_write_failed(VmcCard& c, int error) {
    // Every cache is invalidated, dirty entries included, and the hint and free count are reset,
    // so later reads come from the image. The error code is returned unchanged so callers can pass
    // it on.
    platform::dbgprintf("vmc: vmc%d: a write failed (%d): cached changes dropped\n", c.slot, error);
    for (auto& b : c.fat) b.valid = b.dirty = false;
    for (auto& b : c.dir) b.valid = b.dirty = false;
    c.ifcValid = false;
    c.hint = -1;
    c.freeCount = -1;
    for (auto& f : c.psx) f = {};
    return error;
}

int vmc_medium_flush(VmcCard& c) {
    // A failed medium flush is treated like a failed write: cached changes are dropped as well.
    const int r = c.medium->flush();
    return r < 0 ? vmc_write_failed(c, r) : r;
}

const char* vmc_damage(int slot) {
    const VmcCard* c = vmc_card(slot);
    // nullptr when the card is not mounted or was mounted without damage.
    return c && c->damage[0] ? c->damage : nullptr;
}

void vmc_init() {
    // Resets every slot and the use clock, then the open-file table through vmc_files_reset.
    for (auto& c : g_vmc) clearCard(c);
    g_useClock = 0;
    vmc_files_reset();
}

void vmc_finish() {
    // The device layer has dropped its media: nothing may be written to them any more.
    vmc_init();
}

// ---- Detection and mount ----

namespace {

// What the first bytes of `medium` say it is, into `image`; the kind. Logs what it finds
// when `log` is set.
int detect(Medium& medium, VmcImage& image, bool log) {
    // Media shorter than kDetectBytes are read in full; the remainder of the buffer stays zero.
    uint8_t buffer[kDetectBytes] = {};
    const int64_t size = medium.size();
    const int want = size < kDetectBytes ? static_cast<int>(size > 0 ? size : 0) : kDetectBytes;
    const int got = want > 0 ? medium.readAt(0, buffer, want) : 0;
    // The kind defaults to NONE with offset 0, so every early return reports nothing found.
    image = {VMC_KIND_NONE, 0, 0};
    if (got <= 0) return 0;
    image.magic = got >= 4 ? le32(buffer) : 0;
    int at = 0;
    // A card magic at byte 0, or an EXMC word, means a PS2 image with no header in front.
    if ((got >= kCardMagicLength && std::memcmp(buffer, kCardMagic, kCardMagicLength) == 0) ||
        (got >= 4 && image.magic == kMagicExmc)) {
        image.kind = VMC_KIND_PS2;
        return image.kind;
    }
    // A card magic found further in means a PS2 card behind a header of that length.
    if (searchMagic(buffer, got, 0, kCardMagic, kCardMagicLength, &at)) {
        image.kind = VMC_KIND_PS2;
        image.offset = at;
        return image.kind;
    }
    int from = 0;
    // Every "MC" occurrence is tried as the start of a PS1 card. Up to six whole frames from there
    // must each XOR to zero; at least one whole frame must fit in what was read.
    while (searchMagic(buffer, got, from, "MC", 2, &at)) {
        const int frames = (got - at) / kPsxFrameBytes;
        bool ok = frames >= 1;
        for (int f = 0; ok && f < frames && f < 6; ++f) {
            uint8_t x = 0;
            for (int i = 0; i < kPsxFrameBytes; ++i) x ^= buffer[at + f * kPsxFrameBytes + i];
            if (x != 0) {
                if (log) platform::dbgprintf("is_vmc_file: xor result [%2d]: %02x\n", f, x);
                ok = false;
            }
        }
        if (ok) {
            if (log) platform::dbgprintf("is_vmc_file: MC_TYPE_PSX at %d ( %08x )\n", at, at);
            image.kind = VMC_KIND_PSX;
            image.offset = at;
            return image.kind;
        }
        // On failure the search resumes one byte past the rejected match.
        from = at + 1;
    }
    return 0;
}

}  // namespace

int is_vmc_file(const char* path, Medium& medium) {
    (void)path;
    VmcImage image;
    return detect(medium, image, true);
}

int vmc_mount(int slot, const char* path, Medium* medium) {
    platform::dbgprintf("vmc_mount: vmc%d: %s\n", slot, path);
    // A slot that is already mounted is refused and left as it is; nothing is unmounted
    // implicitly.
    if (slot < 0 || slot >= kVmcSlots || g_vmc[slot].mounted || !medium) return -1;
    VmcCard& c = g_vmc[slot];
    clearCard(c);
    // The mount reads what the image is from the image itself, as is_vmc_file did (quietly:
    // is_vmc_file has told it already).
    VmcImage image;
    detect(*medium, image, false);
    c.kind = image.kind;
    c.magic = image.magic;
    c.offset = image.offset;
    c.medium = medium;
    c.vmcsize = medium->size();
    // EXMC and PMV images are always read-only, as are media that cannot be written.
    c.readonly = c.magic == kMagicExmc || c.magic == kMagicPmv || !medium->writable();
    const size_t pathLength = std::strlen(path);
    if (pathLength >= sizeof c.path) return -1;
    std::memcpy(c.path, path, pathLength + 1);

    // Only an unwrapped image with the Sony magic at offset 0 is served as a PS2 card.
    if (c.kind == VMC_KIND_PS2 && c.magic == kMagicSony && c.offset == 0) {
        const char* why = "";
        if (!card_layout_read(*medium, c.layout, &why)) {
            platform::dbgprintf("vmc_mount: vmc%d: card refused: %s\n", slot, why);
            // A layout that fails for any reason other than the file being cut short refuses the
            // mount entirely.
            if (!c.layout.cutShort) {
                clearCard(c);
                return -1;
            }
            // What the file holds is served, and nothing written into a card that is not whole.
            const int64_t whole = int64_t{c.layout.clustersPerCard} * c.layout.pagesPerCluster * c.layout.rawPage;
            std::snprintf(c.damage, sizeof c.damage,
                          "the card image is cut short (%" PRId64 " of %" PRId64 " bytes): it is open read-only with what can be read",
                          c.vmcsize, whole);
        } else {
            // The structure check runs only when the layout was read whole.
            checkCard(c);
        }
        // fileClusters counts the raw clusters the file actually holds, which can be fewer than
        // the card's clustersPerCard; readAbsoluteCluster uses it to bound reads.
        c.fileClusters = (c.vmcsize - c.offset) / (int64_t{c.layout.rawPage} * c.layout.pagesPerCluster);
        c.ifcWords.assign(c.layout.entriesPerCluster, 0);
        c.fat.resize(kFatBuffers);
        for (auto& b : c.fat) {
            b = {};
            b.words.assign(c.layout.entriesPerCluster, 0);
            b.disk.assign(c.layout.entriesPerCluster, 0);
        }
        c.dir.assign(kDirBuffers, DirBuffer{});
        // The debug cache figure counts, per allocation-table buffer, its words and disk copies as
        // a cluster each, plus one cluster for the indirect table and the entry buffers.
        const int cache = static_cast<int>((kFatBuffers * 2 + 1) * c.layout.clusterBytes + kDirBuffers * sizeof(DirBuffer));
        platform::dbgprintf("vmc_mount: card info\nvmcsize :%11ld bytes\npagesize: %10d bytes\ncluster : %10d pages\n"
                            "cluster : %10d bytes\ncard    : %10d clusters\ncache   : %10d bytes\n",
                            static_cast<long>(c.vmcsize), static_cast<int>(c.layout.rawPage),
                            static_cast<int>(c.layout.pagesPerCluster), static_cast<int>(c.layout.clusterBytes),
                            static_cast<int>(c.layout.allocCount), cache);
        platform::dbgprintf("alloc_offset: %8d\nalloc_end   : %8d\nvmc_offset  : %8d\n",
                            static_cast<int>(c.layout.allocOffset), static_cast<int>(c.layout.allocCount),
                            static_cast<int>(c.offset));
    } else if (c.kind == VMC_KIND_PS2) {
        // A container or a card behind a header of unknown meaning: not served.
        platform::dbgprintf("vmc_mount: vmc%d: %s image not supported\n", slot,
                            c.magic == kMagicExmc ? "EXMC" : "offset PS2");
        clearCard(c);
        return -1;
    } else if (c.kind == VMC_KIND_PSX) {
        // Block 0 is the directory, so one block is subtracted. For example, an image 16 blocks
        // long after the offset yields 15 data blocks; an image of fewer than 2 blocks is refused.
        const int64_t blocks = (c.vmcsize - c.offset) / kPsxBlockBytes - 1;
        if (blocks < 1) {
            clearCard(c);
            return -1;
        }
        if (blocks < kPsxCardBlocks)
            std::snprintf(c.damage, sizeof c.damage,
                          "the card image is cut short (%d of %d blocks): it is open read-only with what can be read",
                          static_cast<int>(blocks), kPsxCardBlocks);
        // The number of directory frames that can be cached is capped at kPsxLastDirFrame, even
        // when the image holds more blocks.
        c.psxBlocks = static_cast<int>(blocks < kPsxLastDirFrame ? blocks : kPsxLastDirFrame);
        c.psx.assign(kPsxFrames, PsxFrame{});
        platform::dbgprintf("vmc_mount: card info\nvmcsize :%11ld bytes\npagesize: %10d bytes\ncluster : %10d pages\n"
                            "cluster : %10d bytes\ncard    :%11ld clusters\ncache   : %10d bytes\n",
                            static_cast<long>(c.vmcsize), kPsxFrameBytes, 64, kPsxBlockBytes,
                            static_cast<long>(blocks), kPsxFrames * (kPsxFrameBytes + 16));
    } else {
        clearCard(c);
        return -1;
    }
    // Any damage text set above, whether from a cut-short image or from the checker, forces
    // read-only.
    if (c.damage[0]) {
        c.readonly = true;
        platform::dbgprintf("vmc_mount: vmc%d: %s\n", slot, c.damage);
    }
    c.mounted = true;
    return slot;
}

int vmc_umount(int slot) {
    if (slot < 0 || slot >= kVmcSlots || !g_vmc[slot].mounted) return -1;
    platform::dbgprintf("vmc_umount: vmc%d:\n", slot);
    // Pending changes are written before the open files and the slot are forgotten. The flush
    // result is not checked, so the unmount goes ahead even if that write fails.
    vmc_flush(slot);
    vmc_files_forget(slot);
    clearCard(g_vmc[slot]);
    return 0;
}

// ---- PS2 clusters ----

int vmc_read_cluster(VmcCard& c, uint32_t cluster, uint8_t* buffer) {
    // Cluster numbers here are relative to the allocatable area; allocOffset converts them to
    // absolute clusters.
    if (cluster >= c.layout.allocCount) return ERR_IO;
    return readAbsoluteCluster(c, cluster + c.layout.allocOffset, buffer);
}

int vmc_read_clusters(VmcCard& c, uint32_t first, uint32_t count, uint8_t* buffer) {
    // The range must lie wholly inside the allocatable area, and the count check is written so
    // that first + count cannot overflow.
    if (count == 0 || first >= c.layout.allocCount || count > c.layout.allocCount - first) return ERR_IO;
    const uint32_t pages = count * c.layout.pagesPerCluster;
    const int64_t at = int64_t{first + c.layout.allocOffset} * c.layout.pagesPerCluster * c.layout.rawPage + c.offset;
    const int64_t span = int64_t{pages} * c.layout.rawPage;
    // Reads spanning more than 16 MiB of raw pages are refused.
    if (span > 1 << 24) return ERR_INVAL;
    // Without spare areas the raw bytes are the data, so the read goes straight into the caller's
    // buffer.
    if (!c.layout.spare) {
        const int n = c.medium->readAt(at, buffer, static_cast<int>(span));
        // Anything less than the whole span is an error, never a partial result.
        return n < span ? (n < 0 ? n : ERR_IO) : n;
    }
    // One read over the pages and their spare areas; the spare bytes are dropped.
    std::vector<uint8_t> raw(static_cast<size_t>(span));
    const int n = c.medium->readAt(at, raw.data(), static_cast<int>(span));
    if (n < span) return n < 0 ? n : ERR_IO;
    // Raw pages are rawPage apart and are packed into the caller's buffer pageLength apart.
    for (uint32_t p = 0; p < pages; ++p)
        std::memcpy(buffer + size_t{p} * c.layout.pageLength, raw.data() + size_t{p} * c.layout.rawPage, c.layout.pageLength);
    return static_cast<int>(pages * c.layout.pageLength);
}

int vmc_write_cluster(VmcCard& c, uint32_t cluster, const uint8_t* buffer) {
    if (cluster >= c.layout.allocCount) return ERR_IO;
    // perCluster is the number of 512-byte entry pages per cluster, the unit the entry cache uses
    // as its key.
    const uint32_t perCluster = c.layout.clusterBytes / 512;
    int total = 0;
    for (uint32_t i = 0; i < c.layout.pagesPerCluster; ++i) {
        const int n = writeAbsolutePage(c, absolutePage(c, cluster + c.layout.allocOffset, i),
                                        buffer + i * c.layout.pageLength);
        // A failure partway through leaves the earlier pages of the cluster written.
        if (n < 0) return n;
        total += n;
    }
    // Cached copies of directory entries in this cluster follow what was just written.
    for (auto& b : c.dir)
        if (b.valid && b.key / perCluster == cluster) {
            std::memcpy(b.bytes, buffer + (b.key % perCluster) * 512, kEntryDataBytes);
            b.dirty = false;
        }
    return total;
}

int vmc_write_entry_page(VmcCard& c, uint32_t entryPage, const uint8_t* page512) {
    const uint32_t perCluster = c.layout.clusterBytes / 512;
    // Writes through at once rather than through the entry cache, then refreshes any cached copy
    // so that a later flush cannot overwrite this page with stale data.
    const int n = writeAbsolutePage(c, entryPage + c.layout.allocOffset * perCluster, page512);
    if (n < 0) return n;
    for (auto& b : c.dir)
        if (b.valid && b.key == entryPage) {
            std::memcpy(b.bytes, page512, kEntryDataBytes);
            b.dirty = false;
        }
    return n;
}

uint32_t vmc_entries_per_cluster(const VmcCard& c) { return c.layout.clusterBytes / 512; }

uint32_t vmc_entry_page(const VmcCard& c, uint32_t cluster, uint32_t index) {
    // For example, with 2 entry pages per cluster, index 1 of cluster 10 is entry page 21.
    return cluster * vmc_entries_per_cluster(c) + index;
}

// ---- Allocation table ----

bool vmc_fat_get(VmcCard& c, uint32_t cluster, uint32_t* value) {
    // A failed table read sets fatIoError, so callers can tell a read failure from an out-of-range
    // cluster, which only returns false.
    if (cluster >= c.layout.allocCount) return false;
    FatBuffer* b = findFat(c, cluster / c.layout.entriesPerCluster);
    if (!b) {
        c.fatIoError = true;
        return false;
    }
    *value = b->words[cluster % c.layout.entriesPerCluster];
    return true;
}

int vmc_fat_set(VmcCard& c, uint32_t cluster, uint32_t value) {
    // Returns 1 when the word changed and 0 when it already held value; the change stays in the
    // cache until vmc_fat_flush.
    if (c.readonly) return ERR_ROFS;
    if (cluster >= c.layout.allocCount) return ERR_IO;
    FatBuffer* b = findFat(c, cluster / c.layout.entriesPerCluster);
    if (!b) {
        c.fatIoError = true;
        return ERR_IO;
    }
    uint32_t& word = b->words[cluster % c.layout.entriesPerCluster];
    if (word == value) return 0;
    // Flipping the used bit makes the cached free count unknown.
    if ((word ^ value) & FAT_USED) c.freeCount = -1;
    b->dirty = true;
    word = value;
    // Freeing a cluster below the hint moves the hint down, so the next search finds it.
    if (!(value & FAT_USED) && (c.hint < 0 || cluster < c.hint)) c.hint = cluster;
    return 1;
}

int vmc_fat_flush(VmcCard& c) {
    int written = 0;
    // Changed words are written in three passes: newly used clusters first, then changes to
    // clusters used both before and after, then freed clusters. A link on the image therefore
    // never points at a cluster still marked free, and a cluster is never shown free while a link
    // still leads to it.
    for (int pass = 0; pass < 3; ++pass) {
        for (auto& b : c.fat) {
            if (!b.valid || !b.dirty) continue;
            // Each pass starts from what is on disk and adds only the words its rule selects.
            // Words held back stay at their disk values until a later pass.
            std::vector<uint32_t> image = b.disk;
            for (uint32_t w = 0; w < image.size(); ++w) {
                const bool wasUsed = b.disk[w] & FAT_USED;
                const bool isUsed = b.words[w] & FAT_USED;
                // Pass 0: clusters newly taken. Pass 1: clusters in use before and after
                // (links and new ends). Pass 2: everything, that is the clusters freed.
                if ((pass == 0 && !wasUsed && isUsed) || (pass == 1 && wasUsed && isUsed) || pass == 2)
                    image[w] = b.words[w];
            }
            const int n = writeFatImage(c, b, image);
            if (n < 0) return n;
            written += n;
            // Only after the final pass does the buffer match the image; an error in an earlier
            // pass leaves it dirty.
            if (pass == 2) b.dirty = false;
        }
    }
    return written;
}

namespace {

// The lowest free cluster from the hint on; -1 none, ERR_IO when the table cannot be read.
int64_t emptyCluster(VmcCard& c) {
    // Clusters below the hint are taken to be in use, so the scan starts at the hint.
    const uint32_t count = c.layout.allocCount;
    for (uint32_t k = c.hint < 0 ? 0 : static_cast<uint32_t>(c.hint); k < count; ++k) {
        uint32_t v;
        if (!vmc_fat_get(c, k, &v)) return ERR_IO;
        if (!(v & FAT_USED)) {
            // The hint is kept at the cluster found, so a repeated query returns the same cluster
            // until it is taken.
            c.hint = k;
            return k;
        }
    }
    platform::dbgprintf("vmc_getemptycluster: free cluster is nothing\n");
    return -1;
}

}  // namespace

int vmc_getemptycluster(int slot) {
    VmcCard* c = vmc_card(slot);
    // PS1 cards have no clusters to search.
    if (!c || c->kind != VMC_KIND_PS2) return -1;
    const int64_t k = emptyCluster(*c);
    return k < 0 ? -1 : static_cast<int>(k);
}

int64_t vmc_take_cluster(VmcCard& c) {
    const int64_t k = emptyCluster(c);
    if (k < 0) return k;
    // FAT_END is written into the cached table, and the cluster counts as taken as soon as the
    // change is cached.
    if (const int r = vmc_fat_set(c, static_cast<uint32_t>(k), FAT_END); r < 0) return r;
    // The hint may move on: everything below k is in use.
    c.hint = k + 1;
    return k;
}

// ---- Directory-entry cache ----

int vmc_read_entry(VmcCard& c, uint32_t page, uint8_t* bytes96) {
    // On a hit only the cache is read and 512 is returned; on a miss the page's byte count from
    // card_read_page is returned.
    bool hit;
    DirBuffer& b = chooseDir(c, page, &hit);
    if (hit) {
        std::memcpy(bytes96, b.bytes, kEntryDataBytes);
        return 512;
    }
    uint8_t raw[512];
    const uint32_t perCluster = c.layout.clusterBytes / 512;
    const int64_t absolute = int64_t{page} + int64_t{c.layout.allocOffset} * perCluster;
    // Entry pages past the allocatable area are refused before any I/O. chooseDir has already
    // restamped a buffer at this point, but its contents are unchanged.
    if (page / perCluster >= c.layout.allocCount) return ERR_IO;
    const int n = card_read_page(*c.medium, c.layout, static_cast<uint32_t>(absolute), raw);
    if (n < kEntryDataBytes) return n < 0 ? n : ERR_IO;
    // The displaced entry is written back only after the new page has been read, so a failed read
    // leaves the dirty data in the cache.
    if (b.valid && b.dirty) {
        const int w = writeDirBuffer(c, b);
        if (w < 0) return w;
    }
    std::memcpy(b.bytes, raw, kEntryDataBytes);
    std::memcpy(bytes96, raw, kEntryDataBytes);
    b.key = page;
    b.valid = true;
    b.dirty = false;
    return n;
}

int vmc_write_entry(VmcCard& c, uint32_t page, const uint8_t* bytes96) {
    // The entry only goes into the cache; it reaches the image at the next flush, at an eviction,
    // or through vmc_write_cluster and vmc_write_entry_page.
    if (c.readonly) return ERR_ROFS;
    bool hit;
    DirBuffer& b = chooseDir(c, page, &hit);
    // A hit overwrites the cached entry in place; only a miss that displaces a dirty buffer needs
    // a write first.
    if (!hit && b.valid && b.dirty) {
        const int w = writeDirBuffer(c, b);
        if (w < 0) return w;
    }
    std::memcpy(b.bytes, bytes96, kEntryDataBytes);
    b.key = page;
    b.valid = true;
    b.dirty = true;
    return 512;
}

int vmc_dir_flush(VmcCard& c) {
    int written = 0;
    for (auto& b : c.dir) {
        // Returns the number of entries written; an error stops the loop, so the later dirty
        // buffers stay dirty.
        if (!b.valid || !b.dirty) continue;
        const int n = writeDirBuffer(c, b);
        if (n < 0) return n;
        ++written;
    }
    return written;
}

int vmc_flush(int slot) {
    VmcCard* c = vmc_card(slot);
    if (!c) return -1;
    if (c->kind == VMC_KIND_PSX) return psx_flush(*c);
    if (c->kind != VMC_KIND_PS2) return 0;
    // The indirect table is never changed, so only the two caches have work.
    const int fat = vmc_fat_flush(*c);
    if (fat < 0) return fat;
    const int dir = vmc_dir_flush(*c);
    if (dir < 0) return dir;
    const int flushed = vmc_medium_flush(*c);
    if (flushed < 0) return flushed;
    return fat + dir;
}

// ---- Free space ----

int vmc_getfreeclusters(int slot) {
    VmcCard* c = vmc_card(slot);
    if (!c) return -1;
    int result = -1;
    if (c->kind == VMC_KIND_PS2) {
        // A flush that wrote anything may have changed the table, so the free count is taken
        // again.
        if (vmc_flush(slot) > 0) c->freeCount = -1;
        if (c->freeCount < 0) {
            int64_t count = 0;
            // The recount also resets the hint to the lowest free cluster.
            c->hint = -1;
            for (uint32_t k = 0; k < c->layout.allocCount; ++k) {
                uint32_t v;
                // A table read failure stops the count; the partial count is cached as the free
                // count.
                if (!vmc_fat_get(*c, k, &v)) break;
                if (!(v & FAT_USED)) {
                    if (c->hint < 0) c->hint = k;
                    ++count;
                }
            }
            c->freeCount = count;
        }
        result = static_cast<int>(c->freeCount);
    } else if (c->kind == VMC_KIND_PSX) {
        if (vmc_flush(slot) > 0) c->freeCount = -1;
        if (c->freeCount < 0) {
            int count = 0;
            uint8_t frame[kPsxFrameBytes];
            // A block counts as free when the high nibble of its directory frame's state byte
            // equals kPsxFree. Frames that cannot be read whole are not counted.
            for (int f = 1; f <= c->psxBlocks; ++f)
                if (psx_readframe(*c, frame, f) == kPsxFrameBytes && (frame[kPsxState] & 0xF0) == kPsxFree) ++count;
            c->freeCount = count;
        }
        // The PS1 count is returned in the low six bits with the upper 24 bits set. For example,
        // 15 free blocks give 0xFFFFFF0F, which is -241 as an int.
        result = static_cast<int>(0xFFFFFF00u | static_cast<uint32_t>(c->freeCount & 0x3F));
    }
    platform::dbgprintf("vmc_getfreeclusters: mctype=%d ret=%d\n", c->kind, result);
    return result;
}

int vmc_ioctl(int slot, int command, int parameter) {
    platform::dbgprintf("vmc_ioctl: port %d cmd %x prm %x\n", slot, command, parameter);
    if (!vmc_card(slot)) return -1;
    // Free space is the only command served; any other returns ERR_INVAL.
    if (command == VMC_IOCTL_FREE) return vmc_getfreeclusters(slot);
    return ERR_INVAL;
}

// ---- PS1 frames and blocks ----

int psx_readframe(VmcCard& c, uint8_t* buffer, int frame) {
    // Only directory frames 1 to psxBlocks go through the cache; frame 0 and frames past that
    // range are always read from the image.
    const bool cacheable = psxCacheable(c, frame);
    if (cacheable) {
        if (PsxFrame* f = findFrame(c, frame)) {
            f->stamp = g_useClock++;
            std::memcpy(buffer, f->bytes, kPsxFrameBytes);
            return kPsxFrameBytes;
        }
    }
    const int n = c.medium->readAt(int64_t{frame} * kPsxFrameBytes + c.offset, buffer, kPsxFrameBytes);
    // A short read returns 0, not an error, and nothing is cached.
    if (n < kPsxFrameBytes) return n < 0 ? n : 0;
    if (cacheable) {
        PsxFrame* f = chooseFrame(c);
        // If the evicted frame cannot be written, the read fails with ERR_IO even though the data
        // were read.
        if (f->valid && f->dirty && flushFrame(c, *f) < 0) return ERR_IO;
        *f = {true, false, frame, g_useClock++, {}};
        std::memcpy(f->bytes, buffer, kPsxFrameBytes);
    }
    return n;
}

int psx_writeframe(VmcCard& c, const uint8_t* buffer, int frame) {
    if (c.readonly) return ERR_ROFS;
    uint8_t bytes[kPsxFrameBytes];
    std::memcpy(bytes, buffer, kPsxFrameBytes);
    // Frames below 63 get their checksum byte at kPsxChecksum recomputed as the XOR of the bytes
    // before it, and the free count is reset because directory state may have changed.
    if (frame < 63) {
        uint8_t x = 0;
        for (int i = 0; i < kPsxChecksum; ++i) x ^= bytes[i];
        bytes[kPsxChecksum] = x;
        c.freeCount = -1;
    }
    // Frames outside the cacheable range are written straight to the image.
    if (!psxCacheable(c, frame)) return psxWriteRaw(c, bytes, frame);
    PsxFrame* f = findFrame(c, frame);
    if (!f) {
        f = chooseFrame(c);
        if (f->valid && f->dirty && flushFrame(c, *f) < 0) return ERR_IO;
        *f = {true, false, frame, 0, {}};
    }
    // Cached frames are written back later, by psx_flush or by eviction.
    std::memcpy(f->bytes, bytes, kPsxFrameBytes);
    f->dirty = true;
    f->stamp = g_useClock++;
    return kPsxFrameBytes;
}

int psx_readblock(VmcCard& c, uint8_t* buffer, int block) {
    platform::dbgprintf("psx_readblock: vmc%d block %d\n", c.slot, block);
    const int n = c.medium->readAt(int64_t{block} * kPsxBlockBytes + c.offset, buffer, kPsxBlockBytes);
    // A short read is padded with zeros, but the byte count actually read is still returned.
    if (n >= 0 && n < kPsxBlockBytes) std::memset(buffer + n, 0, static_cast<size_t>(kPsxBlockBytes - n));
    return n;
}

int psx_writeblock(VmcCard& c, const uint8_t* buffer, int block) {
    platform::dbgprintf("psx_writeblock: vmc%d block %d\n", c.slot, block);
    // Block 0 holds the directory: data blocks are 1 and up.
    if (c.readonly || !c.medium->writable()) return vmc_write_failed(c, ERR_ROFS);
    if (block < 1) return vmc_write_failed(c, ERR_IO);
    // The free count is dropped before the write is attempted.
    c.freeCount = -1;
    const int n = c.medium->writeAt(int64_t{block} * kPsxBlockBytes + c.offset, buffer, kPsxBlockBytes);
    if (n != kPsxBlockBytes) return vmc_write_failed(c, n < 0 ? n : ERR_IO);
    return n;
}

int psx_flush(VmcCard& c) {
    int written = 0;
    for (auto& f : c.psx) {
        if (!f.valid || !f.dirty) continue;
        const int n = flushFrame(c, f);
        if (n < 0) return n;
        written += n;
    }
    // The medium is flushed only when a frame was written, and the result is the number of frames
    // written.
    if (written > 0) {
        const int r = vmc_medium_flush(c);
        if (r < 0) return r;
    }
    return written;
}

}  // namespace koru
