// Stand-ins for the driver loaders the device layer asks for: they record that a driver set
// was requested. The console's loaders replace their bodies; the host's extended file service
// and USB storage need no modules.
#pragma once

namespace koru {

// Hard-disk driver set (with the extended file service).
void requestHddDrivers();
// USB mass-storage driver.
void requestUsbMassDriver();
// Disc file-system driver.
void requestDiscDriver();
// True once the hard-disk driver set was requested: the extended file service is usable.
bool extendedServiceReady();

// Forgets every request (console reset).
void resetDrivers();

}  // namespace koru
