// Save files of every tool and card images in every form: save-import (any save file
// Koru reads into a card, card image or folder), save-export (a save into a file of a
// format Koru writes faithfully), card info and card convert.
#include "app/commands.h"

#include "core/errors.h"
#include "core/medium.h"
#include "core/path.h"
#include "device/device.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "device/medium_file.h"
#include "filer/psu.h"
#include "filer/saves.h"
#include "platform/platform.h"
#include "vmc/card_convert.h"
#include "vmc/vmc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace koru::app {

namespace {

// Trailing '/' and ':' are dropped, but one character always stays: "mass:/a/" becomes "mass:/a",
// "mc0:" becomes "mc0", and "/" stays "/".
std::string trimmed(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == ':')) path.pop_back();
    return path;
}

// Reads a whole file of at most `most` bytes. 0, or a negative error (-27 when longer).
int readWhole(const char* path, size_t most, std::vector<uint8_t>& out) {
    const int h = nopen(path, platform::FIO_O_RDONLY);
    if (h < 0) return h;
    // The length comes from seeking to the end (whence 2), and the handle is then rewound to 0
    // before reading; a failed seek either way is ERR_IO.
    const int64_t length = nlseek(h, 0, 2);
    int r = 0;
    if (length < 0 || nlseek(h, 0, 0) != 0) r = ERR_IO;
    else if (static_cast<uint64_t>(length) > most) r = ERR_FBIG;
    if (r == 0) {
        out.resize(static_cast<size_t>(length));
        // A short read is ERR_IO, and an empty file succeeds with out empty; the handle is closed
        // on every path once it has been opened.
        if (length > 0 && nreadChunked(h, out.data(), static_cast<int>(length)) != static_cast<int>(length)) r = ERR_IO;
    }
    nclose(h);
    return r;
}

// A temporary name beside `path` that no entry has yet.
bool tempBeside(const std::string& path, std::string& temp) {
    // The temporary goes in the folder part of path, up to its last '/' or ':'; a path with
    // neither fails.
    const size_t cut = path.find_last_of("/:");
    if (cut == std::string::npos) return false;
    // Up to 64 names are tried, and a name counts as free when opening it for reading fails.
    for (unsigned k = 0; k < 64; ++k) {
        char name[32];
        // serial keeps counting across calls, so two names asked for within one clock second still
        // differ.
        static unsigned serial;
        platform::CdClock clock{};
        platform::cdReadClock(&clock);
        // The time of day is packed as hour, minute and second into one number and mixed with a
        // product of the advancing serial to give the eight hex digits of the name.
        const unsigned moment = unsigned{clock.hour} << 16 | unsigned{clock.minute} << 8 | clock.second;
        std::snprintf(name, sizeof name, "KORU~%08X.CNV", (moment ^ (++serial * 0x9E3779B1u)) & 0xFFFFFFFFu);
        temp = path.substr(0, cut + 1) + name;
        const int h = nopen(temp.c_str(), platform::FIO_O_RDONLY);
        if (h < 0) return true;
        nclose(h);
    }
    return false;
}

