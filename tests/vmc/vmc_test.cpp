// Card-image file system on images built in memory: mount, files and folders, the
// allocation table and its caches, PS1 images, full and read-only cards, damaged images.
#include "vmc/vmc.h"

#include "core/bytes.h"
#include "core/errors.h"
#include "platform/host/host.h"
#include "vmc/card_layout.h"
#include "vmc/mccheck.h"
#include "tests/support/card_image.h"
#include "tests/support/host_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace koru {
namespace {

using namespace test;
// Short names for the open flags, so the many open and put calls below each fit on one line.
constexpr int RD = platform::FIO_O_RDONLY;
constexpr int WR = platform::FIO_O_WRONLY;
constexpr int RW = platform::FIO_O_RDWR;
constexpr int CREATE = platform::FIO_O_CREAT;
constexpr int TRUNC = platform::FIO_O_TRUNC;
// Relative page p of the allocatable area lies (kAlloc8 * 2 + p) raw pages from the start of the
// image, at two pages a cluster; entryAt and the hand-made offsets in the tests below rely on
// this.
constexpr uint32_t kAlloc8 = 41;   // first allocatable cluster of an 8 MB card

// A medium that refuses exactly one write, the `refuse`-th from 0 (answering an error or
// writing nothing), and can be told to fail every read of a range of bytes.
class RefusingMedium final : public Medium {
public:
    // refuse is compared with the count of writes made so far. A value of 0 refuses the very first
    // write, and -1 never matches, which leaves a medium that only counts writes. With
    // writeNothing set, the refused write answers 0 bytes instead of ERR_IO.
    RefusingMedium(Medium& inner, int64_t refuse, bool writeNothing = false)
        : inner_(inner), refuse_(refuse), writeNothing_(writeNothing) {}
    int64_t size() override { return inner_.size(); }
    int readAt(int64_t offset, void* buffer, int length) override {
        // Fails any read that overlaps [failReadFrom, failReadEnd) at all. With both bounds left
        // at 0, no read at a non-negative offset matches, so every read passes through.
        if (offset < failReadEnd && offset + length > failReadFrom) return ERR_IO;
        return inner_.readAt(offset, buffer, length);
    }
    int writeAt(int64_t offset, const void* buffer, int length) override {
        // The post-increment also counts the refused write, so after a run `writes` equals the
        // number of writeAt calls. The refused-write test uses that count to size its loop over k.
        if (writes++ == refuse_) return writeNothing_ ? 0 : ERR_IO;
        return inner_.writeAt(offset, buffer, length);
    }
    bool writable() const override { return inner_.writable(); }

    // Public, so a test can read the write count after a change and set the failing read range
    // once the card is mounted.
    int64_t writes = 0;
    int64_t failReadFrom = 0, failReadEnd = 0;

private:
    Medium& inner_;
    int64_t refuse_;
    bool writeNothing_;
};

// Fixture for the in-memory card tests. It starts the card layer for each test. Its helpers reach
// files through vmc paths and also read allocation words and entries straight from the image
// bytes, so one test can check both what the calls answer and what lands in the image.
class Vmc : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        vmc_init();
    }
    void TearDown() override {
        // The tests' media are gone by now: forget the cards without writing.
        vmc_finish();
        HostFixture::TearDown();
    }

    // Writes the data with a single vmc_write and then closes. It answers the write's error first,
    // then the close's error, and otherwise the byte count. An empty string skips the write, so
    // creating or truncating a file alone answers 0.
    static int put(const std::string& path, const std::string& data, int flags = WR | CREATE | TRUNC) {
        const int fd = vmc_open(path.c_str(), flags);
        if (fd < 0) return fd;
        const int n = data.empty() ? 0 : vmc_write(fd, data.data(), static_cast<int>(data.size()));
        const int c = vmc_fclose(fd);
        return n < 0 ? n : c < 0 ? c : n;
    }
    // Reads a whole file in 3000-byte pieces until vmc_read answers 0 or an error. A file that
    // will not open gives "<missing>", which no test data equals, so a missing file and an empty
    // one stay apart.
    static std::string get(const std::string& path) {
        const int fd = vmc_open(path.c_str(), RD);
        if (fd < 0) return "<missing>";
        std::string out;
        char buffer[3000];
        int n;
        while ((n = vmc_read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        vmc_fclose(fd);
        return out;
    }
    // Names come in the order vmc_dread gives them, with "." and ".." included for PS2 folders. A
    // folder that will not open gives {"<missing>"}.
    static std::vector<std::string> list(const std::string& path) {
        std::vector<std::string> names;
        const int fd = vmc_dopen(path.c_str());
        if (fd < 0) return {"<missing>"};
        platform::DirRecord r;
        while (vmc_dread(fd, &r) > 0) names.emplace_back(r.name);
        vmc_dclose(fd);
        return names;
    }
    static std::string pattern(size_t n, uint32_t seed) {
        std::string s(n, '\0');
        // The i*131 term alone repeats every 256 bytes. Adding i >> 10 shifts it once per 1024
        // bytes, so each cluster's bytes differ and a cluster read from the wrong place shows up.
        // The seed keeps the files of one test apart.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 10)) & 0xFF);
        return s;
    }
    static McCheckReport check(Medium& m) {
        McCheckReport r;
        mccheck(m, r);
        return r;
    }
    // Joins the checker's problems one per line, for assertion messages.
    static std::string problems(const McCheckReport& r) {
        std::string s;
        for (const auto& p : r.problems) s += p + "\n";
        return s;
    }
    // Allocation-table word of relative cluster `c` straight from the image bytes.
    static uint32_t fatWord(const std::vector<uint8_t>& image, uint32_t c, bool spare = true) {
        // Raw page size: 528 when each 512-byte page carries its spare area, 512 when the image
        // has none.
        const int raw = spare ? 528 : 512;
        const uint32_t fatCluster = 9 + c / 256;   // 8 MB layout: table clusters 9..40
        const uint32_t word = c % 256;
        // Each table cluster is two pages of 128 four-byte words, so word / 128 picks the page and
        // word % 128 the word within it. For c = 130: table cluster 9, page 19 overall, byte 19 *
        // 528 + 2 * 4 = 10040.
        const int64_t at = int64_t{fatCluster * 2 + word / 128} * raw + (word % 128) * 4;
        return le32(image.data() + at);
    }
    static CardEntry entryAt(const std::vector<uint8_t>& image, uint32_t relativePage, bool spare = true) {
        const int raw = spare ? 528 : 512;
        CardEntry e;
        // Entries take one page each, so relative page p of the allocatable area is the entry
        // read. entryOf passes p = cluster * 2 + slot.
        card_entry_decode(image.data() + int64_t{kAlloc8 * 2 + relativePage} * raw, e);
        return e;
    }
    // Entry `index` of the folder whose chain starts at `cluster` (two entries a cluster).
    static CardEntry entryOf(const std::vector<uint8_t>& image, uint32_t cluster, uint32_t index) {
        // Follows index / 2 links of the folder's chain, stripping FAT_USED from each word to get
        // the next cluster. Index 2 takes one step to the chain's second cluster and reads its
        // first page.
        for (uint32_t i = 0; i < index / 2; ++i) cluster = fatWord(image, cluster) & ~FAT_USED;
        return entryAt(image, cluster * 2 + index % 2);
    }
};

TEST_F(Vmc, FormattedCardsMountWithAndWithoutSpareAreas) {
    for (bool spare : {true, false}) {
        SCOPED_TRACE(spare ? "spare" : "plain");
        MemoryMedium m(formattedCard(8192, spare));
        host::clearLog();
        ASSERT_EQ(mountCard(0, m), 0);
        // The mount logs the page size it found, which tells the two formats apart.
        EXPECT_NE(log().find(spare ? "pagesize:        528 bytes" : "pagesize:        512 bytes"), std::string::npos);
        EXPECT_EQ(list("vmc0:/"), (std::vector<std::string>{".", ".."}));
        EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), 8134);
        // Any ioctl code other than VMC_IOCTL_FREE is refused with ERR_INVAL; after umount the
        // free ioctl on the slot answers -1.
        EXPECT_EQ(vmc_ioctl(0, 1, 0), ERR_INVAL);
        EXPECT_TRUE(check(m).clean()) << problems(check(m));
        EXPECT_EQ(vmc_umount(0), 0);
        EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), -1);
    }
}

