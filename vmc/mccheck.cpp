// Card image checker and repairer.
#include "vmc/mccheck.h"

#include "core/bytes.h"
#include "core/errors.h"
#include "vmc/card_layout.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace koru {

namespace {

// Owner values: kNobody means no chain has claimed the cluster, kSurplus means it lies past its
// file's size, and any value of 0 or above is an object id (0 is the top folder).
constexpr int32_t kNobody = -1;
constexpr int32_t kSurplus = -2;   // in use past the end of its file's size

// A folder waiting on the walk stack, with what is needed to check its "." entry and to build its
// children's paths.
struct Folder {
    uint32_t cluster;
    uint32_t count;
    uint32_t ownPage;         // entry page holding its count (top folder: its ".")
    bool root;
    uint32_t parentCluster;
    uint32_t index;           // its index in the parent
    std::string path;
};

// run reads the layout and the allocation table, walks every folder, claims each chain for its
// owner, and then counts free and lost clusters. Repairs are only recorded in newFat_ and
// newEntries_; the input is never written. writeRepair must follow run: it copies the input and
// applies those maps to the copy.
class Checker {
public:
    Checker(Medium& m, McCheckReport& r) : medium_(m), report_(r) {}

    bool run() {
        const char* why = "";
        if (!card_layout_read(medium_, l_, &why)) {
            problem("superblock: %s", why);
            return false;
        }
        report_.allocCount = l_.allocCount;
        report_.clusterBytes = l_.clusterBytes;
        // Entry pages per cluster: 1024 / 512 = 2 on standard cards. Entry numbers below count
        // from the start of the allocatable area.
        perCluster_ = l_.clusterBytes / kEntryBytes;
        if (!readFat()) return false;
        report_.readable = true;
        owner_.assign(l_.allocCount, kNobody);
        walkTree();
        for (uint32_t c = 0; c < l_.allocCount; ++c) {
            // Any cluster without FAT_USED is free, whatever its link bits hold.
            if (!(fat_[c] & FAT_USED)) {
                ++report_.freeClusters;
                continue;
            }
            if (owner_[c] == kNobody) {
                ++report_.lost;
                ++lostHere_;
                // A lost cluster is freed by clearing only FAT_USED, so its link bits stay as they
                // were.
                newFat_[c] = fat_[c] & ~FAT_USED;
            }
        }
        // report_.lost also includes surplus clusters from claim. This message counts only the
        // clusters that no chain reached.
        if (lostHere_ > 0) problem("%u lost clusters (in use, owned by no file)", lostHere_);
        return true;
    }

    int writeRepair(Medium& out) {
        // Copy, then patch the pages that change.
        const int64_t size = medium_.size();
        // The output must be exactly as long as the input. The whole input is copied in 64 KiB
        // pieces before any patching.
        if (out.size() != size) return ERR_INVAL;
        std::vector<uint8_t> chunk(1 << 16);
        for (int64_t at = 0; at < size;) {
            const int n = static_cast<int>(size - at < int64_t(chunk.size()) ? size - at : int64_t(chunk.size()));
            if (medium_.readAt(at, chunk.data(), n) != n) return ERR_IO;
            const int w = out.writeAt(at, chunk.data(), n);
            if (w != n) return w < 0 ? w : ERR_IO;
            at += n;
        }
        // After a failed run, the output is a plain copy with no repairs.
        if (!report_.readable) return 0;
        // Allocation-table pages.
        std::map<uint32_t, bool> pages;   // absolute pages of the table that change
        // The map collects each changed table page once, however many of its words change.
        for (const auto& [cluster, value] : newFat_) {
            (void)value;
            pages[fatPage(cluster)] = true;
        }
        const uint32_t wordsPerPage = l_.pageLength / 4;
        uint8_t page[512];
        for (const auto& [abs, unused] : pages) {
            (void)unused;
            // The first allocatable cluster this page describes, as recorded by readFat. The page
            // is read from the input and its changed words are patched in. card_write_page then
            // recomputes the ECC.
            const uint32_t first = firstCluster_.at(abs);
            if (card_read_page(medium_, l_, abs, page) != static_cast<int>(l_.pageLength)) return ERR_IO;
            for (uint32_t w = 0; w < wordsPerPage; ++w) {
                auto it = newFat_.find(first + w);
                if (it != newFat_.end()) putLe32(page + 4 * w, it->second);
            }
            const int n = card_write_page(out, l_, abs, page);
            if (n < 0) return n;
        }
        // Entry pages count from the allocatable area, so allocOffset * perCluster_ makes them
        // absolute. Everything past the 96 encoded bytes of the page is written as zero.
        for (const auto& [entryPage, entry] : newEntries_) {
            std::memset(page, 0, sizeof page);
            card_entry_encode(entry, page);
            const int n = card_write_page(out, l_, entryPage + l_.allocOffset * perCluster_, page);
            if (n < 0) return n;
        }
        return out.flush();
    }

private:
    void problem(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        note(format, args);
        va_end(args);
    }
    // Like problem, but also counts toward report_.damage. Messages longer than 511 characters are
    // truncated.
    void damage(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        note(format, args);
        va_end(args);
        ++report_.damage;
    }
    void note(const char* format, va_list args) __attribute__((format(printf, 2, 0))) {
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        report_.problems.emplace_back(line);
    }

