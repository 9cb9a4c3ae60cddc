// ZIP archive device: not built yet; every archive is refused as a missing file would be.
#include "archive/zip.h"

#include "platform/platform.h"

namespace koru {

void zip_init() {}
void zip_finish() {}
int zip_mount(int, const char*, Medium*) { return -1; }
int zip_umount(int) { return 0; }
int zip_dopen(const char*) { return -1; }
int zip_dread(int, platform::DirRecord*) { return 0; }
int zip_dclose(int) { return 0; }
int zip_open(const char*, int) { return -1; }
int zip_read(int, void*, int) { return -1; }
int64_t zip_lseek(int, int64_t, int) { return -22; }
int zip_close(int) { return -1; }
int zip_fwrite(int, const void*, int) {
    platform::dbgprintf("zip_fwrite: called");
    return -1;
}

}  // namespace koru
