// .psu export and import over real devices of a temporary console: memory cards kept as
// host folders, card images on USB storage, and .psu files built by hand from the layout.
#include "filer/psu.h"

#include "archive/crc32.h"
#include "core/errors.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/filer_alloc.h"
#include "filer/titles.h"
#include "platform/host/host.h"
#include "settings/settings.h"
#include "tests/filer/fileops_fixture.h"
#include "tests/filer/psu_builder.h"
#include "tests/support/card_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace koru {
namespace {

using test::iconSys;
using test::PsuItem;
using test::psuFile;

constexpr DateTime kCreated{0, 1, 2, 3, 4, 5, 2006};
constexpr DateTime kModified{0, 7, 6, 5, 4, 3, 2008};   // 4 March 2008, 05:06:07

bool sameTime(const DateTime& a, const DateTime& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where two byte strings first differ, or "same": binary files are not printed whole.
std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b) return "same";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "differ at " + std::to_string(i) + " (sizes " + std::to_string(a.size()) + ", " +
           std::to_string(b.size()) + ")";
}

class Psu : public test::FileOpsFixture {
protected:
    void SetUp() override {
        FileOpsFixture::SetUp();
        useBuiltInSettings();
        setting->export_dir[0] = '\0';
        setting->exportname = 0;
        psuShowProgress(false);   // the screen test below draws it
    }
    void TearDown() override {
        psuShowProgress(true);
        useBuiltInSettings();
        FileOpsFixture::TearDown();
    }
    void writeFile(const std::string& path, const std::string& bytes) {
        const int h = nopen(path.c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
        ASSERT_GT(h, 0) << path;
        ASSERT_EQ(nwriteChunked(h, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
        nclose(h);
    }
    std::string readFile(const std::string& path) {
        const int h = nopen(path.c_str(), platform::FIO_O_RDONLY);
        if (h < 0) return "<missing>";
        const int64_t size = nlseek(h, 0, 2);
        nlseek(h, 0, 0);
        std::string bytes(static_cast<size_t>(size), '\0');
        nreadChunked(h, bytes.data(), static_cast<int>(size));
        nclose(h);
        return bytes;
    }
    // Gives a card entry its attributes and times.
    void stamp(const std::string& path, const char* name, uint16_t attr, DateTime created, DateTime modified) {
        McTableEntry info{};
        info.created = created;
        info.modified = modified;
        info.attrFile = attr;
        std::memcpy(info.entryName, name, std::min(std::strlen(name), sizeof info.entryName));
        ASSERT_EQ(nsetinfo(path.c_str(), &info, 0xFFFF), 0) << path;
    }
    // The save SAVE1 on `card` ("mc0:/", "vmc0:/"): icon.sys 964 bytes, icon.ico 33 688 bytes
    // and an empty file, with its own attributes and times.
    void makeSave(const std::string& card, const char* name = "SAVE1") {
        ASSERT_EQ(nmkdir(card.c_str(), name), 0);
        const std::string folder = card + name + "/";
        writeFile(folder + "icon.sys", iconSys("\x82\x72\x82\x60\x82\x75\x82\x64 One"));
        std::string ico(33688, '\0');
        for (size_t i = 0; i < ico.size(); ++i) ico[i] = static_cast<char>(i * 7 + i / 251);
        writeFile(folder + "icon.ico", ico);
        writeFile(folder + "data", "");
        stamp(folder + "icon.sys", "icon.sys", 0x8497, kCreated, {0, 1, 1, 1, 1, 1, 2007});
        stamp(folder + "icon.ico", "icon.ico", 0x849F, kCreated, {0, 2, 2, 2, 2, 2, 2007});
        stamp(folder + "data", "data", 0x8417, kCreated, {0, 3, 3, 3, 3, 3, 2007});
        stamp(card + name, name, 0x8427, kCreated, kModified);
    }
    DirEntry saveEntry(const char* card, const char* name = "SAVE1") {
        DirEntry e = entry(card, name);
        char folder[kPathMax];
        std::snprintf(folder, sizeof folder, "%s", card);
        saveTitle(folder, name, true, e.title);
        return e;
    }
    // Every entry of two save folders alike: names, bytes, attributes and times.
    void expectSameSave(const std::string& a, const std::string& b) {
        auto listA = std::make_unique<DirEntry[]>(kMaxDirEntries);
        auto listB = std::make_unique<DirEntry[]>(kMaxDirEntries);
        const int na = getDir(a.c_str(), listA.get());
        const int nb = getDir(b.c_str(), listB.get());
        ASSERT_EQ(na, nb);
        ASSERT_GT(na, 0);
        for (int i = 0; i < na; ++i) {
            const DirEntry& x = listA[i];
            const DirEntry* y = nullptr;
            for (int j = 0; j < nb; ++j)
                if (std::strcmp(listB[j].name, x.name) == 0) y = &listB[j];
            SCOPED_TRACE(x.name);
            ASSERT_NE(y, nullptr);
            EXPECT_EQ(y->attr, x.attr);
            EXPECT_EQ(y->size, x.size);
            // Card images list no created times; the round trip through them checks those.
            if (a.starts_with("mc") && b.starts_with("mc")) {
                EXPECT_TRUE(sameTime(y->created, x.created));
            }
            EXPECT_TRUE(sameTime(y->modified, x.modified));
            EXPECT_EQ(firstDifference(readFile(b + y->name), readFile(a + x.name)), "same");
        }
    }
    // A card image on USB storage, mounted as vmc0:.
    void mountCardImage(const std::vector<uint8_t>& image) {
        writeHostFile("mass/card.ps2", std::string(image.begin(), image.end()));
        slot_ = nhddmount("mass:/card.ps2:");
        ASSERT_EQ(slot_, kFirstVmcSlot);
    }
    void unmountCardImage() {
        if (slot_ >= 0) nhddumount(slot_);
        slot_ = -1;
    }
    int slot_ = -1;
};

std::string hex8(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
}

TEST_F(Psu, ExportHasTheLayoutSizeAndNamesOfTheFile) {
    makeHostFolder("mc0");
    makeHostFolder("mass");
    makeSave("mc0:/");
    const DirEntry save = saveEntry("mc0:/");
    ASSERT_STREQ(save.title, "SAVE One");
    constexpr size_t kSize = 512 + 5 * 512 + 1024 + 33792;

    // To another card: the save's own card keeps its entry count, which ".." carries.
    makeHostFolder("mc1");
    std::strcpy(setting->export_dir, "mc1:/");
    ASSERT_EQ(psuExport("mc0:/", save, 0), 0);
    EXPECT_STREQ(psuLastPath(), "mc1:/SAVE1.psu");
    const std::string psu = readFile("mc1:/SAVE1.psu");
    ASSERT_EQ(psu.size(), kSize);
    const auto* p = reinterpret_cast<const uint8_t*>(psu.data());
    EXPECT_TRUE(psuHeaderTest(p));
    EXPECT_EQ(p[4], 5);                                  // five entries follow
    EXPECT_EQ(std::string(psu.data() + 64), "SAVE1");
    EXPECT_EQ(p[8 + 6] | p[8 + 7] << 8, 2006);           // created
    EXPECT_EQ(p[24 + 4], 4);                             // modified day
    // "." is written with its fixed attributes; ".." without a modified time.
    EXPECT_EQ(p[512] | p[513] << 8, 0x8427);
    EXPECT_EQ(std::string(psu.data() + 512 + 64), ".");
    EXPECT_EQ(std::string(psu.data() + 1024 + 64), "..");
    EXPECT_EQ(std::string(psu.data() + 1024 + 24, 8), std::string(8, '\0'));
    std::string titleOut(kTitleSize + 1, '\0');
    EXPECT_EQ(psuTitle("mc1:/SAVE1.psu", titleOut.data()), TITLE_PS2);
    EXPECT_STREQ(titleOut.c_str(), "SAVE One");
    const uint32_t crc = crc32_buffer(psu.data(), psu.size());
    EXPECT_NE(log().find("psuExport: ret=0, wptr=" + std::to_string(kSize) + " / " + std::to_string(kSize) +
                         ", CRC32=" + [&] { char s[16]; std::snprintf(s, sizeof s, "%08x", crc); return std::string(s); }()),
              std::string::npos);

    // Names off the cards: the modified time and the CRC-32 by `exportname`, the title by
    // the flag, characters that names cannot hold as "_".
    std::strcpy(setting->export_dir, "mass:/");
    struct {
        int exportname;
        int titleFlag;
        std::string name;
    } names[] = {
        {0, 0, "SAVE1.psu"},
        {1, 0, "SAVE1_20080304_0506.psu"},
        {2, 0, "SAVE1_" + hex8(crc) + ".psu"},
        {3, 0, "SAVE1_20080304_0506_" + hex8(crc) + ".psu"},
        {0, 1, "SAVE One.psu"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        setting->exportname = n.exportname;
        ASSERT_EQ(psuExport("mc0:/", save, n.titleFlag), 0);
        EXPECT_EQ(psuLastPath(), "mass:/" + n.name);
        EXPECT_EQ(firstDifference(readHostFile("mass/" + n.name), psu), "same");
    }
    EXPECT_FALSE(hostExists("mass/KORU-PSU.TMP"));
}

TEST_F(Psu, TitleNamesAreCleanedAndCutForCards) {
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    makeHostFolder("mass");
    makeSave("mc0:/");
    DirEntry save = saveEntry("mc0:/");
    setting->exportname = 3;   // suffixes are for other devices only
    struct {
        std::string title;
        const char* folder;
        std::string name;
    } cases[] = {
        {"a\"b*c,d/e:f;g<h>i?j|k\\l", "mass:/", "a_b_c_d_e_f_g_h_i_j_k_l"},
        {"\\lead", "mass:/", "_lead"},
        // A Shift-JIS pair stays whole though its second byte looks like '|' or '\'.
        {"\x83\x7C\x83\x5C" "x", "mass:/", "\x83\x7C\x83\x5C" "x"},
        {std::string(40, 'T'), "mc1:/", std::string(28, 'T')},
        // The 27th and 28th bytes are one character: the name ends before it.
        {std::string(27, 'T') + "\x82\xA0" + "zz", "mc1:/", std::string(27, 'T')},
        {std::string(26, 'T') + "\x82\xA0" + "zz", "mc1:/", std::string(26, 'T') + "\x82\xA0"},
        // A pair whose second byte could start a pair itself is still one character.
        {std::string(26, 'T') + "\x83\x81" + "zz", "mc1:/", std::string(26, 'T') + "\x83\x81"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(setting->export_dir, c.folder);
        copyText(save.title, sizeof save.title, c.title.c_str());
        ASSERT_EQ(psuExport("mc0:/", save, 1), 0);
        const std::string folder = c.folder;
        const std::string got = psuLastPath();
        if (folder == "mc1:/") {
            EXPECT_EQ(got, folder + c.name + ".psu");
        } else {
            EXPECT_EQ(got.substr(0, folder.size() + c.name.size() + 15), folder + c.name + "_20080304_0506_");
            EXPECT_EQ(got.size(), folder.size() + c.name.size() + 15 + 8 + 4);
        }
        EXPECT_NE(readFile(psuLastPath()), "<missing>");
    }
}

TEST_F(Psu, RoundTripKeepsBytesAttributesAndTimes) {
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    makeHostFolder("mass");
    makeSave("mc0:/");
    std::strcpy(setting->export_dir, "mass:/");
    ASSERT_EQ(psuExport("mc0:/", saveEntry("mc0:/"), 0), 0);
    ASSERT_EQ(psuImport("mass:/", entry("mass:/", "SAVE1.psu"), 1), 1);
    EXPECT_STREQ(psuLastPath(), "mc1:/SAVE1/");
    expectSameSave("mc0:/SAVE1/", "mc1:/SAVE1/");
    const DirEntry a = entry("mc0:/", "SAVE1"), b = entry("mc1:/", "SAVE1");
    EXPECT_EQ(b.attr, a.attr);
    EXPECT_TRUE(sameTime(b.created, a.created));
    EXPECT_TRUE(sameTime(b.modified, kModified));

    // Into a real card image and out again: the same save, the same .psu bytes.
    mountCardImage(test::formattedCard());
    ASSERT_EQ(psuImport("mass:/", entry("mass:/", "SAVE1.psu"), 2), 2);
    expectSameSave("mc0:/SAVE1/", "vmc0:/SAVE1/");
    const DirEntry v = entry("vmc0:/", "SAVE1");
    EXPECT_EQ(v.attr, a.attr);
    EXPECT_TRUE(sameTime(v.modified, kModified));
    const std::string first = readHostFile("mass/SAVE1.psu");
    std::strcpy(setting->export_dir, "mass:/AGAIN/");
    makeHostFolder("mass/AGAIN");
    ASSERT_EQ(psuExport("vmc0:/", entry("vmc0:/", "SAVE1"), 0), 0);
    const std::string second = readHostFile("mass/AGAIN/SAVE1.psu");
    ASSERT_EQ(second.size(), first.size());
    // "." and ".." carry each card's own counts and times; the rest is the same.
    std::string same = second;
    same.replace(512, 1024, first.substr(512, 1024));
    EXPECT_EQ(firstDifference(same, first), "same");
    unmountCardImage();
}

TEST_F(Psu, ImportingAHandBuiltFileFollowsTheLayout) {
    // The layout as published, written byte by byte by the test: what another tool writes.
    makeHostFolder("mc0");
    PsuItem a{"icon.sys", iconSys("Hand Built"), 0x8497, {1, 2, 3, 4, 5, 2001}, {6, 7, 8, 9, 10, 2002}};
    PsuItem b{"exact", std::string(2048, 'e'), 0x8417, {9, 9, 9, 9, 9, 2003}, {8, 8, 8, 8, 8, 2004}};
    PsuItem c{"empty", "", 0x8497};
    writeHostFile("mass/hand.psu", psuFile("BXSAVE", {a, b, c}, 0x8427, {1, 1, 1, 1, 1, 2000}, {2, 2, 2, 2, 2, 2001}));
    ASSERT_EQ(psuImport("mass:/", entry("mass:/", "hand.psu"), 0), 0);
    EXPECT_EQ(readHostFile("mc0/BXSAVE/icon.sys"), a.data);
    EXPECT_EQ(readHostFile("mc0/BXSAVE/exact"), b.data);
    EXPECT_EQ(readHostFile("mc0/BXSAVE/empty"), "");
    const DirEntry folder = entry("mc0:/", "BXSAVE");
    EXPECT_TRUE(sameTime(folder.created, DateTime{0, 1, 1, 1, 1, 1, 2000}));
    EXPECT_TRUE(sameTime(folder.modified, DateTime{0, 2, 2, 2, 2, 2, 2001}));
    const DirEntry exact = entry("mc0:/BXSAVE/", "exact");
    EXPECT_EQ(exact.attr, 0x8417);
    EXPECT_TRUE(sameTime(exact.created, DateTime{0, 9, 9, 9, 9, 9, 2003}));
    EXPECT_TRUE(sameTime(exact.modified, DateTime{0, 8, 8, 8, 8, 8, 2004}));
}

TEST_F(Psu, ImportIntoAnExistingFolderAddsAndReplaces) {
    makeHostFolder("mc0");
    writeHostFile("mc0/SAVE/keep", "kept");
    writeHostFile("mc0/SAVE/data", "old data");
    writeHostFile("mass/s.psu", psuFile("SAVE", {{"data", "new data"}, {"more", "more"}}));
    ASSERT_EQ(psuImport("mass:/", entry("mass:/", "s.psu"), 0), 0);
    EXPECT_EQ(readHostFile("mc0/SAVE/keep"), "kept");
    EXPECT_EQ(readHostFile("mc0/SAVE/data"), "new data");
    EXPECT_EQ(readHostFile("mc0/SAVE/more"), "more");
    EXPECT_FALSE(hostExists("mc0/SAVE/KORU-PSU.TMP"));
}

TEST_F(Psu, ImportErrors) {
    makeHostFolder("mc0");
    const std::string good = psuFile("SAVE", {{"a", "alpha"}, {"b", std::string(1500, 'b')}});
    auto with = [&](size_t at, char value) {
        std::string s = good;
        s[at] = value;
        return s;
    };
    std::string tooMany = good;
    tooMany[4] = 0x01;
    tooMany[5] = 0x08;   // 2049 entries
    std::string manyFit(512, '\0');
    struct {
        const char* what;
        std::string bytes;
        int want;
    } cases[] = {
        {"shorter than a header", good.substr(0, 511), -4},
        {"empty", "", -4},
        {"a byte at offset 40 of the folder header", with(40, 1), -90},
        {"a byte at offset 21", with(21, 1), -90},
        {"a byte at offset 511", with(511, 1), -90},
        {"no entries", with(4, 0), -90},
        {"no folder name", with(64, 0), -90},
        {"more entries than the table holds", tooMany, -8},
        {"ends before an entry header", good.substr(0, 512 + 3 * 512 - 1), -5},
        {"an entry's data beyond the end", good.substr(0, good.size() - 1024 - 1), -6},
        {"a count larger than the entries", with(4, 9), -5},
        {"folder name \"..\"", psuFile("..", {{"a", "alpha"}}), -7},
        {"folder name with a slash", psuFile("A/B", {{"a", "alpha"}}), -7},
        {"folder name with a colon", psuFile("x:", {{"a", "alpha"}}), -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeHostFile("mass/t.psu", c.bytes);
        EXPECT_EQ(psuImport("mass:/", entry("mass:/", "t.psu"), 0), c.want);
        EXPECT_FALSE(hostExists("mc0/SAVE"));
    }
    writeHostFile("mass/t.psu", good);
    makeHostFolder("mass/dir.psu");
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "dir.psu"), 0), -1);
    DirEntry missing = entry("mass:/", "t.psu");
    std::strcpy(missing.name, "gone.psu");
    EXPECT_EQ(psuImport("mass:/", missing, 0), -3);
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "t.psu"), 4), ERR_INVAL);
    // No card in the second slot: the folder cannot be made.
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "t.psu"), 1), -9);
    // No card image mounted on vmc0:.
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "t.psu"), 2), -9);
}

