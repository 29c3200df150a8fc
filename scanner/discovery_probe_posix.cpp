// Without Windows every probe gives its documented fallback: no version, a 32-bit system, not Wine.
#include "scanner/driver_discovery.h"

namespace DriverDiscovery {

WindowsVersion GetWindowsVersion() { return {}; }
std::string GetArch() { return "x86"; }
bool IsWine() { return false; }

}  // namespace DriverDiscovery
