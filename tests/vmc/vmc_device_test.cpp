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
