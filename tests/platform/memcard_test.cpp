// Memory-card service on card folders: requests, results, metadata, space, format.
#include "platform/host/host.h"
#include "platform/platform.h"

#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <cstring>
#include <string>
#include <vector>

using namespace koru;
using platform::McTableEntry;

namespace {

// Open flags passed straight to platform::open: write access, and create the file if missing.
constexpr int kWrite = 0x0002;
constexpr int kCreate = 0x0200;

// The command id and result that one mcSync call reports for a finished request.
struct Done {
    int cmd = 0;
    int result = 0;
};

class Memcard : public test::HostFixture {
protected:
    // Every test gets an mc0 folder, which is the card in port 0; port 1 has no folder and so no
    // card.
    void SetUp() override {
        HostFixture::SetUp();
        makeHostFolder("mc0");
    }
    // Waits for the request just made.
    Done sync() {
        // A return of 1 means the pending request has finished and its command and result were
        // written.
        Done d;
        EXPECT_EQ(platform::mcSync(0, &d.cmd, &d.result), 1);
        return d;
    }
    // Queues a folder request, which must be accepted with 0, then returns the card's result for
    // it from sync.
    int mkdir(const char* name, int port = 0) {
        EXPECT_EQ(platform::mcMkDir(port, 0, name), 0);
        return sync().result;
    }
    // Sizes the table to maxent, lets mcGetDir fill it, then trims it to the count the request
    // reports; a result of 3 keeps three entries and a negative error code leaves an empty table.
    // The optional result pointer lets a caller see that error code.
    std::vector<McTableEntry> dir(const char* name, int maxent = 64, int* result = nullptr, int port = 0) {
        std::vector<McTableEntry> table(static_cast<size_t>(maxent));
        EXPECT_EQ(platform::mcGetDir(port, 0, name, 0, maxent, table.data()), 0);
        Done d = sync();
        EXPECT_EQ(d.cmd, platform::MC_FUNC_GET_DIR);
        if (result) *result = d.result;
        table.resize(d.result > 0 ? static_cast<size_t>(d.result) : 0);
        return table;
    }
    struct Info {
        int type, free, format, result;
    };
    Info info(int port = 0) {
        // Every field starts at -9 so an output the service never wrote shows up in a failed
        // expectation.
        Info i{-9, -9, -9, -9};
        EXPECT_EQ(platform::mcGetInfo(port, 0, &i.type, &i.free, &i.format), 0);
        Done d = sync();
        EXPECT_EQ(d.cmd, platform::MC_FUNC_GET_INFO);
        i.result = d.result;
        return i;
    }
    // Writes size bytes of 'x' through the console's file calls, so the card's space accounting
    // sees a real file.
    void writeCardFile(const char* path, size_t size) {
        int fd = platform::open(path, kWrite | kCreate);
        ASSERT_GE(fd, 1) << path;
        std::string data(size, 'x');
        ASSERT_EQ(platform::write(fd, data.data(), static_cast<int>(size)), static_cast<int>(size));
        platform::close(fd);
    }
    // entryName is a 32-byte field that may lack a terminator, so strnlen bounds each name at 32;
    // each name is followed by one space.
    static std::string names(const std::vector<McTableEntry>& t) {
        std::string s;
        for (const auto& e : t) s += std::string(e.entryName, strnlen(e.entryName, 32)) + " ";
        return s;
    }
};

}  // namespace

TEST_F(Memcard, InformationForEachKindOfCard) {
    Info fresh = info();
    EXPECT_EQ(fresh.type, platform::MC_TYPE_PS2);
    EXPECT_EQ(fresh.free, 8000);
    EXPECT_EQ(fresh.format, 1);
    // The first query of a new card gives -1 and the second 0, so the result tells whether the
    // card was seen before.
    EXPECT_EQ(fresh.result, -1);   // a card seen for the first time
    EXPECT_EQ(info().result, 0);

    Info none = info(1);
    EXPECT_EQ(none.type, platform::MC_TYPE_NONE);
    EXPECT_EQ(none.free, 0);
    // No folder for port 1 means no card: type none, no free space and -10 for every request.
    EXPECT_EQ(none.result, -10);
    EXPECT_EQ(dir("/*", 4, nullptr, 1).size(), 0u);
    EXPECT_EQ(mkdir("/X", 1), -10);

    // Space falls as files and folders are written: clusters of 1 KB, two entries a cluster.
    ASSERT_EQ(mkdir("/SAVE"), 0);
    EXPECT_EQ(info().free, 8000 - 1 - 1);   // the top folder's second cluster, the folder's own
    writeCardFile("mc0:/SAVE/A", 3000);      // 3 clusters, and a cluster for the third entry
    EXPECT_EQ(info().free, 8000 - 2 - 3 - 1);
    writeCardFile("mc0:/SAVE/B", 1);         // fits in the entry cluster already taken
    // 8000 - 7 = 7993: B's single byte takes one data cluster, and as SAVE's fourth entry it
    // shares the second entry cluster with A.
    EXPECT_EQ(info().free, 8000 - 2 - 3 - 1 - 1);
}

