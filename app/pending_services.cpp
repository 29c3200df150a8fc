#include "app/pending_services.h"

#include <mutex>
#include <set>
#include <string_view>

#include "app/command_line.h"
#include "base/console.h"
#include "base/hex_text.h"
#include "base/json_text.h"
#include "output/save_pipeline.h"
#include "scanner/replay_driver.h"

namespace {

// One line per missing feature and run, so a timer that calls a stand-in ten times a second does not fill the log.
void NotAvailable(std::string_view line) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> said;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said.emplace(line).second) return;
  }
  Console::WriteLine(std::string(line) + " not available in this build");
}

std::string StorageModeName(StorageMode mode) {
  switch (mode) {
    case StorageMode::Registry: return "Registry";
    case StorageMode::File: return "File";
    default: return "None";
  }
}

}  // namespace

std::string UsbDeviceDetector::StatusText(const UsbDeviceInfo& device) {
  if (device.Model == "F235") return "Pakon waiting for init (0F05:F235)";
  if (device.Model == "F135") return "Pakon F135 Ready (0F05:F135)";
  return "Unknown Pakon device";
}

DiscoveryResult DriverDiscovery::Discover(AppSettings* settings, WindowHandle window,
                                          const std::optional<std::string>& driverChoice,
                                          const std::optional<std::string>& replayPath) {
  DiscoveryResult result;
  result.OsName = "WindowsNext";
  result.Arch = sizeof(void*) == 8 ? "x64" : "x86";
  Console::WriteLine("[DISCOVERY] " + result.OsName + " " + result.Arch + " detected");
  NotAvailable("[DISCOVERY] USB device detection");
  Console::WriteLine("[DISCOVERY] No Pakon USB device detected");

  std::vector<std::string> order;
  if (driverChoice == "replay" || driverChoice == "usermode" || driverChoice == "kernel") {
    order.push_back(*driverChoice);
  } else {
    order = {"usermode", "kernel"};
  }
  for (const std::string& type : order) {
    if (type != "replay") {
      const std::string name = type == "usermode" ? "WinUSB (usermode)" : "Kernel driver (COM)";
      Console::WriteLine("[DISCOVERY] Trying " + name + "... FAILED (not available in this build)");
      result.DriversTried.push_back(type + ":fail(not available in this build)");
      continue;
    }
    // One whole line after the attempt: the log file takes whole lines only.
    const std::string trying = "[DISCOVERY] Trying Replay (bin file)... ";
    try {
      auto driver = std::make_shared<ReplayDriver>(replayPath.value_or(CommandLine::kDefaultReplayPath));
      if (driver->Initialize(window)) {
        Console::WriteLine(trying + "OK");
        result.DriversTried.push_back("replay:ok");
        result.Driver = std::move(driver);
        result.DriverType = "replay";
        break;
      }
      Console::WriteLine(trying + "FAILED (init returned false)");
      result.DriversTried.push_back("replay:fail(init returned false)");
    } catch (const std::exception& error) {
      Console::WriteLine(trying + "FAILED (" + error.what() + ")");
      result.DriversTried.push_back(std::string("replay:fail(") + error.what() + ")");
    }
  }
  if (!result.Driver) {
    result.FailureReason = result.Device ? "Device found but no driver could connect" : "No USB device found";
  } else if (settings != nullptr) {
    settings->LastDriverType = result.DriverType;
    settings->Save();
  }
  return result;
}

void DriverDiscovery::LogResult(const DiscoveryResult& result, const AppSettings& settings) {
  Console::WriteLine("[SETTINGS] Storage: " + StorageModeName(settings.StorageMode));
  Console::WriteLine("[SETTINGS] Install ID: " + settings.InstallId);
  const std::string via = result.DriverType == "usermode" ? "WinUSB"
                          : result.DriverType == "kernel" ? "Kernel (COM)"
                                                          : "Replay (bin file)";
  Console::WriteLine("[DISCOVERY] Connected via " + via);
  if (result.Device) {
    Console::WriteLine("  Device: " + UsbDeviceDetector::StatusText(*result.Device));
    if (result.Device->LocationInfo) Console::WriteLine("  Bus: " + *result.Device->LocationInfo);
  }
}

