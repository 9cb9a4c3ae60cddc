// Card image commands: mkcard (a new formatted PS2 card image), mccheck (check and
// repair a card image), df (free space of a device or card image as the browser counts it).
#include "app/commands.h"

#include "archive/zip.h"
#include "core/errors.h"
#include "core/medium.h"
#include "core/path.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/medium_file.h"
#include "platform/platform.h"
#include "vmc/card_layout.h"
#include "vmc/mccheck.h"
#include "vmc/vmc.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace koru::app {

namespace {

// Read-only open, used only to probe whether a path can be opened; the handle is closed again at
// once.
constexpr int kReadFlag = platform::FIO_O_RDONLY;
// Write and create only: callers first check with exists() that nothing is at the path, so the
// file written is always a new one.
constexpr int kNewFileFlags = platform::FIO_O_WRONLY | platform::FIO_O_CREAT;

// Does what commandFail does, but takes the text as a C string; only `what` goes through
// terminalText, then nunload lets the mounts go before the failure status 1 is returned.
int cardFail(const char* command, const std::string& what, const char* text) {
    std::fprintf(stderr, "koru %s: %s: %s\n", command, terminalText(what.c_str()).c_str(), text);
    nunload();
    return 1;
}

// Prints the usage of every kCommands entry whose name matches, and returns 2 even when none
// matches.
int cardUsage(const char* command) {
    for (const auto& c : kCommands)
        if (std::strcmp(c.name, command) == 0) std::fprintf(stderr, "usage: koru %s\n", c.usage);
    return 2;
}

// A path counts as present only when it opens for reading; anything that fails to open counts as
// absent.
bool exists(const char* path) {
    const int h = nopen(path, kReadFlag);
    if (h < 0) return false;
    nclose(h);
    return true;
}

// Writes `bytes` as a new file at `path`; a file that could not be written whole is
// removed again. 0 or a negative error.
int writeNewFile(const char* path, const std::vector<uint8_t>& bytes) {
    // Any failure to open is returned as it is, and nothing is left to remove.
    const int h = nopen(path, kNewFileFlags);
    if (h < 0) return h;
    int64_t done = 0;
    int error = 0;
    while (done < static_cast<int64_t>(bytes.size())) {
        // Pieces are at most 1 MiB: a 2,500,000-byte image goes out as 1,048,576, then 1,048,576,
        // then 402,848 bytes.
        const int piece = static_cast<int>(std::min<int64_t>(1 << 20, static_cast<int64_t>(bytes.size()) - done));
        const int n = nwriteChunked(h, bytes.data() + done, piece);
        // A short write that is not itself an error is taken to mean the device is full, so the
        // caller can say "no space left".
        if (n != piece) {
            error = n < 0 ? n : ERR_NOSPC;
            break;
        }
        done += n;
    }
    nclose(h);
    // Deletes the partial file so that no half-written image is left; on success `error` is still
    // 0 and that 0 is returned.
    if (error < 0) nremove(path);
    return error;
}

// Whether the folder that would hold `path` cannot be listed (is not there).
bool folderMissing(const char* path) {
    // The folder is everything up to and including the last '/'; a path with no '/' is never
    // reported as missing.
    const char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    const std::string folder(path, static_cast<size_t>(slash - path + 1));
    // The list is only a buffer for getDirChecked; just the sign of the result is used.
    auto list = std::make_unique<DirEntry[]>(kMaxDirEntries);
    return getDirChecked(folder.c_str(), list.get()) < 0;
}

}  // namespace

// Builds the whole image in memory, formats it and checks it before anything touches the device,
// so a file appears only for an image that passes mccheck.
int makeCardFile(const char* path, int megabytes, bool spare, uint32_t* freeClusters, const char** why) {
    // Someone's saves may be in a file of that name: never replace it.
    if (exists(path)) {
        *why = "already exists";
        return -1;
    }
    // One cluster per KB: 8 MB gives 8192 clusters, matching the cluster_bytes of 1024 that mkcard
    // prints.
    const uint32_t clusters = static_cast<uint32_t>(megabytes) * 1024;
    // The buffer starts as all 0xFF bytes, sized by card_image_bytes from the cluster count and
    // whether spare areas are included.
    MemoryMedium image(std::vector<uint8_t>(static_cast<size_t>(card_image_bytes(clusters, spare)), 0xFF));
    McCheckReport made;
    if (card_format(image, clusters, spare, card_now()) != 0) {
        *why = "cannot format";
        return -1;
    }
    // The checker's report on the new card also supplies the free cluster count handed back on
    // success.
    if (mccheck(image, made) != 0) {
        *why = "the new card does not pass the checker";
        return -1;
    }
    const int r = writeNewFile(path, image.bytes());
    if (r < 0) {
        *why = r == ERR_NOSPC ? "no space left on the device" : folderMissing(path) ? "no such folder to make it in" : "cannot write";
        return -1;
    }
    *freeClusters = made.freeClusters;
    return 0;
}

