/*
 * Tests PakonScan's reconnect backoff and its post-init scan cooldown, which keep their state in
 * four shared statics. CountRetryTick counts only in Disconnected, at half a second per tick. When
 * the stage's interval is reached, it marks an attempt as running, resets the count and returns
 * true. RecordAttemptResult moves the stage, and ResetBackoff returns it to the start. Stage 0
 * waits 5 s, stage 1 15 s, stage 2 30 s and stage 3 60 s; each failure raises the stage until it
 * reaches 3, and a success drops it to 0.
 */
#include "app/connection_supervision.h"

#include <gtest/gtest.h>

#include "app/pakon_scan_state.h"
#include "app/window_state.h"
#include "tests/support/console_capture.h"

namespace {

using PakonScan::s_backoffStage;
using PakonScan::s_cooldownTicks;
using PakonScan::s_initRunning;
using PakonScan::s_retryTicks;

class Supervision : public ::testing::Test {
 protected:
  // The statics persist between tests, so each test starts from zero.
  void SetUp() override {
    s_backoffStage = 0;
    s_retryTicks = 0;
    s_initRunning = false;
    s_cooldownTicks = 0;
  }

  // Ticks in Disconnected until an attempt starts; the attempt then fails (or succeeds). Returns the seconds waited.
  double WaitForAttempt(bool succeeds) {
    // 1000 ticks at half a second is 500 s, which keeps a broken backoff from hanging the test.
    for (int tick = 1; tick <= 1000; ++tick) {
      if (PakonScan::CountRetryTick(ScannerState::Disconnected)) {
        // While the attempt runs no tick counts.
        EXPECT_FALSE(PakonScan::CountRetryTick(ScannerState::Disconnected));
        // The attempt's end is simulated by clearing the flag before reporting the result.
        s_initRunning = false;
        PakonScan::RecordAttemptResult(succeeds);
        return tick * 0.5;
      }
    }
    ADD_FAILURE() << "no attempt within 500 s";
    return 0;
  }
};

TEST_F(Supervision, AfterAFailedStartTheRetriesWait15Then30ThenEvery60Seconds) {
  // This failure puts the stage at 1, so the first wait is 15 s, or 30 ticks.
  PakonScan::RecordAttemptResult(false);  // the attempt at window creation
  std::vector<double> waits;
  for (int i = 0; i < 5; ++i) waits.push_back(WaitForAttempt(false));
  EXPECT_EQ(waits, (std::vector<double>{15, 30, 60, 60, 60}));
  EXPECT_EQ(s_backoffStage, 3);
}

TEST_F(Supervision, ALostConnectionOrADeviceArrivalRetriesAfterFiveSeconds) {
  PakonScan::RecordAttemptResult(false);
  PakonScan::RecordAttemptResult(false);
  PakonScan::RecordAttemptResult(true);  // connected; later the connection is lost
  EXPECT_EQ(WaitForAttempt(false), 5);
  EXPECT_EQ(WaitForAttempt(false), 15);
  // These 7 ticks use 3.5 s of the 15 s wait. The next wait of exactly 5 s shows that ResetBackoff
  // also restarts the tick count.
  for (int tick = 0; tick < 7; ++tick) PakonScan::CountRetryTick(ScannerState::Disconnected);
  PakonScan::ResetBackoff();  // device arrival
  EXPECT_EQ(WaitForAttempt(false), 5);
}

TEST_F(Supervision, TicksCountOnlyInDisconnected) {
  for (ScannerState state : {ScannerState::NotStarted, ScannerState::Initializing, ScannerState::Ready}) {
    for (int tick = 0; tick < 200; ++tick) EXPECT_FALSE(PakonScan::CountRetryTick(state));
  }
  EXPECT_EQ(s_retryTicks, 0);
}

TEST_F(Supervision, RetryLineGivesStageAndInterval) {
  TestSupport::ConsoleCapture console;
  // At stage 1 the interval is 15000 ms, so the 30th tick starts the attempt.
  s_backoffStage = 1;
  for (int tick = 0; tick < 29; ++tick) EXPECT_FALSE(PakonScan::CountRetryTick(ScannerState::Disconnected));
  EXPECT_TRUE(PakonScan::CountRetryTick(ScannerState::Disconnected));
  EXPECT_TRUE(s_initRunning);
  EXPECT_EQ(s_retryTicks, 0);
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[RETRY] Starting bg init (backoff stage=1, interval=15000ms)..."}));
}

TEST_F(Supervision, CooldownCountsDownFromSixTicks) {
  TestSupport::ConsoleCapture console;
  EXPECT_FALSE(PakonScan::CountCooldownTick().has_value());
  s_cooldownTicks = 6;
  std::vector<std::string> texts;
  // The expected texts are the remaining ticks halved and rounded up. After the first tick 5
  // remain, shown as "3s"; at 0 the button is enabled.
  for (int tick = 0; tick < 6; ++tick) {
    const auto step = PakonScan::CountCooldownTick();
    ASSERT_TRUE(step.has_value());
    texts.push_back(step->buttonText + (step->finished ? " enabled" : ""));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Scan (3s)", "Scan (2s)", "Scan (2s)", "Scan (1s)", "Scan (1s)",
                                             "Scan (S) enabled"}));
  EXPECT_FALSE(PakonScan::CountCooldownTick().has_value());
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[INIT] Post-init cooldown done, scan enabled"}));
}

}  // namespace