    // Fails unless every page of the cluster is read in full.
    bool readCluster(uint32_t absolute, std::vector<uint8_t>& out) {
        out.assign(l_.clusterBytes, 0);
        for (uint32_t i = 0; i < l_.pagesPerCluster; ++i)
            if (card_read_page(medium_, l_, absolute * l_.pagesPerCluster + i, out.data() + i * l_.pageLength) !=
                static_cast<int>(l_.pageLength))
                return false;
        return true;
    }

    // A new indirect cluster is read every epc table clusters. Each table cluster must lie past
    // the first erase block, inside the file and outside the allocatable area. Any failure stops
    // the check with readable left false.
    bool readFat() {
        const uint32_t epc = l_.entriesPerCluster;
        const uint32_t fatClusters = (l_.allocCount + epc - 1) / epc;
        const int64_t fileClusters = medium_.size() / (int64_t{l_.rawPage} * l_.pagesPerCluster);
        fat_.assign(l_.allocCount, FAT_END);
        std::vector<uint8_t> ifc, table;
        for (uint32_t k = 0; k < fatClusters; ++k) {
            if (k % epc == 0 && !readCluster(l_.ifc[k / epc], ifc)) {
                damage("indirect table cluster %u cannot be read", l_.ifc[k / epc]);
                return false;
            }
            const uint32_t at = le32(ifc.data() + 4 * (k % epc));
            if (at < l_.pagesPerBlock / l_.pagesPerCluster || at >= fileClusters ||
                (at >= l_.allocOffset && at < l_.allocOffset + l_.allocCount) || !readCluster(at, table)) {
                damage("allocation table cluster %u lies at a bad place (%u)", k, at);
                return false;
            }
            for (uint32_t p = 0; p < l_.pagesPerCluster; ++p)
                firstCluster_[at * l_.pagesPerCluster + p] = k * epc + p * (l_.pageLength / 4);
            fatAt_.push_back(at);
            for (uint32_t w = 0; w < epc && k * epc + w < l_.allocCount; ++w) fat_[k * epc + w] = le32(table.data() + 4 * w);
        }
        return true;
    }

    // For cluster 300 with 256 words a cluster: table cluster 1, word 44, which is page 0 of the
    // cluster at fatAt_[1].
    uint32_t fatPage(uint32_t cluster) const {
        const uint32_t k = cluster / l_.entriesPerCluster;
        const uint32_t word = cluster % l_.entriesPerCluster;
        return fatAt_[k] * l_.pagesPerCluster + word / (l_.pageLength / 4);
    }

