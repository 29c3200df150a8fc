// The full-roll files on the program's own file layer, in both trees (under Wine in the Windows one): the scan's
// pair of writers in a folder with a non-ASCII name, edge cleanup of the RGB roll, and the rebuild of the pair
// from stripe files. Checked byte by byte, since the Debian TIFF tools are not there under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file_stream.h"
#include "base/path_text.h"
#include "imaging/streaming_tiff_writer.h"
#include "imaging/tiff_gather.h"
#include "output/edge_cleanup.h"
#include "tests/support/console_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using TestSupport::ConsoleCapture;

class FullRollFiles : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return folder_.File(name); }
  std::vector<uint8_t> Read(const std::string& path) const {
    const std::string bytes = ReadFileBytes(PathFromUtf8(path));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  static uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
    return b.at(o) | b.at(o + 1) << 8 | b.at(o + 2) << 16 | uint32_t{b.at(o + 3)} << 24;
  }
  static uint16_t U16(const std::vector<uint8_t>& b, size_t o) {
    return static_cast<uint16_t>(b.at(o) | b.at(o + 1) << 8);
  }

  ConsoleCapture console_;  // keeps the gather's and the cleanup's lines off the test output
  TestSupport::TempFolder folder_;
};

constexpr int32_t kWidth = 70;

// Leader rows 0-19 at 52000, image rows at 20000 / 18000 / 16000, the infrared sample 777.
std::vector<uint8_t> Line(uint32_t y) {
  std::vector<uint8_t> line(kWidth * 8);
  const uint16_t v[4] = {uint16_t(y < 20 ? 52000 : 20000), uint16_t(y < 20 ? 52000 : 18000),
                         uint16_t(y < 20 ? 52000 : 16000), 777};
  for (int x = 0; x < kWidth; ++x) {
    for (int s = 0; s < 4; ++s) {
      line[(x * 4 + s) * 2] = static_cast<uint8_t>(v[s]);
      line[(x * 4 + s) * 2 + 1] = static_cast<uint8_t>(v[s] >> 8);
    }
  }
  return line;
}

TEST_F(FullRollFiles, ScanPairIsExclusiveWhileOpenThenCleanedAtItsLeader) {
  const ImageMetadata metadata{"{}", "Pakon", "F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"};
  auto [rgbi, rgb] = StreamingTiffWriter::CreateDualWriters(folder_.Path(), "2026-05-01-195447", kWidth, metadata);
  for (uint32_t y = 0; y < 300; ++y) StreamingTiffWriter::WriteRgbiRowToBoth(*rgbi, *rgb, Line(y), kWidth);
  const std::string rgbPath = File("fullroll-2026-05-01-195447.tif");
#ifdef _WIN32
  EXPECT_THROW(FileStream(rgbPath, FileOpenMode::OpenRead, 4096), std::runtime_error);  // shared with nobody
#endif
  rgbi->Finish();
  rgb->Finish();
  rgbi->Dispose();
  rgb->Dispose();

  const std::vector<uint8_t> rgbiBytes = Read(File("fullroll-2026-05-01-195447-rgbi.tif"));
  EXPECT_EQ(U32(rgbiBytes, 4), 16u + 300 * kWidth * 8);
  EXPECT_EQ(U16(rgbiBytes, 16u + 300 * kWidth * 8), 17u);

  EXPECT_EQ(EdgeCleanup::CleanupEdges(rgbPath), std::make_pair(20, 0));
  const std::vector<uint8_t> rgbBytes = Read(rgbPath);
  EXPECT_EQ(U32(rgbBytes, 4), 16u + 300 * kWidth * 6);
  const auto red = [&](uint32_t y) { return U16(rgbBytes, 16 + (size_t{y} * kWidth + 5) * 6); };
  EXPECT_EQ(red(0), 20000);   // eight or more rows from the image: the image colour
  EXPECT_EQ(red(19), 48000);  // next to the image: one eighth of it
  EXPECT_EQ(red(20), 20000);
}

TEST_F(FullRollFiles, StripesRebuildThePairAndAreDeleted) {
  // Two stripes of 256 and 44 lines, one column group each.
  std::vector<std::string> stripes;
  for (int k = 0; k < 2; ++k) {
    const uint32_t lines = k == 0 ? 256 : 44;
    std::vector<uint8_t> bytes;
    for (int x = 0; x < kWidth; ++x) {
      for (uint32_t r = 0; r < lines; ++r) {
        const std::vector<uint8_t> line = Line(256 * k + r);
        bytes.insert(bytes.end(), line.begin() + x * 8, line.begin() + x * 8 + 8);
      }
    }
    stripes.push_back(File("stripe_" + std::to_string(k) + ".bin"));
    std::ofstream(PathFromUtf8(stripes.back()), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  int progressCalls = 0;
  TiffGather::GatherDual(stripes, 300, kWidth, 4, File("fullroll-rgbi-x.tif"), File("fullroll-x.tif"), std::nullopt,
                         [&](int32_t, int32_t) { ++progressCalls; }, nullptr);
  EXPECT_EQ(progressCalls, 4);
  for (const std::string& stripe : stripes) EXPECT_FALSE(fs::exists(PathFromUtf8(stripe)));
  const std::vector<uint8_t> rgb = Read(File("fullroll-x.tif"));
  EXPECT_EQ(U32(rgb, 4), 16u + 300 * kWidth * 6);
  EXPECT_EQ(U16(rgb, 16 + (size_t{299} * kWidth + 69) * 6 + 4), 16000);  // last pixel, blue
  const std::vector<uint8_t> rgbi = Read(File("fullroll-rgbi-x.tif"));
  EXPECT_EQ(U16(rgbi, 16 + (size_t{10} * kWidth + 3) * 8 + 6), 777);  // an infrared sample
}

}  // namespace
