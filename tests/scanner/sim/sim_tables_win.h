// The simulated scanner behind the very function tables the driver binds by name: SetupDi sees it (and any other
// devices a test adds) with hardware ids, location and interface GUID; its device path is a real file, which the
// WinUSB layer opens with CreateFileW as it would a device; WinUsb_Initialize and every transfer go to the sim.
// Record sizes are checked as the system checks them. One instance at a time.
#pragma once

#include <string>
#include <vector>

#include "scanner/usb_functions_win.h"
#include "tests/scanner/sim/sim_scanner.h"

namespace sim {

// A device that is not a scanner (or names one only further down its hardware ids).
struct OtherDevice {
  std::vector<std::string> hardwareIds;
  bool beforeTheScanner = true;
};

class SimTables {
 public:
  // Device files go into `folder`, which must exist.
  SimTables(SimScanner& scanner, const std::string& folder, std::vector<OtherDevice> others = {});
  ~SimTables();
  SimTables(const SimTables&) = delete;
  SimTables& operator=(const SimTables&) = delete;

  static const SetupApiFunctions& SetupApi();
  static const WinUsbFunctions& WinUsb();
};

}  // namespace sim
