// Card-image file system: not built yet; every image is refused as a missing file would be.
#include "vmc/vmc.h"

#include "core/errors.h"

namespace koru {

void vmc_init() {}
void vmc_finish() {}
int is_vmc_file(const char*, Medium&) { return 0; }
int vmc_mount(int, const char*, Medium*) { return -1; }
int vmc_umount(int) { return -1; }
int vmc_open(const char*, int) { return ERR_NODEV; }
int vmc_read(int, void*, int) { return -1; }
int vmc_write(int, const void*, int) { return -1; }
int64_t vmc_lseek(int, int64_t, int) { return -1; }
int vmc_fclose(int) { return -1; }
int vmc_dopen(const char*) { return -1; }
int vmc_dread(int, platform::DirRecord*) { return 0; }
int vmc_dclose(int) { return -1; }
int vmc_mkdir(const char*) { return ERR_IO; }
int vmc_remove(const char*) { return ERR_IO; }
int vmc_rmdir(const char*) { return ERR_IO; }
int vmc_rename(int, const char*, const char*) { return -1; }
int vmcSetFileInfo(int, const char*, const platform::McTableEntry*, int) { return -1; }
int vmc_ioctl(int, int, int) { return -1; }

}  // namespace koru
