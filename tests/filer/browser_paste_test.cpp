// Paste from the browser's clipboard: its own folder under any name, a folder into itself,
// cut across cards, name limits, and a failed, refused or cancelled paste leaving the
// destination as it was and the sources whole.
#include "core/pads.h"
#include "device/dirlist.h"
#include "filer/filer_internal.h"
#include "device/fio.h"
#include "filer/filer.h"
#include "filer/filer_alloc.h"
#include "platform/host/host.h"
#include "settings/settings.h"
#include "tests/support/card_image.h"
#include "tests/filer/browser_fixture.h"
#include "tests/filer/hostile_sources.h"
#include "tests/support/host_fixture.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace koru {
namespace {

namespace fs = std::filesystem;

class BrowserPaste : public test::BrowserScreenFixture {
protected:
    void SetUp() override {
        BrowserScreenFixture::SetUp();
        if (HasFatalFailure()) return;
        list_ = std::make_unique<DirEntry[]>(kMaxDirEntries);
    }
    DirEntry entry(const char* folder, const char* name) {
        const int n = getDir(folder, list_.get());
        for (int i = 0; i < n; ++i)
            if (std::strcmp(list_[i].name, name) == 0) return list_[i];
        ADD_FAILURE() << "no " << name << " in " << folder;
        return DirEntry{};
    }
    // Puts entries of one folder into the clipboard.
    void clip(const char* folder, std::initializer_list<const char*> names, bool cut = false) {
        DirEntry entries[8];
        int n = 0;
        for (const char* name : names) entries[n++] = entry(folder, name);
        ASSERT_EQ(clipboardSet(folder, entries, n, cut), n);
    }
    // Puts every entry of a folder into the clipboard, as "mark all" and Copy do.
    int clipAll(const char* folder, bool cut = false) {
        const int n = getDir(folder, list_.get());
        EXPECT_EQ(clipboardSet(folder, list_.get(), n, cut), n);
        return n;
    }
    // The entries of a host folder, "." files included.
    size_t allIn(const std::string& relative) const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(hostPath(relative))) n += !e.path().empty();
        return n;
    }
    // A file written through the device layer (so cards keep its attributes).
    void put(const char* path, const std::string& bytes) {
        const int h = nopen(path, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
        ASSERT_GT(h, 0) << path;
        ASSERT_EQ(nwrite(h, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
        nclose(h);
    }
    size_t entriesIn(const std::string& relative) const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(hostPath(relative))) n += e.path().filename().string()[0] != '.';
        return n;
    }
    std::unique_ptr<DirEntry[]> list_;
};

TEST_F(BrowserPaste, IntoItsOwnFolderByAnyNameFails) {
    writeHostFile("mass/A/f.txt", "keep");
    clip("mass:/A/", {"f.txt"});
    EXPECT_EQ(paste("mass:/A/"), -1);
    // mass0: is the first USB unit again: the same folder under another name.
    EXPECT_EQ(paste("mass0:/A/"), -1);
    EXPECT_EQ(readHostFile("mass/A/f.txt"), "keep");
    EXPECT_EQ(entriesIn("mass/A"), 1u);

    // A card image reached as vmc0: and by its nested path is one folder too.
    const auto card = test::formattedCard();
    writeHostFile("mass/card.ps2", std::string(card.begin(), card.end()));
    const int slot = nhddmount("mass:/card.ps2:");
    ASSERT_EQ(slot, kFirstVmcSlot);
    ASSERT_EQ(nmkdir("vmc0:/", "SAVE"), 0);
    put("vmc0:/SAVE/DATA", "card data");
    clip("vmc0:/SAVE/", {"DATA"});
    EXPECT_EQ(paste("mass:/card.ps2:/SAVE/"), -1);
    EXPECT_EQ(getDir("vmc0:/SAVE/", list_.get()), 1);
    nhddumount(slot);
}

TEST_F(BrowserPaste, AFolderIsNotPastedIntoItself) {
    writeHostFile("mass/A/B/f.txt", "x");
    clip("mass:/", {"A"});
    EXPECT_EQ(paste("mass:/A/B/"), -1);
    EXPECT_EQ(paste("mass0:/A/B/"), -1);
    EXPECT_EQ(entriesIn("mass/A/B"), 1u);
}