TEST_F(Memcard, MakeFolderResults) {
    EXPECT_EQ(mkdir("/SAVE"), 0);
    // Both an existing name and a missing parent give -4.
    EXPECT_EQ(mkdir("/SAVE"), -4);                        // exists
    EXPECT_EQ(mkdir("/NOPE/SUB"), -4);                    // no parent
    EXPECT_EQ(mkdir(("/" + std::string(33, 'L')).c_str()), -36);
    EXPECT_EQ(mkdir(("/" + std::string(32, 'L')).c_str()), 0);
    // A name that climbs above the card and the card's metadata name both give -5, and no host
    // folder is made outside mc0.
    EXPECT_EQ(mkdir("/../../ESCAPE"), -5);
    EXPECT_EQ(mkdir("/.koru-card"), -5);
    EXPECT_FALSE(hostExists("ESCAPE"));
    auto top = dir("/*");
    // Names come back in byte order, so the run of 'L' sorts before "SAVE".
    EXPECT_EQ(names(top), std::string(32, 'L') + " SAVE ");
    // A 32-byte name fills the field without a terminator.
    EXPECT_EQ(std::string(top[0].entryName, 32), std::string(32, 'L'));
}

TEST_F(Memcard, DirectoryTables) {
    ASSERT_EQ(mkdir("/SAVE"), 0);
    writeCardFile("mc0:/SAVE/icon.sys", 964);
    writeCardFile("mc0:/SAVE/DATA.DAT", 10);
    writeCardFile("mc0:/SAVE/DATA.BAK", 20);
    writeCardFile("mc0:/TOP.BIN", 5);

    auto top = dir("/*");
    EXPECT_EQ(names(top), "SAVE TOP.BIN ");   // no "." or ".." at the top
    EXPECT_EQ(top[0].attrFile & platform::MC_ATTR_SUBDIR, platform::MC_ATTR_SUBDIR);
    // SAVE holds ".", "..", and three files, so its size reads 5.
    EXPECT_EQ(top[0].fileSizeByte, 5u);        // a folder's size counts its entries
    EXPECT_EQ(top[1].attrFile & platform::MC_ATTR_FILE, platform::MC_ATTR_FILE);
    EXPECT_EQ(top[1].fileSizeByte, 5u);

    auto sub = dir("/SAVE/*");
    EXPECT_EQ(names(sub), ". .. DATA.BAK DATA.DAT icon.sys ");
    EXPECT_EQ(sub[4].fileSizeByte, 964u);
    // '*' matches any run of characters and '?' any one; a name with no wildcard returns that
    // entry itself.
    EXPECT_EQ(names(dir("/SAVE/*.DAT")), "DATA.DAT ");
    EXPECT_EQ(names(dir("/SAVE/DATA.BA?")), "DATA.BAK ");
    EXPECT_EQ(names(dir("/SAVE/*A*.?A?")), "DATA.BAK DATA.DAT ");
    EXPECT_EQ(names(dir("/SAVE/**?**")), ". .. DATA.BAK DATA.DAT icon.sys ");
    EXPECT_EQ(names(dir("/SAVE")), "SAVE ");
    // maxent 3 cuts the listing after its first three entries.
    EXPECT_EQ(names(dir("/SAVE/*", 3)), ". .. DATA.BAK ");
    int result = 0;
    EXPECT_TRUE(dir("/MISSING/*", 8, &result).empty());
    // A missing folder gives -4, while a pattern that matches nothing in an existing folder gives
    // 0 and an empty table.
    EXPECT_EQ(result, -4);
    EXPECT_TRUE(dir("/SAVE/*.XYZ", 8, &result).empty());
    EXPECT_EQ(result, 0);
}

