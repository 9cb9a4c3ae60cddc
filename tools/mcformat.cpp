// The memory-card formatter.
#include "tools/mcformat.h"

#include "core/boot.h"
#include "core/path.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/loadfile.h"
#include "device/mcio.h"
#include "display/draw.h"
#include "display/font.h"
#include "platform/platform.h"
#include "ui/messagebox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace koru {

namespace {

constexpr char kCaption[] = "FormatMemoryCard";
// This is the loadFile limit, so a larger file fails to read, and the format is then refused.
constexpr size_t kBackupMax = 8u << 20;   // a card holds 8 MB
constexpr const char* kBackupFiles[2] = {"BOOT.ELF", "TITLE.DB"};
// Other devices that take a file that cannot go back, in this order.
constexpr const char* kRescueDevices[2] = {"mass:/", "host:/"};

struct Backup {
    char path[kPathMax];
    uint8_t* data;
    size_t size;
};

// Backups that could be written nowhere stay here until the program ends: never freed unwritten.
struct Kept {
    Backup backup;
    Kept* next;
};
// Head of a singly linked list. New entries are pushed at the front, and nothing here reads or
// frees it.
Kept* g_kept = nullptr;

// `text` fills the one %s in `format`, and the line is cut at 3 * kPathMax. It always goes to
// debug output, and to the callback only when one is given.
void logLine(McFormatLog log, void* user, const char* format, const char* text = nullptr) {
    char line[3 * kPathMax];
    std::snprintf(line, sizeof line, format, text);
    platform::dbgprintf("McFormat: %s\n", line);
    if (log) log(user, line);
}

void* backupAlloc(size_t size) { return std::malloc(size); }
void backupFree(void* p) { std::free(p); }

bool exists(const char* path) {
    const int fd = nopen(path, platform::FIO_O_RDONLY);
    if (fd < 0) return false;
    nclose(fd);
    return true;
}

// Writes `size` bytes as the new file `path` under a temporary name renamed when whole, so
// no partial file ever has the real name. 0, or negative.
int writeNew(const char* path, const uint8_t* data, size_t size) {
    // The counter is seeded once per run from the clock as seconds * 16 + 1, or from 1 without a
    // clock. Each call advances it, so two writes in one run never share a temporary name.
    static uint32_t next = 0;
    if (next == 0) {
        DateTime now{};
        next = clockToRecord(&now) ? toSeconds(now) * 16u + 1u : 1u;
    }
    const char* slash = std::strrchr(path, '/');
    // folder is the length up to and including the last slash. For "mc0:/BEDATA-SYSTEM/BOOT.ELF"
    // it is 19, so the temporary file sits in the same folder as the target.
    const int folder = slash ? static_cast<int>(slash - path + 1) : 0;
    char temp[kPathMax];
    char name[kTempNameLength + 1];
    tempName(name, next++);
    // A temporary path that would not fit returns a negative value before anything is opened.
    if (std::snprintf(temp, sizeof temp, "%.*s%s", folder, path, name) >= static_cast<int>(sizeof temp)) return -36;
    const int fd = nopen(temp, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    if (fd < 0) return fd;
    const int wrote = size ? nwriteChunked(fd, data, static_cast<int>(size)) : 0;
    const int closed = nclose(fd);
    // A short write or a failed close removes the temporary file. The write's own error is
    // returned when it has one, otherwise -5.
    if (wrote != static_cast<int>(size) || closed < 0) {
        nremove(temp);
        return wrote < 0 ? wrote : -5;
    }
    // The real name appears only through this replace, after every byte is written and the file is
    // closed.
    const int renamed = nreplace(temp, path);
    if (renamed < 0) {
        nremove(temp);
        return renamed;
    }
    return 0;
}

// Writes a backup that could not go back to the first other device that takes it, under
// its own name (numbered when that name is taken). The path it went to, or false.
bool rescue(const Backup& b, char* where, size_t whereSize) {
    // Backup paths are always built as folder/file, so a slash is present. stem is the length
    // before the last dot: for "TITLE.DB" it is 5, giving "TITLE_1.DB", "TITLE_2.DB" and so on.
    const char* base = std::strrchr(b.path, '/') + 1;
    const char* dot = std::strrchr(base, '.');
    const int stem = static_cast<int>(dot ? dot - base : std::strlen(base));
    for (const char* device : kRescueDevices) {
        requestDriverFor(device);
        // Try 0 is the plain name and 1 to 99 are numbered names. Names that already exist are
        // skipped, but the first failed write gives up on the whole device.
        for (int n = 0; n < 100; ++n) {
            char path[kPathMax];
            if (n == 0)
                std::snprintf(path, sizeof path, "%s%s", device, base);
            else
                std::snprintf(path, sizeof path, "%s%.*s_%d%s", device, stem, base, n, dot ? dot : "");
            if (exists(path)) continue;
            const int r = writeNew(path, b.data, b.size);
            if (r == 0) {
                copyText(where, whereSize, path);
                return true;
            }
            platform::dbgprintf("McFormat: %s: error %d\n", path, r);
            break;   // this device does not take it: the next one
        }
    }
    return false;
}

const char* base(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void appendNotice(char* notice, size_t size, const char* format, const char* a, const char* b) {
    const size_t at = std::strlen(notice);
    if (at >= size) return;
    std::snprintf(notice + at, size - at, format, a, b);
}

}  // namespace

const char* mcRegionFolder() {
    switch (romVersion[4]) {
        case 'E': return "mc0:/BEDATA-SYSTEM";
        case 'J': return "mc0:/BIDATA-SYSTEM";
        default: return "mc0:/BADATA-SYSTEM";
    }
}

int mcFormatCard(McFormatLog log, void* user, char* notice, size_t noticeSize) {
    // The notice starts empty, so appendNotice always writes after earlier text of this call only.
    if (noticeSize) notice[0] = 0;
    static const char* const kTypes[4] = {"MC_TYPE_NONE", "MC_TYPE_PSX", "MC_TYPE_PS2", "MC_TYPE_POCKET"};
    int type = platform::MC_TYPE_NONE, free = 0, format = 0, result = 0;
    // The call is followed by mcSync to wait for the answer. The card type decides whether an
    // unformat runs, and a type outside 0 to 3 is logged as MC_TYPE_NONE.
    mcGetInfo(0, 0, &type, &free, &format);
    mcSync(0, nullptr, &result);
    logLine(log, user, "%s", type >= 0 && type <= 3 ? kTypes[type] : "MC_TYPE_NONE");
    logLine(log, user, "format start");

    const char* folder = mcRegionFolder();
    char folderPath[kPathMax];
    // The listing needs the trailing slash. hadFolder is true only when the listing succeeds, and
    // the entry array is freed at the end of the block.
    std::snprintf(folderPath, sizeof folderPath, "%s/", folder);
    bool hadFolder = false;
    {
        std::unique_ptr<DirEntry[]> entries(new (std::nothrow) DirEntry[kMaxDirEntries]);
        hadFolder = entries && getDirChecked(folderPath, entries.get()) >= 0;
    }
    Backup backups[2] = {};
    int count = 0;
    if (hadFolder) {
        for (const char* file : kBackupFiles) {
            // The slot is backups[count], so a missing file does not use one up. Without BOOT.ELF,
            // TITLE.DB lands in slot 0.
            Backup& b = backups[count];
            std::snprintf(b.path, sizeof b.path, "%s/%s", folder, file);
            if (!exists(b.path)) continue;
            LoadedFile loaded;
            // Any read failure frees the backups taken so far and returns -1 before the card is
            // touched.
            if (loadFile(b.path, kBackupMax, backupAlloc, backupFree, 0, &loaded) < 0) {
                // Formatting now would lose a file that is there: nothing is changed.
                for (int i = 0; i < count; ++i) backupFree(backups[i].data);
                appendNotice(notice, noticeSize, "%s cannot be read whole; the card was not formatted%s", b.path, "");
                logLine(log, user, "backup failed %s", b.path);
                return -1;
            }
            b.data = loaded.data;
            b.size = loaded.size;
            ++count;
            logLine(log, user, "backup %s", b.path);
        }
    }

    logLine(log, user, "Initialize...");
    // Only a card reported as a PS2 card is unformatted first.
    if (type == platform::MC_TYPE_PS2) {
        mcUnformat(0, 0);
        mcSync(0, nullptr, &result);
    }
    logLine(log, user, "format...");
    mcFormat(0, 0);
    // The format's result is not checked, so the procedure goes on to restore either way.
    mcSync(0, nullptr, &result);

    // folder + 5 skips "mc0:/", so the region folder is recreated under mc0:/, and only if it
    // existed before.
    if (hadFolder) nmkdir("mc0:/", folder + 5);
    for (int i = 0; i < count; ++i) {
        Backup& b = backups[i];
        if (writeNew(b.path, b.data, b.size) == 0) {
            logLine(log, user, "restore %s", b.path);
            backupFree(b.data);
            continue;
        }
        char where[kPathMax];
        if (rescue(b, where, sizeof where)) {
            char line[2 * kPathMax + 8];
            std::snprintf(line, sizeof line, "%s -> %s", b.path, where);
            logLine(log, user, "not restored: %s", line);
            appendNotice(notice, noticeSize, "%s could not be put back;\nit is kept as %s\n", base(b.path), where);
            backupFree(b.data);
            continue;
        }
        // Written nowhere: the bytes stay in memory rather than being lost.
        logLine(log, user, "not restored, kept in memory: %s", b.path);
        appendNotice(notice, noticeSize, "%s could not be put back\nnor written to mass:/ or host:/%s\n", base(b.path), "");
        auto* kept = static_cast<Kept*>(std::malloc(sizeof(Kept)));
        if (kept) {
            kept->backup = b;
            kept->next = g_kept;
            g_kept = kept;
        }
    }
    logLine(log, user, "format end");
    // No trailing line end.
    const size_t n = std::strlen(notice);
    // Dropping the last line end keeps the message box from ending in a blank line.
    if (n && notice[n - 1] == '\n') notice[n - 1] = 0;
    return 0;
}

namespace {

// The progress log: a screenful of lines, redrawn after each new one.
struct ScreenLog {
    char lines[32][kPathMax + 64];
    int count;
};

void screenLog(void* user, const char* line) {
    auto* s = static_cast<ScreenLog*>(user);
    // Rows are the screen height minus two line pitches, clamped to 1 to 32. For example, height
    // 448 with pitch 16 gives 26 rows.
    const int rows = (screen.height - 2 * linePitch) / (linePitch > 0 ? linePitch : 1);
    const int max = rows < 1 ? 1 : rows > 32 ? 32 : rows;
    // When full, the oldest line is shifted out by moving the other max-1 lines up one slot.
    if (s->count == max) {
        std::memmove(s->lines[0], s->lines[1], sizeof s->lines[0] * (max - 1));
        --s->count;
    }
    copyText(s->lines[s->count++], sizeof s->lines[0], line);
    // Both display buffers get the new line.
    for (int pass = 0; pass < 2; ++pass) {
        clearScreen(backgroundColour());
        for (int i = 0; i < s->count; ++i) drawString(s->lines[i], charPitch, linePitch * (i + 1), normalTextColour());
        present();
    }
}

}  // namespace

void mcFormatTool() {
    clearScreen(0);
    clearScreen(backgroundColour());
    // Two confirmations, each defaulting to No. Any answer other than YES returns with nothing
    // done.
    if (messageBox("format mc0:/ OK?       ", kCaption, MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
    if (messageBox("format mc0:/ OK Really?", kCaption, MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
    ScreenLog log{};
    char notice[1024];
    const int r = mcFormatCard(screenLog, &log, notice, sizeof notice);
    char text[1200];
    // A refusal shows only the reason. Otherwise the result line comes first, followed by any
    // notice about backups kept elsewhere.
    if (r < 0)
        std::snprintf(text, sizeof text, "%s", notice);
    else if (notice[0])
        std::snprintf(text, sizeof text, "formated mc0:/\n%s", notice);
    else
        std::snprintf(text, sizeof text, "formated mc0:/");
    messageBox(text, kCaption, MB_OK);
    // The caller's screen is marked for repainting after the message box.
    setRedraw();
}

}  // namespace koru
