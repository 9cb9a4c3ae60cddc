// Whole-program runs of the settings menu: a pad script changes a value on every screen and
// saves; the next start has them in effect and in the file, with the file's comments and
// unknown keys kept. CANCEL after changing the language, a font metric, a colour and the
// video mode gives back the very same picture.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string press(const char* button, int times = 1) {
    std::string s;
    for (int i = 0; i < times; ++i) s += std::string("1 ") + button + "\n1 -\n";
    return s;
}

// Opens the menu row `row` (counted from the selection left by the previous screen), does
// `keys` there and leaves with TRIANGLE.
std::string screen(int down, const std::string& keys) {
    return press("DOWN", down) + press("CIRCLE") + keys + press("TRIANGLE");
}

class ConfigRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::makeTempFolder();
        ASSERT_FALSE(dir_.empty());
        root_ = dir_ + "/root";
        fs::create_directories(root_ + "/mc0/SYS-CONF");
        std::ofstream(ini(), std::ios::binary)
            << "# kept by hand\r\ncnf_version=3\r\nmy_own_key=keep me\r\n\r\n[Other]\r\nx=1\r\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string ini() const { return root_ + "/mc0/SYS-CONF/KORU.INI"; }
    void run(const std::string& script) {
        std::ofstream(dir_ + "/pads") << script;
        result_ = test::runKoru({"--root", root_, "--headless", "--pads", dir_ + "/pads", "--log", dir_ + "/log"});
        log_ = slurp(dir_ + "/log");
        ASSERT_EQ(result_.status, 0) << result_.err;
    }
    // The pixel at (x, y) of a BMP screenshot, as 0xRRGGBB.
    uint32_t pixel(const std::string& bmp, int x, int y) {
        const std::string b = slurp(bmp);
        if (b.size() < 54) return 0xFFFFFFFF;
        auto u32 = [&](size_t at) {
            return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                                         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint8_t>(b[at + 3]) << 24);
        };
        const uint32_t offset = u32(10);
        const int width = static_cast<int>(u32(18));
        const int height = static_cast<int>(u32(22));
        const int bits = static_cast<uint8_t>(b[28]) | static_cast<uint8_t>(b[29]) << 8;
        const int bytes = bits / 8;
        const size_t stride = (static_cast<size_t>(width) * bytes + 3) / 4 * 4;
        const int row = height < 0 ? y : (height - 1 - y);   // a negative height runs top down
        const size_t at = offset + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * bytes;
        if (at + 3 > b.size()) return 0xFFFFFFFF;
        return static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at]);
    }
    std::string dir_, root_, log_;
    test::RunResult result_;
};

TEST_F(ConfigRun, AValueOnEveryScreenIsSavedAndInEffectAfterARestart) {
    const std::string change =
        "30 -\n" + press("SELECT") + "20 -\n" +
        screen(0, press("DOWN") + press("CIRCLE")) +                           // BUTTON: TIME OUT 10 -> 11
        screen(1, press("DOWN") + press("CIRCLE")) +                           // FILER: FILEICON off
        screen(1, press("DOWN", 6) + press("CIRCLE", 3)) +                     // SCREEN: SCREEN X +3
        screen(1, press("DOWN") + "1 SQUARE\n1 SQUARE+CIRCLE\n1 -\n") +        // COLOR: background R +8
        screen(1, press("DOWN", 5) + press("CIRCLE")) +                        // FONT: CHAR MARGIN 3
        screen(1, press("DOWN", 8) + press("CIRCLE")) +                        // DEVICE: VMC DEVICES 3
        screen(1, press("DOWN", 2) + press("CIRCLE")) +                        // VIEWER: TAB 10
        screen(1, press("DOWN", 9) + press("CIRCLE")) +                        // MISC: KEYBOARD DATA WRITE off
        press("TRIANGLE") + press("CIRCLE") + "20 -\nquit\n";                  // OK
    run(change);
    const std::string first = slurp(ini());
    for (const char* line : {"# kept by hand\r\n", "my_own_key=keep me\r\n", "[Other]\r\nx=1\r\n", "timeout=11\r\n",
                             "file_icon=0\r\n", "gscfg1=3,0,", "color_background=00106048\r\n", "char_margin=3\r\n",
                             "vmcdevs=3\r\n", "tabmode=10\r\n", "kbd_update=0\r\n"})
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;

    // The next start: the picture moved and the background changed; the menu saves the same
    // values again (they were read), the file keeps its own lines.
    run("30 -\nshot " + dir_ + "/home.bmp\n" + press("SELECT") + "20 -\n" + press("TRIANGLE") + press("CIRCLE") +
        "20 -\nquit\n");
    EXPECT_NE(log_.find("vmode: 1: (02:640x224) 637,"), std::string::npos) << log_;
    EXPECT_EQ(pixel(dir_ + "/home.bmp", 2, 2), 0x486010u);   // red is the colour word's low byte
    EXPECT_EQ(slurp(ini()), first);
}

TEST_F(ConfigRun, CancelRestoresTheSamePicture) {
    const std::string script =
        "30 -\n" + press("SELECT") + "20 -\nshot " + dir_ + "/before.bmp\n" +
        screen(7, press("DOWN") + press("CIRCLE")) +                           // MISC: LANGUAGE Japanese
        press("UP", 3) + screen(0, press("DOWN", 5) + press("CIRCLE", 4)) +    // FONT: CHAR MARGIN 6
        press("UP") + screen(0, press("DOWN") + "1 SQUARE\n1 SQUARE+CIRCLE\n1 -\n") +   // COLOR
        press("UP") +                                                          // SCREEN: TV MODE PAL, OK, YES
        screen(0, press("DOWN") + press("CIRCLE") + press("DOWN", 2) + press("CIRCLE") + "5 -\n" +
                      press("CIRCLE") + "5 -\n" + press("CIRCLE") + "5 -\n") +
        "5 -\nshot " + dir_ + "/changed.bmp\n" + press("SELECT") + press("CIRCLE") + "20 -\n" +  // CANCEL
        press("SELECT") + "20 -\nshot " + dir_ + "/after.bmp\n" + press("SELECT") + press("CIRCLE") +
        "10 -\nquit\n";
    run(script);
    EXPECT_NE(log_.find("vmode: 2:"), std::string::npos);   // PAL was on screen
    const std::string before = slurp(dir_ + "/before.bmp"), after = slurp(dir_ + "/after.bmp");
    ASSERT_FALSE(before.empty());
    EXPECT_NE(slurp(dir_ + "/changed.bmp"), before);
    EXPECT_EQ(after, before);
    // Nothing was written.
    EXPECT_EQ(slurp(ini()).find("timeout"), std::string::npos);
}

}  // namespace
}  // namespace koru
