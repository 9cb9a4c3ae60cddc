// The launcher in process, pass by pass: countdown timeline, combinations, row texts and
// list navigation. Entries point at paths that return to the launcher, and what ran is read
// from the status line and the debug lines.
#include "launcher/menu.h"

#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/fio.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

// The debug line that the MISC/NESPlayer path writes each time it runs; counting it in the log
// tells how many times an entry or command with that path was started.
constexpr char kNes[] = "nesplayer_misc: called\n";

// Each test gets freshly opened pads, the NTSC mode, default settings and messages, file I/O and a
// new LauncherState; TearDown undoes these in reverse order, deleting the state first.
class Launcher : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        openPads();
        readPads();
        resetVideoModes();
        // The countdown is counted in frames, so every countdown case below assumes 60 passes per
        // second: a timeout of 1 shows for 61 passes.
        vmode(1);   // NTSC: 60 Hz
        ASSERT_EQ(frameRate, 60);
        ASSERT_EQ(allocSettings(), 0);
        initDefaults();
        fillMessages(0);
        fioInit();
        // statusLine is global, so it is cleared here and a message left by an earlier test cannot
        // satisfy an expectation.
        statusLine[0] = 0;
        state_ = new LauncherState;
    }
    void TearDown() override {
        delete state_;
        nunload();
        freeMessages();
        freeSettings();
        closePads();
        HostFixture::TearDown();
    }

    // The entry is reset first, so paths and a title from an earlier setEntry never remain; paths
    // fill slots 0, 1, ... in the order given, and pad is the combination that starts the entry.
    void setEntry(int e, uint32_t pad, std::initializer_list<const char*> paths, const char* title = "") {
        LauncherEntry& entry = setting->launcher[e];
        entry = LauncherEntry{};
        copyText(entry.title, sizeof entry.title, title);
        int p = 0;
        for (const char* path : paths) copyText(entry.paths[p++], kSettingPath, path);
        entry.pad = pad;
    }
    // This also wipes the entries that initDefaults set (1 and 31), leaving only what the test
    // adds.
    void clearEntries() {
        for (int e = 0; e < kLauncherEntries; ++e) setting->launcher[e] = LauncherEntry{};
    }
    // Holds buttons for one frame, then nothing for `gap` frames.
    static void tap(uint16_t buttons, int gap = 1) {
        host::queuePads(0, buttons, 1);
        host::queuePads(0, 0, gap);
    }
    // The search restarts one character after each hit, so overlapping occurrences count: "aa" in
    // "aaa" counts 2.
    int countOf(const std::string& text) const {
        int n = 0;
        for (size_t at = log().find(text); at != std::string::npos; at = log().find(text, at + 1)) ++n;
        return n;
    }
    LauncherState& s() { return *state_; }
    LauncherState* state_ = nullptr;
};

// ---- Countdown ----

TEST_F(Launcher, DefaultEntryStartsWhenTheCountdownWouldShowZero) {
    // framesShown is timeout*60+1 at 60 Hz: a timeout of 1 gives 61 passes showing the countdown,
    // and the 62nd starts the entry.
    struct {
        int timeout;
        int framesShown;   // passes before the one that starts the DEFAULT entry
    } cases[] = {{1, 61}, {0, 1}, {10, 601}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        // Without clearing the log, countOf would also count the NESPlayer run of the previous
        // case.
        host::clearLog();
        setting->timeout = c.timeout;
        setEntry(0, 0, {"MISC/NESPlayer"});
        launcherInit(s());
        launcherStep(s());
        // The first pass shows timeout+1: a timeout of 10 reads "TIMEOUT: 11".
        EXPECT_STREQ(s().rows[0], ("     TIMEOUT: " + std::to_string(c.timeout + 1)).c_str());
        for (int pass = 2; pass <= c.framesShown; ++pass) launcherStep(s());
        // With a timeout of 0 only one pass is shown, and it already read 1 at the first check.
        if (c.timeout > 0) {
            EXPECT_STREQ(s().rows[0], "     TIMEOUT: 1");
        }
        EXPECT_EQ(countOf(kNes), 0);
        launcherStep(s());
        EXPECT_EQ(countOf(kNes), 1);
        EXPECT_STREQ(s().rows[0], "     TIMEOUT: 0");   // the frame drawn just before it started
        // Tried once; the countdown is stopped from then on.
        for (int pass = 0; pass < 200; ++pass) launcherStep(s());
        EXPECT_EQ(countOf(kNes), 1);
        EXPECT_STREQ(s().rows[0], "     TIMEOUT: -");
    }
}

