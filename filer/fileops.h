// The file browser's file operations that need no screen: recursive copy, delete and size,
// and rename. Logs "COPY: [%s] to [%s]\n"; buffers come from the browser's allocator.
#pragma once

#include "core/path.h"

#include <cstdint>

namespace koru {

// Hooks the browser fills in; with none set, nothing is shown and an existing destination
// folder is not overwritten. Setting them starts a new operation: its first copy into a
// folder looks there for temporary files a cut-short run left.
struct FileOpsHooks {
    // Shows a line on the browser's message line.
    void (*message)(const char* line);
    // Asked when the destination folder `folder` (ending in '/') already exists; true to
    // copy into it.
    bool (*overwrite)(const char* folder);
    // Asked before each compressed ZIP member is copied: true keeps it as the gzip stream
    // the archive device presents, with ".gz" added to its name; null or false unpacks it.
    bool (*keepPacked)() = nullptr;
};
void setFileOpsHooks(const FileOpsHooks& hooks);

// What a paste watches while copyEntry works; with none set, copies run to the end.
struct FileOpsWatch {
    // Called when a file starts (0) and after every piece written (its bytes); false
    // cancels the copy: the file being written is removed and copyEntry fails.
    bool (*progress)(int64_t bytes);
    // A file or folder that did not exist was created at `path` (a folder before anything
    // is copied into it).
    void (*created)(const char* path, bool folder);
};
void setFileOpsWatch(const FileOpsWatch& watch);

constexpr int kCopyBufferSize = 32768;
constexpr int kListBufferEntries = 2048;
constexpr char kMassDumpName[] = "massdump.hdm";

// Copies entry `e` of folder `src` into folder `dst` (both ending in '/'), folders
// recursively. `depth` is 0 for a clipboard entry; `clipLength` is the length of the
// clipboard's folder path (the message line shows the source without it). A USB device
// entry of the device list ("mass:") is dumped whole into dst + "massdump.hdm" when the
// device opens as one file; other device entries ("mc0:") become a folder named without
// the colon ("mc0").
// Before anything is written the whole source tree is listed: a folder over the listing cap,
// a link to a folder, or a name that would not name one entry of its destination folder
// ("", ".", "..", a '/' or ':', a '\\' on USB storage or a PC host) or is too long for it
// fails the copy. Source and destination are compared by where they really are, so a file
// is never copied onto itself nor a folder into itself. Every file is written beside its
// destination under a temporary name (see tempName) and renamed when whole: an existing
// file is replaced only by a complete copy, and is kept when the device has no room for the
// new one beside it. Temporary files a cut-short run left in `dst` (and in folders copied
// into) are removed first.
// Returns 0, or -1 at the first failure (a partly written file is removed; folders copied
// so far stay).
int copyEntry(const char* dst, const char* src, const DirEntry& e, int depth, int clipLength);

// Deletes entry `e` of folder `folder`, folders with everything in them; a link is removed
// as the link, never what it leads to. A folder over the listing cap anywhere in the tree
// fails the delete before anything is removed. 0, or -1 at the first failure (the folder
// then stays).
int deleteEntry(const char* folder, const DirEntry& e);

// Bytes in entry `e` of `folder` (a folder: the sum over its contents; links to folders
// count nothing), or -1 when any part cannot be opened or listed whole.
int64_t sizeOf(const char* folder, const DirEntry& e);

// Why the last copyEntry, deleteEntry or sizeOf failed, in a few words, or null when it
// gave no reason beyond failing.
const char* fileOpsReason();
// The source path of what the last copyEntry failed on (the innermost entry: a file inside
// a folder rather than the folder), or null when it did not fail or names nothing.
const char* fileOpsFailedPath();

// Renames entry `e` of `folder` to `newName` on memory cards, card images and hard-disk
// partitions. The device's result (0 or negative); -1 on other devices; -22 when the new
// name is empty or holds a '/' or ':' (a name in the same folder only).
int rename(const char* folder, const DirEntry& e, const char* newName);

}  // namespace koru
