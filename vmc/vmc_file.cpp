// Card-image file system: files and folders inside a mounted image (open, read, write,
// seek, close, folder listing, make and remove folders, remove, rename, set information).
// Every operation that changes the card writes its changes back before it returns, in the
// order file data, allocation table, directory entries (freed clusters last), so that an
// interruption leaves at worst clusters that no file owns.
#include "vmc/vmc.h"

#include "core/bytes.h"
#include "core/errors.h"
#include "vmc/vmc_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace koru {

namespace {

constexpr int kDescriptors = 6;
constexpr int ERR_CARD_FULL = -3;      // what make-folder answers when no cluster is free
constexpr int ERR_NOT_EMPTY = -6;      // the card service's "folder not empty"
constexpr int kNameMax = 32;

constexpr int O_READ = platform::FIO_O_RDONLY;
constexpr int O_WRITE = platform::FIO_O_WRONLY;
constexpr int O_APPEND = platform::FIO_O_APPEND;
constexpr int O_CREATE = platform::FIO_O_CREAT;
constexpr int O_TRUNCATE = platform::FIO_O_TRUNC;

struct VmcFd {
    int n = -1;            // card slot, -1 free
    bool isDir;
    int64_t pos;
    int64_t size;
    int flag;
    uint32_t page;         // entry page of the file's own entry (PS1: first frame)
    uint32_t cluster;      // first cluster (PS1: first block); NO_CLUSTER none
    bool modified;
    CardEntry entry;
    std::vector<uint8_t> buffer;
    int64_t heldIndex = -1;   // index in the file of the held cluster, -1 none
    uint32_t heldCluster;
    int valid;
    bool dirty;
    bool failed;              // a write failed: nothing more of this file is written
    // Clusters read ahead for whole-cluster reads, and where the chain walk stands.
    std::vector<uint8_t> ahead;
    int64_t aheadIndex;
    int64_t aheadCount;
    int64_t walkIndex = -1;   // -1 none
    uint32_t walkCluster;
};

VmcFd g_fd[kDescriptors];

void freeFd(VmcFd& f) {
    f.n = -1;
    f.buffer.clear();
    f.buffer.shrink_to_fit();
    f.ahead.clear();
    f.ahead.shrink_to_fit();
    f.aheadCount = 0;
}

constexpr int64_t kAheadClusters = 64;

int takeFd() {
    for (int i = 0; i < kDescriptors; ++i)
        if (g_fd[i].n < 0) return i;
    return -1;
}

VmcFd* fdOf(int fd) {
    if (fd < 0 || fd >= kDescriptors || g_fd[fd].n < 0) return nullptr;
    if (!vmc_card(g_fd[fd].n)) return nullptr;
    return &g_fd[fd];
}

// What a change to a read-only card answers: -30 for a card kept read-only because it
// is damaged, else the code read-only images give.
int refused(const VmcCard& c, int plain) { return c.damage[0] ? ERR_ROFS : plain; }

void logTimes(const char* what, const CardEntry& e) {
    platform::dbgprintf("%s: created: %04d/%02d/%02d %02d:%02d:%02d, modified: %04d/%02d/%02d %02d:%02d:%02d\n",
                        what, e.created.year, e.created.month, e.created.day, e.created.hour,
                        e.created.minute, e.created.second, e.modified.year, e.modified.month,
                        e.modified.day, e.modified.hour, e.modified.minute, e.modified.second);
}

// ---- Paths ----

// Next path component after `*p`; false at the end. Empty and "." components are skipped.
bool nextComponent(const char** p, char* out, size_t* length) {
    for (;;) {
        while (**p == '/') ++*p;
        if (**p == '\0') return false;
        const char* start = *p;
        while (**p != '\0' && **p != '/') ++*p;
        *length = static_cast<size_t>(*p - start);
        if (*length == 1 && start[0] == '.') continue;
        const size_t n = *length > kNameMax ? kNameMax + 1 : *length;
        std::memcpy(out, start, n);
        out[n] = '\0';
        return true;
    }
}

// The last component of `path`; false when there is none or it is too long.
bool lastComponent(const char* path, char* out) {
    const char* p = path;
    size_t length = 0;
    bool any = false;
    char name[kNameMax + 2];
    while (nextComponent(&p, name, &length)) {
        any = true;
        if (length > kNameMax) return false;
        std::memcpy(out, name, length + 1);
    }
    return any;
}

// ---- PS2 lookup ----

struct Lookup {
    int64_t page;           // entry page of the entry found; -1 not found
    CardEntry entry;
    bool inFolder;          // every component but the last was found: the folder below is known
    uint32_t dirPage;       // entry page holding the folder's own entry (top folder: its ".")
    uint32_t dirCluster;    // the folder's first cluster
    uint32_t dirCount;      // its entries
    uint32_t index;         // where the entry was found in the folder
};

bool sameName(const char* cardName, const char* name, size_t length) {
    if (length > kNameMax) return false;
    if (std::memcmp(cardName, name, length) != 0) return false;
    return length == kNameMax || cardName[length] == '\0';
}

uint32_t rootPage(const VmcCard& c) { return vmc_entry_page(c, c.layout.rootCluster, 0); }

// Folder length of the entry: entries, bounded by what the card could hold.
uint32_t folderCount(const VmcCard& c, uint32_t length) {
    const uint64_t most = uint64_t{c.layout.allocCount} * vmc_entries_per_cluster(c);
    return length > most ? static_cast<uint32_t>(most) : length;
}

// Next cluster of a chain; false at its end or when the link is broken.
bool nextCluster(VmcCard& c, uint32_t cluster, uint32_t* next) {
    uint32_t v;
    if (!vmc_fat_get(c, cluster, &v) || v == FAT_END || !(v & FAT_USED)) return false;
    *next = v & ~FAT_USED;
    return *next < c.layout.allocCount;
}

// Finds `path` (without the "vmc%d:" prefix). 0 found, -4 not found, other errors.
int lookup(VmcCard& c, const char* path, Lookup& r) {
    uint8_t raw[kEntryDataBytes];
    r = {};
    r.page = -1;
    r.dirPage = rootPage(c);
    r.dirCluster = c.layout.rootCluster;
    const int got = vmc_read_entry(c, r.dirPage, raw);
    if (got < 0) return got;
    CardEntry dot;
    card_entry_decode(raw, dot);
    r.dirCount = folderCount(c, dot.length);
    r.inFolder = true;

    const char* p = path;
    char name[kNameMax + 2];
    size_t length = 0;
    if (!nextComponent(&p, name, &length)) {
        r.page = r.dirPage;
        r.entry = dot;
        return 0;
    }
    for (;;) {
        const uint32_t perCluster = vmc_entries_per_cluster(c);
        uint32_t cluster = r.dirCluster;
        bool found = false;
        uint32_t i = 0;
        for (; i < r.dirCount; ++i) {
            if (i > 0 && i % perCluster == 0 && !nextCluster(c, cluster, &cluster)) break;
            const uint32_t page = vmc_entry_page(c, cluster, i % perCluster);
            if (vmc_read_entry(c, page, raw) < 0) break;
            if (sameName(reinterpret_cast<const char*>(raw + 0x40), name, length)) {
                card_entry_decode(raw, r.entry);
                r.page = page;
                found = true;
                break;
            }
        }
        r.index = i;
        const bool last = !nextComponent(&p, name, &length);
        if (!found) {
            r.inFolder = last;
            r.page = -1;
            return MC_ERR_EXISTS;
        }
        if (last) return 0;
        // Descend: only into a folder that exists.
        if (!(r.entry.mode & MODE_EXISTS) || !(r.entry.mode & MODE_DIR) || r.entry.cluster >= c.layout.allocCount ||
            std::strcmp(r.entry.name, "..") == 0) {
            r.inFolder = false;
            r.page = -1;
            return MC_ERR_EXISTS;
        }
        r.dirPage = static_cast<uint32_t>(r.page);
        r.dirCluster = r.entry.cluster;
        r.dirCount = folderCount(c, r.entry.length);
        r.page = -1;
    }
}

void writeWholeEntry(const CardEntry& e, uint8_t* page512) {
    std::memset(page512, 0, 512);
    card_entry_encode(e, page512);
}

int writeEntry(VmcCard& c, uint32_t page, const CardEntry& e) {
    uint8_t raw[kEntryDataBytes];
    card_entry_encode(e, raw);
    return vmc_write_entry(c, page, raw);
}

// Cluster `k` of a chain starting at `first`, taking new clusters at its end when `grow`.
// 1 found, 0 the chain ends (or the card is full: *full set), negative error.
int chainCluster(VmcCard& c, uint32_t first, int64_t fromIndex, uint32_t fromCluster, int64_t k, bool grow,
                 uint32_t* out, bool* full) {
    uint32_t cluster = fromCluster;
    for (int64_t i = fromIndex; i < k; ++i) {
        uint32_t v;
        if (!vmc_fat_get(c, cluster, &v)) return ERR_IO;
        if (v == FAT_END) {
            if (!grow) return 0;
            const int64_t n = vmc_take_cluster(c);
            if (n == -1) {
                *full = true;
                return 0;
            }
            if (n < 0) return static_cast<int>(n);
            const int r = vmc_fat_set(c, cluster, static_cast<uint32_t>(n) | FAT_USED);
            if (r < 0) return r;
            cluster = static_cast<uint32_t>(n);
        } else if ((v & FAT_USED) && (v & ~FAT_USED) < c.layout.allocCount) {
            cluster = v & ~FAT_USED;
        } else {
            return 0;
        }
    }
    (void)first;
    *out = cluster;
    return 1;
}

// Frees a chain from `first`: each entry loses its in-use bit and keeps its link.
// 0, or a negative error when the table cannot be read or changed.
int freeChain(VmcCard& c, uint32_t first) {
    uint32_t cluster = first;
    for (uint32_t steps = 0; steps <= c.layout.allocCount; ++steps) {
        if (cluster >= c.layout.allocCount) {
            platform::dbgprintf("cluster %d is overflow error!\n", static_cast<int>(cluster));
            return 0;
        }
        uint32_t v;
        if (!vmc_fat_get(c, cluster, &v)) return ERR_IO;
        if (!(v & FAT_USED)) return 0;
        if (const int r = vmc_fat_set(c, cluster, v & ~FAT_USED); r < 0) return r;
        if (v == FAT_END) return 0;
        cluster = v & ~FAT_USED;
    }
    return 0;
}

// Appends an entry to the folder `r` names (its dirPage/dirCluster/dirCount): the page
// first, then the table for a new cluster of the folder, then the folder's count.
// Returns the new entry's page or a negative error (-3 when no cluster is free).
int64_t appendEntry(VmcCard& c, const Lookup& r, const CardEntry& entry) {
    const uint32_t perCluster = vmc_entries_per_cluster(c);
    uint32_t cluster = r.dirCluster;
    bool full = false;
    const int found = chainCluster(c, r.dirCluster, 0, r.dirCluster, r.dirCount / perCluster, r.dirCount % perCluster == 0,
                                   &cluster, &full);
    if (found < 0) return found;
    if (found == 0) return full ? ERR_CARD_FULL : ERR_IO;
    const uint32_t page = vmc_entry_page(c, cluster, r.dirCount % perCluster);
    uint8_t raw[512];
    writeWholeEntry(entry, raw);
    int n = vmc_write_entry_page(c, page, raw);
    if (n < 0) return n;
    n = vmc_fat_flush(c);
    if (n < 0) return n;
    uint8_t own[kEntryDataBytes];
    n = vmc_read_entry(c, r.dirPage, own);
    if (n < 0) return n;
    CardEntry folder;
    card_entry_decode(own, folder);
    folder.length = r.dirCount + 1;
    folder.modified = card_now();
    n = writeEntry(c, r.dirPage, folder);
    if (n < 0) return n;
    n = vmc_dir_flush(c);
    if (n < 0) return n;
    return page;
}

// Whether a folder holds live entries besides "." and "..": 1 it does, 0 it is empty, or
// a negative error when not all of it can be read (it cannot be known to be empty).
int folderHasEntries(VmcCard& c, const CardEntry& folder) {
    const uint32_t perCluster = vmc_entries_per_cluster(c);
    const uint32_t count = folderCount(c, folder.length);
    uint32_t cluster = folder.cluster;
    uint8_t raw[kEntryDataBytes];
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && i % perCluster == 0 && !nextCluster(c, cluster, &cluster)) return ERR_IO;
        if (i < 2) continue;
        if (const int r = vmc_read_entry(c, vmc_entry_page(c, cluster, i % perCluster), raw); r < 0) return r;
        if (le16(raw) & MODE_EXISTS) return 1;
    }
    return 0;
}