    // Claims the chain from `first` for object `id`: `need` clusters hold its data, the
    // rest are surplus. Returns the clusters of data it really has.
    uint32_t claim(uint32_t first, uint32_t need, int32_t id, const std::string& what) {
        // Follows links (the table word without FAT_USED) until FAT_END. Every visited cluster
        // gets an owner, so a loop back into the chain shows up as cross-linked and ends the walk.
        // Example: with need 2 and a chain A, B, C ending at C, A and B are owned, B becomes the
        // new end and C is freed as surplus; the call returns 2. With need 0, the very first
        // cluster is already surplus.
        uint32_t have = 0;
        uint32_t c = first;
        uint32_t previous = NO_CLUSTER;
        bool surplus = false;
        while (true) {
            const char* broken = nullptr;
            if (c >= l_.allocCount) broken = "links past the card";
            else if (!(fat_[c] & FAT_USED)) broken = "runs into a free cluster";
            else if (owner_[c] != kNobody) broken = "is cross-linked with another chain";
            if (broken) {
                if (!surplus) damage("%s: chain %s at cluster %u after %u of %u clusters", what.c_str(), broken, c, have, need);
                else damage("%s: chain past its size %s at cluster %u", what.c_str(), broken, c);
                // The chain is ended at the last good cluster. The offending cluster keeps its own
                // table word.
                cut(previous);
                return have;
            }
            if (have == need && !surplus) {
                surplus = true;
                cut(previous);
            }
            if (surplus) {
                owner_[c] = kSurplus;
                ++report_.lost;
                ++surplusHere_;
                newFat_[c] = fat_[c] & ~FAT_USED;
            } else {
                owner_[c] = id;
                ++have;
            }
            if (fat_[c] == FAT_END) {
                if (have < need) damage("%s: chain ends after %u of %u clusters", what.c_str(), have, need);
                return have;
            }
            previous = c;
            c = fat_[c] & ~FAT_USED;
        }
    }

    // Ends a chain at `last` (nothing when the chain is empty).
    void cut(uint32_t last) {
        if (last != NO_CLUSTER) newFat_[last] = FAT_END;
    }

    // A pending repair of the page replaces what was read, so later steps see corrected entries.
    bool readEntry(uint32_t entryPage, CardEntry& e) {
        uint8_t page[512];
        if (card_read_page(medium_, l_, entryPage + l_.allocOffset * perCluster_, page) != static_cast<int>(l_.pageLength))
            return false;
        card_entry_decode(page, e);
        auto it = newEntries_.find(entryPage);
        if (it != newEntries_.end()) e = it->second;
        return true;
    }

    // Replaces any earlier repair of the same page.
    CardEntry& change(uint32_t entryPage, const CardEntry& e) { return newEntries_[entryPage] = e; }

    // Checks a file's or folder's chain against its size; corrects the entry when needed.
    uint32_t checkChain(uint32_t entryPage, CardEntry e, bool folder, int32_t id, const std::string& path) {
        // Folder lengths count 512-byte entries: a folder of 5 entries needs 2560 bytes, so 3
        // clusters of 1024 bytes. A file of length 0 without clusters needs no change.
        const uint64_t unit = folder ? kEntryBytes : 1;
        const uint64_t bytes = uint64_t{e.length} * unit;
        const uint32_t need = static_cast<uint32_t>((bytes + l_.clusterBytes - 1) / l_.clusterBytes);
        surplusHere_ = 0;
        if (e.cluster == NO_CLUSTER && !folder) {
            if (need > 0) {
                damage("%s: size %u but no clusters", path.c_str(), e.length);
                e.length = 0;
                change(entryPage, e);
            }
            return 0;
        }
        const uint32_t have = claim(e.cluster, need, id, path);
        if (surplusHere_ > 0) problem("%s: %u lost clusters past its size", path.c_str(), surplusHere_);
        if (need == 0 && !folder) {
            e.cluster = NO_CLUSTER;
            change(entryPage, e);
        }
        if (have < need) {
            // The length is cut to what the claimed clusters can hold. For a 3000-byte file with 2
            // clusters of 1024 bytes, it becomes 2048.
            const uint64_t fits = uint64_t{have} * l_.clusterBytes / unit;
            if (have == 0 && !folder) e.cluster = NO_CLUSTER;
            e.length = static_cast<uint32_t>(fits < e.length ? fits : e.length);
            change(entryPage, e);
        }
        return have;
    }

