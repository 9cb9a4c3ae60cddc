// Video-mode table and the field-list splitter. Log prefix "vmode: ".
#include "settings/videomode.h"

#include "core/boot.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace koru {

// Indexed by mode number 0..31: parseMode writes one record, formatMode reads one, and
// resetVideoModes rebuilds records 1..31 from kBuiltIn.
VideoMode videoModes[kVideoModes];

namespace {

// Built-in modes 1 to 31, in the gsreg text form.
constexpr const char* kBuiltIn[kBuiltInModes] = {
    "\"NTSC\",640,448,720,480,0x02,1914,276,3,0,4,0,1,0,0,1,2",
    "\"PAL\",640,512,720,576,0x03,1950,328,3,0,4,0,1,0,0,1,2",
    "\"480p\",684,448,720,480,0x50,948,276,1,0,4,0,0,0,0,1,2",
    "\"1080i\",1824,1024,1920,1080,0x51,1194,578,0,0,2,1,1,0,0,0,2",
    "\"720p\",1216,684,1280,720,0x52,938,384,0,0,2,1,0,0,0,1,2",
    "\"CFG1 (NTSC , 832x448)\",832,448,940,480,0x02,1914,276,2,0,4,0,1,0,0,1,2",
    "\"CFG2 (PAL  , 832x512)\",832,512,940,576,0x03,1950,328,2,0,4,0,1,0,0,1,2",
    "\"CFG3 (480p , 640x400)\",640,400,720,400,0x50,948,276,1,0,4,0,0,0,0,1,2",
    "\"CFG4 (1080i, 912x512)\",912,512,960,540,0x51,1195,578,1,1,4,0,1,0,0,1,2",
    "\"CFG5 (1080i,1216x684)\",1216,684,1280,720,0x51,1195,578,0,0,2,1,1,0,0,1,2",
    "\"CFG6 (720p , 960x540)\",960,540,960,540,0x52,938,384,0,0,4,0,0,0,0,1,2",
    "\"CFG7 (720p ,1024x576)\",1024,576,1024,576,0x52,938,384,0,0,2,1,0,0,0,1,2",
    "\"DVD NTSC\",640,448,720,480,0x82,1914,276,3,0,4,0,1,0,0,1,2",
    "\"DVD PAL\",640,512,720,576,0x83,1950,328,3,0,4,0,1,0,0,1,2",
    "\"DVD 480p\",684,448,720,480,0xD0,948,276,1,0,4,0,0,0,0,1,2",
    "\"VGA 60Hz\",640,480,640,480,0x1A,920,258,1,0,4,0,0,0,0,1,2",
    "\"VGA 72Hz\",640,480,640,480,0x1B,970,258,1,0,4,0,0,0,0,1,2",
    "\"VGA 75Hz\",640,480,640,480,0x1C,1000,258,1,0,4,0,0,0,0,1,2",
    "\"VGA 85Hz\",640,480,640,480,0x1D,900,258,1,0,4,0,0,0,0,1,2",
    "\"SVGA 56Hz\",800,600,800,600,0x2A,1250,325,1,0,4,0,0,0,0,1,2",
    "\"SVGA 60Hz\",800,600,800,600,0x2B,1265,325,1,0,4,0,0,0,0,1,2",
    "\"SVGA 72Hz\",800,600,800,600,0x2C,1265,325,1,0,4,0,0,0,0,1,2",
    "\"SVGA 75Hz\",800,600,800,600,0x2D,1310,325,1,0,4,0,0,0,0,1,2",
    "\"SVGA 85Hz\",800,600,800,600,0x2E,1300,325,1,0,4,0,0,0,0,1,2",
    "\"XGA 60Hz\",1024,768,1024,768,0x3B,1604,414,1,0,2,1,0,0,0,1,2",
    "\"XGA 70Hz\",1024,768,1024,768,0x3C,778,414,0,0,2,1,0,0,0,1,2",
    "\"XGA 75Hz\",1024,768,1024,768,0x3D,772,414,0,0,2,1,0,0,0,1,2",
    "\"XGA 85Hz\",1024,768,1024,768,0x3E,802,414,0,0,2,1,0,0,0,1,2",
    "\"SXGA 60Hz\",1280,1024,1280,1024,0x4A,990,552,0,0,2,1,0,0,0,0,2",
    "\"SXGA 75Hz\",1280,1024,1280,1024,0x4B,990,552,0,0,2,1,0,0,0,0,2",
    "\"576p\",684,512,720,576,0x53,976,352,1,0,4,0,0,0,0,1,2",
};

// Colour-depth column: index 0..4 is 4, 8, 16, 24, 32 bits per pixel.
constexpr uint8_t kPsmOfIndex[5] = {20, 19, 2, 1, 0};
// Written back through the code's low four bits.
constexpr int kIndexOfPsm[6] = {4, 3, 2, 1, 0, 0};
// Depth-buffer column; index 1 reads as code 6, which writes back as index 2.
constexpr uint8_t kZpsmOfIndex[5] = {2, 6, 2, 1, 0};
// Indexed by the depth code's low two bits: code 1 reads back as index 3 and code 0 as index 4,
// the inverse of kZpsmOfIndex at those two entries.
constexpr int kIndexOfZpsm[4] = {4, 3, 2, 0};

// Integer with base prefix, read from [p, end) like strtol: blanks, sign, "0x" hexadecimal,
// leading zero octal, stops at the first character that is not a digit of the base.
int64_t readInteger(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int base = 10;
    // A leading zero switches to octal, and to hexadecimal only when the 'x' is followed by a hex
    // digit: '0x1A' gives 26, '010' gives 8, and '0xg' reads just the '0' and gives 0.
    if (p < end && *p == '0') {
        base = 8;
        if (p + 2 < end && (p[1] == 'x' || p[1] == 'X')) {
            const char c = p[2];
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
                base = 16;
                p += 2;
            }
        }
    }
    uint64_t value = 0;
    for (; p < end; ++p) {
        int digit;
        const char c = *p;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        // Letters pass the tests above as digits 10 to 15, so this check is what ends a decimal or
        // octal number: '09' in octal stops at the '9' and gives 0.
        if (digit >= base) break;
        // Saturate instead of wrapping, as strtoll does.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            value = UINT64_MAX;
            continue;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    if (negative) return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(value);
    return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

}  // namespace

// ---- Field lists ----

int parseFields(const char* value, Fields& fields) {
    // Zeroing first means every field that is not present reads as 0 or as an empty text.
    std::memset(&fields, 0, sizeof fields);
    if (!value) return 0;
    const char* p = value;
    const char* end = value;
    while (*end && *end != '\n') ++end;

    int count = 0;
    while (p < end && count < kMaxFields) {
        if (*p == '"') {
            // Quoted text; "" stands for one quote.
            char* out = fields.text[count];
            int length = 0;
            ++p;
            bool closed = false;
            while (p < end) {
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        p += 2;
                        // Both copies stop at kFieldText - 1 characters but keep scanning, so a
                        // long text is cut while p still reaches its closing quote.
                        if (length < kFieldText - 1) out[length++] = '"';
                        continue;
                    }
                    ++p;
                    closed = true;
                    break;
                }
                if (length < kFieldText - 1) out[length++] = *p;
                ++p;
            }
            out[length] = 0;
            ++count;
            // Only a comma right after the closing quote lets another field follow.
            if (!closed || p >= end || *p != ',') break;
            ++p;
        } else {
            // An empty field reads as 0 here and still counts: ',5' gives two fields, 0 and 5.
            fields.number[count++] = readInteger(p, end);
            const void* comma = std::memchr(p, ',', static_cast<size_t>(end - p));
            // Without a further comma the list ends; a trailing comma, as in '1,', leaves p at end
            // and still gives one field.
            if (!comma) break;
            p = static_cast<const char*>(comma) + 1;
        }
    }
    return count;
}

