// Screenshots of the displayed picture and the general BMP writer.
// Log prefixes "screenshot: " and "viewer: ".
#include "display/screenshot.h"

#include "core/errors.h"
#include "core/boot.h"
#include "device/device.h"
#include "core/path.h"
#include "device/fio.h"
#include "display/draw.h"
#include "settings/message.h"
#include "platform/platform.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

namespace koru {

namespace {

// A 14-byte file header and a 40-byte information header; with 16 or 32 bits they are followed by
// three 4-byte channel masks.
constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;
constexpr int kMaskBytes = 12;
constexpr int32_t kPixelsPerMetre = 1440;
// Picture lines read from video memory per band in writeScreenshot.
constexpr int kBandLines = 64;

// Both helpers store little-endian, as every BMP header field is laid out.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// File and information headers, and the masks or palette that follow them.
struct BmpLayout {
    uint8_t head[kFileHeader + kInfoHeader + kMaskBytes];
    int headBytes;       // headers and masks (the palette is written after them)
    uint32_t rowBytes;   // a file row, padded to 4 bytes
};

// 16 and 32 bits keep the frame buffer's order with masks saying so; 24 bits cannot carry
// masks that readers honour, so those rows are written blue first as plain 24-bit data.
bool layoutBmp(BmpLayout& out, int width, int height, int bits, int paletteEntries) {
    // The 0x8000 bound keeps the row and file arithmetic below from overflowing before the 2 GiB
    // file-size check.
    if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000) return false;
    const bool masks = bits == 16 || bits == 32;
    // Rows round up to whole 32-bit words, e.g. width 3 at 24 bits gives 9 bytes padded to 12, and
    // width 640 gives exactly 1920.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 31) / 32 * 4;
    // Pixel data starts after the headers, the masks and the palette, e.g. 66 for a 32-bit picture
    // and 62 for a 1-bit one with two entries.
    const uint32_t dataOffset = static_cast<uint32_t>(kFileHeader + kInfoHeader + (masks ? kMaskBytes : 0) +
                                                      paletteEntries * 4);
    const uint64_t fileSize = dataOffset + rowBytes * static_cast<uint64_t>(height);
    if (fileSize > 0x7FFFFFFF) return false;
    std::memset(out.head, 0, sizeof out.head);
    uint8_t* h = out.head;
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, static_cast<uint32_t>(fileSize));
    put32(h + 10, dataOffset);
    uint8_t* info = h + kFileHeader;
    put32(info, kInfoHeader);
    put32(info + 4, static_cast<uint32_t>(width));
    put32(info + 8, static_cast<uint32_t>(-height));   // negative: rows run top to bottom
    put16(info + 12, 1);                                // planes
    put16(info + 14, static_cast<uint32_t>(bits));
    put32(info + 16, masks ? 3 : 0);                    // BITFIELDS or none
    put32(info + 24, static_cast<uint32_t>(kPixelsPerMetre));
    put32(info + 28, static_cast<uint32_t>(kPixelsPerMetre));
    // headBytes counts only what sits in `head`; callers write palette entries themselves, right
    // after it.
    out.headBytes = kFileHeader + kInfoHeader;
    if (masks) {
        uint8_t* m = h + kFileHeader + kInfoHeader;
        // The masks match the frame buffer's byte order: red in the lowest bits, then green, then
        // blue (5 bits each at 16 bits, 8 bits each at 32).
        const bool wide = bits == 32;
        put32(m, wide ? 0x0000FFu : 0x001Fu);       // red
        put32(m + 4, wide ? 0x00FF00u : 0x03E0u);   // green
        put32(m + 8, wide ? 0xFF0000u : 0x7C00u);   // blue
        out.headBytes += kMaskBytes;
    }
    out.rowBytes = static_cast<uint32_t>(rowBytes);
    return true;
}

// Existence is tested by opening for reading; a name that cannot be opened counts as free.
bool fileExists(const char* path) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return false;
    nclose(h);
    return true;
}

