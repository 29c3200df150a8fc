/*
 * Runs driver discovery on the connection thread and attaches the found driver's scan-data
 * callbacks. It then leaves a ConnectionOutcome in a lock-guarded slot, which the UI thread takes
 * and moves into the window's fields. ConnectScanner stores that outcome before it posts
 * WM_DISCOVERY_RESULT or writes the report, so the message's handler can find it. When no driver
 * connects, the driver help dialog is asked for at most once, and that is recorded in the saved
 * settings. DiagReportText builds the report text from a DiagContext, and WriteDiagReport fills
 * that context and writes the file. The scenario functions invent discovery results for the
 * discovery test.
 */
#include "app/driver_connection.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "app/discovery_settings.h"
#include "app/raw_readout_recorder.h"
#include "app/scan_completion.h"
#include "app/scan_line_recorder.h"
#include "app/ui/ui_helpers.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/local_time.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "output/save_host.h"
#include "output/save_pipeline.h"
#include "scanner/com_bridge.h"

namespace PakonScan {
namespace {

// The hand-over from the "DriverInit" thread to the UI thread: the attempt stores its outcome under the lock, then
// posts; the UI thread takes it under the same lock. An outcome never taken (the window closed first) keeps its
// driver until the next attempt replaces it or the window's shutdown takes it.
std::mutex g_outcomeLock;
// Holds at most one outcome. A newer attempt's outcome overwrites one not yet taken, dropping that
// outcome's reference to its driver.
std::optional<ConnectionOutcome> g_outcome;

void LeaveOutcome(ConnectionOutcome outcome) {
  std::lock_guard<std::mutex> hold(g_outcomeLock);
  g_outcome = std::move(outcome);
}

// Discovery's view of the installation settings: the program's, or none before they exist.
std::unique_ptr<IDiscoverySettings> DiscoverySettings() {
  // The view refers to *s_settings, so the settings must outlive the returned object;
  // NoDiscoverySettings stands in before any settings exist.
  if (s_settings) return std::make_unique<AppDiscoverySettings>(*s_settings);
  return std::make_unique<NoDiscoverySettings>();
}

}  // namespace

DiscoveryResult ConnectScanner() {
  const std::unique_ptr<IDiscoverySettings> settings = DiscoverySettings();
  DiscoveryResult result = DriverDiscovery::Discover(*settings, s_mainWindow.load(), s_driverChoice, s_replayPath);
  ConnectionOutcome outcome;
  bool askForHelp = false;
  if (!result.Driver) {
    // A detected device that no driver could connect to gets a different status from no device at
    // all.
    outcome.noDriverStatus = result.Device ? "Scanner detected \xE2\x80\x94 install driver" : "No scanner connected";
    // The help dialog is asked for once. s_helpDialogPosted stops repeats within this run, and
    // HelpDialogShown, saved at once, stops them in later runs. Without settings it is never asked
    // for.
    if (!s_helpDialogPosted && s_settings && !s_settings->HelpDialogShown) {
      s_helpDialogPosted = true;
      s_settings->HelpDialogShown = true;
      s_settings->Save();
      askForHelp = true;
    }
  } else {
    // Callbacks are attached here, before the outcome is left, so scan data may arrive before the
    // UI thread adopts the driver.
    AttachDriver(*result.Driver);
    outcome.driver = result.Driver;
    DriverDiscovery::LogResult(result, *settings);
    Console::WriteLine(DriverDiscovery::ToJson(result, *settings));
    // Kernel and replay drivers get a status note; a driver of any other type leaves the status
    // empty.
    outcome.noDriverStatus = result.DriverType == "kernel"   ? "Legacy driver - no live preview"
                             : result.DriverType == "replay" ? "Replay mode"
                                                             : "";
  }
  // The diagnostics keep the outcome but not the driver: the shell alone decides when the driver is released.
  outcome.discovery = result;
  // Only the stored copy loses its driver. The returned result still holds it, and outcome.driver
  // keeps the shared reference.
  outcome.discovery->Driver.reset();
  // Stored before any message of this attempt is posted, so whichever arrives first finds it.
  LeaveOutcome(std::move(outcome));
  // WM_DISCOVERY_RESULT is posted only when the help dialog is wanted, and only after the outcome
  // is stored.
  if (askForHelp) SavePipeline::MessagePoster().Post(s_mainWindow.load(), WM_DISCOVERY_RESULT, 0, 0);
  // The report is written for every attempt, connected or not.
  WriteDiagReport(result);
  return result;
}

std::optional<ConnectionOutcome> TakeConnectionOutcome() {
  std::lock_guard<std::mutex> hold(g_outcomeLock);
  std::optional<ConnectionOutcome> taken = std::move(g_outcome);
  // Moving out of an optional leaves it engaged with a moved-from value, so it is reset for the
  // next take to find none.
  g_outcome.reset();
  return taken;
}

bool AdoptConnectionOutcome() {
  std::optional<ConnectionOutcome> outcome = TakeConnectionOutcome();
  if (!outcome) return false;
  // Each window field is replaced by the outcome's, even when the outcome's is empty.
  s_driver = std::move(outcome->driver);
  s_discovery = std::move(outcome->discovery);
  s_noDriverStatus = std::move(outcome->noDriverStatus);
  return true;
}

void AttachDriver(IScannerDriver& driver) {
  driver.SubscribeScanLine(HandleScanLine);
  driver.SubscribeFilmEvent(HandleFilmEvent);
  driver.SubscribeRawReadout(HandleRawReadout);
  // The driver's pixel format and vertical flip go into shared globals before any outcome is left.
  s_pixelFormat = driver.PixelFormat();
  SavePipeline::s_flipVertical = driver.IsVerticallyFlipped();
}

std::string DiagReportText(const DiscoveryResult& result, const IDiscoverySettings& settings,
                           const DiagContext& context) {
  const std::string crlf = "\r\n";
  std::string text = "NORVALE-DEVEREZ diagnostic report" + crlf + std::string(34, '=') + crlf + crlf;
  text += "Build:         " + UiHelpers::FormatUnixTime(context.buildStamp) + crlf;
  text += "Generated:     " + context.generatedLocal + crlf;
  text += "Log dir:       " + context.logDir + " (source: " + context.logSource + ")" + crlf + crlf;
  text += "OS:            " + result.OsName + " " + result.Arch + (result.IsWine ? " (Wine)" : "") + crlf;
  text += "Device:        " +
          (result.Device ? DriverDiscovery::DriverFactory().DeviceStatusText(*result.Device) + " [" + result.Device->HardwareId + "]"
                         : std::string("(none detected)")) +
          crlf;
  text += crlf + "DLL presence check:" + crlf + "  " +
          (context.dllCheck.empty() ? std::string("(all required Pakon DLLs present)") : context.dllCheck) + crlf;
  std::string tried;
  // The first driver tried follows a two-space indent; each later one starts a new CR LF line,
  // indented the same way. An empty list prints "(none)".
  for (const std::string& entry : result.DriversTried) tried += (tried.empty() ? "" : crlf + "  ") + entry;
  text += crlf + "Drivers tried:" + crlf + "  " + (tried.empty() ? std::string("(none)") : tried) + crlf;
  text += crlf + "Failure reason: " + result.FailureReason.value_or("(none reported)") + crlf;
  text += crlf + "Discovery JSONL (single line, copy-paste-friendly):" + crlf + "  " +
          DriverDiscovery::ToJson(result, settings) + crlf;
  text += crlf + "For full session log, see: " + context.logDir + "\\events.txt" + crlf;
  return text;
}

void WriteDiagReport(const DiscoveryResult& result) {
  const std::filesystem::path file = PathFromUtf8(LogDirectory::Path()) / "diag.txt";
  const std::string path = PathToUtf8(file);
  // Any exception from building the context, including the DLL check, from building the text or
  // from writing the file is logged and swallowed, so a failed report never ends the connection
  // attempt.
  try {
    DiagContext context;
    context.buildStamp = BuildTimestamp();
    // The clock comes from CutListWriter::NowMs and is formatted as local time.
    context.generatedLocal = FormatLocal(CutListWriter::NowMs(), "yyyy-MM-dd HH:mm:ss");
    context.logDir = LogDirectory::Path();
    context.logSource = LogDirectory::Source();
    context.dllCheck = ComBridge::CheckDlls();
    const std::string text = DiagReportText(result, *DiscoverySettings(), context);
    WriteFileBytes(path, text.data(), text.size());
    Console::WriteLine("[DIAG] Wrote " + path);
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[DIAG] Failed to write diag.txt: ") + error.what());
  }
}

// Any number outside 0 to 2, negatives included, is named the kernel fallback.
std::string DiscoveryScenarioName(int scenario) {
  switch (scenario) {
    case 0: return "No device, no driver";
    case 1: return "Device found (F235), no driver";
    case 2: return "WinUSB connects successfully";
    default: return "Kernel driver fallback";
  }
}

std::optional<DiscoveryResult> DiscoveryScenarioResult(int scenario) {
  // Scenarios 2, 3 and any other number return none.
  if (scenario != 0 && scenario != 1) return std::nullopt;
  DiscoveryResult result;
  result.OsName = "10";
  result.Arch = "x64";
  if (scenario == 0) {
    result.DriversTried = {"usermode:fail(no device)", "kernel:fail(dll missing)"};
    result.FailureReason = "No USB device found";
  } else {
    // The invented device has a name and hardware id but no driver, so result.Driver stays empty
    // as in a real failed discovery.
    result.Device = UsbDeviceInfo{"F235", "USB\\VID_04B4&PID_F235\\0", std::nullopt};
    result.DriversTried = {"usermode:fail(WinUSB not installed)", "kernel:fail(dll missing)"};
    result.FailureReason = "Device found but no driver could connect";
  }
  return result;
}

}  // namespace PakonScan
