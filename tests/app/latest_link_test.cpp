/*
 * Tests that UpdateLatestLink points an entry named "latest" in the output folder at a scan
 * folder. By default that entry is a directory symlink; after SetShellLinksForTest(true) it is a
 * "latest.lnk" file instead, and each switch removes the other kind. SetUp makes two scan folders,
 * each with a marker file holding its own stamp, so reading the marker through the link shows
 * which scan it reaches.
 */
#include "app/latest_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class LatestLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = MakeScan("2026-03-14-091502");
    second = MakeScan("2026-03-14-101010");
  }
  void TearDown() override {
    // Clears the shell-link override so that a test which switched it does not change how later
    // tests run.
    PakonScan::SetShellLinksForTest(std::nullopt);
  }
  fs::path MakeScan(const std::string& stamp) {
    const fs::path scan = output / stamp;
    fs::create_directories(scan);
    // The marker's text is the stamp, so each scan's file has different content and the two can be
    // told apart through the link.
    std::ofstream(scan / "raw-sensor.bin") << stamp;
    return scan;
  }
  fs::path Latest() const { return output / "latest"; }

  TestSupport::TempFolder temp{"latest-link"};  // ASCII: the shell link stores its target as ASCII
  fs::path output = temp.Dir() / "output";
  fs::path first;
  fs::path second;
};

TEST_F(LatestLinkTest, TwoScansInARowPointAtTheSecondAndKeepTheFirst) {
  PakonScan::UpdateLatestLink(output.string(), first.string());
  ASSERT_TRUE(fs::is_symlink(Latest()));
  EXPECT_EQ(ReadFileBytes(Latest() / "raw-sensor.bin"), "2026-03-14-091502");

  PakonScan::UpdateLatestLink(output.string(), second.string());
  ASSERT_TRUE(fs::is_symlink(Latest()));
  EXPECT_EQ(fs::read_symlink(Latest()), second);
  EXPECT_EQ(ReadFileBytes(Latest() / "raw-sensor.bin"), "2026-03-14-101010");
  EXPECT_EQ(ReadFileBytes(first / "raw-sensor.bin"), "2026-03-14-091502");  // the old target is untouched
}

TEST_F(LatestLinkTest, AnOrdinaryDirectoryNamedLatestSurvives) {
  fs::create_directories(Latest() / "keep");
  std::ofstream(Latest() / "keep" / "notes.txt") << "operator's own";
  PakonScan::UpdateLatestLink(output.string(), first.string());
  EXPECT_FALSE(fs::is_symlink(Latest()));
  EXPECT_EQ(ReadFileBytes(Latest() / "keep" / "notes.txt"), "operator's own");
  // An ordinary directory named latest is neither replaced nor linked into, so nothing of it
  // appears inside the scan folder.
  EXPECT_FALSE(fs::exists(first / "keep"));
}

TEST_F(LatestLinkTest, ShellLinkSystemsGetALnkAndLoseTheDirectoryLink) {
  PakonScan::UpdateLatestLink(output.string(), first.string());
  ASSERT_TRUE(fs::is_symlink(Latest()));
  PakonScan::SetShellLinksForTest(true);
  PakonScan::UpdateLatestLink(output.string(), second.string());
  // symlink_status looks at the link itself rather than its target, so this fails even if only a
  // dangling link is left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Latest())));
  const std::string lnk = ReadFileBytes(output / "latest.lnk");
  // The size grows with the target's path length: a path of 50 bytes gives a file of 173 bytes.
  EXPECT_EQ(lnk.size(), 122u + second.string().size() + 1);
  EXPECT_NE(lnk.find(second.string()), std::string::npos);
  EXPECT_EQ(ReadFileBytes(first / "raw-sensor.bin"), "2026-03-14-091502");
}

TEST_F(LatestLinkTest, AnOldLnkIsRemovedWhenADirectoryLinkIsMade) {
  PakonScan::SetShellLinksForTest(true);
  PakonScan::UpdateLatestLink(output.string(), first.string());
  ASSERT_TRUE(fs::exists(output / "latest.lnk"));
  PakonScan::SetShellLinksForTest(false);
  PakonScan::UpdateLatestLink(output.string(), second.string());
  EXPECT_FALSE(fs::exists(output / "latest.lnk"));
  EXPECT_EQ(fs::read_symlink(Latest()), second);
}

TEST_F(LatestLinkTest, AMissingOutputDirectoryIsNotAnError) {
  // Neither kind of link may create the missing folder or throw.
  EXPECT_NO_THROW(PakonScan::UpdateLatestLink((output / "gone").string(), first.string()));
  PakonScan::SetShellLinksForTest(true);
  EXPECT_NO_THROW(PakonScan::UpdateLatestLink((output / "gone").string(), first.string()));
  EXPECT_FALSE(fs::exists(output / "gone"));
}

}  // namespace
