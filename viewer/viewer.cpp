// The viewer shell: the content test of files, loading with progress, unpacking and the
// hand-over to the viewer of each type. Log prefix "viewer: ".
#include "viewer/viewer.h"

#include "core/bytes.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/fio.h"
#include "display/draw.h"
#include "nesplay/player.h"
#include "settings/message.h"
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

// One file on its way to a viewer.
struct FileView {
    int mode;
    const char* name;
    const uint8_t* data;
    size_t size;
    const FileKind* kind;
    int result;        // what the viewer returned
    int problem;       // why a picture was not shown (a message number), or 0
    bool undecoded;    // a picture its decoder refused: the text view's title says why
    char note[64];     // what this build cannot show, for the text view's title
};

namespace {

// The audio types reach an entry that returns at once: there is no audio player.
bool openAudio(FileView& view) {
    platform::dbgprintf("viewer: no audio player\n");
    view.result = VIEW_DONE;
    return true;
}

// Decodes and shows a picture; a picture its decoder refuses goes to the text view.
bool openPicture(FileView& view) {
    DecodedImage image;
    char note[32];
    const int rc = decodeForView(view.kind->type, view.data, view.size, viewPixelSize(), &image, note);
    view.problem = decodeProblem();
    if (rc == IMAGE_NOT_BUILT) {
        std::snprintf(view.note, sizeof view.note, "%s decoder not built", imageDecoderName(view.kind->type));
        return false;
    }
    if (rc == IMAGE_REFUSED) {
        view.undecoded = true;
        return false;
    }
    if (rc < 0) {
        view.result = rc == IMAGE_NO_MEMORY ? VIEW_NO_MEMORY : rc;
        return true;
    }
    char title[kPathMax + 48];
    std::snprintf(title, sizeof title, "%s%s", view.name, note);
    int viewMode = view.mode == VIEW_IMAGES_ONLY ? IMAGE_BROWSE : 0;
    if (image.animated) viewMode |= IMAGE_ANIMATED;
    const int pixelFrames = image.frames > 1 ? image.frames * 256 + image.kind : image.kind;
    view.result = showImage(viewMode, title, image.block, image.width, image.height, pixelFrames);
    viewerFree(image.block);
    return true;
}

// Cartridge images and NSF music go to the player; what it cannot play is shown as text
// with the reason.
bool openPlayer(FileView& view) {
    const int rc = nesPlay(view.name, view.data, view.size);
    if (rc == NESPLAY_NO_MEMORY) {
        view.result = VIEW_NO_MEMORY;
        return true;
    }
    if (rc < 0) {
        std::snprintf(view.note, sizeof view.note, "%s", nesPlayProblem());
        return false;
    }
    view.result = VIEW_DONE;
    return true;
}

// In the order the content test tries the types.
constexpr FileKind kFileKinds[] = {
    {FT_JPG, openPicture, &picturesJPG}, {FT_PNG, openPicture, &picturesPNG},
    {FT_GIF, openPicture, &picturesGIF}, {FT_BMP, openPicture, &picturesBMP},
    {FT_ICO, openPicture, &picturesPS2ICO}, {FT_PS1, openPicture, &picturesPS1ICO},
    {FT_WAV, openAudio, nullptr}, {FT_MP3, openAudio, nullptr},
    {FT_PBP, openPicture, &picturesPBP},
    {FT_NES, openPlayer, nullptr}, {FT_NSF, openPlayer, nullptr},
};

int g_viewProblem = 0;   // why the last view did not show its file as asked

}  // namespace

const FileKind* fileKind(int type) {
    for (const FileKind& kind : kFileKinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

bool imageDecoderBuilt(int type) {
    const FileKind* kind = fileKind(type);
    return kind && kind->picture;
}

const char* imageDecoderName(int type) {
    const FileKind* kind = fileKind(type);
    return kind && kind->picture ? kind->picture->decoder->name : "image";
}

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

    // R1 or R2 held shows any file as text.
    const bool forceText = mode == VIEW_NORMAL && (pads.pressed & (PAD_R2 | PAD_R1));
    FileView view{mode, name, data, size, forceText ? nullptr : fileKind(type), VIEW_NOT_SHOWN, 0, false, ""};
    const bool shown = view.kind && view.kind->open(view);
    g_viewProblem = view.problem;
    int result = view.result;
    if (shown) {
    } else if (mode == VIEW_IMAGES_ONLY) {
        result = VIEW_NOT_SHOWN;
        if (!view.undecoded) g_viewProblem = MSG_THIS_FILE_ISN_T_32;
    } else {
        char title[kPathMax + 96];
        if (view.note[0])
            std::snprintf(title, sizeof title, "%s  [%s: shown as text]", name, view.note);
        else if (view.undecoded)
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