// ---- PS1 directory frames ----

uint16_t psxLink(const uint8_t* f) { return le16(f + kPsxLink); }
bool psxInUse(uint8_t state) { return (state & 0xF0) == (kPsxFirst & 0xF0); }
bool psxFree(uint8_t state) { return (state & 0xF0) == kPsxFree; }

bool psxNameIs(const uint8_t* f, const char* name) {
    const size_t length = std::strlen(name);
    if (length > kPsxNameMax) return false;
    return std::memcmp(f + kPsxName, name, length) == 0 && f[kPsxName + length] == '\0';
}

// Name of a PS1 save: "NAME" or "NAME/NAME"; false for anything else.
bool psxName(const char* path, char* out) {
    while (*path == '/') ++path;
    const char* slash = std::strchr(path, '/');
    size_t length = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
    if (length == 0 || length > kPsxNameMax) return false;
    if (slash) {
        const char* second = slash + 1;
        size_t l2 = std::strlen(second);
        if (l2 > 0 && second[l2 - 1] == '/') --l2;
        if (l2 != length || std::memcmp(second, path, length) != 0) return false;
    }
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

// First frame of the save `name`; -1 when absent. `firstFree` gets the first free frame.
int psxFind(VmcCard& c, const char* name, int* firstFree) {
    uint8_t f[kPsxFrameBytes];
    if (firstFree) *firstFree = -1;
    for (int frame = 1; frame <= c.psxBlocks; ++frame) {
        if (psx_readframe(c, f, frame) != kPsxFrameBytes) return -1;
        if (f[kPsxState] == 0xFF) return -1;
        if (f[kPsxState] == kPsxFirst && psxNameIs(f, name)) return frame;
        if (firstFree && *firstFree < 0 && psxFree(f[kPsxState])) *firstFree = frame;
    }
    return -1;
}

int psxFreeFrame(VmcCard& c) {
    uint8_t f[kPsxFrameBytes];
    for (int frame = 1; frame <= c.psxBlocks; ++frame) {
        if (psx_readframe(c, f, frame) != kPsxFrameBytes) return -1;
        if (psxFree(f[kPsxState])) return frame;
        if (!psxInUse(f[kPsxState])) return -1;
    }
    return -1;
}

int psxNext(const VmcCard& c, const uint8_t* f) {
    const uint16_t link = psxLink(f);
    if (link == 0xFFFF || link + 1 > c.psxBlocks || link >= kPsxLastDirFrame) return -1;
    return link + 1;
}


// Block `k` of a PS1 chain; extends with free frames when `grow`. 1, 0 or an error.
int psxChainBlock(VmcCard& c, uint32_t first, int64_t fromIndex, uint32_t fromBlock, int64_t k, bool grow, uint32_t* out,
                  bool* full) {
    uint32_t block = fromBlock;
    uint8_t f[kPsxFrameBytes];
    for (int64_t i = fromIndex; i < k; ++i) {
        if (psx_readframe(c, f, static_cast<int>(block)) != kPsxFrameBytes) return ERR_IO;
        const int next = psxNext(c, f);
        if (next > 0) {
            block = static_cast<uint32_t>(next);
            continue;
        }
        if (!grow) return 0;
        const int fresh = psxFreeFrame(c);
        if (fresh < 0) {
            *full = true;
            return 0;
        }
        putLe16(f + kPsxLink, static_cast<uint16_t>(fresh - 1));
        if (f[kPsxState] == kPsxLast) f[kPsxState] = kPsxMiddle;
        if (psx_writeframe(c, f, static_cast<int>(block)) < 0) return ERR_IO;
        uint8_t n[kPsxFrameBytes] = {};
        n[kPsxState] = kPsxLast;
        putLe16(n + kPsxLink, kPsxNoLink);
        if (psx_writeframe(c, n, fresh) < 0) return ERR_IO;
        block = static_cast<uint32_t>(fresh);
    }
    (void)first;
    *out = block;
    return 1;
}

// Re-marks a PS1 chain to exactly `blocks` blocks and frees the rest. 0 or an error.
int psxCutChain(VmcCard& c, uint32_t first, int64_t blocks) {
    uint8_t f[kPsxFrameBytes];
    int frame = static_cast<int>(first);
    for (int64_t i = 0; frame > 0 && i < kPsxLastDirFrame; ++i) {
        if (psx_readframe(c, f, frame) != kPsxFrameBytes) return ERR_IO;
        const int next = psxNext(c, f);
        if (i < blocks) {
            f[kPsxState] = i == 0 ? kPsxFirst : (i == blocks - 1 ? kPsxLast : kPsxMiddle);
            if (i == blocks - 1) putLe16(f + kPsxLink, kPsxNoLink);
        } else {
            f[kPsxState] = static_cast<uint8_t>(kPsxFree | (f[kPsxState] & 0x0F));
            putLe16(f + kPsxLink, kPsxNoLink);
        }
        if (const int r = psx_writeframe(c, f, frame); r < 0) return r;
        frame = next;
    }
    return 0;
}

// ---- Shared read and write ----

// Loads cluster (block) `k` of the file into the descriptor's buffer. 1, 0 (none), error.
int holdCluster(VmcFd& d, VmcCard& c, int64_t k, bool writing, bool wholeWrite, bool* full) {
    const bool psx = c.kind == VMC_KIND_PSX;
    const uint32_t cb = static_cast<uint32_t>(d.buffer.size());
    int64_t fromIndex = 0;
    uint32_t fromCluster = d.cluster;
    if (d.heldIndex >= 0 && d.heldIndex <= k) {
        fromIndex = d.heldIndex;
        fromCluster = d.heldCluster;
    } else if (!psx) {
        if (d.cluster == NO_CLUSTER) {
            if (!writing) return 0;
            const int64_t n = vmc_take_cluster(c);
            if (n == -1) {
                *full = true;
                return 0;
            }
            if (n < 0) return static_cast<int>(n);
            d.cluster = d.entry.cluster = static_cast<uint32_t>(n);
            d.modified = true;
        } else {
            uint32_t v;
            if (d.cluster >= c.layout.allocCount || !vmc_fat_get(c, d.cluster, &v)) return 0;
            if (!(v & FAT_USED)) {
                if (!writing) return 0;
                if (const int r = vmc_fat_set(c, d.cluster, FAT_END); r < 0) return r;
                d.modified = true;
            }
        }
        fromCluster = d.cluster;
    }
    uint32_t cluster = 0;
    const int found = psx ? psxChainBlock(c, d.cluster, fromIndex, fromCluster, k, writing, &cluster, full)
                          : chainCluster(c, d.cluster, fromIndex, fromCluster, k, writing, &cluster, full);
    if (found <= 0) return found;
    if (d.dirty) {
        const int w = psx ? psx_writeblock(c, d.buffer.data(), static_cast<int>(d.heldCluster))
                          : vmc_write_cluster(c, d.heldCluster, d.buffer.data());
        if (w < 0) return w;
        d.dirty = false;
    }
    if (wholeWrite) {
        d.valid = static_cast<int>(cb);
    } else {
        const int n = psx ? psx_readblock(c, d.buffer.data(), static_cast<int>(cluster))
                          : vmc_read_cluster(c, cluster, d.buffer.data());
        if (n < 0) return n;
        d.valid = n;
    }
    d.heldIndex = k;
    d.heldCluster = cluster;
    return 1;
}

// Reads clusters from `k` on, as many as follow each other on the card (at most
// kAheadClusters, not past the size), into the read-ahead buffer. 1, 0 none, error.
int readAhead(VmcFd& d, VmcCard& c, int64_t k) {
    const int64_t cb = c.layout.clusterBytes;
    d.aheadCount = 0;
    int64_t fromIndex = 0;
    uint32_t fromCluster = d.cluster;
    if (d.walkIndex >= 0 && d.walkIndex <= k) {
        fromIndex = d.walkIndex;
        fromCluster = d.walkCluster;
    } else {
        uint32_t v;
        if (d.cluster >= c.layout.allocCount || !vmc_fat_get(c, d.cluster, &v) || !(v & FAT_USED)) return 0;
    }
    uint32_t first;
    bool full = false;
    const int found = chainCluster(c, d.cluster, fromIndex, fromCluster, k, false, &first, &full);
    if (found <= 0) return found;
    const int64_t most = std::min<int64_t>(kAheadClusters, (d.size - d.pos + cb - 1) / cb);
    int64_t run = 1;
    uint32_t last = first;
    for (uint32_t next; run < most && nextCluster(c, last, &next) && next == last + 1; ++run) last = next;
    if (d.ahead.empty()) d.ahead.assign(static_cast<size_t>(kAheadClusters * cb), 0);
    const int n = vmc_read_clusters(c, first, static_cast<uint32_t>(run), d.ahead.data());
    if (n < 0) return n;
    d.aheadIndex = k;
    d.aheadCount = run;
    d.walkIndex = k + run - 1;
    d.walkCluster = last;
    return 1;
}

int transfer(int fd, uint8_t* in, const uint8_t* out, int length) {
    VmcFd* d = fdOf(fd);
    if (!d || d->isDir || length < 0) return -1;
    const bool writing = out != nullptr;
    if (writing ? !(d->flag & O_WRITE) : !(d->flag & O_READ)) return -1;
    VmcCard& c = *vmc_card(d->n);   // fdOf found it mounted
    if (writing && c.readonly) return refused(c, 0);
    if (writing && d->failed) return ERR_IO;
    const int64_t cb = static_cast<int64_t>(d->buffer.size());
    int done = 0;
    bool full = false;
    while (done < length) {
        const int64_t k = d->pos / cb;
        const int64_t o = d->pos % cb;
        if (!writing && d->pos >= d->size) break;
        if (!writing && o == 0 && c.kind == VMC_KIND_PS2 && !d->dirty && length - done >= cb) {
            // Whole clusters: read ahead runs of clusters that follow each other on the
            // card in one read, and serve the next requests from there.
            if (k < d->aheadIndex || k >= d->aheadIndex + d->aheadCount) {
                const int r = readAhead(*d, c, k);
                if (r < 0) return done > 0 ? done : r;
                if (r == 0) break;
            }
            int64_t n = (d->aheadIndex + d->aheadCount - k) * cb;
            n = std::min<int64_t>({n, length - done, d->size - d->pos});
            std::memcpy(in + done, d->ahead.data() + (k - d->aheadIndex) * cb, static_cast<size_t>(n));
            d->pos += n;
            done += static_cast<int>(n);
            continue;
        }
        if (k != d->heldIndex) {
            const bool whole = writing && o == 0 && length - done >= cb;
            const int r = holdCluster(*d, c, k, writing, whole, &full);
            if (r < 0) {
                if (writing) d->failed = true;
                return done > 0 ? done : r;
            }
            if (r == 0) break;
        }
        int64_t n = length - done;
        if (n > d->valid - o) n = d->valid - o;
        if (!writing && n > d->size - d->pos) n = d->size - d->pos;
        if (n <= 0) break;
        if (writing) {
            std::memcpy(d->buffer.data() + o, out + done, static_cast<size_t>(n));
            d->aheadCount = 0;
            d->dirty = true;
            d->modified = true;
        } else {
            std::memcpy(in + done, d->buffer.data() + o, static_cast<size_t>(n));
        }
        d->pos += n;
        done += static_cast<int>(n);
        if (writing && d->pos > d->size) {
            d->size = d->pos;
            d->entry.length = static_cast<uint32_t>(d->size);
        }
    }
    // A full card is an error when nothing at all could be written.
    if (writing && full && done == 0) return ERR_NOSPC;
    return done;
}

// ---- PS2 close ----

int closePs2(VmcFd& d, VmcCard& c) {
    // After a failed write the entry stays as it was: it never claims data not written.
    if (d.failed) return ERR_IO;
    if (d.dirty) {
        const int w = vmc_write_cluster(c, d.heldCluster, d.buffer.data());
        if (w < 0) return w;
        d.dirty = false;
    }
    if (!d.modified || c.readonly) return 0;
    const uint32_t cb = c.layout.clusterBytes;
    int64_t needed = (d.size + cb - 1) / cb;
    // Count the chain the size needs; a shorter chain shortens the size rather than
    // leave an entry that claims clusters it does not own.
    uint32_t last = NO_CLUSTER;
    int64_t have = 0;
    if (d.cluster != NO_CLUSTER && d.cluster < c.layout.allocCount) {
        uint32_t v;
        if (vmc_fat_get(c, d.cluster, &v) && (v & FAT_USED)) {
            last = d.cluster;
            have = 1;
            while (have < needed && nextCluster(c, last, &last)) ++have;
        }
    }
    if (have < needed) {
        d.size = have * cb;
        needed = have;
    }
    // File data is on the image; now the table, so the entry never points at clusters
    // that are not marked as its own.
    int n = vmc_fat_flush(c);
    if (n < 0) return n;
    uint32_t cutFrom = NO_CLUSTER;
    if (needed == 0 && d.cluster != NO_CLUSTER) {
        uint32_t v;
        if (d.cluster < c.layout.allocCount && vmc_fat_get(c, d.cluster, &v) && (v & FAT_USED)) cutFrom = d.cluster;
        d.cluster = NO_CLUSTER;
        last = NO_CLUSTER;
    } else if (last != NO_CLUSTER) {
        uint32_t next;
        if (nextCluster(c, last, &next)) cutFrom = next;
    }
    d.entry.cluster = d.cluster;
    d.entry.length = static_cast<uint32_t>(d.size);
    d.entry.mode = static_cast<uint16_t>(d.entry.mode | MODE_EXISTS);
    const platform::DateTime now = card_now();
    d.entry.modified = now;
    n = writeEntry(c, d.page, d.entry);
    if (n >= 0) n = vmc_dir_flush(c);
    if (n < 0) return n;
    logTimes("vmc_fclose", d.entry);
    // Clusters past the new end go last: until then they only look lost.
    if (cutFrom != NO_CLUSTER) {
        if (last != NO_CLUSTER) n = vmc_fat_set(c, last, FAT_END);
        if (n >= 0) n = freeChain(c, cutFrom);
        if (n >= 0) n = vmc_fat_flush(c);
        if (n < 0) return n;
    }
    n = vmc_medium_flush(c);
    return n < 0 ? n : 0;
}

int closePsx(VmcFd& d, VmcCard& c) {
    if (d.failed) return ERR_IO;
    if (d.dirty) {
        const int w = psx_writeblock(c, d.buffer.data(), static_cast<int>(d.heldCluster));
        if (w < 0) return w;
        d.dirty = false;
    }
    if (!d.modified || c.readonly) return 0;
    uint8_t f[kPsxFrameBytes];
    if (psx_readframe(c, f, static_cast<int>(d.page)) != kPsxFrameBytes) return ERR_IO;
    const uint32_t size = static_cast<uint32_t>(d.size);
    const uint32_t rounded = size == 0 ? kPsxBlockBytes : (size + kPsxBlockBytes - 1) / kPsxBlockBytes * kPsxBlockBytes;
    putLe32(f + kPsxSize, rounded);
    putLe32(f + kPsxExactSize, size);
    card_time_put(f + kPsxCreated, d.entry.created);
    card_time_put(f + kPsxModified, d.entry.modified);
    f[kPsxExtended] = 1;
    static const uint8_t zero[8] = {};
    if (std::memcmp(f + kPsxCreated, zero, 8) == 0 && std::memcmp(f + kPsxModified, zero, 8) == 0 && size == rounded) {
        putLe32(f + kPsxExactSize, 0);
        f[kPsxExtended] = 0;
    }
    int n = psx_writeframe(c, f, static_cast<int>(d.page));
    if (n >= 0 && (d.flag & O_TRUNCATE)) n = psxCutChain(c, d.cluster, rounded / kPsxBlockBytes);
    if (n < 0) return n;
    logTimes("vmc_fclose", d.entry);
    n = psx_flush(c);
    return n < 0 ? n : 0;
}

// ---- PS1 open ----

int openPsx(VmcCard& c, const char* path, int flags, VmcFd& d) {
    char name[24];
    if (!psxName(path, name)) return MC_ERR_EXISTS;
    int freeFrame = -1;
    int frame = psxFind(c, name, &freeFrame);
    if (frame < 0) {
        if (!(flags & O_CREATE) || !(flags & O_WRITE) || freeFrame < 0 || c.readonly) return MC_ERR_EXISTS;
        uint8_t f[kPsxFrameBytes] = {};
        f[kPsxState] = kPsxFirst;
        putLe16(f + kPsxLink, kPsxNoLink);
        std::memcpy(f + kPsxName, name, std::strlen(name));
        card_time_put(f + kPsxCreated, card_now());
        f[kPsxExtended] = 1;
        if (psx_writeframe(c, f, freeFrame) < 0) return ERR_IO;
        frame = freeFrame;
    }
    uint8_t f[kPsxFrameBytes];
    if (psx_readframe(c, f, frame) != kPsxFrameBytes) return ERR_IO;
    d.page = d.cluster = static_cast<uint32_t>(frame);
    const uint32_t exact = le32(f + kPsxExactSize);
    d.size = exact != 0 ? exact : le32(f + kPsxSize);
    d.entry = {};
    d.entry.mode = MODE_PSX_FILE;
    d.entry.created = card_time_get(f + kPsxCreated);
    d.entry.modified = card_time_get(f + kPsxModified);
    std::memcpy(d.entry.name, name, std::strlen(name) + 1);
    d.buffer.assign(kPsxBlockBytes, 0);
    return 0;
}

int pathCard(const char* path, const char** inner) {
    const int card = vmc_card_of(path, inner);
    return card >= 0 && card < kVmcSlots ? card : -1;
}

}  // namespace