TEST_F(Memcard, AttributesAndTimesSurviveARestart) {
    host::setClock(1767225600);   // 2026-01-01 00:00:00 UTC
    ASSERT_EQ(mkdir("/SAVE"), 0);
    auto made = dir("/SAVE");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].created.year, 2026);
    // The clock is midnight UTC; the card records Japan time, nine hours ahead, so the hour reads
    // 9.
    EXPECT_EQ(made[0].created.hour, 9);   // Japan time

    McTableEntry info{};
    info.attrFile = 0x8427 | platform::MC_ATTR_HIDDEN;
    // The fields read second, minute, hour, day, month and year after the first value, as the
    // checks below show: created is 2001, month 5, second 1.
    info.created = {0, 1, 2, 3, 4, 5, 2001};
    info.modified = {0, 6, 7, 8, 9, 10, 2002};
    ASSERT_EQ(platform::mcSetFileInfo(0, 0, "/SAVE", &info,
                                      platform::MC_INFO_ATTR | platform::MC_INFO_CREATE | platform::MC_INFO_MODIFY), 0);
    Done d = sync();
    EXPECT_EQ(d.cmd, platform::MC_FUNC_SET_INFO);
    EXPECT_EQ(d.result, 0);

    // The PC sees the modified time as UTC.
    struct stat st;
    ASSERT_EQ(stat(hostPath("mc0/SAVE").c_str(), &st), 0);
    struct tm utc{};
    utc.tm_year = 2002 - 1900;
    utc.tm_mon = 10 - 1;
    utc.tm_mday = 8;
    utc.tm_hour = 23;
    utc.tm_min = 7;
    utc.tm_sec = 6;
    // Card time 08:07:06 on the 9th in Japan is 23:07:06 on the 8th in UTC, which is the host
    // modification time expected here.
    EXPECT_EQ(st.st_mtime, timegm(&utc));

    host::resetConsole();
    // After a restart with the clock at zero, the values below can only come from what was stored
    // with the card.
    host::setClock(0);
    auto after = dir("/SAVE");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].attrFile, 0x8427 | platform::MC_ATTR_HIDDEN);
    EXPECT_EQ(after[0].created.year, 2001);
    EXPECT_EQ(after[0].created.month, 5);
    EXPECT_EQ(after[0].created.second, 1);
    EXPECT_EQ(after[0].modified.year, 2002);
    EXPECT_EQ(after[0].modified.day, 9);

    // The folder and file bits are the card's own: setting attributes cannot turn a folder into a file.
    info.attrFile = platform::MC_ATTR_FILE;
    ASSERT_EQ(platform::mcSetFileInfo(0, 0, "/SAVE", &info, platform::MC_INFO_ATTR), 0);
    EXPECT_EQ(sync().result, 0);
    // Asking for a plain file's attributes still leaves the folder bit set.
    EXPECT_EQ(dir("/SAVE")[0].attrFile & platform::MC_ATTR_SUBDIR, platform::MC_ATTR_SUBDIR);
}

