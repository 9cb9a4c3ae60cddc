// The content test: a file's type from its first bytes, as an ordered table of tests, and
// the type groups.
#include "core/filetype.h"

#include "core/bytes.h"

#include <cstring>
#include <initializer_list>
#include <span>

namespace koru {

namespace {

// One name per type code. FT_ICO and FT_ICO2 both read "ICO", and GZ and 7Z are padded to three
// characters with a space.
struct TypeName {
    int type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {FT_ELF, "ELF"}, {FT_JPG, "JPG"}, {FT_PNG, "PNG"}, {FT_GIF, "GIF"}, {FT_BMP, "BMP"}, {FT_ICO, "ICO"},
    {FT_PS1, "PS1"}, {FT_ICO2, "ICO"}, {FT_MP3, "MP3"}, {FT_AAC, "AAC"}, {FT_AC3, "AC3"}, {FT_WAV, "WAV"},
    {FT_TXT, "TXT"}, {FT_ZIP, "ZIP"}, {FT_RAR, "RAR"}, {FT_LZH, "LZH"}, {FT_TEK, "TEK"}, {FT_GZ, "GZ "},
    {FT_7Z, "7Z "}, {FT_AVI, "AVI"}, {FT_MPG, "MPG"}, {FT_MP4, "MP4"}, {FT_FNT, "FNT"}, {FT_XML, "XML"},
    {FT_HTM, "HTM"}, {FT_MID, "MID"}, {FT_EXE, "EXE"}, {FT_PBP, "PBP"}, {FT_NES, "NES"}, {FT_NSF, "NSF"},
};

// The data under test: its bytes and the length of the whole file.
struct Probe {
    std::span<const uint8_t> d;
    // Length of the whole file, which can exceed d.size() when only the start of the file is
    // loaded.
    size_t total;
    size_t size() const { return d.size(); }
    // Checks bounds before comparing. The pattern's length comes from strlen, so a pattern cannot
    // contain a zero byte.
    bool has(size_t at, const char* text) const {
        const size_t n = std::strlen(text);
        return at + n <= d.size() && std::memcmp(d.data() + at, text, n) == 0;
    }
    // The range is inclusive; an index past the loaded bytes makes the test false.
    bool zero(size_t from, size_t to) const {   // bytes [from, to] all zero
        for (size_t i = from; i <= to; ++i)
            if (i >= d.size() || d[i] != 0) return false;
        return true;
    }
    // Returns 0 past the end, which is why the tests can read fixed offsets after checking only a
    // minimum size.
    unsigned at(size_t i) const { return i < d.size() ? d[i] : 0; }
};

bool isJpg(const Probe& p) { return p.size() >= 32 && p.at(0) == 0xFF && p.at(1) == 0xD8 && p.at(2) == 0xFF; }
bool isPng(const Probe& p) { return p.size() > 15 && p.has(0, "\x89PNG\r\n"); }
bool isGif(const Probe& p) { return p.size() > 7 && p.has(0, "GIF8") && (p.at(4) == '7' || p.at(4) == '9'); }
bool isBmp(const Probe& p) { return p.size() >= 14 && p.has(0, "BM") && p.zero(6, 9); }
bool isIcon(const Probe& p) {
    return p.size() > 19 && p.at(0) == 0 && p.at(1) == 0 && p.at(2) == 1 && p.at(3) == 0 && p.at(4) < 16 &&
           p.zero(5, 7) && p.zero(9, 11);
}
bool isPs1(const Probe& p) {
    return p.size() > 255 && p.has(0, "SC") && p.at(2) >= 0x11 && p.at(2) <= 0x1F && p.at(3) >= 1 && p.at(3) <= 15;
}
bool isElf(const Probe& p) { return p.size() >= 64 && p.has(0, "\x7F" "ELF") && p.at(4) == 1 && p.at(5) == 1; }
bool isRar(const Probe& p) { return p.size() > 5 && p.has(0, "Rar!\x1A\x07"); }
bool isZip(const Probe& p) { return p.size() > 3 && p.has(0, "PK\x03\x04"); }
// The LZH method tag sits at offsets 2 to 6, for example "-lh5-".
bool isLzh(const Probe& p) { return p.size() > 7 && p.has(2, "-lh") && p.at(6) == '-'; }
bool isGz(const Probe& p) { return p.size() > 3 && p.at(0) == 0x1F && p.at(1) == 0x8B; }
bool isTek(const Probe& p) {
    return p.size() > 23 && p.at(1) == 0xFF && p.at(2) == 0xFF && p.at(3) == 0xFF && p.at(4) == 1 && p.zero(5, 7) &&
           p.has(8, "OSASKCMP");
}
bool isMid(const Probe& p) { return p.size() > 23 && p.has(0, "MThd"); }
bool isWav(const Probe& p) {
    if (p.size() > 43 && p.has(0, "RIFF") && p.has(8, "WAVE")) return true;
    // A second WAV form without a RIFF header: '<' at offset 28 with offsets 29 to 31 zero, some
    // nonzero byte in offsets 12 to 15, and bytes 24 and 25 not both zero.
    return p.size() >= 32 && p.at(28) == '<' && p.zero(29, 31) && !p.zero(12, 15) && !(p.at(24) == 0 && p.at(25) == 0);
}
bool isMp3(const Probe& p) {
    if (p.size() < 64) return false;
    // Frame-sync check: byte 1 above 0xDF has its top three bits set, bits 1 and 2 of byte 1 are
    // not both clear, byte 2 is below 0xF0, and bits 2 and 3 of byte 2 are not both set.
    if (p.at(0) == 0xFF && p.at(1) > 0xDF && (p.at(1) & 0x06) && p.at(2) < 0xF0 && (p.at(2) & 0x0C) != 0x0C)
        return true;
    return p.has(0, "ID3") || (p.has(0, "FLV") && p.at(3) == 1);
}
bool isAac(const Probe& p) { return p.size() >= 64 && (p.has(4, "ftypM4A ") || p.has(4, "ftypmp42")); }
bool isAc3(const Probe& p) {
    return p.size() >= 64 && p.at(0) == 0x0B && p.at(1) == 0x77 && p.at(4) == 0x14 && p.at(5) == ' ' &&
           p.at(6) == 'C' && p.at(7) == 0xFE;
}
bool isAvi(const Probe& p) { return p.size() >= 64 && p.has(0, "RIFF") && p.has(8, "AVI "); }
bool isMpg(const Probe& p) { return p.size() >= 64 && p.zero(0, 1) && p.at(2) == 1 && p.at(3) == 0xBA; }
bool isMp4(const Probe& p) { return p.size() >= 64 && p.has(4, "ftyp"); }
bool isFont(const Probe& p) { return p.size() > 19 && (p.has(0, "FONTX2") || (p.has(0, "FON") && p.at(3) == 1)); }
bool isHtml(const Probe& p) {
    if (p.size() >= 32 && p.has(0, "<!DO") && (p.has(10, "HTML") || p.has(10, "html"))) return true;
    return p.size() >= 12 && (p.has(0, "<html") || p.has(0, "<HTML"));
}
bool isXml(const Probe& p) { return p.size() >= 32 && (p.has(0, "<?xml ") || p.has(1, "<?xml ")); }
bool isRasterFont(const Probe& p) {
    // The 32-bit value at offset 2 must equal the whole file's length; requiring more than 79
    // bytes keeps that read inside the loaded bytes.
    return p.size() > 79 && p.at(0) == 0 && (p.at(1) == 2 || p.at(1) == 3) && p.at(5) == 0 &&
           le32(p.d.data() + 2) == p.total;
}
bool isExe(const Probe& p) { return p.size() >= 32 && p.has(0, "MZ"); }
bool isNes(const Probe& p) { return p.size() > 15 && p.has(0, "NES\x1A"); }
bool isNsf(const Probe& p) {
    return (p.size() >= 128 && p.has(0, "NESM\x1A")) || (p.size() >= 64 && p.has(0, "NSFE") && p.at(7) == 0);
}
bool isPbp(const Probe& p) {
    if (p.size() <= 15 || p.at(0) != 0 || !p.has(1, "PBP")) return false;
    // The offset comes from the file itself; has() checks the four signature bytes against the
    // loaded length, so a large offset fails the test.
    const uint32_t offset = le32(p.d.data() + 12);
    return offset < p.size() && p.has(offset, "\x89PNG");
}

// Order in the table matters: isAac runs before isMp4, so "ftypM4A " at offset 4 is AAC even
// though it also holds "ftyp". FT_FNT has two tests.
struct ContentTest {
    int type;
    bool (*test)(const Probe&);
};
// In this order; the first match wins (so "GIF88a" falls through to text).
constexpr ContentTest kContentTests[] = {
    {FT_JPG, isJpg}, {FT_PNG, isPng}, {FT_GIF, isGif}, {FT_BMP, isBmp}, {FT_ICO, isIcon}, {FT_PS1, isPs1},
    {FT_ELF, isElf}, {FT_RAR, isRar}, {FT_ZIP, isZip}, {FT_LZH, isLzh}, {FT_GZ, isGz}, {FT_TEK, isTek},
    {FT_MID, isMid}, {FT_WAV, isWav}, {FT_MP3, isMp3}, {FT_AAC, isAac}, {FT_AC3, isAc3}, {FT_AVI, isAvi},
    {FT_MPG, isMpg}, {FT_MP4, isMp4}, {FT_FNT, isFont}, {FT_HTM, isHtml}, {FT_XML, isXml}, {FT_FNT, isRasterFont},
    {FT_EXE, isExe}, {FT_NES, isNes}, {FT_NSF, isNsf}, {FT_PBP, isPbp},
};

// Membership test behind the group functions, which return 1 or 0 through the bool.
bool inList(int type, std::initializer_list<int> list) {
    for (int t : list)
        if (t == type) return true;
    return false;
}

}  // namespace

// Linear search; 6 and other codes absent from kTypeNames give null.
const char* fileTypeName(int type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return t.name;
    return nullptr;
}

int formatcheck(const uint8_t* data, size_t size, size_t total) {
    // Null data is tested as empty. Every test needs some minimum length, so empty input comes out
    // as FT_TXT.
    if (!data) size = 0;
    // When total is 0, the loaded length stands for the whole file.
    const Probe probe{std::span<const uint8_t>(data, size), total ? total : size};
    for (const ContentTest& t : kContentTests)
        if (t.test(probe)) return t.type;
    return FT_TXT;
}

int isImageType(int type) { return inList(type, {FT_JPG, FT_BMP, FT_GIF, FT_PNG, FT_ICO, FT_PS1, FT_ICO2, FT_PBP}); }
int isAudioType(int type) { return inList(type, {FT_WAV, FT_MP3, FT_AC3, FT_AAC}); }
int isVideoType(int type) { return inList(type, {FT_MPG, FT_AVI, FT_MP4}); }
int isArchiveType(int type) { return inList(type, {FT_ZIP}); }
int isMusicProgramType(int type) { return inList(type, {FT_NES, FT_NSF}); }

// The loaded length also serves as the whole file's length here.
int isImageData(const uint8_t* data, size_t length) { return isImageType(formatcheck(data, length)); }

}  // namespace koru
