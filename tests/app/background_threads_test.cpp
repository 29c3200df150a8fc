#include "app/background_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "tests/support/console_capture.h"

namespace {

using namespace std::chrono_literals;

// The threads the process has, as the system counts them: a thread whose body has returned still counts until it
// has wound down.
long SystemThreads() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
}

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

// Ending the process while one of them is still in its own exit was seen to crash Wine: once WaitAll or WaitFor says
// none runs, none is left at all.
TEST(BackgroundThreads, NoneIsLeftWindingDownWhenTheWaitReturns) {
  // A first thread lets a runtime that starts a helper thread of its own with the first thread (ThreadSanitizer's)
  // do so before the count is taken.
  BackgroundThreads::Start("", [] {});
  ASSERT_TRUE(BackgroundThreads::WaitAll(10s));
  const long before = SystemThreads();
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 8; ++i) BackgroundThreads::Start(i % 2 ? "SaveWorker" : "DriverInit", [] {});
    ASSERT_TRUE(BackgroundThreads::WaitFor("SaveWorker", 10s));
    ASSERT_TRUE(BackgroundThreads::WaitAll(10s));
    ASSERT_EQ(SystemThreads(), before) << "round " << round;
  }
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
