// Video-mode table: the 32 mode records, the built-in lines they are reset from, the
// `gsreg%d` text form, and the field-list splitter shared by every list-valued setting.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

constexpr int kVideoModes = 32;        // record 0 is the automatic choice
constexpr int kBuiltInModes = 31;      // records 1 to 31
constexpr int kModeFields = 17;        // columns of a gsreg line

struct VideoMode {
    char name[64];
    uint8_t defined;       // a usable record
    uint8_t magX;
    uint8_t magY;
    uint8_t psm;           // frame-buffer pixel format code (GS_PSM_*)
    uint8_t dither;
    uint8_t interlace;
    uint8_t ffmode;        // 0 field, 1 frame
    uint8_t vmode;         // output mode number
    uint8_t vesa;
    uint8_t doubleBuffer;
    uint8_t zpsm;          // depth-buffer format code
    uint8_t reserved;      // keeps the record free of padding
    uint16_t offsetX;      // horizontal centre of the picture
    uint16_t offsetY;
    uint16_t width, height;
    uint16_t fullWidth, fullHeight;
};
static_assert(sizeof(VideoMode) == 88);

extern VideoMode videoModes[kVideoModes];

// The built-in line of mode 1..31 (null otherwise).
const char* builtInModeLine(int mode);

// Rebuilds records 1..31 from the built-in lines (and clears record 0, whose output mode
// follows the ROM region). Started as PCSX_BOOT, modes 1 to 3 are 480 lines high.
void resetVideoModes();

// Fills record `mode` (0..31) from a gsreg line. Returns 1 when the record is defined, 0
// when the line leaves it undefined (not 17 fields, empty name, zero width or height, a
// colour-depth index outside 0..4), -1 for a mode number outside 0..31.
int parseMode(int mode, const char* text);

// Writes the gsreg line of a defined record into out (size bytes, terminated). Returns the
// length, or -1 when the record is undefined or the mode number is out of range.
int formatMode(int mode, char* out, int size);

// ---- Field lists ----

constexpr int kMaxFields = 32;
constexpr int kFieldText = 512;        // 511 characters and the terminator

struct Fields {
    char text[kMaxFields][kFieldText];   // quoted fields
    int64_t number[kMaxFields];          // unquoted fields (decimal, 0x hexadecimal, 0 octal)
};

// Splits one value into at most 32 comma-separated fields. A field that begins with '"' is
// a text up to the next lone '"' ("" stands for one quote); any other field is an integer
// with base prefix, and the rest of it up to the next ',' is skipped. The value ends at its
// first line feed. Texts longer than 511 characters are cut. Returns the number of fields.
int parseFields(const char* value, Fields& fields);
// Appends `text` in double quotes at out[at], doubling any quote inside so that
// parseFields reads it back; cut to fit `size` and always terminated.
void appendQuoted(char* out, size_t size, size_t& at, const char* text);

}  // namespace koru