TEST_F(BrowserPaste, CutOfAFolderAcrossCardsMovesItWithItsAttributes) {
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    ASSERT_EQ(nmkdir("mc0:/", "BESLES-12345"), 0);
    put("mc0:/BESLES-12345/icon.sys", std::string(964, 'i'));
    put("mc0:/BESLES-12345/DATA", std::string(5000, 'd'));
    const DirEntry before = entry("mc0:/", "BESLES-12345");
    const DirEntry dataBefore = entry("mc0:/BESLES-12345/", "DATA");

    clip("mc0:/", {"BESLES-12345"}, true);
    // Into the folder it came from: refused, and nothing is lost.
    EXPECT_EQ(paste("mc0:/"), -1);
    EXPECT_TRUE(hostExists("mc0/BESLES-12345/DATA"));
    ASSERT_EQ(clipboardCount(), 1);

    ASSERT_EQ(paste("mc1:/"), 0);
    EXPECT_EQ(readHostFile("mc1/BESLES-12345/DATA"), std::string(5000, 'd'));
    EXPECT_EQ(readHostFile("mc1/BESLES-12345/icon.sys"), std::string(964, 'i'));
    EXPECT_FALSE(hostExists("mc0/BESLES-12345"));
    EXPECT_EQ(clipboardCount(), 0);
    const DirEntry after = entry("mc1:/", "BESLES-12345");
    EXPECT_EQ(after.attr, before.attr);
    EXPECT_EQ(std::memcmp(&after.created, &before.created, sizeof before.created), 0);
    const DirEntry dataAfter = entry("mc1:/BESLES-12345/", "DATA");
    EXPECT_EQ(dataAfter.attr, dataBefore.attr);
    EXPECT_EQ(std::memcmp(&dataAfter.modified, &dataBefore.modified, sizeof dataBefore.modified), 0);
}

TEST_F(BrowserPaste, NamesLongerThanTheDestinationTakesFail) {
    makeHostFolder("mc0");
    makeHostFolder("mass1");
    const std::string card33(33, 'c'), usb128(128, 'u'), usb129(129, 'v');
    for (const auto& name : {card33, usb128, usb129}) writeHostFile("mass/" + name, "x");
    clip("mass:/", {card33.c_str()});
    EXPECT_EQ(paste("mc0:/"), -1);
    clip("mass:/", {usb128.c_str()});
    EXPECT_EQ(paste("mass1:/"), 0);
    EXPECT_TRUE(hostExists("mass1/" + usb128));
    clip("mass:/", {usb129.c_str()});
    EXPECT_EQ(paste("mass1:/"), -1);
    EXPECT_FALSE(hostExists("mass1/" + usb129));
}

TEST_F(BrowserPaste, AFailedPasteKeepsTheEntriesDoneAndNamesTheOneThatFailed) {
    makeHostFolder("mc0");
    const std::string tooLong(33, 'n');
    for (int i = 0; i < 5; ++i) writeHostFile("mass/IN/GOOD" + std::to_string(i), std::string(3000, '0' + i));
    writeHostFile("mass/IN/" + tooLong, "too long for a card");
    ASSERT_EQ(nmkdir("mc0:/", "KEEP"), 0);
    // All six, Cut, in the order of the listing (the device's own).
    const int n = clipAll("mass:/IN/", true);
    ASSERT_EQ(n, 6);
    int bad = 0;
    while (list_[bad].name != tooLong) ++bad;
    EXPECT_EQ(paste("mc0:/"), -1);
    EXPECT_EQ(std::string(g_visit.message),
              "Paste Failed: " + tooLong + " (the name is too long for mc0:/ (at most 32 bytes))");
    // The entries before the failing one were moved whole; the others were not touched.
    for (int i = 0; i < n; ++i) {
        const std::string name = list_[i].name;
        SCOPED_TRACE(name);
        EXPECT_EQ(hostExists("mc0/" + name), i < bad);
        EXPECT_EQ(hostExists("mass/IN/" + name), i >= bad);
        if (i < bad) {
            EXPECT_EQ(readHostFile("mc0/" + name), std::string(3000, name[4]));
        }
    }
    EXPECT_TRUE(hostExists("mc0/KEEP"));
    // The clipboard holds what was not moved, the failing entry first.
    EXPECT_EQ(clipboardCount(), n - bad);

    // A folder that fails half-way is taken back whole; the entry before it stays.
    makeHostFolder("mc1");
    writeHostFile("mass/TWO/A/one", "1");
    writeHostFile("mass/TWO/B/small", "s");
    writeHostFile("mass/TWO/B/" + tooLong, "x");
    clip("mass:/TWO/", {"A", "B"});
    // Listed before anything of it is written: nothing of B appears.
    EXPECT_EQ(paste("mc1:/"), -1);
    EXPECT_EQ(std::string(g_visit.message).rfind("Paste Failed: B/" + tooLong + " (the name is too long", 0), 0u)
        << g_visit.message;
    EXPECT_EQ(readHostFile("mc1/A/one"), "1");
    EXPECT_FALSE(hostExists("mc1/B"));
}

