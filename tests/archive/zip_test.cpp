// The ZIP device: mounting, listing in tree and flat mode, reading stored and deflated
// members, the seek queries and the refusals; then archives through the device layer, made
// in the test and by the archivers installed on this machine.
#include "archive/zip.h"

#include "archive/inflate.h"
#include "core/bytes.h"
#include "core/errors.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/medium_file.h"
#include "filer/fileops.h"
#include "platform/host/host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace koru {
namespace {

using test::buildZip;
using test::Bytes;
using test::bytesOf;
using test::sampleData;
using test::ZipMember;

// Builds a member for buildZip. Method 8 is deflate and 0 is stored, and external holds the DOS
// attribute bits, where the tests use 0x10 for a folder and 0x01 for read-only.
ZipMember zm(const std::string& name, const Bytes& data = {}, uint16_t method = 8, uint32_t external = 0) {
    ZipMember m;
    m.name = name;
    m.data = data;
    m.method = method;
    m.external = external;
    return m;
}
ZipMember withDescriptor(ZipMember m) {
    m.descriptor = true;
    return m;
}
// Sets bit 0 of the general purpose flags, the ZIP encryption bit.
ZipMember encrypted(ZipMember m) {
    m.flags = 0x0001;
    return m;
}

class ZipDevice : public ::testing::Test {
protected:
    // The live block count taken after zip_init is the baseline TearDown compares against, so
    // every test must leave the device's allocations as it found them.
    void SetUp() override {
        zip_init();
        host::clearLog();
        live_ = zip_liveBlocks();
    }
    void TearDown() override {
        // Unmount first: the mount reads through medium_, so the medium may only be freed once
        // slot 0 no longer refers to it.
        zip_umount(0);
        medium_.reset();
        EXPECT_EQ(zip_liveBlocks(), live_);
    }
    // Always remounts slot 0 under the same name. The old mount is dropped before the assignment
    // destroys the old medium, for the same reason as in TearDown.
    int mount(const Bytes& archive, ZipListing listing = ZipListing::Tree) {
        zip_umount(0);
        medium_ = std::make_unique<MemoryMedium>(archive.data(), archive.size());
        return zip_mount(0, "mass:/a.zip:", medium_.get(), listing);
    }
    // Collects the names zip_dread yields while it returns 1, into a set so the tests compare
    // contents without depending on directory order.
    std::set<std::string> list(const char* folder) {
        std::set<std::string> names;
        const int fd = zip_dopen(folder);
        EXPECT_EQ(fd, 0);
        platform::DirRecord r;
        while (zip_dread(fd, &r) == 1) names.insert(r.name);
        zip_dclose(fd);
        return names;
    }
    // Reads the member to its end through a 333-byte buffer. For a deflated member the bytes are
    // the gzip stream the device presents, not the unpacked data.
    Bytes readAll(const char* path) {
        Bytes out;
        const int fd = zip_open(path, platform::FIO_O_RDONLY);
        EXPECT_EQ(fd, 0);
        if (fd < 0) return out;
        uint8_t buffer[333];   // an odd size, so reads straddle the parts of the gzip stream
        int n;
        while ((n = zip_read(fd, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
        zip_close(fd);
        return out;
    }
    std::unique_ptr<MemoryMedium> medium_;
    int live_ = 0;
};

// The end record is found whether it closes the file or is followed by a comment. 3000 bytes of
// 'x' and a record behind a 1100-byte comment both give -37, the code later tests name
// ZIP_ERR_NOT_ARCHIVE.
TEST_F(ZipDevice, FindsTheEndRecordAtTheEndOrBeforeAComment) {
    const std::vector<ZipMember> one = {zm("a.txt", bytesOf("alpha"), 0, 0)};
    EXPECT_EQ(mount(buildZip(one)), 0);
    EXPECT_EQ(list("zip0:/"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(mount(buildZip(one, "a short comment")), 0);
    EXPECT_EQ(list("zip0:/"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(mount(bytesOf(std::string(3000, 'x'))), -37);
    EXPECT_NE(host::capturedLog().find("zip: not exist 'End of central directory record'."), std::string::npos);
    // A comment longer than the search reaches hides the record.
    EXPECT_EQ(mount(buildZip(one, std::string(1100, 'c'))), -37);
}

// In tree mode a folder is listed only when it has its own entry: the root shows dir but not a,
// and dir shows in.txt but not deep. a/ can still be listed, and dir works without a trailing
// slash.
TEST_F(ZipDevice, TreeModeShowsOneLevelAndFlatModeEveryFile) {
    const Bytes archive = buildZip({
        zm("top.txt", bytesOf("t"), 8, 0),
        zm("dir/", {}, 0, 0x10),
        zm("dir/in.txt", bytesOf("i"), 8, 0),
        zm("dir/deep/x.txt", bytesOf("x"), 8, 0),
        zm("a/b.txt", bytesOf("b"), 8, 0),   // folder a has no entry of its own
    });
    ASSERT_EQ(mount(archive), 0);
    EXPECT_EQ(list("zip0:/"), (std::set<std::string>{"top.txt", "dir"}));
    EXPECT_EQ(list("zip0:/dir"), (std::set<std::string>{"in.txt"}));
    EXPECT_EQ(list("zip0:/a/"), (std::set<std::string>{"b.txt"}));

    // Flat mode lists every file member below the folder, with its path relative to that folder,
    // and leaves the folder entries themselves out.
    ASSERT_EQ(mount(archive, ZipListing::Flat), 0);
    EXPECT_EQ(list("zip0:/"), (std::set<std::string>{"top.txt", "dir/in.txt", "dir/deep/x.txt", "a/b.txt"}));
    EXPECT_EQ(list("zip0:/dir/"), (std::set<std::string>{"in.txt", "deep/x.txt"}));
}

// Records come in archive order. The file comes first, with mode 0x10, attribute 4 from external
// bit 0x01, its unpacked size, its CRC-32 in priv[0] and the time buildZip writes. The folder
// follows, with mode 0x20 and its trailing slash removed.
TEST_F(ZipDevice, RecordsCarryKindSizeTimeAndCrc) {
    const Bytes data = sampleData(5000);
    ASSERT_EQ(mount(buildZip({zm("f.bin", data, 8, 0x01), zm("d/", {}, 8, 0x10)})), 0);
    const int fd = zip_dopen("zip0:/");
    platform::DirRecord r;
    ASSERT_EQ(zip_dread(fd, &r), 1);
    EXPECT_EQ(r.stat.mode, 0x10u);
    EXPECT_EQ(r.stat.attr, 4u);   // read-only
    EXPECT_EQ(r.stat.size, 5000u);
    EXPECT_EQ(r.stat.priv[0], crc32_buffer(data.data(), data.size()));
    EXPECT_EQ(r.stat.mtime.year, 2025);
    EXPECT_EQ(r.stat.mtime.month, 1);
    EXPECT_EQ(r.stat.mtime.day, 1);
    EXPECT_EQ(r.stat.mtime.hour, 12);
    ASSERT_EQ(zip_dread(fd, &r), 1);
    EXPECT_EQ(r.stat.mode, 0x20u);
    EXPECT_EQ(std::string(r.name), "d");
    EXPECT_EQ(zip_dread(fd, &r), 0);
}

// The member is presented as a gzip stream: a 10-byte header, the 9-character base name with its
// terminating zero, the deflate data, and an 8-byte trailer. That makes 10 + 1 + 8 = 19 bytes plus
// the name, assuming the archive's deflate data is as long as zlibDeflate's at level 6.
TEST_F(ZipDevice, DeflatedMemberReadsAsAGzipStreamOfItsData) {
    const Bytes data = sampleData(20000, 3);
    ASSERT_EQ(mount(buildZip({zm("dir/VIDEO.bin", data, 8, 0)})), 0);
    const Bytes packed = test::zlibDeflate(data, 6);
    const Bytes stream = readAll("zip0:/dir/VIDEO.bin");
    ASSERT_EQ(stream.size(), packed.size() + 9 + 19);   // base name of nine characters
    EXPECT_EQ(std::string(stream.begin() + 10, stream.begin() + 19), "VIDEO.bin");
    EXPECT_EQ(gz_getsize(stream.data(), static_cast<int>(stream.size())), 20000);
    Bytes out(data.size());
    EXPECT_EQ(gzdecode(out.data(), static_cast<int>(out.size()), stream.data(), static_cast<int>(stream.size())), 0);
    EXPECT_EQ(out, data);
}

// For the deflated member, query -1 gives 1, query 1 the unpacked size 3000, query 2 the method 8,
// and query 3 the CRC-32. With whence 1, -10 from position 0 clamps to 0, and an unknown whence 7
// gives ERR_INVAL.
TEST_F(ZipDevice, SeekAnswersTheQueriesAndMoves) {
    const Bytes data = sampleData(3000, 4);
    ASSERT_EQ(mount(buildZip({zm("s.bin", data, 0, 0), zm("d.bin", data, 8, 0)})), 0);
    ASSERT_EQ(zip_open("zip0:/d.bin", platform::FIO_O_RDONLY), 0);
    EXPECT_EQ(zip_lseek(0, 0, ZIP_SEEK_QUERY), 0);
    EXPECT_EQ(zip_lseek(0, -1, ZIP_SEEK_QUERY), 1);
    EXPECT_EQ(zip_lseek(0, 1, ZIP_SEEK_QUERY), 3000);
    EXPECT_EQ(zip_lseek(0, 2, ZIP_SEEK_QUERY), 8);
    EXPECT_EQ(zip_lseek(0, 3, ZIP_SEEK_QUERY), crc32_buffer(data.data(), data.size()));
    EXPECT_EQ(zip_lseek(0, 4, ZIP_SEEK_QUERY), 0x5A216000);
    EXPECT_EQ(zip_lseek(0, -5, 0), 3000);   // the unpacked size, without moving
    EXPECT_EQ(zip_lseek(0, -10, 1), 0);      // a negative result becomes 0
    EXPECT_EQ(zip_lseek(0, 0, 7), ERR_INVAL);
    zip_close(0);

    // Stored: reads stop at the member's size; seeking moves within it.
    ASSERT_EQ(zip_open("zip0:/s.bin", platform::FIO_O_RDONLY), 0);
    // Query -1 gives 0 for a stored member, which member() below takes to mean the bytes are the
    // data itself.
    EXPECT_EQ(zip_lseek(0, -1, ZIP_SEEK_QUERY), 0);
    EXPECT_EQ(zip_lseek(0, 0, 2), 3000);
    // From 2990, a 100-byte read returns only the 10 bytes left, then 0 at the end. After close, a
    // second close and any read return -1.
    EXPECT_EQ(zip_lseek(0, 2990, 0), 2990);
    uint8_t buffer[100];
    ASSERT_EQ(zip_read(0, buffer, sizeof buffer), 10);
    EXPECT_TRUE(std::equal(buffer, buffer + 10, data.begin() + 2990));
    EXPECT_EQ(zip_read(0, buffer, sizeof buffer), 0);
    EXPECT_EQ(zip_close(0), 0);
    EXPECT_EQ(zip_close(0), -1);
    EXPECT_EQ(zip_read(0, buffer, 1), -1);
}

// Open fails for every write flag even alongside read-only, for folders with or without a slash,
// missing names, encrypted members, method 12 and the unmounted slot 1. The encrypted and method
// 12 cases leave a reason naming the cause.
TEST_F(ZipDevice, RefusesWritesFoldersAndMembersItCannotPresent) {
    std::vector<ZipMember> members = {
        zm("f.txt", bytesOf("f"), 8, 0),
        zm("d/", {}, 8, 0x10),
        encrypted(zm("locked.txt", bytesOf("secret"), 8, 0)),
        zm("bzip2.txt", bytesOf("b"), 12, 0),
    };
    ASSERT_EQ(mount(buildZip(members)), 0);
    for (int flag : {platform::FIO_O_WRONLY, platform::FIO_O_APPEND, platform::FIO_O_CREAT, platform::FIO_O_TRUNC})
        EXPECT_EQ(zip_open("zip0:/f.txt", platform::FIO_O_RDONLY | flag), -1);
    EXPECT_EQ(zip_open("zip0:/d", platform::FIO_O_RDONLY), -1);
    EXPECT_EQ(zip_open("zip0:/d/", platform::FIO_O_RDONLY), -1);
    EXPECT_EQ(zip_open("zip0:/missing", platform::FIO_O_RDONLY), -1);
    EXPECT_EQ(zip_open("zip0:/locked.txt", platform::FIO_O_RDONLY), -1);
    EXPECT_NE(std::string(zip_reason()).find("encrypted"), std::string::npos);
    EXPECT_EQ(zip_open("zip0:/bzip2.txt", platform::FIO_O_RDONLY), -1);
    EXPECT_NE(std::string(zip_reason()).find("method 12"), std::string::npos);
    EXPECT_EQ(zip_open("zip1:/f.txt", platform::FIO_O_RDONLY), -1);   // not mounted
    // Writing is refused outright and logged.
    EXPECT_EQ(zip_fwrite(0, "x", 1), -1);
    EXPECT_NE(host::capturedLog().find("zip_fwrite: called"), std::string::npos);

    // The third buildZip argument makes a ZIP64 archive, which mount refuses with -37 and a reason
    // that names it.
    EXPECT_EQ(mount(buildZip(members, "", true)), -37);
    EXPECT_NE(std::string(zip_reason()).find("ZIP64"), std::string::npos);
}

TEST_F(ZipDevice, MembersWithDataDescriptorsReadWhole) {
    // Streaming archivers leave the local sizes zero and put them after the data; the
    // central directory has them.
    const Bytes data = sampleData(4000, 9);
    ASSERT_EQ(mount(buildZip({withDescriptor(zm("s", data, 0, 0)),
                              withDescriptor(zm("d", data, 8, 0))})),
              0);
    // Both the stored and the deflated member must come out whole despite the zero local sizes.
    EXPECT_EQ(readAll("zip0:/s"), data);
    const Bytes stream = readAll("zip0:/d");
    Bytes out(data.size());
    EXPECT_EQ(gzdecode(out.data(), static_cast<int>(out.size()), stream.data(), static_cast<int>(stream.size())), 0);
    EXPECT_EQ(out, data);
}

// A hundred long-named members make a directory large enough that the mount holds exactly one more
// live block than the baseline. Unmounting frees it again.
TEST_F(ZipDevice, LargeDirectoriesUseTheHeapAndCorruptOnesEndTheListing) {
    std::vector<ZipMember> members;
    for (int i = 0; i < 100; ++i) members.push_back(zm("member-with-a-long-name-" + std::to_string(i), bytesOf("m"), 0, 0));
    Bytes archive = buildZip(members);
    ASSERT_EQ(mount(archive), 0);
    EXPECT_EQ(zip_liveBlocks(), live_ + 1);
    EXPECT_EQ(list("zip0:/").size(), 100u);
    // Break the signature of the 51st header: the listing ends there.
    size_t header = le32(archive.data() + archive.size() - 22 + 16);
    for (int i = 0; i < 50; ++i) header += 46 + le16(archive.data() + header + 28);
    // Overwriting the first byte of the 51st header's signature leaves 50 intact headers before
    // it, which is all the listing then shows.
    archive[header] = 'X';
    ASSERT_EQ(mount(archive), 0);
    EXPECT_EQ(list("zip0:/").size(), 50u);
    zip_umount(0);
    EXPECT_EQ(zip_liveBlocks(), live_);
}

// Each case rewrites the end record's entry counts at offsets 8 and 10, its size at 12 and its
// offset at 16, so the directory cannot fit where it claims: 1.5 GB, one byte into the end record,
// starting past it, or two entries in one entry's space. Mount must refuse with a reason and no
// new live block.
TEST_F(ZipDevice, EndRecordsThatClaimMoreThanTheFileHoldsAreRefusedBeforeAllocating) {
    const Bytes good = buildZip({zm("a.txt", bytesOf("alpha"), 0, 0)});
    const size_t end = good.size() - 22;
    const uint32_t size = le32(good.data() + end + 12), offset = le32(good.data() + end + 16);
    struct Case {
        const char* what;
        uint32_t size, offset;
        uint16_t total;
    };
    const Case cases[] = {
        {"a directory of 1.5 GB in a small file", 0x60000000, offset, 1},
        {"a directory running into the end record", size + 1, offset, 1},
        {"a directory after the end record", size, static_cast<uint32_t>(end) + 1, 1},
        {"more entries than the directory can hold", size, offset, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes archive = good;
        putLe16(archive.data() + end + 8, c.total);
        putLe16(archive.data() + end + 10, c.total);
        putLe32(archive.data() + end + 12, c.size);
        putLe32(archive.data() + end + 16, c.offset);
        EXPECT_EQ(mount(archive), ZIP_ERR_NOT_ARCHIVE);
        EXPECT_STRNE(zip_reason(), "");
        EXPECT_EQ(zip_liveBlocks(), live_);
    }
    // The intact archive mounts and clears the reason left by the last refusal.
    EXPECT_EQ(mount(good), 0);
    EXPECT_STREQ(zip_reason(), "");
}

TEST_F(ZipDevice, StoredMemberWhoseBytesDoNotGiveItsCrcFailsAtItsEnd) {
    const Bytes data = sampleData(3000, 2);
    Bytes archive = buildZip({zm("s.bin", data, 0, 0)});
    // Member data starts after the 30-byte local header and the 5-byte name, so this flips a bit
    // 1500 bytes into it.
    archive[30 + 5 + 1500] ^= 0x01;   // one bit of the member's data
    ASSERT_EQ(mount(archive), 0);
    ASSERT_EQ(zip_open("zip0:/s.bin", platform::FIO_O_RDONLY), 0);
    uint8_t buffer[4096];
    // The damaged byte lies within these first 2000 bytes, yet they are delivered, because the
    // CRC-32 can only be compared once the member has been read to its end.
    EXPECT_EQ(zip_read(0, buffer, 2000), 2000);
    EXPECT_EQ(zip_read(0, buffer, 2000), ERR_IO);   // the read that reaches the end
    EXPECT_EQ(zip_read(0, buffer, 2000), ERR_IO);   // and every retry
    // Read from the start again, whole: the same.
    EXPECT_EQ(zip_lseek(0, 0, 0), 0);
    EXPECT_EQ(zip_read(0, buffer, sizeof buffer), ERR_IO);
    // Bytes read out of order are delivered as they lie (no CRC to compare them with).
    EXPECT_EQ(zip_lseek(0, 1000, 0), 1000);
    EXPECT_EQ(zip_read(0, buffer, sizeof buffer), 2000);
    zip_close(0);

    // The intact member reads whole.
    ASSERT_EQ(mount(buildZip({zm("s.bin", data, 0, 0)})), 0);
    EXPECT_EQ(readAll("zip0:/s.bin"), data);
}

// ---- Through the device layer ----

class ZipFiles : public test::HostFixture {
protected:
    // fioFinish runs before fioInit so each test starts from a freshly set up device layer.
    // TearDown calls nunload before shutting that layer down again.
    void SetUp() override {
        HostFixture::SetUp();
        fioFinish();
        fioInit();
    }
    void TearDown() override {
        nunload();
        fioFinish();
        HostFixture::TearDown();
    }
    void writeBytes(const std::string& relative, const Bytes& b) { writeHostFile(relative, std::string(b.begin(), b.end())); }
    // A member's bytes by path: unpacked when the device presents it as a gzip stream.
    Bytes member(const std::string& path) {
        const int fd = nopen(path.c_str(), platform::FIO_O_RDONLY);
        EXPECT_GT(fd, 0) << path;
        if (fd <= 0) return {};
        const int64_t size = nlseek(fd, 0, 2);
        nlseek(fd, 0, 0);
        Bytes raw(static_cast<size_t>(size));
        EXPECT_EQ(nreadChunked(fd, raw.data(), static_cast<int>(size)), size);
        const bool compressed = nlseek(fd, -1, ZIP_SEEK_QUERY) != 0;
        const int64_t unpacked = nlseek(fd, 1, ZIP_SEEK_QUERY);
        nclose(fd);
        if (!compressed) return raw;
        Bytes out(static_cast<size_t>(unpacked) + 1);   // a buffer even for an empty member
        EXPECT_EQ(gzdecode(out.data(), static_cast<int>(unpacked), raw.data(), static_cast<int>(raw.size())), 0) << path;
        out.pop_back();
        return out;
    }
};

// An archive nested on mass: lists dir with two entries and gives both members back exactly, the
// 100000-byte one through a gzip stream.
TEST_F(ZipFiles, NestedPathsListReadAndCopyOut) {
    const Bytes big = sampleData(100000, 5);
    writeBytes("mass/a.zip", buildZip({zm("dir/", {}, 8, 0x10),
                                       zm("dir/big.bin", big, 8, 0),
                                       zm("dir/small.txt", bytesOf("small"), 0, 0)}));
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    ASSERT_EQ(getDir("mass:/a.zip:/dir/", list.get()), 2);
    EXPECT_EQ(member("mass:/a.zip:/dir/big.bin"), big);
    EXPECT_EQ(member("mass:/a.zip:/dir/small.txt"), bytesOf("small"));

    // Copying a folder out of the archive unpacks its compressed members.
    DirEntry dir{};
    ASSERT_EQ(getDir("mass:/a.zip:/", list.get()), 1);
    dir = list[0];
    makeHostFolder("mass/out");
    // Copying the root listing's only entry, dir, writes unpacked files, and the log shows the
    // copy went through gzdecode.
    EXPECT_EQ(copyEntry("mass:/out/", "mass:/a.zip:/", dir, 0, 0), 0);
    EXPECT_EQ(readHostFile("mass/out/dir/big.bin"), std::string(big.begin(), big.end()));
    EXPECT_EQ(readHostFile("mass/out/dir/small.txt"), "small");
    EXPECT_NE(host::capturedLog().find("copy: gzdecode: "), std::string::npos);

    // Asked to keep members packed, the copy writes the gzip stream itself, named so.
    FileOpsHooks keep{};
    keep.keepPacked = [] { return true; };
    // With keepPacked returning true, the deflated member is written as its gzip stream under a
    // .gz name while the stored one is copied as it lies. The hooks are reset straight after so
    // later steps do not see them.
    setFileOpsHooks(keep);
    makeHostFolder("mass/raw");
    EXPECT_EQ(copyEntry("mass:/raw/", "mass:/a.zip:/", dir, 0, 0), 0);
    setFileOpsHooks({});
    EXPECT_TRUE(hostExists("mass/raw/dir/big.bin.gz"));
    EXPECT_FALSE(hostExists("mass/raw/dir/big.bin"));
    EXPECT_EQ(readHostFile("mass/raw/dir/small.txt"), "small");   // stored: as it lies
}

// The listing is chosen by whoever mounts the archive first; a mount shared later keeps it.
TEST_F(ZipFiles, AnArchiveListsAsItsFirstMountAsked) {
    writeBytes("mass/a.zip", buildZip({zm("top.txt", bytesOf("t"), 8, 0), zm("dir/", {}, 0, 0x10),
                                       zm("dir/in.txt", bytesOf("i"), 8, 0)}));
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    const auto names = [&](const char* folder) {
        std::set<std::string> out;
        const int n = getDir(folder, list.get());
        for (int i = 0; i < n; ++i) out.insert(list[i].name);
        return out;
    };
    const std::set<std::string> tree{"top.txt", "dir"}, flat{"top.txt", "dir/in.txt"};
    {
        // The first mount, asked for flat, fixes the listing. A second route asking for tree
        // shares the same slot and still lists flat, and both routes are destroyed at the end of
        // the block.
        Routed held;
        ASSERT_EQ(nroute("mass:/a.zip:/", held, ZipListing::Flat), 0);
        EXPECT_EQ(names("mass:/a.zip:/"), flat);
        Routed shared;
        ASSERT_EQ(nroute("mass:/a.zip:/", shared, ZipListing::Tree), 0);
        EXPECT_EQ(shared.slot, held.slot);
        EXPECT_EQ(names("mass:/a.zip:/"), flat);
    }
    // Unmounted, the next mount lists by its own choice; a plain one lists the tree.
    EXPECT_EQ(names("mass:/a.zip:/"), tree);
    // npath mounts a zip slot at or above kFirstZipSlot, flat this time. After nhddumount frees
    // it, a plain nhddmount lists the tree again.
    const int slot = npath("mass:/a.zip:/", nullptr, nullptr, ZipListing::Flat);
    ASSERT_GE(slot, kFirstZipSlot);
    EXPECT_EQ(names("mass:/a.zip:/"), flat);
    nhddumount(slot);
    const int again = nhddmount("mass:/a.zip:");
    EXPECT_EQ(names("mass:/a.zip:/"), tree);
    nhddumount(again);
}

TEST_F(ZipFiles, CopyOfAMemberThatDoesNotDecodeFails) {
    Bytes archive = buildZip({zm("bad.bin", sampleData(50000, 6), 8, 0)});
    // Data begins after the 30-byte header and the 7-byte name bad.bin. Two bytes 100 in are
    // scrambled so inflating fails, and the copy must return -1 without leaving a file.
    archive[30 + 7 + 100] ^= 0x55;   // inside the deflate data
    archive[30 + 7 + 101] ^= 0xAA;
    writeBytes("mass/bad.zip", archive);
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    ASSERT_EQ(getDir("mass:/bad.zip:/", list.get()), 1);
    makeHostFolder("mass/out");
    EXPECT_EQ(copyEntry("mass:/out/", "mass:/bad.zip:/", list[0], 0, 0), -1);
    EXPECT_FALSE(hostExists("mass/out/bad.bin"));
}

TEST_F(ZipFiles, CopyOfAMemberWhoseCrcDoesNotMatchFailsAndLeavesNothing) {
    // The CRC-32 the archive records for each member is off by one; the data is intact.
    const Bytes data = sampleData(30000, 7);
    Bytes archive = buildZip({zm("d.bin", data, 8, 0), zm("s.bin", data, 0, 0)});
    const size_t end = archive.size() - 22;
    // For each of the two members, flip the CRC-32 at offset 16 of the central header and the
    // local header's copy at offset 14, found through the local offset at 42. Then step 46 bytes
    // plus the name length to the next header.
    size_t header = le32(archive.data() + end + 16);
    for (int i = 0; i < 2; ++i) {
        archive[header + 16] ^= 1;
        archive[le32(archive.data() + header + 42) + 14] ^= 1;   // the local header's copy
        header += 46 + le16(archive.data() + header + 28);
    }
    writeBytes("mass/crc.zip", archive);
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    ASSERT_EQ(getDir("mass:/crc.zip:/", list.get()), 2);
    makeHostFolder("mass/out");
    // A pre-existing s.bin must come through the failed copy untouched.
    writeHostFile("mass/out/s.bin", "old");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(list[i].name);
        EXPECT_EQ(copyEntry("mass:/out/", "mass:/crc.zip:/", list[i], 0, 0), -1);
    }
    EXPECT_FALSE(hostExists("mass/out/d.bin"));
    EXPECT_EQ(readHostFile("mass/out/s.bin"), "old");   // the old file is kept whole
    std::error_code ec;
    // The output folder must hold exactly one entry, so the failed copies left no partial or
    // temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(hostPath("mass/out"), ec), {}), 1);
    // The viewer's path still gets the deflated member's bytes (its gzip CRC is only logged).
    EXPECT_EQ(member("mass:/crc.zip:/d.bin"), data);
}

TEST_F(ZipFiles, StoredArchiveHoldingACardImageOpensAsAnArchive) {
    // A PS2 card image's superblock, and a PS1 card's header frame (XOR of each frame zero).
    Bytes ps2 = bytesOf("Sony PS2 Memory Card Format 1.2.0.0");
    ps2.resize(4096);
    Bytes ps1(128 * 8, 0);
    // Frame 0 XORs to zero because byte 127 holds 'M' ^ 'C', and the other seven 128-byte frames
    // are all zero.
    ps1[0] = 'M', ps1[1] = 'C', ps1[127] = 'M' ^ 'C';
    const struct {
        const char* what;
        Bytes card;
    } cases[] = {{"PS2 card image", ps2}, {"PS1 card image", ps1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes("mass/cards.zip", buildZip({zm("card.img", c.card, 0, 0), zm("b.txt", bytesOf("b"), 0, 0)}));
        auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
        ASSERT_EQ(getDirChecked("mass:/cards.zip:/", list.get()), 2);
        EXPECT_EQ((std::set<std::string>{list[0].name, list[1].name}), (std::set<std::string>{"card.img", "b.txt"}));
        EXPECT_EQ(member("mass:/cards.zip:/b.txt"), bytesOf("b"));
        // The zip holds a card image in a stored member, yet the file itself must not be taken for
        // a card image, and it keeps listing as an archive.
        Medium* m = openFileMedium("mass:/cards.zip", false);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(nimageiscard("mass:/cards.zip", *m));
        delete m;
        // Unloading between cases keeps the second case from reusing the first case's mount of the
        // same path.
        nunload();
    }
}

TEST_F(ZipFiles, AnArchiveThatDoesNotMountSaysWhy) {
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    writeBytes("mass/bad.zip", bytesOf(std::string(3000, 'x')));
    // Garbage gives ZIP_ERR_NOT_ARCHIVE and a missing file gives ERR_NOENT, so callers can tell
    // the two apart.
    EXPECT_EQ(getDirChecked("mass:/bad.zip:/", list.get()), ZIP_ERR_NOT_ARCHIVE);
    EXPECT_EQ(getDirChecked("mass:/none.zip:/", list.get()), ERR_NOENT);

    // A 1.5 GB file (sparse) whose end record claims the whole file as its directory is
    // refused at once, without reading or allocating it.
    makeHostFolder("mass");
    const std::string huge = hostPath("mass/huge.zip");
    // The file is 1500 << 20 bytes: one byte is written, then resize_file extends it, so only that
    // byte and the end record hold data.
    const uint64_t size = 1500ull << 20;
    { std::ofstream(huge, std::ios::binary).put('P'); }
    std::filesystem::resize_file(huge, size);
    // A 22-byte end record with one entry, a directory size of size - 22 and offset 0, claiming
    // everything before the record as its directory.
    Bytes end = {0x50, 0x4B, 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    putLe32(end.data() + 12, static_cast<uint32_t>(size - 22));
    {
        std::fstream f(huge, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(size - 22));
        f.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    }
    // The refusal must say the directory is too large and leave the live block count where it was.
    const int live = zip_liveBlocks();
    EXPECT_EQ(getDirChecked("mass:/huge.zip:/", list.get()), ZIP_ERR_NOT_ARCHIVE);
    EXPECT_NE(std::string(zip_reason()).find("too large"), std::string::npos) << zip_reason();
    EXPECT_EQ(zip_liveBlocks(), live);
}

TEST_F(ZipFiles, CommandsListArchivesAsArchivesAndSayWhenOneIsNotReadable) {
    writeBytes("mass/bad.zip", bytesOf(std::string(3000, 'x')));
    Bytes card = bytesOf("Sony PS2 Memory Card Format 1.2.0.0");
    card.resize(4096);
    writeBytes("mass/cards.zip", buildZip({zm("card.img", card, 0, 0), zm("b.txt", bytesOf("b"), 0, 0)}));
    // Each command runs the program against this test's root, and the test checks the exit status
    // and the printed messages.
    auto r = test::runKoru({"--root", root_, "ls", "mass:/bad.zip:/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a readable archive (-37)"), std::string::npos) << r.err;
    r = test::runKoru({"--root", root_, "ls", "mass:/none.zip:/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such file or folder"), std::string::npos) << r.err;
    r = test::runKoru({"--root", root_, "ls", "mass:/cards.zip:/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("card.img"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b.txt"), std::string::npos) << r.out;

    // Copying out a member whose CRC-32 does not match fails and says why.
    Bytes damaged = buildZip({zm("s.txt", bytesOf("hello world"), 0, 0), zm("d.txt", sampleData(5000, 1), 8, 0)});
    // Offset 35 is the first data byte of the stored s.txt. d.txt's CRC-32 lies 16 bytes into its
    // central header, which follows the first header's 46 bytes and 5-byte name, and only that
    // copy is changed.
    damaged[30 + 5] ^= 1;                                        // a byte of the stored member
    damaged[le32(damaged.data() + damaged.size() - 22 + 16) + 46 + 5 + 16] ^= 1;   // d.txt's CRC
    writeBytes("mass/crc.zip", damaged);
    makeHostFolder("mass/out");
    for (const char* name : {"s.txt", "d.txt"}) {
        SCOPED_TRACE(name);
        r = test::runKoru({"--root", root_, "cp", std::string("mass:/crc.zip:/") + name, "mass:/out/"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("CRC-32"), std::string::npos) << r.err;
        EXPECT_FALSE(hostExists(std::string("mass/out/") + name));
    }
}

// Archives made by the archivers of this machine, where they are installed.
bool have(const char* tool) {
    // command -v exits 0 when the shell finds the tool, so a zero status means it is installed.
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST_F(ZipFiles, ArchivesMadeByArchiversOpen) {
    const std::string src = hostPath("src");
    makeHostFolder("src/sub");
    // A 150000-byte text, 40000 bytes of linear congruential noise and an empty file give each
    // archiver compressible, incompressible and empty members.
    const Bytes text = sampleData(150000, 1), noise = [] {
        Bytes b;
        uint32_t x = 5;
        for (int i = 0; i < 40000; ++i) b.push_back(static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24));
        return b;
    }();
    writeBytes("src/text.txt", text);
    writeBytes("src/sub/noise.bin", noise);
    writeBytes("src/sub/empty.txt", {});
    makeHostFolder("mass");
    struct Tool {
        const char* tool;
        const char* command;
    } tools[] = {
        {"zip", "cd src && zip -qr ../mass/info.zip text.txt sub"},
        {"python3", "cd src && python3 -c \"import zipfile,os\n"
                    "z=zipfile.ZipFile('../mass/python.zip','w',zipfile.ZIP_DEFLATED)\n"
                    "[z.write(os.path.join(d,f)) for d,_,fs in os.walk('.') for f in fs]\n"
                    "z.writestr('sub/', '')\nz.close()\""},
        {"7zz", "cd src && 7zz a -tzip -mm=Deflate64 -bd ../mass/d64.zip text.txt sub >/dev/null"},
        {"7zz", "cd src && 7zz a -tzip -bd ../mass/seven.zip text.txt sub >/dev/null"},
        {"bsdtar", "cd src && bsdtar --format zip -cf ../mass/bsd.zip text.txt sub"},
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(t.command);
        if (!have(t.tool)) {
            std::printf("skipped (no %s): %s\n", t.tool, t.command);
            continue;
        }
        // Every command uses paths relative to the root (src and mass), so it runs from there.
        const std::string command = "cd '" + root_ + "' && " + t.command;
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The archive name follows ../mass/ up to the first space or quote: info.zip for the zip
        // command, and python.zip for the script, whose name ends at a quote.
        const std::string name = std::string(std::strstr(t.command, "../mass/") + 8);
        const std::string archive = "mass:/" + name.substr(0, name.find_first_of(" '"));
        // Each archive must give back the text, the noise and the empty file exactly, whatever
        // method the tool chose.
        EXPECT_EQ(member(archive + ":/text.txt"), text);
        EXPECT_EQ(member(archive + ":/sub/noise.bin"), noise);
        EXPECT_EQ(member(archive + ":/sub/empty.txt"), Bytes{});
    }
}

}  // namespace
}  // namespace koru
