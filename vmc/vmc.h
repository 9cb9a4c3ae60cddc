// Card-image file system: memory-card image files mounted as vmc0: to vmc4:.
// The operations the device layer and the memory-card layer call.
#pragma once

#include "core/medium.h"
#include "platform/platform.h"

#include <cstdint>

namespace koru {

constexpr int kVmcSlots = 5;
constexpr int VMC_IOCTL_FREE = 0x564D4302;   // free clusters (PS2) or 0xFFFFFF00 | blocks (PS1)

void vmc_init();
void vmc_finish();

// Kind of card image `path` whose bytes are `medium`: 0 not an image, 1 or 2 an image
// kind; remembered for the next vmc_mount of the same path.
int is_vmc_file(const char* path, Medium& medium);
// Mounts the image on card slot 0..4. The device layer owns `medium` and keeps it open
// until vmc_umount(slot) returns or the mount fails. The slot, or -1.
int vmc_mount(int slot, const char* path, Medium* medium);
// Flushes and forgets the slot's image. 0, or -1 for a slot out of range or not mounted.
int vmc_umount(int slot);
// Why the mounted card is served read-only although its file could be written (its
// structure is damaged or its file is cut short), as a sentence for the user; null for a
// sound card. Every change to such a card is refused with -30.
const char* vmc_damage(int slot);

// Files and folders on "vmc%d:/path". Descriptors are small numbers from 0.
int vmc_open(const char* path, int flags);
int vmc_read(int fd, void* buffer, int length);
int vmc_write(int fd, const void* buffer, int length);
int64_t vmc_lseek(int fd, int64_t offset, int whence);
int vmc_fclose(int fd);
int vmc_dopen(const char* path);
int vmc_dread(int fd, platform::DirRecord* record);   // 1 entry, 0 end
int vmc_dclose(int fd);
int vmc_mkdir(const char* path);    // 0, -4 exists, -3 card full, other negative errors
int vmc_remove(const char* path);   // 0, -4 not found, -6 a folder that is not empty
int vmc_rmdir(const char* path);
// Paths without the "vmc%d:" prefix.
int vmc_rename(int card, const char* oldName, const char* newName);
// Puts the file `from` in the place of the file `to` of the same folder, so that an
// interruption at any write leaves one of the two whole under the name `to`; a missing
// `to` makes it a rename. 0, -1 when `from` is not there, -21 for folders, -22 for files
// of two folders, -30 on a damaged card, or another negative error.
int vmc_replace(int card, const char* from, const char* to);
int vmcSetFileInfo(int card, const char* path, const platform::McTableEntry* info, int flags);
// Command VMC_IOCTL_FREE gives the free count; -22 for other commands, -1 when not mounted.
int vmc_ioctl(int slot, int command, int parameter);
// Free allocatable clusters of a PS2 image, 0xFFFFFF00 | free blocks of a PS1 image, -1
// when the slot is not mounted.
int vmc_getfreeclusters(int slot);
// Writes every cached change of the slot back to its image. Buffers written, or negative.
int vmc_flush(int slot);

}  // namespace koru
