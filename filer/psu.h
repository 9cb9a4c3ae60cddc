// .psu save files: one memory-card save folder with its card attributes and times, as
// 512-byte headers and 1024-byte-aligned file data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/path.h"

namespace koru {

constexpr int kPsuHeaderSize = 512;

// Whether the 512 bytes at `header` are a .psu folder header.
bool psuHeaderTest(const uint8_t* header);

// Exports the save folder `entry` of browser folder `path` into the export folder as one
// .psu file; `titleName` names the file after the save title. 0 or a negative error.
int psuExport(const char* path, const DirEntry& entry, int titleName);
// Imports the .psu file `entry` of browser folder `path` into target 0 to 3 (mc0:, mc1:,
// vmc0:, vmc1:). The target on success, or a negative error.
int psuImport(const char* path, const DirEntry& entry, int target);

// The icon.sys title inside a .psu file (kTitleSize + 1 bytes, narrowed). TITLE_PS2 when
// found, else TITLE_NONE with an empty string.
int psuTitle(const char* path, char* title);

}  // namespace koru
