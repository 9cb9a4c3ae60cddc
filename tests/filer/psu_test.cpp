// .psu export and import over real devices of a temporary console: memory cards kept as
// host folders, card images on USB storage, and .psu files built by hand from the layout.
#include "filer/psu.h"

#include "archive/crc32.h"
#include "core/errors.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "core/medium.h"
#include "core/pads.h"
#include "filer/filer.h"
#include "filer/filer_alloc.h"
#include "filer/filer_internal.h"
#include "filer/titles.h"
#include "platform/host/host.h"
#include "settings/settings.h"
#include "vmc/vmc.h"
#include "tests/filer/browser_fixture.h"
#include "tests/filer/fileops_fixture.h"
#include "tests/filer/psu_builder.h"
#include "tests/filer/save_builder.h"
#include "tests/support/card_image.h"
#include "tests/support/zip_builder.h"

#include <algorithm>
#include <initializer_list>
#include <map>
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

// What the overwrite question was asked about, and the answer it gives.
std::vector<std::string> g_asked;
bool g_answer;
bool answer(const char* path) {
    g_asked.push_back(path);
    return g_answer;
}

TEST_F(Psu, ImportOverAnExistingSaveAsksAndReplacesItWhole) {
    makeHostFolder("mc0");
    writeHostFile("mc0/SAVE/keep", "kept");
    writeHostFile("mc0/SAVE/data", "old data");
    writeHostFile("mass/s.psu", psuFile("SAVE", {{"data", "new data"}, {"more", "more"}}));
    // Refused without a question, and when the answer is no: the old save as it was.
    g_asked.clear();
    g_answer = false;
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "s.psu"), 0), ERR_EXIST);
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "s.psu"), 0, answer), ERR_EXIST);
    EXPECT_EQ(g_asked, std::vector<std::string>{"mc0:/SAVE/"});
    EXPECT_EQ(readHostFile("mc0/SAVE/data"), "old data");
    EXPECT_EQ(readHostFile("mc0/SAVE/keep"), "kept");
    EXPECT_FALSE(hostExists("mc0/SAVE/more"));
    // Yes: the save is the .psu file's, whole; nothing of the old one is mixed in.
    g_answer = true;
    ASSERT_EQ(psuImport("mass:/", entry("mass:/", "s.psu"), 0, answer), 0);
    EXPECT_EQ(readHostFile("mc0/SAVE/data"), "new data");
    EXPECT_EQ(readHostFile("mc0/SAVE/more"), "more");
    EXPECT_FALSE(hostExists("mc0/SAVE/keep"));
    EXPECT_EQ(entry("mc0:/", "SAVE").modified.year, 2008);
    // A new save is not asked about; nothing temporary stays on the card.
    writeHostFile("mass/n.psu", psuFile("NEW", {{"x", "x"}}));
    g_asked.clear();
    ASSERT_EQ(psuImport("mass:/", entry("mass:/", "n.psu"), 0, answer), 0);
    EXPECT_TRUE(g_asked.empty());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(hostPath("mc0")))
        if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename());   // the host's own notes
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NEW", "SAVE"}));
}

