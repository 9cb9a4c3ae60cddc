// Host disc drive (placeholder).
#include "platform/platform.h"

namespace koru::platform {
void CDVDRpc_FlushCache() {}
int CDVDRpc_Getdir(const char*, const char*, int, CdvdDirEntry*, unsigned, char*) { return -1; }
int cdGetDiscType() { return CDVD_TYPE_NODISC; }
int cdStop() { return 1; }
int cdStandby() { return 1; }
int cdSync(int) { return 0; }
int cdReadClock(CdClock*) { return 0; }
}  // namespace koru::platform
