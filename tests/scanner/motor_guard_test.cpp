/*
 * Tests the motor guard's time limits on a manual clock. A run is stopped after a continuous-time
 * limit, running time is summed over the last minute, and a start is refused while cooling down or
 * over the duty limit. The Guard fixture clears the guard's static state around each test,
 * installs a driver that records commands, and captures console lines that begin with "[MOTOR] ",
 * so tests check both what the driver got and what was logged. A last group checks which name
 * FaultText gives a fault bit mask.
 */
#include "scanner/motor_guard.h"

#include <gtest/gtest.h>

#include "scanner/fault_text.h"
#include "tests/scanner/sim/sim_clock.h"
#include "tests/scanner/test_support.h"

namespace {

// A driver that only notes the motor commands it gets.
class MotorLog final : public IScannerDriver {
 public:
  // Commands in the order received: "left" or "right" plus " fast" or " slow", and "stop".
  std::vector<std::string> commands;

  std::string Name() const override { return "MotorLog"; }
  bool Initialize(WindowHandle) override { return true; }
  void Close() override {}
  void Calibrate() override {}
  void StartScan(const ScanRequest&) override {}
  void StopScan() override {}
  void StopMotor() override { commands.push_back("stop"); }
  // Any direction that is not negative is logged as right.
  void StartMotor(int32_t direction, bool fast) override {
    commands.push_back(std::string(direction < 0 ? "left" : "right") + (fast ? " fast" : " slow"));
  }
  void Eject() override {}
  void SubscribeScanLine(ScanLineCallbacks::Callback) override {}
  void SubscribeFilmEvent(FilmEventCallbacks::Callback) override {}
  void SubscribeRawReadout(ScanLineCallbacks::Callback) override {}
  ScanPixelFormat PixelFormat() const override { return ScanPixelFormat::InterleavedRGBI_16; }
  int32_t LineWidth() const override { return 0; }
  std::optional<::ComContext> ComContext() const override { return std::nullopt; }
  int32_t GetRollCount(bool& failed) override {
    failed = false;
    return 0;
  }
  int32_t GetAndClearLastError() override { return 0; }
};

class Guard : public ::testing::Test {
 protected:
  // scope_ is built from clock_, which is declared before it, so the clock exists first; the reset
  // before SetDriver clears run history and cooldown left by an earlier test.
  Guard() : scope_(clock_) {
    MotorGuard::ResetForTest();
    MotorGuard::SetDriver(driver_);
  }
  // Resetting again also drops the guard's reference to this test's driver.
  ~Guard() override { MotorGuard::ResetForTest(); }

  // Runs the motor for `ms`, then stops it.
  void Run(int64_t ms, int32_t direction = 1) {
    // A failed ASSERT here returns from Run only, not from the calling test.
    ASSERT_TRUE(MotorGuard::Start(direction, false));
    clock_.Advance(static_cast<uint64_t>(ms));
    MotorGuard::Stop();
  }
  // Only the guard's own log lines, with the prefix still attached.
  std::vector<std::string> Motor() const { return capture_.StartingWith("[MOTOR] "); }

