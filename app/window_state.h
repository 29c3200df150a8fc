// Process-wide fields of the scanner program that belong to the command line, the main window and the connection
// (those the state machine shares are in pakon_scan_state.h). Fields without a note are used on the UI thread
// only; the command-line fields are written once before the window exists and only read afterwards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/app_settings.h"
#include "base/timestamp_writer.h"
#include "scanner/driver_discovery.h"
#include "scanner/scan_request.h"
#include "scanner/scanner_driver.h"

namespace PakonScan {

// A text that one thread may set while another reads it (the film message is set from the reprocess thread and
// the capture thread while the window paints it).
class SharedText {
 public:
  explicit SharedText(std::string text) : text_(std::move(text)) {}
  std::string Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }
  void Set(std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    text_ = std::move(text);
  }
  // Sets the text and returns the one it replaced, in one step.
  std::string Exchange(std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(text_, text);
    return text;
  }
  // Sets the text only while it still is `expected`; true when it did.
  bool ReplaceIf(const std::string& expected, std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (text_ != expected) return false;
    text_ = std::move(text);
    return true;
  }

 private:
  mutable std::mutex lock_;
  std::string text_;
};

// Command line.
extern std::optional<std::string> s_driverChoice;
extern std::optional<std::string> s_replayPath;
extern bool s_discoveryTest;
extern bool s_postScanCheck;
extern bool s_ccdExperiments;
extern bool s_captureMode;  // the session folder is CaptureMode::Folder()

// Start-up.
extern std::shared_ptr<TimestampWriter> s_timestampWriter;
extern uint32_t s_processId;
extern std::atomic<WindowHandle> s_mainWindow;  // read by every thread that posts to the window

// Connection. s_driver, s_discovery and s_noDriverStatus belong to the UI thread alone: the "DriverInit" thread
// never touches them, it leaves its outcome for AdoptConnectionOutcome (driver_connection.h), which the UI thread
// calls when the attempt's WM_DISCOVERY_RESULT or WM_DRIVER_INIT_DONE arrives. So no UI code ever holds a
// connection object that another thread may replace.
extern std::shared_ptr<IScannerDriver> s_driver;
extern std::optional<DiscoveryResult> s_discovery;
// What the newest finished attempt found, as the connection label shows it while nothing is connected; emptied
// when an attempt starts, so an attempt that ends without an outcome (a thrown error) shows none.
extern std::string s_noDriverStatus;
// Written by the "DriverInit" thread (one attempt at a time, s_initRunning) and, in the discovery test, which
// starts no such thread, by the UI thread.
extern bool s_helpDialogPosted;
// Made and loaded on the UI thread before the first attempt starts. Afterwards the "DriverInit" thread alone writes
// it (the driver that worked, HelpDialogShown); the UI thread reads only InstallId, which Load fixed.
extern std::unique_ptr<AppSettings> s_settings;
// Written by the "DriverInit" thread while no driver is attached (before the attempt's messages are posted) and by
// the capture thread from the driver that sends lines; read on the capture thread. The scan recorder defines it.
extern ScanPixelFormat s_pixelFormat;
extern int s_testScenario;
extern int s_testTicks;

// Reconnection back-off and the post-connection cooldown, in 500 ms ticks.
extern const std::array<int, 4> s_backoffTable;
extern int s_backoffStage;
extern std::atomic<bool> s_initRunning;
extern int s_cooldownTicks;

// Scan control and message protocol.
extern std::optional<ScanRequest> s_pendingScan;
// The number of the newest LED warm-up, carried in its WM_WARMUP_DONE: only that warm-up may start the pending
// request. UI thread only.
extern uint32_t s_warmupNumber;
extern std::shared_ptr<std::atomic<bool>> s_scanCancel;  // one per scan
// The number of the newest scan (SaveDoneParam, window_messages.h): set by the UI thread when the scan starts, read
// by the scan recorder's host on the thread that ends the scan, to name the scan in its WM_SAVE_DONE.
extern std::atomic<intptr_t> s_scanRun;
// UI thread: a new run number for a scan, a reprocess or an automatic frame save.
intptr_t NewSaveRun();
// UI thread only. The recorder's host hands them over under its own lock (AdoptFrameSave, main_window_win.h) when
// the scan's WM_SAVE_DONE arrives.
extern bool s_autoFrameSavePending;
extern std::optional<std::string> s_lastFullrollPath;
extern std::optional<std::string> s_recoveryStatus;

// Window.
// Written from the capture and reprocess threads too; the last write wins.
extern std::atomic<int> s_currentStep;  // -1 or 0 to 13
extern SharedText s_filmMessage;
extern int s_pulseTick;
extern int64_t s_lastConnColor;
extern std::atomic<int> s_watcherRunning;

}  // namespace PakonScan
