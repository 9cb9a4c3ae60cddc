// The viewer shell: the content test of files, loading with progress, unpacking and the
// hand-over to the viewer of each type. Log prefix "viewer: ".
#include "viewer/viewer.h"

#include "core/bytes.h"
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

// ---- Content test ----

namespace {

constexpr size_t kTestBytes = 1088;        // read from a file for the test
constexpr size_t kUnpackedTestBytes = 1152;   // of a gzip file's unpacked start

// Closes a device-layer handle when it goes out of scope.
struct HandleGuard {
    int fd;
    ~HandleGuard() {
        if (fd >= 0) nclose(fd);
    }
};

}  // namespace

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

int isImageFile(const char* path) { return isImageType(formatcheckfile(path)); }
int isArchiveFile(const char* path) { return isArchiveType(formatcheckfile(path)); }
int isMusicProgramFile(const char* path) { return isMusicProgramType(formatcheckfile(path)); }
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

int g_viewProblem = 0;   // why the last view did not show its file as asked

}  // namespace

int viewProblem() { return g_viewProblem; }

int viewBuffer(int mode, const char* name, const uint8_t* data, size_t size) {
    g_viewProblem = 0;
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
        reload_clut_png(data, size, viewerImageContext());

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
    bool undecoded = false;   // a picture its decoder refused: the title says why
    if (!forceText && isImageType(type)) {
        const int shownAs = showPicture(mode, name, type, data, size, &result);
        if (shownAs == IMAGE_NOT_BUILT)
            std::snprintf(note, sizeof note, "%s decoder not built", imageDecoderName(type));
        else if (shownAs == IMAGE_REFUSED)
            undecoded = true;
        g_viewProblem = decodeProblem();
        shown = shownAs == 0;
    }
    if (shown) {
    } else if (!forceText && (type == FT_MP3 || type == FT_WAV)) {
        result = playAudio(name, data, size);
    } else if (mode == VIEW_IMAGES_ONLY) {
        result = VIEW_NOT_SHOWN;
        if (!undecoded) g_viewProblem = MSG_THIS_FILE_ISN_T_32;
    } else {
        char title[kPathMax + 96];
        if (note[0])
            std::snprintf(title, sizeof title, "%s  [%s: shown as text]", name, note);
        else if (undecoded)
            std::snprintf(title, sizeof title, "%s  [%s]", name, message(g_viewProblem));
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
    if (loaded < 0) {
        g_viewProblem = loaded == VIEW_NO_MEMORY ? MSG_OUT_OF_MEMORY : MSG_CAN_NOT_OPEN_THE;
        return loaded;
    }
    const int result = viewBuffer(mode, path, data, size);
    viewerFree(data);
    return result;
}

}  // namespace koru