// Writes `bytes` as `path` through a temporary file beside it that takes the name once
// whole. 0, or a negative error; nothing is left under either name on failure.
int writeReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string temp;
    if (!tempBeside(path, temp)) return ERR_IO;
    const int h = nopen(temp.c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    if (h < 0) return h;
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        // Data is written in pieces of at most 1 << 20 bytes: 2.5 MiB goes as 1 MiB, 1 MiB and 0.5
        // MiB.
        const int piece = static_cast<int>(std::min<size_t>(size_t{1} << 20, bytes.size() - done));
        const int n = nwriteChunked(h, bytes.data() + done, piece);
        if (n != piece) {
            // A short write with no negative code is taken as the device running out of room.
            error = n < 0 ? n : ERR_NOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A failing close counts as ERR_IO unless an earlier error is already kept, which takes
    // precedence.
    if (nclose(h) < 0 && error == 0) error = ERR_IO;
    // nreplace runs only after writing and closing both succeeded; on any error, including one
    // from nreplace, the temporary is removed.
    if (error == 0) error = nreplace(temp.c_str(), path.c_str());
    if (error < 0) nremove(temp.c_str());
    return error < 0 ? error : 0;
}

bool exists(const std::string& path) {
    // Existence is tested by opening for reading and closing at once.
    const int h = nopen(path.c_str(), platform::FIO_O_RDONLY);
    if (h < 0) return false;
    nclose(h);
    return true;
}

// Whether two paths name one file: the same path, or one file under two names.
bool sameFile(const std::string& a, const std::string& b) {
    // Equal text counts as the same file at once; otherwise both paths must stat and
    // platform::sameIdentity decides, and a failed stat counts as different files.
    if (a == b) return true;
    platform::FileStat sa{}, sb{};
    return ngetstat(a.c_str(), &sa) == 0 && ngetstat(b.c_str(), &sb) == 0 && platform::sameIdentity(sa, sb);
}

// These texts are for saveRead's negative codes; callers show the code in parentheses after them.
const char* readError(int r) {
    switch (r) {
        case SAVE_ERR_FORMAT: return "not a save file Koru reads (.psu, .max, .cbs, .sps, .xps, .psv, .mcs)";
        case SAVE_ERR_SHORT: return "damaged: a header or a file's data goes past the end of the file";
        case SAVE_ERR_NAME: return "the save or one of its files has a name that is empty, too long or leads "
                                   "outside the save folder";
        case SAVE_ERR_COUNT: return "more files than a card folder holds, or one name twice";
        case SAVE_ERR_BIG: return "claims more bytes than a card holds or than its packed data can give";
        case SAVE_ERR_DATA: return "damaged: the packed data does not unpack to its size, or its checksum is wrong";
        case SAVE_ERR_KIND: return "holds a folder inside the save, or a PS1 save that is not whole blocks";
        default: return "cannot be read";
    }
}

// These texts are for the import calls' negative codes, and some pairs of codes share one text;
// commandSaveImport rewords -9 and -28 in some cases.
const char* importError(int r) {
    switch (r) {
        case -5: case -6: return "the save's data ends early";
        case -7: case -12: return "a name in the save is not a plain name";
        case -8: return "more entries than an import holds";
        case -9: return "the save folder cannot be made there (no card, card full, or a file of that name)";
        case -11: return "not enough memory";
        case -13: return "a file could not be written whole; the target was left as it was";
        case -17: return "the save is there already (give --overwrite to replace it)";
        case -28: return "not enough room; nothing was written";
        default: return "import failed";
    }
}

// The card target "mc0:" ... "vmc1:" as psuImport numbers them, or -1.
int cardTarget(const std::string& path) {
    std::string p = path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    // A missing ':' is added, so "mc0", "mc0/" and "mc0:/" all become "mc0:"; "vmc1:" gives 2 + 1
    // = 3, "mc0:" gives 0, and anything after the device, or a port above 1, gives -1.
    if (!p.empty() && p.back() != ':') p += ':';
    int port;
    const char* rest;
    if (!splitMcPath(p.c_str(), &port, &rest) || *rest || port > 1) return -1;
    return (deviceOf(p.c_str()) == DEV_VMC ? 2 : 0) + port;
}

}  // namespace

