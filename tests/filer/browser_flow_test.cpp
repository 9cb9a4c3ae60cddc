// The browser driven by the pad, as the screens that call it use it: going up and in,
// archives and card images entered and left, the choose rules of the picking modes.
#include "core/pads.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/filer.h"
#include "archive/crc32.h"
#include "filer/filer_alloc.h"
#include "filer/filer_internal.h"
#include "platform/host/host.h"
#include "settings/settings.h"
#include "tests/support/card_image.h"
#include "tests/filer/browser_fixture.h"
#include "tests/support/host_fixture.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace koru {
namespace {

constexpr char kGif[] = "GIF89a\x01\x00\x01\x00";

class BrowserFlow : public test::BrowserScreenFixture {
protected:
    void TearDown() override {
        for (int slot = 0; slot < kMountSlots; ++slot) EXPECT_EQ(nmountkey(slot), nullptr) << "slot " << slot;
        BrowserScreenFixture::TearDown();
    }
    // Each button pressed for one frame, then released for three (a screen redrawn on
    // both buffers reads no pad for two).
    static void press(std::initializer_list<uint16_t> buttons) {
        for (const uint16_t b : buttons) {
            host::queuePads(0, b, 1);
            host::queuePads(0, 0, 3);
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

TEST_F(BrowserFlow, GetSizeShowsSizeAttributesAndCrc) {
    makeHostFolder("mc0");
    std::string data(2048, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    const int h = nopen("mc0:/DATA", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
    ASSERT_GT(h, 0);
    nwrite(h, data.data(), static_cast<int>(data.size()));
    nclose(h);
    DirEntry listed[4];
    ASSERT_EQ(getDir("mc0:/", listed), 1);
    setting->getsizecrc32 = 1;
    press({PAD_CIRCLE, PAD_DOWN, PAD_R2});
    host::queuePads(0, 0, 5);   // the size and the CRC show their lines first
    press({PAD_SELECT});
    EXPECT_EQ(run(FILER_BROWSE), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected, "SIZE = 2.0 KByte, ATTR = %04X, CRC32 = %08x", listed[0].attr,
                  crc32_buffer(data.data(), data.size()));
    EXPECT_STREQ(g_visit.message, expected);
}

TEST_F(BrowserFlow, ExportAndImportFromTheMenu) {
    makeHostFolder("mc0");
    makeHostFolder("mc1");
    ASSERT_EQ(nmkdir("mc0:/", "BESLES-12345"), 0);
    const int h = nopen("mc0:/BESLES-12345/DATA", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
    ASSERT_GT(h, 0);
    nwrite(h, "save data", 9);
    nclose(h);
    copyText(setting->export_dir, sizeof setting->export_dir, "mass:/");
    makeHostFolder("mass");
    // mc0:/, the save, Export (Copy Cut Delete NewDir GetSize Export), YES.
    press({PAD_CIRCLE, PAD_DOWN, PAD_R1});
    times(5, PAD_DOWN);
    press({PAD_CIRCLE, PAD_CIRCLE});
    host::queuePads(0, 0, 10);   // the export's progress box
    // mass:/ (mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass:), the .psu file, Import
    // (Copy Cut Delete NewDir GetSize Import), the mc1:/ button.
    press({PAD_TRIANGLE, PAD_TRIANGLE});
    times(6, PAD_DOWN);
    press({PAD_CIRCLE, PAD_DOWN, PAD_R1});
    times(5, PAD_DOWN);
    press({PAD_CIRCLE, PAD_RIGHT, PAD_CIRCLE});
    host::queuePads(0, 0, 10);
    press({PAD_SELECT});
    EXPECT_EQ(run(FILER_BROWSE), 0);
    EXPECT_EQ(std::string(g_visit.message).rfind("Finished import to mc1:/", 0), 0u) << g_visit.message;
    EXPECT_EQ(readHostFile("mc1/BESLES-12345/DATA"), "save data");
}

}  // namespace
}  // namespace koru
