// The viewer shell: the one way every screen shows a file. It loads the file with a
// progress title, unpacks gzip and tek files (autodecode), finds the type from the content
// and hands the bytes to the viewer for that type. Log prefix "viewer: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/filetype.h"
#include "core/viewer_alloc.h"

namespace koru {

// ---- File types of files (the codes and the test of bytes: core/filetype.h) ----

// The type of a file from its first 1088 bytes; a gzip file is tested by the start of its
// unpacked data. -1 when the file cannot be opened.
int formatcheckfile(const char* path);

// Type groups (core/filetype.h) of a file; 0 when it cannot be opened.
int isImageFile(const char* path);
int isArchiveFile(const char* path);
int isMusicProgramFile(const char* path);

// ---- File kinds ----

struct FileView;       // one file being shown (viewer.cpp)
struct PictureRules;   // how the image viewer decodes a picture kind (image_view.h)

// One row of the viewer's table of file kinds: the type the content test finds (its ordered
// tests in core/filetype are the sniffing; the first match wins) and how the viewer opens
// it. Types without a row are shown as text. A new viewer joins by adding a row.
struct FileKind {
    int type;                        // FT_*
    bool (*open)(FileView& view);    // true when shown; false hands the file to the text view
    const PictureRules* picture;     // picture kinds: the image viewer's rules, else null
};
// The row for `type`, or null.
const FileKind* fileKind(int type);
// Whether a decoder exists for a picture type in this build.
bool imageDecoderBuilt(int type);
// The decoder's name for a picture type ("JPEG", "PNG", "GIF", "BMP", "PS2 icon", "PS1
// icon"), "image" for a type without one.
const char* imageDecoderName(int type);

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

}  // namespace koru
