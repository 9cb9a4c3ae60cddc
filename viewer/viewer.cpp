// The viewer shell: content test, type groups, loading with progress, unpacking and the
// hand-over to the viewer of each type; the viewer's counting allocator. Log prefix "viewer: ".
#include "viewer/viewer.h"

#include "core/bytes.h"
#include "core/counted_alloc.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/fio.h"
#include "display/draw.h"
#include "settings/message.h"
#include "image/decode.h"
#include "image/png.h"
#include "platform/platform.h"
#include "viewer/image_view.h"
#include "viewer/text.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>

namespace koru {

// ---- Viewer memory ----

namespace {

CountedAllocator g_viewerAlloc{
    "viewer: malloc valid (ofs: %08X, size: %ld) [%d]\n",
    "viewer: malloc failed (ofs: %08X, size: %ld)\n",
    "viewer: free valid (ofs: %08X) [%d]\n",
    "viewer: free failed (ofs: %08X)\n",
    true,
    0x1C00000,
    0x7FFFF,
    0,
};

}  // namespace

void* viewerMalloc(size_t size) {
    platform::dbgprintf("viewer: mallocing size: %ld\r", static_cast<long>(size));
    return countedMalloc(g_viewerAlloc, size);
}

void* viewerRealloc(void* block, size_t size) {
    void* p = size <= g_viewerAlloc.limit ? platform::resize(block, size) : nullptr;
    if (!p) {
        platform::dbgprintf("viewer: realloc failed: (ofs: %08X, size: %d)\n", addressOf(block), static_cast<int>(size));
        return nullptr;
    }
    platform::dbgprintf("viewer: realloc valid (ofs: %08X -> %08X, size: %d)\n", addressOf(block), addressOf(p),
                        static_cast<int>(size));
    return p;
}

void viewerFree(void* block) { countedFree(g_viewerAlloc, block); }

int viewerLiveBlocks() { return g_viewerAlloc.live; }

// ---- Content test ----

namespace {

constexpr size_t kTestBytes = 1088;        // read from a file for the test
constexpr size_t kUnpackedTestBytes = 1152;   // of a gzip file's unpacked start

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
    size_t total;
    size_t size() const { return d.size(); }
    bool has(size_t at, const char* text) const {
        const size_t n = std::strlen(text);
        return at + n <= d.size() && std::memcmp(d.data() + at, text, n) == 0;
    }
    bool zero(size_t from, size_t to) const {   // bytes [from, to] all zero
        for (size_t i = from; i <= to; ++i)
            if (i >= d.size() || d[i] != 0) return false;
        return true;
    }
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
bool isLzh(const Probe& p) { return p.size() > 7 && p.has(2, "-lh") && p.at(6) == '-'; }
bool isGz(const Probe& p) { return p.size() > 3 && p.at(0) == 0x1F && p.at(1) == 0x8B; }
bool isTek(const Probe& p) {
    return p.size() > 23 && p.at(1) == 0xFF && p.at(2) == 0xFF && p.at(3) == 0xFF && p.at(4) == 1 && p.zero(5, 7) &&
           p.has(8, "OSASKCMP");
}
bool isMid(const Probe& p) { return p.size() > 23 && p.has(0, "MThd"); }
bool isWav(const Probe& p) {
    if (p.size() > 43 && p.has(0, "RIFF") && p.has(8, "WAVE")) return true;
    return p.size() >= 32 && p.at(28) == '<' && p.zero(29, 31) && !p.zero(12, 15) && !(p.at(24) == 0 && p.at(25) == 0);
}
bool isMp3(const Probe& p) {
    if (p.size() < 64) return false;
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
    const uint32_t offset = le32(p.d.data() + 12);
    return offset < p.size() && p.has(offset, "\x89PNG");
}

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

bool inList(int type, std::initializer_list<int> list) {
    for (int t : list)
        if (t == type) return true;
    return false;
}

// Closes a device-layer handle when it goes out of scope.
struct HandleGuard {
    int fd;
    ~HandleGuard() {
        if (fd >= 0) nclose(fd);
    }
};

}  // namespace

const char* fileTypeName(int type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return t.name;
    return nullptr;
}

int formatcheck(const uint8_t* data, size_t size, size_t total) {
    if (!data) size = 0;
    const Probe probe{std::span<const uint8_t>(data, size), total ? total : size};
    for (const ContentTest& t : kContentTests)
        if (t.test(probe)) return t.type;
    return FT_TXT;
}

int formatcheckfile(const char* path) {
    const int fd = nopen(path, platform::FIO_O_RDONLY);
    if (fd < 0) return -1;
    HandleGuard guard{fd};
    const int64_t total = nlseek(fd, 0, 2);
    if (total < 0 || nlseek(fd, 0, 0) != 0) return -1;
    uint8_t head[kTestBytes];
    const int got = nread(fd, head, static_cast<int>(kTestBytes));
    if (got < 0) return -1;
    const size_t length = static_cast<size_t>(got);
    if (length > 3 && head[0] == 0x1F && head[1] == 0x8B && (head[2] == 8 || head[2] == 9)) {
        uint8_t unpacked[kUnpackedTestBytes];
        const int produced = unpackStart(head, length, unpacked, sizeof unpacked);
        platform::dbgprintf("formatcheckfile: gzdecode: %d\n",
                            produced < 0 ? -1 : produced - static_cast<int>(kUnpackedTestBytes));
        if (produced >= 0) return formatcheck(unpacked, static_cast<size_t>(produced));
    }
    return formatcheck(head, length, static_cast<size_t>(total));
}

int isImageType(int type) { return inList(type, {FT_JPG, FT_BMP, FT_GIF, FT_PNG, FT_ICO, FT_PS1, FT_ICO2, FT_PBP}); }
int isAudioType(int type) { return inList(type, {FT_WAV, FT_MP3, FT_AC3, FT_AAC}); }
int isVideoType(int type) { return inList(type, {FT_MPG, FT_AVI, FT_MP4}); }
int isArchiveType(int type) { return inList(type, {FT_ZIP}); }
int isMusicProgramType(int type) { return inList(type, {FT_NES, FT_NSF}); }

int isImageFile(const char* path) { return isImageType(formatcheckfile(path)); }
int isArchiveFile(const char* path) { return isArchiveType(formatcheckfile(path)); }
int isMusicProgramFile(const char* path) { return isMusicProgramType(formatcheckfile(path)); }
int isImageData(const uint8_t* data, size_t length) { return isImageType(formatcheck(data, length)); }

// ---- Loading ----

int loadViewerFile(const char* path, uint8_t** data, size_t* size, bool progress) {
    *data = nullptr;
    *size = 0;
    const int fd = nopen(path, platform::FIO_O_RDONLY);
    if (fd < 0) return VIEW_NOT_SHOWN;
    HandleGuard guard{fd};
    const int64_t length = nlseek(fd, 0, 2);
    platform::dbgprintf("viewer: size: %ld\n", static_cast<long>(length));
    if (length < 0 || nlseek(fd, 0, 0) != 0) return VIEW_NOT_SHOWN;
    // One byte more than the file, so an empty file gets a block too.
    auto* buffer = static_cast<uint8_t*>(viewerMalloc(static_cast<size_t>(length) + 1));
    if (!buffer) return VIEW_NO_MEMORY;
    if (progress) drawTitle(message(MSG_LOADING));
    const int start = screen.frameCounter;
    const int rate = frameRate > 0 ? frameRate : 60;
    constexpr int kPiece = 0x8000;
    int64_t done = 0;
    while (done < length) {
        const int want = static_cast<int>(length - done < kPiece ? length - done : kPiece);
        const int got = nread(fd, buffer + done, want);
        if (got <= 0) break;
        done += got;
        if (progress && (screen.frameCounter - start) * 3 >= rate * 2) {
            char title[160];
            std::snprintf(title, sizeof title, "%s ( %3ld%% )", message(MSG_LOADING), static_cast<long>(done * 100 / length));
            drawTitle(title);
        }
    }
    if (done != length) {
        // A file that ends early or fails to read is not shown as if it were whole.
        platform::dbgprintf("viewer: read error at %ld\n", static_cast<long>(done));
        viewerFree(buffer);
        return VIEW_NOT_SHOWN;
    }
    *data = buffer;
    *size = static_cast<size_t>(length);
    return 0;
}

// ---- Showing ----

namespace {

// The audio types reach an entry that returns at once: there is no audio player.
int playAudio(const char*, const uint8_t*, size_t) {
    platform::dbgprintf("viewer: no audio player\n");
    return VIEW_DONE;
}

// Decodes and shows a picture. 0 when it was handled (`*result` is the view's result,
// or the failure the decoder met), IMAGE_REFUSED or IMAGE_NOT_BUILT when it goes to the text
// viewer instead.
int showPicture(int mode, const char* name, int type, const uint8_t* data, size_t size, int* result) {
    DecodedImage image;
    char note[32];
    const int rc = decodeForView(type, data, size, viewPixelSize(), &image, note);
    if (rc == IMAGE_REFUSED || rc == IMAGE_NOT_BUILT) return rc;
    if (rc < 0) {
        *result = rc == IMAGE_NO_MEMORY ? VIEW_NO_MEMORY : rc;
        return 0;
    }
    char title[kPathMax + 48];
    std::snprintf(title, sizeof title, "%s%s", name, note);
    int viewMode = mode == VIEW_IMAGES_ONLY ? IMAGE_BROWSE : 0;
    if (image.animated) viewMode |= IMAGE_ANIMATED;
    const int pixelFrames = image.frames > 1 ? image.frames * 256 + image.kind : image.kind;
    *result = showImage(viewMode, title, image.block, image.width, image.height, pixelFrames);
    viewerFree(image.block);
    return 0;
}

}  // namespace

int viewBuffer(int mode, const char* name, const uint8_t* data, size_t size) {
    if (!name) name = "";
    uint8_t* unpacked = nullptr;
    size_t unpackedSize = 0;
    const int unpack = viewerUnpack(data, size, &unpacked, &unpackedSize);
    if (unpack > 0) {
        data = unpacked;
        size = unpackedSize;
    }
    drawTitle(message(MSG_PROCESSING));

    // A palette table loads into the shared palette, then shows by its type like any file.
    const size_t nameLength = std::strlen(name);
    if (nameLength >= 4 && name[nameLength - 4] == '.' && (name[nameLength - 3] | 0x20) == 'c' &&
        (name[nameLength - 2] | 0x20) == 'l' && (name[nameLength - 1] | 0x20) == 't')
        reload_clut_png(data, size);

    const int type = formatcheck(data, size);
    const char* typeName = fileTypeName(type);
    if (typeName)
        platform::dbgprintf("viewer: filetype: %s\n", typeName);
    else
        platform::dbgprintf("viewer: filetype: BINARY\n");

    // What this build cannot show yet is said in the title of the text view instead.
    // FIXME: NES/NSF files go to the player once it exists.
    char note[64] = "";
    const bool forceText = mode == VIEW_NORMAL && (pads.pressed & (PAD_R2 | PAD_R1));
    if (!forceText && isMusicProgramType(type)) std::snprintf(note, sizeof note, "NES/NSF player not built");

    int result = VIEW_NOT_SHOWN;
    bool shown = false;
    if (!forceText && isImageType(type)) {
        const int shownAs = showPicture(mode, name, type, data, size, &result);
        if (shownAs == IMAGE_NOT_BUILT)
            std::snprintf(note, sizeof note, "%s decoder not built", imageDecoderName(type));
        shown = shownAs == 0;
    }
    if (shown) {
    } else if (!forceText && (type == FT_MP3 || type == FT_WAV)) {
        result = playAudio(name, data, size);
    } else if (mode == VIEW_IMAGES_ONLY) {
        result = VIEW_NOT_SHOWN;
    } else {
        char title[kPathMax + 96];
        if (note[0])
            std::snprintf(title, sizeof title, "%s  [%s: shown as text]", name, note);
        else
            std::snprintf(title, sizeof title, "%s", name);
        result = textView(mode, title, data, size);
    }
    if (unpacked) viewerFree(unpacked);
    return result;
}

int viewFile(int mode, const char* path) {
    platform::dbgprintf("viewer: mode: %d\nviewer: file: %s\n", mode, path ? path : "");
    if (!path) return VIEW_NOT_SHOWN;
    uint8_t* data = nullptr;
    size_t size = 0;
    const int loaded = loadViewerFile(path, &data, &size);
    if (loaded < 0) return loaded;
    const int result = viewBuffer(mode, path, data, size);
    viewerFree(data);
    return result;
}

}  // namespace koru