TEST_F(Memcard, RenameDeleteAndPending) {
    ASSERT_EQ(mkdir("/A"), 0);
    ASSERT_EQ(mkdir("/B"), 0);
    writeCardFile("mc0:/A/F", 10);
    McTableEntry info{};
    info.attrFile = 0x8427 | platform::MC_ATTR_PROTECTED;
    ASSERT_EQ(platform::mcSetFileInfo(0, 0, "/A", &info, platform::MC_INFO_ATTR), 0);
    ASSERT_EQ(sync().result, 0);

    ASSERT_EQ(platform::mcRename(0, 0, "/A", "B"), 0);
    // Renaming onto an existing name gives -4 and leaves both folders as they were.
    EXPECT_EQ(sync().result, -4);   // onto an existing name
    ASSERT_EQ(platform::mcRename(0, 0, "/A", "C"), 0);
    Done d = sync();
    EXPECT_EQ(d.cmd, platform::MC_FUNC_RENAME);
    EXPECT_EQ(d.result, 0);
    // The attributes move with the renamed folder.
    EXPECT_EQ(dir("/C")[0].attrFile & platform::MC_ATTR_PROTECTED, platform::MC_ATTR_PROTECTED);

    std::strcpy(info.entryName, "D");
    // Setting the name through mcSetFileInfo renames the folder just as mcRename does.
    ASSERT_EQ(platform::mcSetFileInfo(0, 0, "/C", &info, platform::MC_INFO_NAME), 0);
    EXPECT_EQ(sync().result, 0);
    EXPECT_EQ(names(dir("/*")), "B D ");

    ASSERT_EQ(platform::mcDelete(0, 0, "/D/"), 0);
    // "/D/" still holds F, so deleting the folder gives -6 until F is gone; once D is gone,
    // deleting it again gives -4.
    EXPECT_EQ(sync().result, -6);   // not empty
    ASSERT_EQ(platform::mcDelete(0, 0, "/D/F"), 0);
    d = sync();
    EXPECT_EQ(d.cmd, platform::MC_FUNC_DELETE);
    EXPECT_EQ(d.result, 0);
    ASSERT_EQ(platform::mcDelete(0, 0, "/D/"), 0);
    EXPECT_EQ(sync().result, 0);
    ASSERT_EQ(platform::mcDelete(0, 0, "/D"), 0);
    EXPECT_EQ(sync().result, -4);

    // One request at a time; mcSync hands out each result once.
    int cmd = 0, result = 0;
    // With nothing pending, mcSync gives -1.
    EXPECT_EQ(platform::mcSync(0, &cmd, &result), -1);
    ASSERT_EQ(platform::mcMkDir(0, 0, "/E"), 0);
    // A second request while the first is pending is refused at once with -1.
    EXPECT_EQ(platform::mcMkDir(0, 0, "/F"), -1);
    EXPECT_EQ(platform::mcSync(1, &cmd, &result), 1);
    EXPECT_EQ(cmd, platform::MC_FUNC_MK_DIR);
    // The result was already handed out, so asking again gives -1.
    EXPECT_EQ(platform::mcSync(1, &cmd, &result), -1);
    EXPECT_EQ(platform::mcMkDir(0, 1, "/F"), -1);   // slot 1 does not exist
    // A slot other than 0 or a port past 1 is refused when queued, not later through mcSync.
    EXPECT_EQ(platform::mcMkDir(2, 0, "/F"), -1);
}

TEST_F(Memcard, FormatAndUnformat) {
    ASSERT_EQ(mkdir("/SAVE"), 0);
    writeCardFile("mc0:/SAVE/F", 5000);
    EXPECT_LT(info().free, 8000);

    ASSERT_EQ(platform::mcUnformat(0, 0), 0);
    Done d = sync();
    EXPECT_EQ(d.cmd, platform::MC_FUNC_UNFORMAT);
    EXPECT_EQ(d.result, 0);
    Info raw = info();
    EXPECT_EQ(raw.type, platform::MC_TYPE_PS2);
    EXPECT_EQ(raw.format, 0);
    EXPECT_EQ(raw.free, 0);
    // An unformatted card reports format 0, no free space and -2; listing, making a folder,
    // opening and opening a folder all fail with -2 too.
    EXPECT_EQ(raw.result, -2);
    int result = 0;
    dir("/*", 8, &result);
    EXPECT_EQ(result, -2);
    EXPECT_EQ(mkdir("/X"), -2);
    EXPECT_EQ(platform::open("mc0:/X", kWrite | kCreate), -2);
    EXPECT_EQ(platform::dopen("mc0:/"), -2);
    // Still unformatted after a restart: the state lives on the card.
    host::resetConsole();
    EXPECT_EQ(info().result, -2);

    ASSERT_EQ(platform::mcFormat(0, 0), 0);
    d = sync();
    EXPECT_EQ(d.cmd, platform::MC_FUNC_FORMAT);
    EXPECT_EQ(d.result, 0);
    Info formatted = info();
    EXPECT_EQ(formatted.format, 1);
    EXPECT_EQ(formatted.free, 8000);
    EXPECT_TRUE(dir("/*").empty());
    // Formatting removes the card's contents from the host but keeps the mc0 folder itself, and
    // free space returns to 8000.
    EXPECT_FALSE(hostExists("mc0/SAVE"));
    EXPECT_TRUE(hostExists("mc0"));

    ASSERT_EQ(platform::mcFormat(1, 0), 0);
    // Formatting port 1, where no card is present, is queued and then fails with -10.
    EXPECT_EQ(sync().result, -10);   // no card to format
}