// Every argument but the last is a save file, and the last is the target; a file that fails is
// reported on standard error and skipped, and the status is 1 if any file failed.
int commandSaveImport(int argc, char** argv) {
    bool overwrite = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--overwrite") == 0) overwrite = true;
        else if (argv[i][0] != '-') args.emplace_back(argv[i]);
        else return commandUsage(argv[0]);
    }
    if (args.size() < 2) return commandUsage(argv[0]);
    const std::string target = args.back();
    args.pop_back();
    const PsuOverwrite answer = overwrite ? psuAlwaysOverwrite : nullptr;
    psuShowProgress(false);

    // What the target is: a card, a card image file (PS2 or PS1), or a folder.
    int card = cardTarget(target);
    int imageKind = 0;
    std::string imagePath;
    if (card < 0) {
        const std::string p = trimmed(target);
        // A target that opens as a file medium must be a card image: kind 1 is used below as a PS1
        // image and kind 2 as a mountable PS2 image, while 0 refuses the target.
        if (std::unique_ptr<Medium> m{openFileMedium(p.c_str(), false)}) {
            imageKind = is_vmc_file(p.c_str(), *m);
            if (imageKind == 0) return commandFail(argv[0], target, "a file that is not a memory card image");
            imagePath = p;
        }
    }
    std::string folder;
    if (card < 0 && imageKind == 0) {
        // A target that is neither a card nor an image file must list as a folder; "mass:/saves/"
        // and "mass:/saves" both become "mass:/saves/".
        folder = trimmed(target) + "/";
        std::unique_ptr<DirEntry[]> list(new DirEntry[kMaxDirEntries]);
        if (getDirChecked(folder.c_str(), list.get()) < 0)
            return commandFail(argv[0], target, "not mc0:, mc1:, vmc0:, vmc1:, a card image or a folder");
    }

    int failures = 0;
    for (const std::string& file : args) {
        std::vector<uint8_t> bytes;
        // Input is capped at twice kSaveMaxBytes, and a larger file is reported as larger than any
        // save.
        const int got = readWhole(file.c_str(), 2 * kSaveMaxBytes, bytes);
        if (got < 0) {
            std::fprintf(stderr, "koru %s: %s: %s\n", argv[0], terminalText(file.c_str()).c_str(),
                         got == ERR_FBIG ? "larger than any save" : "cannot be read");
            ++failures;
            continue;
        }
        SaveFolder save;
        const int read = saveRead(bytes.data(), bytes.size(), save);
        if (read < 0) {
            std::fprintf(stderr, "koru %s: %s: %s (%d)\n", argv[0], terminalText(file.c_str()).c_str(), readError(read),
                         read);
            ++failures;
            continue;
        }
        std::string written;
        int r;
        // The save's kind and the target's kind choose the call: PS1 saves go only into PS1
        // images, and PS2 saves go into a PS2 image, a card or a folder.
        if (save.ps1) {
            // A PS1 save goes into a PS1 card image only.
            if (imageKind != 1) {
                std::fprintf(stderr, "koru %s: %s: a PS1 save: give a PS1 card image as the target\n", argv[0],
                             terminalText(file.c_str()).c_str());
                ++failures;
                continue;
            }
            r = psuImportPs1(imagePath.c_str(), save, answer);
            written = psuLastPath();
        } else if (imageKind == 1) {
            std::fprintf(stderr, "koru %s: %s: a PS2 save cannot go into a PS1 card image\n", argv[0],
                         terminalText(file.c_str()).c_str());
            ++failures;
            continue;
        } else if (imageKind == 2) {
            // Mounted for this save only, as psu-import does.
            Routed image;
            const std::string top = imagePath + ":/";
            if (deviceOf(top.c_str()) != DEV_NESTED || nroute(top.c_str(), image) != 0 || image.backend != FIO_VMC)
                return commandFail(argv[0], target, "a card image Koru cannot mount (damaged or read-only)");
            const int unit = deviceUnit(image.path);
            // Only vmc0: and vmc1: are import targets, numbered 2 and 3, so a unit of 1 gives
            // target 3.
            if (unit < 0 || unit > 1) return commandFail(argv[0], target, "the card image took a device other than vmc0: or vmc1:");
            r = psuImportSave(save, file.c_str(), 2 + unit, answer);
            int port;
            const char* inner;
            written = psuLastPath();
            // On success the path is rewritten to name the image file followed by ':' and the part
            // after the card's device, instead of the vmc device it was mounted on.
            if (r >= 0 && splitMcPath(written.c_str(), &port, &inner)) written = imagePath + ":" + inner;
        } else if (card >= 0) {
            r = psuImportSave(save, file.c_str(), card, answer);
            written = psuLastPath();
        } else {
            r = psuImportSaveToFolder(save, folder.c_str(), answer);
            written = psuLastPath();
        }
        if (r < 0) {
            std::string text = importError(r);
            // folder is non-empty only for a folder target, so only there does -9 get the text
            // about renaming folders.
            if (r == -9 && !folder.empty())
                text = "the save cannot be put in place whole there: this device cannot rename folders (cards and "
                       "hard-disk partitions can); nothing was left behind";
            // The missing room rounds up to whole KB: 1 byte missing reports 1 KB and 1025 bytes
            // report 2 KB; when no shortfall is known, the plain -28 text stays.
            if (r == ERR_NOSPC && psuRoomMissing() > 0)
                text = "not enough room: " + std::to_string((psuRoomMissing() + 1023) / 1024) +
                       " KB more needed; nothing was written";
            std::fprintf(stderr, "koru %s: %s: %s (%d)\n", argv[0], terminalText(file.c_str()).c_str(), text.c_str(), r);
            ++failures;
            continue;
        }
        // Written paths are printed with Shift-JIS bytes converted to UTF-8.
        std::printf("%s\n", sjisToUtf8(written.c_str()).c_str());
    }
    nunload();
    return failures ? 1 : 0;
}

