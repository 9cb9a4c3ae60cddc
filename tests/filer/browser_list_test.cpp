// The browser's lists: the device list by mode and settings, the built-in commands,
// filtered folder listings with kinds, the exchange sort and its name order, and the menu's
// enabling rules.
#include "core/boot.h"
#include "device/fio.h"
#include "filer/filer.h"
#include "filer/filer_alloc.h"
#include "settings/settings.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace koru {
namespace {

// Copies the names of the first count entries in list order, so a sorted or built list can be
// compared whole with an expected vector.
std::vector<std::string> names(const DirEntry* list, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(list[i].name);
    return out;
}

// Builds an entry with every other field zeroed; a folder gets only ATTR_FOLDER and a file gets
// attr 0, and index keeps the entry's place in device order, with -1 for "..".
DirEntry make(const char* name, bool folder, uint64_t size, uint64_t mtime, const char* title, int index) {
    DirEntry e{};
    copyText(e.name, sizeof e.name, name);
    copyText(e.title, sizeof e.title, title);
    e.attr = folder ? ATTR_FOLDER : 0;
    e.size = size;
    e.mtime = mtime;
    e.index = index;
    return e;
}

// ".." and seven entries in device order, for every sort type.
std::vector<DirEntry> sample() {
    // Ties are built in: b.TXT and e share size 300 and time 5, C.txt and D.ELF share size 100 and
    // title "alpha", so each case also shows how sortList orders equal keys.
    return {
        make("..", true, 0, 0, "", -1),
        make("b.TXT", false, 300, 5, "Beta", 0),
        make("C.txt", false, 100, 3, "alpha", 1),
        make("a.elf", false, 200, 9, "", 2),
        make("Zed", true, 0, 1, "Gamma", 3),
        make("apple", true, 0, 7, "", 4),
        make("D.ELF", false, 100, 2, "alpha", 5),
        make("e", false, 300, 5, "", 6),
    };
}

// ".." stays first in every case. Equal keys fall back to name order, as in SORT_SIZE, where apple
// and Zed (both 0) come before C.txt and D.ELF (both 100). In SORT_GAMETITLE the entries with no
// title come first by name, then "alpha" (C.txt, D.ELF), "Beta" and "Gamma", with case folded.
// Grouped, folders come first, then names ending in ELF in either case, then the rest, each group
// in the type's own order.
TEST(BrowserSort, EveryTypeWithAndWithoutGroups) {
    using V = std::vector<std::string>;
    struct {
        int type;
        bool groups;   // folders first, then executables
        V expected;
    } cases[] = {
        {SORT_NONE, false, {"..", "b.TXT", "C.txt", "a.elf", "Zed", "apple", "D.ELF", "e"}},
        {SORT_NONE, true, {"..", "Zed", "apple", "a.elf", "D.ELF", "b.TXT", "C.txt", "e"}},
        {SORT_FILENAME, false, {"..", "a.elf", "apple", "b.TXT", "C.txt", "D.ELF", "e", "Zed"}},
        {SORT_FILENAME, true, {"..", "apple", "Zed", "a.elf", "D.ELF", "b.TXT", "C.txt", "e"}},
        // No extension sorts first; each run of one extension goes by name.
        {SORT_EXTENSION, false, {"..", "apple", "e", "Zed", "a.elf", "D.ELF", "b.TXT", "C.txt"}},
        {SORT_GAMETITLE, false, {"..", "a.elf", "apple", "e", "C.txt", "D.ELF", "b.TXT", "Zed"}},
        {SORT_SIZE, false, {"..", "apple", "Zed", "C.txt", "D.ELF", "a.elf", "b.TXT", "e"}},
        {SORT_SIZE, true, {"..", "apple", "Zed", "D.ELF", "a.elf", "C.txt", "b.TXT", "e"}},
        {SORT_TIMESTAMP, false, {"..", "Zed", "D.ELF", "C.txt", "b.TXT", "e", "apple", "a.elf"}},
        {SORT_TIMESTAMP, true, {"..", "Zed", "apple", "D.ELF", "a.elf", "C.txt", "b.TXT", "e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.groups ? " grouped" : ""));
        auto list = sample();
        // The same flag is passed as both trailing arguments, so the grouped cases turn both kinds
        // of grouping on together.
        sortList(list.data(), static_cast<int>(list.size()), c.type, c.groups, c.groups);
        EXPECT_EQ(names(list.data(), static_cast<int>(list.size())), c.expected);
    }
}

// Each case gives the sign that nameCompare must return for a against b; only the sign is checked,
// never the size of the result.
TEST(BrowserSort, NameOrderReadsShiftJisPairs) {
    struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"b.TXT", "C.txt", -1},
        {"readme", "README", 0},
        {"abc", "abcd", -1},
        // A trail byte is never folded: 0x8361 and 0x8341 are different characters.
        {"\x83\x61", "\x83\x41", 1},
        // Half-width katakana are single bytes: the letter after one is folded.
        {"\xB1" "a", "\xB1" "A", 0},
        // Double-byte names come after ASCII ones.
        {"\x82\xA0", "Z", 1},
        // After a complete pair, letters are folded again.
        {"\x83\x41" "x", "\x83\x41" "X", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        // The result is turned into -1, 0 or 1 so that any negative or positive value counts.
        const int r = nameCompare(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // A sorted list must follow the pair rules too: "zz" is plain ASCII and comes first, then 0x83
    // 0x41 before 0x83 0x61, because the trail bytes are compared unfolded.
    std::vector<DirEntry> list = {make("..", true, 0, 0, "", -1), make("\x83\x61", false, 0, 0, "", 0),
                                  make("\x83\x41", false, 0, 0, "", 1), make("zz", false, 0, 0, "", 2)};
    sortList(list.data(), 4, SORT_FILENAME, false, false);
    EXPECT_EQ(names(list.data(), 4), (std::vector<std::string>{"..", "zz", "\x83\x41", "\x83\x61"}));
}

// Each expected string holds one digit per item, in the order of the comment above. For example,
// "mass:/" with an empty clipboard turns only Paste off (1111011011 becomes 1101011011). On ".."
// in mc0:/ only Paste and NewDir stay on, and Paste goes too when the clipboard is empty. Inside
// an archive or a nested card image only Copy, GetSize and Look are offered.
TEST(BrowserMenu, EnablingRules) {
    // Items: Copy Cut Paste Delete Rename NewDir GetSize Export Import Look.
    struct {
        const char* path;
        bool marked, parent, clipboardEmpty;
        const char* expected;
    } cases[] = {
        {"", false, false, false, "1000000000"},
        {"hdd0:/", false, false, false, "0000000000"},
        {"mc0:/", false, false, false, "1111011111"},
        {"mc0:/", true, false, false, "1111011111"},
        {"mc0:/", false, true, false, "0010010000"},
        {"mc0:/", false, true, true, "0000010000"},
        {"vmc0:/", false, false, false, "1111111111"},
        {"vmc0:/", true, false, false, "1111011111"},
        {"hdd0:/+OPL/", false, false, false, "1111111011"},
        {"cdfs:/", false, false, false, "1000001011"},
        {"mass:/", false, false, false, "1111011011"},
        {"mass:/", false, false, true, "1101011011"},
        {"host:/", false, false, false, "1010001011"},
        {"mass:/a.zip:/", false, false, false, "1000001011"},
        {"mass:/c.ps2:/SAVE/", true, false, false, "1000001011"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.path << '"' << (c.marked ? " marked" : "")
                                        << (c.parent ? " on .." : "") << (c.clipboardEmpty ? " empty clipboard" : ""));
        // menuEnabled fills one flag per menu item, and they are joined into a digit string in
        // item order.
        bool enabled[kMenuItems];
        menuEnabled(c.path, c.marked, c.parent, c.clipboardEmpty, enabled);
        std::string got;
        for (const bool e : enabled) got += e ? '1' : '0';
        EXPECT_EQ(got, c.expected);
    }
}

// Sizes under 1024 are shown in bytes and larger ones with one decimal in the next unit. For
// example, 9950 << 20 bytes is 9950 MB, about 9.72 GB, shown as "9.7GB". The free-space case 8 MB
// minus 512 KB gives 7.5 MB.
TEST(BrowserText, SizeAndFreeSpaceColumns) {
    struct {
        uint64_t size;
        const char* column;
    } sizes[] = {
        {0, "      0 B"},          {1023, "   1023 B"},          {1024, "  1.0KB"},
        {2048, "  2.0KB"},         {1048576, "  1.0MB"},         {9950ull << 20, "  9.7GB"},
        {9950ull << 30, "  9.7TB"},
    };
    for (const auto& c : sizes) {
        char out[32];
        sizeColumn(c.size, out, sizeof out);
        EXPECT_STREQ(out, c.column) << c.size;
    }
    char out[64];
    freeSpaceText(1000, out, sizeof out);
    EXPECT_STREQ(out, "1000B free");
    freeSpaceText(8 * 1024 * 1024 - 512 * 1024, out, sizeof out);
    EXPECT_STREQ(out, "7.5MB free");
    sizeText(2048, out, sizeof out);
    EXPECT_STREQ(out, "SIZE = 2.0 KByte");
    sizeText(1023, out, sizeof out);
    EXPECT_STREQ(out, "SIZE = 1023 Byte");
    sizeText(11LL << 30, out, sizeof out);
    EXPECT_STREQ(out, "SIZE = 11.0 GByte");
}

// Lists are built by buildList itself, with no pad or screen, into a heap buffer of
// kFilerListEntries entries.
class BrowserList : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        list_ = std::make_unique<DirEntry[]>(kFilerListEntries);
        // The count of live browser blocks is noted here so that TearDown can check that every
        // buildList call gave back what it took.
        live_ = filerLiveBlocks();
    }
    void TearDown() override {
        EXPECT_EQ(filerLiveBlocks(), live_);
        nunload();
        HostFixture::TearDown();
    }
    // Builds with whatever sort type the settings hold at the time of the call and returns the
    // names of the n entries built.
    std::vector<std::string> list(const char* path, const char* filter, int mode = FILER_BROWSE) {
        const int n = buildList(path, filter, list_.get(), mode, setting->sort_type);
        return names(list_.get(), n);
    }
    // Scans until the first entry with an empty name and returns the kind of the entry with that
    // exact, case-sensitive name, or -1 when it is not there.
    int kindOf(const char* name) const {
        for (int i = 0; i < kFilerListEntries && list_[i].name[0]; ++i)
            if (std::strcmp(list_[i].name, name) == 0) return list_[i].kind;
        return -1;
    }
    std::unique_ptr<DirEntry[]> list_;
    int live_ = 0;
};

// A host boot adds host:. The program picker drops the vmc units and adds the MISC folder of
// built-in commands, and FILER_PICK keeps only mc and mass devices. From a card boot, vmcdevs sets
// how many vmc units are listed, and a usbmdevs of 2 gives mass0: and mass1:.
TEST_F(BrowserList, DeviceListByModeAndSettings) {
    using V = std::vector<std::string>;
    bootKind = HOST_BOOT;
    EXPECT_EQ(list("", "*"), (V{"mc0:", "mc1:", "vmc0:", "vmc1:", "hdd0:", "cdfs:", "mass:", "host:", "mass0:",
                                "mass1:", "mass2:", "mass3:"}));
    EXPECT_EQ(list("", "elf", FILER_PROGRAM),
              (V{"mc0:", "mc1:", "hdd0:", "cdfs:", "mass:", "host:", "mass0:", "mass1:", "mass2:", "mass3:", "MISC"}));
    EXPECT_EQ(list("", "elf", FILER_PICK), (V{"mc0:", "mc1:", "mass:", "mass0:", "mass1:", "mass2:", "mass3:"}));
    bootKind = MC_BOOT;
    setting->vmcdevs = 4;
    setting->usbmdevs = 1;   // "AUTO": four units
    EXPECT_EQ(list("", "*"), (V{"mc0:", "mc1:", "vmc0:", "vmc1:", "vmc2:", "vmc3:", "hdd0:", "cdfs:", "mass:", "mass0:",
                                "mass1:", "mass2:", "mass3:"}));
    setting->vmcdevs = 0;
    setting->usbmdevs = 2;
    EXPECT_EQ(list("", "*"), (V{"mc0:", "mc1:", "hdd0:", "cdfs:", "mass:", "mass0:", "mass1:"}));
    // MISC/ lists 16 entries, with FileBrowser second.
    EXPECT_EQ(list("MISC/", "*").size(), 16u);
    EXPECT_EQ(list("MISC/", "*")[1], "FileBrowser");
}

// The "elf" filter matches RUN.ELF and run2.elf whatever their case and always keeps folders and
// "..". With "*" all six files, Sub and ".." make 8 entries.
TEST_F(BrowserList, FiltersKeepFoldersAndMatchingNames) {
    using V = std::vector<std::string>;
    for (const char* f : {"RUN.ELF", "run2.elf", "notes.txt", "odd.", "noext", "save.psu"}) writeHostFile(std::string("mass/") + f, "x");
    makeHostFolder("mass/Sub");
    EXPECT_EQ(list("mass:/", "elf"), (V{"..", "Sub", "RUN.ELF", "run2.elf"}));
    // The folder picker: folders and names ending in a dot.
    EXPECT_EQ(list("mass:/", ""), (V{"..", "Sub", "odd."}));
    EXPECT_EQ(list("mass:/", "*").size(), 8u);
    EXPECT_EQ(kindOf("RUN.ELF"), KIND_ELF);
    EXPECT_EQ(kindOf("save.psu"), KIND_PSU);
    EXPECT_EQ(kindOf("notes.txt"), KIND_FILE);
    EXPECT_EQ(kindOf("Sub"), KIND_FOLDER);
    EXPECT_EQ(kindOf(".."), KIND_PARENT);
    // A folder that cannot be listed shows only "..".
    EXPECT_EQ(list("mass:/NOPE/", "*"), (V{".."}));
}

TEST_F(BrowserList, ExecutablesByContentWhenTheCheckIsOn) {
    std::string elf(64, '\0');
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[16] = 2;
    std::string shared = elf;
    shared[16] = 3;
    writeHostFile("mass/prog.bin", elf);
    writeHostFile("mass/fake.elf", "not a program");
    writeHostFile("mass/lib.elf", shared);
    setting->file_elf_check = 0;
    list("mass:/", "*");
    EXPECT_EQ(kindOf("prog.bin"), KIND_FILE);
    EXPECT_EQ(kindOf("fake.elf"), KIND_ELF);
    setting->file_elf_check = 1;
    list("mass:/", "*");
    EXPECT_EQ(kindOf("prog.bin"), KIND_ELF);
    EXPECT_EQ(kindOf("fake.elf"), KIND_FILE);
    EXPECT_EQ(kindOf("lib.elf"), KIND_FILE);
}

TEST_F(BrowserList, SaveTitlesGiveKindsOnCardsAndWhereTheSettingAsks) {
    // icon.sys: the title at byte 192, full-width "ＡＢ" narrowed to "AB".
    std::string icon(964, '\0');
    icon.replace(192, 6, "\x82\x60\x82\x61" "cd");
    // A PS1 save here is a file named like its folder, starting with "SC", with its title from
    // byte 4.
    std::string ps1(8192, '\0');
    ps1.replace(0, 2, "SC");
    ps1.replace(4, 7, "PS1 one");
    // The same four folders are written to mc0 and mass, so the only thing that changes between
    // cases is the device and the setting.
    for (const char* device : {"mc0", "mass"}) {
        writeHostFile(std::string(device) + "/BESLES-10000/icon.sys", icon);
        writeHostFile(std::string(device) + "/BESLES-20000/icon.sys", std::string(256, 'x'));
        writeHostFile(std::string(device) + "/BESLUS-30000/BESLUS-30000", ps1);
        makeHostFolder(std::string(device) + "/PLAIN");
    }
    struct {
        const char* path;
        int fileCheck;
        int kind10, kind20, kind30;
    } cases[] = {
        {"mc0:/", 0, KIND_PS2SAVE, KIND_FOLDER, KIND_PS1SAVE},
        {"mass:/", 0, KIND_FOLDER, KIND_FOLDER, KIND_FOLDER},
        {"mass:/", 1, KIND_PS2SAVE, KIND_FOLDER, KIND_PS1SAVE},
    };
    // On a memory card the save kinds are always given. On mass:/ they are given only when
    // file_ps2save_check is 1, and otherwise every save folder stays a plain folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " file_ps2save_check " << c.fileCheck);
        setting->file_ps2save_check = c.fileCheck;
        setting->sort_type = SORT_GAMETITLE;
        const auto order = list(c.path, "*");
        EXPECT_EQ(kindOf("BESLES-10000"), c.kind10);
        // A 256-byte icon.sys has no title.
        EXPECT_EQ(kindOf("BESLES-20000"), c.kind20);
        EXPECT_EQ(kindOf("BESLUS-30000"), c.kind30);
        EXPECT_EQ(kindOf("PLAIN"), KIND_FOLDER);
        // Sorted by title, the untitled folders come first by name (BESLES-20000, PLAIN), then
        // "ABcd" and "PS1 one", so BESLES-10000 sits at index 3.
        if (c.kind10 == KIND_PS2SAVE) {
            // By title: none, none, "ABcd", "PS1 one".
            EXPECT_EQ(order, (std::vector<std::string>{"..", "BESLES-20000", "PLAIN", "BESLES-10000", "BESLUS-30000"}));
            EXPECT_STREQ(list_[3].title, "ABcd");
        }
    }
}

}  // namespace
}  // namespace koru
