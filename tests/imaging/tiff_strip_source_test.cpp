// Both strip sources over every file layout they accept: the tiles must be the image, whatever the byte order,
// directory form, sample count, planar configuration and orientation of the file.
#include "imaging/tiff_strip_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "imaging/scan_order_strip_source.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

using FrameDetect::IStripSource;
using FrameDetect::ScanOrderStripSource;
using FrameDetect::TiffStripSource;

constexpr int kColumns = 37;  // strip length along the film
constexpr int kRows = 23;     // strip height across the film

// One accepted layout: byte order, classic or BigTIFF, 3 or 4 samples, interleaved or planar,
// landscape or scan order (read by ScanOrderStripSource), and whether the directory comes before
// the pixels.
struct LayoutCase {
  const char* name;
  bool bigEndian;
  bool bigTiff;
  int samplesPerPixel;
  bool planar;
  bool scanOrder;  // file rows are strip columns
  bool directoryFirst;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StripLayout : public testing::TestWithParam<LayoutCase> {};

// Strip column x, row r, channel c as the file stores it.
uint16_t Expected(const LayoutCase& layout, int x, int r, int c) {
  // In scan order the file's axes are swapped, so strip column x is the file row and the pattern
  // is asked with the two positions exchanged.
  return layout.scanOrder ? PatternSample(r, x, c) : PatternSample(x, r, c);
}

TEST_P(StripLayout, TilesAreTheImage) {
  const LayoutCase& layout = GetParam();
  TempFolder folder("strip-layout");
  // In scan order the file is kRows wide and kColumns long; either way the source must present a
  // strip kColumns long and kRows high.
  TiffBuilder builder(layout.scanOrder ? kRows : kColumns, layout.scanOrder ? kColumns : kRows,
                      layout.samplesPerPixel);
  builder.bigEndian = layout.bigEndian;
  builder.bigTiff = layout.bigTiff;
  builder.planar = layout.planar;
  builder.directoryFirst = layout.directoryFirst;
  builder.description = "roll";
  const std::string path = folder.File("roll.tif");
  WriteFile(path, builder.Build());

  std::unique_ptr<IStripSource> source;
  if (layout.scanOrder) {
    auto scanOrder = std::make_unique<ScanOrderStripSource>(path);
    // The scan-order source reports the file's own dimensions, 23 x 37, while Width and Height
    // below give the strip's 37 x 23.
    EXPECT_EQ(scanOrder->ImageWidth, kRows);
    EXPECT_EQ(scanOrder->ImageLength, kColumns);
    EXPECT_EQ(scanOrder->BigEndian, layout.bigEndian);
    EXPECT_EQ(scanOrder->SamplesPerPixel, layout.samplesPerPixel);
    EXPECT_EQ(scanOrder->DataOffset, static_cast<int64_t>(builder.DataOffset()));
    EXPECT_EQ(scanOrder->ImageDescription, "roll");
    source = std::move(scanOrder);
  } else {
    auto landscape = std::make_unique<TiffStripSource>(path);
    EXPECT_EQ(landscape->BigEndian, layout.bigEndian);
    EXPECT_EQ(landscape->SamplesPerPixel, layout.samplesPerPixel);
    // PlanarConfiguration 2 stores each channel as its own plane; 1 interleaves the samples of
    // each pixel.
    EXPECT_EQ(landscape->PlanarConfiguration, layout.planar ? 2 : 1);
    EXPECT_EQ(landscape->BitsPerSample, 16);
    EXPECT_EQ(landscape->DataOffset, static_cast<int64_t>(builder.DataOffset()));
    EXPECT_EQ(landscape->ImageDescription, "roll");
    source = std::move(landscape);
  }
  ASSERT_EQ(source->Width(), kColumns);
  ASSERT_EQ(source->Height(), kRows);

  struct Tile {
    int x, count;
  };
  // The whole strip, the first and the last single column, a run from the middle, and an empty
  // tile that must write nothing.
  for (const Tile tile : {Tile{0, kColumns}, Tile{0, 1}, Tile{kColumns - 1, 1}, Tile{5, 11}, Tile{12, 0}}) {
    // One spare column on the end, poisoned, must stay untouched.
    std::vector<uint16_t> buffer(static_cast<size_t>(tile.count + 1) * kRows * 3, 0xA5A5);
    // Tiles hold three channels per position even for 4-sample files, so the fourth channel never
    // reaches the buffer.
    source->ReadTile(tile.x, tile.count, buffer);
    for (int j = 0; j < tile.count; ++j) {
      for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < 3; ++c) {
          // A tile runs column after column, each column kRows rows of three samples: index (j *
          // kRows + r) * 3 + c.
          ASSERT_EQ(buffer[(static_cast<size_t>(j) * kRows + r) * 3 + c], Expected(layout, tile.x + j, r, c))
              << "tile " << tile.x << "+" << tile.count << " column " << j << " row " << r << " channel " << c;
        }
      }
    }
    // Everything past count columns must keep the 0xA5A5 fill.
    for (size_t i = static_cast<size_t>(tile.count) * kRows * 3; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5A5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StripLayout,
    testing::Values(LayoutCase{"LittleRgb", false, false, 3, false, false, false},
                    LayoutCase{"BigEndianRgb", true, false, 3, false, false, false},
                    LayoutCase{"LittleRgbi", false, false, 4, false, false, false},
                    LayoutCase{"BigEndianRgbi", true, false, 4, false, false, false},
                    LayoutCase{"LittlePlanar", false, false, 3, true, false, false},
                    LayoutCase{"BigEndianPlanarRgbi", true, false, 4, true, false, false},
                    LayoutCase{"BigTiffRgb", false, true, 3, false, false, false},
                    LayoutCase{"BigTiffBigEndianRgbi", true, true, 4, false, false, true},
                    LayoutCase{"ScanOrderLittleRgb", false, false, 3, false, true, false},
                    LayoutCase{"ScanOrderLittleRgbi", false, false, 4, false, true, false},
                    LayoutCase{"ScanOrderBigEndianRgb", true, false, 3, false, true, false},
                    LayoutCase{"ScanOrderBigEndianRgbi", true, false, 4, false, true, true},
                    LayoutCase{"ScanOrderPlanar", false, false, 3, true, true, false},
                    LayoutCase{"ScanOrderBigEndianPlanarRgbi", true, false, 4, true, true, false},
                    LayoutCase{"ScanOrderBigTiffRgbi", false, true, 4, false, true, false},
                    LayoutCase{"ScanOrderBigTiffDirectoryFirst", false, true, 3, false, true, true}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The two std::logic_error kinds are caught before any other std::exception, and a prefix names
// which one was caught, so a test can check the type together with the text.
std::string ThrownMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no exception";
}

TEST(TiffStripSource, TilesOutsideTheStripAreRefusedWithTheirRange) {
  TempFolder folder("strip-bounds");
  TiffBuilder builder(kColumns, kRows, 3);
  const std::string path = folder.File("roll.tif");
  WriteFile(path, builder.Build());
  const TiffStripSource landscape(path);
  std::vector<uint16_t> buffer(static_cast<size_t>(kRows) * 3 * 2);
  // Ranges are half-open: column 37 of a 37-column strip is just past its end.
  EXPECT_EQ(ThrownMessage([&] { landscape.ReadTile(kColumns, 1, buffer); }),
            "out_of_range: Tile [37..38) out of strip [0..37)");
  EXPECT_EQ(ThrownMessage([&] { landscape.ReadTile(-1, 1, buffer); }),
            "out_of_range: Tile [-1..0) out of strip [0..37)");
  // A tile that starts inside the strip but ends one column past it is refused too.
  EXPECT_EQ(ThrownMessage([&] { landscape.ReadTile(kColumns - 1, 2, buffer); }),
            "out_of_range: Tile [36..38) out of strip [0..37)");
  // A buffer one sample short of two columns.
  std::vector<uint16_t> small(static_cast<size_t>(kRows) * 3 * 2 - 1);
  // Two columns need 2 x 23 x 3 = 138 samples; the buffer holds 137.
  EXPECT_EQ(ThrownMessage([&] { landscape.ReadTile(0, 2, small); }),
            "invalid_argument: Tile buffer too small: 137 samples for 138");
}

TEST(ScanOrderStripSource, TilesOutsideTheStripAreRefusedWithTheFileRowRange) {
  TempFolder folder("scan-order-bounds");
  TiffBuilder builder(kRows, kColumns, 4);
  const std::string path = folder.File("roll.tif");
  WriteFile(path, builder.Build());
  const ScanOrderStripSource source(path);
  std::vector<uint16_t> buffer(static_cast<size_t>(kRows) * 3);
  // The scan-order source words its refusal "out of range" where the landscape source says "out of
  // strip".
  EXPECT_EQ(ThrownMessage([&] { source.ReadTile(kColumns, 1, buffer); }),
            "out_of_range: Tile [37..38) out of range [0..37)");
  EXPECT_EQ(ThrownMessage([&] { source.ReadTile(-1, 1, buffer); }), "out_of_range: Tile [-1..0) out of range [0..37)");
  // A valid range is still refused when the buffer holds one column of 69 samples and two need
  // 138.
  EXPECT_EQ(ThrownMessage([&] { source.ReadTile(0, 2, buffer); }),
            "invalid_argument: Tile buffer too small: 69 samples for 138");
}

TEST(TiffStripSource, ContiguousStripsReadAsOneBlock) {
  // libtiff's default: a few rows per strip, strips one after another.
  TempFolder folder("strips");
  TiffBuilder builder(kColumns, kRows, 3);
  // The strip offsets below are computed from this DataOffset, so the second Build must keep the
  // pixels at the same place for them to match.
  builder.Build();  // places the data
  // One file row is 37 pixels of three 16-bit samples, 222 bytes.
  const uint64_t rowBytes = static_cast<uint64_t>(kColumns) * 6;
  std::vector<uint64_t> offsets, counts;
  // Strips of two rows each: 23 rows make 12 strips, the last with one row, and each strip starts
  // where the previous one ends.
  for (int r = 0; r < kRows; r += 2) {
    offsets.push_back(builder.DataOffset() + static_cast<uint64_t>(r) * rowBytes);
    counts.push_back(static_cast<uint64_t>(std::min(2, kRows - r)) * rowBytes);
  }
  builder.Set({273, kLong, offsets, "", -1});
  builder.Set({278, kLong, {2}, "", -1});
  builder.Set({279, kLong, counts, "", -1});
  const std::string path = folder.File("strips.tif");
  WriteFile(path, builder.Build());
  const TiffStripSource source(path);
  std::vector<uint16_t> buffer(static_cast<size_t>(kRows) * 3);
  source.ReadTile(kColumns - 1, 1, buffer);
  // Reads the last column, channel 1, which crosses every strip.
  for (int r = 0; r < kRows; ++r) ASSERT_EQ(buffer[static_cast<size_t>(r) * 3 + 1], PatternSample(kColumns - 1, r, 1));
}

}  // namespace
}  // namespace FrameDetectTest
