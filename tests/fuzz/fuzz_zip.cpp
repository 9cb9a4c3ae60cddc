// The ZIP device on arbitrary archive bytes: mount, list in tree and flat mode, open every
// listed member, read it whole as the device presents it and unpack compressed members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/inflate.h"
#include "archive/zip.h"
#include "core/medium.h"
#include "platform/host/host.h"

namespace {

void walk(const char* folder, int depth) {
    using namespace koru;
    std::vector<std::string> names;
    const int fd = zip_dopen(folder);
    if (fd != 0) return;
    platform::DirRecord r;
    while (zip_dread(fd, &r) == 1 && names.size() < 64) names.push_back(std::string(r.name) + (r.stat.mode == 0x20 ? "/" : ""));
    zip_dclose(fd);
    for (const auto& name : names) {
        if (name.empty() || name == "/") continue;   // a name that starts with a zero byte
        const std::string path = std::string(folder) + name;
        if (name.back() == '/') {
            if (depth < 3) walk(path.c_str(), depth + 1);
            continue;
        }
        if (zip_open(path.c_str(), platform::FIO_O_RDONLY) != 0) continue;
        const int64_t size = zip_lseek(0, 0, 2);
        const int64_t unpacked = zip_lseek(0, 1, ZIP_SEEK_QUERY);
        const bool compressed = zip_lseek(0, -1, ZIP_SEEK_QUERY) != 0;
        zip_lseek(0, 0, 0);
        std::vector<uint8_t> bytes(size > 0 && size < (1 << 20) ? static_cast<size_t>(size) : 4096);
        const int n = zip_read(0, bytes.data(), static_cast<int>(bytes.size()));
        zip_close(0);
        // A stored member whose bytes do not give its CRC-32 fails its read: an error, not a fault.
        if (n > static_cast<int>(bytes.size())) abort();
        if (n >= 0 && compressed && unpacked >= 0 && unpacked < (1 << 20)) {
            std::vector<uint8_t> out(static_cast<size_t>(unpacked) + 1);
            gzdecode(out.data(), static_cast<int>(unpacked), bytes.data(), n);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    static const bool ready = (zip_init(), true);
    (void)ready;
    const int live = zip_liveBlocks();
    for (int mode = 0; mode < 2; ++mode) {
        MemoryMedium medium(data, size);
        if (zip_mount(0, "mass:/fuzz.zip:", &medium, mode ? ZipListing::Flat : ZipListing::Tree) == 0) {
            walk("zip0:/", 0);
            zip_umount(0);
        }
    }
    if (zip_liveBlocks() != live) abort();
    host::clearLog();
    return 0;
}
