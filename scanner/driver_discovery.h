// Which of the three scanner drivers to use, decided once per connection attempt: the operating system and Wine,
// the scanner on USB, the command-line choice and the installation settings give an order, and the drivers are
// initialised in that order until one connects. Also the texts that report the outcome (log lines, the one-line
// JSON, the driver-help address and text). Runs on the connecting thread ("DriverInit").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanner/driver_factory.h"
#include "scanner/scanner_driver.h"
#include "scanner/usb_device_info.h"

struct DiscoveryResult {
  std::shared_ptr<IScannerDriver> Driver;  // the connected driver, the caller's from now on; null when none
  std::string DriverType;                  // "usermode", "kernel" or "replay"; empty when none connected
  std::string OsName;
  std::string Arch;                        // "x86", "x64" or "arm64"
  bool IsWine = false;
  std::optional<UsbDeviceInfo> Device;
  std::vector<std::string> DriversTried;   // "kernel:ok", "usermode:fail(init returned false)", ...
  std::optional<std::string> FailureReason;

  bool operator==(const DiscoveryResult&) const = default;
  // "DiscoveryResult { Driver = PakonKernelDriver, DriverType = kernel, ..., DriversTried = [kernel:ok], ... }"
  std::string ToString() const;
};

// What discovery reads and writes of the installation settings. The program passes its settings through this;
// NoDiscoverySettings stands in where there are none.
class IDiscoverySettings {
 public:
  virtual ~IDiscoverySettings() = default;
  virtual std::string PreferredDriver() const = 0;
  virtual std::string LastDriverType() const = 0;
  virtual std::string InstallId() const = 0;
  // "Registry", "File" or "None".
  virtual std::string StorageModeName() const = 0;
  // Remembers the type that connected and saves the settings.
  virtual void SaveLastDriverType(const std::string& type) = 0;
};

// Empty values, storage "None", nothing saved.
class NoDiscoverySettings final : public IDiscoverySettings {
 public:
  std::string PreferredDriver() const override { return ""; }
  std::string LastDriverType() const override { return ""; }
  std::string InstallId() const override { return ""; }
  std::string StorageModeName() const override { return "None"; }
  void SaveLastDriverType(const std::string&) override {}
};

namespace DriverDiscovery {

inline constexpr const char* kDefaultReplayPath = "C:\\output\\latest\\raw-sensor.bin";
// The maker's driver-help page: host and path without a scheme, ending in "/".
inline constexpr const char* kDriverHelpBase = "merrow.example/norvale-deverez/driver-help/";

struct WindowsVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
};

// The true version from the system (not what a compatibility layer reports); all 0 when unavailable.
WindowsVersion GetWindowsVersion();
std::string GetOsName(uint32_t major, uint32_t minor, uint32_t build);
// The architecture: a 32-bit process "x86" unless it runs on a 64-bit system; a 64-bit process the system's own.
std::string GetArch();
bool IsWine();

// One type for an exact choice, else two from the settings and the Windows major version.
std::vector<std::string> BuildDriverOrder(const std::optional<std::string>& choice, const IDiscoverySettings& settings,
                                          uint32_t windowsMajor);
std::string DisplayName(const std::string& type);

// choice: "usermode", "kernel" or "replay", or none for automatic. Saves the connected type in the settings.
DiscoveryResult Discover(IDiscoverySettings& settings, WindowHandle window, const std::optional<std::string>& choice,
                         const std::optional<std::string>& replayPath);
// The lines written after a connection.
void LogResult(const DiscoveryResult& result, const IDiscoverySettings& settings);
// One line of JSON, without blanks.
std::string ToJson(const DiscoveryResult& result, const IDiscoverySettings& settings);
// "nodevice", "nodriver", "all-fail", "winusb-fail", "kernel-fail" or "device-nodriver".
std::string HelpReason(const DiscoveryResult& result);
std::string BuildHelpUrl(const DiscoveryResult& result, const IDiscoverySettings& settings);
std::string HelpText(const DiscoveryResult& result);

// Replaces the driver factory until called again with nullptr. Only while no discovery runs.
void SetDriverFactory(IDriverFactory* factory);
IDriverFactory& DriverFactory();

}  // namespace DriverDiscovery
