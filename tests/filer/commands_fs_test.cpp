// The file commands of `koru`, run as a PC user would.
#include "tests/filer/hostile_sources.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tek_writer.h"
#include "tests/support/zip_builder.h"

#include "core/path.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace koru {
namespace {

using test::HostFixture;
using test::runKoru;

// Runs the koru binary against the host folders that HostFixture lays out under root_. Each test
// first writes its files there with the fixture's helpers, then checks the exit status, standard
// output and standard error that koru returns.
class FileCommands : public HostFixture {
protected:
    // Prepends --root and the fixture's root_ to every argument list, so device paths such as
    // mass:/ or mc0:/ resolve to folders under the test's own root. The remaining arguments keep
    // the order given.
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return runKoru(args);
    }
};

// A folder or archive over the browser's 2046-entry list is listed whole by ls, ls --json
// and titles; a card folder over its service's table is listed as far as it goes and the
// command says it was cut and fails.
TEST_F(FileCommands, ListingsOfBigFoldersAreWholeOrSayTheyWereCut) {
    // Names run from F10000 to F14999, so each has the same five-digit width, and the last one is
    // the name the single-file case looks up.
    for (int i = 0; i < 5000; ++i) writeHostFile("mass/BIG/F" + std::to_string(10000 + i), "");
    std::vector<test::ZipMember> members;
    // An archive of 3000 empty members, also over the browser's list, checks that a listing inside
    // a .ZIP is not cut either.
    for (int i = 0; i < 3000; ++i) members.push_back({"M" + std::to_string(10000 + i), {}, 0});
    const auto zip = test::buildZip(members);
    writeHostFile("mass/BIG.ZIP", std::string(zip.begin(), zip.end()));
    // Ten more folders than kMaxDirEntries, so the mc0 listing must stop short and report it.
    for (int i = 0; i < kMaxDirEntries + 10; ++i) writeHostFile("mc0/MANY/F" + std::to_string(10000 + i), "");
    // Counts newline characters. Each entry is one line, and no header line is expected because
    // standard output is not a terminal here.
    auto lines = [](const std::string& text) {
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    };
    struct {
        std::vector<std::string> args;
        size_t entries;
        bool cut;
    } cases[] = {
        {{"ls", "mass:/BIG/"}, 5000, false},
        {{"ls", "--json", "mass:/BIG/"}, 5000, false},
        {{"titles", "mass:/BIG/"}, 5000, false},
        {{"ls", "mass:/BIG.ZIP:/"}, 3000, false},
        {{"ls", "mass:/BIG/F14999"}, 1, false},
        {{"ls", "mc0:/MANY/"}, kMaxDirEntries - 2, true},   // the card's table holds "." and ".." too
        {{"titles", "mc0:/MANY/"}, kMaxDirEntries - 2, true},
    };
    // The number of output lines must equal the expected entry count. A cut listing must still
    // print what it could, exit with 1 and name that count in its message, e.g. kMaxDirEntries - 2
    // for mc0:/MANY/.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        const auto r = koru(c.args);
        EXPECT_EQ(lines(r.out), c.entries);
        if (c.cut) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("the listing stops after " + std::to_string(c.entries) + " entries; the folder holds more"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// USB storage and hard-disk partitions answer with the free space of the file system
// their folder is on, as the browser's top line and `koru df` show it.
TEST_F(FileCommands, FreeSpaceOfUsbStorageAndPartitions) {
    // Only the folders are made, and df reports the free space of whatever host file system holds
    // them, so the test checks the wording " free (" and not a figure.
    makeHostFolder("mass");
    makeHostFolder("hdd0/+OPL");
    for (const char* path : {"mass:", "mass:/", "hdd0:/+OPL/"}) {
        SCOPED_TRACE(path);
        const auto r = koru({"df", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" free ("), std::string::npos) << r.out;
    }
    // A partition folder never made under hdd0 gives a non-zero status.
    EXPECT_NE(koru({"df", "hdd0:/NOPART/"}).status, 0);
}

TEST_F(FileCommands, EscapesFromADeviceFailWithAClearMessage) {
    // secret.txt sits directly in the root, one level above the mass and host folders, so
    // "../secret.txt" from either device would reach it if it were not refused.
    writeHostFile("secret.txt", "outside");
    makeHostFolder("mass");
    makeHostFolder("host");
    const char* paths[] = {"mass:/../../etc/passwd", "mass:/../secret.txt", "host:/../secret.txt"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        const auto r = koru({"cat", p});
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        // The message repeats the path exactly as typed after "koru cat: ".
        EXPECT_NE(r.err.find(std::string("koru cat: ") + p + ": access denied"), std::string::npos) << r.err;
    }
    const auto ls = koru({"ls", "mass:/../"});
    EXPECT_NE(ls.status, 0);
    EXPECT_NE(ls.err.find("access denied"), std::string::npos) << ls.err;
}

// One run through the everyday commands on a small tree. cat, ls, du, cp with and without
// --overwrite, mkdir, mv and rm are each checked for success and for the wording of their
// refusals.
TEST_F(FileCommands, ListCopyMeasureRenameAndDelete) {
    writeHostFile("mass/DATA/a.txt", "hello");
    writeHostFile("mass/DATA/sub/b.txt", "world!");
    makeHostFolder("mc0");

    auto r = koru({"cat", "mass:/DATA/a.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello");

    r = koru({"ls", "mass:/DATA/"});
    EXPECT_EQ(r.status, 0);
    // The plain listing's columns are type, attributes and right-aligned size, so the 5-byte a.txt
    // shows as "- 0000" followed by a padded 5.
    EXPECT_NE(r.out.find("- 0000            5 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" a.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("d 0020            0 "), std::string::npos);
    EXPECT_NE(r.out.find(" sub/\n"), std::string::npos);

    r = koru({"du", "mass:/DATA"});
    EXPECT_EQ(r.status, 0);
    // du totals the file bytes below the folder: "hello" is 5 and "world!" is 6, giving 11.
    EXPECT_EQ(r.out, "11\tmass:/DATA\n");

    r = koru({"cp", "mass:/DATA/", "mc0:/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mc0/DATA/sub/b.txt"), "world!");
    // The same folder again, written without its slash, is refused because mc0/DATA now exists;
    // the error must point the user at --overwrite.
    r = koru({"cp", "mass:/DATA", "mc0:/"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos);
    EXPECT_EQ(koru({"cp", "--overwrite", "mass:/DATA", "mc0:/"}).status, 0);

    r = koru({"ls", "-l", "mc0:/DATA/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" a.txt\n"), std::string::npos);

    // Here mkdir takes the parent and the new name as two arguments.
    EXPECT_EQ(koru({"mkdir", "mc0:/", "NEW"}).status, 0);
    r = koru({"mkdir", "mc0:/", "NEW"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("already exists"), std::string::npos);

    // mv takes the new name alone and renames in place; the rename of a.txt on mass is expected to
    // fail with "rename failed".
    EXPECT_EQ(koru({"mv", "mc0:/NEW", "RENAMED"}).status, 0);
    EXPECT_TRUE(hostExists("mc0/RENAMED"));
    r = koru({"mv", "mass:/DATA/a.txt", "z.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("rename failed"), std::string::npos);

    EXPECT_EQ(koru({"rm", "mc0:/DATA"}).status, 0);
    EXPECT_FALSE(hostExists("mc0/DATA"));
    r = koru({"rm", "mc0:/DATA"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no such file or folder"), std::string::npos);
    // cat with no path exits with 2, unlike the 1 of a failed operation.
    EXPECT_EQ(koru({"cat"}).status, 2);
}

TEST_F(FileCommands, ListIsTheSameOnEveryDevice) {
    writeHostFile("mc0/SAVE/icon.sys", "icon");
    writeHostFile("mass/DIR/a.txt", "hello");
    // A .koru-card file whose "formatted" line is 0 makes mc1 an unformatted card, so listing it
    // fails.
    writeHostFile("mc1/.koru-card", "KORU-CARD 1\nformatted 0\n");   // an unformatted card
    struct {
        const char* path;
        int status;
        const char* says;   // in standard output (status 0) or standard error
    } cases[] = {
        {"mc0:/SAVE", 0, " icon.sys\n"},          // a folder without its slash: its contents
        {"mc0:/SAVE/", 0, " icon.sys\n"},
        {"mass:/DIR", 0, " a.txt\n"},
        {"mass:/DIR/a.txt", 0, "            5 "},  // a file lists itself
        {"mc0:/SAVE/icon.sys", 0, " icon.sys\n"},
        {"mass:/NOSUCH.ZIP:/", 1, "no such file or folder"},
        {"mass:/NOSUCH", 1, "no such file or folder"},
        {"mc0:/NOSUCH", 1, "no such folder"},
        {"mc1:/", 1, "the card is not formatted"},
        {"hdd0:", 1, "no such"},
        {"::::", 1, "no such"},
    };
    // On success the expected text is looked for in standard output, on failure in standard error.
    // Both streams are printed when it is missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = koru({"ls", c.path});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // Listing a file prints that file's line and not a line for the folder around it.
    const auto file = koru({"ls", "mass:/DIR/a.txt"});
    EXPECT_NE(file.out.find(" a.txt\n"), std::string::npos);
    EXPECT_EQ(file.out.find(" DIR/\n"), std::string::npos);
}

TEST_F(FileCommands, WholeDevicesAndNamesStayWhereTheyCanBeReached) {
    writeHostFile("mc0/SAVE/b.bin", "card");
    makeHostFolder("mc1");
    makeHostFolder("mass");
    auto r = koru({"cp", "mc0:/", "mass:/"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The copy of mc0:/ lands as mass/mc0, named without the device's colon.
    EXPECT_EQ(readHostFile("mass/mc0/SAVE/b.bin"), "card");
    EXPECT_FALSE(hostExists("mass/mc0:"));

    makeHostFolder("mc0/NEW");
    // A new name on another device is refused, and neither card changes.
    r = koru({"mv", "mc0:/NEW", "mc1:/NEW2"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("the new name must be a name in mc0:/"), std::string::npos) << r.err;
    EXPECT_TRUE(hostExists("mc0/NEW"));
    EXPECT_FALSE(hostExists("mc0/NEW2"));
    EXPECT_FALSE(hostExists("mc1/NEW2"));
    // The same folder spelled out is a rename.
    r = koru({"mv", "mc0:/NEW", "mc0:/NEW2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hostExists("mc0/NEW2"));
}

// Each failure must give its own cause. It must not fall back on the overwrite or already-exists
// wording, which would point at the wrong remedy.
TEST_F(FileCommands, MessagesSayWhatWentWrong) {
    writeHostFile("mass/x.txt", "x");
    // A 40-character name plus ".txt" is longer than the card accepts, so copying it to mc0 fails
    // with "too long".
    writeHostFile("mass/" + std::string(40, 'L') + ".txt", "long");
    makeHostFolder("mc0");
    struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"cp", "mass:/x.txt", "mc0:/NOPE/"}, "no such folder to copy into"},
        {{"mkdir", "mc0:/", "NOPE/X"}, "holds no '/'"},
        {{"mkdir", "mc0:/NOPE/", "X"}, "no such folder"},
        {{"cp", "mass:/" + std::string(40, 'L') + ".txt", "mc0:/"}, "too long"},
        {{"--mass", root_ + "/typo", "ls", "mass:/"}, "--mass " + root_ + "/typo: no such folder"},
        {{"--boot", "BOOT.ELF"}, "--boot takes a console path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto r = koru(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--overwrite"), std::string::npos);
        EXPECT_EQ(r.err.find("already exists"), std::string::npos);
    }
}

// Each message names the path that is in the way, and says what to do about it.
TEST_F(FileCommands, MessagesNameThePathInTheWay) {
    // Sets up something in each command's way: an older D/x.txt, an empty folder E/DIR, and a
    // plain file F/DIR where a folder copy would go.
    writeHostFile("mass/x.txt", "new");
    writeHostFile("mass/D/x.txt", "old");
    writeHostFile("mass/DIR/a.txt", "a");
    makeHostFolder("mass/E/DIR");
    writeHostFile("mass/F/DIR", "a file");
    struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"cp", "mass:/x.txt", "mass:/D/"}, "koru cp: mass:/D/x.txt: already exists (give --overwrite to replace it)"},
        {{"cp", "mass:/x.txt", "mass:/D/x.txt"}, "koru cp: mass:/D/x.txt: is a file; cp copies into a folder"},
        {{"cp", "mass:/DIR", "mass:/E/"}, "koru cp: mass:/E/DIR: already exists (give --overwrite"},
        {{"cp", "--overwrite", "mass:/DIR", "mass:/F/"}, "koru cp: mass:/F/DIR: a file of that name is there"},
        {{"mkcard", "mass:/nodir/new.ps2"}, "koru mkcard: mass:/nodir/new.ps2: no such folder to make it in"},
        {{"ls", "vmc0:/"}, "koru ls: vmc0:/: no card image is mounted there"},
        {{"cp", "vmc1:/SAVE", "mass:/"}, "koru cp: vmc1:/SAVE: no card image is mounted there"},
        {{"mkdir", "mass:"}, "koru mkdir: mass:: give the new folder's path"},
    };
    // Every refusal here exits with exactly 1 and spells out the path that blocks the command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto r = koru(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The refused copies changed nothing: D/x.txt still holds "old" and E/DIR is still empty.
    EXPECT_EQ(readHostFile("mass/D/x.txt"), "old");
    EXPECT_TRUE(std::filesystem::is_empty(hostPath("mass/E/DIR")));
    // Given leave, the file is replaced.
    EXPECT_EQ(koru({"cp", "--overwrite", "mass:/x.txt", "mass:/D/"}).status, 0);
    EXPECT_EQ(readHostFile("mass/D/x.txt"), "new");
}

// mkdir takes the new folder's whole path, or its parent and its name.
TEST_F(FileCommands, MkdirTakesOnePathOrParentAndName) {
    makeHostFolder("mass");
    makeHostFolder("mc0");
    // Four forms are tried: a path with no trailing slash, a nested path ending in a slash, a card
    // path, and the parent-and-name pair.
    const std::vector<std::string> forms[] = {
        {"mass:/ONE"}, {"mass:/ONE/TWO/"}, {"mc0:/SAVE"}, {"mass:/", "THREE"}};
    for (const auto& form : forms) {
        std::vector<std::string> args = {"mkdir"};
        args.insert(args.end(), form.begin(), form.end());
        SCOPED_TRACE(form.front());
        const auto r = koru(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // mass:/ONE/TWO/ had to make both ONE and TWO, so checking the deepest folder covers that
    // form.
    for (const char* made : {"mass/ONE/TWO", "mc0/SAVE", "mass/THREE"}) EXPECT_TRUE(hostExists(made)) << made;
    EXPECT_NE(koru({"mkdir", "mass:/NOPE/X"}).err.find("mass:/NOPE/: no such folder"), std::string::npos);
}

// Names print as UTF-8: Shift-JIS names converted, what does not convert and control bytes
// escaped; --raw gives the name's own bytes.
TEST_F(FileCommands, NamesPrintAsUtf8OrRaw) {
    // Three names are used: one in Shift-JIS, one already in UTF-8, and one with a control byte
    // and a byte that converts to nothing.
    writeHostFile("mass/D/\x95\xDB\x91\xB6.txt", "");   // Shift-JIS
    writeHostFile("mass/D/caf\xC3\xA9", "");              // UTF-8 already
    writeHostFile("mass/D/bell\x07\xFF", "");              // a control byte and a byte of nothing
    auto r = koru({"ls", "mass:/D/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" \xE4\xBF\x9D\xE5\xAD\x98.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" caf\xC3\xA9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" bell\\x07\\xFF\n"), std::string::npos) << r.out;
    // With --raw the Shift-JIS bytes and 0xFF pass through as they are, while the control byte
    // 0x07 is still escaped.
    r = koru({"ls", "--raw", "mass:/D/"});
    EXPECT_NE(r.out.find(" \x95\xDB\x91\xB6.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" bell\\x07\xFF\n"), std::string::npos) << r.out;
    // A listing read by a program has no header line.
    EXPECT_EQ(r.out.find("NAME"), std::string::npos);
}

// Standard output of `koru ARGS` when it is a terminal (a pseudo-terminal here).
std::string onTerminal(const std::vector<std::string>& args) {
    // Gives koru's standard output a pseudo-terminal so it takes its terminal path; standard input
    // and standard error stay those of the test process.
    int master = -1, slave = -1;
    // If openpty fails, the returned text cannot match the expected header, so the test fails
    // instead of hanging.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no pseudo-terminal";
    const pid_t pid = fork();
    // The child makes the slave side its standard output and closes the master. It then runs
    // KORU_BINARY with the arguments copied into writable buffers; _exit(127) is reached only if
    // execv fails.
    if (pid == 0) {
        dup2(slave, STDOUT_FILENO);
        close(master);
        std::vector<char*> argv;
        std::string binary = KORU_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy(args);
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its own copy of the slave, so that once the child exits no writer holds
    // the terminal open and the read loop on the master ends.
    close(slave);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(master);
    waitpid(pid, nullptr, 0);
    return out;
}

// On a terminal the columns are named above them, in line with them.
TEST_F(FileCommands, ListingsOnATerminalNameTheirColumns) {
    writeHostFile("mass/D/a.txt", "hello");
    const std::string plain = onTerminal({"--root", root_, "ls", "mass:/D/"});
    // The header must be the very first text, at position 0, followed by the first entry. Lines
    // end in "\r\n" because the terminal turns each newline into a carriage return and a line
    // feed.
    EXPECT_EQ(plain.find("T ATTR         SIZE MODIFIED            NAME\r\n- 0000            5 "), 0u) << plain;
    const std::string detail = onTerminal({"--root", root_, "ls", "-l", "mass:/D/"});
    EXPECT_EQ(detail.find("T ATTR         SIZE MODIFIED            CREATED             NAME\r\n- 0000            5 "), 0u)
        << detail;
}

// Copies out of a card image and a ZIP whose entries carry names like "..", "a:b" or backslashed
// parent steps must be refused. They must write nothing under host:/Downloads and leave
// host/.bashrc untouched, while an ordinary member still copies.
TEST_F(FileCommands, CopyNeverWritesOutsideTheFolderNamed) {
    writeHostFile("host/.bashrc", "mine");
    makeHostFolder("host/Downloads");
    makeHostFolder("mass");
    // writeHostileCard places a card image at mass/evil.ps2 whose SAVE folder holds the names from
    // hostileNames().
    test::writeHostileCard(hostPath("mass/evil.ps2"), "mass:/evil.ps2", test::hostileNames());
    // In the archive's own folders (no R1 on a PC) the names with no '/' are listed as they are.
    std::vector<test::ZipMember> members = {{"d/", {}, 0, 0x10}, {"d/good.txt", test::Bytes{'g'}, 0}};
    for (const auto& name : test::hostileNames()) members.push_back({"d/" + name, test::Bytes{'e'}, 0});
    // A ".." member at the archive's root, reached below as mass:/evil.zip:/.. .
    members.push_back({"..", test::Bytes{'e'}, 0});
    const test::Bytes zip = test::buildZip(members);
    writeHostFile("mass/evil.zip", std::string(zip.begin(), zip.end()));

    // Each single source names one such entry. For the card image, only names without '/' and
    // other than "." or ".." are added.
    std::vector<std::string> sources = {"mass:/evil.zip:/..", "mass:/evil.zip:/d/a:b", "mass:/evil.zip:/d/..\\..\\.bashrc"};
    for (const auto& name : test::hostileNames())
        if (name.find('/') == std::string::npos && name != "." && name != "..") sources.push_back("mass:/evil.ps2:/SAVE/" + name);
    for (const auto& source : sources) {
        SCOPED_TRACE(source);
        const auto r = koru({"cp", source, "host:/Downloads/"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("copy failed: the name"), std::string::npos) << r.err;
    }
    // A folder holding such a name is refused before any of it is written.
    for (const char* folder : {"mass:/evil.zip:/d", "mass:/evil.ps2:/SAVE"}) {
        SCOPED_TRACE(folder);
        const auto r = koru({"cp", folder, "host:/Downloads/"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("nothing of it was written"), std::string::npos) << r.err;
    }
    // After all the refused copies, .bashrc keeps its contents and Downloads is still empty; only
    // then is the good.txt copy expected to succeed.
    EXPECT_EQ(readHostFile("host/.bashrc"), "mine");
    EXPECT_TRUE(std::filesystem::is_empty(hostPath("host/Downloads")));
    EXPECT_EQ(koru({"cp", "mass:/evil.zip:/d/good.txt", "host:/Downloads/"}).status, 0);
    EXPECT_EQ(readHostFile("host/Downloads/good.txt"), "g");
}

TEST_F(FileCommands, AFailedCopyLeavesNoPartOfItBehind) {
    // A folder copy that runs out of room takes back what it made, as the browser's does.
    makeHostFolder("mc0/KEEP");
    writeHostFile("mass/DIR/a.txt", "small");
    writeHostFile("mass/DIR/sub/c.txt", "small too");
    // A 9 MiB sparse file takes little host disk space but needs more than the destination has
    // room for, so the folder copy fails on b.bin partway through.
    ASSERT_TRUE(makeSparseHostFile("mass/DIR/b.bin", 9u << 20));
    auto r = koru({"cp", "mass:/DIR", "mc0:/"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("koru cp: mass:/DIR/b.bin: copy failed: not enough room on the destination: "),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the partly made copy was removed"), std::string::npos) << r.err;
    // The partly made mc0/DIR is gone, while the unrelated mc0/KEEP stays.
    EXPECT_FALSE(hostExists("mc0/DIR"));
    EXPECT_TRUE(hostExists("mc0/KEEP"));

    // Over an existing file on a card too full for both, or from a member that cannot be
    // read to its end: the old file stays whole.
    writeHostFile("mc0/SAVE/F1.BIN", std::string(4 << 20, 'o'));
    test::Bytes data(1 << 20, 'n');
    test::Bytes cut = test::buildZip({{"F1.BIN", data, 0}});
    // The member's local header claims 7.5 MB: reading it runs into the end of the archive.
    for (int at : {18, 22})
        for (int i = 0; i < 4; ++i) cut[static_cast<size_t>(at + i)] = static_cast<uint8_t>((15u << 19) >> (8 * i));
    writeHostFile("mass/cut.zip", std::string(cut.begin(), cut.end()));
    // With the 4 MiB old file still in place, the claimed size needs more room than is free, so
    // the overwrite is refused and the old file stays whole.
    r = koru({"cp", "--overwrite", "mass:/cut.zip:/F1.BIN", "mc0:/SAVE/"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("KB more needed; the old file was kept"), std::string::npos) << r.err;
    EXPECT_EQ(readHostFile("mc0/SAVE/F1.BIN"), std::string(4 << 20, 'o'));
    // A 3-byte old file leaves enough room, so this time the copy starts and then fails when the
    // source ends before its claimed size.
    writeHostFile("mc0/SAVE/F1.BIN", "old");
    r = koru({"cp", "--overwrite", "mass:/cut.zip:/F1.BIN", "mc0:/SAVE/"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("a read from the source failed"), std::string::npos) << r.err;
    EXPECT_EQ(readHostFile("mc0/SAVE/F1.BIN"), "old");
    // No leftover entry containing "KORU" remains in the card folder after the failed overwrite.
    EXPECT_EQ(koru({"ls", "mc0:/SAVE/"}).out.find("KORU"), std::string::npos);
}

TEST_F(FileCommands, CatUnpacksGzipTekAndArchiveMembers) {
    const test::Bytes data = test::sampleData(20000, 8);
    const std::string plain(data.begin(), data.end());
    const test::Bytes gz = test::gzipWrap(test::zlibDeflate(data, 9), data);
    // Only the first 3000 bytes are tek-encoded, so the unpacked output is compared with the first
    // 3000 bytes of the plain text.
    const test::TekBytes tek = test::tekEncode83(test::Bytes(data.begin(), data.begin() + 3000));
    writeHostFile("mass/a.gz", std::string(gz.begin(), gz.end()));
    writeHostFile("mass/a.tek", std::string(tek.begin(), tek.end()));
    test::ZipMember member;
    member.name = "dir/a.txt";
    member.data = data;
    test::ZipMember locked = member;
    locked.name = "locked.txt";
    // Bit 0 of a ZIP member's general-purpose flags marks it as encrypted.
    locked.flags = 0x0001;
    const test::Bytes zip = test::buildZip({member, locked});
    writeHostFile("mass/a.zip", std::string(zip.begin(), zip.end()));

    EXPECT_EQ(koru({"cat", "--unpack", "mass:/a.gz"}).out, plain);
    EXPECT_EQ(koru({"cat", "--unpack", "mass:/a.tek"}).out, plain.substr(0, 3000));
    EXPECT_EQ(koru({"cat", "--unpack", "mass:/a.zip:/dir/a.txt"}).out, plain);
    EXPECT_EQ(koru({"cat", "mass:/a.gz"}).out, std::string(gz.begin(), gz.end()));   // as it lies
    auto r = koru({"cat", "--unpack", "mass:/a.zip:/locked.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("encrypted members are not supported"), std::string::npos) << r.err;
    // bad.gz keeps the first 100 bytes and the final 8, the gzip trailer, and drops the compressed
    // data between them, so unpacking must fail.
    writeHostFile("mass/bad.gz", std::string(gz.begin(), gz.begin() + 100) + std::string(gz.end() - 8, gz.end()));
    r = koru({"cat", "--unpack", "mass:/bad.gz"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot unpack"), std::string::npos) << r.err;
    r = koru({"ls", "mass:/a.zip:/dir/"});
    EXPECT_NE(r.out.find(" a.txt\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace koru
