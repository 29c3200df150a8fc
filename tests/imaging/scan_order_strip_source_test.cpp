// Full rolls past 2 and 4 GiB: a 4000-pixel RGBI scan passes 2 GiB after 67,000 lines. The files are sparse, so
// only the directory and the last row take disk space.
#include "imaging/scan_order_strip_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "base/path_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

struct LargeCase {
  const char* name;
  bool bigTiff;
  int lines;  // file rows = strip columns
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeScanOrderFile : public testing::TestWithParam<LargeCase> {};

constexpr int kPixels = 4000;  // pixels per scan line (strip height)

TEST_P(LargeScanOrderFile, LastColumnReadsCorrectly) {
  const LargeCase& large = GetParam();
  TempFolder folder("large-roll");
  TiffBuilder builder(kPixels, large.lines, 4);
  builder.bigTiff = large.bigTiff;
  builder.directoryFirst = true;
  builder.omitPixelData = true;
  const std::string path = folder.File("fullroll-large-rgbi.tif");
  WriteFile(path, builder.Build());

  // Extend without writing (the gap reads as zeros), then append the last scan line.
  const uint64_t rowBytes = static_cast<uint64_t>(kPixels) * 8;
  const uint64_t lastRow = builder.DataOffset() + static_cast<uint64_t>(large.lines - 1) * rowBytes;
  std::filesystem::resize_file(PathFromUtf8(path), lastRow);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int r = 0; r < kPixels; ++r) {
    for (int c = 0; c < 4; ++c) {
      const uint16_t v = PatternSample(r, large.lines - 1, c);
      row[static_cast<size_t>(r) * 8 + static_cast<size_t>(c) * 2] = static_cast<uint8_t>(v);
      row[static_cast<size_t>(r) * 8 + static_cast<size_t>(c) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  {
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(std::filesystem::file_size(PathFromUtf8(path)), lastRow + rowBytes);

  const FrameDetect::ScanOrderStripSource source(path);
  ASSERT_EQ(source.Width(), large.lines);
  ASSERT_EQ(source.Height(), kPixels);
  std::vector<uint16_t> tile(static_cast<size_t>(kPixels) * 3 * 2);
  source.ReadTile(large.lines - 2, 2, tile);
  for (int r = 0; r < kPixels; ++r) {
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(tile[static_cast<size_t>(r) * 3 + c], 0) << "row " << r;
      ASSERT_EQ(tile[(static_cast<size_t>(kPixels) + r) * 3 + c], PatternSample(r, large.lines - 1, c)) << "row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rolls, LargeScanOrderFile,
                         testing::Values(LargeCase{"Classic3GiB", false, 110000},
                                         LargeCase{"BigTiff5GiB", true, 170000}),
                         [](const testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace FrameDetectTest