void vmc_files_reset() {
    for (auto& f : g_fd) freeFd(f);
}

void vmc_files_forget(int slot) {
    for (auto& f : g_fd)
        if (f.n == slot) freeFd(f);
}

// ---- Files ----

int vmc_open(const char* path, int flags) {
    const char* inner;
    const int slot = pathCard(path, &inner);
    VmcCard* c = slot >= 0 ? vmc_card(slot) : nullptr;
    if (!c) return ERR_IO;
    if (c->readonly && (flags & (O_WRITE | O_CREATE | O_TRUNCATE))) return refused(*c, ERR_INVAL);
    const int fd = takeFd();
    if (fd < 0) return -1;
    VmcFd& d = g_fd[fd];
    d = {};
    d.flag = flags;
    if (c->kind == VMC_KIND_PSX) {
        const int r = openPsx(*c, inner, flags, d);
        if (r < 0) return r;
    } else {
        Lookup r;
        int found = lookup(*c, inner, r);
        if (found == MC_ERR_EXISTS && (flags & O_CREATE) && (flags & O_WRITE) && r.inFolder) {
            CardEntry e{};
            if (!lastComponent(inner, e.name)) return ERR_NAMETOOLONG;
            // Not yet visible: the exists bit comes with the close.
            e.mode = MODE_NEW_FILE & ~MODE_EXISTS;
            e.cluster = NO_CLUSTER;
            e.created = e.modified = card_now();
            const int64_t page = appendEntry(*c, r, e);
            if (page < 0) return page == ERR_CARD_FULL ? ERR_NOSPC : static_cast<int>(page);
            found = lookup(*c, inner, r);
        }
        if (found < 0) return -1;
        const bool exists = r.entry.mode & MODE_EXISTS;
        if (!exists && !((flags & O_CREATE) && (flags & O_WRITE))) return -1;
        if ((r.entry.mode & MODE_DIR) && (flags & (O_WRITE | O_CREATE | O_TRUNCATE))) return ERR_ISDIR;
        d.page = static_cast<uint32_t>(r.page);
        d.entry = r.entry;
        if (!exists) {
            // A deleted entry comes back empty: its old clusters may belong to others now.
            d.entry.mode = MODE_NEW_FILE;
            d.entry.length = 0;
            d.entry.cluster = NO_CLUSTER;
            d.entry.created = d.entry.modified = card_now();
            d.modified = true;
        }
        d.cluster = d.entry.cluster;
        d.size = d.entry.length;
        d.buffer.assign(c->layout.clusterBytes, 0);
    }
    d.n = slot;
    if ((flags & (O_WRITE | O_TRUNCATE)) == (O_WRITE | O_TRUNCATE) && d.size > 0) {
        d.size = 0;
        d.entry.length = 0;
        d.modified = true;
    }
    if (flags & O_APPEND) d.pos = d.size;
    return fd;
}