// Room on a card of 8000 free 1 KB clusters, less a filler file, in bytes.
TEST_F(Psu, ImportChecksTheRoomBeforeWritingAnything) {
    makeHostFolder("mc0");
    writeHostFile("mc0/OLD/data", std::string(100 * 1024, 'o'));
    // Four 40 KB files; the card keeps about 100 KB free.
    std::vector<PsuItem> items;
    for (const char* n : {"a", "b", "c", "d"}) items.push_back({n, std::string(40 * 1024, n[0])});
    writeHostFile("mass/big.psu", psuFile("BIG", items));
    writeHostFile("mass/old.psu", psuFile("OLD", items));
    writeHostFile("mc0/filler", "");
    const int64_t empty = nfreespace("mc0:/");
    std::filesystem::resize_file(hostPath("mc0/filler"), static_cast<uintmax_t>(empty - 100 * 1024));
    const int64_t free = nfreespace("mc0:/");
    ASSERT_GT(free, 90 * 1024);
    ASSERT_LT(free, 110 * 1024);
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "big.psu"), 0), ERR_NOSPC);
    EXPECT_FALSE(hostExists("mc0/BIG"));
    // What is missing: the files' 160 KB and a few clusters of entries, less what is free.
    EXPECT_GE(psuRoomMissing(), 160 * 1024 - free);
    EXPECT_LE(psuRoomMissing(), 160 * 1024 - free + 8 * 1024);
    // The old save stays until the new one is whole, so the room it holds does not count.
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "old.psu"), 0, psuAlwaysOverwrite), ERR_NOSPC);
    EXPECT_EQ(readHostFile("mc0/OLD/data"), std::string(100 * 1024, 'o'));
    EXPECT_EQ(nfreespace("mc0:/"), free);
    // With the room there, the same import goes through.
    std::filesystem::remove(hostPath("mc0/filler"));
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "big.psu"), 0), 0);
    EXPECT_EQ(psuRoomMissing(), 0);
    EXPECT_EQ(readHostFile("mc0/BIG/d"), std::string(40 * 1024, 'd'));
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
    const auto zipBytes = test::buildZip({{"a.txt", test::Bytes(310, 'z'), 0}});
    const std::string zip418(zipBytes.begin(), zipBytes.end());
    ASSERT_EQ(zip418.size(), 418u);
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
        // Short files: what they hold tells first whether they are a .psu at all.
        {"a 418-byte ZIP", zip418, -90},
        {"a short text", "Some notes, not a save.\n", -90},
        {"the start of a .psu file", good.substr(0, 300), -4},
        {"six bytes that could start one", good.substr(0, 6), -4},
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

TEST_F(Psu, ImportErrorsWhileWritingLeaveTheCardAsItWas) {
    makeHostFolder("mc0");
    // An entry larger than the card: refused before anything is written.
    writeHostFile("mc0/FULL/huge", "the old save");
    std::string head = psuFile("FULL", {{"small", "fits"}});
    head[4] = 4;
    test::putHeader(head, 0x8497, 9u << 20, {}, {}, "huge");
    writeHostFile("mass/full.psu", head);
    std::filesystem::resize_file(hostPath("mass/full.psu"), head.size() + (9u << 20));
    EXPECT_EQ(psuImport("mass:/", entry("mass:/", "full.psu"), 0, psuAlwaysOverwrite), ERR_NOSPC);
    EXPECT_FALSE(hostExists("mc0/FULL/small"));
    EXPECT_EQ(readHostFile("mc0/FULL/huge"), "the old save");

    // Each allocation of an import over an old save failing in turn: a clean error and the
    // old save as it was, or the new save whole; nothing else on the card; every block given back.
    std::filesystem::remove(hostPath("mass/full.psu"));
    writeHostFile("mass/s.psu", psuFile("FULL", {{"small", "new"}, {"other", std::string(3000, 'x')}}));
    const int live = filerLiveBlocks();
    int failures = 0, successes = 0;
    for (int nth = 1; nth <= 40; ++nth) {
        SCOPED_TRACE(nth);
        std::filesystem::remove_all(hostPath("mc0/FULL"));
        writeHostFile("mc0/FULL/huge", "the old save");
        host::failAllocation(nth);
        const int r = psuImport("mass:/", entry("mass:/", "s.psu"), 0, psuAlwaysOverwrite);
        host::failAllocation(0);
        EXPECT_EQ(filerLiveBlocks(), live);
        if (r >= 0) {
            ++successes;
            EXPECT_EQ(readHostFile("mc0/FULL/small"), "new");
            EXPECT_FALSE(hostExists("mc0/FULL/huge"));
        } else {
            ++failures;
            EXPECT_EQ(readHostFile("mc0/FULL/huge"), "the old save");
            EXPECT_FALSE(hostExists("mc0/FULL/small"));
        }
        // An old save that could not be removed once the new one was in place goes at the
        // next write there.
        psuCleanup("mc0:/");
        int entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(hostPath("mc0")))
            entries += e.path().filename().string()[0] != '.';
        EXPECT_EQ(entries, 1);
    }
    EXPECT_GT(failures, 2);
    EXPECT_GT(successes, 0);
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