// ---- Mode records ----

const char* builtInModeLine(int mode) {
    return mode >= 1 && mode <= kBuiltInModes ? kBuiltIn[mode - 1] : nullptr;
}

int parseMode(int mode, const char* text) {
    if (mode < 0 || mode >= kVideoModes) return -1;
    VideoMode& m = videoModes[mode];
    // Cleared before parsing, so any rejected line leaves the record undefined while its other
    // fields keep their old values.
    m.defined = 0;
    static Fields f;   // 16 KB: kept off the stack
    // Exactly 17 fields are required; an unquoted first field leaves text[0] empty and so the
    // record undefined.
    if (parseFields(text, f) != kModeFields) return 0;
    const int64_t psmIndex = f.number[10];
    const int64_t zIndex = f.number[16];
    // The two table columns are checked before they index kPsmOfIndex and kZpsmOfIndex; the other
    // numbers are only narrowed by the casts below.
    if (psmIndex < 0 || psmIndex > 4 || zIndex < 0 || zIndex > 4) return 0;

    std::memset(m.name, 0, sizeof m.name);
    std::memcpy(m.name, f.text[0], strnlen(f.text[0], sizeof m.name - 1));
    m.width = static_cast<uint16_t>(f.number[1]);
    m.height = static_cast<uint16_t>(f.number[2]);
    m.fullWidth = static_cast<uint16_t>(f.number[3]);
    m.fullHeight = static_cast<uint16_t>(f.number[4]);
    m.vmode = static_cast<uint8_t>(f.number[5]);
    m.offsetX = static_cast<uint16_t>(f.number[6]);
    m.offsetY = static_cast<uint16_t>(f.number[7]);
    m.magX = static_cast<uint8_t>(f.number[8]);
    m.magY = static_cast<uint8_t>(f.number[9]);
    // The index is stored as its code: index 0 becomes 20, and formatMode turns 20 back into index
    // 0 through its low four bits, 4.
    m.psm = kPsmOfIndex[psmIndex];
    m.dither = static_cast<uint8_t>(f.number[11]);
    m.interlace = static_cast<uint8_t>(f.number[12]);
    m.ffmode = static_cast<uint8_t>(f.number[13]);
    m.vesa = static_cast<uint8_t>(f.number[14]);
    m.doubleBuffer = static_cast<uint8_t>(f.number[15]);
    m.zpsm = kZpsmOfIndex[zIndex];
    // The test is made after narrowing, so a width of 65536 becomes 0 and leaves the record
    // undefined.
    m.defined = m.name[0] && m.width && m.height ? 1 : 0;
    return m.defined;
}

