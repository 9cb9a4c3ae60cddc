// Host memory-card service (placeholder).
#include "platform/platform.h"
#include "platform/host/internal.h"

namespace koru::host {
void memcardReset() {}
}

namespace koru::platform {
int mcInit() { return 0; }
int mcGetInfo(int, int, int*, int*, int*) { return -1; }
int mcGetDir(int, int, const char*, unsigned, int, McTableEntry*) { return -1; }
int mcMkDir(int, int, const char*) { return -1; }
int mcSetFileInfo(int, int, const char*, const McTableEntry*, unsigned) { return -1; }
int mcDelete(int, int, const char*) { return -1; }
int mcFormat(int, int) { return -1; }
int mcUnformat(int, int) { return -1; }
int mcRename(int, int, const char*, const char*) { return -1; }
int mcSync(int, int*, int*) { return -1; }
}  // namespace koru::platform
