// The post-scan check runs "python3 tools/validate_scan.py <folder>" directly, logs its process id and, within the
// wait, its exit code. A stand-in "python3" early in the search path records what it was given.
#include "app/post_scan_check.h"

#include "app/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

#include <sys/stat.h>

namespace {

class PostScanCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset PATH is stored as empty, so TearDown can restore it after StandIn or a test has
    // replaced it.
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    bin_ = folder_.File("bin");
    std::filesystem::create_directories(bin_);
  }
  void TearDown() override {
    // Waits for any waiter started by this test before restoring the 30000 ms wait, so no late
    // exit line lands in the next test's capture.
    PakonScan::WaitForPostScanCheckWaitersForTest();
    PakonScan::SetPostScanCheckWaitForTest(30000);
    setenv("PATH", savedPath_.c_str(), 1);
  }
  // A "python3" that writes its arguments, one a line, and ends as `body` says.
  void StandIn(const std::string& body) {
    const std::string script = bin_ + "/python3";
    // The script writes each argument on its own line to the args file. It then prints noise to
    // both stdout and stderr, so a test can show the child's output never reaches the console log,
    // and ends by running body.
    const std::string text = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + folder_.File("args") +
                             "'\necho noise; echo noise >&2\n" + body + "\n";
    WriteFileBytes(script, text.data(), text.size());
    chmod(script.c_str(), 0755);
    // Putting bin_ first makes this script the python3 found first on the search path.
    setenv("PATH", (bin_ + ":" + savedPath_).c_str(), 1);
  }

  TestSupport::TempFolder folder_;
  TestSupport::ConsoleCapture console_;
  std::string bin_;
  std::string savedPath_;
};

TEST_F(PostScanCheckTest, RunsTheCheckerWithoutAShellAndLogsItsExitCode) {
  StandIn("exit 3");
  // Characters a shell would act on stay part of the one argument.
  const std::string scan = folder_.File("out/2026-03-14-091502 $(touch x); \"q\"");
  PakonScan::SpawnPostScanCheck(scan);
  PakonScan::WaitForPostScanCheckWaitersForTest();
  const std::vector<std::string> spawned = console_.StartingWith("[PakonScan] Post-scan check spawned: PID=");
  ASSERT_EQ(spawned.size(), 1u) << console_.All();
  // The PID is the text after '='; a value above 1 rules out zero and negative failure values.
  EXPECT_GT(std::stoi(spawned[0].substr(spawned[0].find('=') + 1)), 1);
  EXPECT_TRUE(console_.Contains("[PakonScan] Post-scan check exited: code=3")) << console_.All();
  // The child receives exactly two arguments: the script path and the scan path, unchanged.
  EXPECT_EQ(ReadFileText(folder_.File("args")), "tools/validate_scan.py\n" + scan + "\n");
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_EQ(console_.All().find("noise"), std::string::npos);
}

TEST_F(PostScanCheckTest, ACheckThatOutlivesTheWaitIsLeftRunningWithoutALogLine) {
  StandIn("sleep 2");
  // A 200 ms wait against a child that sleeps 2 s: the waiter gives up first, so only the spawned
  // line appears and the child keeps running.
  PakonScan::SetPostScanCheckWaitForTest(200);
  PakonScan::SpawnPostScanCheck(folder_.File("scan"));
  PakonScan::WaitForPostScanCheckWaitersForTest();
  EXPECT_EQ(console_.CountStartingWith("[PakonScan] Post-scan check spawned: PID="), 1u);
  EXPECT_EQ(console_.CountStartingWith("[PakonScan] Post-scan check exited"), 0u);
}

TEST_F(PostScanCheckTest, AMissingInterpreterIsOnlyLogged) {
  // Only the empty bin folder is searched, so launching python3 fails. The failure is logged once
  // and no spawned line follows.
  setenv("PATH", bin_.c_str(), 1);  // an empty folder: no python3 anywhere
  PakonScan::SpawnPostScanCheck(folder_.File("scan"));
  EXPECT_EQ(console_.CountStartingWith("[PakonScan] Post-scan check failed to launch: "), 1u) << console_.All();
  EXPECT_EQ(console_.CountStartingWith("[PakonScan] Post-scan check spawned"), 0u);
}

TEST(WindowsCommandLineTest, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{"python3", "tools/validate_scan.py", "C:\\output\\2026-03-14-091502"},
       "python3 tools/validate_scan.py C:\\output\\2026-03-14-091502"},
      {{"a b", "c\td"}, "\"a b\" \"c\td\""},
      {{"C:\\out put\\"}, "\"C:\\out put\\\\\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"x\\\"y"}, "\"x\\\\\\\"y\""},
      {{""}, "\"\""},
      {{"C:\\plain\\"}, "C:\\plain\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(PakonScan::WindowsCommandLine(c.arguments), c.line);
}

}  // namespace
