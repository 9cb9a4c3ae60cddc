// The browser and archives: one it cannot mount is named as such and the browser stays in
// the folder that holds it; one entered with R1 held lists every file flat.
#include "core/pads.h"
#include "device/fio.h"
#include "filer/filer.h"
#include "platform/host/host.h"
#include "tests/filer/browser_fixture.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace koru {
namespace {

class BrowserArchive : public test::BrowserScreenFixture {
protected:
    static void press(std::initializer_list<uint16_t> buttons) {
        for (const uint16_t b : buttons) {
            host::queuePads(0, b, 1);
            host::queuePads(0, 0, 3);
        }
    }
    // mass:/x.zip holding a picture two folders down, stored as it is.
    void writeArchiveWithPicture() const {
        static constexpr char kGif[] = "GIF89a\x01\x00\x01\x00";
        test::ZipMember picture{"dir/deep/pic.gif", test::Bytes(kGif, kGif + sizeof kGif)};
        picture.method = 0;
        const auto zip = test::buildZip({{"dir/", {}, 0, 0x10}, {"dir/deep/", {}, 0, 0x10}, picture});
        writeHostFile("mass/x.zip", std::string(zip.begin(), zip.end()));
    }
    char path_[kPathMax] = "";
};

TEST_F(BrowserArchive, AnArchiveThatDoesNotMountLeavesTheCursorOnIt) {
    std::string elf(64, '\0');
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[16] = 2;
    writeHostFile("mass/z.elf", elf);
    // A ZIP cut short: it begins as one, but its end record is gone.
    const auto zip = test::buildZip({{"in.txt", test::Bytes(500, 'h')}});
    writeHostFile("mass/x.zip", std::string(zip.begin(), zip.begin() + 100));
    // Browsing: mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass: ... ; in mass:/ ".." z.elf x.zip.
    for (int i = 0; i < 6; ++i) press({PAD_DOWN});
    press({PAD_CIRCLE, PAD_DOWN, PAD_DOWN, PAD_CIRCLE});   // x.zip: not mounted, still in mass:/
    press({PAD_UP, PAD_CIRCLE});                           // z.elf, chosen
    press({PAD_SELECT});                                   // (left in an empty archive: quits)
    ASSERT_EQ(filer(path_, FILER_BROWSE), 1);
    EXPECT_STREQ(path_, "mass:/z.elf");
    EXPECT_NE(log().find("zip: not exist 'End of central directory record'."), std::string::npos);
    for (int slot = 0; slot < kMountSlots; ++slot) EXPECT_EQ(nmountkey(slot), nullptr) << "slot " << slot;
}

// The browser reads R1 as it enters the archive and mounts it flat: the picture is chosen
// from the archive's top, and the archive is unmounted when left.
TEST_F(BrowserArchive, EnteredWithR1HeldAnArchiveListsEveryFileFlat) {
    writeArchiveWithPicture();
    // Image picker: mc0: mc1: hdd0: cdfs: mass: ... ; in mass:/ ".." x.zip.
    for (int i = 0; i < 4; ++i) press({PAD_DOWN});
    press({PAD_CIRCLE, PAD_DOWN, PAD_R1 | PAD_CIRCLE});   // into x.zip with R1 held
    press({PAD_DOWN, PAD_CIRCLE});                       // past "..": the picture, chosen
    press({PAD_SELECT});                                 // (not chosen: quits)
    ASSERT_EQ(filer(path_, FILER_IMAGE), 1);
    EXPECT_STREQ(path_, "mass:/x.zip:/dir/deep/pic.gif");
    EXPECT_NE(log().find("zip: root mode: 1"), std::string::npos);
    for (int slot = 0; slot < kMountSlots; ++slot) EXPECT_EQ(nmountkey(slot), nullptr) << "slot " << slot;
}

// Without R1 the same archive shows its folders, and the picture is reached through them.
TEST_F(BrowserArchive, EnteredWithoutR1AnArchiveListsItsTree) {
    writeArchiveWithPicture();
    for (int i = 0; i < 4; ++i) press({PAD_DOWN});
    press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE});   // into x.zip
    press({PAD_DOWN, PAD_CIRCLE});               // dir
    press({PAD_DOWN, PAD_CIRCLE});               // deep
    press({PAD_DOWN, PAD_CIRCLE});               // the picture, chosen
    press({PAD_SELECT});                         // (not chosen: quits)
    ASSERT_EQ(filer(path_, FILER_IMAGE), 1);
    EXPECT_STREQ(path_, "mass:/x.zip:/dir/deep/pic.gif");
    EXPECT_NE(log().find("zip: root mode: 0"), std::string::npos);
}

}  // namespace
}  // namespace koru
