// What USB detection found: the scanner's personality and how the system names it.
#pragma once

#include <optional>
#include <string>

struct UsbDeviceInfo {
  std::string Model;                        // "F135" (firmware running) or "F235" (boot loader waiting)
  std::string HardwareId;                   // the device's first hardware-id string, as the system reports it
  std::optional<std::string> LocationInfo;  // none when the system has no location text

  bool operator==(const UsbDeviceInfo&) const = default;
  // "UsbDeviceInfo { Model = F135, HardwareId = USB\VID_0F05&PID_F135, LocationInfo = Port_#0001.Hub_#0002 }";
  // a missing location prints as nothing.
  std::string ToString() const;
};