int vmc_read(int fd, void* buffer, int length) {
    return transfer(fd, static_cast<uint8_t*>(buffer), nullptr, length);
}

int vmc_write(int fd, const void* buffer, int length) {
    return transfer(fd, nullptr, static_cast<const uint8_t*>(buffer), length);
}

int64_t vmc_lseek(int fd, int64_t offset, int whence) {
    VmcFd* d = fdOf(fd);
    if (!d) return -1;
    int64_t base;
    switch (whence) {
        case 0: base = 0; break;
        case 1: base = d->pos; break;
        case 2: base = d->size; break;
        default: return ERR_INVAL;
    }
    int64_t at;
    if (!checkedAdd(base, offset, &at) || at < 0) at = offset < 0 ? 0 : 0xFFFFFFFFLL;
    if (at > 0xFFFFFFFFLL) at = 0xFFFFFFFFLL;
    d->pos = at;
    return at;
}

int vmc_fclose(int fd) {
    if (fd < 0 || fd >= kDescriptors || g_fd[fd].n < 0 || g_fd[fd].isDir) return -1;
    VmcFd& d = g_fd[fd];
    VmcCard* c = vmc_card(d.n);
    int r = 0;
    if (c) r = c->kind == VMC_KIND_PSX ? closePsx(d, *c) : closePs2(d, *c);
    freeFd(d);
    return r < 0 ? r : 0;
}