// The entries of a folder, each name with its bytes ("/" after a folder's name).
// What `folder` holds as a user sees it, or with Koru's temporary entries too.
std::map<std::string, std::string> folderContents(const std::string& folder, bool withTemp = false) {
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    const int n = withTemp ? getDirWithTemp(folder.c_str(), list.get()) : getDir(folder.c_str(), list.get());
    std::map<std::string, std::string> out;
    for (int i = 0; i < n; ++i) {
        if (list[i].kind == KIND_PARENT || std::strcmp(list[i].name, "..") == 0) continue;
        if (isFolder(list[i])) {
            out[std::string(list[i].name) + "/"] = "";
            continue;
        }
        const std::string path = folder + list[i].name;
        const int h = nopen(path.c_str(), platform::FIO_O_RDONLY);
        std::string bytes(static_cast<size_t>(list[i].size), '\0');
        if (h < 0 || nreadChunked(h, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
            bytes = "<unreadable>";
        if (h >= 0) nclose(h);
        out[list[i].name] = bytes;
    }
    return out;
}

TEST_F(Psu, ImportKilledAtAnyWriteLeavesTheOldSaveOrTheNewOneWhole) {
    writeHostFile("mass/s.psu", psuFile("SAVE", {{"data", std::string(3000, 'n')}, {"more", "more"}}));
    const std::map<std::string, std::string> oldSave{{"data", "old data"}, {"keep", std::string(2500, 'k')}};
    const std::map<std::string, std::string> newSave{{"data", std::string(3000, 'n')}, {"more", "more"}};
    std::vector<uint8_t> base;
    {
        MemoryMedium m(test::formattedCard(1024));
        ASSERT_EQ(test::mountCard(0, m), 0);
        ASSERT_EQ(nmkdir("vmc0:/", "SAVE"), 0);
        for (const auto& [name, bytes] : oldSave) writeFile("vmc0:/SAVE/" + name, bytes);
        vmc_umount(0);
        base = m.bytes();
    }
    int64_t total;
    {
        MemoryMedium m(base);
        test::CountingMedium counted(m);
        ASSERT_EQ(test::mountCard(0, counted), 0);
        ASSERT_EQ(psuImport("mass:/", entry("mass:/", "s.psu"), 2, psuAlwaysOverwrite), 2);
        vmc_umount(0);
        total = counted.writes;
    }
    ASSERT_GT(total, 10);
    int sawOld = 0, sawNew = 0;
    for (int64_t n = 0; n <= total; ++n) {
        SCOPED_TRACE("writes before the power went: " + std::to_string(n));
        MemoryMedium m(base);
        {
            test::CountingMedium failing(m, n);
            ASSERT_EQ(test::mountCard(0, failing), 0);
            psuImport("mass:/", entry("mass:/", "s.psu"), 2, psuAlwaysOverwrite);
            vmc_umount(0);
        }
        // The card as the power left it, at the next start: the next write there tidies up.
        MemoryMedium after(m.bytes());
        ASSERT_EQ(test::mountCard(0, after), 0);
        psuCleanup("vmc0:/");
        const auto save = folderContents("vmc0:/SAVE/");
        EXPECT_TRUE(save == oldSave || save == newSave) << save.size() << " entries";
        sawOld += save == oldSave;
        sawNew += save == newSave;
        EXPECT_EQ(folderContents("vmc0:/").size(), 1u);   // SAVE/ alone
        vmc_umount(0);
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

TEST_F(Psu, ExportReplacesAnExistingFileOnlyWhenAllowed) {
    makeHostFolder("mc0");
    makeHostFolder("mass");
    makeSave("mc0:/");
    const DirEntry save = saveEntry("mc0:/");
    std::strcpy(setting->export_dir, "mass:/");
    writeHostFile("mass/SAVE1.psu", "older export");
    g_asked.clear();
    g_answer = false;
    EXPECT_EQ(psuExport("mc0:/", save, 0, nullptr), ERR_EXIST);
    EXPECT_EQ(psuExport("mc0:/", save, 0, answer), ERR_EXIST);
    EXPECT_EQ(g_asked, std::vector<std::string>{"mass:/SAVE1.psu"});
    EXPECT_EQ(readHostFile("mass/SAVE1.psu"), "older export");
    g_answer = true;
    ASSERT_EQ(psuExport("mc0:/", save, 0, answer), 0);
    EXPECT_EQ(readHostFile("mass/SAVE1.psu").size(), 512u + 5 * 512 + 1024 + 33792);
}

TEST_F(Psu, ExportIntoACardImageByItsPathCutsTheNameAsOnACard) {
    makeHostFolder("mc0");
    const std::string name32(32, 'N');
    makeSave("mc0:/", name32.c_str());
    const auto card = test::formattedCard();
    writeHostFile("mass/card.ps2", std::string(card.begin(), card.end()));
    std::strcpy(setting->export_dir, "mass:/card.ps2:/");
    setting->exportname = 3;   // suffixes are for other devices only
    ASSERT_EQ(psuExport("mc0:/", saveEntry("mc0:/", name32.c_str()), 0), 0);
    EXPECT_EQ(psuLastPath(), "mass:/card.ps2:/" + std::string(28, 'N') + ".psu");
    EXPECT_EQ(folderContents("mass:/card.ps2:/").count(std::string(28, 'N') + ".psu"), 1u);
}

TEST_F(Psu, ExportCutShortLeavesNoFileUnderItsNameAndTheNextOneTidiesUp) {
    makeHostFolder("mc0");
    makeSave("mc0:/");
    const DirEntry save = saveEntry("mc0:/");
    std::strcpy(setting->export_dir, "vmc0:/");
    // A 1 MB card: every write of the export is cut in turn.
    std::vector<uint8_t> base = test::formattedCard(1024);
    int64_t total;
    {
        MemoryMedium m(base);
        test::CountingMedium counted(m);
        ASSERT_EQ(test::mountCard(0, counted), 0);
        ASSERT_EQ(psuExport("mc0:/", save, 0), 0);
        vmc_umount(0);
        total = counted.writes;
    }
    const std::string whole = [&] {
        MemoryMedium m(base);
        EXPECT_EQ(test::mountCard(0, m), 0);
        psuExport("mc0:/", save, 0);
        std::string bytes = folderContents("vmc0:/")["SAVE1.psu"];
        vmc_umount(0);
        return bytes;
    }();
    ASSERT_EQ(whole.size(), 512u + 5 * 512 + 1024 + 33792);
    int leftovers = 0;
    for (int64_t n = 0; n < total; ++n) {
        SCOPED_TRACE("writes before the power went: " + std::to_string(n));
        MemoryMedium m(base);
        {
            test::CountingMedium failing(m, n);
            ASSERT_EQ(test::mountCard(0, failing), 0);
            psuExport("mc0:/", save, 0);
            vmc_umount(0);
        }
        MemoryMedium after(m.bytes());
        ASSERT_EQ(test::mountCard(0, after), 0);
        const auto files = folderContents("vmc0:/", true);
        // A leftover is never shown as a file of the folder.
        const auto shown = folderContents("vmc0:/");
        EXPECT_LE(shown.size(), 1u);
        if (!shown.empty()) {
            EXPECT_EQ(shown.begin()->first, "SAVE1.psu");
        }
        // Under its own name the file is whole or not there.
        if (files.count("SAVE1.psu")) {
            EXPECT_EQ(firstDifference(files.at("SAVE1.psu"), whole), "same");
        }
        for (const auto& [name, bytes] : files) {
            if (name == "SAVE1.psu") continue;
            EXPECT_TRUE(isSaveTempName(name.c_str())) << name;
            ++leftovers;
        }
        // The next export into that folder removes what was left.
        ASSERT_EQ(psuExport("mc0:/", save, 0), 0);
        const auto again = folderContents("vmc0:/");
        EXPECT_EQ(again.size(), 1u);
        EXPECT_EQ(firstDifference(again.at("SAVE1.psu"), whole), "same");
        vmc_umount(0);
    }
    EXPECT_GT(leftovers, 0);
}

// Import from the browser's menu.
class PsuBrowser : public test::BrowserScreenFixture {
protected:
    static void press(std::initializer_list<uint16_t> buttons) {
        for (const uint16_t b : buttons) {
            host::queuePads(0, b, 1);
            host::queuePads(0, 0, 3);
        }
    }
    // From the device list into mass:/ (mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass:).
    static void intoMass() {
        for (int i = 0; i < 6; ++i) press({PAD_DOWN});
        press({PAD_CIRCLE});
    }
    // Import (Copy Cut Delete NewDir GetSize Import) to mc0:/.
    static void importToMc0() {
        press({PAD_R1});
        for (int i = 0; i < 5; ++i) press({PAD_DOWN});
        press({PAD_CIRCLE, PAD_CIRCLE});
        host::queuePads(0, 0, 10);
    }
    std::string run() {
        char path[kPathMax] = "";
        press({PAD_SELECT});
        filer(path, FILER_BROWSE);
        return g_visit.message;
    }
};

TEST_F(PsuBrowser, BatchImportPassesOverAShortFileThatIsNoPsu) {
    makeHostFolder("mc0");
    writeHostFile("mass/a.psu", psuFile("SAVE-A", {{"data", "a"}}));
    const auto zip = test::buildZip({{"a.txt", test::Bytes(310, 'z'), 0}});
    writeHostFile("mass/b.zip", std::string(zip.begin(), zip.end()));
    writeHostFile("mass/c.psu", psuFile("SAVE-C", {{"data", "c"}}));
    intoMass();
    press({PAD_SQUARE});   // mark everything
    importToMc0();
    EXPECT_EQ(run().rfind("Finished import to mc0:/", 0), 0u) << g_visit.message;
    EXPECT_EQ(readHostFile("mc0/SAVE-A/data"), "a");
    EXPECT_EQ(readHostFile("mc0/SAVE-C/data"), "c");
}

// Import takes every save format Koru reads, each into its own folder on the card.
TEST_F(PsuBrowser, BatchImportTakesEverySaveFormat) {
    makeHostFolder("mc0");
    auto model = [](const char* name, const char* data) {
        test::SaveModel s;
        s.name = name;
        s.items = {{"data", data}};
        return s;
    };
    writeHostFile("mass/a.max", test::maxFile(model("SAVE-A", "a")));
    writeHostFile("mass/b.cbs", test::cbsFile(model("SAVE-B", "b")));
    writeHostFile("mass/c.psu", psuFile("SAVE-C", {{"data", "c"}}));
    writeHostFile("mass/d.psv", test::psvFile(model("SAVE-D", "d")));
    writeHostFile("mass/e.xps", test::spsFile(model("SAVE-E", "e")));
    intoMass();
    press({PAD_SQUARE});   // mark everything
    importToMc0();
    host::queuePads(0, 0, 100);   // the progress boxes of five imports take their frames
    EXPECT_EQ(run().rfind("Finished import to mc0:/", 0), 0u) << g_visit.message;
    for (const char* save : {"A", "B", "C", "D", "E"})
        EXPECT_EQ(readHostFile(std::string("mc0/SAVE-") + save + "/data"), std::string(1, save[0] - 'A' + 'a'));
}

// A PS1 save is no PS2 card's: the import says so by its number and writes nothing.
TEST_F(PsuBrowser, ImportOfAPs1SaveIsRefusedWithItsNumber) {
    makeHostFolder("mc0");
    writeHostFile("mass/a.mcs", test::mcsFile("BESLES-01234GAME", test::ps1Blocks(1)));
    intoMass();
    press({PAD_DOWN});
    importToMc0();
    EXPECT_EQ(run(), "Import Failed -91");
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    EXPECT_EQ(getDir("mc0:/", list.get()), 0);
}

TEST_F(PsuBrowser, ImportOverASaveAsksOverwriteAndNoKeepsIt) {
    makeHostFolder("mc0");
    writeHostFile("mc0/SAVE/data", "old");
    writeHostFile("mass/s.psu", psuFile("SAVE", {{"data", "new"}}));
    intoMass();
    press({PAD_DOWN});
    importToMc0();
    press({PAD_RIGHT, PAD_CIRCLE});   // NO
    EXPECT_EQ(run(), "Import Failed -17");
    EXPECT_EQ(readHostFile("mc0/SAVE/data"), "old");
}

TEST_F(PsuBrowser, ImportOverASaveAsksOverwriteAndYesReplacesIt) {
    makeHostFolder("mc0");
    writeHostFile("mc0/SAVE/data", "old");
    writeHostFile("mc0/SAVE/gone", "old only");
    writeHostFile("mass/s.psu", psuFile("SAVE", {{"data", "new"}}));
    intoMass();
    press({PAD_DOWN});
    importToMc0();
    press({PAD_CIRCLE});   // YES
    host::queuePads(0, 0, 10);
    EXPECT_EQ(run().rfind("Finished import to mc0:/", 0), 0u) << g_visit.message;
    EXPECT_EQ(readHostFile("mc0/SAVE/data"), "new");
    EXPECT_FALSE(hostExists("mc0/SAVE/gone"));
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
