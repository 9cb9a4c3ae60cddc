// The software keyboard driven by pad scripts and the USB keyboard: typing kana and kanji
// found by reading, editing rules (the length limit, caret forms, double-byte characters),
// the history and custom lists and their section of the settings file, every page drawn.
#include "ui/keyboard.h"

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/modules.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace koru {

// The generated kun-reading lists, to find where a kanji sits on its page.
extern const uint16_t kSkbdKunStart[];
extern const uint16_t kSkbdKunCount[];
extern const uint16_t kSkbdKunCodes[];
extern const uint16_t kSkbdOnIndex[];
extern const uint16_t kSkbdOnCount[];

namespace {

constexpr char kIni[] = "mc0/SYS-CONF/KORU.INI";
// Ends a run that went wrong (SELECT, then ○ on "Abort") instead of waiting for ever.
constexpr char kGiveUp[] = "\n3000 -\n1 SELECT\n1 -\n1 CIRCLE\n1 -\n";

// Pad script steps: each button pressed for one frame and released for one.
std::string press(const char* button, int times = 1) {
    std::string s;
    for (int i = 0; i < times; ++i) s += std::string("1 ") + button + "\n1 -\n";
    return s;
}

int code(unsigned lead, unsigned trail) { return sjisGlyphIndex(lead, trail); }

std::string bytesOf(int c) {
    if (c < 256) return std::string(1, static_cast<char>(c));
    char out[3];
    uint16_t one = static_cast<uint16_t>(c);
    skbd_encode(&one, 1, out, sizeof out);
    return std::string(out, 2);
}

class Keyboard : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_EQ(allocSettings(), 0);
        initDefaults();
        fillMessages(0);
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
        ASSERT_EQ(loadKanjiFont("systemfont"), 0);
        bootKind = HOST_BOOT;
        copyText(programFolder, sizeof programFolder, "host:");
        makeHostFolder("host");
        makeHostFolder("mc0/SYS-CONF");
        skbdLists = SkbdLists{};
    }
    void TearDown() override {
        closePads();
        freeFonts();
        freeMessages();
        freeSettings();
        HostFixture::TearDown();
    }
    // Runs the keyboard on `text` with a buffer of `max` bytes, driven by `script`.
    // `pending`: bytes already waiting on the USB keyboard.
    int run(const std::string& script, std::string& text, int max, const std::string& pending = "") {
        // Pads, frames and typed bytes start afresh; the modules running (the keyboard's
        // driver) stay.
        const std::vector<host::ModuleRecord> running = host::loadedModules();
        host::resetConsole();
        for (const host::ModuleRecord& m : running) {
            const std::string image = "KIRX" + m.name + '\0';
            platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
        }
        host::typeText(pending);
        resetVideoModes();
        vmode(1);
        openPads();
        readPads();
        std::string error;
        // The first frame's step passes before the keyboard reads the pads: an idle one.
        EXPECT_TRUE(host::loadPadScript("1 -\n" + script + kGiveUp, error)) << error;
        std::vector<char> buffer(static_cast<size_t>(max) + 1, 0);
        std::memcpy(buffer.data(), text.data(), std::min(text.size(), static_cast<size_t>(max)));
        const int result = keyboard(buffer.data(), max);
        text = buffer.data();
        return result;
    }
    // Switches the USB keyboard on and loads its driver from the card, as start-up does.
    void plugKeyboard() {
        writeHostFile("mc0/SYS-CONF/PS2KBD.IRX", std::string("KIRX") + platform::kModuleUsbKeyboard + '\0');
        setting->usbkbd = 1;
        ASSERT_EQ(loadUsbKbdModules(), MODULE_FROM_MC0);
    }
    // Typed on the USB keyboard, with the keyboard switched on.
    int type(const std::string& bytes, std::string& text, int max) {
        if (moduleStatus().usbkbd != MODULE_FROM_MC0) plugKeyboard();
        return run("type " + bytes + "\n", text, max);
    }
    std::string ini() const { return hostExists(kIni) ? readHostFile(kIni) : ""; }
};

// ---- Pad and USB keyboard ----