TEST_F(BrowserPaste, NamesFromAnArchiveOrCardImageNeverLeadOutsideTheDestination) {
    writeHostFile("host/.bashrc", "mine");
    makeHostFolder("host/Downloads");
    makeHostFolder("mass");
    test::writeHostileCard(hostPath("mass/evil.ps2"), "mass:/evil.ps2", test::hostileNames());
    writeHostFile("mass/evil.zip", test::hostileZip());
    // Mounted flat, as the browser does when R1 is held: the listing shows each member's
    // whole name.
    const int zipSlot = nhddmount("mass:/evil.zip:", ZipListing::Flat);
    ASSERT_EQ(zipSlot, kFirstZipSlot);
    for (const char* folder : {"mass:/evil.zip:/", "mass:/evil.ps2:/SAVE/"}) {
        SCOPED_TRACE(folder);
        // Mark all, Copy, Paste: refused at the first hostile name, which is named.
        const int n = clipAll(folder);
        EXPECT_GE(n, 5);
        EXPECT_EQ(paste("host:/Downloads/"), -1);
        EXPECT_NE(std::string(g_visit.message).find("nothing of it was written"), std::string::npos) << g_visit.message;
        // Each hostile entry on its own.
        int hostile = 0;
        for (int i = 0; i < n; ++i) {
            const DirEntry e = list_[i];
            if (std::strcmp(e.name, "good.txt") == 0) continue;
            SCOPED_TRACE(e.name);
            ++hostile;
            ASSERT_EQ(clipboardSet(folder, &e, 1, false), 1);
            EXPECT_EQ(paste("host:/Downloads/"), -1);
            EXPECT_EQ(std::string(g_visit.message).rfind(std::string("Paste Failed: ") + e.name + " (the name", 0), 0u)
                << g_visit.message;
            getDir(folder, list_.get());
        }
        EXPECT_GE(hostile, 4);
        EXPECT_EQ(readHostFile("host/.bashrc"), "mine");
        EXPECT_EQ(allIn("host"), 2u);   // .bashrc and Downloads
        // Of the whole listing, only good.txt could land.
        for (const auto& e : fs::directory_iterator(hostPath("host/Downloads")))
            EXPECT_EQ(e.path().filename(), "good.txt");
        fs::remove_all(hostPath("host/Downloads"));
        makeHostFolder("host/Downloads");
    }
    // A card folder holding a hostile name is refused before any of it is written.
    clip("mass:/evil.ps2:/", {"SAVE"});
    EXPECT_EQ(paste("host:/Downloads/"), -1);
    EXPECT_EQ(allIn("host/Downloads"), 0u);
    EXPECT_EQ(readHostFile("host/.bashrc"), "mine");
    nhddumount(zipSlot);
}

