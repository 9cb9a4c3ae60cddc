// Card images: detection, mount, listing, reading, writing and removing on arbitrary
// image bytes, then the checker. Writes go to a medium of the input's own size, so none
// can land outside the image.
#include "core/medium.h"
#include "vmc/mccheck.h"
#include "vmc/vmc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lists a folder, reads at most 16 blocks of 4096 bytes from each entry, then tries each entry as
// a subfolder; with depth capped at 4, at most five levels are opened, so a deep or looping image
// cannot recurse without end.
void walk(const std::string& folder, int depth) {
    const int fd = koru::vmc_dopen(folder.c_str());
    if (fd < 0) return;
    std::vector<std::string> names;
    koru::platform::DirRecord r;
    // The 64-entry cap bounds the listing whatever count the image claims.
    for (int i = 0; i < 64 && koru::vmc_dread(fd, &r) > 0; ++i) {
        // Forcing the last byte to zero keeps strcmp and the string copy inside the record's name
        // even when the image stores no terminator.
        r.name[sizeof r.name - 1] = '\0';
        if (std::strcmp(r.name, ".") != 0 && std::strcmp(r.name, "..") != 0) names.emplace_back(r.name);
    }
    koru::vmc_dclose(fd);
    for (const auto& name : names) {
        const std::string path = folder + name;
        const int f = koru::vmc_open(path.c_str(), koru::platform::FIO_O_RDONLY);
        if (f >= 0) {
            char buffer[4096];
            for (int i = 0; i < 16 && koru::vmc_read(f, buffer, sizeof buffer) > 0; ++i) {}
            koru::vmc_fclose(f);
        }
        // A file fails vmc_dopen, so walk returns at once.
        if (depth < 4) walk(path + "/", depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koru::vmc_init();
    koru::MemoryMedium image(std::vector<uint8_t>(data, data + size));
    if (koru::is_vmc_file("fuzz", image) != 0 && koru::vmc_mount(0, "fuzz", &image) == 0) {
        walk("vmc0:/", 0);
        const int f = koru::vmc_open("vmc0:/NEW", koru::platform::FIO_O_WRONLY | koru::platform::FIO_O_CREAT);
        if (f >= 0) {
            std::vector<uint8_t> bytes(3000, 0x5A);
            koru::vmc_write(f, bytes.data(), static_cast<int>(bytes.size()));
            koru::vmc_fclose(f);
        }
        koru::vmc_mkdir("vmc0:/DIR");
        koru::vmc_remove("vmc0:/NEW");
        koru::vmc_ioctl(0, koru::VMC_IOCTL_FREE, 0);
        koru::vmc_umount(0);
    }
    // The writes, removals and unmount must leave the image at exactly the input's size.
    if (image.bytes().size() != size) std::abort();
    koru::McCheckReport report;
    // The checker runs on every input, mounted or refused.
    koru::mccheck(image, report);
    return 0;
}