TEST_F(Memcard, MetadataFileStaysOutOfSight) {
    ASSERT_EQ(mkdir("/SAVE"), 0);
    // The first change to the card writes .koru-card into the card's folder, but listings never
    // show it.
    ASSERT_TRUE(hostExists("mc0/.koru-card"));
    EXPECT_EQ(names(dir("/*")), "SAVE ");
    ASSERT_EQ(platform::mcDelete(0, 0, "/.koru-card"), 0);
    // Deleting the metadata file answers as if it did not exist, and renaming onto its name gives
    // -5; both leave it in place.
    EXPECT_EQ(sync().result, -4);
    ASSERT_EQ(platform::mcRename(0, 0, "/SAVE", ".koru-card"), 0);
    EXPECT_EQ(sync().result, -5);
    EXPECT_TRUE(hostExists("mc0/.koru-card"));
    // A broken metadata file is an empty, formatted card's metadata.
    writeHostFile("mc0/.koru-card", "garbage\n");
    // A metadata file that does not parse still reads as a formatted card, and the listing still
    // comes from the host folder.
    Info i = info();
    EXPECT_EQ(i.format, 1);
    EXPECT_EQ(names(dir("/*")), "SAVE ");
}

TEST_F(Memcard, MetadataLinkIsNotFollowed) {
    std::string outside = test::makeTempFolder();
    std::ofstream(outside + "/victim") << "keep";
    // The card's metadata path is made a link to a file outside the root before the first change
    // to the card.
    std::filesystem::create_symlink(outside + "/victim", hostPath("mc0/.koru-card"));
    EXPECT_EQ(mkdir("/SAVE"), 0);
    std::ifstream in(outside + "/victim");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The outside file is untouched; the link is replaced by a regular file that now holds the
    // entry for /SAVE.
    EXPECT_EQ(text, "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(hostPath("mc0/.koru-card")));
    EXPECT_NE(readHostFile("mc0/.koru-card").find(" /SAVE\n"), std::string::npos);
    std::filesystem::remove_all(outside);
}

// Two processes making folders on one card at once: every folder keeps its metadata.
TEST_F(Memcard, TwoProcessesKeepEveryMetadataUpdate) {
    pid_t children[2];
    // Forks two children that each make 25 folders on the same card at once.
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            int failures = 0;
            for (int i = 0; i < 25; ++i) {
                const std::string name = "/P" + std::to_string(p) + "_" + std::to_string(i);
                int cmd = 0, result = 0;
                if (platform::mcMkDir(0, 0, name.c_str()) != 0 || platform::mcSync(0, &cmd, &result) != 1 || result != 0)
                    ++failures;
            }
            // A child's exit status is its count of failed requests, so 0 means every request
            // worked.
            _exit(failures);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string meta = readHostFile("mc0/.koru-card");
    int entries = 0;
    // Each search starts one byte past the last match, so every "entry " line is counted once; 2 ×
    // 25 = 50 means no update was lost.
    for (size_t at = meta.find("entry "); at != std::string::npos; at = meta.find("entry ", at + 1)) ++entries;
    EXPECT_EQ(entries, 50);
}

// A metadata file that is there but cannot be read is never replaced: changes to the card
// are refused and every attribute and time in it stays.
TEST_F(Memcard, UnreadableMetadataRefusesChanges) {
    ASSERT_EQ(mkdir("/SAVE"), 0);
    // Runs twice: once with a folder in the metadata file's place, once with text whose first line
    // is not metadata.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder in its place" : "text that is not metadata");
        std::filesystem::remove_all(hostPath("mc0/.koru-card"));
        if (folder) makeHostFolder("mc0/.koru-card/x");
        else writeHostFile("mc0/.koru-card", "garbled\nentry 8427 20260101000000 20260101000000 /SAVE\n");
        EXPECT_EQ(mkdir("/NEW"), -5);
        EXPECT_FALSE(hostExists("mc0/NEW"));
        EXPECT_EQ(platform::open("mc0:/SAVE/FILE", kWrite | kCreate), -5);
        EXPECT_EQ(platform::remove("mc0:/SAVE/OLD"), -5);
        // Making a folder, creating a file, removing a file and removing a folder all give -5, and
        // the existing folder stays on the host.
        EXPECT_EQ(platform::rmdir("mc0:/SAVE"), -5);
        EXPECT_TRUE(hostExists("mc0/SAVE"));
        // Reading still works.
        EXPECT_EQ(names(dir("/*")), "SAVE ");
        // The unreadable metadata is left exactly as it was written.
        if (!folder) EXPECT_EQ(readHostFile("mc0/.koru-card"), "garbled\nentry 8427 20260101000000 20260101000000 /SAVE\n");
        else EXPECT_TRUE(hostExists("mc0/.koru-card/x"));
    }
}
