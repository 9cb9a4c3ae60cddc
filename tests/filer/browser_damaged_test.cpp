// Card images served read-only for their damage: the browser says so on entering, with what
// mends it, and an operation that would write there is refused with that reason.
#include "core/bytes.h"
#include "core/pads.h"
#include "device/fio.h"
#include "filer/filer.h"
#include "filer/filer_internal.h"
#include "platform/host/host.h"
#include "tests/filer/browser_fixture.h"
#include "tests/support/card_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace koru {
namespace {

constexpr int64_t kTopFolderCount = (41 * 2) * 528 + 4;   // the top folder's "." entry length, 8 MB card

class BrowserDamaged : public test::BrowserScreenFixture {
protected:
    static void press(std::initializer_list<uint16_t> buttons) {
        for (const uint16_t b : buttons) {
            host::queuePads(0, b, 1);
            host::queuePads(0, 0, 3);
        }
    }
    // mass:/card.ps2 holding the file "g" at its top.
    std::string card() {
        const auto bytes = test::formattedCard();
        writeHostFile("mass/card.ps2", std::string(bytes.begin(), bytes.end()));
        const int slot = nhddmount("mass:/card.ps2:");
        EXPECT_EQ(slot, kFirstVmcSlot);
        const int h = nopen("vmc0:/g", platform::FIO_O_WRONLY | platform::FIO_O_CREAT);
        EXPECT_GT(h, 0);
        nwrite(h, "top file", 8);
        EXPECT_EQ(nclose(h), 0);
        nhddumount(slot);
        return readHostFile("mass/card.ps2");
    }
    // Devices: mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass:; mass:/ holds only card.ps2.
    static void intoCard() {
        for (int i = 0; i < 6; ++i) press({PAD_DOWN});
        press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE});
    }
    std::string run() {
        char out[kPathMax] = "";
        g_visit.message[0] = 0;
        filer(out, FILER_BROWSE);
        return g_visit.message;
    }
};

TEST_F(BrowserDamaged, ADamagedImageSaysSoAndRefusesWrites) {
    const std::string good = card();
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* said;
    } cases[] = {
        {"entry count past its chain", [](std::string& img) { putLe32(reinterpret_cast<uint8_t*>(img.data()) + kTopFolderCount, 1000); },
         "Damaged card image, read-only: koru mccheck --repair mends it"},
        {"cut short", [](std::string& img) { img.resize(4 << 20); }, "Card image cut short or damaged: shown read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.damage(bad);
        writeHostFile("mass/card.ps2", bad);

        intoCard();
        press({PAD_SELECT});
        EXPECT_EQ(run(), c.said);
        EXPECT_STREQ(g_visit.path, "vmc0:/");
        EXPECT_GE(g_visit.count, 2);   // what can be read is listed
        EXPECT_EQ(nimagenotice(), nullptr);   // told on the screen, not left for later

        // Delete and Rename on g (Copy Cut Delete Rename): refused before any question.
        for (int down : {2, 3}) {
            intoCard();
            press({PAD_DOWN, PAD_R1});
            for (int i = 0; i < down; ++i) press({PAD_DOWN});
            press({PAD_CIRCLE, PAD_SELECT});
            EXPECT_EQ(run(), "Not written: this card image is damaged and read-only") << "menu item " << down;
        }
        EXPECT_EQ(readHostFile("mass/card.ps2"), bad);
    }

    // A sound card says nothing and is written.
    writeHostFile("mass/card.ps2", good);
    intoCard();
    press({PAD_DOWN, PAD_R1, PAD_DOWN, PAD_DOWN, PAD_CIRCLE, PAD_CIRCLE, PAD_SELECT});   // Delete g, YES
    EXPECT_EQ(run().find("read-only"), std::string::npos);
    EXPECT_EQ(g_visit.count, 1);
}

}  // namespace
}  // namespace koru