// A file written under a temporary name in the target's folder, put in place whole.
class BmpFile {
public:
    // The target name is kept for finish; the data goes to a sibling file so a failed write never
    // leaves a partial file under the target name.
    explicit BmpFile(const char* path) {
        copyText(target_, sizeof target_, path);
        std::snprintf(temp_, sizeof temp_, "%s", path);
        // Same folder, same length: the extension becomes ".TMP" (".BM_" when it already is).
        const size_t n = std::strlen(temp_);
        // For example "host:/texture.bmp" becomes "host:/texture.TMP", and a target already ending
        // ".TMP" uses ".BM_" so the two names differ.
        const char* ext = n >= 4 && temp_[n - 4] == '.' && std::strcmp(temp_ + n - 3, "TMP") != 0 ? "TMP" : "BM_";
        if (n >= 4 && temp_[n - 4] == '.')
            std::memcpy(temp_ + n - 3, ext, 3);
        else
            copyText(temp_ + n, sizeof temp_ - n, ".TMP");
        // Opening happens here, so callers check open() before writing; a failed open leaves
        // handle_ negative, which every later call treats as not open.
        handle_ = nopen(temp_, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
        if (handle_ < 0) platform::dbgprintf("viewer: target open error!\n");
    }
    // Only reached with an open handle when finish was never called, so an abandoned or failed
    // write leaves no temporary file behind.
    ~BmpFile() {
        if (handle_ >= 0) {
            nclose(handle_);
            nremove(temp_);
        }
    }
    bool open() const { return handle_ >= 0; }
    // After the first short or failed write, ok_ stays false and every later write returns false
    // without touching the file.
    bool write(const void* data, uint32_t size) {
        if (!ok_ || handle_ < 0) return ok_ = false;
        const int n = nwriteChunked(handle_, data, static_cast<int>(size));
        if (n != static_cast<int>(size)) ok_ = false;
        return ok_;
    }
    // Closes and puts the file in place. 0 or negative (the temporary file removed); with
    // `keepOld`, a file that has taken the name meanwhile stays and the result is -17.
    int finish(bool keepOld = false) {
        // Closing comes first so that a failed close also counts as a failed file; the existence
        // test is made only after everything was written.
        if (handle_ < 0) return -1;
        const int closed = nclose(handle_);
        handle_ = -1;
        if (ok_ && closed >= 0 && keepOld && fileExists(target_)) {
            nremove(temp_);
            return ERR_EXIST;
        }
        if (!ok_ || closed < 0 || nreplace(temp_, target_) < 0) {
            nremove(temp_);
            return -5;
        }
        return 0;
    }

private:
    // temp_ is 8 bytes larger than target_ so that appending ".TMP" to a full-length target name
    // still fits.
    char target_[512];
    char temp_[520];
    int handle_ = -1;
    bool ok_ = true;
};

// ---- The displayed picture ----

struct Picture {
    int width, height, bytes;   // height: lines shown (both fields woven)
    bool woven;
};

// With field rendering, the two field buffers each hold half the lines, so the picture is twice
// the screen height.
bool pictureOf(Picture& p) {
    if (screen.width <= 0 || screen.height <= 0) return false;
    p.width = screen.width;
    p.woven = screen.fieldRendering != 0;
    p.height = p.woven ? screen.height * 2 : screen.height;
    p.bytes = screen.pixelBytes;
    return true;
}

// Reads picture lines [first, first + count) into `out`, packed.
void readLines(const Picture& p, int first, int count, uint8_t* out) {
    const size_t row = static_cast<size_t>(p.width) * static_cast<size_t>(p.bytes);
    for (int i = 0; i < count; ++i) {
        const int line = first + i;
        uint32_t address;
        int bufferLine;
        if (p.woven) {
            address = screen.fbAddress[line & 1];
            bufferLine = line >> 1;
        } else {
            // Otherwise lines come from the buffer now shown, or from buffer 0 when there is no
            // double buffering.
            address = screen.fbAddress[screen.doubleBuffer ? screen.shownBuffer : 0];
            bufferLine = line;
        }
        // One line per download, so `out` receives rows packed with no padding between them.
        platform::gsDownload(address, screen.width, screen.psm, 0, bufferLine, p.width, 1, out + row * i);
    }
}

}  // namespace

// ---- Public ----