TEST_F(Vmc, FilesAllocateLowestClustersAndReadBack) {
    MemoryMedium m(formattedCard());
    // CountingMedium records read offsets, so the test can show that a write of a whole cluster is
    // not preceded by a read of that cluster.
    CountingMedium counted(m);
    ASSERT_EQ(mountCard(0, counted), 0);
    ASSERT_EQ(vmc_mkdir("vmc0:/BESLES-12345"), 0);
    // An empty file: an entry, no cluster.
    // The folder's cluster, and a second cluster of the top folder for its entry.
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), 8132);
    ASSERT_EQ(put("vmc0:/BESLES-12345/empty", ""), 0);
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), 8131);   // the folder's second cluster
    // 1024 bytes at 0: exactly one cluster, never read first.
    counted.readOffsets.clear();
    ASSERT_EQ(put("vmc0:/BESLES-12345/one", pattern(1024, 1)), 1024);
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), 8130);
    // Relative cluster 4 is absolute cluster 45, raw page 90, at byte 90 * 528 = 47520. It is the
    // cluster that "one" receives, as fatWord(img, 4) confirms below.
    const int64_t cluster4 = int64_t{(kAlloc8 + 4) * 2} * 528;
    for (int64_t at : counted.readOffsets) EXPECT_NE(at, cluster4);
    // Across a cluster boundary: the chain goes on with the next lowest clusters.
    ASSERT_EQ(put("vmc0:/BESLES-12345/three", pattern(2500, 2)), 2500);
    vmc_umount(0);
    const auto& img = m.bytes();
    // Traced allocation: the save folder takes 1 and the top folder's second cluster takes 2. The
    // save folder's third entry (empty) needs 3, and the data of "one" gets 4. The fifth entry
    // (three) needs folder cluster 5, and its 2500 bytes take 6, 7 and 8.
    EXPECT_EQ(fatWord(img, 0), 2u | FAT_USED);      // the top folder
    EXPECT_EQ(fatWord(img, 1), 3u | FAT_USED);      // the save folder, grown twice
    EXPECT_EQ(fatWord(img, 3), 5u | FAT_USED);
    EXPECT_EQ(fatWord(img, 4), FAT_END);            // "one"
    EXPECT_EQ(fatWord(img, 6), 7u | FAT_USED);      // "three", linked to the next lowest
    EXPECT_EQ(fatWord(img, 7), 8u | FAT_USED);
    EXPECT_EQ(fatWord(img, 8), FAT_END);
    // Mounted again, so the listing and the reads go through a fresh mount of the written bytes.
    ASSERT_EQ(mountCard(0, m), 0);
    EXPECT_EQ(list("vmc0:/BESLES-12345"), (std::vector<std::string>{".", "..", "empty", "one", "three"}));
    EXPECT_EQ(get("vmc0:/BESLES-12345/one"), pattern(1024, 1));
    EXPECT_EQ(get("vmc0:/BESLES-12345/three"), pattern(2500, 2));
    EXPECT_EQ(get("vmc0:/BESLES-12345/empty"), "");
    EXPECT_TRUE(check(m).clean()) << problems(check(m));
    vmc_umount(0);
    // The empty file's entry: exists, length 0, no first cluster.
    const CardEntry folderEntry = entryOf(img, 0, 2);
    EXPECT_EQ(std::string(folderEntry.name), "BESLES-12345");
    // Five entries: ".", "..", empty, one and three.
    EXPECT_EQ(folderEntry.length, 5u);
    const CardEntry empty = entryOf(img, folderEntry.cluster, 2);
    EXPECT_EQ(std::string(empty.name), "empty");
    EXPECT_EQ(empty.mode, MODE_NEW_FILE);
    EXPECT_EQ(empty.cluster, NO_CLUSTER);
}

TEST_F(Vmc, FoldersRecordWhereTheirEntryLies) {
    MemoryMedium m(formattedCard());
    ASSERT_EQ(mountCard(0, m), 0);
    ASSERT_EQ(vmc_mkdir("vmc0:/A"), 0);
    ASSERT_EQ(vmc_mkdir("vmc0:/A/B"), 0);
    EXPECT_EQ(vmc_mkdir("vmc0:/A"), MC_ERR_EXISTS);
    EXPECT_EQ(vmc_mkdir("vmc0:/missing/C"), MC_ERR_EXISTS);
    vmc_umount(0);
    const auto& img = m.bytes();
    const CardEntry a = entryOf(img, 0, 2);
    EXPECT_EQ(a.mode, MODE_NEW_DIR);
    EXPECT_EQ(a.length, 3u);   // ".", ".." and B
    // A folder's "." entry records where the folder's own entry lives: the first cluster of the
    // parent and the entry's index within it.
    const CardEntry dot = entryAt(img, a.cluster * 2);
    EXPECT_EQ(std::string(dot.name), ".");
    EXPECT_EQ(dot.cluster, 0u);      // the top folder's first cluster
    EXPECT_EQ(dot.dirEntry, 2u);     // A is its third entry
    const CardEntry b = entryOf(img, a.cluster, 2);
    const CardEntry bdot = entryAt(img, b.cluster * 2);
    // B's "." points into A, whose third entry B is.
    EXPECT_EQ(bdot.cluster, a.cluster);
    EXPECT_EQ(bdot.dirEntry, 2u);
    EXPECT_EQ(std::string(entryAt(img, b.cluster * 2 + 1).name), "..");
    EXPECT_TRUE(check(m).clean()) << problems(check(m));
}

