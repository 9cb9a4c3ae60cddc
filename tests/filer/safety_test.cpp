// Copy, delete and size where data is at stake: the same file under another name, links,
// failed overwrites, folders over the listing cap, file-size limits, and folders swapped for
// links while the operations run.
#include "filer/fileops.h"

#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/filer_alloc.h"
#include "platform/host/host.h"
#include "tests/filer/fileops_fixture.h"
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
