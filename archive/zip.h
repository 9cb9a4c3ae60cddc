// Read-only ZIP archive device: archives mounted as zip0: to zip3:. Log prefix "zip: ".
// The operations the device layer calls; the slot number is also the handle.
#pragma once

#include "core/medium.h"
#include "platform/platform.h"

#include <cstdint>

namespace koru {

constexpr int kZipSlots = 4;
constexpr int ZIP_SEEK_QUERY = 3;   // whence of the information queries
constexpr int ZIP_ERR_NOT_ARCHIVE = -37;   // a mount refused: not a readable archive

void zip_init();
void zip_finish();

// Why the last mount or open was refused, for messages to the user ("ZIP64 archives are not
// supported", "encrypted members are not supported", "compression method 12 is not
// supported ..."); empty when it was not refused for such a reason.
const char* zip_reason();
// Heap blocks the device holds (central directories larger than 2048 bytes).
int zip_liveBlocks();

// Whether the file begins with a ZIP local header ("PK" 3 4). An archive is taken for one
// before any other content test: a stored member may hold anything, a card image too.
bool zip_signature(Medium& medium);

// How a mounted archive lists a folder: its own entries (folders included), or every file
// member anywhere below it with its path from there (folders left out).
enum class ZipListing : int { Tree = 0, Flat = 1 };

// Mounts the archive `path` (a trailing ':' is ignored; used for log lines), whose bytes
// are `medium`, on slot 0..3, listing as `listing` says until it is unmounted. The device
// layer owns `medium` and keeps it open until zip_umount(slot) returns or the mount fails.
// 0; -1 bad or busy slot or unreadable file;
// -37 no end record in the last 1024 bytes, a ZIP64 archive, or an end record whose central
// directory does not fit the file, is larger than 0x1C00000 bytes or cannot hold the entry
// count it gives (see zip_reason).
int zip_mount(int slot, const char* path, Medium* medium, ZipListing listing);
int zip_umount(int slot);

// "zip%d:/path" inside a mounted archive.
int zip_dopen(const char* path);
int zip_dread(int fd, platform::DirRecord* record);   // 1 entry, 0 end
int zip_dclose(int fd);
// The slot, or -1: write flags, no such member, a folder, or a member the device cannot
// present (encrypted, ZIP64, a method other than stored, deflate or Deflate64: zip_reason).
int zip_open(const char* path, int flags);
// Stored members read as they lie (a read that reaches the end of a member read in order
// from its start fails with -5 when the bytes do not give the member's CRC-32); compressed ones as a gzip stream (10-byte header with the
// base name, the deflate data, CRC-32 and size). -1 when no member is open.
int zip_read(int fd, void* buffer, int length);
// Whence 0, 1, 2 move; whence 3 queries the member (offset -1 compressed, 0 gives 0,
// 1 unpacked size, 2 method, 3 CRC-32, 4 DOS time and date).
int64_t zip_lseek(int fd, int64_t offset, int whence);
int zip_close(int fd);
// Logs "zip_fwrite: called" and returns -1.
int zip_fwrite(int fd, const void* buffer, int length);

}  // namespace koru
