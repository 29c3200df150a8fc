// The driver's fixed waits once in real time, as the scanner meets them: the 3 s LED warm-up of the
// initialisation, the 1500 ms time-out of the image pipe, and the 11 s eject.
#include <gtest/gtest.h>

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
  std::this_thread::sleep_for(std::chrono::milliseconds(3300));
  std::vector<uint64_t> timeouts;
  for (const sim::JournalEntry& e : rig.scanner.Journal()) {
    if (e.kind == sim::JournalEntry::Kind::ImageRead && !e.ok) timeouts.push_back(e.timeMs);
  }
  ASSERT_EQ(timeouts.size(), 2u);
  EXPECT_NEAR(static_cast<double>(timeouts[1] - timeouts[0]), 1500.0, 150.0);
  const auto start = Clock::now();
  driver.StopScan();
  EXPECT_LT(SecondsSince(start), 1.8);  // the drain sees the stop flag when its read times out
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
