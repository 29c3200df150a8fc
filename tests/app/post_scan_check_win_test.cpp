// The post-scan check of the Windows build: CreateProcess finds "python3" in the program's own folder first (the
// test's stand-in python3.exe), with no window and no shell; the process id and the exit code are logged.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/post_scan_check.h"
#include "base/file.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

class PostScanCheckWinTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvironmentVariableA("POST_SCAN_ARGS", folder_.File("args.txt").c_str()); }
  void TearDown() override {
    PakonScan::WaitForPostScanCheckWaitersForTest();
    PakonScan::SetPostScanCheckWaitForTest(30000);
    SetEnvironmentVariableA("POST_SCAN_ARGS", nullptr);
    SetEnvironmentVariableA("POST_SCAN_SLEEP_MS", nullptr);
  }
  TestSupport::TempFolder folder_{"post_scan_check"};  // ASCII: the stand-in opens the path through the ANSI code page
  TestSupport::ConsoleCapture console_;
};

TEST_F(PostScanCheckWinTest, RunsTheCheckerAndLogsItsExitCode) {
  const std::string scan = "C:\\output\\2026-03-14-091502 & echo x \"q\"\\";
  PakonScan::SpawnPostScanCheck(scan);
  PakonScan::WaitForPostScanCheckWaitersForTest();
  ASSERT_EQ(console_.CountStartingWith("[PakonScan] Post-scan check spawned: PID="), 1u) << console_.All();
  EXPECT_TRUE(console_.Contains("[PakonScan] Post-scan check exited: code=3")) << console_.All();
  EXPECT_EQ(ReadFileText(folder_.File("args.txt")), "tools/validate_scan.py\n" + scan + "\n");
  EXPECT_EQ(console_.All().find("noise"), std::string::npos);
}

TEST_F(PostScanCheckWinTest, ACheckThatOutlivesTheWaitLeavesNoExitLine) {
  SetEnvironmentVariableA("POST_SCAN_SLEEP_MS", "3000");
  PakonScan::SetPostScanCheckWaitForTest(200);
  PakonScan::SpawnPostScanCheck("C:\\output\\scan");
  PakonScan::WaitForPostScanCheckWaitersForTest();
  EXPECT_EQ(console_.CountStartingWith("[PakonScan] Post-scan check spawned: PID="), 1u);
  EXPECT_EQ(console_.CountStartingWith("[PakonScan] Post-scan check exited"), 0u);
}

}  // namespace