TEST_F(Psu, ImportErrorsWhileWriting) {
    makeHostFolder("mc0");
    // An entry larger than the browser's allocator gives: no memory for its data.
    {
        std::string head = psuFile("BIG", {});
        head[4] = 3;
        test::putHeader(head, 0x8497, 0x1C00001, {}, {}, "big");
        writeHostFile("mass/big.psu", head);
        std::filesystem::resize_file(hostPath("mass/big.psu"), head.size() + 0x1C00400);
        EXPECT_EQ(psuImport("mass:/", entry("mass:/", "big.psu"), 0), -11);
        EXPECT_FALSE(hostExists("mc0/BIG/big"));
    }
    // An entry larger than the card: written short, the partial file removed, the file
    // already in the folder under that name kept.
    {
        writeHostFile("mc0/FULL/huge", "the old save");
        std::string head = psuFile("FULL", {{"small", "fits"}});
        head[4] = 4;
        test::putHeader(head, 0x8497, 9u << 20, {}, {}, "huge");
        writeHostFile("mass/full.psu", head);
        std::filesystem::resize_file(hostPath("mass/full.psu"), head.size() + (9u << 20));
        EXPECT_EQ(psuImport("mass:/", entry("mass:/", "full.psu"), 0), -13);
        EXPECT_EQ(readHostFile("mc0/FULL/small"), "fits");   // entries before it stay
        EXPECT_EQ(readHostFile("mc0/FULL/huge"), "the old save");
        EXPECT_FALSE(hostExists("mc0/FULL/KORU-PSU.TMP"));
        std::filesystem::remove(hostPath("mc0/FULL/huge"));
        EXPECT_EQ(psuImport("mass:/", entry("mass:/", "full.psu"), 0), -13);
        EXPECT_FALSE(hostExists("mc0/FULL/huge"));
    }
}

