// Read-only ZIP archive device: archives mounted as zip0: to zip3:. Log prefix "zip: ".
// The operations the device layer calls; the slot number is also the handle.
#pragma once

#include "core/medium.h"
#include "platform/platform.h"

#include <cstdint>

namespace koru {

constexpr int kZipSlots = 4;
constexpr int ZIP_SEEK_QUERY = 3;   // whence of the information queries

void zip_init();
void zip_finish();

// Mounts the archive `path` (a trailing ':' is ignored; used for log lines), whose bytes
// are `medium`, on slot 0..3. The device layer owns `medium` and keeps it open until
// zip_umount(slot) returns or the mount fails. 0; -1 bad or busy slot; -37 not an archive.
int zip_mount(int slot, const char* path, Medium* medium);
int zip_umount(int slot);

// "zip%d:/path" inside a mounted archive.
int zip_dopen(const char* path);
int zip_dread(int fd, platform::DirRecord* record);   // 1 entry, 0 end
int zip_dclose(int fd);
int zip_open(const char* path, int flags);            // the slot, or -1
int zip_read(int fd, void* buffer, int length);
// Whence 0, 1, 2 move; whence 3 queries the member (offset -1 compressed, 0 gives 0,
// 1 unpacked size, 2 method, 3 CRC-32, 4 DOS time and date).
int64_t zip_lseek(int fd, int64_t offset, int whence);
int zip_close(int fd);
// Logs "zip_fwrite: called" and returns -1.
int zip_fwrite(int fd, const void* buffer, int length);

}  // namespace koru
