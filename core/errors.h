// Named result codes: the console's error numbers (defined with the console services),
// used by the device layer, the card-image file system and the ZIP device.
#pragma once

#include "platform/platform.h"

namespace koru {

using platform::ERR_OK;
using platform::ERR_GENERAL;
using platform::ERR_NOENT;
using platform::ERR_IO;
using platform::ERR_BADF;
using platform::ERR_NOMEM;
using platform::ERR_ACCESS;
using platform::ERR_BUSY;
using platform::ERR_EXIST;
using platform::ERR_XDEV;
using platform::ERR_NODEV;
using platform::ERR_NOTDIR;
using platform::ERR_ISDIR;
using platform::ERR_INVAL;
using platform::ERR_MFILE;
using platform::ERR_FBIG;
using platform::ERR_NOSPC;
using platform::ERR_ROFS;
using platform::ERR_NAMETOOLONG;
using platform::ERR_NOTEMPTY;
using platform::MC_ERR_EXISTS;
using platform::MC_ERR_NOCARD;

}  // namespace koru
