// A medium over a file opened through the device layer: how card images and archives on
// any device reach their bytes.
#pragma once

#include "core/medium.h"

namespace koru {

// Opens `path` (a console path, nested paths included) as a medium, for reading and
// writing when `writable` and the file allows it, else read-only. Null when the file
// cannot be opened. The caller deletes the medium, which closes the file.
Medium* openFileMedium(const char* path, bool writable);

}  // namespace koru