TEST_F(BrowserPaste, ACancelledCutLeavesBothSidesAsTheyWere) {
    makeHostFolder("mass1/OLD");
    writeHostFile("mass/GAME/small", "s");
    writeHostFile("mass/GAME/big.bin", std::string(6 << 20, 'b'));
    writeHostFile("mass/after", "a");
    for (int progress : {1, 0}) {
        SCOPED_TRACE(progress ? "progress box" : "message line only");
        setting->progress = progress;
        clip("mass:/", {"GAME", "after"}, true);
        // × a few refreshes into the big file.
        host::queuePads(0, 0, 3);
        host::queuePads(0, PAD_CROSS, 2);
        EXPECT_EQ(paste("mass1:/"), -1);
        host::queuePads(0, 0, 1);
        EXPECT_FALSE(hostExists("mass1/GAME"));
        EXPECT_FALSE(hostExists("mass1/after"));
        EXPECT_TRUE(hostExists("mass1/OLD"));
        EXPECT_EQ(fs::file_size(hostPath("mass/GAME/big.bin")), 6u << 20);
        EXPECT_TRUE(hostExists("mass/GAME/small"));
        EXPECT_TRUE(hostExists("mass/after"));
        EXPECT_NE(log().find("filer: paste undo"), std::string::npos);
        while (readPads(), pads.pressed) platform::waitVblank();
    }
}

// A compressed archive member is unpacked by a paste, and kept as its gzip stream (named
// so) by a paste made with R1 held; a stored member is copied as it lies either way.
TEST_F(BrowserPaste, R1HeldDuringAPasteKeepsCompressedMembersPacked) {
    const test::Bytes big = test::sampleData(40000, 3);
    test::ZipMember stored{"small.txt", test::bytesOf("small")};
    stored.method = 0;
    const auto zip = test::buildZip({{"big.bin", big}, stored});
    writeHostFile("mass/a.zip", std::string(zip.begin(), zip.end()));
    makeHostFolder("mass1/OUT");
    makeHostFolder("mass1/RAW");
    setting->progress = 0;
    clip("mass:/a.zip:/", {"big.bin", "small.txt"});
    EXPECT_EQ(paste("mass1:/OUT/"), 0);
    EXPECT_EQ(readHostFile("mass1/OUT/big.bin"), std::string(big.begin(), big.end()));
    EXPECT_EQ(readHostFile("mass1/OUT/small.txt"), "small");
    EXPECT_FALSE(hostExists("mass1/OUT/big.bin.gz"));

    host::queuePads(0, PAD_R1, 20);
    readPads();
    EXPECT_EQ(paste("mass1:/RAW/"), 0);
    EXPECT_TRUE(hostExists("mass1/RAW/big.bin.gz"));
    EXPECT_FALSE(hostExists("mass1/RAW/big.bin"));
    EXPECT_EQ(readHostFile("mass1/RAW/small.txt"), "small");
    while (readPads(), pads.pressed) platform::waitVblank();
}

// Pasting over a file on a card too full for old and new side by side: the old file is
// never the room the new one is written into. × or a failure leaves it whole.
TEST_F(BrowserPaste, AnOverwriteNeverLosesTheOldFile) {
    makeHostFolder("mc0");
    ASSERT_EQ(nmkdir("mc0:/", "SAVE"), 0);
    put("mc0:/SAVE/F1.BIN", std::string(4 << 20, 'o'));
    writeHostFile("mass/F1.BIN", std::string(15 << 19, 'n'));   // 7.5 MB
    setting->progress = 1;
    clip("mass:/", {"F1.BIN"});
    // × during the progress box, if there is one.
    host::queuePads(0, 0, 3);
    host::queuePads(0, PAD_CROSS, 2);
    EXPECT_EQ(paste("mc0:/SAVE/"), -1);
    host::queuePads(0, 0, 1);
    const int64_t room = nfreespace("mc0:/SAVE/");
    const std::string missing = std::to_string(((15 << 19) - room + 1023) / 1024);
    EXPECT_EQ(std::string(g_visit.message), "Paste Failed: F1.BIN (not enough room to write the new copy beside the old file: " +
                                                missing + " KB more needed; the old file was kept)");
    EXPECT_EQ(readHostFile("mc0/SAVE/F1.BIN"), std::string(4 << 20, 'o'));
    while (readPads(), pads.pressed) platform::waitVblank();

    // Where both fit, × during the copy leaves the old file and nothing beside it.
    writeHostFile("mass/F1.BIN", std::string(3 << 20, 'n'));
    clip("mass:/", {"F1.BIN"});
    host::queuePads(0, 0, 3);
    host::queuePads(0, PAD_CROSS, 2);
    EXPECT_EQ(paste("mc0:/SAVE/"), -1);
    host::queuePads(0, 0, 1);
    EXPECT_STREQ(g_visit.message, "Paste Cancelled: F1.BIN");
    EXPECT_EQ(readHostFile("mc0/SAVE/F1.BIN"), std::string(4 << 20, 'o'));
    EXPECT_EQ(getDirWithTemp("mc0:/SAVE/", list_.get()), 1);
    while (readPads(), pads.pressed) platform::waitVblank();
}

