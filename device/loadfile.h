// Reading a whole file into memory through the device layer, with gzip and tek streams
// unpacked on request: the one loader behind the settings file, fonts, SYSTEM.CNF and
// the viewer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

enum : int {
    LOAD_UNPACK = 1,         // a gzip or tek file is unpacked
    LOAD_REFUSE_PACKED = 2,  // a gzip or tek file is refused (-22)
};

struct LoadedFile {
    uint8_t* data = nullptr;   // from the caller's allocator; one zero byte follows the data
    size_t size = 0;
};

// Reads `path` whole into a buffer from `alloc`. 0, or negative: the
// open error, -27 when the file (or what it unpacks to) is larger than `maxSize`, -5 when
// it cannot be read whole, -12 when memory cannot be had, -22 a packed file refused, -1 a
// packed stream that does not unpack. Nothing is left allocated on failure.
int loadFile(const char* path, size_t maxSize, void* (*alloc)(size_t), void (*release)(void*),
             int flags, LoadedFile* out);

}  // namespace koru
