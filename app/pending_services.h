// Services that the window program calls in parts of the program that are not part of this build yet: the driver
// discovery and the USB and COM roads, the motor guard, the scan server and colour service, the capture-mode
// recorders, the scan-data recorder and crash recovery. Each entry has the name and arguments its callers use;
// until the real service lands, its stand-in here logs once that the feature is not available and lets the program
// go on. A landing service replaces its entries in this file only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/scanner_state.h"
#include "base/screenshot_capture.h"
#include "scanner/com_context.h"
#include "scanner/film_event_args.h"
#include "scanner/scan_line_event_args.h"
#include "scanner/scanner_driver.h"

// --- USB device detection ---------------------------------------------------------------------------------------

struct UsbDeviceInfo {
  std::string Model;       // "F135" or "F235"
  std::string HardwareId;  // the first hardware-id string
  std::optional<std::string> LocationInfo;
  bool operator==(const UsbDeviceInfo&) const = default;
};

namespace UsbDeviceDetector {
std::string StatusText(const UsbDeviceInfo& device);
}  // namespace UsbDeviceDetector

// --- Driver discovery -------------------------------------------------------------------------------------------

struct DiscoveryResult {
  std::shared_ptr<IScannerDriver> Driver;  // the initialised driver; null when none connected
  std::string DriverType;                  // "usermode", "kernel", "replay"; empty when none connected
  std::string OsName;
  std::string Arch;
  bool IsWine = false;
  std::optional<UsbDeviceInfo> Device;
  std::vector<std::string> DriversTried;
  std::optional<std::string> FailureReason;
};

namespace DriverDiscovery {
// The stand-in connects only the replay driver (the "replay" choice); every other road reports itself missing.
DiscoveryResult Discover(AppSettings* settings, WindowHandle window, const std::optional<std::string>& driverChoice,
                         const std::optional<std::string>& replayPath);
void LogResult(const DiscoveryResult& result, const AppSettings& settings);
std::string ToJson(const DiscoveryResult& result, const AppSettings& settings);
// The driver-help page address (without scheme) and the explanation for the help dialog. The stand-ins give empty
// texts: without the page address the window shows no help dialog.
std::string BuildHelpUrl(const DiscoveryResult& result, const AppSettings& settings);
std::string HelpText(const DiscoveryResult& result);
}  // namespace DriverDiscovery

// --- Vendor COM bridge ------------------------------------------------------------------------------------------

namespace ComBridge {
// Missing vendor files as one text; empty when all are present.
std::string CheckDlls();
// -1 without a context.
int32_t ReleaseSaveGroup(const std::optional<ComContext>& context);
// Set to 1 by the dialog watcher when it closed a dialog box of this process.
extern std::atomic<int32_t> DialogDismissed;
}  // namespace ComBridge

// --- Motor guard and hardware-fault texts -----------------------------------------------------------------------

namespace MotorGuard {
void SetDriver(std::shared_ptr<IScannerDriver> driver);
bool Start(int32_t direction, bool fast);
void Stop();
void Watchdog();
int32_t Direction();
bool Fast();
}  // namespace MotorGuard

namespace FaultText {
std::string Describe(int32_t bits);
}  // namespace FaultText

// --- The save road of the vendor COM server ---------------------------------------------------------------------

namespace SavePipeline {
// Fetches the roll from the vendor server and saves its frames on thread "SaveWorker"; returns at once. The run
// ends with SavePipeline::SetStatus (WM_SAVE_DONE).
void SaveFramesAsync(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                     const std::string& film, const std::string& iso, const std::string& notes);
}  // namespace SavePipeline

// --- Network services -------------------------------------------------------------------------------------------

namespace ScanServer {
void Start();
void EnableIrChannel();
std::string PrepareSaveGroup(const std::optional<ComContext>& context);
extern std::atomic<int32_t> s_stripHeight;
extern std::atomic<int32_t> s_stripLength;
}  // namespace ScanServer

namespace ColorService {
int Run(const std::vector<std::string>& args);
}  // namespace ColorService

// --- Capture mode -----------------------------------------------------------------------------------------------

namespace CutListWriter {
// Creates the capture folder and opens "cutlist.jsonl" there.
void Init(const std::string& captureDir);
}  // namespace CutListWriter

namespace CaptureRecorder {
// The screenshot recorder of the capture folder, capturing `window` in fast mode; null while unavailable.
std::shared_ptr<IScreenshotCapture> StartScreenshots(const std::string& captureDir, WindowHandle window);
// Ends the recorder's frame index ("save_done" and shutdown).
void CloseScreenshotIndex();
// The capture folder's "promo.avi" from its screenshots and clips. Throws when it cannot be written.
void WriteVideo(const std::string& captureDir);
}  // namespace CaptureRecorder

// --- Scan-data recorder and crash recovery ----------------------------------------------------------------------

namespace PakonScan {
void HandleScanLine(IScannerDriver& sender, const ScanLineEventArgs& line);
void HandleRawReadout(IScannerDriver& sender, const ScanLineEventArgs& readout);
void HandleFilmEvent(IScannerDriver& sender, const FilmEventArgs& event);
// Closes the scan's streaming writers and the raw dump; safe when none is open.
void CompleteStreamingWriters();
void RecoverUnfinishedScans();
}  // namespace PakonScan
