// The device layer: one set of file calls over every device, a mount table for hard-disk
// partitions, ZIP archives and card images, and the open-file table. Log prefix "fio: ".
#pragma once

#include "archive/zip.h"
#include "core/path.h"
#include "platform/platform.h"

#include <cstdint>

namespace koru {

class Medium;

constexpr int kMountSlots = 13;     // 0-3 partitions (pfs%d:), 4-7 ZIP (zip%d:), 8-12 card images (vmc%d:)
constexpr int kFirstZipSlot = 4;
constexpr int kFirstVmcSlot = 8;
constexpr int kOpenFiles = 32;      // handles 1 to 31; entry 0 is reserved
constexpr int kMountKeyMax = 256;   // a mount key is at most 255 characters

// Back ends: every path and every open file is served by one of them.
enum : int {
    FIO_PLAIN = 0,      // console file service
    FIO_EXTENDED = 1,   // console extended file service (hard-disk partitions)
    FIO_ZIP = 2,        // ZIP device
    FIO_VMC = 3,        // card-image file system
    FIO_CARD = 4,       // memory cards: files through the file service, paths as card requests
    kBackendCount
};

using platform::McTableEntry;

// The operations of one back end. Paths are routed ("pfs0:/x", "vmc1:/x", "zip0:/x") or,
// for the plain service and cards, the console path itself. Results are the console's.
struct Backend {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*read)(int fd, void* buffer, int length);
    int (*write)(int fd, const void* buffer, int length);
    int64_t (*lseek)(int fd, int64_t offset, int whence);
    int (*dopen)(const char* path);
    int (*dread)(int fd, platform::DirRecord* record);
    int (*dclose)(int fd);
    int (*mkdir)(const char* path);
    int (*rmdir)(const char* path);
    int (*remove)(const char* path);
    int (*rename)(const char* from, const char* to);   // same device; new name as a whole path
    int (*setinfo)(const char* path, const McTableEntry* info, unsigned flags);
    int64_t (*freeSpace)(const char* path);            // bytes free, or negative
    int (*getstat)(const char* path, platform::FileStat* stat);   // with the entry's identity
    int (*replace)(const char* from, const char* to);  // a file takes another file's place
};
const Backend& backendTable(int backend);

// A path routed to its back end. A nested or partition path holds its mount until the
// route goes out of scope.
struct Routed {
    int backend = -1;
    int slot = -1;
    char path[kPathMax] = "";
    Routed() = default;
    ~Routed();
    Routed(const Routed&) = delete;
    Routed& operator=(const Routed&) = delete;
};
// Routes any path. 0, or negative: -1 a path no back end serves or an image that does not
// mount, -19 a device whose driver is not there, -36 a path too long. `listing` is how an
// archive this call mounts lists its folders (one already mounted keeps its own).
int nroute(const char* path, Routed& route, ZipListing listing = ZipListing::Tree);

// Mounts `key` ("hdd0:+NAME", or an image path ending in ':') or shares its mount; an
// archive mounted here lists as `listing` says, one already mounted keeps its own listing.
// Returns the slot 0 to 12 holding one more reference, or -1 (logged "fio: mount error").
int nhddmount(const char* key, ZipListing listing = ZipListing::Tree);
// Gives back one reference of a slot. Returns the slot's remaining count (0 once it was
// unmounted), or -1 for a slot above 12. A slot whose last reference goes while files on it
// are open stays mounted with the number of those files as its count.
int nhddumount(int slot);

// Whether the image file `path` mounts as a card image: not when it begins as a ZIP
// archive (whatever its members hold), else by the card-image content test.
bool nimageiscard(const char* path, Medium& medium);
// Why the last npath or nhddmount of an image failed: -2 the image file is not there, -37
// it is not a readable archive (or card image), -24 no free slot, or the mount's error.
int nmounterror();

// Routes a nested path or a partition path. Returns the mount slot (holding one reference
// the caller gives back with nhddumount), or -1 for any other path or a failed mount.
// `key` (kMountKeyMax bytes) receives the mount key, empty on -1; `routed` (512 bytes)
// receives "pfs%d:/inner", "zip%d:/inner", "vmc%d:/inner", or a copy of the input on -1.
// Either output may be null. `listing` as for nhddmount.
int npath(const char* path, char* key, char* routed, ZipListing listing = ZipListing::Tree);

// Opens any path with the console's open flags. Returns a handle 1 to 31, or a negative
// error (the back end's, or -1 when all handles are in use).
int nopen(const char* path, int flags);
// Closes a handle and releases the mount it held (the handle is free either way). 0, or
// negative for a handle not in use or the back end's error when the close failed (what
// was written may not be whole).
int nclose(int handle);
// One back-end read or write. Bytes moved or a negative error.
int nread(int handle, void* buffer, int length);
int nwrite(int handle, const void* buffer, int length);
// The transfers every caller uses for file data: a request below 0x4000 bytes is one call,
// a longer one goes in pieces of 8192 bytes and one last piece of the remainder. Returns
// the bytes moved; it stops at the first piece that moves less than asked (the end of the
// file, or an error: then the bytes moved so far, or the error when none were).
int nreadChunked(int handle, void* buffer, int length);
int nwriteChunked(int handle, const void* buffer, int length);
// Seeks (whence 0 start, 1 current, 2 end). Returns the new position (files of 2 GiB and
// more included) or -1.
int64_t nlseek(int handle, int64_t offset, int whence);

// Removes a file. 0 or a negative error (-1 for archives, the disc, the ROM and unknown
// devices).
int nremove(const char* path);
// Makes the folder `parent` + `name`. 0, -17 when it already exists on a memory card, or
// a negative error (-1 for archives, the disc and the ROM).
int nmkdir(const char* parent, const char* name);
// Removes an empty folder. 0 or a negative error.
int nrmdir(const char* path);
// Renames `from` to `to` (whole paths) on one device. 0, -18 when `to` lies on another
// device or image, or the back end's negative error (-1 where the device cannot rename).
int nrename(const char* from, const char* to);
// Status of the entry at `path` with its identity (platform::sameIdentity tells whether two
// paths name one file or folder). 0, or negative when the device cannot tell (card images
// and archives answer -1).
int ngetstat(const char* path, platform::FileStat* stat);
// Puts the file `from` in the place of the file `to` (whole paths, one folder of one
// device): in one step where the device can, else by removing `to` and renaming. 0, -18
// across devices, or negative (-1 where the device cannot rename).
int nreplace(const char* from, const char* to);
// Sets a card entry's times, attributes or name (flags MC_INFO_*). 0 or negative (-1 off cards).
int nsetinfo(const char* path, const McTableEntry* info, unsigned flags);
// Free bytes of the device or image holding `path`, or negative when it cannot tell.
int64_t nfreespace(const char* path);
// Closes every handle and unmounts the partitions; run before another program starts. 0.
int nunload();

// Sets up the tables (done by the first nopen as well) and resets them.
void fioInit();
void fioFinish();

// The last card image mounted since the previous call that is served read-only because
// it is damaged or cut short: "IMAGE: why, and what mends it" for the user, or null.
// Reading it clears it.
const char* nimagenotice();

// The mount table as the browser shows it: a slot's key (null when free or out of range)
// and its reference count.
const char* nmountkey(int slot);
int nmountcount(int slot);

}  // namespace koru
