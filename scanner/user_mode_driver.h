// The program's own driver of the scanner over WinUSB: finds the scanner (booting its firmware when only the boot
// loader runs), discovers and initialises its two controllers, calibrates before each scan (dark, LED warm-up,
// flat field), and scans: motor, image drain ("ScanRingBuffer"), CCD pipeline and per-scan log, with the readouts,
// lines and film events raised to the subscribers. Log lines are indented two blanks ("  [SCAN] ", "  [CAL] ").
//
// Threads: Initialize on the connecting thread, Calibrate on the warm-up thread, StartScan and the motor on the UI
// thread, StopScan on the UI thread or on "UserModeEject"; callbacks run on "ScanRingBuffer", except ScanComplete,
// which runs on the thread that stopped the scan. Releasing the driver cancels and joins its own threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "scanner/ccd_pipeline.h"
#include "scanner/command_channel.h"
#include "scanner/capture_driver.h"
#include "scanner/sensor_calibration.h"

class ScanRingBuffer;
class ScanSessionLog;
class WinUsbBulkPipe;

class UserModeDriver final : public CaptureDriver {
 public:
  // Motor speeds (magnitudes of the signed speed; the sign picks the direction).
  static constexpr int32_t kScanSpeed = 0x0612;
  static constexpr int32_t kFastSpeed = 0x1200;
  static constexpr int32_t kSlowSpeed = 0x0800;
  static constexpr int32_t kEjectSpeed = 0x0C24;
  static constexpr int32_t kEjectMs = 11000;
  static constexpr int32_t kFlatTransfers = 100;
  static constexpr int32_t kDarkTransfers = 30;
  static constexpr int32_t kTransferBytes = 16384;

  // Controllers at 0x24/0x20 until discovery says otherwise; not connected. Uses the installed USB transport.
  UserModeDriver();
  // Cancels the eject wait and joins the driver's threads, then closes when connected or scanning.
  ~UserModeDriver() override;

  std::string Name() const override { return "UserModeDriver"; }
  // The window hears of a failed capture (the driver host's report); the driver never dereferences it.
  bool Initialize(WindowHandle window) override;
  void Close() override;
  // One at a time (a second caller waits for the first); a Close meanwhile cuts it short and waits for its end.
  void Calibrate() override;
  // Throws when the per-scan log cannot be made, before any command is sent, or when the scan cannot start after
  // its motor commands (the calibration does not fit, no memory for the drain); then motor and LEDs are stopped
  // again and the driver is not scanning.
  void StartScan(const ScanRequest& request) override;
  void StopScan() override;
  void StopMotor() override;
  void StartMotor(int32_t direction, bool fast) override;
  void Eject() override;


  // The last calibration's data, which the raw-readout recorder saves and partly releases. Not while Calibrate
  // runs.
  SensorCalibration& Calibration() { return calibration_; }
  bool Connected() const { return connected_.load(); }
  bool Scanning() const { return scanning_.load() == 1; }
  uint8_t PicmAddress() const { return channel_.Picm(); }
  uint8_t PiclAddress() const { return channel_.Picl(); }
  std::string DevicePath() const;
  // The folder of the running or last scan's "scan-session.jsonl"; empty before the first scan.
  std::string ScanLogFolder() const;

 private:
  bool OpenScanner();
  bool DiscoverMcus();
  void RunInitSteps();
  // The dark frame from `reads` transfers (64-bit sums; reads shorter than one readout do not count).
  std::vector<uint16_t> AverageCapture(int32_t reads, int32_t pixels);
  int32_t CaptureFlatFrames(std::vector<uint8_t>& frames);
  void RunMotor(int32_t durationMs, int32_t speed);
  // Sends a command that leaves the scanner safe (motor stop, LEDs off) to the main controller; one answered with
  // an error is sent again, up to kSafeStopAttempts times in all, so that a passing controller fault does not leave
  // the motor or the LEDs on.
  void SendSafeStop(uint8_t command, std::span<const uint8_t> payload = {});
  // The LEDs-off command of a scan's end, sent as a safe stop; the LEDs count as off afterwards.
  void SwitchLedsOff();
  // Takes down what a StartScan that failed after its motor commands had set going: drain, data, motor, LEDs, log.
  void AbandonStart(const std::shared_ptr<ScanSessionLog>& log) noexcept;
  void EjectThread();
  void RaiseScanComplete();
  void ReleaseRing();
  void CloseHandles();

  IUsbTransport& transport_;
  CommandChannel channel_;
  WindowHandle window_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> scanning_{0};
  // Set by Calibrate (warm-up thread) when it switches the LEDs on, cleared by whoever switches them off (the stop
  // of a scan, a start that failed, Close); Close reads it after the calibration has ended, so that LEDs a
  // calibration left on (its warm-up cut short, or no scan after it) are switched off before the handles go.
  std::atomic<bool> ledsOn_{false};

  mutable std::mutex stateLock_;  // guards the path and handles below
  std::string devicePath_;
  UsbHandles handles_;

  SensorCalibration calibration_;
  // Held by Calibrate for its whole run: one calibration at a time on this driver, and Close takes it before the
  // handles go, so a calibration never reaches the USB library with a freed handle. Close sets cancelWaits_ first,
  // which cuts a running calibration short.
  std::mutex calibrateLock_;

  // StartScan, the stop sequence and Close's release take this in turn, so a scan is never started while another
  // is being taken down. Never held while ScanComplete is raised.
  std::mutex scanLock_;
  void* ringHandle_ = nullptr;
  std::unique_ptr<WinUsbBulkPipe> ringPipe_;
  std::unique_ptr<ScanRingBuffer> ring_;
  // A drain stopped from its own thread (a subscriber that stopped the scan) is released later, elsewhere.
  std::unique_ptr<ScanRingBuffer> retiredRing_;
  std::unique_ptr<WinUsbBulkPipe> retiredPipe_;
  std::shared_ptr<CcdPipeline> pipeline_;
  std::shared_ptr<ScanSessionLog> sessionLog_;
  std::string sessionFolder_;

  // Eject threads, all joined at release; the flag cuts their motor wait short.
  struct EjectRun {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex ejectLock_;
  std::vector<EjectRun> ejectThreads_;
  std::atomic<bool> cancelWaits_{false};

};