int captureSize(int* width, int* height, int* bytesPerPixel) {
    // Returns the byte count a captureScreen buffer needs, or 0 with no picture; null output
    // pointers are skipped.
    Picture p{};
    if (!pictureOf(p)) return 0;
    if (width) *width = p.width;
    if (height) *height = p.height;
    if (bytesPerPixel) *bytesPerPixel = p.bytes;
    return p.width * p.height * p.bytes;
}

// `dest` must hold at least captureSize bytes; returns -1 for a null buffer or no picture.
int captureScreen(void* dest) {
    Picture p{};
    if (!dest || !pictureOf(p)) return -1;
    platform::gsFinish();
    readLines(p, 0, p.height, static_cast<uint8_t*>(dest));
    return p.width * p.height * p.bytes;
}

namespace {

// Returns 0 on success, -1 before any file exists, -5 once writing fails, or finish's result.
int writeScreenshot(const char* path, bool keepOld) {
    Picture p{};
    if (!path || !path[0] || !pictureOf(p)) return -1;
    // Pixel bytes map straight to file depths: 2 to 16 bits, 3 to 24, 4 to 32.
    const int bits = p.bytes * 8;
    platform::dbgprintf("screenshot: screen: %dx%d, %dbpp (psm:%d)\n", p.width, p.height, bits, screen.psm);
    BmpLayout layout{};
    if (!layoutBmp(layout, p.width, p.height, bits, 0)) return -1;
    BmpFile file(path);
    if (!file.open()) return -1;
    platform::gsFinish();
    const size_t lineBytes = static_cast<size_t>(p.width) * static_cast<size_t>(p.bytes);
    // A band of 64 lines at a time, each line padded for the file.
    auto* band = static_cast<uint8_t*>(drawMalloc(lineBytes * kBandLines));
    auto* row = static_cast<uint8_t*>(drawMalloc(layout.rowBytes));
    bool ok = band && row && file.write(layout.head, static_cast<uint32_t>(layout.headBytes));
    // Zeroed once: each line rewrites only its first lineBytes, so the row padding stays zero for
    // the whole file.
    if (ok) std::memset(row, 0, layout.rowBytes);
    for (int first = 0; ok && first < p.height; first += kBandLines) {
        // A 480-line picture takes seven full bands and a last one of 32 lines.
        const int count = p.height - first < kBandLines ? p.height - first : kBandLines;
        readLines(p, first, count, band);
        for (int i = 0; i < count && ok; ++i) {
            const uint8_t* src = band + lineBytes * static_cast<size_t>(i);
            // 24-bit rows swap the first and third byte of each pixel; the other depths keep their
            // bytes, which the masks describe.
            if (p.bytes == 3) {
                for (int x = 0; x < p.width; ++x) {
                    row[3 * x] = src[3 * x + 2];
                    row[3 * x + 1] = src[3 * x + 1];
                    row[3 * x + 2] = src[3 * x];
                }
            } else {
                std::memcpy(row, src, lineBytes);
            }
            ok = file.write(row, layout.rowBytes);
        }
    }
    if (band) drawFree(band);
    if (row) drawFree(row);
    // An allocation failure also ends here as -5, since ok starts false without both buffers.
    if (!ok) return -5;   // the file's destructor removes the temporary file
    return file.finish(keepOld);
}

// `path` with "_N" before its extension (N from 2); false when it does not fit.
bool numbered(char* out, size_t size, const char* path, int n) {
    // The dot only counts when it follows the last slash, so "mc0:/SS/A.BMP" with n 2 gives
    // "mc0:/SS/A_2.BMP" and a name without an extension gets "_2" at its end.
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(path, '.');
    if (!dot || (slash && dot < slash)) dot = path + std::strlen(path);
    const int written = std::snprintf(out, size, "%.*s_%d%s", static_cast<int>(dot - path), path, n, dot);
    return written >= 0 && static_cast<size_t>(written) < size;
}

}  // namespace

int saveScreenshot(const char* path) { return writeScreenshot(path, false); }

