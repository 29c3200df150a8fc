// Turns the raw readouts of the scanner's three-row colour CCD into flat-field calibrated, colour-registered
// 16-bit RGBI lines, and holds the process-wide CCD window settings.
//
// A raw readout of P window pixels is P x 8 bytes: P triplets of little-endian 16-bit samples in sensor order
// (word 3p green, 3p+1 blue, 3p+2 red), then P infrared samples (word 3P + p).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "scanner/callback_list.h"
#include "scanner/scan_line_event_args.h"

class CcdPipeline {
 public:
  using LineCallbacks = CallbackList<CcdPipeline, ScanLineEventArgs>;

  // The registration reaches 16 readouts back, so the first line comes with the 17th readout.
  static constexpr int32_t kRingSlots = 17;

  // Takes the window pixel count P from the process-wide settings; it stays fixed for the pipeline's life.
  CcdPipeline();

  // One readout of at least P x 8 bytes (shorter throws std::runtime_error). Raises RawReadout with the readout as
  // it came, keeps the buffer and calibrates it in place, then raises zero, one or two ScanLine events. Runs on
  // the capture thread only; callback exceptions propagate.
  void ProcessReadout(ScanLineEventArgs readout);

  // Frame k of each buffer starts at byte k x stride and its first P x 8 bytes are one readout. flatCount >= 1;
  // dark may be empty with darkCount 0. Computes the three per-pixel gain arrays and logs them.
  void LoadCalibration(std::span<const uint8_t> flatFrames, int32_t flatCount, int32_t frameStride,
                       std::span<const uint8_t> darkFrames, int32_t darkCount);

  // Add-only subscriptions, safe from any thread; the pipeline raises with itself as sender.
  void SubscribeScanLine(LineCallbacks::Callback callback) { scanLine_.Add(std::move(callback)); }
  void SubscribeRawReadout(LineCallbacks::Callback callback) { rawReadout_.Add(std::move(callback)); }
  // Called at the first readout and then about every 25 s while readouts flow. Set before the first readout.
  void SetHeartbeat(std::function<void()> heartbeat) { heartbeat_ = std::move(heartbeat); }

  int32_t Pixels() const { return pixels_; }
  int32_t ReadoutCount() const { return readoutCount_; }
  bool HasGains() const { return !gains_[0].empty(); }

  // ---- Process-wide CCD settings ----
  static int32_t WindowStart();
  static int32_t WindowEnd();  // exclusive
  static int32_t WindowPixels();  // WindowEnd - WindowStart
  // WindowPixels, doubled in doubled-output mode: the LineWidth of the drivers that run a pipeline.
  static int32_t OutputWidth();
  static bool DoubledOutput();
  // Set once at start-up from "--2x".
  static void SetDoubledOutput(bool doubled);
  static int32_t ExperimentIndex();
  static int32_t ExperimentNumber();
  static std::string ExperimentStatus();
  static int32_t ExperimentCount();
  // Applies experiment `index` (0 when out of range): window, status, log lines, "ccd-experiment.txt".
  static void SetExperiment(int32_t index);
  // Copies 8-byte group p of source to groups 2p and 2p+1 of destination for p < WindowPixels.
  // Throws std::out_of_range when a buffer is too small.
  static void DoubleRawPixels(std::span<const uint8_t> source, std::span<uint8_t> destination);
  // Restores the start-up defaults (window 21..2021, normal output, no experiment).
  static void ResetSettingsForTest();

 private:
  // Calibrates the readout in place (when gains are loaded) and copies its colour samples into `planes`.
  void CalibrateAndSplit(std::vector<uint8_t>& readout, std::vector<uint16_t>& planes) const;
  void RaiseLines();

  const int32_t pixels_;
  LineCallbacks scanLine_;
  LineCallbacks rawReadout_;
  std::function<void()> heartbeat_;
  uint32_t lastHeartbeatTick_ = 0;
  int32_t readoutCount_ = 0;
  // The last 17 readouts, calibrated in place; readout k lives in slot k mod 17.
  std::array<std::vector<uint8_t>, kRingSlots> ring_;
  // The same calibrated samples as planes (P green, P blue, P red), so registration runs over contiguous rows.
  std::array<std::vector<uint16_t>, kRingSlots> planes_;
  // Per-pixel flat-field gains in sensor order: green, blue, red. Empty until LoadCalibration.
  std::array<std::vector<double>, 3> gains_;
  // Registered lines A and B as planes (R, G, B rows of P samples each); reused between readouts.
  std::vector<uint16_t> lineA_, lineB_;
};
