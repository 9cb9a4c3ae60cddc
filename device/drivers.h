// The driver sets the device layer asks for before it touches a device: each request runs
// the module set's loader for it (device/modules.h), which does its work once.
#pragma once

namespace koru {

// Hard-disk driver set (with the extended file service).
void requestHddDrivers();
// USB mass-storage driver.
void requestUsbMassDriver();
// Disc file-system driver.
void requestDiscDriver();
// True once the hard-disk driver set was loaded: the extended file service is usable.
bool extendedServiceReady();

// Every loader back to "not done" (console reset).
void resetDrivers();

}  // namespace koru
