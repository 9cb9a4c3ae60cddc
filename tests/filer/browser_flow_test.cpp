// The browser driven by the pad, as the screens that call it use it: going up and in,
// archives and card images entered and left, the choose rules of the picking modes.
#include "core/pads.h"
#include "device/fio.h"
#include "filer/filer.h"
#include "filer/filer_alloc.h"
#include "platform/host/host.h"
#include "settings/settings.h"
#include "tests/support/card_image.h"
#include "tests/support/host_fixture.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace koru {
namespace {

constexpr char kGif[] = "GIF89a\x01\x00\x01\x00";

class BrowserFlow : public test::SystemFixture {
protected:
    void SetUp() override {
        SystemFixture::SetUp();
        if (HasFatalFailure()) return;
        live_ = filerLiveBlocks();
    }
    void TearDown() override {
        EXPECT_EQ(filerLiveBlocks(), live_);
        for (int slot = 0; slot < kMountSlots; ++slot) EXPECT_EQ(nmountkey(slot), nullptr) << "slot " << slot;
        SystemFixture::TearDown();
    }
    // Each button pressed for one frame, then released for one.
    static void press(std::initializer_list<uint16_t> buttons) {
        for (const uint16_t b : buttons) {
            host::queuePads(0, b, 1);
            host::queuePads(0, 0, 1);
        }
    }
    static void times(int n, uint16_t button) {
        for (int i = 0; i < n; ++i) press({button});
    }
    int run(int mode) {
        path_[0] = 0;
        return filer(path_, mode);
    }
    void cardWithSave(const std::string& relative) {
        const auto card = test::formattedCard();
        writeHostFile(relative, std::string(card.begin(), card.end()));
        const std::string key = "mass:/" + relative.substr(5) + ":";
        const int slot = nhddmount(key.c_str());
        ASSERT_GE(slot, kFirstVmcSlot);
        char vmc[24];
        std::snprintf(vmc, sizeof vmc, "vmc%d:/", slot - kFirstVmcSlot);
        ASSERT_EQ(nmkdir(vmc, "SAVE"), 0);
        const std::string file = std::string(vmc) + "SAVE/pic.gif";
        const int h = nopen(file.c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
        ASSERT_GT(h, 0);
        nwrite(h, kGif, sizeof kGif);
        nclose(h);
        nhddumount(slot);
    }
    char path_[kPathMax] = "";
    int live_ = 0;
};

TEST_F(BrowserFlow, GoingUpPutsTheCursorOnTheFolderLeft) {
    makeHostFolder("mass/A");
    writeHostFile("mass/b.irx", "module");
    // Module picker: mc0: mc1: hdd0: cdfs: mass: ...
    times(4, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE, PAD_TRIANGLE});   // into mass:/A/ and back
    times(3, PAD_DOWN);                                         // past the last entry: stays there
    press({PAD_CIRCLE});
    ASSERT_EQ(run(FILER_MODULE), 1);
    EXPECT_STREQ(path_, "mass:/b.irx");
    EXPECT_STREQ(filerStartFolder(), "mass:/");
}

TEST_F(BrowserFlow, AnArchiveIsEnteredAndLeftWithTheCursorOnIt) {
    std::string elf(64, '\0');
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[16] = 2;
    writeHostFile("mass/z.elf", elf);
    const auto zip = test::buildZip({{"in.txt", test::Bytes{'h', 'i'}}});
    writeHostFile("mass/x.zip", std::string(zip.begin(), zip.end()));
    // Browsing: mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass: ... ; in mass:/ ".." z.elf x.zip.
    times(6, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_DOWN, PAD_CIRCLE});   // mass:/x.zip:/
    press({PAD_DOWN, PAD_CIRCLE});                         // a text file: not a program
    press({PAD_TRIANGLE, PAD_UP, PAD_CIRCLE});             // back on x.zip, up to z.elf
    ASSERT_EQ(run(FILER_BROWSE), 1);
    EXPECT_STREQ(path_, "mass:/z.elf");
    const std::string log = this->log();
    EXPECT_NE(log.find("fio: mounted new zip0"), std::string::npos);
}

TEST_F(BrowserFlow, ACardImageStaysNestedWhenPickingAndItsFileIsChosen) {
    cardWithSave("mass/card.ps2");
    // Image picker: mc0: mc1: hdd0: cdfs: mass:
    times(4, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE});   // mass:/card.ps2:/
    press({PAD_DOWN, PAD_CIRCLE});               // SAVE
    press({PAD_DOWN, PAD_CIRCLE});               // pic.gif
    ASSERT_EQ(run(FILER_IMAGE), 1);
    EXPECT_STREQ(path_, "mass:/card.ps2:/SAVE/pic.gif");
    EXPECT_STREQ(filerStartFolder(), "mass:/card.ps2:/SAVE/");
}

TEST_F(BrowserFlow, ACardImageBrowsedBecomesAVmcDeviceUntilUnmounted) {
    cardWithSave("mass/card.ps2");
    times(6, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE});   // vmc0:/
    press({PAD_TRIANGLE});                       // the device list, on vmc0:
    press({PAD_SQUARE});                         // unmounted
    times(4, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE});   // mounted again as vmc0:
    press({PAD_SELECT});
    EXPECT_EQ(run(FILER_BROWSE), 0);
    const std::string log = this->log();
    const size_t first = log.find("fio: mounted new vmc0");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("fio: mounted new vmc0", first + 1), std::string::npos);
}

TEST_F(BrowserFlow, TheFolderPickerChoosesWithStart) {
    writeHostFile("mass/DL/x", "x");
    // START on the device list chooses nothing; mc0: mc1: hdd0: cdfs: mass:
    press({PAD_START});
    times(4, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE, PAD_START});
    ASSERT_EQ(run(FILER_FOLDER), 1);
    EXPECT_STREQ(path_, "mass:/DL/");
    EXPECT_STREQ(filerStartFolder(), "");   // a chosen folder is not where the next visit starts
    press({PAD_CROSS});
    EXPECT_EQ(run(FILER_FOLDER), 0);
}

TEST_F(BrowserFlow, TheImagePickerRefusesOtherFiles) {
    writeHostFile("mass/notes.txt", "text");
    times(4, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE, PAD_SELECT});
    copyText(path_, sizeof path_, "mass:/old.gif");
    EXPECT_EQ(filer(path_, FILER_IMAGE), 0);
    EXPECT_STREQ(path_, "");
}

TEST_F(BrowserFlow, TheProgramPickerOffersTheBuiltInCommands) {
    // mc0: mc1: hdd0: cdfs: mass: host: mass0: .. mass3: MISC
    press({PAD_UP});   // clamped at the first entry
    press({PAD_L2 | PAD_DOWN});
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE});
    ASSERT_EQ(run(FILER_PROGRAM), 1);
    EXPECT_STREQ(path_, "MISC/FileBrowser");
}

}  // namespace
}  // namespace koru
