// A folder with more entries than the browser's list holds: the message line says so.
#include "core/pads.h"
#include "filer/filer.h"
#include "filer/filer_internal.h"
#include "platform/host/host.h"
#include "tests/filer/browser_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace koru {
namespace {

class BrowserCut : public test::BrowserScreenFixture {
protected:
    static void press(std::initializer_list<uint16_t> buttons) {
        for (const uint16_t b : buttons) {
            host::queuePads(0, b, 1);
            host::queuePads(0, 0, 3);
        }
    }
    int run() {
        char out[kPathMax] = "";
        return filer(out, FILER_BROWSE);
    }
    size_t filesIn(const std::string& relative) const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(hostPath(relative))) ++n;
        return n;
    }
    // Devices: mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass: ...; mass:/ holds only BIG.
    static void intoBig() {
        for (int i = 0; i < 6; ++i) press({PAD_DOWN});
        press({PAD_CIRCLE, PAD_DOWN, PAD_CIRCLE});
    }
};

TEST_F(BrowserCut, AFolderOverTheListSaysSo) {
    constexpr int kFiles = kMaxDirEntries + 54;
    for (int i = 0; i < kFiles; ++i) writeHostFile("mass/BIG/F" + std::to_string(10000 + i) + ".TXT", "x");

    intoBig();
    press({PAD_SELECT});
    run();
    EXPECT_EQ(g_visit.count, kMaxDirEntries + 1);   // ".." and the entries a list holds
    EXPECT_EQ(std::string(g_visit.message), "This folder holds more than the 2046 entries shown");

    // Once the folder fits, the whole of it is listed and nothing of the kind is said.
    for (int i = 0; i < 60; ++i) std::filesystem::remove(hostPath("mass/BIG/F" + std::to_string(10000 + i) + ".TXT"));
    // A folder that fits says nothing of the kind.
    intoBig();
    press({PAD_SELECT});
    g_visit.message[0] = 0;
    run();
    EXPECT_EQ(g_visit.count, kFiles - 60 + 1);
    EXPECT_EQ(std::string(g_visit.message), "");
}

// "Mark all" and Delete in a folder over the list deletes only the entries shown; the
// browser then lists what remains and says the folder still holds more than it shows.
TEST_F(BrowserCut, MarkAllAndDeleteInAFolderOverTheListNeverLooksEmptied) {
    constexpr int kFiles = 2 * kMaxDirEntries + 100;
    for (int i = 0; i < kFiles; ++i) writeHostFile("mass/BIG/F" + std::to_string(10000 + i) + ".TXT", "x");

    intoBig();
    // Mark all, then R1: Copy Cut Delete (Paste is off), and YES in the question box.
    press({PAD_SQUARE, PAD_R1, PAD_DOWN, PAD_DOWN, PAD_CIRCLE, PAD_CIRCLE});
    // The delete draws a frame for each entry and reads no pad meanwhile: SELECT is tapped
    // until the browser, back in its loop, reads one.
    for (int i = 0; i < 2 * kMaxDirEntries; ++i) {
        host::queuePads(0, PAD_SELECT, 1);
        host::queuePads(0, 0, 1);
    }
    run();
    EXPECT_EQ(filesIn("mass/BIG"), static_cast<size_t>(kFiles - kMaxDirEntries));
    EXPECT_EQ(g_visit.count, kMaxDirEntries + 1);   // reloaded: ".." and a full list of what remains
    EXPECT_EQ(std::string(g_visit.message), "This folder holds more than the 2046 entries shown");
}

// The top line's free space: USB storage and a partition answer with their folder's file
// system, as memory cards answer with theirs.
TEST_F(BrowserCut, UsbStorageAndPartitionsKnowTheirFreeSpace) {
    makeHostFolder("mass/A");
    makeHostFolder("hdd0/+OPL");
    struct {
        const char* what;
        int down;         // device list: mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass: ...
        bool partition;   // then the first partition of hdd0:/
    } cases[] = {{"mass:/", 6, false}, {"hdd0:/+OPL/", 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < c.down; ++i) press({PAD_DOWN});
        press({PAD_CIRCLE});
        if (c.partition) press({PAD_DOWN, PAD_CIRCLE});
        press({PAD_SELECT});
        run();
        EXPECT_STREQ(g_visit.path, c.what);
        EXPECT_TRUE(g_visit.freeKnown);
        EXPECT_GT(g_visit.freeBytes, 0u);
    }
}

}  // namespace
}  // namespace koru
