// The viewer shell: the one way every screen shows a file. It loads the file with a
// progress title, unpacks gzip and tek files (autodecode), finds the type from the content
// and hands the bytes to the viewer for that type. Log prefix "viewer: ".
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// ---- File types (the content test) ----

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
// The type of a file from its first 1088 bytes; a gzip file is tested by the start of its
// unpacked data. -1 when the file cannot be opened.
int formatcheckfile(const char* path);

// Type groups: 1 when the type is in the group, else 0.
int isImageType(int type);          // 2, 5, 4, 3, 7, 8, 9, 29
int isAudioType(int type);          // 13, 10, 12, 11
int isVideoType(int type);          // 22, 21, 23
int isArchiveType(int type);        // 15
int isMusicProgramType(int type);   // 30, 31
// The same for a file (0 when it cannot be opened) and for data in memory.
int isImageFile(const char* path);
int isArchiveFile(const char* path);
int isMusicProgramFile(const char* path);
int isImageData(const uint8_t* data, size_t length);

// ---- Showing ----

// Modes.
constexpr int VIEW_NORMAL = 0;
constexpr int VIEW_IMAGES_ONLY = 2;   // a file that is not an image is not shown (-1)
// Results (the image viewer adds its navigation codes).
constexpr int VIEW_DONE = 0;
constexpr int VIEW_NOT_SHOWN = -1;
constexpr int VIEW_NO_MEMORY = -2;

// Loads the file through the device layer and shows it. VIEW_DONE, VIEW_NOT_SHOWN (cannot
// be opened or read, not shown in this mode, handed to the absent thread-file viewer),
// VIEW_NO_MEMORY, or a picture decoder's own negative result; viewProblem tells them apart.
int viewFile(int mode, const char* path);
// The same for data in memory (the caller keeps it); `name` titles the view.
int viewBuffer(int mode, const char* name, const uint8_t* data, size_t size);
// The message number that says why the last viewFile or viewBuffer did not show its file as
// asked (MSG_CAN_NOT_OPEN_THE when it could not be read, MSG_THIS_FILE_ISN_T_32 (not a
// picture in the image-only mode), which
// kind of JPEG is not supported, or that the picture could not be decoded); 0 when shown.
int viewProblem();

// Reads a whole file through the device layer into a viewer block (released with
// viewerFree), drawing the progress title when `progress` is set. 0, VIEW_NOT_SHOWN (cannot
// be opened, or fails or ends early while reading) or VIEW_NO_MEMORY.
int loadViewerFile(const char* path, uint8_t** data, size_t* size, bool progress = true);

// ---- Automatic unpacking ----

// Unpacks tek or gzip data when `autodecode` allows it. Returns 1 with a new viewer block in
// `*out` (the caller frees it), 0 when the data is not packed or unpacking is off, -1 when it
// is packed but could not be unpacked (logged; the packed data is shown).
int viewerUnpack(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize);
// What viewerUnpack would find: FT_TEK, FT_GZ, or 0.
int packedType(const uint8_t* data, size_t size);
// The start of gzip data unpacked into `out` (at most `size` bytes, for the content test;
// the stream may be cut short). The bytes produced, or -1 when it is not gzip data or
// cannot be unpacked.
int unpackStart(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

// ---- Viewer memory ----

// A block from the viewer's counting allocator: requests above 0x1C00000 bytes fail, those
// above 0x7FFFF bytes start as 16 bytes and grow. Null on failure (logged either way).
void* viewerMalloc(size_t size);
// Resizes a block; the new block, or null when it cannot grow (the old block stays valid).
void* viewerRealloc(void* block, size_t size);
// Frees a block of this allocator; null is logged as a failed free.
void viewerFree(void* block);
// Blocks handed out and not yet freed.
int viewerLiveBlocks();

}  // namespace koru
