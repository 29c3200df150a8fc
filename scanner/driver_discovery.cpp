/*
 * Picks and connects a scanner driver, then reports the outcome. Discover reads the system probes
 * and asks the factory for the USB device. It then walks BuildDriverOrder's list, initialising
 * drivers until one returns true and recording each attempt in DriversTried. The log, JSON,
 * help-reason and help-address functions all read that DiscoveryResult afterwards. The factory is
 * a process-wide atomic pointer that falls back to the system factory.
 */
#include "scanner/driver_discovery.h"

#include <atomic>
#include <exception>

#include "base/console.h"
#include "base/json_text.h"

namespace {

std::atomic<IDriverFactory*> g_factory{nullptr};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string JsonString(const std::string& text) { return "\"" + EscapeJsonText(text) + "\""; }

}  // namespace

std::string DiscoveryResult::ToString() const {
  std::string tried = "[";
  // Entries are separated by a comma and a space: ["kernel:fail(x)", "usermode:ok"] prints as
  // [kernel:fail(x), usermode:ok].
  for (size_t i = 0; i < DriversTried.size(); ++i) tried += (i ? ", " : "") + DriversTried[i];
  tried += "]";
  return "DiscoveryResult { Driver = " + (Driver ? Driver->Name() : std::string()) + ", DriverType = " + DriverType +
         ", OsName = " + OsName + ", Arch = " + Arch + ", IsWine = " + (IsWine ? "True" : "False") +
         ", Device = " + (Device ? Device->ToString() : std::string()) + ", DriversTried = " + tried +
         ", FailureReason = " + FailureReason.value_or("") + " }";
}

