// The device layer over a temporary console: mount table, routing, handles, transfers and
// seeks of large files, and the path calls per device.
#include "device/fio.h"

#include "core/errors.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "tests/support/host_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace koru {
namespace {

using test::HostFixture;
// Drives the fio layer through the host-backed console. Opening a file on a partition or inside an
// image goes through a table of mount slots, each of which counts its references, and the tests
// check that slots are shared, given back and taken again. Slots from 0 hold hard-disk partitions,
// at most four at a time, and slots from kFirstZipSlot up to kMountSlots hold archive and card
// images. Handles come from a numbered pool, lowest free first; long transfers go in 8192-byte
// pieces; seeks reach past 4 GiB; and path calls refuse paths that climb out of their device.
constexpr int64_t GiB = 1LL << 30;

class Fio : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Finishing before init clears the mounts and handles left by a previous test.
        fioFinish();
        fioInit();
        host::clearLog();
    }
    void TearDown() override {
        nunload();
        fioFinish();
        HostFixture::TearDown();
    }
    // A sparse host file of `size` bytes with `marker` written at `at`.
    void sparseFile(const std::string& relative, int64_t size, int64_t at = -1, const std::string& marker = "") {
        // Growing an empty file with resize_file writes no data; only the marker is written, at
        // its offset.
        writeHostFile(relative, "");
        std::filesystem::resize_file(hostPath(relative), static_cast<uintmax_t>(size));
        if (at >= 0) {
            // Opening with in and out keeps the contents, where out alone would truncate the file
            // to zero.
            std::fstream f(hostPath(relative), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(at);
            f.write(marker.data(), static_cast<std::streamsize>(marker.size()));
            ASSERT_TRUE(f.good());
        }
    }
    // Overlapping hits are counted too, since each new search starts one character after the last
    // hit.
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(Fio, PartitionMountedOnceSharedAndReleasedWithItsLastFile) {
    writeHostFile("hdd0/+OPL/dir/a.txt", "alpha");
    writeHostFile("hdd0/+OPL/dir/b.txt", "beta");
    const int a = nopen("hdd0:/+OPL/dir/a.txt", platform::FIO_O_RDONLY);
    const int b = nopen("hdd0:/+OPL/dir/b.txt", platform::FIO_O_RDONLY);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    // Two opens on the same partition mount it only once: there is a single mount log line, slot 0
    // is keyed hdd0:+OPL, and each open file holds one reference.
    EXPECT_EQ(count(log(), "fio: mounted new pfs0: hdd0:+OPL\n"), 1);
    EXPECT_STREQ(nmountkey(0), "hdd0:+OPL");
    EXPECT_EQ(nmountcount(0), 2);

    char text[8] = {};
    EXPECT_EQ(nread(b, text, sizeof text), 4);
    EXPECT_STREQ(text, "beta");

    // Each close drops one reference, and the last one unmounts the slot and frees its key.
    EXPECT_EQ(nclose(a), 0);
    EXPECT_EQ(nmountcount(0), 1);
    EXPECT_EQ(nclose(b), 0);
    EXPECT_EQ(nmountkey(0), nullptr);
    EXPECT_NE(log().find("fio: unmounted pfs0:\n"), std::string::npos);
    // A handle that is already closed gives ERR_BADF.
    EXPECT_EQ(nclose(b), ERR_BADF);
}

TEST_F(Fio, ReleasingAMountWhileItsFileIsOpenKeepsItMounted) {
    writeHostFile("hdd0/+OPL/f.bin", "data");
    char key[kMountKeyMax], routed[512];
    // npath routes a partition path to pfs0:/ and takes its own reference on the slot, so the
    // route and the open file hold two between them.
    const int slot = npath("hdd0:/+OPL/f.bin", key, routed);
    ASSERT_EQ(slot, 0);
    EXPECT_STREQ(key, "hdd0:+OPL");
    EXPECT_STREQ(routed, "pfs0:/f.bin");
    const int h = nopen("hdd0:/+OPL/f.bin", platform::FIO_O_RDONLY);
    ASSERT_GT(h, 0);
    EXPECT_EQ(nmountcount(slot), 2);

    EXPECT_EQ(nhddumount(slot), 1);   // the route's reference
    host::clearLog();
    EXPECT_EQ(nhddumount(slot), 1);   // one too many: the open file keeps the mount
    EXPECT_NE(log().find("fio: unmount check error pfs0: [0->1]\n"), std::string::npos);
    EXPECT_STREQ(nmountkey(slot), "hdd0:+OPL");

    EXPECT_EQ(nclose(h), 0);
    // Closing the file drops the last reference and unmounts the slot.
    EXPECT_EQ(nmountkey(slot), nullptr);
    EXPECT_EQ(nhddumount(slot), 0);   // nothing left to release
    EXPECT_EQ(nhddumount(13), -1);
}

TEST_F(Fio, RoutesOnlyNestedAndPartitionPaths) {
    makeHostFolder("hdd0/+OPL");
    struct {
        const char* path;
    } unrouted[] = {{"hdd0:/+OPL"}, {"hdd0:/"}, {"hdd0:"}, {"mass:/a/b.txt"}, {"mc0:/SAVE/"}, {"vmc0:/x"}};
    for (const auto& c : unrouted) {
        SCOPED_TRACE(c.path);
        // key and routed start with junk so the test sees npath overwrite them: an unrouted path
        // clears key and copies itself into routed.
        char key[kMountKeyMax] = "junk", routed[512] = "";
        EXPECT_EQ(npath(c.path, key, routed), -1);
        EXPECT_STREQ(key, "");
        EXPECT_STREQ(routed, c.path);
    }
    // An image key of 256 characters or more is not even tried.
    const std::string longKey = "mass:/" + std::string(250, 'x') + ".zip:/a";
    // This key is mass:/, 250 x's and .zip, which makes 260 characters. npath also accepts null
    // for both of its outputs.
    EXPECT_EQ(npath(longKey.c_str(), nullptr, nullptr), -1);
}

TEST_F(Fio, FifthPartitionIsRefusedWhileFourAreMounted) {
    const char* names[] = {"+A", "+B", "+C", "+D", "+E"};
    for (const char* n : names) makeHostFolder(std::string("hdd0/") + n);
    int slots[4];
    for (int i = 0; i < 4; ++i) {
        // Partitions +A to +D take slots 0 to 3 in order, each kept by its route's reference.
        slots[i] = npath((std::string("hdd0:/") + names[i] + "/").c_str(), nullptr, nullptr);
        EXPECT_EQ(slots[i], i);
    }
    host::clearLog();
    // A fifth distinct partition finds no free slot, so the call fails and logs a mount error.
    EXPECT_EQ(npath("hdd0:/+E/", nullptr, nullptr), -1);
    EXPECT_NE(log().find("fio: mount error: hdd0:+E\n"), std::string::npos);
    // The same partition again shares its slot.
    EXPECT_EQ(nhddmount("hdd0:+B"), 1);
    EXPECT_EQ(nmountcount(1), 2);
    // Slot 1 now holds two references, so one release keeps it mounted, while slot 2 held one and
    // is freed.
    nhddumount(1);
    nhddumount(slots[2]);
    EXPECT_EQ(npath("hdd0:/+E/", nullptr, nullptr), 2);   // the freed slot is taken again
}

TEST_F(Fio, ImagesThatCannotBeMountedLeaveNoSlotBehind) {
    // Archives and card images are refused until their devices exist; a refused image
    // must not keep a slot, or four attempts would use them all up.
    writeHostFile("mass/a.zip", "not an archive");
    for (int i = 0; i < 6; ++i) {
        host::clearLog();
        EXPECT_EQ(nopen("mass:/a.zip:/inner.txt", platform::FIO_O_RDONLY), -1);
        EXPECT_NE(log().find("fio: mount error: mass:/a.zip:\n"), std::string::npos);
    }
    for (int s = kFirstZipSlot; s < kMountSlots; ++s) EXPECT_EQ(nmountkey(s), nullptr) << s;
    // A card image that does not exist is refused in the same way.
    EXPECT_EQ(nhddmount("mass:/missing.vmc:"), -1);
    EXPECT_EQ(nhddmount("mass:/plain"), -1);   // one colon and not a partition
}

TEST_F(Fio, HandlesRunOutAfterThirtyOneAndTheMountIsGivenBack) {
    writeHostFile("mass/f.txt", "x");
    writeHostFile("hdd0/+OPL/g.txt", "y");
    std::vector<int> handles;
    // Thirty opens of one file plus one partition open fill handles 1 to 31, and only the
    // partition open takes a mount reference.
    for (int i = 0; i < 30; ++i) handles.push_back(nopen("mass:/f.txt", platform::FIO_O_RDONLY));
    handles.push_back(nopen("hdd0:/+OPL/g.txt", platform::FIO_O_RDONLY));
    for (int i = 0; i < 31; ++i) EXPECT_EQ(handles[static_cast<size_t>(i)], i + 1);
    EXPECT_EQ(nmountcount(0), 1);

    // With all 31 handles in use a further open fails, on a plain device and on a partition alike.
    EXPECT_EQ(nopen("mass:/f.txt", platform::FIO_O_RDONLY), -1);
    EXPECT_EQ(nopen("hdd0:/+OPL/g.txt", platform::FIO_O_RDONLY), -1);
    EXPECT_EQ(nmountcount(0), 1);   // the failed attempt gave its reference back

    // Closing handle 7 frees it, so the next open takes 7 again instead of a new number.
    EXPECT_EQ(nclose(7), 0);
    EXPECT_EQ(nopen("mass:/f.txt", platform::FIO_O_RDONLY), 7);   // the lowest free handle
    // nunload closes every handle and releases every mount, so handle numbering starts again at 1.
    EXPECT_EQ(nunload(), 0);
    EXPECT_EQ(nmountkey(0), nullptr);
    EXPECT_EQ(nopen("mass:/f.txt", platform::FIO_O_RDONLY), 1);
}

TEST_F(Fio, ChunkedTransfersMoveWholeBuffers) {
    makeHostFolder("mass");
    // The sizes sit on and around the 8192-byte piece: less than one piece, exactly one, one byte
    // short of two, exactly two, two plus 100, and many pieces.
    const int sizes[] = {1, 8192, 16383, 16384, 2 * 8192 + 100, 100000};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> data(static_cast<size_t>(size));
        // The bytes depend on i, so each piece carries different data and a piece stored out of
        // place shows in the comparison.
        for (int i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 251);
        const int w = nopen("mass:/chunk.bin", platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
        ASSERT_GT(w, 0);
        EXPECT_EQ(nwriteChunked(w, data.data(), size), size);
        nclose(w);
        const int r = nopen("mass:/chunk.bin", platform::FIO_O_RDONLY);
        // Asking for 10 bytes more than the file holds must return only the file's size. The extra
        // bytes stay 0xEE and are cut off before comparing.
        std::vector<uint8_t> back(static_cast<size_t>(size) + 10, 0xEE);
        EXPECT_EQ(nreadChunked(r, back.data(), size + 10), size);   // stops at the end
        back.resize(static_cast<size_t>(size));
        EXPECT_EQ(back, data);
        nclose(r);
    }
}

TEST_F(Fio, LongWritesGoInPiecesOf8192AndTheRemainder) {
    // The card refuses a write that does not fit whole, so the pieces show in how much
    // lands: with 9 KB of room, a 2 x 8192 + 100 write stores its first piece only, while
    // 16383 bytes go in one call that is refused outright.
    makeHostFolder("mc0");
    const int flags = platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC;
    const int fill = nopen("mc0:/FILL", flags);
    const int one = nopen("mc0:/ONE", flags);
    ASSERT_GT(fill, 0);
    ASSERT_GT(one, 0);
    int type = 0, freeKb = 0, format = 0, cmd, result;
    // The free space is read after mcSync, which waits for the card request to finish.
    platform::mcGetInfo(0, 0, &type, &freeKb, &format);
    platform::mcSync(0, &cmd, &result);
    ASSERT_EQ(type, platform::MC_TYPE_PS2);
    // All but 9 KB of the free space goes into FILL; for example, 8000 KB free gives (8000 - 9) *
    // 1024 = 8182784 bytes.
    const int fillBytes = (freeKb - 9) * 1024;
    std::vector<uint8_t> big(static_cast<size_t>(fillBytes), 0x11);
    ASSERT_EQ(nwriteChunked(fill, big.data(), fillBytes), fillBytes);
    nclose(fill);

    std::vector<uint8_t> data(2 * 8192 + 100, 0x42);
    // nlseek with mode 2 seeks to the end, so it returns the file's size: ONE is still empty after
    // the refused call.
    EXPECT_LT(nwriteChunked(one, data.data(), 16383), 0);
    EXPECT_EQ(nlseek(one, 0, 2), 0);
    // The result counts the bytes stored before the refused piece instead of reporting an error.
    EXPECT_EQ(nwriteChunked(one, data.data(), static_cast<int>(data.size())), 8192);
    EXPECT_EQ(nlseek(one, 0, 2), 8192);
    nclose(one);
}

TEST_F(Fio, SeekToTheEndOfLargeFiles) {
    sparseFile("mass/three.bin", 3 * GiB);
    const int h = nopen("mass:/three.bin", platform::FIO_O_RDONLY);
    ASSERT_GT(h, 0);
    // Mode 2 seeks from the end, 0 from the start and 1 from the current position; the results are
    // 64-bit, so 3 GiB comes back whole.
    EXPECT_EQ(nlseek(h, 0, 2), 3 * GiB);
    EXPECT_EQ(nlseek(h, 0, 3), ERR_INVAL);   // only archive members answer the queries
    nclose(h);

    // The 8-byte marker starts 4 bytes below 4 GiB, so its halves lie on either side of the 32-bit
    // boundary.
    sparseFile("hdd0/+OPL/five.iso", 5 * GiB, 4 * GiB - 4, "ABCDEFGH");
    const int x = nopen("hdd0:/+OPL/five.iso", platform::FIO_O_RDONLY);
    ASSERT_GT(x, 0);
    EXPECT_EQ(nlseek(x, 0, 2), 5 * GiB);
    EXPECT_EQ(nlseek(x, 4 * GiB - 4, 0), 4 * GiB - 4);
    char across[9] = {};
    EXPECT_EQ(nreadChunked(x, across, 8), 8);   // across the 4 GiB line
    EXPECT_STREQ(across, "ABCDEFGH");
    // After the 8-byte read the position is 4 GiB + 4, read here with a zero offset from the
    // current position.
    EXPECT_EQ(nlseek(x, 0, 1), 4 * GiB + 4);
    nclose(x);
    // Seeking on a closed handle gives -1.
    EXPECT_EQ(nlseek(x, 0, 2), -1);
}

TEST_F(Fio, PathsThatLeaveTheirDeviceAreRefused) {
    writeHostFile("secret.txt", "outside");
    // Each path climbs with .. above the device's root into the fixture's host folder, where
    // secret.txt sits, or beyond it.
    const char* paths[] = {"mass:/../secret.txt", "mass:/../../etc/passwd", "mass:/a/../../secret.txt",
                           "hdd0:/+OPL/../../secret.txt"};
    makeHostFolder("hdd0/+OPL");
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        EXPECT_LT(nopen(p, platform::FIO_O_RDONLY), 0);
    }
    // A create that would escape is refused before any file is made on the host.
    EXPECT_LT(nopen("mass:/../escape.txt", platform::FIO_O_WRONLY | platform::FIO_O_CREAT), 0);
    EXPECT_FALSE(hostExists("escape.txt"));
}