// ---- Folders ----

int vmc_dopen(const char* path) {
    platform::dbgprintf("vmc_dopen: %s\n", path);
    const char* inner;
    const int slot = pathCard(path, &inner);
    if (slot < 0) return -1;
    const int fd = takeFd();
    if (fd < 0) return -1;
    VmcCard* c = vmc_card(slot);
    if (!c) return MC_ERR_EXISTS;
    VmcFd& d = g_fd[fd];
    d = {};
    d.isDir = true;
    d.flag = 0x23;
    if (c->kind == VMC_KIND_PSX) {
        const char* p = inner;
        while (*p == '/') ++p;
        if (*p != '\0') return -1;
        d.pos = 1;   // next directory frame
    } else {
        if (vmc_dir_flush(*c) < 0) return -1;
        Lookup r;
        if (lookup(*c, inner, r) < 0 || !(r.entry.mode & MODE_EXISTS) || !(r.entry.mode & MODE_DIR)) return -1;
        d.page = static_cast<uint32_t>(r.page);
        d.entry = r.entry;
        d.cluster = r.entry.cluster;
        d.size = int64_t{r.entry.length & 0x7FFFFF} * kEntryBytes;
        d.buffer.assign(c->layout.clusterBytes, 0);
    }
    d.n = slot;
    return fd;
}