TEST_F(Psu, EntryNamesNeverLeadOutOfTheSaveFolder) {
    makeHostFolder("mc0/OTHER");
    const char* names[] = {"../OTHER/x", "..", ".", "", "a/b", "x:", "/abs", "sub/../../y"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        writeHostFile("mass/evil.psu", psuFile("SAVE", {{"fine", "ok"}, {name, "evil"}}));
        EXPECT_EQ(psuImport("mass:/", entry("mass:/", "evil.psu"), 0), -12);
        // Nothing is written at all: the names are read before the card is touched.
        EXPECT_FALSE(hostExists("mc0/SAVE"));
        EXPECT_FALSE(hostExists("mc0/OTHER/x"));
        EXPECT_FALSE(hostExists("mc0/y"));
    }
    // An entry that would overwrite the .psu file being read.
    const std::string self = psuFile("SELF", {{"x.psu", "replaced"}});
    writeHostFile("mc0/SELF/x.psu", self);
    EXPECT_EQ(psuImport("mc0:/SELF/", entry("mc0:/SELF/", "x.psu"), 0), -12);
    EXPECT_EQ(readHostFile("mc0/SELF/x.psu"), self);
    // A folder entry with such a name is skipped, as "." and ".." are.
    writeHostFile("mass/dirs.psu", psuFile("SAVE", {{"../up", "", 0x8427}, {"fine", "ok"}}));
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "dirs.psu"), 0), 0);
    EXPECT_EQ(readHostFile("mc0/SAVE/fine"), "ok");
    EXPECT_FALSE(hostExists("mc0/up"));
}

