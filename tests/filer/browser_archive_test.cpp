// The browser and archives it cannot mount: it says so and stays in the folder that holds
// the archive, instead of showing an empty archive.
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

}  // namespace
}  // namespace koru
