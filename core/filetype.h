// File types by content: the type codes, the test of a file's first bytes, the type groups.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

enum : int {
    FT_ELF = 1,
    FT_JPG = 2,
    FT_PNG = 3,
    FT_GIF = 4,
    FT_BMP = 5,
    FT_ICO = 7,    // PS2 save icon
    FT_PS1 = 8,    // PS1 save
    FT_ICO2 = 9,   // name only
    FT_MP3 = 10,
    FT_AAC = 11,
    FT_AC3 = 12,
    FT_WAV = 13,
    FT_TXT = 14,   // nothing else matched
    FT_ZIP = 15,
    FT_RAR = 16,
    FT_LZH = 17,
    FT_TEK = 18,
    FT_GZ = 19,
    FT_7Z = 20,    // name only
    FT_AVI = 21,
    FT_MPG = 22,
    FT_MP4 = 23,
    FT_FNT = 24,
    FT_XML = 25,
    FT_HTM = 26,
    FT_MID = 27,
    FT_EXE = 28,
    FT_PBP = 29,
    FT_NES = 30,
    FT_NSF = 31,
};

// The name of a type code ("ELF", "JPG", ..., "GZ ", "7Z "), or null for a code without one.
const char* fileTypeName(int type);

// The type of data in memory by its first bytes (the tests in their fixed order, the first
// match wins; FT_TXT when none matches). `total` is the length of the whole file when `data`
// holds only its start (the Windows raster font test compares it), or 0 for `size`.
int formatcheck(const uint8_t* data, size_t size, size_t total = 0);

// Type groups: 1 when the type is in the group, else 0.
int isImageType(int type);          // 2, 5, 4, 3, 7, 8, 9, 29
int isAudioType(int type);          // 13, 10, 12, 11
int isVideoType(int type);          // 22, 21, 23
int isArchiveType(int type);        // 15
int isMusicProgramType(int type);   // 30, 31
// The same for data in memory.
int isImageData(const uint8_t* data, size_t length);

}  // namespace koru