TEST_F(Launcher, AnyPressStopsTheCountdown) {
    setting->timeout = 0;
    setEntry(0, 0, {"MISC/NESPlayer"});
    launcherInit(s());
    // The press is queued before the first pass, so it is read before a timeout of 0 could start
    // the default on pass 2.
    tap(PAD_TRIANGLE, 20);   // matches no entry
    for (int pass = 0; pass < 40; ++pass) launcherStep(s());
    EXPECT_EQ(countOf(kNes), 0);
    EXPECT_STREQ(s().rows[0], "     TIMEOUT: -");
}

TEST_F(Launcher, WithoutDefaultThereIsNoCountdownRow) {
    setting->timeout = 0;
    // With no path in entry 0 there is no default, so nothing starts and the status line stays
    // empty however many passes run.
    launcherInit(s());   // default settings: entries 1 (CIRCLE) and 31 (SELECT) only
    for (int pass = 0; pass < 100; ++pass) launcherStep(s());
    ASSERT_EQ(s().rowCount, 2);
    EXPECT_EQ(std::string(s().rows[0]).find("TIMEOUT"), std::string::npos);
    EXPECT_EQ(s().rowEntry[0], 1);
    EXPECT_EQ(s().rowEntry[1], 31);
    EXPECT_STREQ(statusLine, "");
}

// ---- Combinations ----

TEST_F(Launcher, CombinationMatchesExactlyInEntryOrder) {
    clearEntries();
    setting->timeout = 100;
    // Entries 3 and 5 both use exactly L1+R1; entries 6 and 7 use part of it and entry 8 adds L2.
    setEntry(3, PAD_L1 | PAD_R1, {"MISC/NESPlayer", "mass:/first.elf"});
    setEntry(5, PAD_L1 | PAD_R1, {"mass:/second.elf"});
    setEntry(6, PAD_L1, {"mass:/l1-alone.elf"});
    setEntry(7, PAD_R1, {"mass:/r1-alone.elf"});
    setEntry(8, PAD_L1 | PAD_R1 | PAD_L2, {"mass:/three.elf"});
    launcherInit(s());
    launcherStep(s());
    // L1, then R1 five frames later while L1 is still held.
    host::queuePads(0, PAD_L1, 5);
    host::queuePads(0, PAD_L1 | PAD_R1, 2);
    host::queuePads(0, 0, 1);
    launcherStep(s());
    EXPECT_EQ(countOf(kNes), 1);
    // Entry 3 ran (the NESPlayer count), and entry 5's message is the one left, so both equal
    // entries ran in entry order; entries 6 to 8 come after 5, and any of them would have left its
    // own message.
    EXPECT_STREQ(statusLine, "mass:/second.elf is Not Found.");
}

