// The viewer shell: the content test in its order with its length limits, the file form of
// it, the viewer allocator, and opening files (through the dispatcher too).
#include "viewer/viewer.h"

#include "core/bytes.h"
#include "core/boot.h"
#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "launcher/booting.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "device/drivers.h"
#include "tests/support/host_fixture.h"
#include "tests/viewer/screen_fixture.h"
#include "viewer/text.h"

#include <gtest/gtest.h>

#include <string>

namespace koru {
namespace {

// Pads with NUL bytes up to size; a longer start is cut to size.
std::string padded(std::string start, size_t size) {
    start.resize(size, '\0');
    return start;
}

// A literal with its NUL bytes.
template <size_t N>
std::string raw(const char (&s)[N]) {
    // N − 1 drops the literal's closing NUL but keeps NUL bytes inside it, which the const char*
    // constructor would stop at.
    return std::string(s, N - 1);
}

int check(const std::string& s) { return formatcheck(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// 44 bytes with "RIFF" at 0 and "WAVE" at 8; the same header in 43 bytes is text.
std::string wavRiff() {
    std::string s = padded("RIFF", 44);
    std::memcpy(s.data() + 8, "WAVE", 4);
    return s;
}

std::string rasterFont(size_t size) {
    // The length field at byte 2 is written little-endian as the data's total size.
    std::string s = padded(std::string("\x00\x03", 2), size);
    putLe32(reinterpret_cast<uint8_t*>(s.data()) + 2, static_cast<uint32_t>(size));
    return s;
}

std::string pbp(const char* embedded) {
    // Byte 12 holds 16, the offset at which the four embedded bytes are copied.
    std::string s = padded(std::string("\0PBP", 4), 20);
    s[12] = 16;
    std::memcpy(s.data() + 16, embedded, 4);
    return s;
}

TEST(FormatCheck, OneSamplePerTypeAndTheShortestLength) {
    struct {
        const char* what;
        std::string data;   // the shortest data of the type; one byte less is not the type
        int type;
    } cases[] = {
        {"JPEG", padded("\xFF\xD8\xFF", 32), FT_JPG},
        {"PNG", padded("\x89PNG\r\n", 16), FT_PNG},
        {"GIF87a", padded("GIF87a", 8), FT_GIF},
        {"GIF89a", padded("GIF89a", 8), FT_GIF},
        {"BMP", padded("BM", 14), FT_BMP},
        {"PS2 icon", padded(std::string("\0\0\1\0\5", 5), 20), FT_ICO},
        {"PS1 save", padded("SC\x11\x01", 256), FT_PS1},
        {"ELF", padded("\x7F" "ELF\x01\x01", 64), FT_ELF},
        {"RAR", padded("Rar!\x1A\x07", 6), FT_RAR},
        {"ZIP", padded("PK\x03\x04", 4), FT_ZIP},
        {"LZH", padded("xx-lh5-", 8), FT_LZH},
        {"gzip", padded("\x1F\x8B\x08", 4), FT_GZ},
        {"tek", padded(std::string("\x89\xFF\xFF\xFF\x01\0\0\0OSASKCMP", 16), 24), FT_TEK},
        {"MIDI", padded("MThd", 24), FT_MID},
        {"WAV", wavRiff(), FT_WAV},
        {"MP3 frame", padded("\xFF\xFB\x90", 64), FT_MP3},
        {"MP3 ID3", padded("ID3", 64), FT_MP3},
        {"FLV", padded("FLV\x01", 64), FT_MP3},
        {"AAC", padded(raw("\0\0\0\0ftypM4A "), 64), FT_AAC},
        {"AC3", padded(raw("\x0B\x77\0\0\x14 C\xFE"), 64), FT_AC3},
        {"AVI", padded(raw("RIFF\0\0\0\0AVI "), 64), FT_AVI},
        {"MPEG", padded(std::string("\0\0\1\xBA", 4), 64), FT_MPG},
        {"MP4", padded(raw("\0\0\0\0ftypisom"), 64), FT_MP4},
        {"FONTX2", padded("FONTX2", 20), FT_FNT},
        {"HTML doctype", padded("<!DOCTYPE HTML>", 32), FT_HTM},
        {"HTML tag", padded("<html>", 12), FT_HTM},
        {"XML", padded("<?xml version", 32), FT_XML},
        {"XML after one byte", padded(" <?xml version", 32), FT_XML},
        {"Windows raster font", rasterFont(80), FT_FNT},
        {"DOS program", padded("MZ", 32), FT_EXE},
        {"NES", padded("NES\x1A", 16), FT_NES},
        {"NSF", padded("NESM\x1A", 128), FT_NSF},
        {"NSFE", padded("NSFE", 64), FT_NSF},
        {"PBP", pbp("\x89PNG"), FT_PBP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.data), c.type);
        // The same data one byte shorter must not be taken for that type.
        const std::string shorter = c.data.substr(0, c.data.size() - 1);
        if (c.type == FT_FNT && c.data[0] == 0) continue;   // the raster font's length is in it
        EXPECT_NE(check(shorter), c.type);
    }
}

// The checks run in an order; near misses of one type must fall through to text or another type
// rather than match it.
TEST(FormatCheck, OrderAndNearMisses) {
    struct {
        const char* what;
        std::string data;
        int type;
    } cases[] = {
        {"empty data is text", "", FT_TXT},
        {"GIF88a is text", padded("GIF88a", 16), FT_TXT},
        {"a PBP without a PNG is text", pbp("\x89PNX"), FT_TXT},
        {"a 64-bit ELF is not a program", padded("\x7F" "ELF\x02\x01", 64), FT_TXT},
        {"a BMP with bytes 6 to 9 set", padded(raw("BM\0\0\0\0\1"), 14), FT_TXT},
        {"an AAC brand is not MP4", padded(raw("\0\0\0\0ftypmp42"), 64), FT_AAC},
        {"a RIFF WAVE of 43 bytes is not WAV", padded(raw("RIFF\0\0\0\0WAVE"), 43), FT_TXT},
        {"a raster font of another length", padded(std::string("\x00\x02\x10\x00\x00\x00", 6), 100), FT_TXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.data), c.type);
    }
    // Names are three characters wide, so "GZ" carries a trailing space.
    EXPECT_STREQ(fileTypeName(FT_GZ), "GZ ");
    // Type 6 has no name and gives nullptr.
    EXPECT_EQ(fileTypeName(6), nullptr);
    EXPECT_EQ(isImageData(reinterpret_cast<const uint8_t*>("GIF89a.."), 8), 1);
    for (int t : {2, 5, 4, 3, 7, 8, 9, 29}) EXPECT_EQ(isImageType(t), 1) << t;
    EXPECT_EQ(isImageType(FT_TXT), 0);
    EXPECT_EQ(isMusicProgramType(FT_NSF), 1);
    EXPECT_EQ(isArchiveType(FT_ZIP), 1);
}

class ViewerFiles : public test::ViewerScreenFixture {
protected:
    // Queues the button to leave the text viewer after a few frames.
    static void leaveSoon() {
        // Three idle frames, a Triangle frame to leave the text view, and a release frame after
        // it.
        host::queuePads(0, 0, 3);
        host::queuePads(0, PAD_TRIANGLE, 1);
        host::queuePads(0, 0, 1);
    }
};

TEST_F(ViewerFiles, FormatCheckFile) {
    // Files written under "mass/" on the host are opened through "mass:/".
    writeHostFile("mass/A.GIF", padded("GIF89a", 2000));
    writeHostFile("mass/EMPTY.TXT", "");
    writeHostFile("mass/FONT.FNT", rasterFont(3000));   // its length is beyond the bytes tested
    writeHostFile("mass/LATE.PBP", padded(std::string("\0PBP\0\0\0\0\0\0\0\0\x00\x08\0\0", 16), 3000));
    EXPECT_EQ(formatcheckfile("mass:/A.GIF"), FT_GIF);
    EXPECT_EQ(formatcheckfile("mass:/EMPTY.TXT"), FT_TXT);
    EXPECT_EQ(formatcheckfile("mass:/FONT.FNT"), FT_FNT);
    EXPECT_EQ(formatcheckfile("mass:/LATE.PBP"), FT_TXT);   // its PNG lies beyond the start read
    // A file that cannot be opened gives −1, and isImageFile gives 0 for it.
    EXPECT_EQ(formatcheckfile("mass:/NONE"), -1);
    EXPECT_EQ(isImageFile("mass:/A.GIF"), 1);
    EXPECT_EQ(isImageFile("mass:/NONE"), 0);
}

TEST_F(ViewerFiles, AllocatorRefusesHugeRequestsAndGrowsLargeOnes) {
    host::clearLog();
    // 0x1C00001 is 29360129, the decimal size the log shows.
    EXPECT_EQ(viewerMalloc(0x1C00001), nullptr);
    EXPECT_NE(log().find("viewer: malloc failed (ofs: 00000000, size: 29360129)\n"), std::string::npos);
    void* big = viewerMalloc(0x80000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(viewerLiveBlocks(), 1);
    // Growing the block logs the realloc, and the count stays at one live block.
    void* bigger = viewerRealloc(big, 0x100000);
    ASSERT_NE(bigger, nullptr);
    EXPECT_NE(log().find("viewer: realloc valid"), std::string::npos);
    viewerFree(bigger);
    // Freeing nullptr only logs a failure; the live count is unchanged.
    viewerFree(nullptr);
    EXPECT_NE(log().find("viewer: free failed (ofs: 00000000)\n"), std::string::npos);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

TEST_F(ViewerFiles, OpensFilesInTheTextViewer) {
    writeHostFile("mass/EMPTY.TXT", "");
    writeHostFile("mass/SJIS.TXT", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n");
    writeHostFile("mass/SONG.MP3", padded("ID3", 100));
    struct {
        const char* what;
        const char* path;
        int mode;
        int result;
        const char* logged;
    } cases[] = {
        {"an empty file is text", "mass:/EMPTY.TXT", VIEW_NORMAL, VIEW_DONE, "viewer: filetype: TXT\n"},
        {"Shift-JIS text", "mass:/SJIS.TXT", VIEW_NORMAL, VIEW_DONE, "textdetect:2 "},
        {"images only: text is not shown", "mass:/SJIS.TXT", VIEW_IMAGES_ONLY, VIEW_NOT_SHOWN, "viewer: filetype: TXT"},
        {"audio returns at once", "mass:/SONG.MP3", VIEW_NORMAL, VIEW_DONE, "viewer: no audio player\n"},
        {"a missing file", "mass:/NONE.TXT", VIEW_NORMAL, VIEW_NOT_SHOWN, "viewer: file: mass:/NONE.TXT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::clearLog();
        // The leave buttons are queued only when the text viewer is expected to run.
        if (c.result == VIEW_DONE) leaveSoon();
        EXPECT_EQ(viewFile(c.mode, c.path), c.result);
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        EXPECT_EQ(viewerLiveBlocks(), 0);
        // Idle frames, three vblanks and a read, so queued presses from one case do not carry into
        // the next.
        host::queuePads(0, 0, 2);
        for (int i = 0; i < 3; ++i) platform::waitVblank();
        readPads();
    }
}

TEST_F(ViewerFiles, OutOfMemoryIsMinusTwo) {
    writeHostFile("mass/A.TXT", "text");
    requestUsbMassDriver();   // the USB drivers load first: their unpacking allocates too
    // From here allocations fail, so viewFile must report VIEW_NO_MEMORY and leave no block live.
    host::failAllocation(1);
    EXPECT_EQ(viewFile(VIEW_NORMAL, "mass:/A.TXT"), VIEW_NO_MEMORY);
    host::failAllocation(0);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

TEST_F(ViewerFiles, GzipDataOpensUnpackedAndDamagedDataAsItIs) {
    // "hello" packed by gzip -9.
    const std::string gz("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\xCB\x48\xCD\xC9\xC9\x07\x00\x86\xA6\x10\x36\x05\0\0\0",
                         25);
    host::clearLog();
    leaveSoon();
    EXPECT_EQ(viewBuffer(VIEW_NORMAL, "hello.gz", reinterpret_cast<const uint8_t*>(gz.data()), gz.size()), VIEW_DONE);
    EXPECT_NE(log().find("viewer: decoded gzip compression"), std::string::npos);
    EXPECT_EQ(viewerLiveBlocks(), 0);

    // Twenty of the 25 bytes: the stream stops inside its data, so decoding fails and the data is
    // viewed packed, typed as GZ.
    const std::string cut = gz.substr(0, 20);   // the stream stops inside its data
    host::clearLog();
    leaveSoon();
    EXPECT_EQ(viewBuffer(VIEW_NORMAL, "cut.gz", reinterpret_cast<const uint8_t*>(cut.data()), cut.size()), VIEW_DONE);
    EXPECT_NE(log().find("viewer: gzip auto decode failed"), std::string::npos);
    EXPECT_NE(log().find("viewer: filetype: GZ \n"), std::string::npos);
    EXPECT_EQ(viewerLiveBlocks(), 0);
}

TEST_F(ViewerFiles, DispatcherOpensFilesThatAreNotPrograms) {
    // booting reads the settings, so they are allocated and given their defaults first, then freed
    // at the end.
    ASSERT_EQ(allocSettings(), 0);
    initDefaults();
    writeHostFile("mass/DIR/README.TXT", "Read me.\r\n");
    host::clearLog();
    leaveSoon();
    // Cleared so that the check below sees only what booting writes.
    statusLine[0] = 0;
    booting("mass:/DIR/README.TXT");
    EXPECT_NE(log().find("viewer: file: mass:/DIR/README.TXT\n"), std::string::npos);
    EXPECT_STREQ(statusLine, "");

    // With anyregist 0 the same file no longer reaches the viewer, and booting reports it not
    // found instead.
    setting->anyregist = 0;
    host::clearLog();
    booting("mass:/DIR/README.TXT");
    EXPECT_EQ(log().find("viewer: file:"), std::string::npos);
    EXPECT_STREQ(statusLine, "mass:/DIR/README.TXT is Not Found.");
    freeSettings();
}

}  // namespace
}  // namespace koru