TEST_F(Keyboard, PadScriptTypesKanaAndAKanjiFoundByItsReading) {
    // 山 by its kun-reading やま: the list of や, cell 35 of the index (row 3, column 5), where
    // the page leaves out kanji the ROM font cannot draw.
    const int yama = code(0x8E, 0x52);
    int at = -1;
    for (int i = 0, shown = 0; i < kSkbdKunCount[35]; ++i) {
        const int c = kSkbdKunCodes[kSkbdKunStart[35] + i];
        if (c == yama) at = shown;
        shown += (glyphTable[c].flags & GLYPH_INK) != 0;
    }
    ASSERT_GE(at, 0);
    // 川 by its on-reading セン: the run of セ, cell 13 of the index (row 1, column 3).
    const int kawa = code(0x90, 0xEC);
    const int run13 = kawa - kSkbdOnIndex[13];
    ASSERT_TRUE(run13 >= 0 && run13 < kSkbdOnCount[13]);

    const std::string script = press("DOWN") + press("CIRCLE") +             // Hiragana
                               press("DOWN") + press("CIRCLE") +             // さ
                               press("UP") + press("RIGHT", 7) + press("CIRCLE") +      // く
                               press("DOWN", 4) + press("RIGHT", 3) + press("CIRCLE") + // ら
                               press("L2") + press("DOWN", 4) + press("CIRCLE") +       // Kanji-kun
                               press("DOWN", 3) + press("RIGHT", 5) + press("CIRCLE") + // や
                               press("DOWN", at / 10) + press("RIGHT", at % 10) + press("CIRCLE") +
                               press("L2") + press("UP") + press("CIRCLE") +            // Kanji-on
                               press("DOWN") + press("RIGHT", 3) + press("CIRCLE") +    // セ
                               press("DOWN", run13 / 10) + press("RIGHT", run13 % 10) + press("CIRCLE") +
                               press("START") + press("CIRCLE");
    std::string text = "";
    EXPECT_EQ(run(script, text, 36), SKBD_ENTER);
    EXPECT_EQ(text, "\x82\xb3\x82\xad\x82\xe7" + bytesOf(yama) + bytesOf(kawa));   // さくら山川
    // Only the kanji went into the history, and it was saved on leaving.
    ASSERT_EQ(skbdLists.historyCount, 2);
    EXPECT_EQ(skbdLists.history[0], yama);
    EXPECT_EQ(skbdLists.history[1], kawa);
    EXPECT_NE(ini().find("[SoftwareKeyboard]\r\nhistories=2\r\nhistory=" + bytesOf(yama) + bytesOf(kawa) + "\r\n"),
              std::string::npos)
        << ini();
}

