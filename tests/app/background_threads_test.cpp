#include "app/background_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/console_capture.h"

namespace {

using namespace std::chrono_literals;

TEST(BackgroundThreads, WaitAllReturnsWhenEveryThreadEnded) {
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    BackgroundThreads::Start(i == 0 ? "" : "Worker" + std::to_string(i), [&] {
      while (!release) std::this_thread::sleep_for(1ms);
      ++done;
    });
  }
  EXPECT_EQ(BackgroundThreads::Running().size(), 3u);
  EXPECT_FALSE(BackgroundThreads::WaitAll(20ms));  // the bound holds while they run
  release = true;
  EXPECT_TRUE(BackgroundThreads::WaitAll(10s));
  EXPECT_EQ(done, 3);
  EXPECT_TRUE(BackgroundThreads::Running().empty());
}

TEST(BackgroundThreads, AnExceptionEndsTheThreadWithALogLine) {
  TestSupport::ConsoleCapture console;
  BackgroundThreads::Start("DriverInit", [] { throw std::runtime_error("no scanner"); });
  ASSERT_TRUE(BackgroundThreads::WaitAll(10s));
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[DriverInit] Exception: no scanner"}));
}

TEST(BackgroundThreads, RunningNamesTheThreads) {
  std::atomic<bool> release{false};
  BackgroundThreads::Start("CrashRecovery", [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(BackgroundThreads::Running(), (std::vector<std::string>{"CrashRecovery"}));
  release = true;
  EXPECT_TRUE(BackgroundThreads::WaitAll(10s));
}

TEST(BackgroundThreads, WaitForWaitsOnlyForTheNamedThread) {
  std::atomic<bool> releaseSave{false};
  std::atomic<bool> releaseOther{false};
  BackgroundThreads::Start("SaveWorker", [&] {
    while (!releaseSave) std::this_thread::sleep_for(1ms);
  });
  BackgroundThreads::Start("DriverInit", [&] {
    while (!releaseOther) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(BackgroundThreads::WaitFor("SaveWorker", 20ms));  // the bound holds while it runs
  EXPECT_TRUE(BackgroundThreads::WaitFor("CrashRecovery", 0ms));  // none of that name
  releaseSave = true;
  EXPECT_TRUE(BackgroundThreads::WaitFor("SaveWorker", 10s));
  EXPECT_EQ(BackgroundThreads::Running(), (std::vector<std::string>{"DriverInit"}));
  releaseOther = true;
  EXPECT_TRUE(BackgroundThreads::WaitAll(10s));
}

}  // namespace