int vmc_dread(int fd, platform::DirRecord* record) {
    if (fd < 0 || fd >= kDescriptors || g_fd[fd].n < 0 || !g_fd[fd].isDir) return 0;
    VmcFd& d = g_fd[fd];
    VmcCard* c = vmc_card(d.n);
    if (!c) return 0;
    std::memset(record, 0, sizeof *record);
    if (c->kind == VMC_KIND_PSX) {
        uint8_t f[kPsxFrameBytes];
        while (d.pos <= c->psxBlocks) {
            const int frame = static_cast<int>(d.pos++);
            if (psx_readframe(*c, f, frame) != kPsxFrameBytes || f[kPsxState] == 0 || f[kPsxState] == 0xFF) return 0;
            if (f[kPsxState] != kPsxFirst) continue;
            std::memcpy(record->name, f + kPsxName, kPsxNameMax);
            record->name[kPsxNameMax] = '\0';
            record->stat.mode = record->stat.attr = MODE_PSX_FILE;
            record->stat.size = le32(f + kPsxSize);
            record->stat.ctime = card_time_get(f + kPsxCreated);
            record->stat.mtime = record->stat.atime = card_time_get(f + kPsxModified);
            record->stat.priv[0] = le32(f + kPsxExactSize);
            record->stat.priv[1] = f[kPsxExtended];
            record->stat.priv[2] = psxLink(f);
            return 1;
        }
        return 0;
    }
    // The listing walks the folder's clusters like a file, one 512-byte entry at a time.
    d.flag |= O_READ;
    uint8_t raw[kEntryBytes];
    for (;;) {
        d.isDir = false;
        const int n = transfer(fd, raw, nullptr, kEntryBytes);
        d.isDir = true;
        if (n < kEntryBytes) return 0;
        CardEntry e;
        card_entry_decode(raw, e);
        if (!(e.mode & MODE_EXISTS)) continue;
        std::memcpy(record->name, e.name, sizeof e.name);
        record->stat.mode = record->stat.attr = e.mode;
        record->stat.size = e.length;
        record->stat.ctime = e.created;
        record->stat.mtime = record->stat.atime = e.modified;
        record->stat.priv[0] = e.cluster;
        record->stat.priv[1] = e.dirEntry;
        return 1;
    }
}

int vmc_dclose(int fd) {
    if (fd < 0 || fd >= kDescriptors || g_fd[fd].n < 0 || !g_fd[fd].isDir) return -1;
    freeFd(g_fd[fd]);
    return 0;
}

int vmc_mkdir(const char* path) {
    platform::dbgprintf("vmc_mkdir: called %s\n", path);
    const char* inner;
    const int slot = pathCard(path, &inner);
    VmcCard* c = slot >= 0 ? vmc_card(slot) : nullptr;
    if (!c) return ERR_IO;
    if (c->readonly) return refused(*c, ERR_IO);
    if (c->kind == VMC_KIND_PSX) return 0;
    if (c->kind != VMC_KIND_PS2) return ERR_CARD_FULL;
    Lookup r;
    const int found = lookup(*c, inner, r);
    if (found == 0 && (r.entry.mode & MODE_EXISTS)) return MC_ERR_EXISTS;
    if (found < 0 && (found != MC_ERR_EXISTS || !r.inFolder)) return MC_ERR_EXISTS;
    CardEntry e{};
    if (!lastComponent(inner, e.name)) return ERR_NAMETOOLONG;
    if (found == 0 && r.page == rootPage(*c)) return MC_ERR_EXISTS;
    const platform::DateTime now = card_now();
    uint8_t raw[kEntryDataBytes];
    if (const int r = vmc_read_entry(*c, rootPage(*c), raw); r < 0) return r;
    CardEntry rootDot;
    card_entry_decode(raw, rootDot);

    // The new folder's cluster with "." and ".." first, then the table, then its entry.
    // Only a card without a free cluster is full; any other failure says what it was.
    const int64_t cluster = vmc_take_cluster(*c);
    if (cluster == -1) return ERR_CARD_FULL;
    if (cluster < 0) return static_cast<int>(cluster);
    std::vector<uint8_t> data(c->layout.clusterBytes, 0);
    CardEntry dot{};
    dot.mode = MODE_NEW_DIR;
    dot.created = dot.modified = now;
    dot.cluster = r.dirCluster;     // where the folder's own entry lies
    dot.dirEntry = r.index;
    std::strcpy(dot.name, ".");
    card_entry_encode(dot, data.data());
    CardEntry dotdot{};
    dotdot.mode = MODE_NEW_DIR;
    dotdot.created = dotdot.modified = rootDot.created;
    std::strcpy(dotdot.name, "..");
    card_entry_encode(dotdot, data.data() + kEntryBytes);
    int n = vmc_write_cluster(*c, static_cast<uint32_t>(cluster), data.data());
    if (n >= 0) n = vmc_fat_flush(*c);
    if (n < 0) return n;

    e.mode = MODE_NEW_DIR;
    e.length = 2;
    e.cluster = static_cast<uint32_t>(cluster);
    e.created = e.modified = now;
    int64_t page;
    if (found == 0) {
        page = r.page;
        n = writeEntry(*c, static_cast<uint32_t>(page), e);
        if (n >= 0) n = vmc_dir_flush(*c);
        if (n < 0) page = n;
    } else {
        page = appendEntry(*c, r, e);
    }
    if (page < 0) {
        // The folder's cluster goes back; when even that fails it is only lost.
        if (freeChain(*c, static_cast<uint32_t>(cluster)) >= 0) vmc_fat_flush(*c);
        return static_cast<int>(page);
    }
    n = vmc_medium_flush(*c);
    return n < 0 ? n : 0;
}

