// Is a Pakon scanner plugged in, and in which personality? Walks the hardware ids of all present devices through
// the system's setup library, bound by name at run time. Also owns that binding and the two general binding
// operations that the WinUSB layer reuses. Every failure is "no device", without a log line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scanner/usb_device_info.h"

class UsbDeviceDetector {
 public:
  // Loads a library from the system folder; its module handle, or null with the system error kept for
  // LastLoadError.
  static void* LoadLibrary(const std::string& fileName);
  static uint32_t LastLoadError();
  static void* GetProcAddress(void* module, const std::string& exportName);
  // The name is copied into a 64-byte buffer and NUL-terminated: names of 64 bytes or more throw
  // std::invalid_argument.
  static void* GetProcAddressAnsi(void* module, const uint8_t* exportName, size_t length);
  // Binds the six setup functions once; false while any is missing.
  static bool BindSetupApi();
  // The first present device whose first hardware-id string names the scanner; none otherwise.
  static std::optional<UsbDeviceInfo> Detect();
  static std::string StatusText(const UsbDeviceInfo& info);
  // "F135" or "F235" when the hardware-id string names the scanner (case ignored; F135 is tested first).
  static std::optional<std::string> ModelOfHardwareId(std::string_view hardwareId);
};
