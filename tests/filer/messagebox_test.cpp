// The message box driven by queued pad presses: every kind, the start-button flags, △ and □
// confirmation, SELECT/START, the time-out and the box's size.
#include "ui/messagebox.h"

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace koru {
namespace {

// Fixture for driving the message box with queued pad input: SetUp brings up the pads, an NTSC
// video mode, the message table and the system font, and TearDown frees them in reverse order.
// Each test queues its presses first and then calls messageBox, which consumes them frame by
// frame.
class MessageBox : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        openPads();
        readPads();
        resetVideoModes();
        // The time-out test depends on this 60 Hz rate: 9.5 seconds come to 570 frames.
        vmode(1);   // NTSC, 60 Hz
        fillMessages(0);
        // Without a font the box cannot be laid out, so SetUp stops the test here rather than
        // letting every case fail later.
        ASSERT_EQ(loadAsciiFont("systemfont"), 0);
    }
    void TearDown() override {
        freeFonts();
        freeMessages();
        closePads();
        HostFixture::TearDown();
    }
    // Lets the last release run out and reads it, as the next screen would.
    static void settle() {
        // Four vblanks cover the trailing one-frame release queued by press. Reading the pads
        // afterwards means the next case starts with nothing held, so its first press counts as
        // new.
        for (int i = 0; i < 4; ++i) platform::waitVblank();
        readPads();
    }
    // Each button pressed for one frame, then released for one.
    static void press(std::initializer_list<uint16_t> buttons) {
        for (uint16_t b : buttons) {
            // Pad 0 is held for one frame and then released for one. The gap makes repeated
            // buttons such as RIGHT, RIGHT count as two presses instead of one long hold.
            host::queuePads(0, b, 1);
            host::queuePads(0, 0, 1);
        }
    }
};