TEST_F(Vmc, DeletedEntriesAreReusedAndRenamesStayInTheirFolder) {
    MemoryMedium m(formattedCard());
    ASSERT_EQ(mountCard(0, m), 0);
    ASSERT_EQ(vmc_mkdir("vmc0:/A"), 0);
    ASSERT_EQ(vmc_mkdir("vmc0:/B"), 0);
    ASSERT_EQ(put("vmc0:/A/f", pattern(3000, 3)), 3000);
    const int free1 = vmc_ioctl(0, VMC_IOCTL_FREE, 0);
    ASSERT_EQ(vmc_remove("vmc0:/A/f"), 0);
    // The 3000 bytes held three 1024-byte clusters, and the remove frees all of them.
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), free1 + 3);
    EXPECT_EQ(vmc_remove("vmc0:/A/f"), MC_ERR_EXISTS);
    EXPECT_EQ(list("vmc0:/A"), (std::vector<std::string>{".", ".."}));
    // Created again: the same entry page comes back; the folder does not grow.
    ASSERT_EQ(put("vmc0:/A/f", "again"), 5);
    EXPECT_EQ(get("vmc0:/A/f"), "again");
    vmc_umount(0);
    const auto& img = m.bytes();
    const CardEntry a = entryOf(img, 0, 2);
    // Still three entries: the new f reused the deleted slot instead of adding a fourth.
    EXPECT_EQ(a.length, 3u);
    ASSERT_EQ(mountCard(0, m), 0);

    // Within a folder the entry keeps its page; into another folder only over a deleted
    // entry of that name.
    ASSERT_EQ(vmc_rename(0, "/A/f", "/A/g"), 0);
    EXPECT_EQ(list("vmc0:/A"), (std::vector<std::string>{".", "..", "g"}));
    // Moving g into B, where no deleted g exists, is refused. Once g has been made and removed in
    // B, the same rename takes over that deleted entry.
    EXPECT_EQ(vmc_rename(0, "/A/g", "/B/g"), ERR_IO);
    ASSERT_EQ(put("vmc0:/B/g", "old"), 3);
    ASSERT_EQ(vmc_remove("vmc0:/B/g"), 0);
    ASSERT_EQ(vmc_rename(0, "/A/g", "/B/g"), 0);
    EXPECT_EQ(get("vmc0:/B/g"), "again");
    EXPECT_EQ(list("vmc0:/A"), (std::vector<std::string>{".", ".."}));
    const std::string tooLong = "/B/" + std::string(33, 'x');
    EXPECT_EQ(vmc_rename(0, "/B/g", tooLong.c_str()), ERR_NAMETOOLONG);
    // A folder that is not empty stays.
    EXPECT_EQ(vmc_rmdir("vmc0:/B"), -6);
    ASSERT_EQ(vmc_remove("vmc0:/B/g"), 0);
    EXPECT_EQ(vmc_rmdir("vmc0:/B"), 0);
    EXPECT_TRUE(check(m).clean()) << problems(check(m));
}

TEST_F(Vmc, ShorteningAFileFreesItsClusters) {
    MemoryMedium m(formattedCard());
    ASSERT_EQ(mountCard(0, m), 0);
    ASSERT_EQ(put("vmc0:/f", ""), 0);   // its entry takes the top folder's second cluster
    const int empty = vmc_ioctl(0, VMC_IOCTL_FREE, 0);
    ASSERT_EQ(put("vmc0:/f", pattern(10 * 1024, 4)), 10 * 1024);
    // 10 KB is ten 1024-byte clusters.
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), empty - 10);
    // Truncating rewrite, shorter.
    ASSERT_EQ(put("vmc0:/f", pattern(2048, 5)), 2048);
    // The truncating rewrite keeps two clusters and frees the other eight.
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), empty - 2);
    EXPECT_EQ(get("vmc0:/f"), pattern(2048, 5));
    // Set information with a smaller size.
    platform::McTableEntry info{};
    info.fileSizeByte = 100;
    // Flag 0x04 applies fileSizeByte. 100 bytes still need one cluster, so one more cluster is
    // freed and the first 100 bytes remain.
    ASSERT_EQ(vmcSetFileInfo(0, "/f", &info, 0x04), 0);
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), empty - 1);
    EXPECT_EQ(get("vmc0:/f"), pattern(2048, 5).substr(0, 100));
    // A size beyond the clusters it owns is refused.
    info.fileSizeByte = 5000;
    // 5000 bytes would need five clusters, while the file now owns one.
    EXPECT_EQ(vmcSetFileInfo(0, "/f", &info, 0x04), ERR_INVAL);
    // Truncated to nothing: no cluster at all.
    ASSERT_EQ(put("vmc0:/f", ""), 0);
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), empty);
    // Times.
    info.modified = {0, 1, 2, 3, 4, 5, 2031};
    // Flag 0x20 applies the modified time, which is read back below through the stat of the folder
    // listing.
    ASSERT_EQ(vmcSetFileInfo(0, "/f", &info, 0x20), 0);
    const int fd = vmc_dopen("vmc0:/");
    platform::DirRecord r;
    // The loop stops on the record named f, leaving that record in r.
    while (vmc_dread(fd, &r) > 0 && std::strcmp(r.name, "f") != 0) {}
    vmc_dclose(fd);
    EXPECT_EQ(r.stat.mtime.year, 2031);
    // A path with no entry answers -1.
    EXPECT_EQ(vmcSetFileInfo(0, "/nothing", &info, 0x20), -1);
    EXPECT_TRUE(check(m).clean()) << problems(check(m));
}

TEST_F(Vmc, SeeksClampAndReadsStopAtTheEnd) {
    MemoryMedium m(formattedCard());
    ASSERT_EQ(mountCard(0, m), 0);
    ASSERT_EQ(put("vmc0:/f", "hello"), 5);
    const int fd = vmc_open("vmc0:/f", RD);
    ASSERT_GE(fd, 0);
    // Whence 2 counts from the end, 1 from the current place and 0 from the start. -100 from
    // offset 5 clamps to 0. A seek past the end, to 100, is kept, so a read there answers 0 bytes.
    EXPECT_EQ(vmc_lseek(fd, 0, 2), 5);
    EXPECT_EQ(vmc_lseek(fd, -100, 1), 0);
    EXPECT_EQ(vmc_lseek(fd, 100, 0), 100);
    char b[8];
    EXPECT_EQ(vmc_read(fd, b, sizeof b), 0);
    // Whence 7 is none of these values.
    EXPECT_EQ(vmc_lseek(fd, 0, 7), ERR_INVAL);
    EXPECT_EQ(vmc_write(fd, "x", 1), -1);   // opened for reading
    vmc_fclose(fd);
    EXPECT_EQ(vmc_open("vmc0:/none", RD), -1);
    // Slot 3 has no card mounted.
    EXPECT_EQ(vmc_open("vmc3:/f", RD), ERR_IO);
}

