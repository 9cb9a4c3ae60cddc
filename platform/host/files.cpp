// Host plain and extended file services (placeholder until the device folders land).
#include "platform/platform.h"
#include "platform/host/internal.h"

namespace koru::host {
void filesReset() {}
}

namespace koru::platform {
int open(const char*, int) { return -19; }
int close(int) { return -9; }
int read(int, void*, int) { return -9; }
int write(int, const void*, int) { return -9; }
int lseek(int, int, int) { return -1; }
int remove(const char*) { return -19; }
int mkdir(const char*) { return -19; }
int rmdir(const char*) { return -19; }
int dopen(const char*) { return -19; }
int dread(int, DirRecord*) { return -9; }
int dclose(int) { return -9; }
int ioctl(int, int, void*) { return -22; }
int xmount(const char*, const char*, int) { return -19; }
int xumount(const char*) { return -19; }
int xopen(const char*, int, int) { return -19; }
int xclose(int) { return -9; }
int xread(int, void*, int) { return -9; }
int xwrite(int, const void*, int) { return -9; }
int xlseek(int, int, int) { return -1; }
int64_t xlseek64(int, int64_t, int) { return -1; }
int xremove(const char*) { return -19; }
int xmkdir(const char*, int) { return -19; }
int xrmdir(const char*) { return -19; }
int xrename(const char*, const char*) { return -19; }
int xdopen(const char*) { return -19; }
int xdread(int, DirRecord*) { return -9; }
int xdclose(int) { return -9; }
int xdevctl(const char*, int) { return -19; }
}  // namespace koru::platform