// The cursor clamps at both ends. For example, LEFT on button 0 stays there, and with MB_CARDS
// four RIGHTs reach CANCEL while a fifth stays on it. With the flags MB_USETRIANGLE or
// MB_USESQUARE, △ or □ confirms the current button and adds ID_TRIANGLE or ID_SQUARE to its id.
TEST_F(MessageBox, ResultsOfEveryKind) {
    struct {
        const char* what;
        int flags;
        std::initializer_list<uint16_t> presses;
        int result;
    } cases[] = {
        {"OK", MB_OK, {PAD_CIRCLE}, IDOK},
        {"OK: cross", MB_OK, {PAD_CROSS}, IDCROSS},
        {"OK: right stays", MB_OK, {PAD_RIGHT, PAD_RIGHT, PAD_CIRCLE}, IDOK},
        {"OK/CANCEL", MB_OKCANCEL, {PAD_CIRCLE}, IDOK},
        {"OK/CANCEL: right", MB_OKCANCEL, {PAD_RIGHT, PAD_CIRCLE}, IDCANCEL},
        {"OK/CANCEL: left stops at 0", MB_OKCANCEL, {PAD_LEFT, PAD_LEFT, PAD_CIRCLE}, IDOK},
        {"YES/NO/CANCEL", MB_YESNOCANCEL, {PAD_CIRCLE}, IDYES},
        {"YES/NO/CANCEL: NO", MB_YESNOCANCEL, {PAD_RIGHT, PAD_CIRCLE}, IDNO},
        {"YES/NO/CANCEL: right stops at CANCEL", MB_YESNOCANCEL, {PAD_RIGHT, PAD_RIGHT, PAD_RIGHT, PAD_CIRCLE},
         IDCANCEL},
        {"YES/NO", MB_YESNO, {PAD_RIGHT, PAD_CIRCLE}, IDNO},
        {"YES/NO: cross", MB_YESNO, {PAD_RIGHT, PAD_CROSS}, IDCROSS},
        {"cards: mc1", MB_CARDS, {PAD_RIGHT, PAD_CIRCLE}, IDMC1},
        {"cards: vmc1", MB_CARDS, {PAD_RIGHT, PAD_RIGHT, PAD_RIGHT, PAD_CIRCLE}, IDVMC1},
        {"cards: four rights is CANCEL", MB_CARDS, {PAD_RIGHT, PAD_RIGHT, PAD_RIGHT, PAD_RIGHT, PAD_CIRCLE},
         IDCANCEL},
        {"cards: a fifth right stays on CANCEL", MB_CARDS,
         {PAD_RIGHT, PAD_RIGHT, PAD_RIGHT, PAD_RIGHT, PAD_RIGHT, PAD_CIRCLE}, IDCANCEL},
        {"SELECT goes to the cancel side", MB_CARDS, {PAD_SELECT, PAD_CIRCLE}, IDCANCEL},
        {"START goes to button 0", MB_YESNOCANCEL | MB_DEFBUTTON3, {PAD_START, PAD_CIRCLE}, IDYES},
        {"start on button 1", MB_YESNO | MB_DEFBUTTON2, {PAD_CIRCLE}, IDNO},
        {"start on button 2", MB_YESNOCANCEL | MB_DEFBUTTON3, {PAD_CIRCLE}, IDCANCEL},
        {"start on button 2 of two stays on the last", MB_YESNO | MB_DEFBUTTON3, {PAD_CIRCLE}, IDNO},
        {"triangle on YES", MB_YESNO | MB_USETRIANGLE, {PAD_TRIANGLE}, IDYES + ID_TRIANGLE},
        {"triangle on NO", MB_YESNO | MB_USETRIANGLE, {PAD_RIGHT, PAD_TRIANGLE}, IDNO + ID_TRIANGLE},
        {"circle with the triangle flag", MB_YESNO | MB_USETRIANGLE, {PAD_CIRCLE}, IDYES},
        {"cross with the triangle flag", MB_YESNO | MB_USETRIANGLE, {PAD_CROSS}, IDCROSS},
        {"triangle without the flag does nothing", MB_YESNO, {PAD_TRIANGLE, PAD_CIRCLE}, IDYES},
        {"square on OK", MB_OKCANCEL | MB_USESQUARE, {PAD_SQUARE}, IDOK + ID_SQUARE},
        {"square without the flag does nothing", MB_OKCANCEL, {PAD_SQUARE, PAD_RIGHT, PAD_CIRCLE}, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The presses must be queued before the call, because messageBox reads them only while it
        // runs.
        press(c.presses);
        // The time-out only keeps a broken case from waiting for ever.
        EXPECT_EQ(messageBox("Overwrite?", "mass:/a.txt", c.flags | MB_TIMEOUT), c.result);
        settle();
    }
}

TEST_F(MessageBox, OtherKindsReturnAtOnce) {
    // Kinds 2, 5 and 14 appear in no case above. The unchanged frame count shows the box returns
    // IDCROSS without waiting for a single frame.
    for (int kind : {2, 5, 14}) {
        SCOPED_TRACE(kind);
        const long before = host::frameCount();
        EXPECT_EQ(messageBox("text", "caption", kind), IDCROSS);
        EXPECT_EQ(host::frameCount(), before);
    }
}

TEST_F(MessageBox, TimesOutAfterNineAndAHalfSeconds) {
    const long before = host::frameCount();
    // With nothing queued, the box runs until the time-out and returns IDTIMEOUT.
    EXPECT_EQ(messageBox("Apply?", "Screen", MB_YESNO | MB_TIMEOUT), IDTIMEOUT);
    EXPECT_EQ(host::frameCount() - before, 570);   // 9.5 x 60
    // An answer before the time-out wins.
    press({PAD_RIGHT, PAD_CIRCLE});
    EXPECT_EQ(messageBox("Apply?", "Screen", MB_YESNO | MB_TIMEOUT), IDNO);
    settle();
}

// The column count is the widest of the text lines, the button row and the first caption line. The
// row count is the number of text lines plus 5, so three lines give 8 rows and one line gives 6.
TEST_F(MessageBox, SizeFollowsTextButtonsAndCaption) {
    struct {
        const char* what;
        const char* text;
        const char* caption;
        int flags;
        int columns, rows;
    } cases[] = {
        {"three lines", "one\ntwo\nthree", "c", MB_OK, 7, 8},
        {"button row is widest", "x", "c", MB_CARDS, 57, 6},   // " %-10s" five times
        {"caption is widest", "x", "A caption of 24 letters\nsecond line ignored", MB_OK, 25, 6},
        {"no caption reads 'error'", "ab", nullptr, MB_OK, 7, 6},
        {"empty caption reads 'error'", "ab", "", MB_OK, 7, 6},
        {"longest line", "short\na much longer line here\nx", "c", MB_YESNO, 25, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MessageBoxLayout l = messageBoxLayout(c.text, c.caption, c.flags);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.rows, c.rows);
        // The pixel size follows the grid: columns times charPitch and rows times linePitch.
        EXPECT_EQ(l.x2 - l.x1, c.columns * charPitch);
        EXPECT_EQ(l.y2 - l.y1, c.rows * linePitch);
        // Centred.
        EXPECT_LE(std::abs(l.x1 - (screen.width - l.x2)), 1);
        EXPECT_LE(std::abs(l.y1 - (screen.height - l.y2)), 1);
    }
}

TEST_F(MessageBox, LongTextIsCutAndDrawnInsideTheScreen) {
    std::string text(4000, 'A');
    // Every 41st character is a newline, so each line holds 40 'A's.
    for (size_t i = 40; i < text.size(); i += 41) text[i] = '\n';
    const MessageBoxLayout l = messageBoxLayout(text.c_str(), "c", MB_OK);
    // Only the first 2047 bytes count toward the rows: 49 newlines fall within them (2047 / 41 =
    // 49), giving 50 lines. Adding the 5 extra rows gives 55.
    EXPECT_EQ(l.rows, 2047 / 41 + 1 + 5);
    press({PAD_CIRCLE});
    // The cut text must still draw and take the answer.
    EXPECT_EQ(messageBox(text.c_str(), "c", MB_OK | MB_TIMEOUT), IDOK);
}

TEST_F(MessageBox, DrawsTheBoxOverTheScreen) {
    // A black screen makes any pixel the box draws stand out.
    clearBuffers(platform::rgba(0, 0, 0));
    // Four idle frames come before the circle so the box is on screen before it is answered.
    host::queuePads(0, 0, 4);   // a few frames to draw it
    press({PAD_CIRCLE});
    EXPECT_EQ(messageBox("Screen Setting Initialize", "Koru v0.70.19 (WIP)", MB_OK | MB_TIMEOUT), IDOK);
    std::vector<uint32_t> picture;
    int w = 0, h = 0;
    host::displayedPicture(picture, w, h);
    ASSERT_GT(w, 0);
    // The middle of the screen is no longer black: the box is there; a corner still is.
    const uint32_t black = picture[0];
    int changed = 0;
    // The scan covers the middle row across the central half of the width. Requiring more than w/4
    // changed pixels means over half of that span differs.
    for (int x = w / 4; x < 3 * w / 4; ++x) changed += picture[static_cast<size_t>(h / 2) * w + x] != black;
    EXPECT_GT(changed, w / 4);
}

}  // namespace
}  // namespace koru
