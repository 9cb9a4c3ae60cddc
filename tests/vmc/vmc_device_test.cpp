// Card images through the device layer (nested paths into image files on a console
// device) and the mkcard / mccheck / df commands.
#include "vmc/vmc.h"

#include "core/errors.h"
#include "device/fio.h"
#include "platform/host/host.h"
#include "vmc/card_layout.h"
#include "vmc/mccheck.h"
#include "tests/support/card_image.h"
#include "tests/support/host_fixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace koru {
namespace {

using namespace test;
constexpr const char* kCard = "mass:/cards/Mcd001.ps2:";

class VmcDevice : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        fioFinish();
        fioInit();
    }
    void TearDown() override {
        nunload();
        fioFinish();
        HostFixture::TearDown();
    }
    McCheckReport checkHostImage(const std::string& relative) const {
        const std::string bytes = readHostFile(relative);
        MemoryMedium m(bytes.data(), bytes.size());
        McCheckReport r;
        mccheck(m, r);
        return r;
    }
    static std::string asString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
};

TEST_F(VmcDevice, NestedPathsReachFilesInsideAnImageFile) {
    writeHostFile("mass/cards/Mcd001.ps2", asString(formattedCard()));
    ASSERT_EQ(nmkdir("mass:/cards/Mcd001.ps2:/", "BESLES-12345"), 0);
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    const std::string file = std::string(kCard) + "/BESLES-12345/file";
    int h = nopen(file.c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    ASSERT_GT(h, 0);
    EXPECT_EQ(nwriteChunked(h, data.data(), static_cast<int>(data.size())), 5000);
    // A second file in the same image shares the mount.
    const int other = nopen((std::string(kCard) + "/BESLES-12345/other").c_str(),
                            platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
    ASSERT_GT(other, 0);
    EXPECT_EQ(nmountcount(kFirstVmcSlot), 2);
    nclose(other);
    nclose(h);
    EXPECT_EQ(nmountkey(kFirstVmcSlot), nullptr);   // unmounted with its last file

    h = nopen(file.c_str(), platform::FIO_O_RDONLY);
    ASSERT_GT(h, 0);
    EXPECT_EQ(nlseek(h, 0, 2), 5000);
    nlseek(h, 0, 0);
    std::string back(5000, '\0');
    EXPECT_EQ(nreadChunked(h, back.data(), 5000), 5000);
    EXPECT_EQ(back, data);
    nclose(h);
    // The folder, a cluster more for each folder that grew, five of data.
    EXPECT_EQ(nfreespace("mass:/cards/Mcd001.ps2:/"), int64_t{8134 - 8} * 1024);
    nunload();
    const McCheckReport r = checkHostImage("mass/cards/Mcd001.ps2");
    EXPECT_TRUE(r.clean());
    EXPECT_EQ(r.files, 2u);
}

TEST_F(VmcDevice, CommandsMakeCheckAndRepairCards) {
    makeHostFolder("mass");
    RunResult r = runKoru({"--root", root_, "mkcard", "mass:/new.ps2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mass/new.ps2").size(), 8650752u);
    // Never over an existing file; only the sizes real cards come in.
    EXPECT_EQ(runKoru({"--root", root_, "mkcard", "mass:/new.ps2"}).status, 1);
    EXPECT_EQ(runKoru({"--root", root_, "mkcard", "mass:/odd.ps2", "--size", "12"}).status, 1);
    r = runKoru({"--root", root_, "mkcard", "mass:/plain.ps2", "--size", "16", "--no-ecc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mass/plain.ps2").size(), 16u << 20);
    r = runKoru({"--root", root_, "mccheck", "mass:/new.ps2"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = runKoru({"--root", root_, "df", "mass:/new.ps2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "7.9MB free (8329216 bytes)\n");

    // A lost cluster: relative cluster 5 marked as an end of chain that nobody owns.
    std::string bytes = readHostFile("mass/new.ps2");
    const size_t word = size_t{9 * 2} * 528 + 5 * 4;
    bytes[word + 3] = static_cast<char>(0xFF);
    writeHostFile("mass/lost.ps2", bytes);
    r = runKoru({"--root", root_, "mccheck", "mass:/lost.ps2", "--repair", "mass:/fixed.ps2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1 lost clusters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("repaired copy written, clean"), std::string::npos) << r.out;
    EXPECT_EQ(readHostFile("mass/lost.ps2"), bytes);
    EXPECT_EQ(runKoru({"--root", root_, "mccheck", "mass:/fixed.ps2"}).status, 0);
    // The repaired copy never replaces a file.
    EXPECT_EQ(runKoru({"--root", root_, "mccheck", "mass:/lost.ps2", "--repair", "mass:/new.ps2"}).status, 1);
    EXPECT_EQ(readHostFile("mass/new.ps2").size(), 8650752u);
}

TEST_F(VmcDevice, TheDemoConsoleHoldsACardImageWithTheDemoSave) {
    const std::string fresh = root_ + "/fresh";
    const std::vector<std::string> demo = {"KORU_NO_DEMO="};
    RunResult r = runKoru({"--root", fresh, "ls", "mass:/Mcd001.ps2:/BESLES-00000KORU/"}, "", demo);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" icon.sys\n"), std::string::npos) << r.out;
    // The long listing gives every entry's modification and creation times.
    r = runKoru({"--root", fresh, "ls", "-l", "mass:/Mcd001.ps2:/BESLES-00000KORU/"}, "", demo);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" icon.sys\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0000-00-00"), std::string::npos) << r.out;
    r = runKoru({"--root", fresh, "mccheck", "mass:/Mcd001.ps2"}, "", demo);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A card image built in memory with the card-image calls, as a string for a host file.
std::string cardWith(const std::function<void()>& fill, std::vector<uint8_t> bytes = formattedCard()) {
    vmc_init();
    MemoryMedium m(std::move(bytes));
    if (mountCard(0, m) != 0) return {};
    fill();
    vmc_umount(0);
    return std::string(m.bytes().begin(), m.bytes().end());
}

int putFile(const char* path, const std::string& data) {
    const int fd = vmc_open(path, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    if (fd < 0) return fd;
    const int n = vmc_write(fd, data.data(), static_cast<int>(data.size()));
    vmc_fclose(fd);
    return n;
}

TEST_F(VmcDevice, CommandsGiveCardImageSizesAndFreeSpace) {
    writeHostFile("mass/cards/Mcd001.ps2", cardWith([] {
                      vmc_mkdir("vmc0:/SAVE");
                      putFile("vmc0:/SAVE/a", std::string(3000, 'a'));
                      putFile("vmc0:/SAVE/b", std::string(1200, 'b'));
                      putFile("vmc0:/top", std::string(10, 't'));
                  }));
    // A folder's size is its entry count, as on memory cards.
    RunResult r = runKoru({"--root", root_, "ls", "mass:/cards/Mcd001.ps2:/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("d 8427            4 "), std::string::npos) << r.out;
    // The size of the whole card's contents, from its top folder.
    for (const char* top : {"mass:/cards/Mcd001.ps2:/", "mass:/cards/Mcd001.ps2:"}) {
        r = runKoru({"--root", root_, "du", top});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("4210\t") + top + "\n");
    }
    // A PS1 card gives its free blocks.
    std::vector<uint8_t> psx = psxCard();
    psxAddSave(psx, 0, "BESLES-00001SAVE", 1, 0x11);
    writeHostFile("mass/cards/psx.mcr", asString(psx));
    for (const char* card : {"mass:/cards/psx.mcr", "mass:/cards/psx.mcr:/"}) {
        r = runKoru({"--root", root_, "df", card});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "14 blocks free (114688 bytes)\n");
    }
    // A full card says so when a folder cannot be made.
    writeHostFile("mass/full.ps2", cardWith([] {
                      const int free = vmc_ioctl(0, VMC_IOCTL_FREE, 0);
                      putFile("vmc0:/big", std::string(static_cast<size_t>(free) * 1024, 'x'));
                  }));
    r = runKoru({"--root", root_, "mkdir", "mass:/full.ps2:/", "NEW"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the card is full"), std::string::npos) << r.err;
}

TEST_F(VmcDevice, DamagedAndCutShortImagesSayWhatIsWrong) {
    const std::string sound = cardWith([] {
        vmc_mkdir("vmc0:/SAVE");
        putFile("vmc0:/SAVE/a", "data");
    });
    // Cut short: what the file holds is listed, with the reason and a failing status.
    writeHostFile("mass/cut.ps2", sound.substr(0, 4 << 20));
    RunResult r = runKoru({"--root", root_, "ls", "mass:/cut.ps2:/SAVE/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" a\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("mass:/cut.ps2: the card image is cut short"), std::string::npos) << r.err;
    r = runKoru({"--root", root_, "cat", "mass:/cut.ps2:/SAVE/a"});
    EXPECT_EQ(r.out, "data");
    // Damaged: the top folder claims more entries than its chain holds.
    std::string bad = sound;
    bad[size_t{41} * 2 * 528 + 4] = 100;
    writeHostFile("mass/bad.ps2", bad);
    writeHostFile("mass/new.txt", "new");
    r = runKoru({"--root", root_, "cp", "mass:/new.txt", "mass:/bad.ps2:/SAVE/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("`koru mccheck --repair` mends it"), std::string::npos) << r.err;
    EXPECT_EQ(readHostFile("mass/bad.ps2"), bad);
}

// A damaged entry's name holds any bytes: mccheck prints it as UTF-8 with what would act
// on the terminal escaped, never the raw bytes.
TEST_F(VmcDevice, MccheckEscapesTheNamesOfDamagedEntries) {
    const std::string name = "a\x1B[2J\x95\xDB\xFF";   // ESC sequence, Shift-JIS kanji, a byte of nothing
    std::string bytes = cardWith(
        [&name] {
            vmc_mkdir("vmc0:/SAVE");
            putFile(("vmc0:/SAVE/" + name).c_str(), std::string(3000, 'a'));
        },
        formattedCard(8192, false));
    ASSERT_FALSE(bytes.empty());
    // The entry's size cut to 100 bytes: two of its three clusters lie past it.
    const size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    const size_t length = at - 0x40 + 4;
    bytes[length] = 100, bytes[length + 1] = 0;
    writeHostFile("mass/bad.ps2", bytes);
    const RunResult r = runKoru({"--root", root_, "mccheck", "mass:/bad.ps2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("a\\x1B[2J\xE4\xBF\x9D\\xFF: 2 lost clusters past its size"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
}

TEST_F(VmcDevice, ReplacingAFileInAnImageKeepsOneWholeFile) {
    writeHostFile("mass/cards/Mcd001.ps2", asString(formattedCard()));
    const std::string dir = std::string(kCard) + "/";
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"F.BIN", std::string(5000, 'o')},
                                     {"F.TMP", std::string(7000, 'n')}}) {
        const int h = nopen((dir + name).c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
        ASSERT_GT(h, 0);
        EXPECT_EQ(nwriteChunked(h, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
        nclose(h);
    }
    ASSERT_EQ(nreplace((dir + "F.TMP").c_str(), (dir + "F.BIN").c_str()), 0);
    EXPECT_LT(nopen((dir + "F.TMP").c_str(), platform::FIO_O_RDONLY), 0);
    const int h = nopen((dir + "F.BIN").c_str(), platform::FIO_O_RDONLY);
    ASSERT_GT(h, 0);
    std::string back(8000, '\0');
    back.resize(static_cast<size_t>(nreadChunked(h, back.data(), 8000)));
    nclose(h);
    EXPECT_EQ(back, std::string(7000, 'n'));
    nunload();
    EXPECT_TRUE(checkHostImage("mass/cards/Mcd001.ps2").clean());
}

TEST(CardLayout, ErasedPagesCarryTheKnownEcc) {
    uint8_t page[512];
    std::memset(page, 0xFF, sizeof page);
    uint8_t ecc[12];
    card_ecc(page, 512, ecc);
    for (int i = 0; i < 12; i += 3) {
        EXPECT_EQ(ecc[i], 0x77);
        EXPECT_EQ(ecc[i + 1], 0x7F);
        EXPECT_EQ(ecc[i + 2], 0x7F);
    }
    // One flipped bit changes the chunk's bytes.
    page[5] = 0xFE;
    card_ecc(page, 512, ecc);
    EXPECT_FALSE(ecc[0] == 0x77 && ecc[1] == 0x7F && ecc[2] == 0x7F);
}

}  // namespace
}  // namespace koru
