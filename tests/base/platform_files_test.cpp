// The renumbering's file operations on the platform: moves that never replace, and the write time alone.
#include "base/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/path_text.h"
#include "tests/output/file_times.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class PlatformFilesTest : public testing::Test {
 protected:
  std::string Make(const std::string& name, const std::string& text) {
    const std::string path = folder_.File(name);
    std::ofstream(PathFromUtf8(path), std::ios::binary) << text;
    return path;
  }
  std::string Read(const std::string& path) { return ReadFileBytes(PathFromUtf8(path)); }

  TestSupport::TempFolder folder_;
};

TEST_F(PlatformFilesTest, MovesToAFreeName) {
  const std::string from = Make("positive_01.tif", "one");
  const std::string to = folder_.File("positive_01.tif.reorder");
  MoveFileNoReplace(from, to);
  EXPECT_FALSE(fs::exists(PathFromUtf8(from)));
  EXPECT_EQ(Read(to), "one");
}

TEST_F(PlatformFilesTest, NeverReplacesAnExistingFile) {
  const std::string from = Make("positive_01.tif", "one");
  const std::string to = Make("positive_03.tif", "three");
  EXPECT_THROW(MoveFileNoReplace(from, to), std::runtime_error);
  EXPECT_EQ(Read(from), "one");
  EXPECT_EQ(Read(to), "three");
}

TEST_F(PlatformFilesTest, AMissingSourceIsAnError) {
  EXPECT_THROW(MoveFileNoReplace(folder_.File("missing"), folder_.File("target")), std::runtime_error);
  EXPECT_THROW(MoveFileReplacing(folder_.File("missing"), folder_.File("target")), std::runtime_error);
}

TEST_F(PlatformFilesTest, AWholeFileReplacesTheOneUnderItsName) {
  const std::string from = Make("positive_01.tif.partial", "new");
  const std::string to = Make("positive_01.tif", "old and longer");
  MoveFileReplacing(from, to);
  EXPECT_FALSE(fs::exists(PathFromUtf8(from)));
  EXPECT_EQ(Read(to), "new");
}

TEST_F(PlatformFilesTest, SetsTheWriteTimeOnly) {
  const std::string path = Make("negative_01.tif", "x");
  constexpr int64_t kWhen = 1777665287123;  // 2026-05-01 19:54:47.123 UTC
  const std::optional<FileTimes> before = ReadFileTimes(path);
  ASSERT_TRUE(before);
  ASSERT_TRUE(SetFileWriteTime(path, kWhen));
  const std::optional<FileTimes> after = ReadFileTimes(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->writtenMs, kWhen);
  EXPECT_EQ(after->accessedMs, before->accessedMs);
  EXPECT_FALSE(SetFileWriteTime(folder_.File("missing"), kWhen));
}

}  // namespace