int commandMkcard(int argc, char** argv) {
    const char* path = nullptr;
    // With no options the card is 8 MB with spare areas.
    int megabytes = 8;
    bool spare = true;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-ecc") == 0) spare = false;
        else if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) megabytes = std::atoi(argv[++i]);
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return cardUsage("mkcard");
    }
    if (!path) return cardUsage("mkcard");
    if (megabytes != 8 && megabytes != 16 && megabytes != 32 && megabytes != 64)
        return cardFail("mkcard", std::to_string(megabytes), "card sizes are 8, 16, 32 or 64 MB");
    uint32_t free = 0;
    // Only makeCardFile's failure path sets `why`, and only that path reads it.
    const char* why = "";
    if (makeCardFile(path, megabytes, spare, &free, &why) < 0) return cardFail("mkcard", path, why);
    if (json)
        JsonLine().bytes("path", path).number("megabytes", megabytes).flag("spare_areas", spare)
            .number("free_clusters", free).number("cluster_bytes", 1024).print();
    else
        std::printf("%s: %d MB card, %s spare areas, %u clusters of 1 KB free\n", terminalText(path).c_str(), megabytes,
                    spare ? "with" : "without", free);
    nunload();
    return 0;
}

int commandMccheck(int argc, char** argv) {
    const char* path = nullptr;
    const char* repairTo = nullptr;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repair") == 0 && i + 1 < argc) repairTo = argv[++i];
        else if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return cardUsage("mccheck");
    }
    if (!path) return cardUsage("mccheck");
    std::unique_ptr<Medium> image(openFileMedium(path, false));
    if (!image) return cardFail("mccheck", path, "cannot open");
    // A non-ZIP image that is_vmc_file reports as 1 is a PS1 card; the source is closed before
    // nunload, and the status is 2 rather than the failure status 1.
    if (!zip_signature(*image) && is_vmc_file(path, *image) == 1) {
        std::fprintf(stderr, "koru mccheck: %s: a PS1 card image; only PS2 card images are checked\n", path);
        image.reset();
        nunload();
        return 2;
    }
    McCheckReport report;
    std::unique_ptr<MemoryMedium> repaired;
    if (repairTo) {
        // Checked before any work, so an existing file is never replaced by a repaired copy.
        if (exists(repairTo)) return cardFail("mccheck", repairTo, "already exists (the repaired copy needs a new name)");
        // A zero-filled buffer the same size as the source; mccheck fills it only when a repair is
        // asked for.
        repaired = std::make_unique<MemoryMedium>(std::vector<uint8_t>(static_cast<size_t>(image->size())));
    }
    const int r = mccheck(*image, report, repaired.get());
    // The source image is closed as soon as the check is done, before any output.
    image.reset();
    // Damaged names hold any bytes: they reach the terminal converted or escaped.
    JsonLine line;
    if (json) {
        std::vector<std::string> problems;
        // Problem texts may carry damaged names: UTF-8 is kept, anything else is read as
        // Shift-JIS.
        for (const auto& p : report.problems) problems.push_back(isUtf8(p.c_str()) ? p : sjisToUtf8(p.c_str()));
        line.bytes("path", path).flag("readable", report.readable);
        if (report.readable)
            line.number("folders", report.folders).number("files", report.files)
                .number("free_clusters", report.freeClusters).number("clusters", report.allocCount)
                .number("lost", report.lost).number("damaged", report.damage);
        // An unreadable image is never reported as clean, whatever report.clean() says.
        line.flag("clean", report.readable && report.clean()).texts("problems", problems);
    } else {
        for (const auto& p : report.problems) std::printf("%s\n", terminalText(p.c_str()).c_str());
    }
    const std::string shownPath = terminalText(path);
    // An unreadable image ends here with status 1, before the counts and any repair.
    if (!report.readable) {
        if (json) line.print();
        else std::printf("%s: not a usable PS2 card image\n", shownPath.c_str());
        nunload();
        return 1;
    }
    if (!json)
        std::printf("%s: %u folders, %u files, %u of %u clusters free, %u lost, %d damaged\n", shownPath.c_str(),
                    report.folders, report.files, report.freeClusters, report.allocCount, report.lost, report.damage);
    // The JSON line is still printed with the check's results before the failure message.
    if (r < 0) {
        if (json) line.print();
        return cardFail("mccheck", repairTo, "cannot make the repaired copy");
    }
    if (repairTo) {
        const int w = writeNewFile(repairTo, repaired->bytes());
        if (w < 0) {
            if (json) line.print();
            return cardFail("mccheck", repairTo, w == ERR_NOSPC ? "no space left on the device" : "cannot write");
        }
        McCheckReport again;
        // The written copy is checked again so the message can say whether the repair left it
        // clean.
        mccheck(*repaired, again);
        if (json)
            line.bytes("repaired", repairTo).flag("repaired_clean", again.clean());
        else
            std::printf("%s: repaired copy written, %s\n", terminalText(repairTo).c_str(),
                        again.clean() ? "clean" : "still damaged (run mccheck on it for details)");
    }
    if (json) line.print();
    nunload();
    // The status follows the original image: 1 for a damaged card even after a clean repaired copy
    // was written.
    return report.clean() ? 0 : 1;
}

