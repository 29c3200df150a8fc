// How driver discovery finds the scanner and makes a driver of a type: the program's drivers, or, in tests, stand-ins.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "scanner/scanner_driver.h"
#include "scanner/usb_device_info.h"

class IDriverFactory {
 public:
  virtual ~IDriverFactory() = default;
  // The scanner on USB, if any.
  virtual std::optional<UsbDeviceInfo> DetectDevice() = 0;
  // The status text of a detected scanner, for the log.
  virtual std::string DeviceStatusText(const UsbDeviceInfo& device) = 0;
  // The driver of the type, not yet initialised: "usermode", "replay" (on the path), any other type the COM-server
  // driver. May throw; discovery records the message.
  virtual std::unique_ptr<IScannerDriver> MakeDriver(const std::string& type, const std::string& replayPath) = 0;
};

// The program's drivers.
IDriverFactory& SystemDriverFactory();
