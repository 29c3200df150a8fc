/*
 * Tests DriverClock: widening a 32-bit tick into a 64-bit count that never goes back, and sleeps
 * that a flag set by another thread can cut short.
 */
#include "scanner/driver_clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/scanner/sim/sim_clock.h"

namespace {

struct TickCase {
  const char* name;
  uint64_t last;
  uint32_t tick;
  uint64_t widened;
};

class Widening : public ::testing::TestWithParam<TickCase> {};

// Worked cases: last 0xFFFFFF00 with tick 0x10 wraps to 0x100000010. Tick 0x400 is 0x100 behind
// last's low word 0x500, so last is returned unchanged. A step back of exactly 0x80000000 counts
// as a wrap.
TEST_P(Widening, TheThirtyTwoBitTickNeverGoesBack) {
  EXPECT_EQ(DriverClock::WidenTick32(GetParam().last, GetParam().tick), GetParam().widened);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, Widening,
    ::testing::Values(TickCase{"Forward", 1000, 1500, 1500},
                      TickCase{"Wraps", 0xFFFFFF00u, 0x10, 0x100000010ull},
                      TickCase{"WrapsAgain", 0x1FFFFFFF0ull, 5, 0x200000005ull},
                      TickCase{"ALateReaderGetsTheLastValue", 0x100000500ull, 0x400, 0x100000500ull},
                      TickCase{"HalfTheRangeBackIsAWrap", 0x80000000ull, 0, 0x100000000ull}),
    [](const auto& info) { return std::string(info.param.name); });

// A 10000 ms sleep ends within 1000 ms once the flag is set at about 100 ms, returning false. With
// the flag already set, even a zero sleep returns false. With a flag never set, a 120 ms sleep
// returns true after at least 120 ms.
TEST(DriverClock, SleepUnlessEndsEarlyWhenCancelled) {
  sim::ScaledClock clock(1.0);
  sim::ClockScope scope(clock);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  const uint64_t start = DriverClock::NowMs();
  EXPECT_FALSE(DriverClock::SleepUnless(10000, cancel));
  EXPECT_LT(DriverClock::NowMs() - start, 1000u);
  canceller.join();
  EXPECT_TRUE(DriverClock::SleepUnless(0, cancel) == false);
  std::atomic<bool> never{false};
  const uint64_t again = DriverClock::NowMs();
  EXPECT_TRUE(DriverClock::SleepUnless(120, never));
  EXPECT_GE(DriverClock::NowMs() - again, 120u);
}

TEST(DriverClock, TheSystemTickMovesForward) {
  const uint64_t a = DriverClock::NowMs();
  DriverClock::SleepMs(20);
  EXPECT_GE(DriverClock::NowMs() - a, 19u);
}

}  // namespace