TEST_F(Fio, MakesAndRemovesFoldersAndFilesPerDevice) {
    makeHostFolder("mc0");
    makeHostFolder("mass");
    makeHostFolder("hdd0/+OPL");
    makeHostFolder("host");
    struct {
        const char* parent;
        const char* hostFolder;
    } cases[] = {{"mc0:/", "mc0"}, {"mass:/", "mass"}, {"hdd0:/+OPL/", "hdd0/+OPL"}, {"host:/", "host"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent);
        EXPECT_EQ(nmkdir(c.parent, "NEWDIR"), 0);
        EXPECT_TRUE(hostExists(std::string(c.hostFolder) + "/NEWDIR"));
        const std::string file = std::string(c.parent) + "NEWDIR/file.dat";
        const int h = nopen(file.c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
        ASSERT_GT(h, 0);
        EXPECT_EQ(nwrite(h, "abc", 3), 3);
        nclose(h);
        // A folder still holding file.dat cannot be removed; after nremove it can be.
        EXPECT_LT(nrmdir((std::string(c.parent) + "NEWDIR").c_str()), 0);   // not empty
        EXPECT_EQ(nremove(file.c_str()), 0);
        EXPECT_EQ(nrmdir((std::string(c.parent) + "NEWDIR").c_str()), 0);
        EXPECT_FALSE(hostExists(std::string(c.hostFolder) + "/NEWDIR"));
    }
    EXPECT_EQ(nmkdir("mc0:/", "SAVE"), 0);
    // A second folder of the same name on the card gives ERR_EXIST.
    EXPECT_EQ(nmkdir("mc0:/", "SAVE"), ERR_EXIST);
    // The disc, rom0: and paths inside an archive take no new folders. Archives and the
    // either-card mc: form take no removals, and all of these answer -1, while a missing host file
    // answers ERR_NOENT.
    EXPECT_EQ(nmkdir("cdfs:/", "X"), -1);
    EXPECT_EQ(nmkdir("rom0:/", "X"), -1);
    EXPECT_EQ(nmkdir("mass:/a.zip:/", "X"), -1);
    EXPECT_EQ(nremove("mass:/a.zip:/b"), -1);
    EXPECT_EQ(nremove("host:/x"), ERR_NOENT);
    EXPECT_EQ(nremove("mc:/x"), -1);
}

TEST_F(Fio, ReplacingAPartitionFileStartsItAfresh) {
    writeHostFile("hdd0/+OPL/conf.txt", "a much longer old text");
    // FIO_O_TRUNC on an existing partition file cuts it to zero before the write, so no tail of
    // the longer old text is left.
    const int h = nopen("hdd0:/+OPL/conf.txt", platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    ASSERT_GT(h, 0);
    EXPECT_EQ(nwrite(h, "new", 3), 3);
    nclose(h);
    EXPECT_EQ(readHostFile("hdd0/+OPL/conf.txt"), "new");
}

}  // namespace
}  // namespace koru
