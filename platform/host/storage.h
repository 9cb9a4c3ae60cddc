// Glue between the host console's storage files: root.cpp (device folders and path
// confinement), files.cpp (plain and extended file services), memcard.cpp (card service and
// card metadata) and disc.cpp. Not for product code or tests.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <sys/stat.h>
#include <utility>
#include <string>
#include <vector>

namespace koru::host {

// ---- Paths (root.cpp) ----

constexpr size_t kMaxComponent = 255;   // bytes in one path component
constexpr size_t kMaxPath = 1023;       // bytes after the device prefix

// A console path resolved inside its device folder. The entry is reached through a held
// descriptor of the folder that holds it, so the check and the use are one step: a folder
// swapped for a link after resolving cannot lead outside the device.
struct HostTarget {
    std::string device;     // "mc0", "mass", "pfs0", "cdrom", "rom0", "usbkbd" ...
    std::string base;       // real path of the device folder
    std::string relative;   // "/DIR/FILE" inside the device folder ("/" for its top)
    std::string host;       // base + relative, for messages and read-only looks
    bool readOnly = false;
    int cardPort = -1;      // 0 or 1 for memory-card devices
    int dirFd = -1;         // the folder holding the entry (O_PATH), owned
    std::string leaf;       // the entry's name in that folder; "." for the device's top
    bool link = false;      // the entry is a symbolic link that was not followed

    HostTarget() = default;
    HostTarget(const HostTarget&) = delete;
    HostTarget& operator=(const HostTarget&) = delete;
    HostTarget(HostTarget&& o) noexcept { *this = std::move(o); }
    HostTarget& operator=(HostTarget&& o) noexcept;
    ~HostTarget();
};

// Splits and confines a console path. Returns 0 or the console's negative result:
// -19 unknown device, -2 device without a folder (no card, no disc, no mount),
// -13 a path that would leave its device (or names a reserved file), -36 too long.
// A link met on the way is followed while it stays inside the device; with `followLast`
// false a link at the end is the entry itself (delete, rename and make act on it).
int resolveTarget(const char* consolePath, HostTarget& target, bool followLast = true);
// Confines a relative path ("/a/b") inside a device folder; the same results.
int confine(const std::string& folder, const std::string& inner, bool caseless, HostTarget& target,
            bool followLast = true);
// lstat of the resolved entry itself (through its folder's descriptor).
int statTarget(const HostTarget& t, struct stat& st);
// Opens the resolved entry with host open flags (O_NOFOLLOW is added). A descriptor or -1.
int openAt(const HostTarget& t, int hostFlags, int mode = 0644);
// Host errno to the console's negative result.
int consoleError(int hostErrno);

// ---- Times ----

// Console date-time record (Japan time, UTC+9) of a UTC time, and back.
platform::DateTime toConsoleTime(time_t utc);
time_t fromConsoleTime(const platform::DateTime& t);

// ---- Extended service mounts (files.cpp) ----

// Host folder of the partition mounted on pfs<n>:, empty when none.
std::string pfsFolder(int n);

// ---- Memory cards (memcard.cpp) ----

constexpr const char* kCardMetaName = ".koru-card";
constexpr int kCardClusters = 8000;          // 1 KB clusters free on an empty card
constexpr int kCardClusterSize = 1024;
constexpr size_t kCardNameMax = 32;

struct CardEntryMeta {
    uint16_t attr = 0;
    platform::DateTime created{};
    platform::DateTime modified{};
};

struct CardMeta {
    bool formatted = true;
    bool broken = false;   // the metadata file is there but cannot be read: no changes
    std::map<std::string, CardEntryMeta> entries;   // key "/DIR/FILE"
};

// Parses the text of a card's metadata file. Unknown or broken lines are skipped; returns
// false only when the text is not a card metadata file at all.
bool parseCardMeta(const char* data, size_t size, CardMeta& meta);
std::string formatCardMeta(const CardMeta& meta);

// Card state seen through the plain file service.
enum class CardState { Missing, Unformatted, Formatted };
CardState cardState(int port);
// True when the card's metadata file cannot be read, so changes to the card are refused
// (said once on standard error).
bool cardChangesRefused(int port);
// Clusters still free on a card.
int cardFreeClusters(int port);
// Clusters a file of this size takes.
inline int64_t cardClustersFor(int64_t bytes) { return (bytes + kCardClusterSize - 1) / kCardClusterSize; }
// Plain-service changes to a card: keep the metadata in step.
void cardCreated(int port, const std::string& relative, bool folder);
void cardModified(int port, const std::string& relative);
void cardRemoved(int port, const std::string& relative);
void cardRenamed(int port, const std::string& from, const std::string& to);
// The card's metadata as it stands (an absent file: an empty formatted card).
CardMeta cardLoadMeta(int port);
// Attribute word and times of an entry: from the metadata, else made up from the host file.
CardEntryMeta cardEntryInfo(const CardMeta& meta, const std::string& relative, const std::string& host);
// Clusters that one more entry in this folder would take (0 or 1).
int cardEntryCost(int port, const std::string& folderRelative);
// Writes card metadata for a folder tree laid down by the host (the demo card).
void cardStampTree(const std::string& cardFolder);

}  // namespace koru::host