std::string DriverDiscovery::ToJson(const DiscoveryResult& result, const AppSettings& settings) {
  auto text = [](std::string_view value) { return "\"" + EscapeJsonText(value) + "\""; };
  std::string tried;
  for (const std::string& entry : result.DriversTried) tried += (tried.empty() ? "" : ",") + text(entry);
  return "{\"event\":\"discovery\",\"os\":" + text(result.OsName) + ",\"arch\":" + text(result.Arch) +
         ",\"wine\":" + (result.IsWine ? "true" : "false") + ",\"drivers_tried\":[" + tried +
         "],\"result\":" + text(result.DriverType) +
         ",\"device\":" + (result.Device ? text(result.Device->HardwareId) : "null") +
         ",\"install_id\":" + text(settings.InstallId) +
         ",\"storage_mode\":" + text(StorageModeName(settings.StorageMode)) + "}";
}

std::string DriverDiscovery::BuildHelpUrl(const DiscoveryResult&, const AppSettings&) {
  NotAvailable("[HELP] Driver-help page address");
  return "";
}

std::string DriverDiscovery::HelpText(const DiscoveryResult&) { return ""; }

std::atomic<int32_t> ComBridge::DialogDismissed{0};

std::string ComBridge::CheckDlls() { return "Vendor DLL check not available in this build"; }

int32_t ComBridge::ReleaseSaveGroup(const std::optional<ComContext>& context) {
  if (context) NotAvailable("[COM] Vendor save group");
  return -1;
}

namespace {
// The stand-in guard keeps the direction for the film-strip animation but never drives the motor: without the
// duty-cycle limits of the real guard an unattended motor could overheat.
std::atomic<int32_t> g_motorDirection{0};
std::atomic<bool> g_motorFast{false};
}  // namespace

void MotorGuard::SetDriver(std::shared_ptr<IScannerDriver>) {}

bool MotorGuard::Start(int32_t direction, bool fast) {
  if (direction == 0) {
    Stop();
    return true;
  }
  NotAvailable("[MOTOR] Film motor control");
  g_motorDirection = direction > 0 ? 1 : -1;
  g_motorFast = fast;
  return true;
}

void MotorGuard::Stop() {
  g_motorDirection = 0;
  g_motorFast = false;
}

void MotorGuard::Watchdog() {}
int32_t MotorGuard::Direction() { return g_motorDirection; }
bool MotorGuard::Fast() { return g_motorFast; }

std::string FaultText::Describe(int32_t bits) {
  NotAvailable("[EVENT] Hardware-fault texts");
  return "HW fault " + HexValue(static_cast<uint32_t>(bits));
}

void SavePipeline::SaveFramesAsync(const std::optional<ComContext>&, int32_t, int32_t, const std::string&,
                                   const std::string&, const std::string&) {
  NotAvailable("[SAVE] Saving from the vendor scan server");
  SavePipeline::SetStatus(false, "Saving from the vendor scan server is not available in this build");
}

std::atomic<int32_t> ScanServer::s_stripHeight{0};
std::atomic<int32_t> ScanServer::s_stripLength{0};

void ScanServer::Start() { NotAvailable("[SERV] Scan server on port 8085"); }
void ScanServer::EnableIrChannel() { NotAvailable("[SERV] Vendor IR-channel switch"); }
std::string ScanServer::PrepareSaveGroup(const std::optional<ComContext>&) {
  return "Save group not available in this build";
}

int ColorService::Run(const std::vector<std::string>&) {
  NotAvailable("[COLOR] Colour-service mode");
  Console::Flush();
  return 1;
}

void CutListWriter::Init(const std::string&) { NotAvailable("[CUTLIST] Capture cut list"); }

std::shared_ptr<IScreenshotCapture> CaptureRecorder::StartScreenshots(const std::string&, WindowHandle) {
  NotAvailable("[CAP] Capture screenshots");
  return nullptr;
}
void CaptureRecorder::CloseScreenshotIndex() {}
void CaptureRecorder::WriteVideo(const std::string&) { NotAvailable("[AVI] Capture video"); }

void PakonScan::HandleScanLine(IScannerDriver&, const ScanLineEventArgs&) {
  NotAvailable("[PakonScan] Scan recording");
}
void PakonScan::HandleRawReadout(IScannerDriver&, const ScanLineEventArgs&) {}
void PakonScan::HandleFilmEvent(IScannerDriver&, const FilmEventArgs&) {
  NotAvailable("[PakonScan] Film-event handling");
}
void PakonScan::CompleteStreamingWriters() {}
void PakonScan::RecoverUnfinishedScans() { NotAvailable("[RECOVERY] Crash recovery"); }