namespace DriverDiscovery {

std::string GetOsName(uint32_t major, uint32_t minor, uint32_t build) {
  if (major == 5 && minor == 1) return "WindowsXP";
  if (major == 5 && minor == 2) return "Server2003";
  if (major == 6 && minor == 0) return "Vista";
  if (major == 6 && minor == 1) return "7";
  if (major == 6 && minor == 2) return "8";
  if (major == 6 && minor == 3) return "8.1";
  // Windows 11 still reports major 10, so the build decides: 10.0.19045 gives "10" and 10.0.22631
  // gives "11".
  if (major == 10) return build >= 22000 ? "11" : "10";
  // Any other pair lands here, including the all-zero version of a failed probe.
  return "WindowsNext";
}

std::vector<std::string> BuildDriverOrder(const std::optional<std::string>& choice, const IDiscoverySettings& settings,
                                          uint32_t windowsMajor) {
  // Only an exact known choice is taken alone; any other text falls through to the automatic
  // order.
  if (choice && (*choice == "replay" || *choice == "usermode" || *choice == "kernel")) return {*choice};
  std::string first;
  std::string remembered = settings.PreferredDriver();
  // The explicit preference wins; the last connected type is used only when the preference is
  // empty.
  if (remembered.empty()) remembered = settings.LastDriverType();
  if (!remembered.empty()) {
    // Any remembered value except "kernel", including "replay", puts usermode first; replay is
    // never tried without an exact choice.
    first = remembered == "kernel" ? "kernel" : "usermode";
  } else {
    // The vendor's server was the usual road on the XP family only.
    first = windowsMajor == 5 ? "kernel" : "usermode";
  }
  // The other type always follows as the fallback: the XP family with no settings gives {kernel,
  // usermode}, and Windows 10 gives {usermode, kernel}.
  return {first, first == "kernel" ? "usermode" : "kernel"};
}

std::string DisplayName(const std::string& type) {
  if (type == "usermode") return "WinUSB (usermode)";
  if (type == "kernel") return "Kernel driver (COM)";
  if (type == "replay") return "Replay (bin file)";
  return type;
}

DiscoveryResult Discover(IDiscoverySettings& settings, WindowHandle window, const std::optional<std::string>& choice,
                         const std::optional<std::string>& replayPath) {
  DiscoveryResult result;
  const WindowsVersion version = GetWindowsVersion();
  result.OsName = GetOsName(version.Major, version.Minor, version.Build);
  result.Arch = GetArch();
  result.IsWine = IsWine();
  Console::WriteLine("[DISCOVERY] " + result.OsName + " " + result.Arch + " detected" +
                     (result.IsWine ? " (Wine)" : ""));

  IDriverFactory& factory = DriverFactory();
  // The device result only shapes the log and the failure reason; the drivers are tried either
  // way.
  result.Device = factory.DetectDevice();
  if (result.Device) {
    Console::WriteLine("[DISCOVERY] USB device found: " + factory.DeviceStatusText(*result.Device));
  } else {
    Console::WriteLine("[DISCOVERY] No Pakon USB device detected");
  }

  for (const std::string& type : BuildDriverOrder(choice, settings, version.Major)) {
    // The log writer holds each line until the next one, but passes a piece of a line on at once: without the
    // flush the previous attempt's outcome would reach the console after this prefix and read as this driver's.
    Console::Flush();
    Console::Write("[DISCOVERY] Trying " + DisplayName(type) + "... ");
    std::unique_ptr<IScannerDriver> driver;
    std::string failure;
    try {
      // The default replay file is used when no path was given.
      driver = factory.MakeDriver(type, replayPath.value_or(kDefaultReplayPath));
      if (driver->Initialize(window)) {
        Console::WriteLine("OK");
        result.DriversTried.push_back(type + ":ok");
        result.Driver = std::move(driver);
        result.DriverType = type;
        // The first driver that initialises ends the loop, so the later types are never built.
        break;
      }
      failure = "init returned false";
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
    // Exceptions from building and from Initialize are both caught, so one driver's failure never
    // stops the next from being tried.
    Console::WriteLine("FAILED (" + failure + ")");
    result.DriversTried.push_back(type + ":fail(" + failure + ")");
    // Released before the next type is tried; a driver's release ends its own threads.
    driver.reset();
  }

  if (!result.Driver) {
    result.FailureReason = result.Device ? "Device found but no driver could connect" : "No USB device found";
  } else {
    // Only a connection is saved; after a replay run, the next automatic order starts with
    // usermode.
    settings.SaveLastDriverType(result.DriverType);
  }
  return result;
}

void LogResult(const DiscoveryResult& result, const IDiscoverySettings& settings) {
  Console::WriteLine("[SETTINGS] Storage: " + settings.StorageModeName());
  Console::WriteLine("[SETTINGS] Install ID: " + settings.InstallId());
  std::string via = result.DriverType;
  if (via == "usermode") via = "WinUSB";
  if (via == "kernel") via = "Kernel (COM)";
  if (via == "replay") via = "Replay (bin file)";
  Console::WriteLine("[DISCOVERY] Connected via " + via);
  if (result.Device) {
    Console::WriteLine("  Device: " + DriverFactory().DeviceStatusText(*result.Device));
    if (result.Device->LocationInfo) Console::WriteLine("  Bus: " + *result.Device->LocationInfo);
  }
}

std::string ToJson(const DiscoveryResult& result, const IDiscoverySettings& settings) {
  std::string tried = "[";
  for (size_t i = 0; i < result.DriversTried.size(); ++i) tried += (i ? "," : "") + JsonString(result.DriversTried[i]);
  tried += "]";
  return "{\"event\":\"discovery\",\"os\":" + JsonString(result.OsName) + ",\"arch\":" + JsonString(result.Arch) +
         ",\"wine\":" + (result.IsWine ? "true" : "false") + ",\"drivers_tried\":" + tried +
         ",\"result\":" + JsonString(result.DriverType) +
         ",\"device\":" + (result.Device ? JsonString(result.Device->HardwareId) : "null") +
         ",\"install_id\":" + JsonString(settings.InstallId()) +
         ",\"storage_mode\":" + JsonString(settings.StorageModeName()) + "}";
}

std::string HelpReason(const DiscoveryResult& result) {
  // A missing device is checked first, so a replay connection without hardware still reports
  // nodevice.
  if (!result.Device) return "nodevice";
  if (result.Driver) return "nodriver";
  bool usermodeFailed = false;
  bool kernelFailed = false;
  for (const std::string& entry : result.DriversTried) {
    usermodeFailed = usermodeFailed || StartsWith(entry, "usermode:fail");
    kernelFailed = kernelFailed || StartsWith(entry, "kernel:fail");
  }
  if (usermodeFailed && kernelFailed) return "all-fail";
  if (usermodeFailed) return "winusb-fail";
  if (kernelFailed) return "kernel-fail";
  // Reached when only other types failed, for example a failed replay choice with a device
  // present.
  return "device-nodriver";
}

std::string BuildHelpUrl(const DiscoveryResult& result, const IDiscoverySettings& settings) {
  // With no device, the model place holds "none"; the id comes last and is empty under
  // NoDiscoverySettings, so the address then ends in "?id=".
  return std::string(kDriverHelpBase) + result.OsName + "/" + result.Arch + "/" + HelpReason(result) + "/" +
         (result.Device ? result.Device->Model : std::string("none")) + "?id=" + settings.InstallId();
}

std::string HelpText(const DiscoveryResult& result) {
  const char* tail = "\n\nScan the QR code or visit the URL below for setup instructions specific to your system.";
  if (result.Device) {
    return std::string("Scanner detected but no USB driver installed.\n\nInstall a driver to scan.") + tail;
  }
  return std::string("No scanner found.\n\nConnect your Pakon scanner and install a USB driver.") + tail;
}

void SetDriverFactory(IDriverFactory* factory) { g_factory.store(factory); }

IDriverFactory& DriverFactory() {
  IDriverFactory* installed = g_factory.load();
  // When nothing is installed, the system factory is returned, so callers never get a null
  // factory.
  return installed != nullptr ? *installed : SystemDriverFactory();
}

}  // namespace DriverDiscovery