TEST_F(Keyboard, AbortAndCrossLeaveTheBufferAlone) {
    std::string text = "keep";
    EXPECT_EQ(run(press("SELECT") + press("CIRCLE"), text, 16), SKBD_ABORT);
    EXPECT_EQ(text, "keep");
    // Backspace, then "Abort": the caller still has its text.
    EXPECT_EQ(run(press("CROSS", 2) + press("SELECT") + press("CIRCLE"), text, 16), SKBD_ABORT);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(run(press("CROSS", 2) + press("START") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "ke");
    // The type menu's △ goes to "Enter".
    EXPECT_EQ(run(press("TRIANGLE") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "ke");
}

TEST_F(Keyboard, UsbKeyboardTypesEditsAndLeaves) {
    struct {
        const char* what;
        const char* typed;
        const char* before;
        int max;
        int result;
        std::string after;
    } cases[] = {
        {"Enter", "abc\\r", "", 16, SKBD_ENTER, "abc"},
        {"line feed is Enter too", "abc\\n", "x", 16, SKBD_ENTER, "xabc"},
        {"arrows, home, delete, end",
         "abc\\x1b\\x2a\\x1b\\x2aX\\x1b\\x24\\x1b\\x26\\x1b\\x27!\\x1b\\x29\\r", "", 16, SKBD_ENTER, "Xbc!"},
        {"escape twice is Abort", "abc\\x1b\\x1b", "old", 16, SKBD_ABORT, "old"},
        {"other escape codes do nothing", "a\\x1b\\x25\\x1b\\x28\\x1b\\x2b\\x1b\\x2cb\\r", "", 16, SKBD_ENTER, "ab"},
        {"backspace byte", "abc\\x08\\x08\\r", "", 16, SKBD_ENTER, "a"},
        {"a Japanese name, backspace over its last kanji", "山田太郎\\x08\\r", "", 16, SKBD_ENTER,
         "\x8e\x52\x93\x63\x91\xbe"},
        {"Shift-JIS bytes typed one by one, then left over a kanji", "\\x93\\xfa\\x96\\x7b\\x1b\\x2aX\\r", "", 16,
         SKBD_ENTER, "\x93\xfa" "X\x96\x7b"},
        {"a tab is kept", "a\\tb\\r", "", 16, SKBD_ENTER, "a\tb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.before;
        EXPECT_EQ(type(c.typed, text, c.max), c.result);
        EXPECT_EQ(text, c.after);
    }
}

TEST_F(Keyboard, UsbKeyboardIsReadOnlyWhenSwitchedOn) {
    std::string text = "";
    setting->usbkbd = 0;
    EXPECT_EQ(run("type abc\\r\n30 -\n" + press("START") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "");
    // Keys typed before the keyboard opens are not taken for the text.
    plugKeyboard();
    EXPECT_EQ(run("30 -\ntype ok\\r\n", text, 16, "x"), SKBD_ENTER);
    EXPECT_EQ(text, "ok");
}

TEST_F(Keyboard, UsbKeyboardTypesOnlyAfterItsDriverIsLoaded) {
    // Switched on, but no driver file: the keys go nowhere and the pad ends the text.
    setting->usbkbd = 1;
    copyText(setting->usbkbdfile, sizeof setting->usbkbdfile, "mc:/SYS-CONF/PS2KBD.IRX");
    EXPECT_EQ(loadUsbKbdModules(), MODULE_CARRIED);
    std::string text = "";
    EXPECT_EQ(run("type abc\\r\n30 -\n" + press("START") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "");
    // The driver on card 1: the next request loads it and the keys arrive.
    writeHostFile("mc1/SYS-CONF/PS2KBD.IRX", std::string("KIRX") + platform::kModuleUsbKeyboard + '\0');
    EXPECT_EQ(loadUsbKbdModules(), MODULE_FROM_MC1);
    EXPECT_EQ(run("30 -\ntype abc\\r\n", text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "abc");
}

// ---- Editing rules ----

TEST_F(Keyboard, InsertingIntoAFullTextCutsItsEnd) {
    struct {
        const char* what;
        const char* typed;
        std::string before;
        int max;
        std::string after;
    } cases[] = {
        {"one byte at the end", "X\\r", "abcde", 6, "abcdX"},
        {"one byte at the start", "\\x1b\\x24X\\r", "abcde", 6, "Xabcd"},
        {"a kanji at the start of a text ending in a kanji",
         "\\x1b\\x24\\x96\\x7b\\r", "abc\x93\xfa", 6, "\x96\x7b" "abc"},
        {"a kanji that cuts a single byte and leaves the rest", "\\x1b\\x24\\x96\\x7b\\r", "abcde", 6,
         "\x96\x7b" "abc"},
        {"a kanji never fits one byte", "\\x96\\x7b\\r", "", 2, "{"},
        {"a caret form counts one byte", "\\t\\r", "ab\t\t", 5, "ab\t\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.before;
        EXPECT_EQ(type(c.typed, text, c.max), SKBD_ENTER);
        EXPECT_EQ(text, c.after);
    }
    // With the pad: ○ on a kanji of the History page at the start of a full text.
    skbdLists = SkbdLists{};
    makeHostFolder("mc0/SYS-CONF");
    ASSERT_EQ(skbd_addHistory(code(0x8E, 0x52)), 1);
    ASSERT_EQ(skbd_save(), 0);
    setting->usbkbd = 0;
    std::string text = "abcde";
    EXPECT_EQ(run(press("L1", 5) + press("DOWN", 6) + press("CIRCLE") + press("CIRCLE") + press("START") +
                      press("CIRCLE"),
                  text, 6),
              SKBD_ENTER);
    EXPECT_EQ(text, "\x8e\x52" "abc");
}

TEST_F(Keyboard, ControlCharactersTravelInCaretForm) {
    // Three tabs fill a four-byte buffer: their caret forms take six bytes on screen, but the
    // caller gets its three tabs back.
    std::string text = "\t\t\t";
    EXPECT_EQ(run(press("START") + press("CIRCLE"), text, 4), SKBD_ENTER);
    EXPECT_EQ(text, "\t\t\t");
    // Backspace takes the whole caret form; L1 steps over it as one character.
    text = "a\tb";
    EXPECT_EQ(run(press("L1") + press("CROSS") + press("START") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "ab");
    text = "a\tb";
    EXPECT_EQ(run(press("L1", 2) + press("CROSS") + press("START") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "\tb");
    // The ASCII page's control character (0x07, last cell of row 3) goes in as one byte.
    text = "";
    EXPECT_EQ(run(press("CIRCLE") + press("DOWN", 3) + press("LEFT") + press("CIRCLE") + press("START") +
                      press("CIRCLE"),
                  text, 16),
              SKBD_ENTER);
    EXPECT_EQ(text, "\x07");
}

TEST_F(Keyboard, BackspaceAndCursorStepOverDoubleByteCharacters) {
    std::string text = "\x93\xfa\x96\x7b" "a";   // 日本a
    // ×: "a" goes, then 本 with both its bytes.
    EXPECT_EQ(run(press("CROSS", 2) + press("START") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "\x93\xfa");
    // L1 twice from the end lands between 日 and 本; × removes 日; R1 cannot pass the end.
    text = "\x93\xfa\x96\x7b";
    EXPECT_EQ(run(press("L1") + press("CROSS") + press("R1", 3) + press("CROSS") + press("START") + press("CIRCLE"), text,
                  16),
              SKBD_ENTER);
    EXPECT_EQ(text, "");
    text = "\x93\xfa\x96\x7b";
    EXPECT_EQ(run(press("L1") + press("CROSS") + press("START") + press("CIRCLE"), text, 16), SKBD_ENTER);
    EXPECT_EQ(text, "\x96\x7b");
}

TEST_F(Keyboard, NoPageBufferLeavesAtOnce) {
    std::string text = "same";
    host::resetConsole();
    vmode(1);
    host::failAllocation(1);
    char buffer[8] = "same";
    EXPECT_EQ(keyboard(buffer, sizeof buffer), SKBD_NO_MEMORY);
    EXPECT_STREQ(buffer, "same");
    EXPECT_NE(host::capturedLog().find("draw: malloc failed"), std::string::npos);
    EXPECT_EQ(keyboard(buffer, 0), SKBD_ABORT);
}

// ---- Lists ----

TEST_F(Keyboard, HistoryKeepsTheNewest256Kanji) {
    const int first = code(0x88, 0x9F);   // 亜, the first kanji
    for (int i = 0; i < 257; ++i) EXPECT_EQ(skbd_addHistory(first + i), std::min(i + 1, 256));
    EXPECT_EQ(skbdLists.history[0], first + 1);   // the oldest went
    EXPECT_EQ(skbdLists.history[255], first + 256);
    // Entering one again moves it to the newest place without a second copy.
    EXPECT_EQ(skbd_addHistory(first + 10), 256);
    EXPECT_EQ(skbdLists.history[255], first + 10);
    EXPECT_EQ(std::set<uint16_t>(skbdLists.history, skbdLists.history + 256).size(), 256u);
    // Only double-byte characters.
    EXPECT_EQ(skbd_addHistory('A'), -1);
    EXPECT_EQ(skbd_addHistory(0), -1);
    EXPECT_EQ(skbd_addHistory(kSkbdCodeMax + 1), -1);
}

TEST_F(Keyboard, CustomListMovesRepeatsToTheEndAndRefusesWhenFull) {
    EXPECT_EQ(skbd_addCustom('a'), 1);
    EXPECT_EQ(skbd_addCustom(code(0x82, 0xA0)), 2);
    EXPECT_EQ(skbd_addCustom('a'), 2);
    EXPECT_EQ(skbdLists.custom[0], code(0x82, 0xA0));
    EXPECT_EQ(skbdLists.custom[1], 'a');
    EXPECT_EQ(skbd_addCustom(0), -1);
    EXPECT_EQ(skbd_addCustom(kSkbdCodeMax + 1), -1);
    for (int c = 300; skbdLists.customCount < kSkbdCustomMax; ++c) skbd_addCustom(c);
    EXPECT_EQ(skbd_addCustom(5000), -2);
    EXPECT_EQ(skbdLists.customCount, kSkbdCustomMax);
    // A repeat is still moved, even in a full list.
    EXPECT_EQ(skbd_addCustom('a'), kSkbdCustomMax);
    EXPECT_EQ(skbdLists.custom[kSkbdCustomMax - 1], 'a');
    EXPECT_EQ(skbd_removeCustom('a'), kSkbdCustomMax - 1);
    EXPECT_EQ(skbd_removeCustom('a'), -1);
}

TEST_F(Keyboard, ListsTravelInTwoByteFormAndSurviveASettingsSave) {
    writeHostFile(kIni, "; mine\r\ncnf_version=3\r\ntimeout=7\r\n\r\n[Other]\r\nx=1\r\n");
    skbd_addHistory(code(0x88, 0x9F));   // 亜
    skbd_addHistory(code(0x8E, 0x52));   // 山
    skbd_addCustom(' ');                 // a space first: the store must not eat it
    skbd_addCustom('a');
    skbd_addCustom(code(0x82, 0xA0));    // あ
    skbd_addCustom(7);
    ASSERT_EQ(skbd_save(), 0);
    EXPECT_NE(host::capturedLog().find("skbd_save: err=0\n"), std::string::npos);
    const std::string saved = ini();
    EXPECT_NE(saved.find("[SoftwareKeyboard]\r\nhistories=2\r\nhistory=\x88\x9f\x8e\x52\r\ncustoms=4\r\n"
                         "custom=  a \x82\xa0\x07 \r\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("; mine\r\ncnf_version=3\r\ntimeout=7\r\n"), std::string::npos);
    EXPECT_NE(saved.find("[Other]\r\nx=1\r\n"), std::string::npos);

    // The settings screens save the whole record: the section stays.
    char message[512];
    ASSERT_EQ(LoadConfig(message), 0);
    ASSERT_EQ(SaveConfig(message), 0) << message;
    const SkbdLists before = skbdLists;
    skbdLists = SkbdLists{};
    EXPECT_EQ(skbd_load(), 1);
    EXPECT_FALSE(skbdLists.changed);
    ASSERT_EQ(skbdLists.historyCount, 2);
    ASSERT_EQ(skbdLists.customCount, 4);
    EXPECT_EQ(std::memcmp(skbdLists.history, before.history, sizeof before.history), 0);
    EXPECT_EQ(std::memcmp(skbdLists.custom, before.custom, sizeof before.custom), 0);
}

TEST_F(Keyboard, ReadingTheListsFromAFile) {
    // Counts cut the lists; pairs ending in a space are single bytes, pairs ending below 0x40
    // read as "?"; the history takes double-byte characters only.
    writeHostFile(kIni, "cnf_version=3\r\n[SoftwareKeyboard]\r\nhistories=3\r\nhistory=\x88\x9f" "b \x8e\x52\x93\xfa\r\n"
                        "customs=9\r\ncustom=a \x82\xa0z\x01\x41\x42\r\n");
    EXPECT_EQ(skbd_load(), 1);
    ASSERT_EQ(skbdLists.historyCount, 2);
    EXPECT_EQ(skbdLists.history[0], code(0x88, 0x9F));
    EXPECT_EQ(skbdLists.history[1], code(0x8E, 0x52));
    ASSERT_EQ(skbdLists.customCount, 3);
    EXPECT_EQ(skbdLists.custom[0], 'a');
    EXPECT_EQ(skbdLists.custom[1], code(0x82, 0xA0));
    EXPECT_EQ(skbdLists.custom[2], '?');
    // No file: empty lists.
    std::remove(hostPath(kIni).c_str());
    EXPECT_EQ(skbd_load(), 0);
    EXPECT_EQ(skbdLists.historyCount + skbdLists.customCount, 0);
    // Nothing is written for a program started from a disc.
    skbd_addCustom('x');
    bootKind = CD_BOOT;
    EXPECT_EQ(skbd_save(), -1);
    EXPECT_FALSE(hostExists(kIni));
}

TEST_F(Keyboard, RegisteringAndDeletingWithR2) {
    setting->kbd_update = 1;
    // R2 on "A" of the ASCII page registers it; on the Custom page R2 removes it again.
    std::string text = "";
    EXPECT_EQ(run(press("CIRCLE") + press("DOWN") + press("R2") + press("RIGHT") + press("R2") + press("START") +
                      press("CIRCLE"),
                  text, 16),
              SKBD_ENTER);
    ASSERT_EQ(skbdLists.customCount, 2);
    EXPECT_NE(ini().find("customs=2\r\ncustom=A B \r\n"), std::string::npos) << ini();
    EXPECT_EQ(run(press("RIGHT", 2) + press("CIRCLE") + press("R2") + press("START") + press("CIRCLE"),
                  text, 16),
              SKBD_ENTER);
    EXPECT_NE(ini().find("customs=1\r\ncustom=B \r\n"), std::string::npos) << ini();
    // With kbd_update off nothing is written.
    setting->kbd_update = 0;
    EXPECT_EQ(run(press("CIRCLE") + press("DOWN") + press("R2") + press("START") + press("CIRCLE"), text, 16),
              SKBD_ENTER);
    EXPECT_NE(ini().find("customs=1\r\n"), std::string::npos) << ini();
}

// ---- The describing line and the pages ----

TEST_F(Keyboard, DescribingLine) {
    struct {
        int code;
        bool singleBytePage;
        const char* line;
    } cases[] = {
        {code(0x88, 0x9F), false, "[\x88\x9f] 0x889F,016-01, U+4E9C"},
        {code(0x81, 0xA8), false, "[\x81\xa8] 0x81A8,002-10, U+2192"},
        {code(0x98, 0x72), false, "[\x98\x72] 0x9872,047-51, U+8155"},
        {code(0x88, 0x40), false, "[\x88\x40] 0x8840,015-01, ------"},
        {'A', true, "[A]  0x0041, -----, U+0041"},
        {0xB1, false, "[\xb1]  0x00B1, -----, U+FF71"},
        {0xA0, false, "[\xa0]  0x00A0, -----, ------"},
        {0, true, "[ ]  0x0000, -----, U+0000"},
        {0, false, "[  ] 0x0000, -----, ------"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char line[64];
        keyboardDescribe(c.code, c.singleBytePage, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

TEST_F(Keyboard, EveryPageIsDrawn) {
    // Visits the pages from the type menu (columns of four: Up/Down one, Left/Right four) and
    // a row of each kanji index. KORU_KEYBOARD_SHOTS=folder keeps the pictures.
    skbd_addHistory(code(0x8E, 0x52));
    skbd_addCustom('K');
    skbd_addCustom(code(0x82, 0xA0));
    ASSERT_EQ(skbd_save(), 0);
    const char* folder = std::getenv("KORU_KEYBOARD_SHOTS");
    makeHostFolder("shots");
    const std::string dir = folder ? folder : hostPath("shots");
    const char* names[] = {"ascii", "hiragana", "katakana", "marks", "kanji-on", "kanji-kun", "history", "raw", "custom"};
    std::string script;
    for (int t = 0; t < 9; ++t) {
        if (t == 4) script += press("L2") + press("RIGHT") + press("UP", 3);   // 3 + 4 - 3
        else if (t) script += press("L2") + press("DOWN");
        script += press("CIRCLE") + press("DOWN") + press("RIGHT", 2) + "2 -\nshot " + dir + "/" + names[t] + ".png\n";
        if (t == 4 || t == 5)
            script += press("CIRCLE") + press("RIGHT") + "2 -\nshot " + dir + "/" + names[t] + "-row.png\n" + press("TRIANGLE");
    }
    script += press("START") + press("CIRCLE");
    std::string text = "\x8e\x52\x93\x63 name\tx";
    EXPECT_EQ(run(script, text, 36), SKBD_ENTER);
    std::set<std::string> pictures;
    for (const char* n : names) {
        SCOPED_TRACE(n);
        const std::string p = dir + "/" + n + ".png";
        std::string bytes;
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            char b[4096];
            for (size_t r; (r = std::fread(b, 1, sizeof b, f)) > 0;) bytes.append(b, r);
            std::fclose(f);
        }
        EXPECT_GT(bytes.size(), 100u);
        pictures.insert(bytes);
    }
    EXPECT_EQ(pictures.size(), 9u);   // every page looks different
}

}  // namespace
}  // namespace koru
