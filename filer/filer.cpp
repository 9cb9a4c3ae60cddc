// The file browser's visit: the current folder and its list, reloading with the mounts it
// holds, going up and in, the keys and the choose rules of each mode. Log prefix "filer: ".
#include "filer/filer_internal.h"

#include "archive/zip.h"
#include "core/pads.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/mcio.h"
#include "device/medium_file.h"
#include "display/draw.h"
#include "settings/message.h"
#include "filer/filer_alloc.h"
#include "device/elf.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "viewer/viewer.h"
#include "vmc/vmc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace koru {

Visit g_visit;

namespace {

char g_startFolder[kPathMax];

// Filters of the image picker, in the order □ steps through them.
constexpr const char* kImageFilters[] = {"*", "jpg", "bmp", "gif", "png"};
constexpr int kImageFilterCount = 5;

// The extension a picking mode lists ("" for the folder picker, "*" for all files).
const char* modeFilter(int mode) {
    switch (mode) {
    case FILER_PROGRAM:
    case FILER_PICK: return "elf";
    case FILER_FOLDER: return "";
    case FILER_FONT: return "fnt";
    case FILER_MODULE: return "irx";
    default: return "*";
    }
}

// ---- Holds ----

void release(int& slot) {
    if (slot >= 0) nhddumount(slot);
    slot = -1;
}

// Takes the mount of `path` (a partition or nested path) in place of the one held in `hold`:
// taking first keeps a mount that both share from going down in between.
void holdPath(int& hold, const char* path) {
    const int slot = npath(path, nullptr, nullptr, archiveListing());
    release(hold);
    hold = slot;
}

// Card numbers at or above this are held only while browsing inside their image.
int cardHoldLimit(const Visit& v) { return v.mode == FILER_BROWSE ? setting->vmcdevs : 0; }

void releaseAll(Visit& v) {
    release(v.partHold);
    release(v.nestHold);
    for (int& h : v.cardHold) release(h);
}

// ---- Free space ----

void learnFreeSpace(Visit& v) {
    v.freeKnown = false;
    v.freeBytes = 0;
    if (v.mode != FILER_BROWSE || !v.path[0] || isNested(v.path)) return;
    const DeviceKind d = deviceOf(v.path);
    int64_t bytes = -1;
    if (isCardDevice(d)) {
        int type = 0, free = 0, format = 0;
        const int port = deviceUnit(v.path);
        mcSync(0, nullptr, nullptr);
        if (port >= 0 && mcGetInfo(port, d == DEV_VMC ? -1 : 0, &type, &free, &format) >= 0 && mcWaitResult() >= -1 &&
            format) {
            // PS1 cards count free blocks of 8 KB, PS2 cards free clusters of 1 KB.
            const bool ps1 = type == platform::MC_TYPE_PSX || type == 3;
            bytes = static_cast<int64_t>(free) * (ps1 ? 8192 : 1024);
        }
    } else if ((d == DEV_HDD && !isPartitionList(v.path)) || d == DEV_MASS) {
        bytes = nfreespace(v.path);
    }
    if (bytes >= 0) {
        v.freeBytes = static_cast<uint64_t>(bytes);
        v.freeKnown = true;
    }
}

// ---- Reloading ----

bool isCardImage(const char* path) {
    Medium* m = openFileMedium(path, false);
    if (!m) return false;
    const bool card = nimageiscard(path, *m);
    delete m;
    return card;
}

void placeCursor(Visit& v) {
    v.cursor = 0;
    v.top = 0;
    if (!v.leftName[0]) return;
    for (int i = 0; i < v.count; ++i) {
        const char* name = v.list[i].name;
        const size_t n = std::strlen(v.leftName);
        // Device entries carry their colon; the name left does not.
        if (std::strcmp(name, v.leftName) == 0 || (std::strncmp(name, v.leftName, n) == 0 && !std::strcmp(name + n, ":"))) {
            v.cursor = i;
            v.top = i - 3 > 0 ? i - 3 : 0;
            break;
        }
    }
    v.leftName[0] = 0;
}

// A path cut at its last '/' before the trailing one; the part cut off (without a trailing
// ':') goes to `left`. A path without another '/' becomes the device list.
void cutPath(char* path, char* left, size_t leftSize) {
    size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '/') path[--n] = 0;
    char* slash = std::strrchr(path, '/');
    copyText(left, leftSize, slash ? slash + 1 : path);
    const size_t l = std::strlen(left);
    if (l > 0 && left[l - 1] == ':') left[l - 1] = 0;
    if (slash)
        slash[1] = 0;
    else
        path[0] = 0;
}