TEST_F(Psu, ExportErrorsLeaveNoPartialFile) {
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    makeHostFolder("mass");
    makeSave("mc0:/");
    const DirEntry save = saveEntry("mc0:/");
    EXPECT_EQ(psuExport("mc0:/", entry("mc0:/SAVE1/", "icon.sys"), 0), -1);
    EXPECT_EQ(psuExport("mass:/", save, 0), -1);   // not a card folder
    std::strcpy(setting->export_dir, "cdfs:/");
    EXPECT_EQ(psuExport("mc0:/", save, 0), -5);

    // A full card: written short, and an older export of the same name stays as it was.
    writeHostFile("mc1/SAVE1.psu", "older export");
    // Room for the new file's entry, not for its 37 KB.
    writeHostFile("mc1/filler", "");
    std::filesystem::resize_file(hostPath("mc1/filler"), 1u << 20);
    const int64_t room = nfreespace("mc1:/");
    ASSERT_GT(room, 0);
    std::filesystem::resize_file(hostPath("mc1/filler"), (1u << 20) + room - (20u << 10));
    std::strcpy(setting->export_dir, "mc1:/");
    EXPECT_EQ(psuExport("mc0:/", save, 0), -13);
    EXPECT_EQ(readHostFile("mc1/SAVE1.psu"), "older export");
    EXPECT_FALSE(hostExists("mc1/KORU-PSU.TMP"));
    EXPECT_STREQ(psuLastPath(), "");

    // A PS1 card image as the export folder.
    auto ps1 = test::psxCard();
    mountCardImage(ps1);
    std::strcpy(setting->export_dir, "vmc0:/");
    EXPECT_EQ(psuExport("mc0:/", save, 0), -3);
    unmountCardImage();

    // No memory for the image.
    std::strcpy(setting->export_dir, "mass:/");
    host::failAllocation(2);
    EXPECT_EQ(psuExport("mc0:/", save, 0), -10);
    host::failAllocation(0);
    EXPECT_FALSE(hostExists("mass/SAVE1.psu"));

    // A save holding a folder cannot go into one .psu file whole.
    ASSERT_EQ(nmkdir("mc0:/SAVE1/", "sub"), 0);
    EXPECT_EQ(psuExport("mc0:/", save, 0), -11);
    EXPECT_FALSE(hostExists("mass/SAVE1.psu"));
}

