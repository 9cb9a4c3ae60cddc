// The browser as a user drives it: koru started headless with a pad script browses mass:
// into a card image and a ZIP archive, marks and copies to mc0: and back, renames with the
// software keyboard and deletes, and the cards and folders on disk are checked afterwards.
#include "device/dirlist.h"
#include "device/fio.h"
#include "tests/support/card_image.h"
#include "tests/support/host_fixture.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

// A pad script from steps: "NAME" presses a button for one frame and releases it for one,
// "NAME*N" does so N times, "wait N" holds nothing for N frames.
std::string script(const std::vector<std::string>& steps) {
    std::string out = "30 -\n";
    for (const auto& s : steps) {
        if (s.rfind("wait ", 0) == 0) {
            out += s.substr(5) + " -\n";
            continue;
        }
        const size_t star = s.find('*');
        const int times = star == std::string::npos ? 1 : std::stoi(s.substr(star + 1));
        const std::string button = s.substr(0, star);
        for (int i = 0; i < times; ++i) out += "1 " + button + "\n2 -\n";
    }
    return out + "10 -\nquit\n";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BrowserRun : public test::HostFixture {
protected:
    void put(const char* path, const std::string& bytes) {
        const int h = nopen(path, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
        ASSERT_GT(h, 0) << path;
        ASSERT_EQ(nwrite(h, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
        nclose(h);
    }
    std::string get(const char* path) {
        const int h = nopen(path, platform::FIO_O_RDONLY);
        if (h < 0) return "<missing>";
        std::string out(static_cast<size_t>(nlseek(h, 0, 2)), '\0');
        nlseek(h, 0, 0);
        nread(h, out.data(), static_cast<int>(out.size()));
        nclose(h);
        return out;
    }
    std::vector<std::string> folder(const char* path) {
        auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
        const int n = getDir(path, list.get());
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.emplace_back(list[i].name);
        std::sort(names.begin(), names.end());
        return names;
    }
    test::RunResult run(const std::string& pads) {
        const std::string dir = test::makeTempFolder();
        std::ofstream(dir + "/pads") << pads;
        auto r = test::runKoru({"--root", root_, "--headless", "--pads", dir + "/pads", "--log", dir + "/log"});
        log_ = slurp(dir + "/log");
        std::filesystem::remove_all(dir);
        return r;
    }
    std::string log_;
};

TEST_F(BrowserRun, CopiesBetweenCardImageArchiveAndCardRenamesAndDeletes) {
    makeHostFolder("mc0");
    const std::string icon(964, 'i'), data(5000, 'd'), data2(3000, 'e');
    const auto card = test::formattedCard();
    writeHostFile("mass/CARD.ps2", std::string(card.begin(), card.end()));
    const int slot = nhddmount("mass:/CARD.ps2:");
    ASSERT_EQ(slot, kFirstVmcSlot);
    ASSERT_EQ(nmkdir("vmc0:/", "BESLES-11111"), 0);
    ASSERT_EQ(nmkdir("vmc0:/", "BESLES-22222"), 0);
    put("vmc0:/BESLES-11111/icon.sys", icon);
    put("vmc0:/BESLES-11111/DATA", data);
    put("vmc0:/BESLES-22222/DATA2", data2);
    nhddumount(slot);
    const std::string one(2000, '1'), two = "two, stored";
    const auto zip = test::buildZip({{"one.txt", test::Bytes(one.begin(), one.end())},
                                     {"two.txt", test::Bytes(two.begin(), two.end()), 0}});
    writeHostFile("mass/ARC.zip", std::string(zip.begin(), zip.end()));
    nunload();
    fioFinish();

    const auto result = run(script({
        // The launcher's command list: the file browser is its first command.
        "RIGHT", "CIRCLE", "wait 3",
        // Devices: mc0: mc1: vmc0: vmc1: hdd0: cdfs: mass: ...; mass:/ holds ARC.zip, CARD.ps2.
        "DOWN*6", "CIRCLE", "DOWN*2", "CIRCLE",
        // vmc0:/: mark both saves, Copy; then mc0:/ and Paste (the only item on "..").
        "DOWN", "CROSS*2", "R1", "CIRCLE", "TRIANGLE", "UP*2", "CIRCLE", "R1", "CIRCLE", "wait 5",
        // And back: one save from mc0:/ to mass:/.
        "DOWN", "CROSS", "R1", "CIRCLE", "TRIANGLE", "DOWN*6", "CIRCLE", "R1", "CIRCLE", "wait 5",
        // Into ARC.zip: both members to mc0:/, unpacked on the way.
        "DOWN*2", "CIRCLE", "DOWN", "CROSS*2", "R1", "CIRCLE", "TRIANGLE*2", "L2+UP", "CIRCLE", "R1", "CIRCLE",
        "wait 5",
        // vmc0:/: rename BESLES-11111 (menu item 4) to BESLES-1111 on the keyboard: to the
        // grid, two back-spaces, insert "1", Enter.
        "TRIANGLE", "DOWN*2", "CIRCLE", "DOWN", "R1", "DOWN*4", "CIRCLE", "wait 3", "CIRCLE", "CROSS*2", "CIRCLE",
        "START", "CIRCLE", "wait 3",
        // Delete BESLES-22222 (menu item 3), YES.
        "DOWN*2", "R1", "DOWN*3", "CIRCLE", "CIRCLE", "wait 3", "SELECT",
    }));
    ASSERT_EQ(result.status, 0) << result.err;

    EXPECT_EQ(readHostFile("mc0/BESLES-11111/icon.sys"), icon);
    EXPECT_EQ(readHostFile("mc0/BESLES-11111/DATA"), data);
    EXPECT_EQ(readHostFile("mc0/BESLES-22222/DATA2"), data2);
    EXPECT_EQ(readHostFile("mass/BESLES-11111/DATA"), data);
    EXPECT_EQ(readHostFile("mass/BESLES-11111/icon.sys"), icon);
    EXPECT_EQ(readHostFile("mc0/one.txt"), one);
    EXPECT_EQ(readHostFile("mc0/two.txt"), two);

    ASSERT_EQ(nhddmount("mass:/CARD.ps2:"), kFirstVmcSlot);
    EXPECT_EQ(folder("vmc0:/"), (std::vector<std::string>{"BESLES-1111"}));
    EXPECT_EQ(get("vmc0:/BESLES-1111/DATA"), data);
    EXPECT_EQ(get("vmc0:/BESLES-1111/icon.sys"), icon);
    nunload();
    fioFinish();
}

}  // namespace
}  // namespace koru
