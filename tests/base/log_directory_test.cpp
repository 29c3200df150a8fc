/*
 * Checks how LogDirectory picks where logs go. InitFrom tries candidate folders in order, creates
 * a fixed logs subfolder inside each, probes it for writing and keeps the first that works,
 * falling back to "." with source "cwd". A probe hook lets a test make chosen candidates fail. The
 * choice is process-wide and kept after the first success, so the fixture resets it before and
 * after every test.
 */
#include "base/log_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class LogDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogDirectory::ResetForTest();
    // Three writable candidate folders are created under the temporary folder.
    for (const char* name : {"desk", "exe", "tmp"}) fs::create_directories(root / name);
  }
  void TearDown() override { LogDirectory::ResetForTest(); }
  std::vector<LogDirectory::Candidate> Candidates() const {
    return {{(root / "desk").string(), "desktop"}, {(root / "exe").string(), "exe-dir"}, {(root / "tmp").string(), "temp"}};
  }
  // Refuse the probe in the named candidate folders: running as root, permissions alone would not stop us.
  void Refuse(std::vector<std::string> names) {
    // The hook receives the logs folder being probed. Throwing when that folder's parent is a
    // named candidate marks the candidate unwritable.
    LogDirectory::SetProbeHookForTest([this, names](const fs::path& folder) {
      for (const std::string& name : names) {
        if (folder.parent_path() == root / name) throw std::runtime_error("read-only");
      }
    });
  }
  TestSupport::TempFolder temp;
  fs::path root = temp.Dir();
};

struct FallbackCase {
  const char* name;
  std::vector<std::string> refused;
  const char* expectedSource;
  const char* expectedBase;  // nullptr: the current directory
};

void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

class LogDirectoryFallback : public LogDirectoryTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(LogDirectoryFallback, FirstWritableCandidateWins) {
  const FallbackCase& c = GetParam();
  Refuse(c.refused);
  LogDirectory::InitFrom(Candidates());
  EXPECT_EQ(LogDirectory::Source(), c.expectedSource);
  if (c.expectedBase) {
    EXPECT_EQ(fs::path(LogDirectory::Path()), root / c.expectedBase / "NORVALE-DEVEREZ-LOGS");
    EXPECT_TRUE(fs::is_directory(LogDirectory::Path()));
    // The probe file is gone once the check has passed.
    EXPECT_FALSE(fs::exists(fs::path(LogDirectory::Path()) / ".probe"));
  } else {
    // When every candidate is refused, the path is "." rather than a folder under the temporary
    // root.
    EXPECT_EQ(LogDirectory::Path(), ".");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, LogDirectoryFallback,
    ::testing::Values(FallbackCase{"AllWritable", {}, "desktop", "desk"},
                      FallbackCase{"DesktopReadOnly", {"desk"}, "exe-dir", "exe"},
                      FallbackCase{"DesktopAndExeReadOnly", {"desk", "exe"}, "temp", "tmp"},
                      FallbackCase{"NothingWritable", {"desk", "exe", "tmp"}, "cwd", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty path is passed over, and the next candidate is chosen.
TEST_F(LogDirectoryTest, EmptyCandidatesAreSkipped) {
  LogDirectory::InitFrom({{"", "desktop"}, {(root / "exe").string(), "exe-dir"}});
  EXPECT_EQ(LogDirectory::Source(), "exe-dir");
}

TEST_F(LogDirectoryTest, CandidateThatIsAFileFails) {
  const fs::path file = root / "plainfile";
  { std::ofstream(file) << "x"; }
  // A plain file cannot hold the logs folder, so TryUse returns false and no path is chosen.
  EXPECT_FALSE(LogDirectory::TryUse(file.string(), "desktop"));
  EXPECT_TRUE(LogDirectory::Path().empty());
}

TEST_F(LogDirectoryTest, SecondInitKeepsTheFirstChoice) {
  LogDirectory::InitFrom(Candidates());
  const std::string first = LogDirectory::Path();
  LogDirectory::InitFrom({{(root / "tmp").string(), "temp"}});
  // Neither a second InitFrom nor Init replaces a choice already made.
  LogDirectory::Init();
  EXPECT_EQ(LogDirectory::Path(), first);
  EXPECT_EQ(LogDirectory::Source(), "desktop");
}

TEST_F(LogDirectoryTest, CreatesMissingParents) {
  // Neither "new" nor "deeper" exists yet, so TryUse has to create the whole chain.
  const fs::path deep = root / "new" / "deeper";
  ASSERT_TRUE(LogDirectory::TryUse(deep.string(), "temp"));
  EXPECT_TRUE(fs::is_directory(deep / "NORVALE-DEVEREZ-LOGS"));
}

}  // namespace
