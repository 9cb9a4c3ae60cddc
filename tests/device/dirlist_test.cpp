// Folder listings of every device and the time conversions.
#include "device/dirlist.h"

#include "device/fio.h"
#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace koru {
namespace {

using test::HostFixture;

// Lists folders of each device through getDir on the host-backed console of HostFixture, where a
// path like mass:/DOCS/ reads the fixture's host folder mass/DOCS. The GetDir fixture restarts the
// fio layer before each test and unloads it after, so no mount or handle carries over between
// tests. Each listing fills list_, and find searches only the first n entries that getDir
// reported. The time tests pin down toSeconds and the console clock, which both show a record nine
// hours ahead of the UTC seconds they stand for.
class GetDir : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Finishing before init drops whatever an earlier test left, so the mount slots and
        // handles start empty.
        fioFinish();
        fioInit();
        list_ = std::make_unique<DirEntry[]>(kMaxDirEntries + 2);
        host::clearLog();
    }
    void TearDown() override {
        // nunload closes the files and releases the mounts a test left open before the layer is
        // finished.
        nunload();
        fioFinish();
        HostFixture::TearDown();
    }
    int list(const char* path) { return getDir(path, list_.get()); }
    // The entry of that name in the last listing, or null.
    const DirEntry* find(int n, const char* name) const {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(list_[i].name, name) == 0) return &list_[i];
        return nullptr;
    }
    // Access and modification times are both set to the same whole second, so the mtime
    // comparisons can be exact.
    void setTime(const std::string& relative, time_t utc) {
        struct timeval times[2] = {{utc, 0}, {utc, 0}};
        ASSERT_EQ(::utimes(hostPath(relative).c_str(), times), 0);
    }
    std::unique_ptr<DirEntry[]> list_;
};

// The zero point is 09:00 of the first day, so midnight of that day lies 9 x 3600 = 32400 seconds
// earlier and wraps in the unsigned result to 4294967296 - 32400 = 4294934896.
TEST(ToSeconds, CountsFromNineInTheMorningOfNewYear1970) {
    struct {
        int y, mo, d, h, mi, s;
        uint32_t want;
    } cases[] = {
        {1970, 1, 1, 9, 0, 0, 0},
        {2000, 1, 1, 9, 0, 0, 946684800},
        {2024, 2, 29, 21, 30, 15, 1709209815},   // a leap day
        {2024, 3, 1, 9, 0, 0, 1709251200},
        {2038, 1, 19, 12, 14, 7, 2147483647},
        {1970, 1, 1, 0, 0, 0, 4294934896u},      // before the epoch wraps around
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d);
        EXPECT_EQ(toSeconds(c.y, c.mo, c.d, c.h, c.mi, c.s), c.want);
    }
    // An all-zero DateTime and a thirteenth month both give 0 instead of a count.
    EXPECT_EQ(toSeconds(DateTime{}), 0u);   // no time at all
    EXPECT_EQ(toSeconds(2000, 13, 1, 0, 0, 0), 0u);
}

TEST_F(GetDir, ClockReadsAsConsoleTime) {
    // The clock is set in UTC seconds; 3661 is one hour, one minute and one second past a whole
    // day, so the console time, nine hours ahead, reads 10:01:01 in the log and in the record.
    host::setClock(946684800 + 3661);   // 2000-01-01 01:01:01 UTC
    // unixtimenow returns the UTC seconds unchanged; only the logged text and the record are
    // shifted.
    EXPECT_EQ(unixtimenow(), 946684800u + 3661);
    EXPECT_NE(log().find("unixtimenow: 2000/01/01 10:01:01\n"), std::string::npos);
    DateTime t{};
    ASSERT_NE(clockToRecord(&t), 0);
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 1);
    EXPECT_EQ(t.second, 1);
    EXPECT_EQ(t.reserved, 0);
    // Sets the clock back to 0 for the tests that follow.
    host::setClock(0);
}