TEST_F(Vmc, AFullCardStopsWritesAndStaysConsistent) {
    MemoryMedium m(formattedCard());
    ASSERT_EQ(mountCard(0, m), 0);
    ASSERT_EQ(put("vmc0:/big", ""), 0);   // its entry takes the top folder's second cluster
    const int free0 = vmc_ioctl(0, VMC_IOCTL_FREE, 0);
    // The data is 4096 bytes more than the free space, so the writes must run out.
    const std::string big = pattern(static_cast<size_t>(free0) * 1024 + 4096, 6);
    const int fd = vmc_open("vmc0:/big", WR | CREATE | TRUNC);
    ASSERT_GE(fd, 0);
    host::clearLog();
    int done = 0;
    // Writes go out in 8192-byte pieces until one answers 0 or less. The last successful write may
    // be partial, and the one that fails must answer ERR_NOSPC.
    for (;;) {
        const int n = vmc_write(fd, big.data() + done, 8192);
        if (n <= 0) {
            EXPECT_EQ(n, ERR_NOSPC);
            break;
        }
        done += n;
    }
    // Every free cluster was filled: done equals the free count times 1024.
    EXPECT_EQ(done, free0 * 1024);
    EXPECT_NE(log().find("vmc_getemptycluster: free cluster is nothing"), std::string::npos);
    ASSERT_EQ(vmc_fclose(fd), 0);
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), 0);
    EXPECT_EQ(get("vmc0:/big"), big.substr(0, static_cast<size_t>(done)));
    // mkdir on a full card answers -3, the code that the refused-write test rules out for its
    // failures.
    EXPECT_EQ(vmc_mkdir("vmc0:/more"), -3);
    EXPECT_EQ(put("vmc0:/small", "x"), ERR_NOSPC);
    EXPECT_TRUE(check(m).clean()) << problems(check(m));
    ASSERT_EQ(vmc_remove("vmc0:/big"), 0);
    // Removing big gives back exactly the clusters it took.
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), free0);
    EXPECT_TRUE(check(m).clean()) << problems(check(m));
}

TEST_F(Vmc, ReadOnlyImagesRefuseEveryChange) {
    std::vector<uint8_t> bytes = formattedCard();
    {
        // Builds the image, with one file, on a writable medium first.
        MemoryMedium w(bytes);
        ASSERT_EQ(mountCard(0, w), 0);
        ASSERT_EQ(put("vmc0:/f", "data"), 4);
        vmc_umount(0);
        bytes = w.bytes();
    }
    // The false argument makes the medium not writable. The mount still works, and reads succeed.
    MemoryMedium m(bytes, false);
    ASSERT_EQ(mountCard(0, m), 0);
    EXPECT_EQ(get("vmc0:/f"), "data");
    // Opens for writing answer ERR_INVAL, while mkdir, remove and rename answer ERR_IO.
    EXPECT_EQ(vmc_open("vmc0:/f", WR), ERR_INVAL);
    EXPECT_EQ(vmc_open("vmc0:/g", WR | CREATE), ERR_INVAL);
    EXPECT_EQ(vmc_mkdir("vmc0:/D"), ERR_IO);
    EXPECT_EQ(vmc_remove("vmc0:/f"), ERR_IO);
    EXPECT_EQ(vmc_rename(0, "/f", "/g"), ERR_IO);
    vmc_umount(0);
    // No byte of the image changed.
    EXPECT_EQ(m.bytes(), bytes);
}

TEST_F(Vmc, DamagedImagesAreRefusedAtMount) {
    // Plain 512-byte pages, so a cluster is 1024 bytes and the offsets below are plain byte
    // positions.
    const std::vector<uint8_t> good = formattedCard(8192, false);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"page length 1024", 0x28, 1024, 2},       {"no pages per cluster", 0x2A, 0, 2},
        {"no allocatable clusters", 0x38, 0, 4},   {"allocatable area past the end", 0x38, 0x7FFFFFF0, 4},
        {"top folder outside", 0x3C, 9000, 4},     {"no indirect table", 0x50, 0, 4},
        {"indirect table past the end", 0x50, 0x100000, 4},
        {"allocation offset past the end", 0x34, 0xFFFFFFF0, 4},
        {"top folder without \".\"", size_t{kAlloc8} * 1024 + 0x40, 'X', 1},
    };
    // The last case changes the first byte of the name in the top folder's first entry. Entries
    // start at page kAlloc8 * 2, and the name begins 0x40 bytes into the entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        // width picks a one-byte, a 16-bit or a 32-bit little-endian store.
        if (c.width == 1) bad[c.at] = static_cast<uint8_t>(c.value);
        else if (c.width == 2) putLe16(bad.data() + c.at, static_cast<uint16_t>(c.value));
        else putLe32(bad.data() + c.at, c.value);
        MemoryMedium m(bad);
        // Each damaged field must stop the mount with -1 and make mccheck answer 1.
        EXPECT_EQ(mountCard(0, m), -1);
        McCheckReport r;
        EXPECT_EQ(mccheck(m, r), 1);
    }
    // A table cluster that points into the superblock: the mount works, the file
    // operations fail cleanly.
    std::vector<uint8_t> bad = good;
    putLe32(bad.data() + 8 * 1024, 0);   // indirect word 0 -> cluster 0
    MemoryMedium m(bad);
    ASSERT_EQ(mountCard(0, m), 0);
    // The mount accepts this image, but the write answers an error and the free count is 0.
    EXPECT_LT(put("vmc0:/f", "x"), 0);
    EXPECT_EQ(vmc_ioctl(0, VMC_IOCTL_FREE, 0), 0);
}