// Tries the plain name first, then numbered names up to kScreenshotNumbers, and reports the name
// used in `written`.
int saveNewScreenshot(const char* path, char* written, size_t size) {
    if (!path || !path[0] || !written || size == 0) return -1;
    written[0] = 0;
    char name[kPathMax + 8];
    for (int n = 1; n <= kScreenshotNumbers; ++n) {
        if (n == 1)
            copyText(name, sizeof name, path);
        else if (!numbered(name, sizeof name, path, n))
            return -1;
        if (fileExists(name)) continue;
        // keepOld makes finish leave alone any file created under the name while the picture was
        // being written; the next number is tried instead.
        const int rc = writeScreenshot(name, true);
        if (rc == ERR_EXIST) continue;   // taken while the picture was written
        if (rc == 0) copyText(written, size, name);
        return rc;
    }
    // Every allowed name was taken.
    return ERR_EXIST;
}

int takeScreenshot() {
    platform::CdClock clock{};
    platform::cdReadClock(&clock);
    // The clock fields are BCD, e.g. 0x25 reads as 25; the year counts from 2000.
    auto fromBcd = [](uint8_t b) { return (b & 0x0F) + (b >> 4) * 10; };
    char name[kSettingPath + 32];
    std::snprintf(name, sizeof name, "%sSS_%04d%02d%02d-%02d%02d%02d.BMP", setting->screenshotpath,
                  2000 + fromBcd(clock.year), fromBcd(clock.month), fromBcd(clock.day), fromBcd(clock.hour),
                  fromBcd(clock.minute), fromBcd(clock.second));
    char written[sizeof name + 8];
    int rc;
    if (isEitherCardPath(name)) {
        // Either card: the first that takes the file.
        char onCard[sizeof name + 1];
        // The first three characters of the path give way to "mc0:"; onCard is one byte longer
        // because the prefix grows by one.
        std::snprintf(onCard, sizeof onCard, "mc0:%s", name + 3);
        rc = saveNewScreenshot(onCard, written, sizeof written);
        if (rc < 0) {
            // Turns "mc0:" into "mc1:" when the first card failed for any reason.
            onCard[2] = '1';
            rc = saveNewScreenshot(onCard, written, sizeof written);
        }
    } else {
        rc = saveNewScreenshot(name, written, sizeof written);
    }
    // On failure the status line names the attempted path, cut to 480 characters.
    if (rc < 0) std::snprintf(statusLine, sizeof statusLine, "%s (%.480s)", message(MSG_SCREENSHOT_FAILED), name);
    return rc;
}

// `pixels` holds rows packed to whole bytes with no padding, top row first; formats of 8 bits or
// fewer need a palette of 1 << bits entries.
int writeBmp(const void* pixels, int width, int height, int bits, const uint64_t* palette, const char* path) {
    if (!pixels || !path) return -1;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
    const int entries = bits <= 8 ? 1 << bits : 0;
    if (entries && !palette) return -1;
    BmpLayout layout{};
    if (!layoutBmp(layout, width, height, bits, entries)) return -1;
    BmpFile file(path);
    if (!file.open()) return -1;
    bool ok = file.write(layout.head, static_cast<uint32_t>(layout.headBytes));
    for (int i = 0; ok && i < entries; ++i) {
        const uint64_t c = palette[i];
        // Each palette value holds red in its low byte, then green and blue, and its fourth byte
        // goes to the reserved slot; they are written blue first as BMP expects.
        const uint8_t quad[4] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                                 static_cast<uint8_t>(c >> 24)};
        ok = file.write(quad, 4);
    }
    // Source rows are packed to bytes while file rows pad to 4, e.g. 100 pixels at 1 bit are 13
    // source bytes and 16 file bytes.
    const size_t packed = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    auto* row = static_cast<uint8_t*>(drawMalloc(layout.rowBytes));
    if (!row) ok = false;
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (int y = 0; ok && y < height; ++y, src += packed) {
        // Zeroed for every row so padding bytes never carry data from an earlier row.
        std::memset(row, 0, layout.rowBytes);
        if (bits == 24) {
            for (int x = 0; x < width; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        } else {
            std::memcpy(row, src, packed);
        }
        ok = file.write(row, layout.rowBytes);
    }
    if (row) drawFree(row);
    if (!ok) return -5;
    return file.finish();
}

}  // namespace koru