// An archive (or card image) entered by a nested path that does not mount: back to the
// folder that holds its file, saying why, rather than an empty listing.
void leaveUnmountedImage(Visit& v) {
    const int error = nmounterror();
    char* colon = std::strrchr(v.path, ':');
    if (colon) *colon = 0;   // the image file's own path
    cutPath(v.path, v.leftName, sizeof v.leftName);
    if (error == ZIP_ERR_NOT_ARCHIVE)
        filerMessage(message(MSG_NOT_A_READABLE_ARCHIVE), error);
    else
        filerMessage("%s", message(MSG_CAN_NOT_OPEN_THE));
    v.showMessage = true;
}

// Why the card image the folder lies in is served read-only (damaged or cut short), or null.
const char* cardDamage(const Visit& v) {
    int n = -1;
    if (deviceOf(v.path) == DEV_VMC) n = deviceUnit(v.path);
    else if (isNested(v.path) && v.nestHold >= kFirstVmcSlot) n = v.nestHold - kFirstVmcSlot;
    return n >= 0 ? vmc_damage(n) : nullptr;
}

void reload(Visit& v) {
    v.reload = false;
    // A partition is held while browsing in it.
    if (deviceOf(v.path) == DEV_HDD && !isPartitionList(v.path) && !isNested(v.path))
        holdPath(v.partHold, v.path);
    else
        release(v.partHold);

    // A card image just entered from its file: mounted, and shown as its vmc device when
    // it got one of the numbers the device list shows.
    const size_t length = std::strlen(v.path);
    if (length > 0 && v.path[length - 1] == ':' && isNested(v.path)) {
        const int slot = npath(v.path, nullptr, nullptr);
        if (slot < kFirstVmcSlot) {
            if (slot >= 0) nhddumount(slot);
            cutPath(v.path, v.leftName, sizeof v.leftName);
            filerMessage("%s", message(MSG_CAN_NOT_OPEN_THE));
            v.showMessage = true;
        } else {
            const int n = slot - kFirstVmcSlot;
            if (v.mode == FILER_BROWSE && n < setting->vmcdevs) std::snprintf(v.path, sizeof v.path, "vmc%d:", n);
            release(v.cardHold[n]);
            v.cardHold[n] = slot;
            std::strcat(v.path, "/");
        }
    }

    if (isNested(v.path)) {
        holdPath(v.nestHold, v.path);
        if (v.nestHold < 0) leaveUnmountedImage(v);
    }
    if (!isNested(v.path)) {
        release(v.nestHold);
        for (int n = cardHoldLimit(v); n < kCardHolds; ++n) release(v.cardHold[n]);
    }

    v.count = buildList(v.path, v.filter, v.list, v.mode, v.sortType);
    // A damaged card image, and a folder with more entries than a list holds, are said on
    // the message line at every reload (unless an operation's own message is showing).
    const char* damage = cardDamage(v);
    if (damage) nimagenotice();   // said here; nothing is left for a later reader
    if (damage && !v.showMessage)
        filerMessage("%s", message(std::strstr(damage, "--repair") ? MSG_DAMAGED_CARD_IMAGE_READ : MSG_CARD_IMAGE_CUT_SHORT));
    else if (v.path[0] && !isCommandList(v.path) && getDirCut() && !v.showMessage)
        filerMessage(message(MSG_THIS_FOLDER_HOLDS_MORE), kMaxDirEntries);
    v.folderSizes = false;
    learnFreeSpace(v);
    std::memset(v.marks, 0, sizeof v.marks);
    v.marked = 0;
    placeCursor(v);
}

// ---- Moving ----

void clampCursor(Visit& v) {
    if (v.cursor > v.count - 1) v.cursor = v.count - 1;
    if (v.cursor < 0) v.cursor = 0;
}

void goUpOne(Visit& v) {
    if (!v.path[0]) return;
    cutPath(v.path, v.leftName, sizeof v.leftName);
    v.reload = true;
}

void choose(Visit& v, const char* full) {
    copyText(v.out, kPathMax, full);
    v.result = 1;
    v.done = true;
}

void chooseFile(Visit& v, const char* full) {
    copyText(g_startFolder, sizeof g_startFolder, v.path);
    choose(v, full);
}

bool enterPath(Visit& v, bool (*join)(char*, size_t, const char*), const char* name) {
    char next[kPathMax];
    copyText(next, sizeof next, v.path);
    if (!join(next, sizeof next, name)) return false;
    copyText(v.path, sizeof v.path, next);
    v.reload = true;
    return true;
}

// Archives are entered as "name:/", card images as "name:". False for other files.
bool enterContainer(Visit& v, const DirEntry& e, const char* full) {
    if (isArchiveFile(full)) return enterPath(v, enterArchive, e.name);
    if (isCardImage(full)) return enterPath(v, enterCardImage, e.name);
    return false;
}

