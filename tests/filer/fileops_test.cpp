// Copy, delete, size and rename over real devices of a temporary console.
#include "filer/fileops.h"

#include "archive/crc32.h"
#include "device/crc32_file.h"
#include "core/errors.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/mcio.h"
#include "filer/filer_alloc.h"
#include "platform/host/host.h"
#include "tests/filer/fileops_fixture.h"
#include "tests/support/card_image.h"
#include "tests/support/host_fixture.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace koru {
namespace {

using test::HostFixture;

using FileOps = test::FileOpsFixture;

TEST_F(FileOps, CopiesFolderTreesBetweenDevices) {
    // The tree holds a small file, a 100000-byte file in a subfolder and an empty folder, so both
    // content and bare folders are checked.
    writeHostFile("mass/TREE/a.txt", "alpha");
    writeHostFile("mass/TREE/sub/b.bin", std::string(100000, 'b'));
    makeHostFolder("mass/TREE/empty");
    makeHostFolder("hdd0/+OPL");
    makeHostFolder("mc0");

    // The last argument is the length of the source folder path: 6 is strlen("mass:/"), and 11
    // below is strlen("hdd0:/+OPL/").
    EXPECT_EQ(copyEntry("hdd0:/+OPL/", "mass:/", entry("mass:/", "TREE"), 0, 6), 0);
    EXPECT_EQ(readHostFile("hdd0/+OPL/TREE/a.txt"), "alpha");
    EXPECT_EQ(readHostFile("hdd0/+OPL/TREE/sub/b.bin"), std::string(100000, 'b'));
    EXPECT_TRUE(hostExists("hdd0/+OPL/TREE/empty"));
    // The log records each file copy with its full source and destination paths.
    EXPECT_NE(log().find("COPY: [mass:/TREE/sub/b.bin] to [hdd0:/+OPL/TREE/sub/b.bin]\n"), std::string::npos);
    // After copying to the partition, no mount key remains in slot 0.
    EXPECT_EQ(nmountkey(0), nullptr);

    EXPECT_EQ(copyEntry("mc0:/", "hdd0:/+OPL/", entry("hdd0:/+OPL/", "TREE"), 0, 11), 0);
    EXPECT_EQ(readHostFile("mc0/TREE/sub/b.bin"), std::string(100000, 'b'));
    // sizeOf adds file bytes only: 5 + 100000 = 100005. The folders, the empty one included, add
    // nothing.
    EXPECT_EQ(sizeOf("mc0:/", entry("mc0:/", "TREE")), 100005);
}

// A save copied from a card's file system to a card's file system keeps every entry's
// attributes and times: real cards, and card images named by their file's path.
TEST_F(FileOps, CopyBetweenCardsKeepsAttributesAndTimes) {
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    // A formatted card image, used for the cases that go into and out of an image by its file
    // path.
    const auto card = test::formattedCard();
    writeHostFile("mass/card.ps2", std::string(card.begin(), card.end()));
    // A fixed clock gives the new entries a known time before it is replaced below.
    host::setClock(1000000000);
    ASSERT_EQ(nmkdir("mc0:/", "BESLES-12345"), 0);
    const int h = nopen("mc0:/BESLES-12345/icon.sys", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
    ASSERT_GT(h, 0);
    nwrite(h, "PS2D", 4);
    nclose(h);
    // Give the save its own look: an old time and extra attribute bits.
    platform::McTableEntry info{};
    info.created = {0, 1, 2, 3, 4, 5, 1999};
    info.modified = {0, 6, 7, 8, 9, 10, 2002};
    for (const char* name : {"/BESLES-12345", "/BESLES-12345/icon.sys"}) {
        // "/BESLES-12345" has 13 characters, so name[13] is its terminator. For the icon path it
        // is the next character, so this picks the icon's entry.
        const DirEntry now = name[13] ? entry("mc0:/BESLES-12345/", "icon.sys") : entry("mc0:/", "BESLES-12345");
        // Keeps each entry's current attributes and adds bit 0x0080, so the copy must carry a bit
        // that new entries lack.
        info.attrFile = static_cast<uint16_t>(now.attr | 0x0080);
        // mcSync comes before the request is issued, and mcWaitResult collects that request's
        // result.
        mcSync(0, nullptr, nullptr);
        koru::mcSetFileInfo(0, 0, name, &info, platform::MC_INFO_CREATE | platform::MC_INFO_MODIFY | platform::MC_INFO_ATTR);
        ASSERT_EQ(mcWaitResult(), 0);
    }
    const DirEntry save = entry("mc0:/", "BESLES-12345");
    const DirEntry icon = entry("mc0:/BESLES-12345/", "icon.sys");
    // Confirms that the added bit was stored before any copy is made.
    ASSERT_EQ(save.attr & 0x0080, 0x0080);

    struct {
        const char* from;   // holds the save
        const char* to;
        // An empty string means the copy lies inside the image, so it cannot be read as a host
        // file.
        std::string copied;   // the copy's file on the PC
    } cases[] = {
        {"mc0:/", "mc1:/", "mc1/BESLES-12345/icon.sys"},
        {"mc0:/", "mass:/card.ps2:/", ""},   // into a card image by its file's path
        {"mass:/card.ps2:/", "mc1:/NEXT/", "mc1/NEXT/BESLES-12345/icon.sys"},   // and out of it
    };
    // The destination folder of the third case must exist before it runs.
    makeHostFolder("mc1/NEXT");
    int clock = 1500000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // Each case runs a million seconds later than the last and far past 1999 or 2002, so a
        // copy stamped with the current time would show.
        host::setClock(clock += 1000000);   // copied much later
        // The last argument is the source folder's length, as in every other copyEntry call.
        ASSERT_EQ(copyEntry(c.to, c.from, entry(c.from, "BESLES-12345"), 0, static_cast<int>(std::strlen(c.from))), 0);
        host::setClock(0);
        const std::string inner = std::string(c.to) + "BESLES-12345/";
        const DirEntry savedCopy = entry(c.to, "BESLES-12345");
        const DirEntry iconCopy = entry(inner.c_str(), "icon.sys");
        // Both the folder and its file must match: attributes, and the raw bytes of both times.
        for (const auto& [was, now] : {std::pair{save, savedCopy}, std::pair{icon, iconCopy}}) {
            SCOPED_TRACE(was.name);
            EXPECT_EQ(now.attr, was.attr);
            EXPECT_EQ(std::memcmp(&now.created, &was.created, sizeof now.created), 0);
            EXPECT_EQ(std::memcmp(&now.modified, &was.modified, sizeof now.modified), 0);
        }
        EXPECT_EQ(iconCopy.modified.year, 2002);
        EXPECT_EQ(iconCopy.created.year, 1999);
        if (!c.copied.empty()) {
            EXPECT_EQ(readHostFile(c.copied), "PS2D");
        }
        // Unloads after each case, as TearDown also does.
        nunload();
    }
}

TEST_F(FileOps, AFailedCopyRemovesItsPartialFile) {
    // A file larger than the whole card runs out of room half-way.
    makeHostFolder("mc0");
    writeHostFile("mass/huge.bin", "");
    // Resizes the empty file to 9u << 20, which is 9437184 bytes.
    std::filesystem::resize_file(hostPath("mass/huge.bin"), 9u << 20);
    // The copy fails with -1, and no partial file may remain.
    EXPECT_EQ(copyEntry("mc0:/", "mass:/", entry("mass:/", "huge.bin"), 0, 6), -1);
    EXPECT_FALSE(hostExists("mc0/huge.bin"));

    // A folder copy stops at the failing file and keeps what was done before it.
    writeHostFile("mass/DIR/a.txt", "small");
    std::filesystem::copy_file(hostPath("mass/huge.bin"), hostPath("mass/DIR/b.bin"));
    // The folder copy fails on b.bin: a.txt, already copied, stays, and the failing b.bin is
    // removed.
    EXPECT_EQ(copyEntry("mc0:/", "mass:/", entry("mass:/", "DIR"), 0, 6), -1);
    EXPECT_EQ(readHostFile("mc0/DIR/a.txt"), "small");
    EXPECT_FALSE(hostExists("mc0/DIR/b.bin"));
}

TEST_F(FileOps, NamesMustFitTheDestinationDevice) {
    makeHostFolder("mc0");
    makeHostFolder("hdd0/+OPL");
    struct {
        std::string name;
        const char* dst;
        int want;
    } cases[] = {
        {std::string(32, 'c'), "mc0:/", 0},
        {std::string(33, 'c'), "mc0:/", -1},
        {std::string(128, 'm') + ".txt", "hdd0:/+OPL/", 0},
        {std::string(124, 'm') + ".txt", "mass:/OUT/", 0},
        {std::string(125, 'm') + ".txt", "mass:/OUT/", -1},
    };
    makeHostFolder("mass/OUT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        writeHostFile("mass/IN/" + c.name, "n");
        // 9 is strlen("mass:/IN/").
        EXPECT_EQ(copyEntry(c.dst, "mass:/IN/", entry("mass:/IN/", c.name.c_str()), 0, 9), c.want);
    }
}

TEST_F(FileOps, AnExistingFolderIsOnlyCopiedIntoWhenTheUserSaysSo) {
    writeHostFile("mass/SRC/A/new.txt", "new");
    writeHostFile("mass/DST/A/old.txt", "old");
    const DirEntry a = entry("mass:/SRC/", "A");
    // The fixture installed no hooks, so copying onto an existing folder A is refused without
    // asking.
    EXPECT_EQ(copyEntry("mass:/DST/", "mass:/SRC/", a, 0, 10), -1);
    EXPECT_FALSE(hostExists("mass/DST/A/new.txt"));

    // These are static so the capture-less lambda can reach them.
    static std::string asked;
    static bool answer;
    FileOpsHooks hooks{};
    hooks.overwrite = [](const char* folder) {
        asked = folder;
        return answer;
    };
    setFileOpsHooks(hooks);
    answer = false;
    EXPECT_EQ(copyEntry("mass:/DST/", "mass:/SRC/", a, 0, 10), -1);
    // The hook is asked with the destination folder's full path, trailing slash included.
    EXPECT_EQ(asked, "mass:/DST/A/");
    answer = true;
    // A yes merges the folders: new.txt is added and old.txt is kept.
    EXPECT_EQ(copyEntry("mass:/DST/", "mass:/SRC/", a, 0, 10), 0);
    EXPECT_EQ(readHostFile("mass/DST/A/new.txt"), "new");
    EXPECT_EQ(readHostFile("mass/DST/A/old.txt"), "old");
}

TEST_F(FileOps, AFolderIsNeverCopiedIntoItself) {
    writeHostFile("mass/LOOP/x.txt", "x");
    // Copying LOOP into its own subfolder is refused before anything is created.
    EXPECT_EQ(copyEntry("mass:/LOOP/", "mass:/", entry("mass:/", "LOOP"), 0, 6), -1);
    EXPECT_FALSE(hostExists("mass/LOOP/LOOP"));
}

TEST_F(FileOps, TheMessageLineShowsWhatIsBeingPasted) {
    writeHostFile("mass/SRC/F/x.txt", "x");
    static std::string lines;
    lines.clear();
    FileOpsHooks hooks{};
    // Each message line is appended with a "|" after it, so whole lines can be searched for.
    hooks.message = [](const char* line) { lines += std::string(line) + "|"; };
    setFileOpsHooks(hooks);
    makeHostFolder("mass/DST");
    EXPECT_EQ(copyEntry("mass:/DST/", "mass:/SRC/", entry("mass:/SRC/", "F"), 0, 10), 0);
    // The message table is not loaded in this test, so the "Pasting..." text is empty.
    EXPECT_NE(lines.find(" F/|"), std::string::npos);
    // Lines show paths relative to the source folder, with a space before them.
    EXPECT_NE(lines.find(" F/x.txt |"), std::string::npos);
}

TEST_F(FileOps, DeletesFoldersWithEverythingInThem) {
    writeHostFile("mass/GONE/a/b/c.txt", "c");
    writeHostFile("mass/GONE/d.txt", "d");
    // Nested folders and files go with the folder, down to c.txt two levels deep.
    EXPECT_EQ(deleteEntry("mass:/", entry("mass:/", "GONE")), 0);
    EXPECT_FALSE(hostExists("mass/GONE"));

    makeHostFolder("mc0");
    ASSERT_EQ(nmkdir("mc0:/", "SAVE"), 0);
    const int h = nopen("mc0:/SAVE/f", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
    nclose(h);
    // Card folders are deleted with their files the same way.
    EXPECT_EQ(deleteEntry("mc0:/", entry("mc0:/", "SAVE")), 0);
    EXPECT_FALSE(hostExists("mc0/SAVE"));
}

TEST_F(FileOps, AFolderWhoseChildCannotBeRemovedStays) {
    // A colon in a name makes its path look nested, and nested files cannot be removed.
    writeHostFile("mass/KEEP/a:b", "stuck");
    writeHostFile("mass/KEEP/0first.txt", "gone");
    // Deleting KEEP fails because a:b stays, so KEEP stays too.
    EXPECT_EQ(deleteEntry("mass:/", entry("mass:/", "KEEP")), -1);
    EXPECT_TRUE(hostExists("mass/KEEP/a:b"));
    EXPECT_FALSE(hostExists("mass/KEEP/0first.txt"));   // removed before the failure
}

TEST_F(FileOps, SizesAddUpAndFailWhenAPartIsMissing) {
    writeHostFile("mass/S/a", std::string(2048, 'a'));
    writeHostFile("mass/S/t/b", std::string(100, 'b'));
    makeHostFolder("mass/S/empty");
    // 2048 + 100 = 2148. The empty folder adds nothing.
    EXPECT_EQ(sizeOf("mass:/", entry("mass:/", "S")), 2148);
    EXPECT_EQ(sizeOf("mass:/S/", entry("mass:/S/", "a")), 2048);
    DirEntry ghost{};
    std::strcpy(ghost.name, "ghost");
    // An entry with no file behind it gives -1.
    EXPECT_EQ(sizeOf("mass:/S/", ghost), -1);
    writeHostFile("mass/S/t/c:d", "x");   // cannot be opened
    // One unreadable file makes the whole folder's size -1, not a partial sum.
    EXPECT_EQ(sizeOf("mass:/", entry("mass:/", "S")), -1);
}

TEST_F(FileOps, RenamesOnCardsAndPartitionsOnly) {
    makeHostFolder("mc0/OLD");
    writeHostFile("hdd0/+OPL/old.txt", "o");
    writeHostFile("mass/old.txt", "o");
    // Renames succeed on a card and on a partition.
    EXPECT_EQ(rename("mc0:/", entry("mc0:/", "OLD"), "NEW"), 0);
    EXPECT_TRUE(hostExists("mc0/NEW"));
    EXPECT_EQ(rename("hdd0:/+OPL/", entry("hdd0:/+OPL/", "old.txt"), "new.txt"), 0);
    EXPECT_EQ(readHostFile("hdd0/+OPL/new.txt"), "o");
    // The partition rename leaves no mount key in slot 0.
    EXPECT_EQ(nmountkey(0), nullptr);
    // Renaming on USB is refused, and the file keeps its old name.
    EXPECT_EQ(rename("mass:/", entry("mass:/", "old.txt"), "new.txt"), -1);
    EXPECT_TRUE(hostExists("mass/old.txt"));
    // With no image mounted, vmc0: cannot rename.
    EXPECT_EQ(rename("vmc0:/", entry("mc0:/", "NEW"), "X"), -1);   // no image mounted
    // A new name never reaches another folder or device.
    makeHostFolder("mc1");
    for (const char* bad : {"mc1:/NEW2", "SUB/NEW2", "A:B", ""}) {
        SCOPED_TRACE(bad);
        // A new name holding a path, a device or nothing at all returns ERR_INVAL, and the entry
        // is not moved.
        EXPECT_EQ(rename("mc0:/", entry("mc0:/", "NEW"), bad), ERR_INVAL);
    }
    EXPECT_TRUE(hostExists("mc0/NEW"));
    EXPECT_FALSE(hostExists("mc1/NEW2"));
}

TEST_F(FileOps, AWholeDeviceBecomesAFolderNamedWithoutItsColon) {
    // The host's devices are folders, with no raw device to dump: every device entry is
    // copied as a folder, and a name with a colon would be out of reach for good.
    writeHostFile("mass/a.txt", "usb");
    writeHostFile("mc0/SAVE/b.bin", "card");
    makeHostFolder("hdd0/+OPL");
    for (const char* name : {"mass:", "mc0:"}) {
        SCOPED_TRACE(name);
        DirEntry device{};
        // A device entry's name is the device with its colon, marked as a folder.
        std::strcpy(device.name, name);
        device.attr = ATTR_FOLDER;
        // An empty source folder with length 0 makes the entry name itself the full source path.
        EXPECT_EQ(copyEntry("hdd0:/+OPL/", "", device, 0, 0), 0);
    }
    EXPECT_EQ(readHostFile("hdd0/+OPL/mass/a.txt"), "usb");
    EXPECT_EQ(readHostFile("hdd0/+OPL/mc0/SAVE/b.bin"), "card");
    // The copies are named without the colon, and no dump file is made.
    EXPECT_FALSE(hostExists("hdd0/+OPL/mass:"));
    EXPECT_FALSE(hostExists("hdd0/+OPL/mc0:"));
    EXPECT_FALSE(hostExists("hdd0/+OPL/massdump.hdm"));
}

TEST(Crc32, MatchesTheGzipCheckValue) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789". An empty buffer gives 0.
    EXPECT_EQ(crc32_buffer("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_buffer("", 0), 0u);
    // crc32_update continues from an earlier CRC, so hashing in two parts equals hashing in one.
    EXPECT_EQ(crc32_update(crc32_buffer("1234", 4), "56789", 5), 0xCBF43926u);
}

TEST_F(FileOps, Crc32OfAWholeFile) {
    // 20009 bytes, so the file is read in more than one piece if the reader works in chunks
    // smaller than that.
    writeHostFile("mass/check.txt", std::string(20000, 'z') + "123456789");
    uint32_t crc = 0;
    EXPECT_EQ(crc32_file("mass:/check.txt", &crc), 0);
    const std::string bytes = readHostFile("mass/check.txt");
    // The CRC of the file must equal the CRC of its bytes read from the host.
    EXPECT_EQ(crc, crc32_buffer(bytes.data(), bytes.size()));
    // A missing file gives a negative result.
    EXPECT_LT(crc32_file("mass:/none.txt", &crc), 0);
}

}  // namespace
}  // namespace koru
