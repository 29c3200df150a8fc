// Crash recovery: stripes left in the newest scan folders become the scan's RGBI and RGB full-roll files.
#include "app/crash_recovery.h"

#include <gtest/gtest.h>

#include "tests/app/recorder_test_support.h"

namespace RecorderTest {
namespace {

namespace fs = std::filesystem;

class CrashRecoveryTest : public RecorderTestBase {
 protected:
  std::string ScanFolder(const std::string& name) const {
    const std::string path = PathToUtf8(PathFromUtf8(output) / PathFromUtf8(name));
    fs::create_directories(PathFromUtf8(path));
    return path;
  }
  // A stripe file's order of the pixels of `rows` lines: blocks of 256 columns, each column by column.
  static std::vector<uint8_t> Tiled(const std::vector<uint8_t>& lines, int32_t width, int32_t rows) {
    std::vector<uint8_t> tiled;
    for (int32_t block = 0; block < width; block += 256) {
      for (int32_t column = block; column < std::min(width, block + 256); ++column) {
        for (int32_t r = 0; r < rows; ++r) {
          const auto pixel = lines.begin() + (static_cast<ptrdiff_t>(r) * width + column) * 8;
          tiled.insert(tiled.end(), pixel, pixel + 8);
        }
      }
    }
    return tiled;
  }
  // Stripes of the given row counts, rows of `width` RGBI pixels; returns the image they hold, line after line.
  std::vector<uint8_t> WriteStripes(const std::string& scanFolder, int32_t width, const std::vector<int32_t>& rows) {
    const fs::path stripes = PathFromUtf8(scanFolder) / ".stripes";
    fs::create_directories(stripes);
    std::vector<uint8_t> all;
    uint16_t tag = 0;
    for (size_t s = 0; s < rows.size(); ++s) {
      std::vector<uint8_t> bytes;
      for (int32_t r = 0; r < rows[s]; ++r) {
        const std::vector<uint8_t> line = Line(width, static_cast<uint16_t>(r * 11), static_cast<uint16_t>(s * 900 + r),
                                               static_cast<uint16_t>(60000 - r), tag++);
        bytes.insert(bytes.end(), line.begin(), line.end());
      }
      const std::vector<uint8_t> tiled = Tiled(bytes, width, rows[s]);
      char name[32];
      std::snprintf(name, sizeof name, "stripe_%04zu.bin", s);
      WriteFileBytes(PathToUtf8(stripes / name), tiled.data(), tiled.size());
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
  }
  static bool Exists(const std::string& path) {
    std::error_code e;
    return fs::exists(PathFromUtf8(path), e);
  }
  static std::string In(const std::string& folder, const std::string& name) {
    return PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(name));
  }
};

TEST_F(CrashRecoveryTest, StripesInTheNewestFolderBecomeBothFullRollFiles) {
  const std::string name = "2026-03-14-091502";
  const std::string scan = ScanFolder(name);
  const std::vector<uint8_t> stripes = WriteStripes(scan, 2000, {256, 256, 100});
  PakonScan::RecoverUnfinishedScans();

  const FullRoll rgbi = ReadFullRoll(In(scan, "fullroll-rgbi-" + name + ".tif"));
  const FullRoll rgb = ReadFullRoll(In(scan, "fullroll-" + name + ".tif"));
  EXPECT_EQ(rgbi.width, 2000);
  EXPECT_EQ(rgbi.rows, 612);
  EXPECT_EQ(rgb.rows, 612);
  EXPECT_EQ(rgbi.samples, 4);
  EXPECT_EQ(rgb.samples, 3);
  EXPECT_EQ(rgb.description, "Pakon F135 scan (recovered)");
  EXPECT_TRUE(rgbi.pixels == stripes);
  EXPECT_TRUE(rgb.pixels == RgbOf({stripes}));
  EXPECT_FALSE(Exists(In(scan, ".stripes")));
  std::vector<Posted> progress;
  for (uintptr_t done = 1; done <= 6; ++done) progress.push_back({PakonScan::WM_RECOVERY_PROGRESS, done, 6});
  EXPECT_EQ(host.Messages(), progress);
  EXPECT_TRUE(console.Contains("[RECOVERY] Recovered 612 lines from stripes in " + scan));
}

TEST_F(CrashRecoveryTest, OnlyTheFiveNewestStampFoldersAreExamined) {
  // Six scan folders, the oldest with stripes; a "latest" link and a folder of another name do not count.
  const std::string oldest = ScanFolder("2026-03-01-080000");
  WriteStripes(oldest, 16, {10});
  for (int day = 2; day <= 6; ++day) ScanFolder("2026-03-0" + std::to_string(day) + "-080000");
  const std::string newest = ScanFolder("2026-03-06-080000");
  WriteStripes(newest, 16, {5});
  ScanFolder("notes");
  WriteStripes(ScanFolder("zz-not-a-scan"), 16, {3});
#ifndef _WIN32
  fs::create_directory_symlink(PathFromUtf8(newest), PathFromUtf8(output) / "latest");
#endif
  WriteFileBytes(In(newest, "fullroll-2026-03-06-080000.json"), "{\"ccd_width\": 16}", 17);
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(Exists(In(oldest, ".stripes")));
  EXPECT_FALSE(Exists(In(oldest, "fullroll-2026-03-01-080000.tif")));
  EXPECT_EQ(ReadFullRoll(In(newest, "fullroll-2026-03-06-080000.tif")).rows, 5);
  EXPECT_TRUE(Exists(In(output, "zz-not-a-scan/.stripes")));
  EXPECT_EQ(console.CountStartingWith("[RECOVERY] Recovered "), 1u) << console.All();
}

TEST_F(CrashRecoveryTest, StripesThatDoNotFitOneWidthAreKeptAndTheNextFolderIsStillRecovered) {
  struct Case {
    const char* name;
    std::vector<int64_t> lengths;  // bytes of each stripe
    const char* sidecar;           // start sidecar text, or none
  };
  const Case cases[] = {
      {"2026-03-14-100005", {256 * 2000 * 8, 100 * 1999 * 8}, nullptr},     // last stripe of another width
      {"2026-03-14-100004", {256 * 2000 * 8, 250 * 2000 * 8, 8 * 2000}, nullptr},  // short middle stripe
      {"2026-03-14-100003", {100 * 2000 * 8 + 4}, nullptr},                 // no whole line at all
      {"2026-03-14-100002", {100 * 16 * 8}, "{\"ccd_width\": 2000}"},       // a lone stripe the sidecar refutes
  };
  for (const Case& c : cases) {
    const std::string scan = ScanFolder(c.name);
    fs::create_directories(PathFromUtf8(scan) / ".stripes");
    for (size_t s = 0; s < c.lengths.size(); ++s) {
      const std::vector<uint8_t> bytes(static_cast<size_t>(c.lengths[s]), 7);
      WriteFileBytes(In(scan, ".stripes/stripe_" + std::to_string(s) + ".bin"), bytes.data(), bytes.size());
    }
    if (c.sidecar != nullptr) {
      WriteFileBytes(In(scan, std::string("fullroll-") + c.name + ".json"), c.sidecar, std::strlen(c.sidecar));
    }
  }
  const std::string good = ScanFolder("2026-03-14-100001");
  const std::vector<uint8_t> stripes = WriteStripes(good, 24, {256, 3});
  PakonScan::RecoverUnfinishedScans();
  for (const Case& c : cases) {
    const std::string scan = In(output, c.name);
    EXPECT_EQ(console.CountStartingWith("[RECOVERY] Error recovering stripes in " + scan + ": "), 1u)
        << c.name << "\n" << console.All();
    EXPECT_TRUE(Exists(In(scan, ".stripes"))) << c.name;
    EXPECT_FALSE(Exists(In(scan, std::string("fullroll-") + c.name + ".tif"))) << c.name;
  }
  EXPECT_TRUE(ReadFullRoll(In(good, "fullroll-rgbi-2026-03-14-100001.tif")).pixels == stripes);
}

TEST_F(CrashRecoveryTest, EmptyStripeFoldersAreRemovedAndNothingIsWritten) {
  const std::string none = ScanFolder("2026-03-14-091502");
  fs::create_directories(PathFromUtf8(none) / ".stripes" / "stripe_dir.bin");  // not a file
  WriteFileBytes(In(none, ".stripes/other.bin"), "abc", 3);
  const std::string empty = ScanFolder("2026-03-14-091501");
  fs::create_directories(PathFromUtf8(empty) / ".stripes");
  WriteFileBytes(In(empty, ".stripes/stripe_0.bin"), "", 0);
  PakonScan::RecoverUnfinishedScans();
  EXPECT_FALSE(Exists(In(none, ".stripes")));
  EXPECT_FALSE(Exists(In(empty, ".stripes")));
  EXPECT_EQ(std::distance(fs::directory_iterator(PathFromUtf8(none)), fs::directory_iterator()), 0);
  EXPECT_TRUE(host.Messages().empty());
}

TEST_F(CrashRecoveryTest, AMissingOutputDirectoryIsNoError) {
  registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", folder.File("nowhere"));
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(console.Lines().empty());
}

}  // namespace
}  // namespace RecorderTest
