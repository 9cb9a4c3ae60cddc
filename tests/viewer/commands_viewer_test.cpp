// `koru detect` and `koru text` run as the program: a line per file (or JSON), and a file
// as the text viewer shows it, back in UTF-8.
#include "tests/support/host_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koru {
namespace {

class ViewerCommands : public test::HostFixture {
protected:
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return test::runKoru(args);
    }
};

// "こんにちは" and "世界" in Shift-JIS, EUC-JP and UTF-8.
const char kSjis[] = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n\x90\xA2\x8A\x45\tx\x1B\r\n";
const char kEuc[] = "\xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF\n\xC0\xA4\xB3\xA6\tx\x1B\n";
const char kUtf8[] = "\xEF\xBB\xBF\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\r\xE4\xB8\x96\xE7\x95\x8C\tx\x1B\r";

TEST_F(ViewerCommands, DetectNamesTypeAndCharacterSet) {
    writeHostFile("mass/SJIS.TXT", kSjis);
    writeHostFile("mass/A.GIF", std::string("GIF89a") + std::string(40, '\0'));
    auto r = koru({"detect", "mass:/SJIS.TXT", "mass:/A.GIF", "mass:/NONE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("mass:/SJIS.TXT: TXT SJIS\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mass:/A.GIF: GIF"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("mass:/NONE: cannot be opened"), std::string::npos) << r.err;

    r = koru({"detect", "--json", "mass:/SJIS.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"path\":\"mass:/SJIS.TXT\",\"type\":14,\"viewer_type\":14,\"type_name\":\"TXT\",\"charset\":2,"
              "\"charset_name\":\"SJIS\"}\n");
}

TEST_F(ViewerCommands, TextPrintsUtf8AsTheViewerShowsIt) {
    writeHostFile("mass/SJIS.TXT", kSjis);
    writeHostFile("mass/EUC.TXT", kEuc);
    writeHostFile("mass/UTF8.TXT", kUtf8);
    // Tabs are expanded to 8 columns (a double-byte character takes two), ESC shows as '['.
    const std::string expected = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\n"
                                 "\xE4\xB8\x96\xE7\x95\x8C    x[\n";
    for (const char* path : {"mass:/SJIS.TXT", "mass:/EUC.TXT", "mass:/UTF8.TXT"}) {
        SCOPED_TRACE(path);
        const auto r = koru({"text", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    EXPECT_EQ(koru({"text", "mass:/NONE"}).status, 1);
}

// A 1x1 24-bit BMP: a picture the viewer decodes, not text.
std::string tinyBmp() {
    std::string b = "BM";
    auto put32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
    };
    put32(58), put32(0), put32(54);
    put32(40), put32(1), put32(1);
    b += std::string("\x01\x00\x18\x00", 4);
    put32(0), put32(4), put32(2835), put32(2835), put32(0), put32(0);
    b += std::string("\x10\x20\x30\x00", 4);
    return b;
}

// A picture reaches the terminal only when asked for: its bytes are not text.
TEST_F(ViewerCommands, TextRefusesPicturesUnlessForced) {
    writeHostFile("mass/PIC.BMP", tinyBmp());
    auto r = koru({"text", "mass:/PIC.BMP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("koru text: mass:/PIC.BMP: not text: the viewer opens it as BMP (give --force"),
              std::string::npos)
        << r.err;
    r = koru({"text", "--force", "mass:/PIC.BMP"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "BM");
    EXPECT_EQ(koru({"text", "mass:/PIC.BMP", "mass:/PIC.BMP"}).status, 2);
}

TEST_F(ViewerCommands, PackedTextIsUnpackedWithTheDefaultSettings) {
    // "hello" packed by gzip -9: the commands unpack it as the viewer does by default.
    writeHostFile("mass/HELLO.GZ", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\xCB\x48\xCD\xC9\xC9"
                                               "\x07\x00\x86\xA6\x10\x36\x05\0\0\0", 25));
    const auto text = koru({"text", "mass:/HELLO.GZ"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "hello\n");
    const auto detect = koru({"detect", "--json", "mass:/HELLO.GZ"});
    EXPECT_NE(detect.out.find("\"charset_name\":\"ASCII\""), std::string::npos) << detect.out;
}

}  // namespace
}  // namespace koru