void appendQuoted(char* out, size_t size, size_t& at, const char* text) {
    auto put = [&](char c) {
        // A character is stored only while one byte remains for the terminator; later ones are
        // dropped, and at counts only what was stored.
        if (at + 1 < size) out[at++] = c;
    };
    put('"');
    for (const char* p = text; *p; ++p) {
        if (*p == '"') put('"');
        put(*p);
    }
    put('"');
    out[at < size ? at : size - 1] = 0;
}

int formatMode(int mode, char* out, int size) {
    if (mode < 0 || mode >= kVideoModes || !out || size <= 0) return -1;
    const VideoMode& m = videoModes[mode];
    // out must hold at least one byte; an undefined record leaves it an empty string.
    if (!m.defined) {
        out[0] = 0;
        return -1;
    }
    const int psmLow = m.psm & 15;
    const int psmIndex = psmLow < 6 ? kIndexOfPsm[psmLow] : 0;
    const int zIndex = kIndexOfZpsm[m.zpsm & 3];
    // The name is quoted as launcher titles are: a quote inside it is doubled.
    size_t at = 0;
    appendQuoted(out, static_cast<size_t>(size), at, m.name);
    // The numbers follow the quoted name in the space that remains; vmode is written as two
    // upper-case hex digits, so 0x1A comes back as 0x1A and parses to the same value.
    const int n = std::snprintf(out + at, static_cast<size_t>(size) - at, ",%d,%d,%d,%d,0x%02X,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d",
                                m.width, m.height, m.fullWidth, m.fullHeight, m.vmode, m.offsetX,
                                m.offsetY, m.magX, m.magY, psmIndex, m.dither, m.interlace, m.ffmode, m.vesa,
                                m.doubleBuffer, zIndex);
    if (n < 0) return -1;
    const size_t total = at + static_cast<size_t>(n);
    // snprintf returns the length it wanted, so a cut line reports size - 1, the length actually
    // stored: 9 for a 10-byte buffer.
    return total < static_cast<size_t>(size) ? static_cast<int>(total) : size - 1;
}

void resetVideoModes() {
    // Only name, defined, width and height are cleared here; records 1..31 get their other fields
    // from the built-in lines below, while record 0 keeps its own.
    for (VideoMode& m : videoModes) {
        m.name[0] = 0;
        m.defined = 0;
        m.width = m.height = 0;
    }
    for (int i = 0; i < kBuiltInModes; ++i) parseMode(i + 1, kBuiltIn[i]);
    // An emulator's host-side start shows 480 lines in the TV modes.
    if (bootKind == PCSX_BOOT)
        for (int i = 1; i <= 3; ++i) videoModes[i].height = 480;
    // Record 0 receives only an output mode and stays undefined: 'E' gives 3, the code of the PAL
    // line, and any other region 2, the code of the NTSC line.
    videoModes[0].vmode = platform::romRegion() == 'E' ? 3 : 2;
}

}  // namespace koru
