// Plain and extended file services over the device folders.
#include "platform/host/host.h"
#include "platform/platform.h"

#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace koru;

namespace {

// The console's flag values (the host's O_* macros are different numbers).
constexpr int kRead = 0x0001;
constexpr int kWrite = 0x0002;
constexpr int kReadWrite = 0x0003;
constexpr int kAppend = 0x0100;
constexpr int kCreate = 0x0200;
constexpr int kTruncate = 0x0400;

// This is 2^30 bytes. Three of them lie past INT_MAX, and five lie past what an unsigned 32-bit
// size can hold.
constexpr int64_t kGiB = 1LL << 30;

// Host fixture with helpers that read a whole file through the console's file service, list a
// folder through the plain or extended directory calls, and write into host files at large
// offsets.
class Files : public test::HostFixture {
protected:
    std::string consoleRead(const char* path) {
        int fd = platform::open(path, kRead);
        // A failed open comes back as text such as <-2>, so a comparison with the expected
        // contents shows the error code.
        if (fd < 0) return "<" + std::to_string(fd) + ">";
        std::string out;
        char buf[100];
        int n;
        while ((n = platform::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        platform::close(fd);
        return out;
    }
    std::vector<platform::DirRecord> list(const char* path, bool extended = false) {
        std::vector<platform::DirRecord> out;
        int fd = extended ? platform::xdopen(path) : platform::dopen(path);
        EXPECT_GE(fd, 0) << path;
        if (fd < 0) return out;
        platform::DirRecord r;
        while ((extended ? platform::xdread(fd, &r) : platform::dread(fd, &r)) > 0) out.push_back(r);
        EXPECT_EQ(extended ? platform::xdclose(fd) : platform::dclose(fd), 0);
        return out;
    }
    // Writes bytes into a host file at a 64-bit offset without changing its size.
    void poke(const std::string& relative, int64_t offset, const std::string& bytes) {
        // Opening for both input and output keeps the existing contents; opening for output alone
        // would truncate the sparse file.
        std::fstream f(hostPath(relative), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

}  // namespace

TEST_F(Files, OpenFlagsAndResults) {
    makeHostFolder("mass");
    // Results are negated errno numbers. -2 means no such file or folder, -9 a bad or wrongly
    // opened descriptor, -21 a directory, -17 already exists, -39 not empty and -20 not a
    // directory.
    EXPECT_EQ(platform::open("mass:/NEW.TXT", kRead), -2);
    EXPECT_EQ(platform::open("mass:/NODIR/NEW.TXT", kWrite | kCreate), -2);

    int fd = platform::open("mass:/NEW.TXT", kWrite | kCreate);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(platform::write(fd, "hello world", 11), 11);
    EXPECT_EQ(platform::read(fd, nullptr, 0), -9);   // opened for writing only
    EXPECT_EQ(platform::close(fd), 0);
    EXPECT_EQ(platform::close(fd), -9);
    EXPECT_EQ(readHostFile("mass/NEW.TXT"), "hello world");

    fd = platform::open("mass:/NEW.TXT", kRead);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(platform::write(fd, "x", 1), -9);
    EXPECT_EQ(platform::lseek(fd, 0, 2), 11);
    EXPECT_EQ(platform::lseek(fd, 6, 0), 6);
    char buf[16] = {};
    EXPECT_EQ(platform::read(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    // Whence 2 counts from the end, 0 from the start and 1 from the current position. After
    // reading world from 6, the position is 11, so -3 lands on 8. A further -20 would go below 0,
    // so that seek fails with -1.
    EXPECT_EQ(platform::lseek(fd, -3, 1), 8);
    EXPECT_EQ(platform::lseek(fd, -20, 1), -1);
    EXPECT_EQ(platform::lseek(fd, 0, 7), -1);
    platform::close(fd);

    fd = platform::open("mass:/NEW.TXT", kWrite | kAppend);
    EXPECT_EQ(platform::write(fd, "!", 1), 1);
    platform::close(fd);
    EXPECT_EQ(readHostFile("mass/NEW.TXT"), "hello world!");

    // Truncate empties the file at open, so after ab it holds exactly 2 bytes.
    fd = platform::open("mass:/NEW.TXT", kReadWrite | kTruncate);
    EXPECT_EQ(platform::write(fd, "ab", 2), 2);
    EXPECT_EQ(platform::lseek(fd, 0, 0), 0);
    EXPECT_EQ(platform::read(fd, buf, sizeof buf), 2);
    platform::close(fd);
    EXPECT_EQ(readHostFile("mass/NEW.TXT"), "ab");

    EXPECT_EQ(platform::open("mass:/", kRead), -21);
    EXPECT_EQ(platform::mkdir("mass:/D"), 0);
    EXPECT_EQ(platform::mkdir("mass:/D"), -17);
    EXPECT_EQ(platform::open("mass:/D", kRead), -21);
    writeHostFile("mass/D/F", "f");
    EXPECT_EQ(platform::rmdir("mass:/D"), -39);
    EXPECT_EQ(platform::rmdir("mass:/NEW.TXT"), -20);
    EXPECT_EQ(platform::remove("mass:/D"), -21);
    EXPECT_EQ(platform::remove("mass:/D/F"), 0);
    EXPECT_EQ(platform::remove("mass:/D/F"), -2);
    EXPECT_EQ(platform::rmdir("mass:/D"), 0);
    EXPECT_EQ(platform::dopen("mass:/NEW.TXT"), -20);
    // 99 was never handed out, so it is treated as a bad descriptor, like a closed one.
    EXPECT_EQ(platform::read(99, buf, 1), -9);
}

// -30 is the read-only error. On each of the three read-only spellings, opens for writing, removal
// and folder changes all fail. A plain read open still succeeds, and the host file stays as
// written.
TEST_F(Files, ReadOnlyDevicesRefuseChanges) {
    writeHostFile("cdrom/SYSTEM.CNF", "BOOT2 = cdrom0:\\A.ELF;1\n");
    struct {
        const char* file;
        const char* folder;
    } cases[] = {{"cdfs:/SYSTEM.CNF", "cdfs:/NEW"}, {"cdrom0:\\SYSTEM.CNF;1", "cdrom0:\\NEW"},
                 {"rom0:KROM", "rom0:NEW"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(platform::open(c.file, kWrite), -30);
        EXPECT_EQ(platform::open(c.file, kReadWrite | kCreate), -30);
        EXPECT_EQ(platform::remove(c.file), -30);
        EXPECT_EQ(platform::mkdir(c.folder), -30);
        EXPECT_EQ(platform::rmdir(c.folder), -30);
        int fd = platform::open(c.file, kRead);
        EXPECT_GE(fd, 1);
        platform::close(fd);
    }
    EXPECT_EQ(readHostFile("cdrom/SYSTEM.CNF"), "BOOT2 = cdrom0:\\A.ELF;1\n");
}

TEST_F(Files, DescriptorTableIsSmallAndReused) {
    writeHostFile("host/F", "x");
    std::vector<int> fds;
    // The table holds 32 descriptors, numbered 1 to 32. The 33rd open fails with -24, and a folder
    // open counts against the same table.
    for (int i = 0; i < 32; ++i) {
        int fd = platform::open("host:F", kRead);
        ASSERT_GE(fd, 1);
        ASSERT_LE(fd, 32);
        fds.push_back(fd);
    }
    EXPECT_EQ(platform::open("host:F", kRead), -24);
    EXPECT_EQ(platform::dopen("host:"), -24);
    platform::close(fds[5]);
    // Closing one slot frees that number, and the next open gets it back.
    EXPECT_EQ(platform::open("host:F", kRead), fds[5]);
    // An I/O reset forgets every descriptor.
    host::resetConsole();
    EXPECT_EQ(platform::read(fds[0], nullptr, 0), -9);
    // After the reset the table is empty, so numbering restarts at 1 and an old descriptor gives
    // -9.
    EXPECT_EQ(platform::open("host:F", kRead), 1);
}

TEST_F(Files, FolderListingRecords) {
    writeHostFile("mass/B.TXT", "12345");
    makeHostFolder("mass/A");
    // 2026-03-04 05:06:07 UTC is 14:06:07 in Japan.
    struct timespec times[2] = {{1772600767, 0}, {1772600767, 0}};
    // Sets the host file's modified time so the converted time in the listing can be checked.
    // Records come in name order, A before B.TXT.
    ASSERT_EQ(utimensat(AT_FDCWD, hostPath("mass/B.TXT").c_str(), times, 0), 0);
    auto records = list("mass:/");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].name, "A");
    EXPECT_EQ(records[0].stat.mode & platform::FIO_S_IFMT, platform::FIO_S_IFDIR);
    EXPECT_STREQ(records[1].name, "B.TXT");
    EXPECT_EQ(records[1].stat.mode & platform::FIO_S_IFMT, platform::FIO_S_IFREG);
    EXPECT_EQ(records[1].stat.size, 5u);
    EXPECT_EQ(records[1].stat.hisize, 0u);
    const platform::DateTime& m = records[1].stat.mtime;
    EXPECT_EQ(m.year, 2026);
    EXPECT_EQ(m.month, 3);
    EXPECT_EQ(m.day, 4);
    EXPECT_EQ(m.hour, 14);
    EXPECT_EQ(m.minute, 6);
    EXPECT_EQ(m.second, 7);
    // The year is given in full, not in BCD as on the disc clock, and reserved stays 0.
    EXPECT_EQ(m.reserved, 0);

    // The extended service gives its own type bits.
    auto ext = list("mass:/", true);
    ASSERT_EQ(ext.size(), 2u);
    // The extended type bits differ from the plain FIO_S_* values, so each listing is checked
    // against its own constants.
    EXPECT_TRUE(ext[0].stat.mode & platform::XFIO_S_IFDIR);
    EXPECT_TRUE(ext[1].stat.mode & platform::XFIO_S_IFREG);
}

TEST_F(Files, PlainSeeksFindTheSizeOfLargeFiles) {
    // A sparse file of 3 GiB takes almost no real disk space; hosts that cannot make one skip the
    // test.
    if (!makeSparseHostFile("mass/BIG.ISO", 3 * kGiB)) GTEST_SKIP() << "no sparse files here";
    poke("mass/BIG.ISO", 3 * kGiB - 3, "END");
    int fd = platform::open("mass:/BIG.ISO", kRead);
    ASSERT_GE(fd, 1);
    // A position past 2 GiB cannot be answered in 32 bits; -2 GiB from the end can.
    EXPECT_EQ(platform::lseek(fd, 0, 2), -1);
    // Seeking INT_MIN from the end lands 2 GiB before it: 3 GiB - 2 GiB = 1 GiB, and adding
    // 0x80000000 back gives the full 3 GiB size.
    int rest = platform::lseek(fd, INT_MIN, 2);
    ASSERT_GE(rest, 0);
    EXPECT_EQ(static_cast<uint64_t>(static_cast<uint32_t>(rest)) + 0x80000000u, static_cast<uint64_t>(3 * kGiB));
    EXPECT_EQ(platform::lseek(fd, INT_MAX, 0), INT_MAX);
    platform::close(fd);

    auto records = list("mass:/");
    ASSERT_EQ(records.size(), 1u);
    // 3 GiB still fits in an unsigned 32-bit size, so hisize is 0.
    EXPECT_EQ(records[0].stat.size, static_cast<uint32_t>(3 * kGiB));
    EXPECT_EQ(records[0].stat.hisize, 0u);
    // The second sparse file is optional: without it the test ends here instead of being skipped.
    if (!makeSparseHostFile("mass/HUGE.BIN", 5 * kGiB)) return;
    records = list("mass:/");
    ASSERT_EQ(records.size(), 2u);
    // 5 GiB splits into hisize 1, standing for 4 GiB, plus a low size of 5 GiB - 4 GiB = 1 GiB.
    EXPECT_EQ(records[1].stat.hisize, 1u);
    EXPECT_EQ(records[1].stat.size, static_cast<uint32_t>(kGiB));
}

TEST_F(Files, PartitionsMountListAndSeekIn64Bits) {
    makeHostFolder("hdd0/__common");
    makeHostFolder("hdd0/+OPL");
    // The .koru-subpartition marker file makes +GAME a sub-partition. Its attr bit 1 is set in the
    // listing, and mounting it fails as if it were missing.
    writeHostFile("hdd0/+GAME/.koru-subpartition", "");
    writeHostFile("hdd0/+OPL/conf.cfg", "cfg");

    auto parts = list("hdd0:", true);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_STREQ(parts[0].name, "+GAME");
    EXPECT_EQ(parts[0].stat.attr & 1, 1u);
    EXPECT_STREQ(parts[1].name, "+OPL");
    EXPECT_EQ(parts[1].stat.attr & 1, 0u);
    EXPECT_NE(parts[1].stat.mode, 0u);
    EXPECT_STREQ(parts[2].name, "__common");

    EXPECT_EQ(platform::xmount("pfs0:", "hdd0:+MISSING", 0), -2);
    EXPECT_EQ(platform::xmount("pfs0:", "hdd0:+GAME", 0), -2);
    EXPECT_EQ(platform::xmount("pfs0:", "hdd0:+OPL", 0), 0);
    // __common cannot be mounted (-16, busy), and pfs9: is refused as no such device (-19).
    EXPECT_EQ(platform::xmount("pfs0:", "hdd0:__common", 0), -16);
    EXPECT_EQ(platform::xmount("pfs9:", "hdd0:__common", 0), -19);
    EXPECT_EQ(platform::xdevctl("pfs0:", platform::PFS_DEVCTL_GET_ZONE_SIZE), 8192);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(hostPath("hdd0/+OPL").c_str(), &vfs), 0);
    // Free zones follow the host's free bytes divided into 8192-byte zones, capped at INT_MAX. The
    // wide tolerance allows for the disk changing between the two looks.
    int64_t expectZones = static_cast<int64_t>(vfs.f_bavail) * vfs.f_frsize / 8192;
    int zones = platform::xdevctl("pfs0:", platform::PFS_DEVCTL_GET_ZONE_FREE);
    EXPECT_NEAR(static_cast<double>(zones), static_cast<double>(std::min<int64_t>(expectZones, INT_MAX)), 1000.0);
    EXPECT_EQ(platform::xdevctl("pfs1:", platform::PFS_DEVCTL_GET_ZONE_SIZE), -19);

    auto files = list("pfs0:/", true);
    ASSERT_EQ(files.size(), 3u);   // ".", "..", conf.cfg
    EXPECT_STREQ(files[2].name, "conf.cfg");
    EXPECT_EQ(files[2].stat.mode & platform::XFIO_S_IFREG, platform::XFIO_S_IFREG);
    EXPECT_EQ(platform::xmkdir("pfs0:/SAVES", 0777), 0);
    EXPECT_EQ(platform::xrename("pfs0:/conf.cfg", "pfs0:/SAVES/conf.cfg"), 0);
    EXPECT_EQ(readHostFile("hdd0/+OPL/SAVES/conf.cfg"), "cfg");
    // A rename whose target climbs out of the partition with .. is refused with -13, access
    // denied.
    EXPECT_EQ(platform::xrename("pfs0:/SAVES", "pfs0:/../escape"), -13);

    if (!makeSparseHostFile("hdd0/+OPL/BIG.ISO", 5 * kGiB)) GTEST_SKIP() << "no sparse files here";
    // The six bytes start 3 bytes below 4 GiB, so they straddle the 32-bit boundary and can only
    // be reached with a 64-bit seek.
    poke("hdd0/+OPL/BIG.ISO", 4 * kGiB - 3, "across");
    int fd = platform::xopen("pfs0:/BIG.ISO", kRead, 0777);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(platform::xlseek64(fd, 0, 2), 5 * kGiB);
    // Unmounting is refused with -16 (busy) while a file is open on the mount.
    EXPECT_EQ(platform::xumount("pfs0:"), -16);   // a file is open on it
    // The 32-bit seek answers the low 32 bits; a probe read past them finds the rest.
    EXPECT_EQ(static_cast<uint32_t>(platform::xlseek(fd, 0, 2)), static_cast<uint32_t>(kGiB));
    // 5 GiB gives 1 GiB in its low 32 bits. Seeking to 1 GiB and reading 128 bytes still succeeds,
    // because the file goes on past that point.
    EXPECT_EQ(platform::xlseek(fd, static_cast<int>(kGiB), 0), static_cast<int>(kGiB));
    char probe[128];
    EXPECT_EQ(platform::xread(fd, probe, sizeof probe), 128);
    EXPECT_EQ(platform::xlseek64(fd, 4 * kGiB - 3, 0), 4 * kGiB - 3);
    char buf[6];
    EXPECT_EQ(platform::xread(fd, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "across");
    // After reading 6 bytes from 4 GiB - 3, the position is 4 GiB + 3. A negative absolute offset
    // is refused with -22.
    EXPECT_EQ(platform::xlseek64(fd, 0, 1), 4 * kGiB + 3);
    EXPECT_EQ(platform::xlseek64(fd, -1, 0), -22);
    platform::xclose(fd);

    EXPECT_EQ(platform::xumount("pfs0:"), 0);
    // Once pfs0: is unmounted, paths under it no longer resolve, and a second unmount finds no
    // device.
    EXPECT_EQ(platform::xopen("pfs0:/BIG.ISO", kRead, 0777), -2);
    EXPECT_EQ(platform::xumount("pfs0:"), -19);
    // An I/O reset drops the mounts.
    ASSERT_EQ(platform::xmount("pfs2:", "hdd0:+OPL", 0), 0);
    host::resetConsole();
    EXPECT_EQ(platform::xdevctl("pfs2:", platform::PFS_DEVCTL_GET_ZONE_SIZE), -19);
}

TEST_F(Files, MassStorageAnswersFreeSpace) {
    writeHostFile("mass/F", "x");
    int fd = platform::open("mass:/F", kRead);
    ASSERT_GE(fd, 1);
    // The cluster size is fixed at 32768. Free clusters track the host's free bytes divided by it,
    // capped at INT_MAX, and are compared loosely because free space moves.
    int cluster = platform::ioctl(fd, platform::USBM_IOCTL_CLUSTER_SIZE, nullptr);
    int clusters = platform::ioctl(fd, platform::USBM_IOCTL_FREE_CLUSTERS, nullptr);
    EXPECT_EQ(cluster, 32768);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(hostPath("mass").c_str(), &vfs), 0);
    int64_t expected = static_cast<int64_t>(vfs.f_bavail) * vfs.f_frsize / cluster;
    EXPECT_NEAR(static_cast<double>(clusters), static_cast<double>(std::min<int64_t>(expected, INT_MAX)), 100.0);
    EXPECT_EQ(platform::ioctl(fd, 0x1234, nullptr), -22);
    platform::close(fd);
    writeHostFile("host/F", "x");
    fd = platform::open("host:F", kRead);
    // The host: device does not answer the mass storage codes, and on mass: an unknown code gives
    // -22.
    EXPECT_EQ(platform::ioctl(fd, platform::USBM_IOCTL_CLUSTER_SIZE, nullptr), -22);
    platform::close(fd);
}

TEST_F(Files, KeyboardReadsWhatWasTyped) {
    // The device exists only once its driver runs.
    EXPECT_EQ(platform::open("usbkbd:dev", kRead), platform::ERR_NODEV);
    const std::string driver = std::string("KIRX") + platform::kModuleUsbKeyboard + '\0';
    // The driver is loaded from a buffer holding the KIRX tag and its name; before that, opening
    // the device reports ERR_NODEV.
    ASSERT_GT(platform::loadModuleBuffer(driver.data(), static_cast<int>(driver.size()), 0, nullptr, nullptr), 0);
    int fd = platform::open("usbkbd:dev", kRead);
    ASSERT_GE(fd, 1);
    int one = 1;
    EXPECT_EQ(platform::ioctl(fd, platform::KBD_IOCTL_SET_BLOCKMODE, &one), 0);
    int rate = 10;
    EXPECT_EQ(platform::ioctl(fd, platform::KBD_IOCTL_SET_REPEAT, &rate), 0);
    char c = 0;
    // With the block mode set to 1, a read with nothing typed returns 0 at once instead of
    // waiting. Typed text then comes back one character per read, in order.
    EXPECT_EQ(platform::read(fd, &c, 1), 0);
    host::typeText("ok");
    EXPECT_EQ(platform::read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'o');
    EXPECT_EQ(platform::read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(platform::read(fd, &c, 1), 0);
    EXPECT_EQ(platform::write(fd, "x", 1), -22);
    EXPECT_EQ(platform::close(fd), 0);
}

TEST_F(Files, CardFilesThroughThePlainService) {
    makeHostFolder("mc0");
    EXPECT_EQ(platform::open("mc1:/X/Y", kRead), -19);   // no card in port 1
    EXPECT_EQ(platform::mkdir("mc0:/SAVE"), 0);
    int fd = platform::open("mc0:/SAVE/DATA", kWrite | kCreate);
    ASSERT_GE(fd, 1);
    std::string block(3000, 'd');
    EXPECT_EQ(platform::write(fd, block.data(), 3000), 3000);
    platform::close(fd);
    EXPECT_EQ(consoleRead("mc0:/SAVE/DATA"), block);
    // A 33-character name is refused with -36, name too long.
    EXPECT_EQ(platform::open(("mc0:/SAVE/" + std::string(33, 'n')).c_str(), kWrite | kCreate), -36);

    // The card's metadata knows the new entries; the listing never shows the metadata file.
    std::string meta = readHostFile("mc0/.koru-card");
    // The metadata lists each entry as a line with a space before its path. ' /SAVE\n' therefore
    // matches the folder's own line and not the ' /SAVE/DATA\n' line.
    EXPECT_NE(meta.find(" /SAVE\n"), std::string::npos);
    EXPECT_NE(meta.find(" /SAVE/DATA\n"), std::string::npos);
    auto top = list("mc0:/");
    ASSERT_EQ(top.size(), 1u);
    EXPECT_STREQ(top[0].name, "SAVE");
    auto inside = list("mc0:/SAVE/");
    ASSERT_EQ(inside.size(), 3u);   // ".", "..", DATA
    EXPECT_STREQ(inside[2].name, "DATA");
    EXPECT_EQ(inside[2].stat.size, 3000u);

    // A card of 8000 free clusters refuses a write that does not fit, and keeps what it had.
    fd = platform::open("mc0:/SAVE/BIG", kWrite | kCreate);
    ASSERT_GE(fd, 1);
    std::string chunk(1024 * 1024, 'b');
    int written = 0, rc = 0;
    while ((rc = platform::write(fd, chunk.data(), static_cast<int>(chunk.size()))) > 0) written += rc;
    EXPECT_EQ(rc, -28);
    EXPECT_EQ(written, 7 * 1024 * 1024);
    platform::close(fd);

    EXPECT_EQ(platform::remove("mc0:/SAVE/BIG"), 0);
    EXPECT_EQ(platform::remove("mc0:/SAVE/DATA"), 0);
    EXPECT_EQ(platform::rmdir("mc0:/SAVE"), 0);
    // Removing the entries also drops their lines from the metadata file, so no /SAVE is left.
    EXPECT_EQ(readHostFile("mc0/.koru-card").find("/SAVE"), std::string::npos);
}

// Small pieces move through large host transfers: what is written in pieces is read back
// whole, a seek or a look by name in between sees every byte written so far, and a read
// continues right after a seek back into bytes already read ahead.
TEST_F(Files, PiecesThroughLargeTransfers) {
    makeHostFolder("mass");
    std::string data(700 * 1024 + 123, '\0');
    // i * 7 + i / 251 gives a pattern that shifts every 251 bytes, so a piece written or read at
    // the wrong offset breaks the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    int fd = platform::open("mass:/BIG.BIN", kWrite | kCreate | kTruncate);
    ASSERT_GE(fd, 1);
    size_t at = 0;
    // The piece sizes, 1 and 3000 among them, leave later writes misaligned with any 8192-byte
    // block. Together they total 419385 bytes.
    for (int piece : {1, 8192, 3000, 8192, 100000, 300000}) {
        ASSERT_EQ(platform::write(fd, data.data() + at, piece), piece);
        at += static_cast<size_t>(piece);
    }
    // Looked at by name while open: the size so far.
    platform::FileStat st{};
    // getstat by name, while the file is still open, must report all 419385 bytes already passed
    // to write.
    ASSERT_EQ(platform::getstat("mass:/BIG.BIN", &st), 0);
    EXPECT_EQ(st.size, at);
    EXPECT_EQ(platform::lseek(fd, 0, 1), static_cast<int>(at));
    while (at < data.size()) {
        const int piece = static_cast<int>(std::min<size_t>(8192, data.size() - at));
        ASSERT_EQ(platform::write(fd, data.data() + at, piece), piece);
        at += static_cast<size_t>(piece);
    }
    EXPECT_EQ(platform::close(fd), 0);
    EXPECT_EQ(readHostFile("mass/BIG.BIN"), data);

    fd = platform::open("mass:/BIG.BIN", kRead);
    ASSERT_GE(fd, 1);
    std::string back(data.size(), '\0');
    char* out = back.data();
    ASSERT_EQ(platform::read(fd, out, 10), 10);
    EXPECT_EQ(platform::lseek(fd, 0, 1), 10);
    // Seeking back to 5 after reading 10 lands inside bytes already read. The next read must start
    // at 5, rewriting bytes 5 to 9 of back with the same values.
    EXPECT_EQ(platform::lseek(fd, 5, 0), 5);
    ASSERT_EQ(platform::read(fd, out + 5, 8192), 8192);
    size_t got = 5 + 8192;
    int n;
    while ((n = platform::read(fd, out + got, 8192)) > 0) got += static_cast<size_t>(n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(back, data);
    EXPECT_EQ(platform::close(fd), 0);
}

// A write held back that fails is never success: the close reports it (here the host's
// file size limit makes the write fail).
TEST_F(Files, AHeldBackWriteThatFailsFailsTheClose) {
    makeHostFolder("mass");
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    // SIGXFSZ is ignored so that going past the size limit makes the write fail instead of ending
    // the process. The old handler is kept so it can be put back.
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit limit{}, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    // The 64 KiB limit is set only after the open, so 16 writes of 8 KiB, 128 KiB in all, must
    // cross it.
    limit.rlim_cur = 64 * 1024;
    int fd = platform::open("mass:/CUT.BIN", kWrite | kCreate | kTruncate);
    ASSERT_GE(fd, 1);
    const std::string piece(8192, 'p');
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int failed = 0;
    for (int i = 0; i < 16 && failed == 0; ++i) {
        const int r = platform::write(fd, piece.data(), static_cast<int>(piece.size()));
        // The loop stops at the first short or failed write. A write that is held back may not
        // fail until the close, so either result can carry the error.
        if (r != static_cast<int>(piece.size())) failed = r;
    }
    const int closed = platform::close(fd);
    // The limit and the handler are put back before any assertion, so a failure here does not
    // leave them changed for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);
    EXPECT_TRUE(failed < 0 || closed < 0) << "write " << failed << ", close " << closed;
    // The file stays below the 128 KiB that all 16 pieces would need.
    EXPECT_LT(fs::file_size(hostPath("mass/CUT.BIN")), 16u * piece.size());
}