// Every change, with each of its writes refused in turn (an error, or nothing written):
// the change answers an error, never success or "card full", and the card stays sound
// with the entry old or new.
TEST_F(Vmc, ARefusedWriteIsAnErrorAndLeavesTheCardSound) {
    const std::string oldG = pattern(5000, 1), newG = pattern(7000, 2);
    // The PS2 image that all non-PS1 cases start from: folders A and E, plus files f, g and t,
    // where t holds what replaces g.
    const std::vector<uint8_t> ps2 = [&] {
        MemoryMedium m(formattedCard());
        mountCard(0, m);
        vmc_mkdir("vmc0:/A");
        vmc_mkdir("vmc0:/E");
        put("vmc0:/A/f", pattern(3000, 3));
        put("vmc0:/g", oldG);
        put("vmc0:/t", newG);
        vmc_umount(0);
        return m.bytes();
    }();
    std::vector<uint8_t> ps1 = psxCard();
    psxAddSave(ps1, 0, "SAVE1", 3, 0x11);
    psxAddSave(ps1, 0, "SAVE2", 1, 0x22);
    const std::string save1(3 * 8192, '\x11');
    auto present = [](const std::vector<std::string>& names, const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    platform::McTableEntry info{};
    info.fileSizeByte = 100;
    info.modified = {0, 1, 2, 3, 4, 5, 2030};
    struct Case {
        const char* what;
        bool psx;
        std::function<int()> change;
        std::function<bool()> oldOrNew;   // on the card mounted again afterwards
    } cases[] = {
        {"mkdir", false, [] { return vmc_mkdir("vmc0:/N"); },
         [&] { return !present(list("vmc0:/"), "N") || list("vmc0:/N") == std::vector<std::string>{".", ".."}; }},
        {"remove", false, [] { return vmc_remove("vmc0:/g"); },
         [&] { const auto g = get("vmc0:/g"); return g == oldG || g == "<missing>"; }},
        {"rmdir", false, [] { return vmc_rmdir("vmc0:/E"); }, [] { return true; }},
        {"set size and time", false, [&] { return vmcSetFileInfo(0, "/g", &info, 0x24); },
         [&] { const auto g = get("vmc0:/g"); return g == oldG || g == oldG.substr(0, 100); }},
        {"replace", false, [] { return vmc_replace(0, "/t", "/g"); },
         [&] { const auto g = get("vmc0:/g"); return g == oldG || g == newG; }},
        {"PS1 remove", true, [] { return vmc_remove("vmc0:/SAVE1"); },
         [&] { const auto g = get("vmc0:/SAVE1"); return g == save1 || g == "<missing>"; }},
        {"PS1 set time", true, [&] { return vmcSetFileInfo(0, "/SAVE2", &info, 0x20); },
         [&] { return get("vmc0:/SAVE2") == std::string(8192, '\x22'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t>& base = c.psx ? ps1 : ps2;
        int64_t total;
        {
            MemoryMedium m(base);
            RefusingMedium counted(m, -1);
            // This first pass, with refuse set to -1, only counts the writes the change makes,
            // which gives the number of refusal points to try.
            ASSERT_EQ(mountCard(0, counted), 0);
            ASSERT_EQ(c.change(), 0);
            total = counted.writes;
            vmc_umount(0);
        }
        // A change that wrote nothing would leave the loop below with nothing to try.
        ASSERT_GT(total, 0);
        for (int64_t k = 0; k < total; ++k) {
            for (bool nothing : {false, true}) {
                SCOPED_TRACE("write " + std::to_string(k) + (nothing ? " writes nothing" : " fails"));
                MemoryMedium m(base);
                // Refuses the k-th write, either with ERR_IO or as a write of zero bytes.
                RefusingMedium refusing(m, k, nothing);
                ASSERT_EQ(mountCard(0, refusing), 0);
                const int r = c.change();
                EXPECT_LT(r, 0);
                // -3 is the full-card answer, so a refused write must not be reported as a full
                // card.
                EXPECT_NE(r, -3);
                vmc_umount(0);
                // mccheck runs only on PS2 images. PS1 cases are judged by remounting and reading.
                if (!c.psx) {
                    const McCheckReport report = check(m);
                    // Lost clusters may remain; only damage counts against the card.
                    EXPECT_TRUE(report.readable && report.damage == 0) << problems(report);
                }
                ASSERT_EQ(mountCard(0, m), 0);
                // Remounted straight from the raw medium, the entry must read as it did before the
                // change or as it does after it.
                EXPECT_TRUE(c.oldOrNew());
                vmc_umount(0);
            }
        }
    }
}

// A folder whose entries cannot be read is not known to be empty: it stays, with them.
TEST_F(Vmc, AFolderThatCannotBeReadIsNotRemoved) {
    MemoryMedium m(formattedCard());
    ASSERT_EQ(mountCard(0, m), 0);
    ASSERT_EQ(vmc_mkdir("vmc0:/F"), 0);
    ASSERT_EQ(put("vmc0:/F/a", "aaa"), 3);
    ASSERT_EQ(put("vmc0:/F/b", "bbb"), 3);
    vmc_umount(0);
    const CardEntry f = entryOf(m.bytes(), 0, 2);
    ASSERT_EQ(std::string(f.name), "F");
    const uint32_t second = fatWord(m.bytes(), f.cluster) & ~FAT_USED;   // holds a and b
    RefusingMedium failing(m, -1);
    ASSERT_EQ(mountCard(0, failing), 0);
    // Both raw pages of F's second cluster fail to read. The range is set after mounting, so the
    // mount itself reads normally.
    failing.failReadFrom = int64_t{(kAlloc8 + second) * 2} * 528;
    failing.failReadEnd = failing.failReadFrom + 2 * 528;
    // rmdir cannot see a and b, so it must fail instead of treating F as empty.
    EXPECT_LT(vmc_rmdir("vmc0:/F"), 0);
    vmc_umount(0);
    ASSERT_EQ(mountCard(0, m), 0);
    // Through the medium without failing reads, both files are still there.
    EXPECT_EQ(list("vmc0:/F"), (std::vector<std::string>{".", "..", "a", "b"}));
    EXPECT_TRUE(check(m).clean()) << problems(check(m));
}

// Damage that writes would make worse (a loop in a folder's chain, an entry count its
// chain cannot hold): the card is listed and read, never written, and says how to mend it.
TEST_F(Vmc, DamagedCardsAreServedReadOnly) {
    const std::vector<uint8_t> good = [] {
        MemoryMedium m(formattedCard());
        mountCard(0, m);
        vmc_mkdir("vmc0:/A");
        put("vmc0:/A/f", "file in A");
        put("vmc0:/g", "top file");
        vmc_umount(0);
        return m.bytes();
    }();
    auto setFat = [](std::vector<uint8_t>& image, uint32_t c, uint32_t v) {
        // The same table-word position that fatWord computes, written instead of read.
        putLe32(image.data() + int64_t{(9 + c / 256) * 2 + c % 256 / 128} * 528 + c % 128 * 4, v);
    };
    auto setLength = [](std::vector<uint8_t>& image, uint32_t cluster, uint32_t index, uint32_t length) {
        for (uint32_t i = 0; i < index / 2; ++i) cluster = fatWord(image, cluster) & ~FAT_USED;
        // The length field sits 4 bytes into an entry page.
        putLe32(image.data() + int64_t{kAlloc8 * 2 + cluster * 2 + index % 2} * 528 + 4, length);
    };
    // a is folder A's first cluster. Each loop case links a chain's second cluster back to its
    // first.
    const uint32_t a = entryOf(good, 0, 2).cluster;
    ASSERT_EQ(std::string(entryOf(good, 0, 2).name), "A");
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"top folder's chain loops", [&](auto& img) { setFat(img, fatWord(img, 0) & ~FAT_USED, FAT_USED | 0); }},
        {"folder's chain loops", [&](auto& img) { setFat(img, fatWord(img, a) & ~FAT_USED, FAT_USED | a); }},
        {"top folder counts 1000 entries", [&](auto& img) { setLength(img, 0, 0, 1000); }},
        {"folder counts 500 entries", [&](auto& img) { setLength(img, 0, 2, 500); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        MemoryMedium m(bad);
        ASSERT_EQ(mountCard(0, m), 0);
        // A damage message marks the mount read-only: reads still work, and every change answers
        // ERR_ROFS.
        ASSERT_NE(vmc_damage(0), nullptr);
        EXPECT_NE(std::string(vmc_damage(0)).find("`koru mccheck --repair` mends it"), std::string::npos) << vmc_damage(0);
        EXPECT_EQ(get("vmc0:/g"), "top file");
        EXPECT_EQ(put("vmc0:/A/new", "x"), ERR_ROFS);
        EXPECT_EQ(put("vmc0:/new", "x"), ERR_ROFS);
        EXPECT_EQ(vmc_open("vmc0:/g", WR), ERR_ROFS);
        EXPECT_EQ(vmc_mkdir("vmc0:/D"), ERR_ROFS);
        EXPECT_EQ(vmc_remove("vmc0:/g"), ERR_ROFS);
        EXPECT_EQ(vmc_rename(0, "/g", "/h"), ERR_ROFS);
        platform::McTableEntry info{};
        EXPECT_EQ(vmcSetFileInfo(0, "/g", &info, 0x20), ERR_ROFS);
        vmc_umount(0);
        EXPECT_EQ(m.bytes(), bad);
    }
    MemoryMedium sound(good);
    ASSERT_EQ(mountCard(0, sound), 0);
    // A sound image mounts with no damage message.
    EXPECT_EQ(vmc_damage(0), nullptr);
}

// A card image whose file ends early is served read-only with what it holds.
TEST_F(Vmc, CutShortImagesOpenReadOnly) {
    std::vector<uint8_t> bytes = [] {
        MemoryMedium m(formattedCard());
        mountCard(0, m);
        vmc_mkdir("vmc0:/A");
        put("vmc0:/A/f", pattern(5000, 9));
        vmc_umount(0);
        return m.bytes();
    }();
    // The image is cut to 4 MiB of its 8650752 bytes, which is 8192 clusters * 2 pages * 528
    // bytes.
    bytes.resize(4 << 20);
    MemoryMedium m(bytes);
    ASSERT_EQ(mountCard(0, m), 0);
    ASSERT_NE(vmc_damage(0), nullptr);
    // The message gives the bytes present and the bytes that a card of this size needs.
    EXPECT_NE(std::string(vmc_damage(0)).find("cut short (4194304 of 8650752 bytes)"), std::string::npos) << vmc_damage(0);
    EXPECT_EQ(list("vmc0:/A"), (std::vector<std::string>{".", "..", "f"}));
    EXPECT_EQ(get("vmc0:/A/f"), pattern(5000, 9));
    EXPECT_EQ(put("vmc0:/A/g", "x"), ERR_ROFS);
    EXPECT_EQ(vmc_mkdir("vmc0:/B"), ERR_ROFS);
    vmc_umount(0);
    EXPECT_EQ(m.bytes(), bytes);

    std::vector<uint8_t> psx = psxCard();
    psxAddSave(psx, 0, "SAVE1", 2, 0x44);
    // 64 KB is eight 8192-byte blocks.
    psx.resize(64 * 1024);
    MemoryMedium p(psx);
    // A PS1 mount answers its slot number.
    ASSERT_EQ(mountCard(1, p), 1);
    ASSERT_NE(vmc_damage(1), nullptr);
    EXPECT_NE(std::string(vmc_damage(1)).find("cut short (7 of 15 blocks)"), std::string::npos);
    // The two-block save still reads whole from what remains of the image.
    EXPECT_EQ(get("vmc1:/SAVE1"), std::string(2 * 8192, '\x44'));
    EXPECT_EQ(vmc_remove("vmc1:/SAVE1"), ERR_ROFS);
    vmc_umount(1);
    EXPECT_EQ(p.bytes(), psx);
}

TEST_F(Vmc, WritesNeverTouchTheSuperblockOrPassTheEnd) {
    MemoryMedium m(formattedCard());
    ASSERT_EQ(mountCard(0, m), 0);
    // The first 16 raw pages, copied before the write and compared after the write and umount.
    const std::vector<uint8_t> before(m.bytes().begin(), m.bytes().begin() + 16 * 528);
    ASSERT_EQ(put("vmc0:/f", pattern(5000, 7)), 5000);
    vmc_umount(0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m.bytes().begin()));
}

TEST_F(Vmc, FatEvictionOnACardWithTwoIndirectClusters) {
    // 128 MB without spare areas: 512 table clusters, so two indirect-table clusters.
    constexpr uint32_t kClusters = 131072;
    // SparseMedium holds a 131072-cluster image, and card_format writes its layout without spare
    // areas.
    SparseMedium m(card_image_bytes(kClusters, false));
    ASSERT_EQ(card_format(m, kClusters, false, {}), 0);
    CardLayout l;
    const char* why;
    ASSERT_TRUE(card_layout_read(m, l, &why));
    // 131072 / 256 = 512 table clusters, and one indirect cluster lists 256 of them, so ifc[1]
    // must be in use.
    ASSERT_NE(l.ifc[1], 0u);
    // Leave one free cluster in each of 300 table clusters past the first: writing 300
    // clusters then dirties 300 table clusters, more than the cache holds.
    uint8_t page[512];
    // Writes allocation word c through the two-level lookup. k = c / 256 is the table cluster, and
    // ifc[k / 256] is the indirect cluster that lists it; each page holds 128 words. For c =
    // 70000, k = 273, which is word 17 of page 0 of ifc[1].
    auto setWord = [&](uint32_t c, uint32_t v) {
        const uint32_t k = c / 256;
        uint8_t ifc[512];
        m.readAt(int64_t{l.ifc[k / 256]} * 1024 + (k % 256) / 128 * 512, ifc, 512);
        const uint32_t at = le32(ifc + 4 * ((k % 256) % 128));
        const int64_t off = int64_t{at} * 1024 + (c % 256) / 128 * 512;
        m.readAt(off, page, 512);
        putLe32(page + 4 * (c % 128), v);
        m.writeAt(off, page, 512);
    };
    // Marks clusters 1 to 301 * 256 - 1 as chain ends, except the first cluster of each table
    // cluster from 1 to 300. The lowest free clusters therefore lie one per table cluster.
    for (uint32_t c = 1; c < 301 * 256; ++c)
        if (c % 256 != 0 || c < 256) setWord(c, FAT_END);
    ASSERT_EQ(mountCard(0, m), 0);
    const std::string data = pattern(300 * 1024, 8);
    // 300 KB is 300 clusters. Lowest-first allocation spreads them over those table clusters, so
    // table clusters are evicted while the file is still being written.
    ASSERT_EQ(put("vmc0:/spread", data), static_cast<int>(data.size()));
    vmc_umount(0);
    // Remounted, so the file is read back through the table as it was written to the image.
    ASSERT_EQ(mountCard(0, m), 0);
    EXPECT_EQ(get("vmc0:/spread"), data);
    vmc_umount(0);
    // The chain is linked through every second-level table cluster.
    McCheckReport r;
    mccheck(m, r);
    EXPECT_EQ(r.damage, 0) << problems(r);
    EXPECT_EQ(r.files, 1u);
}

// ---- PS1 images ----

TEST_F(Vmc, PsxSavesAreFilesAndFolders) {
    auto card = psxCard();
    psxAddSave(card, 0, "BESLES-00001SAVE", 1, 0x11);
    MemoryMedium m(card);
    ASSERT_EQ(mountCard(1, m), 1);
    EXPECT_EQ(list("vmc1:/"), (std::vector<std::string>{"BESLES-00001SAVE"}));
    EXPECT_EQ(get("vmc1:/BESLES-00001SAVE"), std::string(8192, '\x11'));
    // A PS1 save reads as a file at the top level, and also as a file of the same name inside a
    // folder of that name. Any other name inside that folder is missing.
    EXPECT_EQ(get("vmc1:/BESLES-00001SAVE/BESLES-00001SAVE"), std::string(8192, '\x11'));
    EXPECT_EQ(get("vmc1:/BESLES-00001SAVE/OTHER"), "<missing>");
    EXPECT_EQ(static_cast<uint32_t>(vmc_ioctl(1, VMC_IOCTL_FREE, 0)), 0xFFFFFF0Eu);
    EXPECT_EQ(vmc_mkdir("vmc1:/X"), 0);
    // Renaming a PS1 save is refused with -1.
    EXPECT_EQ(vmc_rename(1, "/BESLES-00001SAVE", "/Y"), -1);
}

// A mount reads what its own image is: an earlier look at another file (here a PS1 card)
// does not carry over, and a mount needs no look first.
TEST_F(Vmc, EachMountReadsItsOwnImage) {
    MemoryMedium ps1(psxCard());
    MemoryMedium ps2(formattedCard(1024));
    // is_vmc_file looks at the PS1 image first. The PS2 mount after it must still read the PS2
    // layout, shown by a free count under 0xFFFFFF00, while the PS1 slot answers a value above it.
    ASSERT_EQ(is_vmc_file("ps1", ps1), 1);
    ASSERT_EQ(vmc_mount(0, "ps2", &ps2), 0);
    EXPECT_LT(static_cast<uint32_t>(vmc_ioctl(0, VMC_IOCTL_FREE, 0)), 0xFFFFFF00u);
    ASSERT_EQ(vmc_mount(3, "ps1", &ps1), 3);
    EXPECT_EQ(static_cast<uint32_t>(vmc_ioctl(3, VMC_IOCTL_FREE, 0)), 0xFFFFFF0Fu);
}

// Two PS1 cards keep their frames apart: a save written to one is not seen on the other,
// and unmounting one leaves the other's cached frames alone.
TEST_F(Vmc, PsxCardsKeepTheirFramesApart) {
    auto a = psxCard();
    psxAddSave(a, 0, "SAVEA", 1, 0x11);
    MemoryMedium ma(a);
    MemoryMedium mb(psxCard());
    ASSERT_EQ(mountCard(1, ma), 1);
    ASSERT_EQ(mountCard(2, mb), 2);
    EXPECT_EQ(list("vmc1:/"), (std::vector<std::string>{"SAVEA"}));
    EXPECT_TRUE(list("vmc2:/").empty());
    const std::string data(100, 'b');
    ASSERT_EQ(put("vmc2:/SAVEB", data), 100);
    // Unmounting slot 1 must leave the save written to slot 2 intact and readable.
    ASSERT_EQ(vmc_umount(1), 0);
    EXPECT_EQ(list("vmc2:/"), (std::vector<std::string>{"SAVEB"}));
    EXPECT_EQ(get("vmc2:/SAVEB"), data);
    // Remounted, slot 1 still holds only its own save, not SAVEB.
    ASSERT_EQ(mountCard(1, ma), 1);
    EXPECT_EQ(list("vmc1:/"), (std::vector<std::string>{"SAVEA"}));
}

TEST_F(Vmc, PsxTruncatingRewriteFreesTrailingBlocks) {
    auto card = psxCard();
    psxAddSave(card, 0, "SAVE1", 3, 0x22);
    MemoryMedium m(card);
    ASSERT_EQ(mountCard(0, m), 0);
    EXPECT_EQ(get("vmc0:/SAVE1").size(), 3u * 8192);
    // The three-block save is rewritten with 100 bytes, which fit in one block.
    ASSERT_EQ(put("vmc0:/SAVE1", std::string(100, 'a')), 100);
    vmc_umount(0);
    const auto& img = m.bytes();
    // The save's directory frame at byte 128 and the two frames after it are compared with fixed
    // byte values. The size field, 56 bytes into the first frame, is now 100.
    EXPECT_EQ(img[128], 0x51);
    EXPECT_EQ(le16(&img[128 + 8]), 0xFFFF);
    EXPECT_EQ(img[256], 0xA2);
    EXPECT_EQ(img[384], 0xA3);
    EXPECT_EQ(le32(&img[128 + 56]), 100u);
    ASSERT_EQ(mountCard(0, m), 0);
    EXPECT_EQ(get("vmc0:/SAVE1"), std::string(100, 'a'));
    EXPECT_EQ(static_cast<uint32_t>(vmc_ioctl(0, VMC_IOCTL_FREE, 0)), 0xFFFFFF0Eu);
    // A new two-block save, then removed.
    ASSERT_EQ(put("vmc0:/NEW", std::string(9000, 'b')), 9000);
    EXPECT_EQ(get("vmc0:/NEW"), std::string(9000, 'b'));
    // The free answer drops by two for the two-block save and comes back once the save is removed.
    EXPECT_EQ(static_cast<uint32_t>(vmc_ioctl(0, VMC_IOCTL_FREE, 0)), 0xFFFFFF0Cu);
    ASSERT_EQ(vmc_remove("vmc0:/NEW"), 0);
    EXPECT_EQ(static_cast<uint32_t>(vmc_ioctl(0, VMC_IOCTL_FREE, 0)), 0xFFFFFF0Eu);
}

TEST_F(Vmc, PsxImageBehindAHeaderIsReadOnly) {
    // psxCard(128) places the card 128 bytes into the file, behind a header. Such an image mounts,
    // but opens for writing answer ERR_INVAL and removes answer ERR_IO.
    auto card = psxCard(128);
    psxAddSave(card, 128, "SAVE2", 1, 0x33);
    MemoryMedium m(card);
    ASSERT_EQ(mountCard(2, m), 2);
    EXPECT_EQ(get("vmc2:/SAVE2"), std::string(8192, '\x33'));
    EXPECT_EQ(vmc_open("vmc2:/SAVE2", WR), ERR_INVAL);
    EXPECT_EQ(vmc_remove("vmc2:/SAVE2"), ERR_IO);
}

TEST_F(Vmc, UnknownFilesAreNotCards) {
    std::vector<uint8_t> text(3000, 'a');
    MemoryMedium m(text);
    EXPECT_EQ(is_vmc_file("x", m), 0);
    // A file that is not a card is refused at mount with -1, and an empty file is not a card
    // either.
    EXPECT_EQ(vmc_mount(0, "x", &m), -1);
    MemoryMedium empty(std::vector<uint8_t>{});
    EXPECT_EQ(is_vmc_file("x", empty), 0);
}

// ---- Long runs ----

struct Config {
    // Card size in clusters, and whether its pages carry spare areas.
    uint32_t clusters;
    bool spare;
};

TEST_F(Vmc, RandomOperationsKeepTheCardConsistent) {
    for (const Config cfg : {Config{8192, true}, Config{8192, false}, Config{65536, true}, Config{65536, false}}) {
        SCOPED_TRACE(std::to_string(cfg.clusters) + (cfg.spare ? " spare" : " plain"));
        MemoryMedium m(formattedCard(cfg.clusters, cfg.spare));
        ASSERT_EQ(mountCard(0, m), 0);
        // Seeded from the configuration, so a failure repeats with the same operations.
        std::mt19937 rng(cfg.clusters + cfg.spare);
        const char* folders[] = {"/", "/A/", "/B/", "/A/C/"};
        const char* names[] = {"f1", "f2", "f3", "longer name of a save file.bin", "g"};
        std::map<std::string, std::string> model;   // path -> contents
        // Fewer operations for the 65536-cluster cards, since every operation is followed by a
        // full check.
        const int kOps = cfg.clusters == 8192 ? 1500 : 600;
        for (int op = 0; op < kOps; ++op) {
            const std::string folder = folders[rng() % 4];
            const std::string path = folder + names[rng() % 5];
            const std::string full = "vmc0:" + path;
            std::string what;
            switch (rng() % 8) {
                case 0:
                case 1: {
                    what = "write";
                    // One write in five draws up to 200 KB; the rest stay under 5000 bytes.
                    const size_t size = rng() % 5 == 0 ? rng() % (200 * 1024) : rng() % 5000;
                    const std::string data = pattern(size, static_cast<uint32_t>(op));
                    // A failed put may have truncated or partly written the file, so its path
                    // leaves the model and is no longer compared.
                    if (put(full, data) == static_cast<int>(size)) model[path] = data;
                    else model.erase(path);
                    break;
                }
                case 2: {
                    what = "extend";
                    const int fd = vmc_open(full.c_str(), RW);
                    if (fd < 0) break;
                    const std::string data = pattern(rng() % 3000, static_cast<uint32_t>(op));
                    // Whence 2, so the appended data starts at the file's end.
                    vmc_lseek(fd, 0, 2);
                    if (vmc_write(fd, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size()))
                        model[path] += data;
                    vmc_fclose(fd);
                    break;
                }
                case 3: {
                    what = "truncate";
                    if (!model.count(path)) break;
                    platform::McTableEntry info{};
                    // Half the modelled size, applied to the model only when set info succeeds.
                    info.fileSizeByte = static_cast<uint32_t>(model[path].size() / 2);
                    if (vmcSetFileInfo(0, path.c_str(), &info, 0x04) == 0) model[path].resize(info.fileSizeByte);
                    break;
                }
                case 4: {
                    what = "rename";
                    // The new name stays in the same folder.
                    const std::string to = folder + names[rng() % 5];
                    if (vmc_rename(0, path.c_str(), to.c_str()) == 0) {
                        model[to] = model[path];
                        model.erase(path);
                    }
                    break;
                }
                case 5: {
                    what = "mkdir";
                    // Picks /A/, /B/ or /A/C/. /A/C fails while /A is missing, and a folder that
                    // already exists answers an error; both outcomes are ignored.
                    vmc_mkdir(("vmc0:" + std::string(folders[1 + rng() % 3])).c_str());
                    break;
                }
                case 6: {
                    what = "remove";
                    if (vmc_remove(full.c_str()) == 0) model.erase(path);
                    break;
                }
                default: {
                    what = "set info";
                    platform::McTableEntry info{};
                    info.created = {0, 1, 1, 1, 1, 1, 2020};
                    info.modified = {0, 2, 2, 2, 2, 2, 2022};
                    // 0x28 is passed with both times set; a missing path simply fails.
                    vmcSetFileInfo(0, path.c_str(), &info, 0x28);
                    break;
                }
            }
            // The whole card is checked after every operation, so a problem is tied to the
            // operation that made it.
            const McCheckReport r = check(m);
            ASSERT_TRUE(r.clean()) << "after op " << op << " (" << what << " " << path << ")\n" << problems(r);
        }
        // At the end, every modelled file must read back exactly.
        for (const auto& [path, data] : model) EXPECT_EQ(get("vmc0:" + path), data) << path;
        vmc_umount(0);
    }
}

TEST_F(Vmc, InterruptedCopyLeavesOnlyLostClusters) {
    const std::vector<uint8_t> base = [] {
        MemoryMedium m(formattedCard());
        mountCard(0, m);
        vmc_mkdir("vmc0:/OLD");
        put("vmc0:/OLD/keep", pattern(3000, 1));
        put("vmc0:/OLD/shrink", pattern(9000, 2));
        put("vmc0:/OLD/big", pattern(6000, 7));
        vmc_umount(0);
        return m.bytes();
    }();
    // The copy of a save: a folder, three files of several clusters, their times, and
    // changes to files already there.
    // Replacing a file: the new copy is written under a temporary name and takes the
    // old one's place.
    const std::string oldBig = pattern(6000, 7), newBig = pattern(9000, 8);
    // The same sequence runs once in full and then cut short at each write. Its answers are not
    // checked, since in a cut run any call after the cut may fail.
    auto copySave = [&] {
        put("vmc0:/OLD/KORU-COPY.TMP", newBig);
        vmc_replace(0, "/OLD/KORU-COPY.TMP", "/OLD/big");
        vmc_mkdir("vmc0:/BESLES-12345");
        put("vmc0:/BESLES-12345/icon.sys", pattern(964, 3));
        put("vmc0:/BESLES-12345/view.ico", pattern(7 * 1024 + 300, 4));
        put("vmc0:/BESLES-12345/DATA", pattern(20 * 1024, 5));
        platform::McTableEntry info{};
        info.created = info.modified = {0, 1, 2, 3, 4, 5, 2024};
        vmcSetFileInfo(0, "/BESLES-12345/DATA", &info, 0x28);
        put("vmc0:/OLD/shrink", pattern(1500, 6));
        vmc_remove("vmc0:/OLD/keep");
    };
    int64_t total;
    {
        MemoryMedium m(base);
        CountingMedium counted(m);
        ASSERT_EQ(mountCard(0, counted), 0);
        copySave();
        EXPECT_EQ(get("vmc0:/OLD/big"), newBig);
        EXPECT_EQ(get("vmc0:/OLD/KORU-COPY.TMP"), "<missing>");
        vmc_umount(0);
        // The number of writes in the full run; each one is a point to cut at.
        total = counted.writes;
        ASSERT_TRUE(check(m).clean()) << problems(check(m));
    }
    // At least 20 cut points, so the loop covers a spread of the sequence.
    ASSERT_GT(total, 20);
    for (int64_t n = 0; n < total; ++n) {
        SCOPED_TRACE("writes allowed: " + std::to_string(n));
        MemoryMedium m(base);
        // CountingMedium with a limit lets n writes through and fails the rest.
        CountingMedium failing(m, n);
        ASSERT_EQ(mountCard(0, failing), 0);
        copySave();
        vmc_umount(0);
        McCheckReport r;
        mccheck(m, r);
        ASSERT_TRUE(r.readable);
        // Lost clusters are allowed after a cut; damage is not.
        ASSERT_EQ(r.damage, 0) << problems(r);
        // The file being replaced is always there whole, old or new.
        ASSERT_EQ(mountCard(0, m), 0);
        const std::string big = get("vmc0:/OLD/big");
        // The replace leaves big whole, with either the old or the new bytes, at every cut point.
        EXPECT_TRUE(big == oldBig || big == newBig) << big.size() << " bytes";
        vmc_umount(0);
        if (r.lost > 0) {
            // The repair goes to a blank medium of the same size. mccheck answers 1 for the
            // problems found, and the repaired copy must check clean.
            MemoryMedium repaired(std::vector<uint8_t>(m.bytes().size()));
            ASSERT_EQ(mccheck(m, r, &repaired), 1);
            EXPECT_TRUE(check(repaired).clean()) << problems(check(repaired));
        }
    }
}

}  // namespace
}  // namespace koru