TEST_F(Launcher, CombinationWindow) {
    struct {
        const char* what;
        // tap(L1, gap-1) holds L1 for one frame and releases it for gap-1 frames, so R1 lands gap
        // frames after L1: with 8, L1 is on frame 0 and R1 on frame 8.
        int gap;              // frames between L1 and R1
        const char* status;   // what ran
    } cases[] = {
        {"R1 on the 8th frame after L1", 8, "mass:/both.elf is Not Found."},
        {"R1 on the 9th frame after L1", 9, "mass:/l1.elf is Not Found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearEntries();
        setEntry(1, PAD_L1, {"mass:/l1.elf"});
        setEntry(2, PAD_L1 | PAD_R1, {"mass:/both.elf"});
        // Cleared per case so the 9-frame case cannot pass on the message of the 8-frame case.
        statusLine[0] = 0;
        launcherInit(s());
        launcherStep(s());
        tap(PAD_L1, c.gap - 1);
        tap(PAD_R1);
        for (int pass = 0; pass < 30; ++pass) launcherStep(s());
        EXPECT_STREQ(statusLine, c.status);
    }
}

TEST_F(Launcher, DefaultIsNeverMatchedAndUnmatchedCombinationsDoNothing) {
    clearEntries();
    setting->timeout = 100;
    setEntry(0, PAD_CIRCLE, {"MISC/NESPlayer"});
    setEntry(4, PAD_CIRCLE | PAD_CROSS, {"mass:/both.elf"});
    setEntry(9, PAD_SQUARE, {"", "mass:/second-path-only.elf"}, "Titled");   // not listed
    launcherInit(s());
    launcherStep(s());
    // The 12 released frames are more than the 8-frame window, so CIRCLE and SQUARE are read as
    // two separate combinations.
    tap(PAD_CIRCLE, 12);
    tap(PAD_SQUARE);
    for (int pass = 0; pass < 40; ++pass) launcherStep(s());
    // CIRCLE alone runs neither entry 0 (the default is never matched by buttons) nor entry 4
    // (which needs CROSS too), and SQUARE's entry 9 has an empty first path; stopped shows that
    // the presses still ended the countdown.
    EXPECT_EQ(countOf(kNes), 0);
    EXPECT_STREQ(statusLine, "");
    EXPECT_TRUE(s().stopped);
}

TEST_F(Launcher, ArrowKeysDuringACombinationAreIgnored) {
    clearEntries();
    setEntry(1, PAD_CIRCLE, {"mass:/circle.elf"});
    launcherInit(s());
    launcherStep(s());
    tap(PAD_CIRCLE, 2);
    // UP arrives on the third frame after CIRCLE, inside the window, yet neither joins the
    // combination nor opens a list: mode stays 0, the home screen.
    tap(PAD_UP, 10);
    launcherStep(s());
    EXPECT_STREQ(statusLine, "mass:/circle.elf is Not Found.");
    EXPECT_EQ(s().mode, 0);
}

// ---- Rows ----

TEST_F(Launcher, Labels) {
    struct {
        int entry;
        uint32_t pad;
        const char* label;
    } cases[] = {
        {0, PAD_CIRCLE, "     DEFAULT: "},
        {5, 0, "              "},
        {1, PAD_CIRCLE, "          \x81\x9B: "},
        {2, PAD_L1 | PAD_R1, "       L1+R1: "},
        {3, PAD_SELECT | PAD_START, "START+SELECT: "},
        {4, PAD_CIRCLE | PAD_CROSS | PAD_L1 | PAD_R1 | PAD_START, "\x81\x9B+\x81\x7E+L1+R1+: "},
        {6, PAD_SQUARE | PAD_TRIANGLE | PAD_L2 | PAD_R2 | PAD_L3 | PAD_R3, "\x81\xA0+\x81\xA2+L2+R2+: "},
        {7, PAD_UP, "            : "},   // a direction has no name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        char out[64];
        launcherLabel(c.entry, c.pad, out, sizeof out);
        EXPECT_STREQ(out, c.label);
        // The length is in bytes, so each two-byte button name counts as 2; entry 0 always reads
        // DEFAULT whatever its pad, and a pad of 0 gives 14 blanks with no colon.
        EXPECT_EQ(std::string(out).size(), 14u);
    }
}

TEST_F(Launcher, EntryTexts) {
    struct {
        const char* what;
        const char* title;
        std::initializer_list<const char*> paths;
        bool all, onlyName;
        const char* text;
    } cases[] = {
        {"title wins", "Open PS2 Loader", {"mc0:/APPS/OPL.ELF"}, true, true, "Open PS2 Loader"},
        {"file name", "", {"mc0:/APPS/OPL.ELF"}, true, true, "OPL"},
        {"whole path", "", {"mc0:/APPS/OPL.ELF"}, true, false, "mc0:/APPS/OPL.ELF"},
        {"all paths", "", {"mc0:/A.ELF", "", "mass:/B.ELF"}, true, true, "A, B"},
        {"first path only", "", {"mc0:/A.ELF", "mass:/B.ELF"}, false, true, "A"},
        {"no slash", "", {"mc0:BOOT.ELF", "MISC/FileBrowser"}, true, true, "mc0:BOOT, FileBrowser"},
        {"trailing commas and blanks go", "", {"mass:/x/A.B.C", "mass:/, ,"}, true, false,
         "mass:/x/A.B.C, mass:/"},
        {"a name that is all extension", "", {"mass:/.hidden"}, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherEntry e{};
        copyText(e.title, sizeof e.title, c.title);
        int p = 0;
        for (const char* path : c.paths) copyText(e.paths[p++], kSettingPath, path);
        char out[kLauncherRowText];
        // all joins every non-empty path with ", "; onlyName keeps what follows the last slash
        // minus its extension, or, when there is no slash, the path minus its extension.
        launcherEntryText(e, c.all, c.onlyName, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_F(Launcher, RowsOfTheThreeModes) {
    clearEntries();
    setting->timeout = 10;
    setting->only_filename = 1;
    setEntry(0, 0, {"mc0:/APPS/OPL.ELF"});
    setEntry(2, PAD_L1 | PAD_R1, {"mass:/APPS/ULE.ELF", "mc1:/BOOT/BOOT.ELF"});
    setEntry(3, 0, {"", "mass:/hidden.elf"}, "Hidden");   // empty first path: not listed
    setEntry(4, PAD_START, {"MISC/PS2Disc"}, "Disc");
    launcherInit(s());
    launcherStep(s());
    // Four rows: the countdown, the default, entry 2, and entry 4; entry 3 is left out despite its
    // title because its first path is empty.
    ASSERT_EQ(s().rowCount, 4);
    EXPECT_STREQ(s().rows[0], "     TIMEOUT: 11");
    EXPECT_STREQ(s().rows[1], "     DEFAULT: OPL");
    // Rows list every path of an entry: both of entry 2's paths appear as file names.
    EXPECT_STREQ(s().rows[2], "       L1+R1: ULE, BOOT");
    EXPECT_STREQ(s().rows[3], "       START: Disc");

    // RIGHT leaves the home screen for the command list, mode 2, whose rows are a fixed set of
    // kLauncherCommands commands with a blank 14-byte label.
    tap(PAD_RIGHT);
    launcherStep(s());
    EXPECT_EQ(s().mode, 2);
    ASSERT_EQ(s().rowCount, kLauncherCommands);
    EXPECT_STREQ(s().rows[0], "              FileBrowser");
    EXPECT_STREQ(s().rows[14], "              CONFIG");
    // only_filename is read again on each pass, so the next pass redraws the rows with whole paths
    // without a new launcherInit.
    setting->only_filename = 0;
    launcherStep(s());
    EXPECT_STREQ(s().rows[2], "              MISC/PS2Disc");
}

// ---- Lists ----

TEST_F(Launcher, EntryListNavigation) {
    clearEntries();
    setting->timeout = 10;
    setEntry(0, 0, {"mass:/default.elf"});
    setEntry(1, PAD_CIRCLE, {"mass:/one.elf"});
    setEntry(2, PAD_CROSS, {"mass:/two.elf", "mass:/two-b.elf"});
    launcherInit(s());
    launcherStep(s());
    struct {
        uint16_t button;
        int mode, selection;
    } steps[] = {
        {PAD_DOWN, 1, 1},    // row 0 is the countdown row
        {PAD_DOWN, 1, 2},
        {PAD_DOWN, 1, 3},
        {PAD_DOWN, 1, 1},    // past the last row: back to row 1
        {PAD_UP, 1, 3},      // row 0 is skipped
        {PAD_CROSS, 0, 3},
        {PAD_UP, 1, 3},      // UP opens the list on the last row
        {PAD_UP, 1, 2},
        {PAD_DOWN, 1, 3},
    };
    for (const auto& st : steps) {
        tap(st.button);
        launcherStep(s());
        launcherStep(s());
        EXPECT_EQ(s().mode, st.mode);
        EXPECT_EQ(s().selection, st.selection);
    }
    // CIRCLE starts every path of the selected row's entry, then the home screen.
    tap(PAD_CIRCLE);
    launcherStep(s());
    EXPECT_STREQ(statusLine, "mass:/two-b.elf is Not Found.");
    EXPECT_EQ(s().mode, 0);
}

TEST_F(Launcher, CommandListWrapsAndRunsTheSelectedCommand) {
    launcherInit(s());
    launcherStep(s());
    // LEFT, like RIGHT, opens the command list at row 0.
    tap(PAD_LEFT);
    launcherStep(s());
    launcherStep(s());
    EXPECT_EQ(s().mode, 2);
    EXPECT_EQ(s().selection, 0);
    tap(PAD_UP);
    launcherStep(s());
    launcherStep(s());
    EXPECT_EQ(s().selection, kLauncherCommands - 1);
    tap(PAD_DOWN);
    launcherStep(s());
    launcherStep(s());
    EXPECT_EQ(s().selection, 0);
    // Eight DOWN presses from row 0 reach row 8.
    for (int i = 0; i < 8; ++i) {   // down to MISC/NESPlayer
        tap(PAD_DOWN);
        launcherStep(s());
        launcherStep(s());
    }
    tap(PAD_CIRCLE);
    launcherStep(s());
    launcherStep(s());
    EXPECT_EQ(countOf(kNes), 1);
    // Unlike the entry list, the command list stays open after a command has run; only CROSS
    // returns to mode 0.
    EXPECT_EQ(s().mode, 2);
    tap(PAD_CROSS);
    launcherStep(s());
    EXPECT_EQ(s().mode, 0);
}

// ---- Drawing ----

TEST_F(Launcher, DrawsOnlyAfterAChange) {
    // A loaded font makes the rows produce pixels, so pictures can differ; it is freed at the end
    // because TearDown does not free fonts.
    ASSERT_EQ(loadAsciiFont("systemfont"), 0);
    clearEntries();
    setEntry(1, PAD_CIRCLE, {"mass:/one.elf"});
    launcherInit(s());
    for (int pass = 0; pass < 5; ++pass) launcherStep(s());
    EXPECT_FALSE(needRedraw());
    std::vector<uint32_t> before, idle, after;
    int w = 0, h = 0;
    host::displayedPicture(before, w, h);
    for (int pass = 0; pass < 4; ++pass) launcherStep(s());
    host::displayedPicture(idle, w, h);
    // Four idle passes leave the displayed picture unchanged, and needRedraw was already false
    // after five passes.
    EXPECT_EQ(before, idle);
    tap(PAD_DOWN);
    launcherStep(s());
    launcherStep(s());
    EXPECT_EQ(s().mode, 1);
    host::displayedPicture(after, w, h);
    EXPECT_NE(before, after);
    freeFonts();
}

TEST_F(Launcher, AStatusLineThatChangesIsDrawnOnEveryBuffer) {
    // Without a disc the disc state writes "No Disc" every frame, over the message of a
    // start that failed: both buffers must end up showing the same text.
    ASSERT_EQ(loadAsciiFont("systemfont"), 0);
    // Turning on disc control starts the disc state that writes the status line each frame.
    setting->disc_control = 1;
    clearEntries();
    setEntry(1, PAD_CIRCLE, {"mass:/none.elf"});
    launcherInit(s());
    for (int pass = 0; pass < 5; ++pass) launcherStep(s());
    std::vector<uint32_t> settled, after;
    int w = 0, h = 0;
    host::displayedPicture(settled, w, h);
    tap(PAD_CIRCLE, 12);
    for (int pass = 0; pass < 8; ++pass) launcherStep(s());
    EXPECT_EQ(std::string(statusLine), "No Disc");
    EXPECT_FALSE(needRedraw());
    host::displayedPicture(after, w, h);
    // The not-found message appeared and was overwritten by "No Disc", which the settled picture
    // already showed, so an equal picture means that no buffer kept the old message once drawing
    // stopped.
    EXPECT_EQ(settled, after);
    freeFonts();
}

}  // namespace
}  // namespace koru
