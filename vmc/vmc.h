// Card-image file system: memory-card image files mounted as vmc0: to vmc4:.
// The operations the device layer and the memory-card layer call.
//
// Every call returns an int (or a 64-bit position): 0 or a count for success, a negative
// console error for failure. The codes used: -1 in general, -3 card full (make folder),
// -4 not found or already there (the card service's code), -5 input/output error, -6
// folder not empty, -21 a folder, -22 invalid argument, -28 no space, -30 a card served
// read-only for its damage, -36 name too long. A card whose image is read-only ("EXMC" and
// headed PS1 images, or a file that cannot be written) refuses changes with the codes
// each paragraph gives; a damaged card refuses them with -30.
#pragma once

#include "core/medium.h"
#include "platform/platform.h"

#include <cstdint>

namespace koru {

constexpr int kVmcSlots = 5;
constexpr int VMC_IOCTL_FREE = 0x564D4302;   // free clusters (PS2) or 0xFFFFFF00 | blocks (PS1)

// ---- Slots ----

// vmc_init() forgets every slot and open descriptor without writing anything: the state
// at power-on. The device layer runs it when it starts.
void vmc_init();

// vmc_finish() is vmc_init for when the device layer has dropped its media: nothing
// cached is written to them any more.
void vmc_finish();

// is_vmc_file() reads the first 2048 bytes of `medium` and returns what they are: 0 not a
// card image (also when nothing can be read), 1 a PS1 image (a header frame whose first
// frames check out, at any offset), 2 a PS2 image (the format's magic at the start or
// inside the first 2048 bytes, or an "EXMC" container). It keeps nothing: vmc_mount reads
// the image again. `path` names the file in nothing but the caller's own log lines.
int is_vmc_file(const char* path, Medium& medium);

// vmc_mount() mounts the image on `medium` on card slot 0..4 and returns the slot. It
// returns -1 for a slot out of range or already mounted, no medium, a path of 256 bytes or
// more, a file that is not a card image, a PS2 image behind a header or in an "EXMC"
// container, a PS2 card whose superblock or tables are unusable, and a PS1 image without a
// data block. A card that is damaged or cut short mounts read-only (see vmc_damage). The
// device layer owns `medium`: it must stay open until vmc_umount(slot) returns, and is
// not kept when the mount fails.
int vmc_mount(int slot, const char* path, Medium* medium);

// vmc_umount() writes the slot's cached changes back (a failure is logged by the write,
// not returned), frees its descriptors and forgets the medium. 0, or -1 for a slot out of
// range or not mounted.
int vmc_umount(int slot);

// vmc_damage() returns why the card on `slot` is served read-only although its file could
// be written (its structure is damaged or its file is cut short), as a sentence for the
// user, owned by the slot until it is unmounted; null for a sound card and for a slot that
// is not mounted.
const char* vmc_damage(int slot);

// ---- Files and folders on "vmc%d:/path" ----
//
// Descriptors are small numbers from 0 (six in all), shared by files and folders.

// vmc_open() opens a file with the console's open flags and returns its descriptor. A file
// created is visible from its close on. Fails with -5 when the path names no mounted card;
// -22 (-30 damaged) when a read-only card is opened to write, create or truncate; -1 when
// no descriptor is free or the file is missing and not to be created; -4 for a PS1 save
// that is missing (or cannot be created: no free block, read-only); -21 when a folder is
// opened to write; -36 for a name longer than 32 bytes; -28 when the folder cannot grow to
// hold a new entry; another negative error when the card cannot be read or written.
int vmc_open(const char* path, int flags);

// vmc_read() reads up to `length` bytes at the descriptor's position and returns the bytes
// read: fewer at the end of the file, 0 past it. -1 for a descriptor that is not an open
// file opened for reading (or a negative length); a negative error when nothing could be
// read, else what was read before the failure.
int vmc_read(int fd, void* buffer, int length);

// vmc_write() writes `length` bytes at the descriptor's position, growing the file, and
// returns the bytes written: fewer when the card fills up, 0 on a read-only image (-30 on
// a damaged card). -1 for a descriptor that is not a file opened for writing; -28 when the
// card is full before anything was written; -5 after an earlier write to the file failed;
// another negative error when the first write fails. A failed write leaves the file's
// entry as it was at open.
int vmc_write(int fd, const void* buffer, int length);

// vmc_lseek() moves the descriptor's position (whence 0 start, 1 current, 2 end) and
// returns it, kept within 0 .. 0xFFFFFFFF. -1 for a descriptor not open; -22 for another
// whence.
int64_t vmc_lseek(int fd, int64_t offset, int whence);

// vmc_fclose() writes the file's data, allocation table and entry back and frees the
// descriptor, which is free whatever the result. 0; -1 for a descriptor that is not an
// open file; -5 when a write to the file failed before (the entry is not changed); another
// negative error when writing back fails.
int vmc_fclose(int fd);

// vmc_dopen() opens a folder for listing and returns its descriptor (on a PS1 image only
// the top folder). -1 for a malformed path, no free descriptor, or a path that is not an
// existing folder; -4 when the card is not mounted.
int vmc_dopen(const char* path);

// vmc_dread() fills `record` with the folder's next live entry ("." and ".." included on
// PS2 images) and returns 1; 0 at the end of the folder, for a descriptor that is not an
// open folder, and when the folder cannot be read further.
int vmc_dread(int fd, platform::DirRecord* record);

// vmc_dclose() frees a folder descriptor. 0, or -1 for one that is not an open folder.
int vmc_dclose(int fd);

// vmc_mkdir() makes a folder with "." and ".." and returns 0 (on a PS1 image 0 without
// doing anything). -4 when the name is taken or the folder above is missing; -3 when no
// cluster is free; -5 when the card is not mounted or is read-only (-30 damaged); -36 for
// a name longer than 32 bytes; another negative error when the card cannot be read or
// written.
int vmc_mkdir(const char* path);

// vmc_remove() removes a file (a PS1 save with its blocks), vmc_rmdir() an empty folder;
// the entry goes first, its clusters after. 0; -4 when the path is missing; -6 for a
// folder that holds entries; -5 when the card is not mounted or read-only (-30 damaged),
// for the top folder, "." and "..", and for vmc_rmdir on a PS1 image; another negative
// error when the card cannot be read or written (a folder that cannot be read whole is
// never removed).
int vmc_remove(const char* path);
int vmc_rmdir(const char* path);

// ---- Calls by card number, with paths without the "vmc%d:" prefix ----

// vmc_rename() renames an entry within its folder, or into another folder over a deleted
// entry of the new name there (PS2 images only). 0; -1 when the card is not mounted or is
// a PS1 image, the entry is missing or the top folder, or the new name exists; -4 for a
// new name without a '/' and for a folder moved into itself; -36 for a new name longer than 32 bytes; -5 for a move into
// another folder without such a deleted entry, and on a read-only card (-30 damaged);
// another negative error when the card cannot be written.
int vmc_rename(int card, const char* oldName, const char* newName);

// vmc_replace() puts the file `from` in the place of the file `to` of the same folder, so
// that an interruption at any write leaves one of the two whole under the name `to`; a
// missing `to` makes it a rename (and vmc_rename's results). 0; -1 when the card is not
// mounted or is a PS1 image, or `from` is missing; -21 for folders; -22 for files of two
// folders or one file named twice; -5 on a read-only card (-30 damaged); another negative
// error when the card cannot be read or written.
int vmc_replace(int card, const char* from, const char* to);

// vmcSetFileInfo() sets what `flags` chooses of `info` on an entry: 0x01 the mode (the
// bits that make it a file, a folder or live stay), 0x04 a file's size, 0x08 the created time, 0x20 the modified time (a
// PS1 save takes size and times only). A descriptor open for writing on the same file
// takes the change too. 0; -1 for a card out of range or not mounted, or a path that is
// missing; -22 for a size beyond the clusters the file owns when no descriptor has it
// open; -5 on a read-only card (-30 damaged); another negative error when the entry cannot
// be written.
int vmcSetFileInfo(int card, const char* path, const platform::McTableEntry* info, int flags);

// ---- Free space and write-back, by slot ----

// vmc_ioctl() answers command VMC_IOCTL_FREE with vmc_getfreeclusters(slot). -22 for any
// other command, -1 when the slot is not mounted.
int vmc_ioctl(int slot, int command, int parameter);

// vmc_getfreeclusters() writes the slot's cached changes back, then returns the free
// allocatable clusters of a PS2 image (0 or more: counting stops at an allocation-table
// cluster that cannot be read), or 0xFFFFFF00 | free blocks of a PS1 image (negative as an
// int). -1 when the slot is not mounted.
int vmc_getfreeclusters(int slot);

// vmc_flush() writes every cached change of the slot back to its image and makes it
// durable. The buffers written (0 when nothing was pending); -1 when the slot is not
// mounted; a negative error when a write fails (the card's cached changes are then
// dropped, so what follows sees the image as it is).
int vmc_flush(int slot);

}  // namespace koru
