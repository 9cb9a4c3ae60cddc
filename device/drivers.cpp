// Records the driver sets the device layer asked for.
#include "device/drivers.h"

namespace koru {

namespace {
struct DriverRequests {
    bool hdd;
    bool usbMass;
    bool disc;
};
DriverRequests g_drivers;
}  // namespace

void resetDrivers() { g_drivers = {}; }
void requestHddDrivers() { g_drivers.hdd = true; }
void requestUsbMassDriver() { g_drivers.usbMass = true; }
void requestDiscDriver() { g_drivers.disc = true; }
bool extendedServiceReady() { return g_drivers.hdd; }

}  // namespace koru
