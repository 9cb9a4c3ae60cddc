// Copy, delete and size where data is at stake: the same file under another name, links,
// failed overwrites, folders over the listing cap, file-size limits, and folders swapped for
// links while the operations run.
#include "filer/fileops.h"

#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/filer_alloc.h"
#include "platform/host/host.h"
#include "vmc/vmc.h"
#include "tests/filer/fileops_fixture.h"
#include "tests/support/card_image.h"
#include "tests/support/host_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace koru {
namespace {

namespace fs = std::filesystem;
using test::HostFixture;

bool overwriteYes(const char*) { return true; }

class Safety : public test::FileOpsFixture {
protected:
    void TearDown() override {
        host::useComponentWalk(false);
        FileOpsFixture::TearDown();
    }
    int copy(const char* dst, const char* folder, const char* name) {
        return copyEntry(dst, folder, entry(folder, name), 0, static_cast<int>(std::strlen(folder)));
    }
    void manyFiles(const std::string& folder, int count) {
        makeHostFolder(folder);
        for (int i = 0; i < count; ++i) std::ofstream(hostPath(folder + "/F" + std::to_string(i)));
    }
    void raceAgainstSwaps(const std::string& outside);
};

TEST_F(Safety, AFileIsNeverCopiedOntoItself) {
    makeHostFolder("mc0");
    writeHostFile("mc0/BESLES-00000KORU/KORU.DAT", std::string(2048, 'k'));
    writeHostFile("mass/TEXT/A.TXT", "text");
    struct {
        const char* what;
        const char* dst;
        const char* folder;
        const char* name;
    } cases[] = {
        {"card file into its own folder", "mc0:/BESLES-00000KORU/", "mc0:/BESLES-00000KORU/", "KORU.DAT"},
        {"USB file into its own folder", "mass:/TEXT/", "mass:/TEXT/", "A.TXT"},
        {"through a second name of the device", "mass0:/TEXT/", "mass:/TEXT/", "A.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(copy(c.dst, c.folder, c.name), -1);
        ASSERT_NE(fileOpsReason(), nullptr);
        EXPECT_STREQ(fileOpsReason(), "source and destination are the same file");
    }
    EXPECT_EQ(readHostFile("mc0/BESLES-00000KORU/KORU.DAT"), std::string(2048, 'k'));
    EXPECT_EQ(readHostFile("mass/TEXT/A.TXT"), "text");

    // A folder into itself under another name of the device, overwriting: nothing nests.
    setFileOpsHooks({nullptr, overwriteYes});
    EXPECT_EQ(copy("mass0:/TEXT/", "mass:/", "TEXT"), -1);
    EXPECT_STREQ(fileOpsReason(), "a folder cannot be copied into itself");
    EXPECT_EQ(copy("mass0:/", "mass:/", "TEXT"), -1);
    EXPECT_FALSE(hostExists("mass/TEXT/TEXT"));
    // A link in the destination that leads back to the source is found the same way.
    makeHostFolder("mass/DEST");
    fs::create_directory_symlink("../TEXT", hostPath("mass/DEST/TEXT"));
    EXPECT_EQ(copy("mass:/DEST/", "mass:/", "TEXT"), -1);
    EXPECT_EQ(readHostFile("mass/TEXT/A.TXT"), "text");
}

TEST_F(Safety, LinksAreActedOnNeverFollowedByWalks) {
    writeHostFile("mass/TEXT/A.TXT", "text");
    writeHostFile("mass/TEXT/SUB/B.TXT", "more");
    fs::create_directory_symlink("TEXT", hostPath("mass/INLINK"));
    fs::create_directory_symlink(".", hostPath("mass/SELF"));
    fs::create_symlink("TEXT/A.TXT", hostPath("mass/FILELINK"));

    // The walks see through nothing: a link to a folder counts nothing in a size.
    EXPECT_EQ(sizeOf("mass:/", entry("mass:/", "INLINK")), 0);
    // A copy of a folder holding a link to a folder stops before it writes anything.
    makeHostFolder("mass/OUT");
    fs::create_directory_symlink("..", hostPath("mass/TEXT/SUB/BACK"));
    EXPECT_EQ(copy("mass:/OUT/", "mass:/", "TEXT"), -1);
    EXPECT_STREQ(fileOpsReason(), "a link to a folder is not followed; nothing was copied");
    EXPECT_FALSE(hostExists("mass/OUT/TEXT"));
    fs::remove(hostPath("mass/TEXT/SUB/BACK"));
    // A linked file is read by a copy, as any file.
    EXPECT_EQ(copy("mass:/OUT/", "mass:/", "FILELINK"), 0);
    EXPECT_EQ(readHostFile("mass/OUT/FILELINK"), "text");

    // Deleting a link removes the link; what it leads to stays whole.
    for (const char* name : {"INLINK", "SELF", "FILELINK"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(deleteEntry("mass:/", entry("mass:/", name)), 0);
        EXPECT_FALSE(fs::is_symlink(hostPath(std::string("mass/") + name)));
    }
    EXPECT_EQ(readHostFile("mass/TEXT/A.TXT"), "text");
    EXPECT_EQ(readHostFile("mass/TEXT/SUB/B.TXT"), "more");
    // Rename acts on the link too.
    fs::create_symlink("TEXT/A.TXT", hostPath("mass/L2"));
    EXPECT_EQ(platform::rename("mass:/L2", "mass:/L3"), 0);
    EXPECT_TRUE(fs::is_symlink(hostPath("mass/L3")));
    EXPECT_EQ(readHostFile("mass/TEXT/A.TXT"), "text");
}

TEST_F(Safety, AFailedOverwriteKeepsTheOldFile) {
    makeHostFolder("mc0/SAVE");
    writeHostFile("mc0/SAVE/BIG.DAT", std::string(10 * 1024, 'o'));
    writeHostFile("mass/BIG.DAT", std::string(2 << 20, 'n'));
    // Fill the card so that about 1000 clusters stay free: 2 MiB cannot fit beside the old
    // file. The old file is not touched to make room: the copy is refused, saying how much
    // room is missing.
    writeHostFile("mc0/FILLER", std::string(6900 * 1024, 'f'));
    const int64_t room = nfreespace("mc0:/SAVE/");
    ASSERT_GT(room, 0);
    EXPECT_EQ(copy("mc0:/SAVE/", "mass:/", "BIG.DAT"), -1);
    const std::string missing = std::to_string(((2 << 20) - room + 1023) / 1024) + " KB more needed";
    EXPECT_EQ(std::string(fileOpsReason()), "not enough room to write the new copy beside the old file: " + missing +
                                                "; the old file was kept");
    EXPECT_EQ(readHostFile("mc0/SAVE/BIG.DAT"), std::string(10 * 1024, 'o'));

    // With room, an existing file is replaced by the whole new one and nothing is left beside.
    fs::remove(hostPath("mc0/FILLER"));
    EXPECT_EQ(copy("mc0:/SAVE/", "mass:/", "BIG.DAT"), 0);
    EXPECT_EQ(readHostFile("mc0/SAVE/BIG.DAT"), std::string(2 << 20, 'n'));
    EXPECT_EQ(getDirWithTemp("mc0:/SAVE/", list_.get()), 1);
    writeHostFile("mass/DST/BIG.DAT", "old");
    EXPECT_EQ(copy("mass:/DST/", "mass:/", "BIG.DAT"), 0);
    EXPECT_EQ(fs::file_size(hostPath("mass/DST/BIG.DAT")), 2u << 20);
    EXPECT_EQ(getDirWithTemp("mass:/DST/", list_.get()), 1);
}

// Copies are written under a temporary name of Koru's own and renamed when whole. What a
// run cut short left is no user file: listings hide it and the next copy into that folder
// removes it. A user's file is never taken for one.
TEST_F(Safety, TemporaryFilesAreKorusOwnAndLeftoversGo) {
    char leftover[kTempNameLength + 1];
    tempName(leftover, 0x2A);
    EXPECT_STREQ(leftover, "~KORU-PART-0000002A.TMP");
    EXPECT_LE(std::strlen(leftover), static_cast<size_t>(kCardNameMax));
    // Names a user may have, among them the one copies used to be written under.
    const char* users[] = {"KORU-COPY.TMP", "~KORU-PART-0000002a.TMP", "~KORU-PART-2A.TMP", "~KORU-PART-0000002A.TMP.bak"};
    for (const char* folder : {"mass/DST", "mc0/DST"}) {
        SCOPED_TRACE(folder);
        const std::string f = folder;
        writeHostFile(f + "/BIG.DAT", "old");
        writeHostFile(f + "/" + leftover, std::string(5000, 'p'));   // a killed copy's part
        makeHostFolder(f + "/~KORU-PART-00000001.TMP");                // a folder is the user's
        for (const char* name : users) writeHostFile(f + "/" + name, name);
        const std::string console = (f[1] == 'c' ? "mc0:/DST/" : "mass:/DST/");
        // Listed nowhere as a file of the folder...
        const int shown = getDir(console.c_str(), list_.get());
        EXPECT_EQ(shown, 6);
        for (int i = 0; i < shown; ++i) EXPECT_STRNE(list_[i].name, leftover);
        EXPECT_EQ(getDirWithTemp(console.c_str(), list_.get()), 7);
        // ... and gone once the folder is written again; the user's files stay as they were.
        writeHostFile("mass/SRC/BIG.DAT", std::string(3000, 'n'));
        EXPECT_EQ(copy(console.c_str(), "mass:/SRC/", "BIG.DAT"), 0);
        EXPECT_EQ(readHostFile(f + "/BIG.DAT"), std::string(3000, 'n'));
        EXPECT_FALSE(hostExists(f + "/" + leftover));
        EXPECT_TRUE(hostExists(f + "/~KORU-PART-00000001.TMP"));
        for (const char* name : users) EXPECT_EQ(readHostFile(f + "/" + name), name) << name;
        EXPECT_EQ(getDirWithTemp(console.c_str(), list_.get()), 6);
    }
}

// A close is a file's last write (on a card image, its table and entry go to the medium
// then): when it fails, the close says so and the copy fails. With any one write or flush
// of a copy refused, the copy either succeeds with the whole file under its name, or fails
// with no file there or the old one whole (or, for a flush after the rename, the new one),
// and no temporary file is left.
TEST_F(Safety, AFailedCloseFailsTheCopy) {
    const std::string data(5000, 'n');
    writeHostFile("mass/NEW.BIN", data);
    writeHostFile("mass/OLD/NEW.BIN", "old file");
    MemoryMedium card(test::formattedCard(1024));
    test::RefusingMedium m(card);
    ASSERT_EQ(test::mountCard(0, m), 0);

    const int h = nopen("vmc0:/f", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
    ASSERT_GT(h, 0);
    ASSERT_EQ(nwrite(h, "data", 4), 4);
    m.refuseFlush = 1;
    EXPECT_LT(nclose(h), 0);
    EXPECT_EQ(nremove("vmc0:/f"), 0);

    auto contents = [](const char* path) {
        std::string bytes;
        const int f = nopen(path, platform::FIO_O_RDONLY);
        if (f < 0) return std::string("(none)");
        char piece[1024];
        for (int n; (n = nread(f, piece, sizeof piece)) > 0;) bytes.append(piece, static_cast<size_t>(n));
        nclose(f);
        return bytes;
    };
    // How many writes and flushes a whole copy makes; then each in turn is refused.
    m.writes = m.flushes = 0;
    ASSERT_EQ(copy("vmc0:/", "mass:/", "NEW.BIN"), 0);
    const int writes = m.writes, flushes = m.flushes;
    ASSERT_GT(flushes, 0);
    int failed = 0;
    for (const bool overwrite : {false, true}) {
        for (int k = 1; k <= writes + flushes; ++k) {
            SCOPED_TRACE(std::string(overwrite ? "over an old file, " : "") + (k <= writes ? "write " : "flush ") +
                         std::to_string(k <= writes ? k : k - writes));
            nremove("vmc0:/NEW.BIN");
            if (overwrite) {
                ASSERT_EQ(copy("vmc0:/", "mass:/OLD/", "NEW.BIN"), 0);
            }
            (k <= writes ? m.refuseWrite : m.refuseFlush) = k <= writes ? k : k - writes;
            const int r = copy("vmc0:/", "mass:/", "NEW.BIN");
            m.refuseWrite = m.refuseFlush = 0;
            failed += r != 0;
            const std::string now = contents("vmc0:/NEW.BIN");
            // A flush refused after the rename leaves the new file in place, and the copy
            // still fails: the card cannot say it holds it. Never part of a file.
            const std::string before = overwrite ? "old file" : "(none)";
            if (r == 0)
                EXPECT_TRUE(now == data) << "reported copied, but " << now.size() << " bytes, not the source's";
            else
                EXPECT_TRUE(now == before || now == data) << now.size() << " bytes; " << fileOpsReason();
            EXPECT_EQ(getDirWithTemp("vmc0:/", list_.get()), now == "(none)" ? 0 : 1);
        }
    }
    EXPECT_GT(failed, 0);
    vmc_umount(0);
}

// A file whose copy fails half-way, is cancelled or runs out of room never appears under its
// name; an old file there stays whole.
TEST_F(Safety, NothingPartialEverHasTheRealName) {
    makeHostFolder("mc0");
    writeHostFile("mass/NEW.BIN", std::string(3 << 20, 'n'));
    writeHostFile("mc0/OLD.BIN", std::string(1 << 20, 'o'));
    fs::copy_file(hostPath("mass/NEW.BIN"), hostPath("mass/OLD.BIN"));
    static int pieces;
    static std::string seen;
    FileOpsWatch watch{};
    watch.progress = [](int64_t bytes) {
        // The real name never holds part of the copy while it is written.
        if (bytes > 0 && ++pieces == 20) seen = std::to_string(fs::exists(seen) ? fs::file_size(seen) : 0);
        return pieces < 20;
    };
    setFileOpsWatch(watch);
    for (const char* name : {"NEW.BIN", "OLD.BIN"}) {
        SCOPED_TRACE(name);
        pieces = 0;
        seen = hostPath(std::string("mc0/") + name);
        EXPECT_EQ(copy("mc0:/", "mass:/", name), -1);
        EXPECT_STREQ(fileOpsReason(), "cancelled");
        EXPECT_EQ(seen, name[0] == 'N' ? "0" : std::to_string(1 << 20));
        EXPECT_EQ(getDirWithTemp("mc0:/", list_.get()), 1);
    }
    setFileOpsWatch({});
    EXPECT_FALSE(hostExists("mc0/NEW.BIN"));
    EXPECT_EQ(readHostFile("mc0/OLD.BIN"), std::string(1 << 20, 'o'));
}

TEST_F(Safety, FoldersOverTheListingCapFailBeforeAnyChange) {
    writeHostFile("mass/TREE/A/KEEP.TXT", "keep");
    manyFiles("mass/TREE/Z/BIG", 3000);
    makeHostFolder("mass/OUT");
    EXPECT_EQ(getDir("mass:/TREE/Z/BIG/", list_.get()), kMaxDirEntries);
    EXPECT_TRUE(getDirCut());
    EXPECT_EQ(getDir("mass:/TREE/", list_.get()), 2);
    EXPECT_FALSE(getDirCut());

    EXPECT_EQ(copy("mass:/OUT/", "mass:/", "TREE"), -1);
    EXPECT_STREQ(fileOpsReason(), "a folder holds more than 2046 entries, more than one listing holds; nothing was done");
    EXPECT_FALSE(hostExists("mass/OUT/TREE"));
    EXPECT_EQ(sizeOf("mass:/", entry("mass:/", "TREE")), -1);
    EXPECT_EQ(deleteEntry("mass:/", entry("mass:/", "TREE")), -1);
    EXPECT_EQ(readHostFile("mass/TREE/A/KEEP.TXT"), "keep");
    EXPECT_TRUE(hostExists("mass/TREE/Z/BIG/F2999"));

    // Memory cards report the cut through their own listing.
    // (their table holds "." and ".." as well).
    manyFiles("mc0/MANY", 2100);
    EXPECT_EQ(getDir("mc0:/MANY/", list_.get()), kMaxDirEntries - 2);
    EXPECT_TRUE(getDirCut());
    EXPECT_EQ(deleteEntry("mc0:/", entry("mc0:/", "MANY")), -1);
    EXPECT_TRUE(hostExists("mc0/MANY/F0"));
}

// A write past the file-size limit is a failed write: the part written goes, on every
// device that takes changes.
TEST_F(Safety, FileSizeLimitFailsTheCopyAndRemovesThePart) {
    writeHostFile("mass/BIG.DAT", std::string(2 << 20, 'b'));
    makeHostFolder("host");
    makeHostFolder("mass/OUT");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int toHost = copy("host:/", "mass:/", "BIG.DAT");
    const int toMass = copy("mass:/OUT/", "mass:/", "BIG.DAT");
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(toHost, -1);
    EXPECT_EQ(toMass, -1);
    EXPECT_FALSE(hostExists("host/BIG.DAT"));
    EXPECT_FALSE(hostExists("mass/OUT/BIG.DAT"));
}

// A process that can write in the device folder exchanges a folder and a link to an outside
// folder as fast as it can while deletes and copies run: nothing outside is touched.
void Safety::raceAgainstSwaps(const std::string& outside) {
    const std::string& root = root_;
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d", i);
        std::ofstream(outside + "/" + name) << "outside";
        std::ofstream(root + "/mass/DIR/" + name) << "inside";
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string a = root + "/mass/DIR", b = root + "/mass/SWAP";
        while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    DirEntry file{};
    file.size = 6;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kFiles; ++i) {
            std::snprintf(file.name, sizeof file.name, "F%03d", i);
            deleteEntry("mass:/DIR/", file);
            copyEntry("mass:/DIR/", "mass:/SRC/", entry("mass:/SRC/", "NEW"), 0, 10);
            copyEntry("mass:/OUT/", "mass:/DIR/", file, 0, 10);
        }
    }
    stop = true;
    swapper.join();
    int left = 0;
    for (const auto& e : fs::directory_iterator(outside)) {
        ++left;
        std::ifstream in(e.path());
        std::string text;
        in >> text;
        EXPECT_EQ(text, "outside") << e.path();
    }
    EXPECT_EQ(left, kFiles);
    EXPECT_FALSE(fs::exists(outside + "/NEW"));
    for (const auto& e : fs::directory_iterator(root + "/mass/OUT")) {
        std::ifstream in(e.path());
        std::string text;
        in >> text;
        EXPECT_EQ(text, "inside") << e.path();
    }
}

TEST_F(Safety, FolderSwappedForALinkNeverLeadsOutside) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "component walk" : "openat2");
        host::useComponentWalk(walk);
        const std::string outside = test::makeTempFolder();
        fs::remove_all(hostPath("mass"));
        makeHostFolder("mass/DIR");
        makeHostFolder("mass/OUT");
        writeHostFile("mass/SRC/NEW", "new");
        fs::create_directory_symlink(outside, hostPath("mass/SWAP"));
        raceAgainstSwaps(outside);
        fs::remove_all(outside);
    }
}

}  // namespace
}  // namespace koru
