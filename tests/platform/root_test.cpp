// Console root: device folders, confinement of console paths, first-run layout.
#include "platform/host/host.h"
#include "platform/platform.h"

#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// The ROM image built into the program and its length; rom0/KROM on the host must match it byte
// for byte.
extern const unsigned char koru_rom_krom[];
extern const size_t koru_rom_krom_size;

namespace fs = std::filesystem;
using namespace koru;

namespace {

// Open flags passed straight to platform::open: read, write, create and truncate.
constexpr int kRead = 0x0001;
constexpr int kWrite = 0x0002;
constexpr int kCreate = 0x0200;
constexpr int kTruncate = 0x0400;

// Returns the file's contents, or the open error as "<code>" such as "<-2>", so a test compares
// both in one string.
std::string readConsole(const char* path) {
    int fd = platform::open(path, kRead);
    if (fd < 0) return "<" + std::to_string(fd) + ">";
    std::string out;
    char buf[256];
    int n;
    while ((n = platform::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    platform::close(fd);
    return out;
}

class Root : public test::HostFixture {
protected:
    // Builds a folder outside the root holding a six-byte passwd, then links from the mass folder
    // to it: a folder link, a file link, a dangling link, a link to a folder inside mass, and a
    // relative link.
    void SetUp() override {
        HostFixture::SetUp();
        outside_ = test::makeTempFolder();
        std::ofstream(outside_ + "/passwd") << "secret";
        writeHostFile("mass/a/x", "inside");
        fs::create_directory_symlink(outside_, hostPath("mass/out"));
        fs::create_symlink(outside_ + "/passwd", hostPath("mass/outfile"));
        fs::create_symlink(outside_ + "/made-by-koru", hostPath("mass/dangling"));
        fs::create_directory_symlink(hostPath("mass/a"), hostPath("mass/inlink"));
        // From mass/a, three levels up leads above the root itself.
        fs::create_symlink("../../..", hostPath("mass/a/up"));
    }
    void TearDown() override {
        // The error_code overload keeps remove_all from throwing if the outside folder is already
        // gone.
        std::error_code ec;
        fs::remove_all(outside_, ec);
        HostFixture::TearDown();
    }
    std::string outside_;
};

}  // namespace

TEST_F(Root, PathsNeverLeaveTheirDevice) {
    const std::string longName(256, 'n');
    std::string longPath = "mass:";
    while (longPath.size() < 1100) longPath += "/abcdefgh";
    struct {
        const char* what;
        std::string path;
        int flags;
        int expected;
    } cases[] = {
        {"dot-dot above the top", "mass:/../../etc/passwd", kRead, -13},
        {"bare dot-dot", "mass:..", kRead, -13},
        {"climb out after going down", "mass:/a/../../x", kRead, -13},
        {"link to a folder outside", "mass:/out/passwd", kRead, -13},
        {"link to a file outside", "mass:/outfile", kRead, -13},
        {"link out, writing", "mass:/outfile", kWrite | kTruncate, -13},
        {"dangling link, creating", "mass:/dangling", kWrite | kCreate, -13},
        {"relative link climbing out", "mass:/a/up/etc/passwd", kRead, -13},
        {"absolute part stays inside", "mass://etc/passwd", kRead, -2},
        {"component over 255 bytes", "mass:/" + longName, kRead, -36},
        {"path over 1023 bytes", longPath, kRead, -36},
        {"disc path climbing out", "cdrom0:\\..\\..\\etc\\passwd;1", kRead, -13},
        {"card metadata file", "mc0:/.koru-card", kRead, -13},
    };
    makeHostFolder("cdrom");
    makeHostFolder("mc0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // open and resolvePath must give the same code for each path, so both apply the same
        // checks.
        EXPECT_EQ(platform::open(c.path.c_str(), c.flags), c.expected);
        std::string host;
        EXPECT_EQ(host::resolvePath(c.path.c_str(), host), c.expected);
    }
    // Nothing was made or changed outside.
    EXPECT_FALSE(fs::exists(outside_ + "/made-by-koru"));
    // Still six bytes, the length of "secret": the truncating open did not reach it.
    EXPECT_EQ(fs::file_size(outside_ + "/passwd"), 6u);
    EXPECT_EQ(platform::mkdir("mass:/out/newdir"), -13);
    EXPECT_EQ(platform::remove("mass:/outfile/x"), -13);
    EXPECT_EQ(platform::remove("mass:/out/passwd"), -13);
    // The device's top folder cannot be removed.
    EXPECT_EQ(platform::rmdir("mass:/"), -13);
    EXPECT_EQ(platform::dopen("mass:/out"), -13);
    EXPECT_TRUE(fs::exists(outside_ + "/passwd"));
    EXPECT_FALSE(fs::exists(outside_ + "/newdir"));
}

TEST_F(Root, LinksAndDotsInsideTheDeviceWork) {
    EXPECT_EQ(readConsole("mass:/a/./x"), "inside");
    EXPECT_EQ(readConsole("mass:/inlink/x"), "inside");
    EXPECT_EQ(readConsole("mass:/a/../a/x"), "inside");
    // A path with no slash after the device name is read from the device's top folder.
    EXPECT_EQ(readConsole("mass:a/x"), "inside");
    // A listing leaves out the links that lead outside.
    int fd = platform::dopen("mass:/");
    ASSERT_GE(fd, 0);
    platform::DirRecord r;
    std::string names;
    while (platform::dread(fd, &r) > 0) names += std::string(r.name) + " ";
    platform::dclose(fd);
    // out, outfile and dangling all lead outside, so only a and the inside link inlink are listed.
    EXPECT_EQ(names, "a inlink ");
}

TEST_F(Root, DeviceFoldersAndOverrides) {
    writeHostFile("mc1/F", "one");
    writeHostFile("mass1/U", "unit1");
    writeHostFile("host/H", "host");
    std::string other = test::makeTempFolder();
    std::ofstream(other + "/O") << "override";
    struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"mass0:/a/x", "inside"}, {"mass:/a/x", "inside"}, {"mass1:/U", "unit1"},
        {"mc:/F", "one"},          // no card in port 0: "mc:" is the card in port 1
        {"host:H", "host"},        {"mc0:/F", "<-19>"},      {"hdd0:/x", "<-2>"},
        {"nodev:/x", "<-19>"},     {"cdfs:/x", "<-2>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(readConsole(c.path), c.expected);
    }
    // mc0 has no folder in this test, so no folder is reported for it.
    EXPECT_EQ(host::deviceFolder("mc0"), "");
    // Setting the mass option makes that folder the device's top, so files under the root's mass
    // folder can no longer be reached.
    host::options().mass = other;
    EXPECT_EQ(readConsole("mass:/O"), "override");
    EXPECT_EQ(readConsole("mass:/a/x"), "<-2>");
    // Climbing out of the override folder is refused just like climbing out of the root.
    EXPECT_EQ(readConsole("mass:/../O"), "<-13>");
    // The option is cleared before the folder is removed so later tests use the root's mass folder
    // again.
    host::options().mass.clear();
    fs::remove_all(other);
}

TEST_F(Root, DiscNamesMatchWithoutCaseAndVersion) {
    writeHostFile("cdrom/system.cnf", "BOOT2 = cdrom0:\\SLUS_000.00;1\n");
    writeHostFile("cdrom/Data/File.Bin", "bin");
    // Disc names match regardless of case, and the ";1" version suffix is dropped before lookup.
    EXPECT_EQ(readConsole("cdrom0:\\SYSTEM.CNF;1"), "BOOT2 = cdrom0:\\SLUS_000.00;1\n");
    EXPECT_EQ(readConsole("cdrom0:\\DATA\\FILE.BIN;1"), "bin");
    // cdfs: reaches the same files with forward slashes.
    EXPECT_EQ(readConsole("cdfs:/data/file.bin"), "bin");
    EXPECT_EQ(readConsole("cdrom0:\\MISSING.ELF;1"), "<-2>");
}

TEST_F(Root, RomHoldsVersionFontAndModules) {
    EXPECT_EQ(readConsole("rom0:ROMVER").substr(0, 15), "0220AC20060905\n");
    host::options().region = 'J';
    // The region option shows up as the letter after "0220"; with 'J' the rest of the line is
    // unchanged, and romRegion reports 'J'.
    EXPECT_EQ(readConsole("rom0:ROMVER").substr(0, 14), "0220JC20060905");
    EXPECT_EQ(platform::romRegion(), 'J');

    std::string krom = readHostFile("rom0/KROM");
    ASSERT_EQ(krom.size(), koru_rom_krom_size);
    EXPECT_EQ(std::memcmp(krom.data(), koru_rom_krom, krom.size()), 0);

    // Each ROM module loads from rom0: with a start result of 0 and is registered under a
    // lowercase name.
    for (const char* m : {"SIO2MAN", "MCMAN", "MCSERV", "PADMAN", "LIBSD"}) {
        SCOPED_TRACE(m);
        std::string path = std::string("rom0:") + m;
        int result = -1;
        EXPECT_GT(platform::loadModule(path.c_str(), 0, nullptr, &result), 0);
        EXPECT_EQ(result, 0);
    }
    EXPECT_TRUE(platform::isModuleLoaded("sio2man"));
    EXPECT_TRUE(platform::isModuleLoaded("libsd"));
    // The ROM is read-only.
    EXPECT_EQ(platform::open("rom0:ROMVER", kWrite), -30);
    EXPECT_EQ(platform::remove("rom0:KROM"), -30);
}

TEST(RootFirstRun, EmptyRootGetsTheDemoConsole) {
    std::string root = test::makeTempFolder() + "/new";
    // Keeps the caller's KORU_NO_DEMO value, then unsets it so this start lays down the demo
    // files.
    std::string saved = getenv("KORU_NO_DEMO") ? getenv("KORU_NO_DEMO") : "";
    unsetenv("KORU_NO_DEMO");
    // Starts from default options so no earlier test's settings reach this start.
    host::options() = host::Options{};
    host::options().root = root;
    host::options().headless = true;
    ASSERT_EQ(host::startConsole(), 0);
    setenv("KORU_NO_DEMO", saved.c_str(), 1);
    host::resetConsole();

    for (const char* f : {"rom0/ROMVER", "rom0/KROM", "mc0/BESLES-00000KORU/icon.sys", "mass/DEMO.ZIP",
                          "mass/PICTURES/GRADIENT.BMP", "mass/TEXT/SJIS.TXT", "mass/TEXT/EUCJP.TXT",
                          "mass/TEXT/UTF8.TXT", "host/README.TXT", "hdd0/__common", "hdd0/+OPL"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(fs::exists(root + "/" + f));
    }
    EXPECT_FALSE(fs::exists(root + "/cdrom"));
    // No cdrom folder is created, so the drive reports no disc.
    EXPECT_EQ(platform::cdGetDiscType(), platform::CDVD_TYPE_NODISC);
    EXPECT_EQ(readConsole("mass:/DEMO.ZIP").substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(readConsole("mass:/PICTURES/CHECKER.BMP").substr(0, 2), "BM");

    // The save shows with card attributes; the card is about 8000 KB.
    platform::McTableEntry table[8] = {};
    int type = 0, free = 0, format = 0, cmd = 0, result = 0;
    ASSERT_EQ(platform::mcGetInfo(0, 0, &type, &free, &format), 0);
    ASSERT_EQ(platform::mcSync(0, &cmd, &result), 1);
    EXPECT_EQ(type, platform::MC_TYPE_PS2);
    // The demo save takes some clusters, so free space lies between 7900 and 8000.
    EXPECT_GT(free, 7900);
    EXPECT_LT(free, 8000);
    ASSERT_EQ(platform::mcGetDir(0, 0, "/BESLES-00000KORU/*", 0, 8, table), 0);
    ASSERT_EQ(platform::mcSync(0, &cmd, &result), 1);
    // Four entries: "." and ".." first, with KORU.DAT at index 2.
    ASSERT_EQ(result, 4);
    EXPECT_STREQ(table[2].entryName, "KORU.DAT");
    EXPECT_EQ(table[2].attrFile & platform::MC_ATTR_FILE, platform::MC_ATTR_FILE);

    // A second start leaves the user's changes alone.
    fs::remove(root + "/mass/DEMO.ZIP");
    ASSERT_EQ(host::startConsole(), 0);
    EXPECT_FALSE(fs::exists(root + "/mass/DEMO.ZIP"));
    host::resetConsole();
    // Removes the whole temporary folder, which is the parent of the new root.
    fs::remove_all(fs::path(root).parent_path());
}

// Starting lays the ROM files down without following links and leaves right files alone.
TEST_F(Root, RomLayoutFollowsNoLinkAndKeepsRightFiles) {
    ASSERT_TRUE(fs::remove(hostPath("rom0/ROMVER")));
    // Replaces ROMVER with a link to the outside passwd file before starting again.
    fs::create_symlink(outside_ + "/passwd", hostPath("rom0/ROMVER"));
    struct stat before;
    ASSERT_EQ(::stat(hostPath("rom0/KROM").c_str(), &before), 0);
    ASSERT_EQ(host::startConsole(), 0);
    std::ifstream in(outside_ + "/passwd");
    std::string text;
    in >> text;
    // The outside file is unchanged; ROMVER is again a regular file holding the version line.
    EXPECT_EQ(text, "secret");
    EXPECT_FALSE(fs::is_symlink(hostPath("rom0/ROMVER")));
    EXPECT_EQ(readHostFile("rom0/ROMVER").substr(0, 14), "0220AC20060905");
    struct stat after;
    ASSERT_EQ(::stat(hostPath("rom0/KROM").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The same inode and modification time show that KROM, already correct, was not rewritten.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // A rom0 that is itself a link is left alone.
    fs::remove_all(hostPath("rom0"));
    fs::create_directory_symlink(outside_, hostPath("rom0"));
    ASSERT_EQ(host::startConsole(), 0);
    // With rom0 itself a link to the outside folder, the start still gives 0 but writes no KROM
    // there.
    EXPECT_FALSE(fs::exists(outside_ + "/KROM"));
}

// A FIFO where the disc's start-up file should be does not hang the drive.
TEST_F(Root, DiscStartUpFileMustBeARegularFile) {
    makeHostFolder("cdrom");
    // A FIFO stands where the disc's start-up file should be.
    ASSERT_EQ(::mkfifo(hostPath("cdrom/SYSTEM.CNF").c_str(), 0644), 0);
    EXPECT_EQ(platform::cdGetDiscType(), platform::CDVD_TYPE_PS1CD);
    // The disc type is still reported, but opening the FIFO fails with a negative code and does
    // not block.
    EXPECT_LT(platform::open("cdrom0:\\SYSTEM.CNF;1", kRead), 0);
}
