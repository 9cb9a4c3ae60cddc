// Disc drive on the cdrom/ folder: type, directory records, clock.
#include "platform/host/host.h"
#include "platform/platform.h"

#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace koru;
using platform::CdvdDirEntry;

namespace {

// Host fixture for the disc folder: getdir lists a path into a vector sized to the maximum, and
// names turns the records into one string for comparison.
class Disc : public test::HostFixture {
protected:
    std::vector<CdvdDirEntry> getdir(const char* path, int mode = 3, unsigned maximum = 16,
                                     const char* extensions = nullptr, int* count = nullptr) {
        std::vector<CdvdDirEntry> records(maximum);
        // The cache is flushed before every listing, so the records show the host folder as the
        // test has just changed it.
        platform::CDVDRpc_FlushCache();
        int n = platform::CDVDRpc_Getdir(path, extensions, mode, records.data(), maximum, nullptr);
        if (count) *count = n;
        // A negative result means the listing failed. The vector is then emptied, and only *count
        // shows the code.
        records.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return records;
    }
    static std::string names(const std::vector<CdvdDirEntry>& r) {
        std::string s;
        // Flag bit 0x02 marks a folder, which gets a trailing slash, so the folder DATA shows as
        // DATA/.
        for (const auto& e : r) s += std::string(e.name) + ((e.flags & 0x02) ? "/ " : " ");
        return s;
    }
};

}  // namespace

TEST_F(Disc, TypeFollowsTheDiscFolder) {
    EXPECT_EQ(platform::cdGetDiscType(), platform::CDVD_TYPE_NODISC);
    int count = 0;
    // With no cdrom folder there is no disc, so listing its root fails.
    getdir("/", 3, 4, nullptr, &count);
    EXPECT_LT(count, 0);

    makeHostFolder("cdrom");
    EXPECT_EQ(platform::cdGetDiscType(), platform::CDVD_TYPE_PS1CD);
    writeHostFile("cdrom/SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n");
    EXPECT_EQ(platform::cdGetDiscType(), platform::CDVD_TYPE_PS1CD);
    // A SYSTEM.CNF with a BOOT2 line makes the disc a PS2 DVD; a BOOT line alone, or no file,
    // gives a PS1 CD.
    writeHostFile("cdrom/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.02;1\r\nVER = 1.00\r\n");
    EXPECT_EQ(platform::cdGetDiscType(), platform::CDVD_TYPE_PS2DVD);
    EXPECT_EQ(platform::cdStop(), 1);
    EXPECT_EQ(platform::cdStandby(), 1);
    EXPECT_EQ(platform::cdSync(0), 0);
}

TEST_F(Disc, DirectoryRecords) {
    writeHostFile("cdrom/SYSTEM.CNF", "BOOT2 = cdrom0:\\MAIN.ELF;1\n");
    writeHostFile("cdrom/MAIN.ELF", std::string(5000, 'e'));
    writeHostFile("cdrom/DATA/A.BIN", "a");
    makeHostFolder("cdrom/MOVIES");

    auto all = getdir("/");
    EXPECT_EQ(names(all), "DATA/ MAIN.ELF MOVIES/ SYSTEM.CNF ");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].size, 5000u);
    EXPECT_EQ(all[1].flags & 0x02, 0);
    EXPECT_NE(all[0].sector, all[1].sector);
    // Records come in name order, and a maximum of 2 keeps the first two. Mode 1 leaves out the
    // folders, and the .ELF filter keeps folders while dropping files that do not match.
    EXPECT_EQ(names(getdir("/", 3, 2)), "DATA/ MAIN.ELF ");
    EXPECT_EQ(names(getdir("/", 1)), "MAIN.ELF SYSTEM.CNF ");
    EXPECT_EQ(names(getdir("/", 3, 16, ".ELF")), "DATA/ MAIN.ELF MOVIES/ ");
    EXPECT_EQ(names(getdir("/data/")), "A.BIN ");
    // Lower case, backslashes and a missing trailing slash all find the same DATA folder. A path
    // that climbs above the disc root is refused.
    EXPECT_EQ(names(getdir("\\DATA")), "A.BIN ");
    int count = 0;
    getdir("/NOPE/", 3, 4, nullptr, &count);
    EXPECT_LT(count, 0);
    getdir("/../../", 3, 4, nullptr, &count);
    EXPECT_LT(count, 0);

    char pathOut[1024] = {};
    CdvdDirEntry one[1];
    EXPECT_EQ(platform::CDVDRpc_Getdir("/DATA/", nullptr, 3, one, 1, pathOut), 1);
    EXPECT_STREQ(pathOut, "/DATA/");
}

TEST_F(Disc, ClockIsJapanTimeInBcd) {
    // Japan is nine hours ahead of UTC, so the evening time shown rolls past midnight into the
    // first day of the next year. Each field is two BCD digits, so 45 seconds reads 0x45.
    host::setClock(1798749045);   // 2026-12-31 20:30:45 UTC
    platform::CdClock c{};
    EXPECT_EQ(platform::cdReadClock(&c), 1);
    EXPECT_EQ(c.year, 0x27);
    EXPECT_EQ(c.month, 0x01);
    EXPECT_EQ(c.day, 0x01);
    EXPECT_EQ(c.hour, 0x05);
    EXPECT_EQ(c.minute, 0x30);
    EXPECT_EQ(c.second, 0x45);
    EXPECT_EQ(c.stat, 0);
    host::setClock(0);
}
