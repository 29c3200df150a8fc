/*
 * Supplies the program's single driver factory, created on the first call to SystemDriverFactory:
 * detection and status text go straight to UsbDeviceDetector, and MakeDriver picks the driver
 * class by comparing the type string.
 */
#include "scanner/driver_factory.h"

#include "scanner/pakon_kernel_driver.h"
#include "scanner/replay_driver.h"
#include "scanner/usb_device_detector.h"
#include "scanner/user_mode_driver.h"

namespace {

class SystemFactory final : public IDriverFactory {
 public:
  std::optional<UsbDeviceInfo> DetectDevice() override { return UsbDeviceDetector::Detect(); }

  std::string DeviceStatusText(const UsbDeviceInfo& device) override { return UsbDeviceDetector::StatusText(device); }

  std::unique_ptr<IScannerDriver> MakeDriver(const std::string& type, const std::string& replayPath) override {
    if (type == "usermode") return std::make_unique<UserModeDriver>();
    if (type == "replay") return std::make_unique<ReplayDriver>(replayPath);
    // Every other type, an empty one included, gets this driver.
    return std::make_unique<PakonKernelDriver>();
  }
};

}  // namespace

IDriverFactory& SystemDriverFactory() {
  static SystemFactory factory;
  return factory;
}