// The progress box over a started console: it is drawn, and stays up when the work is done.
class PsuScreen : public test::SystemFixture {};

TEST_F(PsuScreen, ExportAndImportShowTheirProgress) {
    makeHostFolder("mc1");
    writeHostFile("mc0/BESLES-2/icon.sys", iconSys("Screen"));
    writeHostFile("mc0/BESLES-2/DATA", std::string(20000, 'd'));
    writeHostFile("mass/long name of a psu file that does not fit the box.psu",
                  psuFile("BESLES-3", {{"DATA", std::string(3000, 'x')}}));
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    auto find = [&](const char* folder, const char* name) {
        const int n = getDir(folder, list.get());
        for (int i = 0; i < n; ++i)
            if (std::strcmp(list[i].name, name) == 0) return list[i];
        return DirEntry{};
    };
    std::vector<uint32_t> before, after;
    int w = 0, h = 0;
    std::strcpy(setting->export_dir, "mass:/");
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step);
        host::displayedPicture(before, w, h);
        if (step == 0) ASSERT_EQ(psuExport("mc0:/", find("mc0:/", "BESLES-2"), 0), 0);
        else ASSERT_EQ(psuImport("mass:/", find("mass:/", "long name of a psu file that does not fit the box.psu"), 1), 1);
        host::displayedPicture(after, w, h);
        // The box sits in the middle of the screen.
        int changed = 0;
        for (int y = h / 2 - 8; y < h / 2 + 8; ++y)
            for (int x = w / 4; x < w * 3 / 4; ++x) changed += before[y * w + x] != after[y * w + x];
        EXPECT_GT(changed, 100);
        if (const char* dir = std::getenv("KORU_PSU_SHOTS"))
            host::writeShot(std::string(dir) + (step == 0 ? "/export.png" : "/import.png"));
    }
    EXPECT_EQ(readHostFile("mc1/BESLES-3/DATA"), std::string(3000, 'x'));
}

}  // namespace
}  // namespace koru