TEST_F(GetDir, UsbListingGivesSizesTimesAndFolders) {
    writeHostFile("mass/DOCS/a.txt", "hello");
    makeHostFolder("mass/DOCS/sub");
    writeHostFile("mass/DOCS/big.bin", "");
    // resize_file makes big.bin 3 GiB without writing data, which checks that a size above 2^31
    // comes through whole.
    std::filesystem::resize_file(hostPath("mass/DOCS/big.bin"), 3ULL << 30);
    setTime("mass/DOCS/a.txt", 946684800);
    const int n = list("mass:/DOCS/");
    ASSERT_EQ(n, 3);
    const DirEntry* a = find(n, "a.txt");
    const DirEntry* sub = find(n, "sub");
    const DirEntry* big = find(n, "big.bin");
    ASSERT_TRUE(a && sub && big);
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->attr, 0);
    EXPECT_EQ(a->mtime, 946684800u);
    EXPECT_EQ(a->modified.year, 2000);
    // 946684800 is a whole number of days in UTC, so the record shows it as hour 9.
    EXPECT_EQ(a->modified.hour, 9);
    EXPECT_EQ(a->modified.reserved, 0);
    // USB entries carry no creation time, so the created record stays zero.
    EXPECT_EQ(toSeconds(a->created), 0u);
    // Folders are marked by ATTR_FOLDER and report size 0.
    EXPECT_EQ(sub->attr, ATTR_FOLDER);
    EXPECT_EQ(sub->size, 0u);
    EXPECT_EQ(big->size, 3ULL << 30);
    // index numbers the entries in the order getDir stored them, starting at 0.
    for (int i = 0; i < n; ++i) EXPECT_EQ(list_[i].index, i);
    // A missing folder lists nothing, giving 0 and not a negative count.
    EXPECT_EQ(list("mass:/NOPE/"), 0);
}

TEST_F(GetDir, HostListingMendsYearsAndGuessesFolders) {
    writeHostFile("host/docs/new.txt", "n");
    setTime("host/docs/new.txt", 8699011200);   // 2245-08-30 UTC: shown 256 years earlier
    writeHostFile("host/docs/README", "text");
    // A colon makes the name read as a path into an image, which cannot be opened.
    writeHostFile("host/docs/READ:ME", "x");
    const int n = list("host:/docs/");
    const DirEntry* newer = find(n, "new.txt");
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->modified.year, 2245 - 256);
    const DirEntry* readme = find(n, "README");
    ASSERT_NE(readme, nullptr);
    EXPECT_FALSE(isFolder(*readme));   // it opens: a file
    const DirEntry* unopenable = find(n, "READ:ME");
    ASSERT_NE(unopenable, nullptr);
    // A name that cannot be opened is taken for a folder, and such a folder reports size 0.
    EXPECT_TRUE(isFolder(*unopenable));
    EXPECT_EQ(unopenable->size, 0u);
    // At the top of the host no name is tried.
    writeHostFile("host/TOP:LEVEL", "x");
    const int top = list("host:/");
    ASSERT_NE(find(top, "TOP:LEVEL"), nullptr);
    // The same colon name at the top of the host stays a file, because no open is tried there.
    EXPECT_FALSE(isFolder(*find(top, "TOP:LEVEL")));
    // host: with or without the trailing slash lists the same top folder.
    EXPECT_EQ(list("host:/"), list("host:"));
}

TEST_F(GetDir, PartitionListSkipsSystemAndGamePartitions) {
    // Each partition is a host folder under hdd0/.
    const char* parts[] = {"__mbr", "__boot", "__net", "__system", "PP.HDL.GAME", "+OPL"};
    for (const char* p : parts) makeHostFolder(std::string("hdd0/") + p);
    writeHostFile("hdd0/+OPL/dir/f.txt", "12345");
    // Of the six partitions only __boot, __system and +OPL are listed; __mbr, __net and
    // PP.HDL.GAME are left out.
    const int n = list("hdd0:/");
    EXPECT_EQ(find(n, "__mbr"), nullptr);
    EXPECT_EQ(find(n, "__net"), nullptr);
    EXPECT_EQ(find(n, "PP.HDL.GAME"), nullptr);
    ASSERT_NE(find(n, "__boot"), nullptr);
    ASSERT_NE(find(n, "__system"), nullptr);
    ASSERT_NE(find(n, "+OPL"), nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(isFolder(*find(n, "+OPL")));

    // A path inside a partition is routed through a mount, as an open would be, and getDir
    // releases that mount when it is done.
    const int m = list("hdd0:/+OPL/dir/");
    ASSERT_EQ(m, 1);
    EXPECT_STREQ(list_[0].name, "f.txt");
    EXPECT_EQ(list_[0].size, 5u);
    EXPECT_EQ(nmountkey(0), nullptr);   // the listing gave its mount back
    EXPECT_EQ(list("hdd0:/+OPL"), 0);   // no slash after the name: not a partition path
}

TEST_F(GetDir, MemoryCardListingStopsAt2046Entries) {
    makeHostFolder("mc0");
    // 3000 files are more than the cap, so the count stops at kMaxDirEntries.
    for (int i = 0; i < 3000; ++i) writeHostFile("mc0/F" + std::to_string(i), "");
    EXPECT_EQ(list("mc0:/"), kMaxDirEntries);
    // None of the kept entries is spent on . or ..
    for (int i = 0; i < kMaxDirEntries; ++i) {
        EXPECT_STRNE(list_[i].name, ".");
        EXPECT_STRNE(list_[i].name, "..");
    }
}

// The PC commands list with more room than the browser's array; a card folder still stops
// at its service's table. Either way getDirCut says whether entries were left out.
TEST_F(GetDir, ARoomierListingTakesAFolderWholeButACardStopsAtItsTable) {
    for (int i = 0; i < 3000; ++i) writeHostFile("mass/BIG/F" + std::to_string(i), "");
    for (int i = 0; i < 3000; ++i) writeHostFile("mc0/F" + std::to_string(i), "");
    // Plain getDir into the browser-sized array cuts the 3000 files at kMaxDirEntries and reports
    // the cut through getDirCut.
    EXPECT_EQ(list("mass:/BIG/"), kMaxDirEntries);
    EXPECT_TRUE(getDirCut());
    auto roomy = std::make_unique<DirEntry[]>(4000);
    struct {
        const char* path;
        int capacity, listed;
        bool cut;
    } cases[] = {
        {"mass:/BIG/", 4000, 3000, false},
        {"mass:/BIG/", 3000, 3000, false},
        {"mass:/BIG/", 2999, 2999, true},
        {"mc0:/", 4000, kMaxDirEntries, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.capacity));
        // getDirChecked is given the array's capacity. A folder that fills it exactly is not cut,
        // a folder one entry too big is cut, and a memory card stops at kMaxDirEntries however
        // large the array is.
        EXPECT_EQ(getDirChecked(c.path, roomy.get(), c.capacity), c.listed);
        EXPECT_EQ(getDirCut(), c.cut);
    }
}