TEST_F(BrowserPaste, AnExistingFolderIsOnlyPastedIntoAfterYes) {
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    ASSERT_EQ(nmkdir("mc0:/", "SAVE"), 0);
    put("mc0:/SAVE/new", "new");
    ASSERT_EQ(nmkdir("mc1:/", "SAVE"), 0);
    put("mc1:/SAVE/old", "old");
    clip("mc0:/", {"SAVE"});
    // "Overwrite?": NO (right, then ○) stops the paste.
    host::queuePads(0, PAD_RIGHT, 1);
    host::queuePads(0, 0, 1);
    host::queuePads(0, PAD_CIRCLE, 1);
    host::queuePads(0, 0, 1);
    EXPECT_EQ(paste("mc1:/"), -1);
    EXPECT_FALSE(hostExists("mc1/SAVE/new"));
    EXPECT_EQ(readHostFile("mc1/SAVE/old"), "old");
    // YES copies into it, keeping what was there.
    host::queuePads(0, PAD_CIRCLE, 1);
    host::queuePads(0, 0, 1);
    EXPECT_EQ(paste("mc1:/"), 0);
    EXPECT_EQ(readHostFile("mc1/SAVE/new"), "new");
    EXPECT_EQ(readHostFile("mc1/SAVE/old"), "old");
}

// Quitting in the middle of a paste (the window closed, the pad script's quit): koru run
// whole, as a user would.
class PasteRun : public test::HostFixture {};

TEST_F(PasteRun, QuittingMidPasteLeavesNoPartialFileUnderItsName) {
    makeHostFolder("mc0");
    makeHostFolder("mass/OUT");
    const std::string big(32 << 20, 'b');
    writeHostFile("mass/BIG.BIN", big);
    // Launcher: the file browser; devices: mass: is the seventh; in mass:/ ".." OUT BIG.BIN.
    // Copy BIG.BIN, enter OUT, Paste (the first item on ".."), and quit a few refreshes in.
    std::string pads = "30 -\n";
    for (const char* step : {"RIGHT", "CIRCLE", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "DOWN", "CIRCLE", "DOWN",
                             "DOWN", "R1", "CIRCLE", "UP", "CIRCLE", "R1", "CIRCLE"})
        pads += std::string("1 ") + step + "\n2 -\n";
    pads += "6 -\nquit\n";
    const std::string dir = test::makeTempFolder();
    std::ofstream(dir + "/pads") << pads;
    const auto run = test::runKoru({"--root", root_, "--headless", "--pads", dir + "/pads", "--log", dir + "/log"});
    std::stringstream log;
    log << std::ifstream(dir + "/log").rdbuf();
    fs::remove_all(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(log.str().find("COPY: [mass:/BIG.BIN] to [mass:/OUT/BIG.BIN]"), std::string::npos) << log.str();

    // Part of the copy is on disk, under a temporary name only.
    EXPECT_FALSE(hostExists("mass/OUT/BIG.BIN"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(hostPath("mass/OUT"))) {
        left.push_back(e.path().filename().string());
        EXPECT_GT(fs::file_size(e.path()), 0u);
        EXPECT_LT(fs::file_size(e.path()), big.size());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(isTempName(left[0].c_str())) << left[0];
    // It is no file of the user's: not listed, and gone when the folder is next written.
    auto r = test::runKoru({"--root", root_, "ls", "mass:/OUT/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = test::runKoru({"--root", root_, "cp", "mass:/BIG.BIN", "mass:/OUT/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(hostExists("mass/OUT/" + left[0]));
    EXPECT_EQ(fs::file_size(hostPath("mass/OUT/BIG.BIN")), big.size());
}

}  // namespace
}  // namespace koru
