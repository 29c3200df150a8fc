// The driver's fixed waits once in real time, as the scanner meets them: the 3 s LED warm-up of the
// initialisation, the 1500 ms time-out of the image pipe, and the 11 s eject.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/scan_recorder.h"
#include "tests/scanner/sim/sim_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(RealTime, InitialisationWaitsFourAndAFifthSeconds) {
  sim::SimRig rig(sim::Options{}, 1.0);
  UserModeDriver driver;
  const auto start = Clock::now();
  ASSERT_TRUE(driver.Initialize(nullptr));
  // 1000 ms after the host reset, 200 ms after the configuration, 3000 ms of LED warm-up.
  EXPECT_GE(SecondsSince(start), 4.2);
  EXPECT_LT(SecondsSince(start), 6.0);
}

TEST(RealTime, ImageReadsTimeOutAfterOneAndAHalfSecondsAndStopWaitsForOne) {
  sim::SimRig rig(sim::Options{}, 1000.0);  // an empty scan stream: the pipe has nothing to give
  UserModeDriver driver;
  ASSERT_TRUE(driver.Initialize(nullptr));
  rig.clock.SetScale(1.0);
  driver.StartScan(ScanRequest::ForFilm(1));
  // The first two reads that time out, however late a busy machine lets the drain make them.
  const auto timedOut = [&] {
    std::vector<uint64_t> times;
    for (const sim::JournalEntry& e : rig.scanner.Journal()) {
      if (e.kind == sim::JournalEntry::Kind::ImageRead && !e.ok) times.push_back(e.timeMs);
    }
    return times;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::vector<uint64_t> timeouts = timedOut();
  while (timeouts.size() < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    timeouts = timedOut();
  }
  ASSERT_GE(timeouts.size(), 2u);
  EXPECT_NEAR(static_cast<double>(timeouts[1] - timeouts[0]), 1500.0, 150.0);
  const auto start = Clock::now();
  driver.StopScan();
  // The drain sees the stop flag when its read times out: at most one read of 1.5 s, however far it had come.
  EXPECT_LT(SecondsSince(start), 2.5);
}

TEST(RealTime, EjectEndsTheScanElevenSecondsLater) {
  sim::SimRig rig(sim::Options{}, 1000.0);
  UserModeDriver driver;
  sim::ScanRecorder recorder(driver);
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.StartScan(ScanRequest::ForFilm(1));
  rig.clock.SetScale(1.0);
  const auto start = Clock::now();
  driver.Eject();
  EXPECT_LT(SecondsSince(start), 0.1);
  ASSERT_TRUE(recorder.WaitForScanComplete());
  EXPECT_GE(SecondsSince(start), 11.0);
  EXPECT_LT(SecondsSince(start), 13.5);
}

}  // namespace