namespace {

int removeEntry(const char* path, const char* what, bool folder) {
    platform::dbgprintf("%s: called %s\n", what, path);
    const char* inner;
    const int slot = pathCard(path, &inner);
    VmcCard* c = slot >= 0 ? vmc_card(slot) : nullptr;
    if (!c || (folder && c->kind == VMC_KIND_PSX)) return ERR_IO;
    if (c->readonly) return refused(*c, ERR_IO);
    if (c->kind == VMC_KIND_PSX) {
        char name[24];
        if (!psxName(inner, name)) return MC_ERR_EXISTS;
        int frame = psxFind(*c, name, nullptr);
        if (frame < 0) return MC_ERR_EXISTS;
        // The first frame goes first and alone: once it is free the save is gone, and an
        // interruption after it leaves only blocks that no save owns.
        uint8_t f[kPsxFrameBytes];
        for (int i = 0; frame > 0 && i < kPsxLastDirFrame; ++i) {
            if (psx_readframe(*c, f, frame) != kPsxFrameBytes) return ERR_IO;
            const int next = psxNext(*c, f);
            f[kPsxState] = static_cast<uint8_t>(kPsxFree | (f[kPsxState] & 0x0F));
            if (i > 0) putLe16(f + kPsxLink, kPsxNoLink);
            int n = psx_writeframe(*c, f, frame);
            if (n >= 0 && i == 0) n = psx_flush(*c);
            if (n < 0) return n;
            frame = next;
        }
        const int n = psx_flush(*c);
        return n < 0 ? n : 0;
    }
    if (c->kind != VMC_KIND_PS2) return MC_ERR_EXISTS;
    Lookup r;
    if (lookup(*c, inner, r) < 0 || !(r.entry.mode & MODE_EXISTS)) return MC_ERR_EXISTS;
    if (r.page == rootPage(*c) || std::strcmp(r.entry.name, ".") == 0 || std::strcmp(r.entry.name, "..") == 0)
        return ERR_IO;
    // A folder with entries would take them along without freeing their clusters; one
    // that cannot be read whole is not known to be empty.
    if (r.entry.mode & MODE_DIR) {
        const int has = folderHasEntries(*c, r.entry);
        if (has != 0) return has > 0 ? ERR_NOT_EMPTY : has;
    }
    // The entry goes first, the clusters after: an interruption between leaves them lost.
    CardEntry e = r.entry;
    e.mode = static_cast<uint16_t>(e.mode & ~MODE_EXISTS);
    int n = writeEntry(*c, static_cast<uint32_t>(r.page), e);
    if (n >= 0) n = vmc_dir_flush(*c);
    if (n >= 0 && e.cluster != NO_CLUSTER) n = freeChain(*c, e.cluster);
    if (n >= 0) n = vmc_fat_flush(*c);
    if (n >= 0) n = vmc_medium_flush(*c);
    return n < 0 ? n : 0;
}

}  // namespace

int vmc_remove(const char* path) { return removeEntry(path, "vmc_remove", false); }
int vmc_rmdir(const char* path) { return removeEntry(path, "vmc_rmdir", true); }

int vmc_rename(int card, const char* oldName, const char* newName) {
    platform::dbgprintf("vmc_rename: called vmc%d:%s to %s\n", card, oldName, newName);
    VmcCard* c = vmc_card(card);
    if (!c) return -1;
    if (c->readonly) return refused(*c, ERR_IO);
    if (c->kind != VMC_KIND_PS2) return -1;
    Lookup from, to;
    if (lookup(*c, oldName, from) < 0 || !(from.entry.mode & MODE_EXISTS) || from.page == rootPage(*c)) return -1;
    const int found = lookup(*c, newName, to);
    if (found == 0 && (to.entry.mode & MODE_EXISTS)) return -1;
    if (found < 0 && (found != MC_ERR_EXISTS || !to.inFolder)) return -1;
    CardEntry e = from.entry;
    if (!std::strchr(newName, '/')) return MC_ERR_EXISTS;
    if (!lastComponent(newName, e.name)) return ERR_NAMETOOLONG;
    int n;
    if (found != 0) {
        if (to.dirPage != from.dirPage) {
            platform::dbgprintf("vmc_rename: todo... (move entry)");
            return ERR_IO;
        }
        n = writeEntry(*c, static_cast<uint32_t>(from.page), e);
    } else {
        // Over a deleted entry of the wanted name, possibly in another folder.
        if (to.dirPage == static_cast<uint32_t>(from.page)) return MC_ERR_EXISTS;
        CardEntry gone = from.entry;
        gone.mode = static_cast<uint16_t>(gone.mode & ~MODE_EXISTS);
        n = writeEntry(*c, static_cast<uint32_t>(from.page), gone);
        if (n >= 0) n = vmc_dir_flush(*c);
        if (n >= 0) n = writeEntry(*c, static_cast<uint32_t>(to.page), e);
        if (n >= 0 && (e.mode & MODE_DIR) && e.cluster < c->layout.allocCount) {
            // The moved folder's "." says where its entry now lies.
            uint8_t raw[kEntryDataBytes];
            const uint32_t dotPage = vmc_entry_page(*c, e.cluster, 0);
            if (vmc_read_entry(*c, dotPage, raw) >= 0) {
                CardEntry dot;
                card_entry_decode(raw, dot);
                dot.cluster = to.dirCluster;
                dot.dirEntry = to.index;
                if (vmc_dir_flush(*c) >= 0) n = writeEntry(*c, dotPage, dot);
            }
        }
    }
    if (n >= 0) n = vmc_dir_flush(*c);
    if (n >= 0) n = vmc_medium_flush(*c);
    return n < 0 ? n : 0;
}

int vmc_replace(int card, const char* from, const char* to) {
    platform::dbgprintf("vmc_replace: called vmc%d:%s over %s\n", card, from, to);
    VmcCard* c = vmc_card(card);
    if (!c) return -1;
    if (c->readonly) return refused(*c, ERR_IO);
    if (c->kind != VMC_KIND_PS2) return -1;
    Lookup source, target;
    if (lookup(*c, from, source) < 0 || !(source.entry.mode & MODE_EXISTS)) return -1;
    const int found = lookup(*c, to, target);
    // Nothing of that name to replace: an ordinary rename.
    if (found == MC_ERR_EXISTS || (found == 0 && !(target.entry.mode & MODE_EXISTS))) return vmc_rename(card, from, to);
    if (found < 0) return found;
    if ((source.entry.mode & MODE_DIR) || (target.entry.mode & MODE_DIR)) return ERR_ISDIR;
    if (source.dirPage != target.dirPage || source.page == target.page) return ERR_INVAL;
    // Whatever is pending goes first, so the writes below land in this order: the new
    // file's own entry leaves (its clusters only look lost), then the old entry takes the
    // new chain in one write, then the old chain is freed. An interruption at any point
    // leaves the old file or the new one whole under the name, never neither.
    int n = vmc_fat_flush(*c);
    if (n >= 0) n = vmc_dir_flush(*c);
    if (n < 0) return n;
    CardEntry gone = source.entry;
    gone.mode = static_cast<uint16_t>(gone.mode & ~MODE_EXISTS);
    n = writeEntry(*c, static_cast<uint32_t>(source.page), gone);
    if (n >= 0) n = vmc_dir_flush(*c);
    if (n < 0) return n;
    CardEntry e = source.entry;
    std::memcpy(e.name, target.entry.name, sizeof e.name);
    n = writeEntry(*c, static_cast<uint32_t>(target.page), e);
    if (n >= 0) n = vmc_dir_flush(*c);
    if (n < 0) return n;
    if (target.entry.cluster != NO_CLUSTER) n = freeChain(*c, target.entry.cluster);
    if (n >= 0) n = vmc_fat_flush(*c);
    if (n >= 0) n = vmc_medium_flush(*c);
    return n < 0 ? n : 0;
}