void openFile(Visit& v, const DirEntry& e) {
    char full[kPathMax];
    if (!fullName(full, sizeof full, v.path, e.name)) return;
    const bool misc = isMiscPath(v.path);
    switch (v.mode) {
    case FILER_BROWSE:
        if (!isNested(v.path) && deviceOf(v.path) != DEV_VMC && checkElf(full) == 1) return chooseFile(v, full);
        if (enterContainer(v, e, full)) return;
        filerMessage("%s", message(isNested(v.path) || deviceOf(v.path) == DEV_VMC ? MSG_HERE_IS_CAN_T
                                                                                 : MSG_THIS_FILE_ISN_T));
        return;
    case FILER_PROGRAM:
    case FILER_PICK:
        if (misc || checkElf(full) == 1) return chooseFile(v, full);
        if (v.mode == FILER_PROGRAM && setting->anyregist) {
            if (enterContainer(v, e, full)) return;
            if (formatcheckfile(full) != -1) return chooseFile(v, full);
        }
        filerMessage("%s", message(MSG_THIS_FILE_ISN_T));
        return;
    case FILER_FONT:
        if (formatcheckfile(full) == FT_FNT) return chooseFile(v, full);
        if (enterContainer(v, e, full)) return;
        filerMessage("%s", message(MSG_THIS_FILE_ISN_T_31));
        return;
    case FILER_MODULE: return chooseFile(v, full);
    case FILER_IMAGE:
        if (isImageFile(full)) return chooseFile(v, full);
        if (enterContainer(v, e, full)) return;
        filerMessage("%s", message(MSG_THIS_FILE_ISN_T_32));
        v.out[0] = 0;
        return;
    default: return;
    }
}

void enter(Visit& v) {
    if (v.count <= 0) return;
    const DirEntry& e = v.list[v.cursor];
    if (e.kind == KIND_PARENT) return goUpOne(v);
    if (!v.path[0]) {
        // A device-list entry: "mc0:" becomes "mc0:/", "MISC" becomes "MISC/".
        char next[kPathMax];
        std::snprintf(next, sizeof next, "%s/", e.name);
        copyText(v.path, sizeof v.path, next);
        v.reload = true;
        return;
    }
    if (isFolder(e)) {
        enterPath(v, enterFolder, e.name);
        return;
    }
    openFile(v, e);
}

// ---- Keys ----

bool inFolder(const Visit& v) { return v.path[0] != 0; }
bool partitionList(const Visit& v) { return isPartitionList(v.path); }

void toggleMark(Visit& v) {
    if (v.cursor > 0 && !partitionList(v)) {
        v.marks[v.cursor] ^= 1;
        v.marked += v.marks[v.cursor] ? 1 : -1;
    }
    ++v.cursor;
}

void invertMarks(Visit& v) {
    if (partitionList(v)) return;
    v.marked = 0;
    for (int i = 1; i < v.count; ++i) {
        v.marks[i] ^= 1;
        v.marked += v.marks[i];
    }
}

// □ on a "vmc%d:" entry of the device list: the image held for it goes.
void unmountCard(Visit& v) {
    const char* name = v.list[v.cursor].name;
    if (v.list[v.cursor].kind != KIND_VMC) return;
    const int n = deviceUnit(name);
    if (n < 0 || n >= kCardHolds) return;
    release(v.cardHold[n]);
    filerMessage("vmc%d: %s", n, message(MSG_UNMOUNTED));
}

void switchFilter(Visit& v) {
    if (v.mode == FILER_IMAGE) {
        int i = 0;
        while (i < kImageFilterCount && std::strcmp(kImageFilters[i], v.filter) != 0) ++i;
        copyText(v.filter, sizeof v.filter, kImageFilters[(i + 1) % kImageFilterCount]);
    } else if (v.mode != FILER_FOLDER) {
        copyText(v.filter, sizeof v.filter, std::strcmp(v.filter, "*") == 0 ? modeFilter(v.mode) : "*");
    } else {
        return;
    }
    v.reload = true;
}

void resort(Visit& v) {
    v.sortType = (v.sortType + 1) % kSortTypes;
    // The device list and the commands keep their fixed order.
    if (v.path[0] && !isCommandList(v.path))
        sortList(v.list, v.count, v.sortType, setting->sort_dir != 0, setting->sort_ext != 0);
    std::memset(v.marks, 0, sizeof v.marks);
    v.marked = 0;
}

