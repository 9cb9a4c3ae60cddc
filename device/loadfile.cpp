/*
 * Reads a whole file through the device layer. It opens the file read-only, takes the size by
 * seeking to the end and back to 0, and reads it with chunked transfers into a buffer one byte
 * larger, which it then zero-terminates. A packed stream, as packKind judges it, is refused or
 * unpacked as the flags say, and kept as read when neither flag is set. Each failure releases what
 * was allocated.
 */
#include "device/loadfile.h"

#include "archive/unpack.h"
#include "core/errors.h"
#include "device/fio.h"
#include "platform/platform.h"

namespace koru {

int loadFile(const char* path, size_t maxSize, void* (*alloc)(size_t), void (*release)(void*),
             int flags, LoadedFile* out) {
    *out = {};
    const int fd = nopen(path, platform::FIO_O_RDONLY);
    if (fd < 0) return fd;
    const int64_t size = nlseek(fd, 0, 2);
    int rc = 0;
    uint8_t* data = nullptr;
    if (size < 0 || nlseek(fd, 0, 0) != 0) rc = ERR_IO;
    else if (static_cast<uint64_t>(size) > maxSize || size > 0x7FFFFFFE) rc = ERR_FBIG;
    else if (!(data = static_cast<uint8_t*>(alloc(static_cast<size_t>(size) + 1)))) rc = ERR_NOMEM;
    else if (nreadChunked(fd, data, static_cast<int>(size)) != size) rc = ERR_IO;
    nclose(fd);
    if (rc < 0) {
        if (data) release(data);
        return rc;
    }
    data[size] = 0;
    const size_t length = static_cast<size_t>(size);
    if (packKind(data, length) != PACK_NONE && (flags & (LOAD_UNPACK | LOAD_REFUSE_PACKED))) {
        if (flags & LOAD_REFUSE_PACKED) {
            release(data);
            return ERR_INVAL;
        }
        uint8_t* unpacked = nullptr;
        size_t unpackedSize = 0;
        rc = unpackWhole(data, length, &unpacked, &unpackedSize, alloc, release);
        release(data);
        if (rc < 0) return rc;
        // The limit is checked again after unpacking, so maxSize bounds the data handed out as
        // well as the file read.
        if (unpackedSize > maxSize) {
            release(unpacked);
            return ERR_FBIG;
        }
        *out = {unpacked, unpackedSize};
        return 0;
    }
    *out = {data, length};
    return 0;
}

}  // namespace koru
