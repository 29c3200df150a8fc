/*
 * Enforces the motor limits from one process-wide state. Start, Stop and Watchdog read the driver
 * clock, check the cool-down and the minute's running time, and only then command the driver. Each
 * finished stretch goes into a ring of kHistoryRuns runs, which RunningTimeInLastMinute sums over
 * the last 60 s together with the stretch still running. Hitting a limit sets the cool-down end,
 * ends any running stretch and clears the running state.
 */
#include "scanner/motor_guard.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/decimal_text.h"
#include "base/hex_text.h"
#include "scanner/driver_clock.h"

namespace {

struct Run {
  int64_t start = 0;
  int32_t duration = 0;
};

// Touched only on the UI thread.
struct GuardState {
  std::shared_ptr<IScannerDriver> driver;
  int32_t direction = 0;
  bool fast = false;
  int64_t segmentStart = 0;  // start of the running stretch at the current direction and speed
  int64_t runStart = 0;      // start of continuous running: a speed change on the way does not rest the motor
  int64_t cooldownEnd = 0;
  std::array<Run, MotorGuard::kHistoryRuns> history{};
  // head is the next slot to write; count stops at kHistoryRuns, so once the ring is full each new
  // run overwrites the oldest.
  int32_t head = 0;
  int32_t count = 0;
};

GuardState g_state;

int64_t Now() { return static_cast<int64_t>(DriverClock::NowMs()); }

bool Running() { return g_state.direction != 0; }

// Ends the running stretch: it goes into the history, however it ended, and the driver stops the motor.
void EndStretch(int64_t now) {
  Run& run = g_state.history[static_cast<size_t>(g_state.head)];
  run.start = g_state.segmentStart;
  run.duration = static_cast<int32_t>(now - g_state.segmentStart);
  g_state.head = (g_state.head + 1) % MotorGuard::kHistoryRuns;
  g_state.count = std::min(g_state.count + 1, MotorGuard::kHistoryRuns);
  Console::WriteLine("[MOTOR] Stop");
  if (g_state.driver != nullptr) g_state.driver->StopMotor();
}

void Stopped() {
  g_state.direction = 0;
  g_state.fast = false;
  g_state.segmentStart = 0;
  g_state.runStart = 0;
}

// The running stretch is recorded before the state is cleared, so its time still counts in later
// duty sums.
void CoolDown(const char* reason, int64_t now) {
  g_state.cooldownEnd = now + MotorGuard::kCooldownMs;
  Console::WriteLine("[MOTOR] COOLDOWN " + std::to_string(MotorGuard::kCooldownMs / 1000) + "s: " + reason);
  if (Running()) EndStretch(now);
  Stopped();
}

}  // namespace

// Each stored run adds only its overlap with the 60 s window, and ring order does not matter since
// all count slots are summed. E.g. now 100000: a run from 30000 lasting 20000 ends at 50000 and
// adds 50000 - 40000 = 10000.
int64_t MotorGuard::RunningTimeInLastMinute(int64_t nowMs) {
  const int64_t windowStart = nowMs - kWindowMs;
  int64_t total = 0;
  for (int32_t i = 0; i < g_state.count; ++i) {
    const Run& run = g_state.history[static_cast<size_t>(i)];
    const int64_t end = run.start + run.duration;
    if (end > windowStart) total += end - std::max(run.start, windowStart);
  }
  if (Running()) total += nowMs - std::max(g_state.segmentStart, windowStart);
  return total;
}

bool MotorGuard::Start(int32_t direction, bool fast) {
  if (direction == 0) {
    Stop();
    return true;
  }
  const int64_t now = Now();
  if (now < g_state.cooldownEnd) {
    Console::WriteLine("[MOTOR] Blocked: cooling down (" +
                       FormatFixed(static_cast<double>(g_state.cooldownEnd - now) / 1000.0, 1) + "s left)");
    return false;
  }
  // Checked before the direction is compared, so even a repeated start of the running motor can
  // trip the cool-down.
  if (RunningTimeInLastMinute(now) >= kDutyLimitMs) {
    CoolDown("duty cycle limit", now);
    return false;
  }
  const int32_t wanted = direction > 0 ? 1 : -1;
  int64_t runStart = now;
  if (Running()) {
    // A held key repeats its start: the run goes on untouched, and its clock keeps counting.
    if (wanted == g_state.direction && fast == g_state.fast) return true;
    // A speed change in the same direction keeps runStart, so the 30 s limit spans it; a reversal
    // starts a new run.
    if (wanted == g_state.direction) runStart = g_state.runStart;
    EndStretch(now);
  }
  g_state.direction = wanted;
  g_state.fast = fast;
  g_state.segmentStart = now;
  g_state.runStart = runStart;
  Console::WriteLine(std::string("[MOTOR] Start ") + (wanted > 0 ? "right" : "left") + " fast=" + BoolText(fast));
  if (g_state.driver != nullptr) g_state.driver->StartMotor(wanted, fast);
  return true;
}

void MotorGuard::Stop() {
  if (!Running()) return;  // nothing to log, nothing to send
  const int64_t now = Now();
  EndStretch(now);
  Stopped();
  // The stretch just recorded may lift the minute to 40 s; the cool-down then starts from this
  // stop.
  if (RunningTimeInLastMinute(now) >= kDutyLimitMs) CoolDown("duty cycle after stop", now);
}

void MotorGuard::Watchdog() {
  if (!Running()) return;
  // Measured from runStart, so speed changes do not reset the continuous count.
  const int64_t elapsed = Now() - g_state.runStart;
  if (elapsed < kContinuousLimitMs) return;
  Console::WriteLine("[MOTOR] AUTO-STOP after " + std::to_string(elapsed) + "ms (max continuous time)");
  // Stop records the stretch first, so CoolDown finds the motor stopped and records nothing twice;
  // the cool-down runs from the later clock reading.
  Stop();
  CoolDown("max continuous time", Now());
}

int32_t MotorGuard::Direction() { return g_state.direction; }

bool MotorGuard::Fast() { return g_state.fast; }

void MotorGuard::SetDriver(std::shared_ptr<IScannerDriver> driver) { g_state.driver = std::move(driver); }

void MotorGuard::ResetForTest() { g_state = GuardState{}; }
