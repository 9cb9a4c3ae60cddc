// The device layer's driver requests, served by the module set's loaders.
#include "device/drivers.h"

#include "device/modules.h"

namespace koru {

void resetDrivers() { resetModuleSet(); }
void requestHddDrivers() { loadHddModules(); }
void requestUsbMassDriver() { loadUsbMassModules(); }
void requestDiscDriver() { loadCdModules(); }
bool extendedServiceReady() { return hddModulesLoaded(); }

}  // namespace koru
