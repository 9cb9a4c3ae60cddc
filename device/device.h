// Which device a console path names, and what each device allows. The only place that
// reads device prefixes; every other unit asks here.
#pragma once

namespace koru {

enum DeviceKind : int {
    DEV_NONE = 0,   // no device prefix Koru knows
    DEV_MC,         // "mc0:", "mc1:", "mc:" (either card)
    DEV_VMC,        // "vmc0:" .. "vmc4:", a mounted card image
    DEV_MASS,       // "mass:", "mass0:" ..
    DEV_HDD,        // "hdd0:", the hard disk and its partitions
    DEV_PFS,        // "pfs0:" .. "pfs3:", a mounted partition
    DEV_CDFS,       // "cdfs:", the disc through its file-system driver
    DEV_CDROM,      // "cdrom0:", the disc through the plain service
    DEV_HOST,       // "host:", "host0:"
    DEV_ROM,        // "rom0:"
    DEV_ZIP,        // "zip0:" .. "zip3:", a mounted archive
    DEV_SD,         // "sd*:", other extended-service devices
    DEV_MISC,       // "MISC/": the built-in commands
    DEV_NESTED,     // a path inside an archive or card image ("mass:/a.zip:/dir/")
};

// The device a path names. Nested paths are DEV_NESTED whatever device holds the image.
DeviceKind deviceOf(const char* path);

// The unit number after the device name ("mc1:" 1, "mass0:" 0), or -1 when there is none.
int deviceUnit(const char* path);

// Memory cards, real or virtual (not nested).
inline bool isCardDevice(DeviceKind d) { return d == DEV_MC || d == DEV_VMC; }

// The longest entry name a device takes when a file is copied onto it; 0 when any fits.
int deviceNameMax(DeviceKind d);

// The device that holds a path, looking through the archive or card image it is in
// ("cdfs:/a.zip:/dir/" is DEV_CDFS); deviceOf for a path that is not nested.
DeviceKind holdingDeviceOf(const char* path);
// "hdd0:/": the hard disk's partition list, which holds partitions and nothing else.
bool isPartitionList(const char* path);
// "MISC/": the list of built-in commands; isMiscPath for the list and any command in it.
bool isCommandList(const char* path);
bool isMiscPath(const char* path);
// "mc:...": a path on whichever card takes it (the first of mc0: and mc1:).
bool isEitherCardPath(const char* path);

// What the browser may do in a folder of the device that holds `path`.
struct DeviceAbilities {
    bool cut;
    bool paste;
    bool remove;
    bool rename;
    bool newFolder;
    bool exportPsu;   // a folder exported as a .psu file
};
DeviceAbilities deviceAbilities(const char* path);

// Asks for the driver a device needs before its first use (USB storage, disc, hard disk).
void requestDriverFor(const char* path);

// Program folder (core/boot.h) from the start arguments. Returns 0, or -1 when a single
// argument holds none of '/', '\' and ':' (no folder can be derived).
int programFolderFromArgs(int argc, char** argv, char* folder, int size);
// Boot kind (core/boot.h) of a program folder; `fakehost` tells whether that module is loaded.
int bootKindOf(const char* folder, bool fakehost);

}  // namespace koru
