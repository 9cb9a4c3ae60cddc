/*
 * Wraps an open console file handle as a Medium that reads and writes bytes at absolute offsets.
 * Each readAt and writeAt first seeks to the offset (whence 0) and requires the returned position
 * to equal it before moving bytes through the chunked helpers, while size seeks to the end (whence
 * 2). The object owns the handle and closes it on destruction, so copying is deleted.
 * openFileMedium tries read-write, falls back to read-only, and records which one opened.
 */
#include "device/medium_file.h"

#include "core/errors.h"
#include "device/fio.h"
#include "platform/platform.h"

#include <new>

namespace koru {

namespace {

class FileMedium final : public Medium {
public:
    FileMedium(int handle, bool writable) : handle_(handle), writable_(writable) {}
    ~FileMedium() override { nclose(handle_); }
    FileMedium(const FileMedium&) = delete;
    FileMedium& operator=(const FileMedium&) = delete;

    int64_t size() override {
        // Leaves the position at the end, which does not matter because every readAt and writeAt
        // seeks first.
        const int64_t end = nlseek(handle_, 0, 2);
        return end < 0 ? ERR_IO : end;
    }
    int readAt(int64_t offset, void* buffer, int length) override {
        if (offset < 0 || length < 0) return ERR_INVAL;
        if (nlseek(handle_, offset, 0) != offset) return ERR_IO;
        return nreadChunked(handle_, buffer, length);
    }
    int writeAt(int64_t offset, const void* buffer, int length) override {
        if (!writable_) return ERR_ROFS;
        if (offset < 0 || length < 0) return ERR_INVAL;
        if (nlseek(handle_, offset, 0) != offset) return ERR_IO;
        const int n = nwriteChunked(handle_, buffer, length);
        // A short write is a full device: never report it as done.
        return n >= 0 && n < length ? ERR_NOSPC : n;
    }
    bool writable() const override { return writable_; }

private:
    int handle_;
    bool writable_;
};

}  // namespace

Medium* openFileMedium(const char* path, bool writable) {
    int handle = writable ? nopen(path, platform::FIO_O_RDWR) : -1;
    if (handle < 0) {
        // Cleared so the medium reports read-only, and writeAt returns ERR_ROFS, when only the
        // read-only open works.
        writable = false;
        handle = nopen(path, platform::FIO_O_RDONLY);
    }
    if (handle < 0) return nullptr;
    Medium* medium = new (std::nothrow) FileMedium(handle, writable);
    // Without this the handle would stay open, as no FileMedium owns it.
    if (!medium) nclose(handle);
    return medium;
}

}  // namespace koru