int vmcSetFileInfo(int card, const char* path, const platform::McTableEntry* info, int flags) {
    if (card < 0 || card >= kVmcSlots) return -1;
    VmcCard* c = vmc_card(card);
    if (!c) return -1;
    if (c->readonly) return refused(*c, ERR_IO);
    auto logTime = [](const char* label, const platform::DateTime& t) {
        platform::dbgprintf("vmcSetFileInfo: %s %04d/%02d/%02d %02d:%02d:%02d\n", label, t.year, t.month, t.day,
                            t.hour, t.minute, t.second);
    };
    if (c->kind == VMC_KIND_PSX) {
        char name[24];
        if (!psxName(path, name)) return -1;
        const int frame = psxFind(*c, name, nullptr);
        if (frame < 0) return -1;
        VmcFd* open = nullptr;
        for (auto& d : g_fd)
            if (d.n == card && !d.isDir && d.page == static_cast<uint32_t>(frame) && (d.flag & O_WRITE)) open = &d;
        uint8_t f[kPsxFrameBytes];
        if (psx_readframe(*c, f, frame) != kPsxFrameBytes) return ERR_IO;
        bool changed = false;
        if (flags & 0x04) {
            putLe32(f + kPsxExactSize, info->fileSizeByte);
            if (open) {
                open->size = info->fileSizeByte;
                open->flag |= O_TRUNCATE;
                open->modified = true;
            }
            changed = true;
        }
        if (flags & 0x08) {
            card_time_put(f + kPsxCreated, info->created);
            if (open) open->entry.created = info->created, open->modified = true;
            changed = true;
        }
        if (flags & 0x20) {
            card_time_put(f + kPsxModified, info->modified);
            if (open) open->entry.modified = info->modified, open->modified = true;
            changed = true;
        }
        if (changed) {
            f[kPsxExtended] = 1;
            int n = psx_writeframe(*c, f, frame);
            if (n >= 0) n = psx_flush(*c);
            if (n < 0) return n;
        }
        return 0;
    }
    Lookup r;
    if (lookup(*c, path, r) < 0) return -1;
    VmcFd* open = nullptr;
    for (int i = 0; i < kDescriptors && !open; ++i) {
        VmcFd& d = g_fd[i];
        if (d.n < 0) continue;
        platform::dbgprintf("vmcfd[%2d]:.n=%2d, .page=%6d, .cluster=%6d, .flag=%04x\n", i, d.n,
                            static_cast<int>(d.page), static_cast<int>(d.cluster), d.flag);
        if (d.n == card && !d.isDir && d.page == static_cast<uint32_t>(r.page) && (d.flag & O_WRITE)) {
            platform::dbgprintf("vmcSetFileInfo: fd %d page %d\n", i, static_cast<int>(d.page));
            open = &d;
        }
    }
    CardEntry e = r.entry;
    const uint32_t oldLength = e.length;
    bool changed = false;
    if (flags & 0x01) {
        // The kind bits stay: a file cannot become a folder or vanish by its mode.
        constexpr uint16_t kKind = MODE_EXISTS | MODE_DIR | MODE_FILE;
        e.mode = static_cast<uint16_t>((e.mode & kKind) | (info->attrFile & ~kKind));
        if (open) open->entry.mode = e.mode, open->modified = true;
        changed = true;
    }
    if ((flags & 0x04) && !(e.mode & MODE_DIR)) {
        // A size beyond the clusters the file owns would claim clusters it does not have.
        const uint64_t cb = c->layout.clusterBytes;
        uint64_t owned = 0;
        uint32_t cl = e.cluster;
        if (cl != NO_CLUSTER) {
            uint32_t v;
            if (cl < c->layout.allocCount && vmc_fat_get(*c, cl, &v) && (v & FAT_USED)) {
                owned = 1;
                while (owned * cb < info->fileSizeByte && nextCluster(*c, cl, &cl)) ++owned;
            }
        }
        if (info->fileSizeByte > owned * cb && !open) return ERR_INVAL;
        e.length = info->fileSizeByte;
        if (open) {
            open->size = info->fileSizeByte;
            open->entry.length = e.length;
            open->flag |= O_TRUNCATE;
            open->modified = true;
        }
        changed = true;
    }
    if (flags & 0x08) {
        e.created = info->created;
        logTime("created ", e.created);
        if (open) open->entry.created = e.created, open->modified = true;
        changed = true;
    }
    if (flags & 0x20) {
        e.modified = info->modified;
        logTime("modified", e.modified);
        if (open) open->entry.modified = e.modified, open->modified = true;
        changed = true;
    }
    if (changed) {
        const uint64_t cb = c->layout.clusterBytes;
        const bool shorter = !(e.mode & MODE_DIR) && e.length < oldLength && !open;
        const uint64_t keep = (uint64_t{e.length} + cb - 1) / cb;
        uint32_t last = NO_CLUSTER, cutFrom = NO_CLUSTER;
        if (shorter && e.cluster != NO_CLUSTER) {
            if (keep == 0) {
                cutFrom = e.cluster;
                e.cluster = NO_CLUSTER;
            } else {
                last = e.cluster;
                for (uint64_t i = 1; i < keep && nextCluster(*c, last, &last); ++i) {}
                uint32_t next;
                if (nextCluster(*c, last, &next)) cutFrom = next;
            }
        }
        int n = writeEntry(*c, static_cast<uint32_t>(r.page), e);
        if (n >= 0) n = vmc_dir_flush(*c);
        if (n < 0) return n;
        if (cutFrom != NO_CLUSTER) {
            if (last != NO_CLUSTER) n = vmc_fat_set(*c, last, FAT_END);
            if (n >= 0) n = freeChain(*c, cutFrom);
            if (n >= 0) n = vmc_fat_flush(*c);
        }
        if (n >= 0) n = vmc_medium_flush(*c);
        if (n < 0) return n;
    }
    platform::dbgprintf("vmcSetFileInfo: page name %s mode %04x cluster %d length %d \n", e.name, e.mode,
                        static_cast<int>(e.cluster), static_cast<int>(e.length));
    return 0;
}

}  // namespace koru