void actWithL2(Visit& v, uint16_t fresh) {
    if (fresh & PAD_UP) v.cursor = 0;
    else if (fresh & PAD_DOWN) v.cursor = v.count - 1;
    else if (fresh & PAD_CIRCLE) v.detail = (v.detail + 1) & 3;
    else if (fresh & PAD_TRIANGLE) setting->file_icon = !setting->file_icon;
    else if (fresh & PAD_CROSS) setFlickerControl(!screen.flickerControl);
    else if (fresh & PAD_SQUARE) {
        if (isMcPath(v.path)) folderSizes(v);
    } else if (fresh & PAD_R2) {
        resort(v);
    } else if (fresh & PAD_SELECT) {
        v.done = true;
    }
}

void act(Visit& v, uint16_t fresh) {
    const int half = listRows() / 2 > 0 ? listRows() / 2 : 1;
    const bool browse = v.mode == FILER_BROWSE;
    if (fresh & PAD_UP) --v.cursor;
    else if (fresh & PAD_DOWN) ++v.cursor;
    else if (fresh & PAD_LEFT) v.cursor -= half;
    else if (fresh & PAD_RIGHT) v.cursor += half;
    else if (fresh & PAD_CIRCLE) enter(v);
    else if (fresh & PAD_TRIANGLE) goUpOne(v);
    else if (fresh & PAD_CROSS) {
        if (!browse) v.done = true;
        else if (inFolder(v)) toggleMark(v);
    } else if (fresh & PAD_SQUARE) {
        if (browse && inFolder(v)) invertMarks(v);
        else if (browse) unmountCard(v);
        else switchFilter(v);
    } else if (fresh & PAD_L1) {
        v.titles = !v.titles;
    } else if (fresh & PAD_R1) {
        if (browse) operationsMenu(v);
    } else if (fresh & PAD_R2) {
        if (browse && inFolder(v) && !isPseudoFolder(v.path)) getSize(v);
    } else if (fresh & PAD_START) {
        if (v.mode == FILER_FOLDER && inFolder(v) && !partitionList(v) && holdingDeviceOf(v.path) != DEV_CDFS &&
            !isMiscPath(v.path))
            choose(v, v.path);
    } else if (fresh & PAD_SELECT) {
        v.done = true;
    }
}

bool init(Visit& v, char* out, int mode) {
    auto* list = static_cast<DirEntry*>(filerMalloc(sizeof(DirEntry) * kFilerListEntries));
    if (!list) return false;
    v = Visit{};
    v.list = list;
    v.mode = mode;
    v.out = out;
    copyText(v.path, sizeof v.path, g_startFolder);
    copyText(v.filter, sizeof v.filter, mode == FILER_IMAGE ? "*" : modeFilter(mode));
    v.sortType = setting->sort_type >= 0 && setting->sort_type < kSortTypes ? setting->sort_type : SORT_FILENAME;
    v.titles = setting->default_title != 0;
    v.detail = setting->default_detail & 3;
    v.partHold = v.nestHold = -1;
    for (int& h : v.cardHold) h = -1;
    clipboardReset();
    reload(v);
    return true;
}

void finish(Visit& v) {
    releaseAll(v);
    clipboardReset();
    filerFree(v.list);
    v.list = nullptr;
}

}  // namespace

void filerMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_visit.message, sizeof g_visit.message, format, args);
    va_end(args);
    g_visit.showMessage = true;
    setRedraw();
}

void redrawNow(Visit& v) {
    // Every display buffer, so nothing of a box drawn before stays on one of them.
    setRedraw();
    while (needRedraw()) {
        drawFiler(v);
        present();
    }
}

bool filerWriteRefused(const Visit& v) {
    if (!cardDamage(v)) return false;
    filerMessage("%s", message(MSG_NOT_WRITTEN_THIS_CARD));
    return true;
}

const char* filerStartFolder() { return g_startFolder; }
void filerForgetStartFolder() { g_startFolder[0] = 0; }

void filerReset() {
    g_startFolder[0] = 0;
    clipboardReset();
}

int filer(char* path, int mode) {
    Visit& v = g_visit;
    if (!init(v, path, mode)) return 0;
    setRedraw();
    while (!v.done) {
        // The disc is kept stopped while nothing is read from it.
        if (setting->disc_control && holdingDeviceOf(v.path) != DEV_CDFS) platform::cdStop();
        readPads();
        const uint16_t fresh = pads.fresh;
        const bool l2 = (pads.pressed & PAD_L2) != 0;
        if (fresh) {
            v.showMessage = false;
            if (l2)
                actWithL2(v, fresh);
            else
                act(v, fresh);
            clampCursor(v);
            setRedraw();
        }
        if (l2 != v.l2) setRedraw();
        if (v.reload) {
            reload(v);
            setRedraw();
        }
        if (v.done) break;
        if (needRedraw()) drawFiler(v);
        present();
    }
    finish(v);
    return v.result;
}

}  // namespace koru
