// Directory listing of every device into directory entries, and the time conversions.
// Logs "getDir: %s\n" for nested paths and the clock line of unixtimenow.
#pragma once

#include "core/path.h"

#include <cstdint>

namespace koru {

// Lists the folder `path` (ending with '/' on memory cards) into `entries`, which has room
// for kMaxDirEntries. Fills every field but kind and title; never lists "." or "..".
// Returns the number of entries: 0 when the folder cannot be opened, -2 when the disc
// listing cannot get its work buffer.
int getDir(const char* path, DirEntry* entries);
// True when the last getDir stopped at kMaxDirEntries with entries of the folder left out.
// Operations over whole folders (copy, delete, size) fail on such a folder instead of
// working on part of it.
bool getDirCut();
// As getDir, but a folder that cannot be opened gives a negative error (-2 no such folder,
// -12 no work buffer for the disc, -37 an archive or card image that does not mount, the
// card's or device's own error) instead of 0.
int getDirChecked(const char* path, DirEntry* entries);
// As getDirChecked, with room for `capacity` entries instead of kMaxDirEntries: the PC
// commands list whole folders. Memory-card folders and the disc still stop at the size of
// their service's table (kMcTableMax entries, 2048 disc records); getDirCut tells.
int getDirChecked(const char* path, DirEntry* entries, int capacity);
// As getDirChecked, with Koru's own temporary entries listed too (the listings above never
// show them): for removing them, and for emptying a folder before it goes.
int getDirWithTemp(const char* path, DirEntry* entries);
int getDirWithTemp(const char* path, DirEntry* entries, int capacity);

// Koru's temporary files: a copy is written beside its destination under such a name and
// renamed when whole, so a run cut short leaves no partial file under a real name. The name
// is "~KORU-PART-" + eight upper-case hex digits + ".TMP" (23 bytes, within a memory card's
// 32); the digits make it one operation's own.
constexpr int kTempNameLength = 23;
// Writes the temporary name for `number` into `out` (at least kTempNameLength + 1 bytes).
void tempName(char* out, uint32_t number);
// True when `name` has exactly the form tempName writes.
bool isTempName(const char* name);
// True for a save export's or import's temporary name: "KORU~" + eight upper-case hex
// digits + ".PSU" (a file being written), ".NEW" (a save being built), ".OLD" (the save it
// replaces) or ".SWP" (the note that finishes a swap cut short).
bool isSaveTempName(const char* name);
// True for every temporary name Koru gives: a copy's (isTempName) and a save export's or
// import's ("KORU~" + eight hex digits + ".PSU", ".NEW", ".OLD" or ".SWP").
bool isKoruTempName(const char* name);

// Console clock time (9 hours ahead of UTC) to seconds since 1970-01-01 00:00 UTC, as an
// unsigned 32-bit number. A month outside 1..12 (a record with no time) gives 0.
uint32_t toSeconds(int year, int month, int day, int hour, int minute, int second);
// Seconds of a date-time record (0 for an empty record).
uint32_t toSeconds(const DateTime& t);
// The console clock in seconds, 0 when it cannot be read. Logs the time read.
uint32_t unixtimenow();
// Fills a date-time record from the console clock. Non-zero when the clock was read.
int clockToRecord(DateTime* record);

// Forgets the partition names read so far (console reset).
void dirlistReset();

}  // namespace koru
