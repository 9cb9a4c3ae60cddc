// Screenshots of the displayed picture and the general BMP writer.
// Log prefixes "screenshot: " and "viewer: ".
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// Bytes a captured picture takes: screen width x picture height x frame-buffer pixel size
// (the picture height is twice the buffer's lines with field rendering). 0 before a mode.
int captureSize(int* width, int* height, int* bytesPerPixel);

// Copies the displayed picture into `dest` (captureSize bytes), rows top to bottom, pixels
// as the frame buffer holds them (red first). With field rendering the two fields' lines
// are interleaved, as the display shows them. Returns the bytes written, or -1.
int captureScreen(void* dest);

// Writes the displayed picture to `path` as a BMP of the frame buffer's depth (16, 24 or
// 32 bits), rows top to bottom. The file is written under a temporary name and put in
// place whole, so a failed write leaves no partial file and no older file of that name
// damaged. Returns 0, or negative (logged "viewer: target open error!" when the file
// cannot be created).
int saveScreenshot(const char* path);

// As saveScreenshot, but never over an existing file: when `path` is taken, "_2", "_3" ...
// (up to kScreenshotNumbers) go before its extension. The name written goes to `written`.
// 0, -17 when every name is taken, or negative as saveScreenshot.
constexpr int kScreenshotNumbers = 99;
int saveNewScreenshot(const char* path, char* written, size_t size);

// The screenshot button: the picture saved as "<screenshotpath>SS_YYYYMMDD-HHMMSS.BMP"
// (a path on "mc:" on the first card that takes it), a number added when that name is
// taken. A picture that cannot be written is said on the status line with its name.
// 0 or negative.
int takeScreenshot();

// General BMP writer. `pixels` rows are packed (width x bits / 8 bytes each) and top to
// bottom; 1, 4 and 8 bits take `palette` (2^bits entries, each a 64-bit value whose low
// bytes are red, green, blue, alpha), 16, 24 and 32 bits take the frame buffer's layout
// (16: red in bits 0-4; 24 and 32: red first). Rows are padded to 4 bytes in the file.
// Returns 0, or negative after removing what was written.
int writeBmp(const void* pixels, int width, int height, int bits, const uint64_t* palette, const char* path);

}  // namespace koru
