// Keeps the film motor from overheating: at most 40 s of running in any 60 s, at most 30 s of continuous running,
// and a 5 s cool-down whenever a limit is hit. Every manual jog, every motor move of the state machine and the
// window's watchdog tick go through it; nothing else starts or stops the motor. Process-wide; the UI thread only.
// Log lines carry the tag "[MOTOR] ".
#pragma once

#include <cstdint>
#include <memory>

#include "scanner/scanner_driver.h"

class MotorGuard {
 public:
  static constexpr int64_t kWindowMs = 60000;
  static constexpr int64_t kDutyLimitMs = 40000;
  static constexpr int64_t kContinuousLimitMs = 30000;
  static constexpr int64_t kCooldownMs = 5000;
  static constexpr int32_t kHistoryRuns = 64;

  // Direction below 0 runs left, above 0 right, 0 stops. False when refused (cooling down or over the duty
  // cycle). A start in the running direction at the running speed keeps the run as it is.
  static bool Start(int32_t direction, bool fast);
  static void Stop();
  // Stops a motor that has run 30 s without a rest, then cools down.
  static void Watchdog();

  // -1 left, +1 right, 0 stopped; whether the running motor runs fast.
  static int32_t Direction();
  static bool Fast();

  // The driver to command, held until it is replaced, so a released driver is never commanded; none commands
  // nothing while times and logs are still kept. Replacing it keeps the history.
  static void SetDriver(std::shared_ptr<IScannerDriver> driver);
  // Milliseconds the motor ran in the 60 s before `nowMs` (system tick), the running stretch included.
  static int64_t RunningTimeInLastMinute(int64_t nowMs);
  // Stopped, no history, no cool-down, no driver.
  static void ResetForTest();
};