int commandSaveExport(int argc, char** argv) {
    std::string format;
    bool overwrite = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) format = argv[++i];
        else if (std::strcmp(argv[i], "--overwrite") == 0) overwrite = true;
        else if (argv[i][0] != '-') args.emplace_back(argv[i]);
        else return commandUsage(argv[0]);
    }
    if (args.size() != 2 || format.empty()) return commandUsage(argv[0]);
    // These formats are refused with a reason, and any other name except psu is a usage error.
    if (format == "max" || format == "cbs" || format == "sps" || format == "xps" || format == "psv")
        return commandFail(argv[0], format,
                    "not written: of the save formats only .psu keeps every file's attributes and both times "
                    "(.max keeps neither, the others need keys or fields Koru cannot fill faithfully)");
    if (format != "psu") return commandUsage(argv[0]);
    const std::string save = trimmed(args[0]);
    const std::string dest = trimmed(args[1]) + "/";
    // A save file of another tool becomes a .psu file; a save folder on a card is exported as
    // psu-export does.
    std::vector<uint8_t> bytes;
    SaveFolder folder;
    // A path that opens and reads whole within the cap is treated as a save file; anything else,
    // such as a save folder on a card, is passed to commandPsuExport with both given paths.
    const bool isFile = exists(save) && readWhole(save.c_str(), 2 * kSaveMaxBytes, bytes) == 0;
    if (!isFile) {
        std::vector<std::string> forwarded = {"psu-export"};
        if (overwrite) forwarded.push_back("--overwrite");
        forwarded.push_back(args[0]);
        forwarded.push_back(args[1]);
        std::vector<char*> raw;
        // raw points into forwarded's strings, which live until this return; only --overwrite is
        // passed on, never --format.
        for (auto& a : forwarded) raw.push_back(a.data());
        return commandPsuExport(static_cast<int>(raw.size()), raw.data());
    }
    const int read = saveRead(bytes.data(), bytes.size(), folder);
    if (read < 0) return commandFail(argv[0], save, std::string(readError(read)) + " (" + std::to_string(read) + ")");
    if (folder.ps1) return commandFail(argv[0], save, "a PS1 save: a .psu file holds PS2 saves only");
    std::vector<uint8_t> psu;
    // The whole .psu file is built in memory, and a nonzero return is reported as too large.
    if (saveWritePsu(folder, psu) != 0) return commandFail(argv[0], save, "too large for a .psu file");
    std::unique_ptr<DirEntry[]> list(new DirEntry[kMaxDirEntries]);
    if (getDirChecked(dest.c_str(), list.get()) < 0) return commandFail(argv[0], args[1], "no such folder to export into");
    // The output is named after the save folder's name with .psu added, inside dest.
    const std::string out = dest + folder.name + ".psu";
    // The existence check comes first, so a clash without --overwrite reports that the file is
    // there already; with --overwrite, writing over the input itself is still refused by the next
    // check.
    if (exists(out) && !overwrite) return commandFail(argv[0], out, "is there already (give --overwrite to replace it)");
    if (sameFile(out, save)) return commandFail(argv[0], out, "is the save file itself");
    if (writeReplacing(out, psu) < 0) return commandFail(argv[0], out, "cannot be written (is the destination full?); nothing was left behind");
    std::printf("%s\n", sjisToUtf8(out.c_str()).c_str());
    nunload();
    return 0;
}

