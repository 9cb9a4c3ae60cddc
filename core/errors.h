// Named result codes: the console's error numbers, used by the device layer, the
// card-image file system and the ZIP device.
#pragma once

namespace koru {

constexpr int ERR_OK = 0;
constexpr int ERR_GENERAL = -1;
constexpr int ERR_NOENT = -2;      // no such file or folder
constexpr int ERR_IO = -5;
constexpr int ERR_BADF = -9;
constexpr int ERR_NOMEM = -12;
constexpr int ERR_ACCESS = -13;
constexpr int ERR_EXIST = -17;
constexpr int ERR_XDEV = -18;
constexpr int ERR_NODEV = -19;
constexpr int ERR_NOTDIR = -20;
constexpr int ERR_ISDIR = -21;
constexpr int ERR_INVAL = -22;
constexpr int ERR_MFILE = -24;     // too many open files
constexpr int ERR_FBIG = -27;
constexpr int ERR_NOSPC = -28;
constexpr int ERR_ROFS = -30;
constexpr int ERR_NAMETOOLONG = -36;
constexpr int ERR_NOTEMPTY = -39;

// Memory-card service results.
constexpr int MC_ERR_EXISTS = -4;  // "exists" on make folder and rename; "not found" elsewhere
constexpr int MC_ERR_NOCARD = -10; // no formatted card (also -1/-2 on the console for other states)

}  // namespace koru
