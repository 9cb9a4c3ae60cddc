// `koru mkupdate` and `koru download`: publishing files for the network download tool, and
// the tool's Execute for one offered file.
#include "app/commands.h"

#include "device/dirlist.h"
#include "device/fio.h"
#include "device/loadfile.h"
#include "platform/platform.h"
#include "screens/ipconfig.h"
#include "settings/message.h"
#include "settings/videomode.h"
#include "tools/netupdate.h"
#include "tools/netupdate_sha256.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace koru::app {

namespace {

constexpr int kNameField = 32;   // the list's name field, terminator included
// An address must be shorter than this, so at most 255 characters, as the loop below checks with
// url.size() >= kUrlField.
constexpr int kUrlField = 256;

// A file name as a URL path segment: what is not plainly safe is percent-encoded.
std::string urlSegment(const char* name) {
    std::string out;
    // Bytes are read as unsigned so that those at 0x80 and above become two hex digits rather than
    // negative values; for example "a b.bin" becomes "a%20b.bin".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-._~", c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string quoted(const char* text) {
    // The text is quoted through appendQuoted into this stack buffer of 2 * kUrlField + 8 bytes,
    // starting at offset 0, and is returned as a string.
    char out[2 * kUrlField + 8];
    size_t at = 0;
    appendQuoted(out, sizeof out, at, text);
    return out;
}

}  // namespace

// Nothing is printed until every plain file has passed, so an unreadable or oversized entry
// returns 1 with no partial list on standard output; argument errors return 2.
int commandMkupdate(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: koru mkupdate DIR URL-PREFIX > koru_upd.ini\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty()) {
        std::fprintf(stderr, "koru: mkupdate: no folder given\n");
        return 2;
    }
    // A '/' is added unless the path already ends in '/' or in a device's ':', so names can be
    // appended directly: "mass:/upd" becomes "mass:/upd/" and "mass:" stays as it is.
    if (folder.back() != '/' && folder.back() != ':') folder += '/';
    std::string prefix = argv[2];
    if (!isUrl(prefix.c_str())) {
        std::fprintf(stderr, "koru: mkupdate: %s is not an http:// or https:// address\n", argv[2]);
        return 2;
    }
    if (prefix.back() != '/') prefix += '/';

    std::unique_ptr<DirEntry[]> list;
    bool cut = false;
    // A listing that could not be taken whole is refused rather than published with files left
    // out.
    const int n = listWhole(folder.c_str(), list, cut);
    if (n < 0) {
        std::fprintf(stderr, "koru: mkupdate: %s cannot be listed (%d)\n", folder.c_str(), n);
        return 1;
    }
    if (cut) {
        std::fprintf(stderr, "koru: mkupdate: %s: %s\n", folder.c_str(), cutListing(n).c_str());
        return 1;
    }
    std::string text;
    int files = 0;
    for (int i = 0; i < n; ++i) {
        const DirEntry& e = list[i];
        // Folders get no record and do not advance files, so record numbers run from 0 without
        // gaps.
        if (isFolder(e)) continue;
        const std::string url = prefix + urlSegment(e.name);
        // The list's fields have fixed sizes: a name or address that would be cut is refused.
        if (std::strlen(e.name) >= kNameField || url.size() >= kUrlField) {
            std::fprintf(stderr, "koru: mkupdate: %s: the name or its address is too long for the list (%d and %d "
                                 "characters at most)\n", e.name, kNameField - 1, kUrlField - 1);
            return 1;
        }
        const std::string path = folder + e.name;
        LoadedFile file;
        // The whole file, at most kDownloadMax bytes, is loaded from platform::allocate and
        // released right after its digest and check word are taken.
        const int rc = loadFile(path.c_str(), kDownloadMax, platform::allocate, platform::release, 0, &file);
        if (rc < 0) {
            std::fprintf(stderr, "koru: mkupdate: %s cannot be read (%d)\n", path.c_str(), rc);
            return 1;
        }
        char digest[65];
        sha256Hex(file.data, file.size, digest);
        const uint32_t word = checkWord(file.data, file.size);
        platform::release(file.data);
        char head[64];
        // For the third file, of 1234 bytes, the head is "file2=0,1234,0x", then the check word as
        // eight hex digits and a comma.
        std::snprintf(head, sizeof head, "file%d=0,%zu,0x%08X,", files, file.size, word);
        // The address, the name three times and the SHA-256 hex digest follow, each quoted;
        // records end in CR LF, like the files= line.
        text += head + quoted(url.c_str()) + "," + quoted(e.name) + "," + quoted(e.name) + "," + quoted(e.name) +
                "," + quoted(digest) + "\r\n";
        ++files;
    }
    std::printf("files=%d\r\n%s", files, text.c_str());
    return 0;
}

int commandDownload(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: koru download LIST-URL N DESTFOLDER\n");
        return 2;
    }
    char* end = nullptr;
    const long index = std::strtol(argv[2], &end, 10);
    // Trailing text after the digits, or a negative value, is refused: "3x" and "-1" both return
    // 2.
    if (!end || *end || index < 0) {
        std::fprintf(stderr, "koru: download: N is a record number from 0\n");
        return 2;
    }
    std::string folder = argv[3];
    if (folder.empty()) {
        std::fprintf(stderr, "koru: download: no destination folder given\n");
        return 2;
    }
    if (folder.back() != '/' && folder.back() != ':') folder += '/';
    fillMessages(0);
    setDownloadScreen(false);
    readIpConfig();
    // Messages, the download screen setting, the IP configuration and the network are all set up
    // before the list is fetched.
    startDownloadNetwork();

    uint8_t* data = nullptr;
    const int length = downloadToMemory(argv[1], 0, &data);
    if (length < 0 || !data) {
        std::fprintf(stderr, "koru: download: %s [%d]\n", message(MSG_FAILED_DOWNLOAD_THE_LIST), length);
        return 1;
    }
    UpdateList list{};
    const int count = parseUpdateList(reinterpret_cast<const char*>(data), static_cast<size_t>(length), list);
    platform::release(data);
    if (count <= 0) {
        // A count of -12 is shown as out of memory; any other count of 0 or below is shown as a
        // failed list download.
        std::fprintf(stderr, "koru: download: %s\n",
                     message(count == -12 ? MSG_OUT_OF_MEMORY : MSG_FAILED_DOWNLOAD_THE_LIST));
        return 1;
    }
    // With three records, an N of 3 or more is refused and the range 0 to 2 is shown.
    if (index >= count) {
        freeUpdateList(list);
        std::fprintf(stderr, "koru: download: the list offers %d files (0 to %d)\n", count, count - 1);
        return 1;
    }
    // The chosen record is copied into a local before the list is freed, and only that copy is
    // used afterwards.
    const UpdateRecord record = list.records[index];
    freeUpdateList(list);
    int error = 0;
    const int result = executeDownload(record, folder.c_str(), record.name, &error);
    if (result != 0) {
        if (error != 0)
            std::fprintf(stderr, "koru: download: %s [%d]\n", message(result), error);
        else
            std::fprintf(stderr, "koru: download: %s\n", message(result));
        return 1;
    }
    char saved[kPathMax];
    // If the destination path cannot be formed, the completion line still prints, with the path
    // left empty.
    if (downloadDestination(folder.c_str(), record.name, saved, sizeof saved) != 0) saved[0] = 0;
    std::printf("%s %s\n", message(MSG_DOWNLOAD_WAS_COMPLETED), saved);
    return 0;
}

}  // namespace koru::app