TEST_F(GetDir, MemoryCardListingCarriesTheCardsOwnRecords) {
    makeHostFolder("mc1");
    // The clock at the time the folder and file are made becomes their card record. 1000000000
    // seconds falls at 01:46 UTC and shows as hour 10.
    host::setClock(1000000000);   // 2001-09-09 01:46:40 UTC
    // nmkdir takes the parent folder with its trailing slash and the new name as separate
    // arguments.
    ASSERT_EQ(nmkdir("mc1:/", "SAVE"), 0);
    const int h = nopen("mc1:/SAVE/data.bin", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
    ASSERT_GT(h, 0);
    nwrite(h, "0123456789", 10);
    nclose(h);
    host::setClock(0);

    int n = list("mc1:/");
    const DirEntry* save = find(n, "SAVE");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(isFolder(*save));
    EXPECT_EQ(save->created.year, 2001);
    EXPECT_EQ(save->created.hour, 10);
    // On the card, mtime is derived from the modified record through toSeconds.
    EXPECT_EQ(save->mtime, toSeconds(save->modified));
    n = list("mc1:/SAVE/");
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list_[0].name, "data.bin");
    EXPECT_EQ(list_[0].size, 10u);
    EXPECT_FALSE(isFolder(list_[0]));
    EXPECT_NE(list_[0].attr & 0x10, 0);   // the card's own "file" bit
    EXPECT_EQ(list("mc0:/"), 0);          // no card in port 1
}

TEST_F(GetDir, DiscEntriesHaveNoTimesAndFoldersNoSize) {
    // This text is 30 bytes long, which is the size expected for SYSTEM.CNF below.
    writeHostFile("cdrom/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLES_123.45;1\n");
    makeHostFolder("cdrom/DATA");
    writeHostFile("cdrom/DATA/X.BIN", "12");
    const int n = list("cdfs:/");
    const DirEntry* data = find(n, "DATA");
    const DirEntry* cnf = find(n, "SYSTEM.CNF");
    ASSERT_TRUE(data && cnf);
    // Disc entries carry no times, and disc folders carry no size.
    EXPECT_EQ(data->size, 0u);
    EXPECT_EQ(data->mtime, 0u);
    EXPECT_TRUE(isFolder(*data));
    EXPECT_EQ(cnf->size, 30u);
    EXPECT_EQ(cnf->mtime, 0u);
    // The disc listing leaves out the . entry.
    EXPECT_EQ(find(n, "."), nullptr);
    EXPECT_EQ(list("cdfs:/DATA/"), 1);
}

TEST_F(GetDir, ArchivesThatCannotBeMountedListNothing) {
    writeHostFile("mass/a.zip", "PK");
    // The file is not a usable archive, so the nested mount fails and the listing is empty.
    EXPECT_EQ(list("mass:/a.zip:/"), 0);
    EXPECT_NE(log().find("getDir: mass:/a.zip:/\n"), std::string::npos);
    // A failed listing must leave every image slot, from kFirstZipSlot up to kMountSlots, free.
    for (int s = kFirstZipSlot; s < kMountSlots; ++s) EXPECT_EQ(nmountkey(s), nullptr);
}

}  // namespace
}  // namespace koru
