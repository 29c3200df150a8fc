#include "scanner/driver_factory.h"

#include <stdexcept>

#include "scanner/pakon_kernel_driver.h"
#include "scanner/replay_driver.h"

namespace {

// The USB road (detection and the user-mode driver) joins this factory when it is part of the program; until then
// the scanner is never seen on USB and the user-mode type fails with a clear reason, so discovery goes on.
class SystemFactory final : public IDriverFactory {
 public:
  std::optional<UsbDeviceInfo> DetectDevice() override { return std::nullopt; }

  std::string DeviceStatusText(const UsbDeviceInfo& device) override {
    if (device.Model == "F235") return "Pakon waiting for init (0F05:F235)";
    if (device.Model == "F135") return "Pakon F135 Ready (0F05:F135)";
    return "Unknown Pakon device";
  }

  std::unique_ptr<IScannerDriver> MakeDriver(const std::string& type, const std::string& replayPath) override {
    if (type == "usermode") throw std::runtime_error("WinUSB driver not part of this build");
    if (type == "replay") return std::make_unique<ReplayDriver>(replayPath);
    return std::make_unique<PakonKernelDriver>();
  }
};

}  // namespace

IDriverFactory& SystemDriverFactory() {
  static SystemFactory factory;
  return factory;
}
