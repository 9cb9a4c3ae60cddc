// Device prefixes, path forms (plain, memory card, partition, nested), joining and going
// up, and the directory entry every listing fills.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

namespace koru {

using platform::DateTime;

constexpr int kPathMax = 512;        // full paths are built in buffers of this size
constexpr int kImagePathMax = 256;   // an image path (up to its last colon) is shorter
constexpr int kNameMax = 256;        // names in a directory entry, with the terminator
constexpr int kCardNameMax = 32;     // names on memory cards and card images
constexpr int kMaxDirEntries = 2046; // a listing fills at most this many entries

// Display class of a directory entry (set by the file browser).
enum : int {
    KIND_MC = 0,
    KIND_HDD = 1,
    KIND_CDFS = 2,
    KIND_MASS = 3,
    KIND_HOST = 4,
    KIND_VMC = 5,
    KIND_MISC = 6,
    KIND_FILE = 7,
    KIND_ELF = 8,
    KIND_FOLDER = 9,
    KIND_PS2SAVE = 10,
    KIND_PS1SAVE = 11,
    KIND_PSU = 12,
    KIND_PARENT = 15,
};

constexpr uint16_t ATTR_FOLDER = 0x20;

struct DirEntry {
    DateTime created;     // memory cards only, else zero
    DateTime modified;
    uint64_t mtime;       // modified as seconds since 1970 UTC, 0 when unknown
    uint64_t size;
    int32_t kind;
    int32_t index;        // position in the device's own listing
    uint16_t attr;        // card attribute word, else 0x20 folder / 0 file
    char title[65];
    char name[kNameMax];
};

inline bool isFolder(const DirEntry& e) { return (e.attr & ATTR_FOLDER) != 0; }

// Leading-characters prefix test, case-sensitive.
bool startsWith(const char* text, const char* prefix);

// First colon before the last colon, and not a URL.
bool isNested(const char* path);
// A web address ("http://..." or "https://..."): one file of the http device, whatever
// colons its host part or path hold.
bool isUrl(const char* path);
// Starts with "mc" or "vmc" and is not nested.
bool isMcPath(const char* path);

// Pointer to the last '.' of a name, or null when it has none.
const char* extension(const char* name);
// Case-insensitive (ASCII) comparison of a name's extension; `ext` without the dot.
bool hasExtension(const char* name, const char* ext);

// Nested path: copies the image path with its last colon (the mount key) and the inner
// path. False when not nested or the image path is 256 characters or longer.
bool splitNested(const char* path, char* key, size_t keySize, char* inner, size_t innerSize);

// Partition path "hdd0:/NAME/rest": partition name and the path inside ("/rest").
// False when there is no '/' after the name or it does not start with "hdd0:/".
bool splitPartition(const char* path, char* name, size_t nameSize, char* inner, size_t innerSize);

// Memory-card path "mc%d:NAME" or virtual "vmc%d:NAME": port (card) number and the name
// after the prefix. False for other paths.
bool splitMcPath(const char* path, int* port, const char** name);

// Joining (file browser rules); each fails (false) when the result would not fit.
bool enterFolder(char* folder, size_t size, const char* name);   // folder + name + "/"
bool enterArchive(char* folder, size_t size, const char* name);  // folder + name + ":/"
bool enterCardImage(char* folder, size_t size, const char* name);// folder + name + ":"
bool fullName(char* out, size_t size, const char* folder, const char* name);
// Removes the last component with its trailing '/'. False at a device's top folder
// ("mc0:/", "hdd0:/+OPL/" stays a partition's top, nested image roots), which returns to
// the device list.
bool goUp(char* path);

// Bounded copy that always terminates; returns false when the text was cut.
bool copyText(char* out, size_t size, const char* text);

}  // namespace koru
