// The network download tool: update list, menu, download with progress, checks and saving.
#include "tools/netupdate.h"

#include "archive/crc32.h"
#include "core/boot.h"
#include "core/pads.h"
#include "core/path.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/modules.h"
#include "display/draw.h"
#include "display/font.h"
#include "filer/filer.h"
#include "platform/platform.h"
#include "settings/cnf.h"
#include "settings/message.h"
#include "settings/settings.h"
#include "settings/videomode.h"
#include "tools/netupdate_sha256.h"
#include "ui/keyboard.h"
#include "ui/listscreen.h"
#include "ui/messagebox.h"
#include "ui/progress.h"
#include "viewer/viewer.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace koru {

namespace {

// Reads use 1 KB pieces and writes use 4 KB pieces. A download of unknown length starts with a 256
// KB buffer and grows in 128 KB steps.
constexpr int kReadPiece = 1024;
constexpr int kSavePiece = 4096;
constexpr int kUnknownSizeStart = 256 * 1024;
constexpr int kGrowStep = 128 * 1024;
constexpr int kNameMax = 64;   // the keyboard edits at most 63 characters

// When false, progressFrame neither draws nor reads the pads, so △ cannot abort a transfer.
bool g_screen = true;
// These URLs are set by setUpdateListUrls. An empty first URL makes updateListUrls fall back to
// the settings or the built-in pair.
char g_firstUrl[kSettingPath];
char g_fallbackUrl[kSettingPath];

// ---- Progress window ----

// A framed window in the middle of the screen: the step, the amount and a bar (a block that
// moves along it when the whole is not known).
void drawProgressWindow(const char* title, int64_t done, int64_t total, long tick) {
    // The window is 40 columns by 6 lines, centred on the screen.
    const int columns = 40;
    const int width = columns * charPitch;
    const int height = 6 * linePitch;
    const int x1 = (screen.width - width) / 2;
    const int y1 = (screen.height - height) / 2;
    drawBox(x1, y1, x1 + width, y1 + height, backgroundColour(), frameColour());
    drawString(title, x1 + 2 * charPitch, y1 + linePitch, normalTextColour());
    char line[64];
    // Kilobytes are rounded down. With a known total, the percentage is done * 100 / total: 512 KB
    // of 2048 KB shows 25%.
    const int kb = static_cast<int>(done / 1024);
    if (total > 0) {
        const int percent = static_cast<int>(done * 100 / total);
        std::snprintf(line, sizeof line, "%5d KB / %d KB ( %3d%% )", kb, static_cast<int>(total / 1024), percent);
    } else {
        std::snprintf(line, sizeof line, "%5d KB", kb);
    }
    drawString(line, x1 + 2 * charPitch, y1 + 2 * linePitch, normalTextColour());
    const int bx1 = x1 + 2 * charPitch;
    const int bx2 = x1 + width - 2 * charPitch;
    const int by1 = y1 + 4 * linePitch;
    const int by2 = by1 + linePitch / 2 + 2;
    fillRect(bx1, by1, bx2, by2, backgroundColour());
    drawFrameRect(bx1, by1, bx2, by2, frameColour());
    const int inner = bx2 - bx1 - 4;
    if (total > 0) {
        // done is capped at total, so the bar never overruns. For example, inner 280 with half the
        // bytes done fills 140 pixels.
        const int fill = static_cast<int>(inner * (done > total ? total : done) / total);
        if (fill > 0) fillRect(bx1 + 2, by1 + 2, bx1 + 2 + fill, by2 - 2, highlightTextColour());
    } else {
        // With no total, a block one sixth of the bar bounces back and forth. at runs from 0 to 2
        // * span and is folded back: with span 100 and tick 30, at is 120 and x is 80.
        const int block = inner / 6;
        const int span = inner - block;
        const int at = span > 0 ? static_cast<int>((tick * 4) % (2 * span)) : 0;
        const int x = at < span ? at : 2 * span - at;
        fillRect(bx1 + 2 + x, by1 + 2, bx1 + 2 + x + block, by2 - 2, highlightTextColour());
    }
}

// One frame of a transfer, when the screen is due one: the window, the pads. True when the
// user pressed △ (the caller asks).
bool progressFrame(const char* title, int64_t done, int64_t total, long& tick, bool force = false) {
    // Unless forced, a frame is drawn only when a vertical blank has passed, so most read pieces
    // draw nothing and return false without reading the pads.
    if (!g_screen || (!force && !platform::vblankPassed())) return false;
    drawProgressWindow(title, done, total, tick++);
    present();
    readPads();
    return (pads.fresh & PAD_TRIANGLE) != 0;
}

// ---- Destination names ----

// A name from the list or the keyboard names one entry of the chosen folder, or nothing.
bool acceptableName(const char* name, const char* folder) {
    // Rejects an empty name, "." and "..". It also rejects any path separator, the program's own
    // temporary names, and names longer than the holding device allows; a limit of 0 means no
    // limit.
    if (!name[0] || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return false;
    if (std::strpbrk(name, "/\\:")) return false;
    if (isKoruTempName(name)) return false;
    const int most = deviceNameMax(holdingDeviceOf(folder));
    return most == 0 || static_cast<int>(std::strlen(name)) <= most;
}

// A temporary name beside `path` that nothing there has.
bool tempBeside(const char* path, char* temp) {
    // The counter is seeded once from the clock as seconds * 16 + 7, or from 7 without a clock,
    // and advances with every name tried.
    static uint32_t next = 0;
    if (next == 0) {
        DateTime now{};
        next = clockToRecord(&now) ? toSeconds(now) * 16u + 7u : 7u;
    }
    const char* slash = std::strrchr(path, '/');
    const char* colon = std::strrchr(path, ':');
    // The cut is at the later of the last '/' and the last ':'. "mass:/A/B" keeps "mass:/A/" as
    // its folder, and "mass:B" keeps "mass:".
    const char* cut = slash && (!colon || slash > colon) ? slash : colon;
    const int folder = static_cast<int>(cut ? cut - path + 1 : 0);
    // Up to 16 names are tried. A name counts as free only when it neither opens nor stats. The
    // function returns false when the path would not fit or all 16 names are taken.
    for (int tries = 0; tries < 16; ++tries) {
        char name[kTempNameLength + 1];
        tempName(name, next++);
        const int n = std::snprintf(temp, kPathMax, "%.*s%s", folder, path, name);
        if (n < 0 || n >= kPathMax) return false;
        platform::FileStat st{};
        const int h = nopen(temp, platform::FIO_O_RDONLY);
        if (h >= 0) {
            nclose(h);
            continue;
        }
        if (ngetstat(temp, &st) != 0) return true;
    }
    return false;
}

// ---- The list ----

// The list at `url`: its record count, 0 for a list without files, -1 when it cannot be
// had, -12 when its records cannot be allocated.
int loadListFrom(const char* url, UpdateList& list) {
    uint8_t* data = nullptr;
    // A size hint of 0 starts at the default buffer. The downloaded text is released once parsed,
    // because the records hold copies of every field.
    const int length = downloadToMemory(url, 0, &data);
    if (length < 0 || !data) {
        platform::dbgprintf("update: list %s: %d\n", url, length);
        return -1;
    }
    const int count = parseUpdateList(reinterpret_cast<const char*>(data), static_cast<size_t>(length), list);
    platform::release(data);
    return count;
}

// Hex digits compared without regard to case.
bool sameHex(const char* a, const char* b) {
    // Only A to F are lowered; every other character must match exactly. Both strings must end at
    // the same place, so a shorter digest never matches.
    auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

}  // namespace

// ---- Public helpers ----

int parseUpdateList(const char* text, size_t size, UpdateList& list) {
    // The list is reset first, so every failure leaves it empty. cnf_free runs on each return
    // after a successful cnf_init.
    list = {};
    if (!cnf_init()) return -12;
    // A null text is parsed as an empty buffer.
    if (cnf_loadBuffer(text ? text : "", text ? size : 0) != 0) {
        cnf_free();
        return -1;
    }
    cnf_section(nullptr);
    char value[kCnfValueMax];
    // "files" is read from the top section before any named one, and defaults to "0".
    if (cnf_get("files", value, "0") != 0) {
        cnf_free();
        return -1;
    }
    int64_t files = 0;
    // Leading digits are read until the first other character, so "12x" gives 12. The loop stops
    // once the count passes kCnfLines, so the value cannot overflow.
    for (const char* p = value; *p >= '0' && *p <= '9' && files <= kCnfLines; ++p) files = files * 10 + (*p - '0');
    platform::dbgprintf("update: %d files\n", static_cast<int>(files));
    // No more keys than lines: a claimed count beyond that is not allocated for.
    if (files > kCnfLines) files = kCnfLines;
    if (files <= 0) {
        cnf_free();
        return 0;
    }
    // Room is made for the claimed count, but keys "file0", "file1" and so on are read only until
    // the first one missing. The count may therefore end lower.
    auto* records = static_cast<UpdateRecord*>(platform::allocate(sizeof(UpdateRecord) * static_cast<size_t>(files)));
    if (!records) {
        cnf_free();
        return -12;
    }
    auto fields = std::make_unique<Fields>();
    int count = 0;
    for (; count < files; ++count) {
        char key[16];
        std::snprintf(key, sizeof key, "file%d", count);
        if (cnf_get(key, value, "") != 0) break;
        UpdateRecord& r = records[count];
        r = {};
        // Fields 0 to 2 of the entry are taken as numbers and fields 3 to 7 as text.
        parseFields(value, *fields);
        r.number = static_cast<int32_t>(fields->number[0]);
        r.sizeHint = static_cast<int32_t>(fields->number[1]);
        // Going through uint32_t keeps the bits of check words above INT32_MAX.
        r.checkWord = static_cast<int32_t>(static_cast<uint32_t>(fields->number[2]));
        copyText(r.url, sizeof r.url, fields->text[3]);
        copyText(r.name, sizeof r.name, fields->text[4]);
        copyText(r.english, sizeof r.english, fields->text[5]);
        copyText(r.japanese, sizeof r.japanese, fields->text[6]);
        copyText(r.sha256, sizeof r.sha256, fields->text[7]);
    }
    cnf_free();
    // A list whose entries are all missing is treated like a list without files: nothing is kept
    // and the result is 0.
    if (count == 0) {
        platform::release(records);
        return 0;
    }
    list.records = records;
    list.count = count;
    return count;
}

void freeUpdateList(UpdateList& list) {
    // The reset leaves records null, so a second call releases nothing.
    if (list.records) platform::release(list.records);
    list = {};
}

uint32_t checkWord(const uint8_t* data, size_t size) {
    // The size % 4 trailing bytes, little-endian, form the start value; without them it is
    // kCheckWordStart. Then each whole word, little-endian, updates value = value * multiplier +
    // word, wrapping modulo 2^32. For 6 bytes, the start is data[4] | data[5] << 8 and one word is
    // folded in.
    const size_t words = size / 4;
    const size_t rest = size % 4;
    uint32_t value = kCheckWordStart;
    if (rest) {
        value = 0;
        for (size_t i = 0; i < rest; ++i) value |= uint32_t(data[words * 4 + i]) << (8 * i);
    }
    for (size_t i = 0; i < words; ++i) {
        const uint8_t* p = data + 4 * i;
        const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        value = value * kCheckWordMultiplier + w;
    }
    return value;
}

void setDownloadScreen(bool on) { g_screen = on; }

void setUpdateListUrls(const char* first, const char* fallback) {
    copyText(g_firstUrl, sizeof g_firstUrl, first ? first : "");
    // A fallback is kept only together with a first URL, and a null first URL clears both.
    copyText(g_fallbackUrl, sizeof g_fallbackUrl, first && fallback ? fallback : "");
}

void updateListUrls(const char** first, const char** fallback) {
    // Order of choice: URLs set by setUpdateListUrls, then the URL in the settings with no
    // fallback, then the built-in pair.
    if (g_firstUrl[0]) {
        *first = g_firstUrl;
        *fallback = g_fallbackUrl[0] ? g_fallbackUrl : nullptr;
    } else if (setting->update_list_url[0]) {
        *first = setting->update_list_url;
        *fallback = nullptr;
    } else {
        *first = kUpdateListUrl;
        *fallback = kUpdateListFallbackUrl;
    }
}

void startDownloadNetwork() { loadNetworkModules(); }

int downloadToMemory(const char* url, int sizeHint, uint8_t** data) {
    *data = nullptr;
    const int h = nopen(url, platform::FIO_O_RDONLY);
    if (h < 0) return h;
    // Seeking to the end gives the length. A length of 0 is treated as unknown, and the stream is
    // read until it ends.
    const int64_t size = nlseek(h, 0, 2);
    if (size < 0) {
        // The seek says only that it failed; an empty read gives the transfer's error.
        const int why = nread(h, nullptr, 0);
        nclose(h);
        return why < 0 ? why : -1;
    }
    // Rewind to the start before reading.
    nlseek(h, 0, 0);
    if (size > kDownloadMax) {
        nclose(h);
        return platform::ERR_FBIG;
    }
    const bool known = size > 0;
    // The buffer is sized to the exact length when known, otherwise to the hint or 256 KB, and
    // always capped at kDownloadMax.
    int64_t capacity = known ? size : (sizeHint > 0 ? sizeHint : kUnknownSizeStart);
    if (capacity > kDownloadMax) capacity = kDownloadMax;
    auto* buffer = static_cast<uint8_t*>(platform::allocate(static_cast<size_t>(capacity)));
    if (!buffer) {
        nclose(h);
        return platform::ERR_NOMEM;
    }
    int64_t done = 0;
    long tick = 0;
    int result = 0;
    progressFrame(message(MSG_NOW_DOWNLOADING), 0, size, tick, true);
    for (;;) {
        // With a known length, the loop stops as soon as every byte is in, without one more read.
        if (known && done == size) break;
        if (done == capacity) {
            // Only an unknown length gets here: grow by a step, within the limit.
            if (capacity + kGrowStep > kDownloadMax) {
                result = platform::ERR_FBIG;
                break;
            }
            // Growing keeps the bytes already read. On failure the old buffer is still owned here
            // and released below.
            auto* grown = static_cast<uint8_t*>(platform::resize(buffer, static_cast<size_t>(capacity + kGrowStep)));
            if (!grown) {
                result = platform::ERR_NOMEM;
                break;
            }
            buffer = grown;
            capacity += kGrowStep;
        }
        // Each read asks for at most 1 KB, never more than the room left, nor more than the bytes
        // still expected.
        int64_t want = capacity - done < kReadPiece ? capacity - done : kReadPiece;
        if (known && size - done < want) want = size - done;
        const int got = nread(h, buffer + done, static_cast<int>(want));
        if (got < 0) {
            result = got;
            break;
        }
        done += got;
        if (got < want) {
            // The end: a stream without a length ends here; one with a length is cut short.
            if (known && done < size) result = platform::ERR_IO;
            break;
        }
        // △ only asks the question; answering NO carries on with the download.
        if (progressFrame(message(MSG_NOW_DOWNLOADING), done, size, tick) &&
            messageBox(message(MSG_ABORT_THE_DOWNLOAD), kProgramName, MB_YESNO) == IDYES) {
            result = kDownloadAborted;
            break;
        }
    }
    nclose(h);
    // On any error the buffer is released and *data stays null.
    if (result != 0) {
        platform::release(buffer);
        platform::dbgprintf("update: download %s: %d at %ld\n", url, result, static_cast<long>(done));
        return result;
    }
    *data = buffer;
    // On success the caller owns the buffer and must release it with platform::release.
    return static_cast<int>(done);
}

int saveFromMemory(const char* path, const uint8_t* data, int length) {
    char temp[kPathMax];
    // Bytes go to a temporary file beside the target and replace it only when all are written and
    // the file is closed. A failure leaves any existing file untouched.
    if (!tempBeside(path, temp)) return SAVE_NOT_CREATED;
    const int h = nopen(temp, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    if (h < 0) return SAVE_NOT_CREATED;
    long tick = 0;
    int done = 0;
    progressFrame(message(MSG_NOW_SAVING), 0, length, tick, true);
    while (done < length) {
        const int piece = length - done < kSavePiece ? length - done : kSavePiece;
        const int n = nwrite(h, data + done, piece);
        // A write of nothing or an error stops the loop, as does a short write, for example on a
        // full device. Both end as SAVE_SHORT.
        if (n <= 0) break;
        done += n;
        if (n < piece) break;
        progressFrame(message(MSG_NOW_SAVING), done, length, tick);
    }
    const bool closed = nclose(h) >= 0;
    if (done < length || !closed) {
        nremove(temp);
        return SAVE_SHORT;
    }
    if (nreplace(temp, path) < 0) {
        nremove(temp);
        return SAVE_NOT_CREATED;
    }
    return SAVE_DONE;
}

int downloadDestination(const char* folder, const char* name, char* out, size_t size) {
    // A folder typed into the settings may lack its closing separator.
    const size_t length = std::strlen(folder);
    // A separator is added unless the folder ends in '/' or ':'. "mass:/DL" with "A.ELF" gives
    // "mass:/DL/A.ELF".
    const char* separator = length > 0 && folder[length - 1] != '/' && folder[length - 1] != ':' ? "/" : "";
    int n;
    if (isEitherCardPath(folder)) {
        // The port comes from the program's folder when it was booted from a card, otherwise from
        // configPort; anything other than 0 or 1 becomes 0. The folder's first three characters
        // give way to "mc<port>:", so "mc:/BOOT/" with port 1 gives "mc1:/BOOT/<name>".
        int port = bootKind == MC_BOOT ? deviceUnit(programFolder) : configPort();
        if (port != 0 && port != 1) port = 0;
        n = std::snprintf(out, size, "mc%d:%s%s%s", port, folder + 3, separator, name);
    } else {
        n = std::snprintf(out, size, "%s%s%s", folder, separator, name);
    }
    // A destination that would be cut short is -1, and nothing is written.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

bool verifyDownload(const UpdateRecord& record, const uint8_t* data, size_t size) {
    // kNoCheckWord skips the word check, and an empty digest skips SHA-256. Every check that is
    // given must match.
    if (record.checkWord != kNoCheckWord && static_cast<uint32_t>(record.checkWord) != checkWord(data, size))
        return false;
    if (record.sha256[0]) {
        char digest[65];
        sha256Hex(data, size, digest);
        if (!sameHex(digest, record.sha256)) return false;
    }
    return true;
}

int executeDownload(const UpdateRecord& record, const char* folder, const char* name, int* error) {
    *error = 0;
    uint8_t* data = nullptr;
    const int length = downloadToMemory(record.url, record.sizeHint, &data);
    if (length == kDownloadAborted) return kDownloadAborted;
    if (length < 0 || !data) {
        *error = length;
        return MSG_DOWNLOAD_WAS_FAILED;
    }
    const uint32_t word = checkWord(data, static_cast<size_t>(length));
    // This comparison is for debug output only; the decision is made by verifyDownload.
    platform::dbgprintf("update: checkword: %s, list: 0x%08X, dl: 0x%08X, CRC32:%08X\n",
                        static_cast<uint32_t>(record.checkWord) == word ? "ok" : "error",
                        static_cast<uint32_t>(record.checkWord), word, crc32_buffer(data, static_cast<size_t>(length)));
    int result = 0;
    char path[kPathMax];
    if (!verifyDownload(record, data, static_cast<size_t>(length))) {
        result = MSG_VERIFY_WAS_FAILED;
    } else if (!acceptableName(name, folder) || downloadDestination(folder, name, path, sizeof path) != 0) {
        result = MSG_DOWNLOAD_WAS_FAILED;
    } else {
        const int saved = saveFromMemory(path, data, length);
        // A short save is reported as lack of free space; any other save failure as a failed
        // download.
        result = saved == SAVE_DONE ? 0 : saved == SAVE_SHORT ? MSG_OUT_OF_FREE_SPACE : MSG_DOWNLOAD_WAS_FAILED;
        platform::dbgprintf("update: save %s: %d\n", path, saved);
    }
    platform::release(data);
    return result;
}

// ---- The menu ----

namespace {

enum { ROW_FILE, ROW_FOLDER, ROW_NAME, ROW_EXECUTE, ROW_RETURN, ROWS };

class DownloadRows final : public ListRows {
public:
    // The list must hold at least one record, because choose(0) reads the first. networkDownload
    // builds the rows only after a load of more than 0.
    DownloadRows(const UpdateList& list, char* status) : list_(list), status_(status) {
        copyText(folder_, sizeof folder_, setting->downloadpath);
        choose(0);
    }

    bool move(ListScreen& s, uint16_t fresh) override {
        // START jumps between EXECUTE and the file row, from any row.
        if (!(fresh & PAD_START)) return false;
        s.selected = s.selected == ROW_EXECUTE ? ROW_FILE : ROW_EXECUTE;
        return true;
    }

    ListStep act(ListScreen& s, uint16_t fresh) override {
        // The screen is remembered so that refresh can redraw the menu before a message box.
        screen_ = &s;
        if (fresh & PAD_TRIANGLE) return LIST_LEAVE;
        // L1 and R1 step through the records and stop at either end. Each choice resets the save
        // name to that record's name.
        if (fresh & PAD_L1) choose(current_ > 0 ? current_ - 1 : current_);
        if (fresh & PAD_R1) choose(current_ + 1 < list_.count ? current_ + 1 : current_);
        // □ on the folder row restores "mc:/BOOT/", which downloadDestination turns into a path on
        // the card's port.
        if ((fresh & PAD_SQUARE) && s.selected == ROW_FOLDER) copyText(folder_, sizeof folder_, "mc:/BOOT/");
        if (!(fresh & PAD_CIRCLE)) return LIST_STAY;
        switch (s.selected) {
        case ROW_FILE: preview(); break;
        case ROW_FOLDER: chooseFolder(); break;
        case ROW_NAME: {
            char edit[kNameMax];
            copyText(edit, sizeof edit, name_);
            // Only ENTER keeps the edit; any other way out leaves the name as it was.
            if (keyboard(edit, kNameMax) == SKBD_ENTER) copyText(name_, sizeof name_, edit);
            break;
        }
        case ROW_EXECUTE: execute(); break;
        case ROW_RETURN: return LIST_LEAVE;
        default: break;
        }
        setRedraw();
        return LIST_STAY;
    }

    void show(ListScreen& s) override {
        // The description follows the language setting: Japanese text in Japanese, English
        // otherwise.
        const UpdateRecord& r = list_.records[current_];
        const char* about = setting->language == LANGUAGE_JAPANESE ? r.japanese : r.english;
        char file[kListRowText];
        std::snprintf(file, sizeof file, "%s (%s)", r.name, about);
        listRow(s, ROW_FILE, message(MSG_DOWNLOAD_FILE_S), file);
        listRow(s, ROW_FOLDER, message(MSG_SAVE_FOLDER_OF_DOWNLOADED), folder_);
        listRow(s, ROW_NAME, message(MSG_SAVE_WITH_CHANGE_THE), name_);
        listRow(s, ROW_EXECUTE, "%s", message(MSG_EXECUTE));
        listRow(s, ROW_RETURN, "%s", message(MSG_RETURN_461));
        listHelp(s, "%s", message(s.selected == ROW_FOLDER ? MSG_CHANGE_DEFAULT_L1_PREV : MSG_OK_L1_PREV_R1));
    }

private:
    void choose(int index) {
        current_ = index;
        copyText(name_, sizeof name_, list_.records[index].name);
    }

    // The menu alone on every display buffer, so that nothing drawn over it stays behind
    // the next window.
    void refresh() {
        if (!screen_) return;
        show(*screen_);
        // Draws redrawFrames times, at least once.
        for (int i = 0; i < (screen.redrawFrames > 0 ? screen.redrawFrames : 1); ++i) {
            listDraw(*screen_);
            present();
        }
    }

    void say(int number, int error) {
        refresh();
        char text[160];
        if (error != 0)
            std::snprintf(text, sizeof text, "%s [%d]", message(number), error);
        else
            copyText(text, sizeof text, message(number));
        // The same text is copied into the caller's status line, so it outlasts the message box.
        copyText(status_, kSettingPath, text);
        messageBox(text, message(MSG_NETWORKDOWNLOAD), MB_OK);
    }

    void preview() {
        const UpdateRecord& r = list_.records[current_];
        uint8_t* data = nullptr;
        const int length = downloadToMemory(r.url, r.sizeHint, &data);
        // An aborted preview shows nothing and no message.
        if (length == kDownloadAborted) return;
        if (length < 0 || !data) {
            say(MSG_DOWNLOAD_WAS_FAILED, length);
            return;
        }
        const uint32_t word = checkWord(data, static_cast<size_t>(length));
        platform::dbgprintf("update: checkword: %s, list: 0x%08X, dl: 0x%08X, CRC32:%08X\n",
                            static_cast<uint32_t>(r.checkWord) == word ? "ok" : "error",
                            static_cast<uint32_t>(r.checkWord), word, crc32_buffer(data, static_cast<size_t>(length)));
        // The bytes are released once the viewer returns.
        viewBuffer(0, r.url, data, static_cast<size_t>(length));
        platform::release(data);
    }

    void chooseFolder() {
        char chosen[kPathMax] = "";
        // Only a result of 1 with a non-empty path changes the folder.
        if (filer(chosen, FILER_FOLDER) != 1 || !chosen[0]) return;
        // The disc cannot be written.
        const DeviceKind d = holdingDeviceOf(chosen);
        // A folder on a disc is ignored, and the previous folder stays.
        if (d == DEV_CDFS || d == DEV_CDROM) return;
        copyText(folder_, sizeof folder_, chosen);
    }

    void execute() {
        if (messageBox(message(MSG_BEGIN_THE_DOWNLOAD_NARE), message(MSG_NETWORKDOWNLOAD), MB_YESNO) != IDYES) return;
        refresh();
        int error = 0;
        const int result = executeDownload(list_.records[current_], folder_, name_, &error);
        // An aborted download ends without a message, and the status line is left as it was.
        if (result == kDownloadAborted) return;
        say(result == 0 ? MSG_DOWNLOAD_WAS_COMPLETED : result, error);
    }

    const UpdateList& list_;
    char* status_;
    ListScreen* screen_ = nullptr;
    int current_ = 0;
    char folder_[kPathMax];
    char name_[kNameMax];
};

}  // namespace

void networkDownload(char* status) {
    // The status line stays empty unless a message is given.
    status[0] = 0;
    startDownloadNetwork();
    clearScreen(backgroundColour());
    showProgress(message(MSG_NOW_DOWNLOADING_THE_LIST));
    const char* first = nullptr;
    const char* fallback = nullptr;
    updateListUrls(&first, &fallback);
    UpdateList list{};
    int loaded = loadListFrom(first, list);
    // The fallback is tried only when the first list could not be had, not when memory ran out or
    // the list has no files.
    if (loaded == -1 && fallback) loaded = loadListFrom(fallback, list);
    if (loaded <= 0) {
        freeUpdateList(list);
        // Both out of memory and an empty list end here with a message. freeUpdateList does
        // nothing harmful on an empty list.
        copyText(status, kSettingPath, message(loaded == -12 ? MSG_OUT_OF_MEMORY : MSG_FAILED_DOWNLOAD_THE_LIST));
        messageBox(status, message(MSG_NETWORKDOWNLOAD), MB_OK);
        return;
    }
    ListScreen s;
    listStartOkCancel(s, ROWS, ROW_EXECUTE, ROW_RETURN, 0);
    listTitle(s, "%s", message(MSG_NETWORKDOWNLOAD));
    DownloadRows rows(list, status);
    listRun(s, rows);
    // Freed only after listRun returns, because the rows hold a reference to the list.
    freeUpdateList(list);
}

}  // namespace koru
