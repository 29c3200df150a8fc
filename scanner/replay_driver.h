// Plays a recorded "raw-sensor.bin" back through a CcdPipeline as if the scanner were scanning, with the ring
// buffer's film detection emulated on the recorded readouts, so the whole capture and save road runs without
// hardware. Readouts go out as fast as the file reads and the subscribers consume them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/ccd_pipeline.h"
#include "scanner/capture_driver.h"

class ReplayDriver final : public CaptureDriver {
 public:
  explicit ReplayDriver(std::string path);
  // Cancels a running replay and waits for its thread: ScanComplete comes before this returns or not at all.
  ~ReplayDriver() override;

  std::string Name() const override { return "ReplayDriver"; }
  // Checks that the file exists and logs its size; the window is not used.
  bool Initialize(WindowHandle window) override;
  // Requests cancellation of a running replay and marks the driver not open; does not wait.
  void Close() override;
  // Loads "dark.bin", "radiometric_cal.bin" and "calibration.bin" from the raw file's folder. A failure to read
  // "calibration.bin" propagates; the other two are logged.
  void Calibrate() override;
  // Starts a replay on thread "ReplayDriver" when open and none runs; the request is ignored.
  void StartScan(const ScanRequest& request) override;
  // Request cancellation; return at once.
  void StopScan() override;
  void Eject() override { StopScan(); }
  void StopMotor() override {}
  void StartMotor(int32_t, bool) override {}


  // True while a replay runs (from StartScan until just before its ScanComplete).
  bool Replaying() const;

 private:
  using Cancellation = std::shared_ptr<std::atomic<bool>>;

  void ReplayLoop(std::shared_ptr<CcdPipeline> pipeline, Cancellation cancellation);
  void RaiseScanComplete();
  void JoinEndedThreads();
  std::string SiblingPath(const char* fileName) const;

  const std::string path_;
  std::atomic<bool> opened_{false};

  // Guards everything below. Never held while a callback runs or a thread is joined.
  mutable std::mutex lock_;
  Cancellation cancellation_;  // present while a replay runs
  std::thread thread_;
  // Replay threads that ended but could not be joined where they were replaced (a StartScan made from a
  // ScanComplete callback runs on the very thread it replaces).
  std::vector<std::thread> endedThreads_;
  std::shared_ptr<CcdPipeline> pipeline_;
  std::optional<std::vector<uint16_t>> darkTriplets_;
  std::vector<uint8_t> flatFrames_;
  int32_t flatCount_ = 0;
};