    void walkTree() {
        std::vector<Folder> stack;
        CardEntry dot;
        // The walk is depth-first, using an explicit stack. The top folder's chain is claimed
        // first, with id 0.
        const uint32_t rootPage = l_.rootCluster * perCluster_;
        if (!readEntry(rootPage, dot)) {
            damage("top folder cannot be read");
            return;
        }
        const uint32_t have = checkChain(rootPage, dot, true, 0, "/");
        // The walk uses the corrected length, if checkChain shortened the top folder.
        dot = newEntries_.count(rootPage) ? newEntries_[rootPage] : dot;
        stack.push_back({l_.rootCluster, dot.length, rootPage, true, 0, 0, ""});
        (void)have;
        int32_t nextId = 1;
        while (!stack.empty()) {
            const Folder f = stack.back();
            stack.pop_back();
            ++report_.folders;
            uint32_t cluster = f.cluster;
            for (uint32_t i = 0; i < f.count; ++i) {
                // Moves to the next cluster after every perCluster_ entries. The count was already
                // limited to the clusters claim accepted, so these links were checked.
                if (i > 0 && i % perCluster_ == 0) cluster = fat_[cluster] & ~FAT_USED;   // checked by claim
                const uint32_t page = cluster * perCluster_ + i % perCluster_;
                CardEntry e;
                if (!readEntry(page, e)) break;
                const std::string path = f.path + "/" + e.name;
                if (i == 0) {
                    if (std::strcmp(e.name, ".") != 0 || !(e.mode & MODE_DIR)) {
                        damage("%s/: first entry is not \".\"", f.path.c_str());
                    } else if (!f.root && (e.cluster != f.parentCluster || e.dirEntry != f.index)) {
                        damage("%s/: \".\" names cluster %u entry %u, not %u entry %u", f.path.c_str(), e.cluster,
                               e.dirEntry, f.parentCluster, f.index);
                        e.cluster = f.parentCluster;
                        e.dirEntry = f.index;
                        change(page, e);
                    }
                    continue;
                }
                if (i == 1) {
                    if (std::strcmp(e.name, "..") != 0) damage("%s/: second entry is not \"..\"", f.path.c_str());
                    continue;
                }
                // Entries without MODE_EXISTS are skipped and get no id.
                if (!(e.mode & MODE_EXISTS)) continue;
                const int32_t id = nextId++;
                if (e.mode & MODE_DIR) {
                    // A folder that cannot be walked is marked as not existing. Its clusters then
                    // stay unclaimed and are freed as lost at the end of run.
                    if (e.cluster >= l_.allocCount || e.length < 2) {
                        damage("%s: folder with cluster %u and %u entries", path.c_str(), e.cluster, e.length);
                        e.mode = static_cast<uint16_t>(e.mode & ~MODE_EXISTS);
                        change(page, e);
                        continue;
                    }
                    checkChain(page, e, true, id, path);
                    if (newEntries_.count(page)) e = newEntries_[page];
                    // A folder shortened below its "." and ".." entries is also marked as not
                    // existing.
                    if (e.length >= 2) stack.push_back({e.cluster, e.length, page, false, f.cluster, i, path});
                    else {
                        e.mode = static_cast<uint16_t>(e.mode & ~MODE_EXISTS);
                        change(page, e);
                    }
                } else {
                    ++report_.files;
                    checkChain(page, e, false, id, path);
                }
            }
        }
    }

    Medium& medium_;
    McCheckReport& report_;
    CardLayout l_{};
    // Replaced in run by the value the layout gives.
    uint32_t perCluster_ = 2;
    std::vector<uint32_t> fat_;
    std::vector<int32_t> owner_;
    std::vector<uint32_t> fatAt_;                  // absolute cluster of each table cluster
    std::map<uint32_t, uint32_t> firstCluster_;    // table page -> first cluster it describes
    // Keyed by allocatable cluster: the new table word for each repaired cluster.
    std::map<uint32_t, uint32_t> newFat_;          // repairs of the table
    std::map<uint32_t, CardEntry> newEntries_;     // repairs of entries, by entry page
    // Reset by each checkChain call, so it counts surplus clusters for one chain at a time.
    uint32_t surplusHere_ = 0;
    uint32_t lostHere_ = 0;
};

}  // namespace

int mccheck(Medium& image, McCheckReport& report, Medium* repair) {
    // run's result is not checked here. When run fails, a requested repair still writes a plain
    // copy. The return value is 1 when the report is not clean, 0 when it is, and negative only
    // when writing the repair fails.
    report = {};
    Checker checker(image, report);
    checker.run();
    if (repair) {
        const int r = checker.writeRepair(*repair);
        if (r < 0) return r;
    }
    return report.clean() ? 0 : 1;
}

}  // namespace koru