  TestSupport::ConsoleCapture capture_;
  sim::ManualClock clock_;
  sim::ClockScope scope_;
  std::shared_ptr<MotorLog> driver_ = std::make_shared<MotorLog>();
};

// Runs cover 0-15 s, 16-31 s and 32-47 s; the third stop finds 45 s in the minute and starts a 5 s
// cooldown.
TEST_F(Guard, ThreeRunsOfFifteenSecondsInAMinuteCoolDown) {
  Run(15000);
  clock_.Advance(1000);
  Run(15000);
  clock_.Advance(1000);
  Run(15000);
  EXPECT_EQ(Motor().back(), "[MOTOR] COOLDOWN 5s: duty cycle after stop");
  clock_.Advance(1200);
  EXPECT_FALSE(MotorGuard::Start(1, false));
  // 1.2 s into the 5 s cooldown, 3.8 s remain.
  EXPECT_EQ(Motor().back(), "[MOTOR] Blocked: cooling down (3.8s left)");
  EXPECT_EQ(MotorGuard::Direction(), 0);
  clock_.Advance(3800);
  EXPECT_FALSE(MotorGuard::Start(1, false));  // still 45 s in the last minute
  EXPECT_EQ(Motor().back(), "[MOTOR] COOLDOWN 5s: duty cycle limit");
  // At 82 s the minute back to 22 s holds 9 s of the second run and all 15 s of the third, 24 s in
  // all, and the cooldown from the refusal at 52 s ended at 57 s, so the start is accepted.
  clock_.Advance(30000);
  EXPECT_TRUE(MotorGuard::Start(-1, true));
  EXPECT_EQ(Motor().back(), "[MOTOR] Start left fast=True");
}

struct WindowCase {
  const char* name;
  int64_t startedAgo, endedAgo, counted;
};

class RunWindow : public Guard, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(RunWindow, OnlyTheLastMinuteCounts) {
  const WindowCase& c = GetParam();
  const uint64_t now = clock_.NowMs();
  // Moves the clock back so the run starts startedAgo ms before now and ends endedAgo ms before
  // it; a run that began 70 s ago and ended 50 s ago counts only its last 10 s.
  clock_.Set(now - static_cast<uint64_t>(c.startedAgo));
  Run(c.startedAgo - c.endedAgo);
  clock_.Set(now);
  EXPECT_EQ(MotorGuard::RunningTimeInLastMinute(static_cast<int64_t>(now)), c.counted);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunWindow,
                         ::testing::Values(WindowCase{"EndedTwentySecondsAgo", 50000, 20000, 30000},
                                           WindowCase{"EndedSixtyOneSecondsAgo", 70000, 61000, 0},
                                           WindowCase{"StartedBeforeTheMinute", 70000, 50000, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, TheWatchdogStopsAMotorLeftRunning) {
  ASSERT_TRUE(MotorGuard::Start(1, true));
  clock_.Advance(29999);
  // At 29999 ms the run is still under the limit; the watchdog acts only when called, so the next
  // call, at 30249 ms, stops it and logs that real elapsed time.
  MotorGuard::Watchdog();
  EXPECT_EQ(MotorGuard::Direction(), 1);
  clock_.Advance(250);
  MotorGuard::Watchdog();
  EXPECT_EQ(MotorGuard::Direction(), 0);
  const std::vector<std::string> motor = Motor();
  ASSERT_GE(motor.size(), 3u);
  // The order is AUTO-STOP, then Stop, then the cooldown, and the start after it is refused.
  EXPECT_EQ(motor[motor.size() - 3], "[MOTOR] AUTO-STOP after 30249ms (max continuous time)");
  EXPECT_EQ(motor[motor.size() - 2], "[MOTOR] Stop");
  EXPECT_EQ(motor.back(), "[MOTOR] COOLDOWN 5s: max continuous time");
  EXPECT_EQ(driver_->commands, (std::vector<std::string>{"right fast", "stop"}));
  EXPECT_FALSE(MotorGuard::Start(1, false));
}

TEST_F(Guard, AHeldKeyThatRepeatsItsStartKeepsTheRunAndTheWatchdogStillStopsIt) {
  ASSERT_TRUE(MotorGuard::Start(1, true));
  int accepted = 0;
  for (int repeat = 0; repeat < 100; ++repeat) {
    clock_.Advance(330);
    // A repeated start in the same direction and speed returns true without sending the driver
    // anything or restarting the run clock; the 91st repeat is at 91 * 330 = 30030 ms, where the
    // watchdog then stops the motor.
    accepted += MotorGuard::Start(1, true);
    MotorGuard::Watchdog();
  }
  EXPECT_EQ(accepted, 91);  // until the watchdog stopped it; refused while cooling down after
  EXPECT_EQ(MotorGuard::Direction(), 0);
  EXPECT_EQ(driver_->commands, (std::vector<std::string>{"right fast", "stop"}));
  EXPECT_EQ(capture_.CountStartingWith("[MOTOR] AUTO-STOP after 30030ms"), 1u);
}

TEST_F(Guard, SpeedChangesCountTowardsTheLimitsAndNeverRestartTheRunClock) {
  // Shift pressed and released every ten seconds: fast, slow, fast, ... in one direction.
  ASSERT_TRUE(MotorGuard::Start(-1, false));
  bool fast = false;
  for (int step = 0; step < 10 && MotorGuard::Direction() != 0; ++step) {
    clock_.Advance(10000);
    MotorGuard::Watchdog();
    fast = !fast;
    // A speed change goes through Start again; the watchdog stops the motor at 30 s, so the loop
    // ends after three steps.
    if (MotorGuard::Direction() != 0) MotorGuard::Start(-1, fast);
  }
  // The motor never ran more than 30 s on end, and every stretch went into the minute's total.
  EXPECT_EQ(MotorGuard::Direction(), 0);
  EXPECT_EQ(capture_.CountStartingWith("[MOTOR] AUTO-STOP after 30000ms"), 1u);
  // All three 10 s stretches, at both speeds, add up as one 30 s run.
  EXPECT_EQ(MotorGuard::RunningTimeInLastMinute(static_cast<int64_t>(clock_.NowMs())), 30000);
}

TEST_F(Guard, ADirectionChangeRecordsTheRunAndStartsANewOne) {
  ASSERT_TRUE(MotorGuard::Start(1, false));
  clock_.Advance(20000);
  // A new direction stops the motor, records the 20 s run and starts another, as the driver
  // commands show.
  ASSERT_TRUE(MotorGuard::Start(-1, false));
  EXPECT_EQ(MotorGuard::Direction(), -1);
  EXPECT_EQ(driver_->commands, (std::vector<std::string>{"right slow", "stop", "left slow"}));
  EXPECT_EQ(MotorGuard::RunningTimeInLastMinute(static_cast<int64_t>(clock_.NowMs())), 20000);
  clock_.Advance(20000);
  MotorGuard::Watchdog();  // 20 s of this run: goes on
  EXPECT_EQ(MotorGuard::Direction(), -1);
  // The next start finds 40 s in the minute and refuses.
  EXPECT_FALSE(MotorGuard::Start(1, false));
  const std::vector<std::string> motor = Motor();
  EXPECT_EQ(motor[motor.size() - 2], "[MOTOR] COOLDOWN 5s: duty cycle limit");
  EXPECT_EQ(motor.back(), "[MOTOR] Stop");
  EXPECT_EQ(MotorGuard::Direction(), 0);
  EXPECT_EQ(driver_->commands.back(), "stop");
}

TEST_F(Guard, DirectionZeroStopsAndAStopWhileStoppedDoesNothing) {
  ASSERT_TRUE(MotorGuard::Start(1, false));
  // Direction 0 counts as an accepted stop and clears the fast flag.
  EXPECT_TRUE(MotorGuard::Start(0, true));
  EXPECT_EQ(MotorGuard::Direction(), 0);
  EXPECT_FALSE(MotorGuard::Fast());
  const size_t lines = Motor().size();
  // A stop while already stopped logs nothing and sends nothing to the driver.
  MotorGuard::Stop();
  EXPECT_EQ(Motor().size(), lines);
  EXPECT_EQ(driver_->commands, (std::vector<std::string>{"right slow", "stop"}));
}

TEST_F(Guard, TheSixtyFifthRunOverwritesTheOldest) {
  // 65 runs of 10 ms with 10 ms gaps, all well inside one minute; the history keeps only 64 of
  // them.
  for (int run = 0; run < 65; ++run) {
    Run(10);
    clock_.Advance(10);
  }
  // 64 runs of 10 ms remain; the first, 1300 ms ago, is gone although it lies inside the minute.
  EXPECT_EQ(MotorGuard::RunningTimeInLastMinute(static_cast<int64_t>(clock_.NowMs())), 640);
}

TEST_F(Guard, WithoutADriverTheGuardStillKeepsTime) {
  // With no driver installed, starts and stops are still logged and timed.
  MotorGuard::SetDriver(nullptr);
  ASSERT_TRUE(MotorGuard::Start(1, false));
  clock_.Advance(5000);
  MotorGuard::Stop();
  EXPECT_EQ(Motor(), (std::vector<std::string>{"[MOTOR] Start right fast=False", "[MOTOR] Stop"}));
  EXPECT_TRUE(driver_->commands.empty());
  EXPECT_EQ(MotorGuard::RunningTimeInLastMinute(static_cast<int64_t>(clock_.NowMs())), 5000);
}

TEST_F(Guard, TheGuardKeepsItsDriverUntilAnotherReplacesIt) {
  // The window may drop its own handle of a driver (a reconnect) while the motor still runs on it.
  std::weak_ptr<MotorLog> held = driver_;
  ASSERT_TRUE(MotorGuard::Start(-1, true));
  driver_.reset();
  // The guard shares ownership of the driver, so it outlives the test's own handle.
  ASSERT_FALSE(held.expired());
  MotorGuard::Stop();
  EXPECT_EQ(held.lock()->commands, (std::vector<std::string>{"left fast", "stop"}));
  MotorGuard::SetDriver(nullptr);
  // Installing another driver, here none, releases the guard's reference.
  EXPECT_TRUE(held.expired());
}

struct FaultCase {
  int32_t bits;
  const char* text;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, TheFirstBitInOrderNamesTheFault) {
  EXPECT_EQ(FaultText::Describe(GetParam().bits), GetParam().text);
}

// When several known bits are set, one name is chosen by a fixed order: 0x1C names Lamp board
// before CCD or Motor board, 0x30000000 names emulsion before tail, and 0x2000200 is not named
// Lamp error. Masks with no named bit, including zero, come out as "HW fault 0x" and the value in
// unpadded hex, printed as unsigned when the top bit is set.
INSTANTIATE_TEST_SUITE_P(
    Bits, Faults,
    ::testing::Values(FaultCase{0x2000200, "Film in guide error"}, FaultCase{0x200, "Lamp error"},
                      FaultCase{0x1000, "Lamp burn out"}, FaultCase{0x800, "Temperature error"},
                      FaultCase{0x80000, "Power error"}, FaultCase{0x10000000, "Film emulsion down"},
                      FaultCase{0x20000000, "Film tail first"}, FaultCase{0x4, "Lamp board fault"},
                      FaultCase{0x8, "CCD board fault"}, FaultCase{0x10, "Motor board fault"},
                      FaultCase{0x1C, "Lamp board fault"}, FaultCase{0x30000000, "Film emulsion down"},
                      FaultCase{1, "HW fault 0x1"}, FaultCase{0, "HW fault 0x0"},
                      FaultCase{static_cast<int32_t>(0x80000001), "HW fault 0x80000001"},
                      FaultCase{0x40, "HW fault 0x40"}));

}  // namespace