int commandDf(int argc, char** argv) {
    bool json = false;
    const char* given = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (!given) given = argv[i];
        else return cardUsage("df");
    }
    if (!given) return cardUsage("df");
    // argv[1] is made to hold the path even when --json came first, because the error message and
    // the JSON line later read argv[1].
    argv[1] = const_cast<char*>(given);
    std::string path = argv[1];
    // A card image file names the card inside it; a PS1 card counts blocks.
    int kind = 0;
    // One colon and no trailing '/' or ':' names a file, such as "mass:/cards/a.bin"; when it is a
    // card image, the path becomes "mass:/cards/a.bin:/", the root of the card inside it.
    if (path.find(':') != std::string::npos && path.find(':') == path.rfind(':') && path.back() != '/' &&
        path.back() != ':') {
        std::unique_ptr<Medium> m(openFileMedium(path.c_str(), false));
        if (m && nimageiscard(path.c_str(), *m)) {
            kind = is_vmc_file(path.c_str(), *m);
            path += ":/";
        }
    } else if (isNested(path.c_str())) {
        const std::string image = path.substr(0, path.find(':', path.find(':') + 1));
        std::unique_ptr<Medium> m(openFileMedium(image.c_str(), false));
        if (m && nimageiscard(image.c_str(), *m)) kind = is_vmc_file(image.c_str(), *m);
    }
    // A partition named without its closing '/' ("hdd0:/+OPL") is the partition.
    char partition[kPathMax], inner[kPathMax];
    // A '/' is added only when the path does not split as a partition without it but does split
    // with it.
    if (!splitPartition(path.c_str(), partition, sizeof partition, inner, sizeof inner) &&
        splitPartition((path + '/').c_str(), partition, sizeof partition, inner, sizeof inner))
        path += '/';
    // The mounts are let go right after the query, so no later exit path needs to call nunload.
    const int64_t bytes = nfreespace(path.c_str());
    nunload();
    if (bytes < 0) return cardFail("df", argv[1], "free space not known");
    if (json) {
        JsonLine line;
        line.bytes("path", argv[1]).number("free_bytes", bytes);
        // A PS1 card counts 8192-byte blocks: 131072 free bytes make 16 blocks.
        if (kind == 1) line.number("free_blocks", bytes / 8192);
        line.print();
        return 0;
    }
    if (kind == 1) {
        std::printf("%d blocks free (%" PRId64 " bytes)\n", static_cast<int>(bytes / 8192), bytes);
        return 0;
    }
    char shown[32];
    // Units step at 1024: 1,572,864 bytes show as "1.5MB free".
    if (bytes < 1024) std::snprintf(shown, sizeof shown, "%dB free", static_cast<int>(bytes));
    else if (bytes < 1024 * 1024) std::snprintf(shown, sizeof shown, "%.1fKB free", static_cast<double>(bytes) / 1024);
    else std::snprintf(shown, sizeof shown, "%.1fMB free", static_cast<double>(bytes) / 1024 / 1024);
    std::printf("%s (%" PRId64 " bytes)\n", shown, bytes);
    return 0;
}

}  // namespace koru::app