namespace {

int cardInfo(int argc, char** argv) {
    bool json = false;
    const char* path = nullptr;
    // argv[1] is the subcommand, so options start at index 2; the path and --json may come in
    // either order.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return commandUsage("card");
    }
    if (!path) return commandUsage("card");
    std::unique_ptr<Medium> image{openFileMedium(trimmed(path).c_str(), false)};
    if (!image) return commandFail("card info", path, "cannot open");
    CardInfo info;
    const char* why = "";
    if (card_info(*image, info, &why) < 0) return commandFail("card info", path, why);
    // Free space is computed in 64 bits: 8000 free clusters of 1024 bytes give 8192000 bytes.
    const uint64_t freeBytes = uint64_t{info.freeClusters} * info.clusterBytes;
    if (json) {
        JsonLine line;
        line.bytes("path", path)
            .text("kind", info.kind == 1 ? "ps1" : "ps2")
            .number("size", info.fileBytes)
            .number("offset", info.offset)
            .number("page_bytes", info.pageLength)
            .number("pages", info.pages)
            .number("pages_per_cluster", info.pagesPerCluster)
            .number("cluster_bytes", info.clusterBytes)
            .number("clusters", info.clusters)
            .number("allocatable_clusters", info.allocatable)
            .number("free_clusters", info.freeClusters)
            .number("free_bytes", static_cast<int64_t>(freeBytes))
            .flag("spare_areas", info.spare);
        // clean is added to the JSON only for PS2 images (kind 2).
        if (info.kind == 2) line.flag("clean", info.clean);
        line.print();
    } else if (info.kind == 1) {
        // For a PS1 image, the page fields are shown as frames and the cluster fields as blocks.
        std::printf("kind: PS1\nsize: %" PRId64 " bytes\noffset: %" PRId64 "\nframes: %u of %u bytes\n"
                    "blocks: %u of %u bytes (%u for saves)\nfree: %u blocks (%" PRIu64 " bytes)\n",
                    info.fileBytes, info.offset, info.pages, info.pageLength, info.clusters, info.clusterBytes,
                    info.allocatable, info.freeClusters, freeBytes);
    } else {
        std::printf("kind: PS2\nsize: %" PRId64 " bytes\npages: %u of %u bytes\nspare areas: %s\n"
                    "clusters: %u of %u bytes (%u for files)\nfree: %u clusters (%" PRIu64 " bytes)\nchecker: %s\n",
                    info.fileBytes, info.pages, info.pageLength, info.spare ? "yes (16 bytes a page, with ECC)" : "no",
                    info.clusters, info.clusterBytes, info.allocatable, info.freeClusters, freeBytes,
                    info.clean ? "clean" : "damaged (run koru mccheck)");
    }
    nunload();
    return 0;
}

int cardConvert(int argc, char** argv) {
    int spare = -1;
    bool overwrite = false;
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ecc") == 0) spare = 1;
        else if (std::strcmp(argv[i], "--no-ecc") == 0) spare = 0;
        else if (std::strcmp(argv[i], "--overwrite") == 0) overwrite = true;
        else if (argv[i][0] != '-') args.emplace_back(trimmed(argv[i]));
        else return commandUsage("card");
    }
    // One of --ecc or --no-ecc is required, and the last one given wins; without either, spare
    // stays -1 and usage is shown.
    if (args.size() != 2 || spare < 0) return commandUsage("card");
    const std::string& in = args[0];
    const std::string& out = args[1];
    // Never over the card being read, whatever the name it is given.
    if (sameFile(in, out)) return commandFail("card convert", out, "is the input card itself");
    if (exists(out) && !overwrite) return commandFail("card convert", out, "already exists (give --overwrite to replace it)");
    std::vector<uint8_t> bytes;
    {
        // The input medium is closed at the end of this block, before the output is written.
        std::unique_ptr<Medium> image{openFileMedium(in.c_str(), false)};
        if (!image) return commandFail("card convert", in, "cannot open");
        const char* why = "";
        // The converted image is built whole in bytes in memory and then written through a
        // temporary file beside out.
        if (card_convert(*image, spare == 1, bytes, &why) < 0) return commandFail("card convert", in, why);
    }
    const int w = writeReplacing(out, bytes);
    if (w < 0)
        return commandFail("card convert", out,
                    w == ERR_NOSPC ? "no space left on the device; nothing was left behind" : "cannot be written");
    std::printf("%s\n", out.c_str());
    nunload();
    return 0;
}

}  // namespace

// The subcommand in argv[1] is dispatched here, and each handler reads its own arguments from
// argv[2] onward.
int commandCard(int argc, char** argv) {
    if (argc < 2) return commandUsage(argv[0]);
    if (std::strcmp(argv[1], "info") == 0) return cardInfo(argc, argv);
    if (std::strcmp(argv[1], "convert") == 0) return cardConvert(argc, argv);
    return commandUsage(argv[0]);
}

}  // namespace koru::app
