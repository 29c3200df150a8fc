// The strip sources against files they did not shape: written by libtiff, converted by tiffcp (big-endian,
// separate planes, BigTIFF, one row per strip) and spot-checked with ImageMagick.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

// A roll image: pixels[(row * width + column) * samples + s] in file order.
struct Image {
  int width = 0;
  int length = 0;
  int samples = 3;
  std::vector<uint16_t> pixels;

  // The row is widened to size_t before multiplying, so (row * width + column) * samples cannot
  // overflow int.
  uint16_t At(int column, int row, int s) const {
    return pixels[(static_cast<size_t>(row) * width + column) * samples + s];
  }
};

// Every sample gets the low 16 bits of a Mersenne Twister seeded with seed, so each case's image
// is the same on every run.
Image RandomImage(int width, int length, int samples, unsigned seed) {
  Image image{width, length, samples, {}};
  std::mt19937 random(seed);
  image.pixels.resize(static_cast<size_t>(width) * length * samples);
  for (uint16_t& v : image.pixels) v = static_cast<uint16_t>(random());
  return image;
}

// Written with one strip per seven rows; planar files plane after plane (tiffcp cannot turn 16-bit chunky data
// into planes).
void WriteWithLibtiff(const Image& image, const std::string& path, bool planar = false) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // ASSERT_NE returns from this void function on failure, so the test later finds no file to read.
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.length);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);  // several strips, one after another
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "{\"type\":\"fullroll\"}");
  // The fourth sample is declared as an unspecified extra sample alongside the three RGB samples.
  if (image.samples == 4) {
    const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (planar) {
    // Planar files are written one plane at a time: each scanline holds a single sample of every
    // pixel in row r, and the plane index is passed as the last argument.
    std::vector<uint16_t> row(static_cast<size_t>(image.width));
    for (int s = 0; s < image.samples; ++s) {
      for (int r = 0; r < image.length; ++r) {
        for (int x = 0; x < image.width; ++x) row[static_cast<size_t>(x)] = image.At(x, r, s);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(r), static_cast<uint16_t>(s)), 1);
      }
    }
  } else {
    std::vector<uint16_t> row(static_cast<size_t>(image.width) * image.samples);
    for (int r = 0; r < image.length; ++r) {
      // Chunky rows are copied straight out of pixels, which already holds them in file order.
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(row.size()) * r, row.size(), row.begin());
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(r), 0), 1);
    }
  }
  TIFFClose(tif);
}

// The oracles are found on the PATH (libtiff-tools and ImageMagick, installed with the test packages).
bool ToolRuns(const std::string& probe) { return std::system((probe + " > /dev/null 2>&1").c_str()) == 0; }

std::string CommandOutput(const std::string& command) {
  std::string output;
  // pclose is the deleter, so the pipe is closed on every return path; if popen fails, the result
  // is an empty string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  char chunk[4096];
  while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe.get())) output.append(chunk, got);
  return output;
}

struct OracleCase {
  const char* name;
  const char* tiffcpOptions;  // empty: the libtiff file itself
  bool planar;                // the libtiff file has separate planes
  // The source reads the file transposed: file rows become strip columns.
  bool scanOrder;
  // Samples per pixel in the file; only the first three are compared, since tiles hold three
  // channels.
  int samples;
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class StripSourceOracle : public testing::TestWithParam<OracleCase> {};

constexpr int kStripHeight = 29;
constexpr int kStripLength = 71;

TEST_P(StripSourceOracle, EveryTileEqualsTheImage) {
  const OracleCase& oracle = GetParam();
  const std::string tiffcp = "tiffcp";
  TempFolder folder("strip-oracle");
  // Scan-order files are written 29 wide and 71 long, so that when read transposed they report the
  // same 71 x 29 geometry as the other cases.
  const Image image = oracle.scanOrder ? RandomImage(kStripHeight, kStripLength, oracle.samples, 7)
                                       : RandomImage(kStripLength, kStripHeight, oracle.samples, 11);
  const std::string original = folder.File("libtiff.tif");
  WriteWithLibtiff(image, original, oracle.planar);
  std::string path = original;
  // An empty option string keeps the libtiff file; otherwise tiffcp converts it and the source
  // reads the converted copy.
  if (*oracle.tiffcpOptions) {
    path = folder.File("converted.tif");
    ASSERT_EQ(std::system((tiffcp + " " + oracle.tiffcpOptions + " " + original + " " + path).c_str()), 0);
  }

  std::unique_ptr<FrameDetect::IStripSource> source;
  if (oracle.scanOrder) {
    source = std::make_unique<FrameDetect::ScanOrderStripSource>(path);
  } else {
    source = std::make_unique<FrameDetect::TiffStripSource>(path);
  }
  ASSERT_EQ(source->Width(), kStripLength);
  ASSERT_EQ(source->Height(), kStripHeight);
  // Tiles of at most 10 columns start at 0, 10, ..., 70, and the last holds one column because 71
  // is not a multiple of 10.
  for (int x = 0; x < kStripLength; x += 10) {
    const int count = std::min(10, kStripLength - x);
    std::vector<uint16_t> tile(static_cast<size_t>(count) * kStripHeight * 3);
    source->ReadTile(x, count, tile);
    for (int j = 0; j < count; ++j) {
      for (int r = 0; r < kStripHeight; ++r) {
        for (int c = 0; c < 3; ++c) {
          const uint16_t expected = oracle.scanOrder ? image.At(r, x + j, c) : image.At(x + j, r, c);
          // Tiles are column-major with three channels, so column j, row r, channel c sits at (j *
          // 29 + r) * 3 + c; in scan order the expected sample comes from file column r, row x +
          // j.
          ASSERT_EQ(tile[(static_cast<size_t>(j) * kStripHeight + r) * 3 + c], expected)
              << "column " << x + j << " row " << r << " channel " << c;
        }
      }
    }
  }
}

// The cases combine tiffcp's -B (big-endian), -8 (BigTIFF) and -r (rows per strip) options with
// planar and scan-order files.
INSTANTIATE_TEST_SUITE_P(
    Tiffcp, StripSourceOracle,
    testing::Values(OracleCase{"LibtiffRgb", "", false, false, 3}, OracleCase{"BigEndian", "-B", false, false, 3},
                    OracleCase{"Planar", "", true, false, 3},
                    OracleCase{"BigEndianPlanarRgbi", "-B", true, false, 4},
                    OracleCase{"BigTiff", "-8", false, false, 4},
                    OracleCase{"OneRowPerStrip", "-r 1", false, false, 3},
                    OracleCase{"ScanOrderRgbi", "", false, true, 4},
                    OracleCase{"ScanOrderBigEndianRgbi", "-B", false, true, 4},
                    OracleCase{"ScanOrderPlanar", "", true, true, 3},
                    OracleCase{"ScanOrderBigEndianPlanar", "-B -r 3", true, true, 3},
                    OracleCase{"ScanOrderBigTiffBigEndian", "-8 -B", false, true, 3}),
    [](const testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

TEST(StripSourceOracle, CompressedFilesAreRefused) {
  const std::string tiffcp = "tiffcp";
  TempFolder folder("strip-oracle-lzw");
  const std::string original = folder.File("libtiff.tif");
  WriteWithLibtiff(RandomImage(kStripLength, kStripHeight, 3, 3), original);
  const std::string lzw = folder.File("lzw.tif");
  ASSERT_EQ(std::system((tiffcp + " -c lzw " + original + " " + lzw).c_str()), 0);
  // The inner try checks the exact message and then rethrows, so EXPECT_THROW still sees the
  // runtime_error; 5 is the TIFF compression code for LZW.
  EXPECT_THROW(
      {
        try {
          FrameDetect::TiffStripSource source(lzw);
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), "Unsupported TIFF compression 5: " + lzw);
          throw;
        }
      },
      std::runtime_error);
}

TEST(StripSourceOracle, SpotPixelsAgreeWithImageMagick) {
  const std::string convert = "convert";
  // Checks up front that convert runs at all, so a missing tool fails here rather than as
  // unparsable output.
  ASSERT_TRUE(ToolRuns("convert -version")) << "ImageMagick's convert is needed";
  TempFolder folder("strip-oracle-magick");
  const Image image = RandomImage(kStripLength, kStripHeight, 3, 5);
  const std::string path = folder.File("roll.tif");
  WriteWithLibtiff(image, path);
  const FrameDetect::TiffStripSource source(path);
  std::vector<uint16_t> tile(static_cast<size_t>(kStripLength) * kStripHeight * 3);
  source.ReadTile(0, kStripLength, tile);
  struct Spot {
    int x, y;
  };
  for (const Spot spot : {Spot{0, 0}, Spot{kStripLength - 1, kStripHeight - 1}, Spot{33, 17}}) {
    // "0,0: (r,g,b)  #... srgb(...)" with 16-bit values from a Q16 build.
    const std::string text = CommandOutput(convert + " " + path + " -crop 1x1+" + std::to_string(spot.x) + "+" +
                                 std::to_string(spot.y) + " -depth 16 txt:-");
    unsigned r = 0, g = 0, b = 0;
    const size_t at = text.find("0,0: (");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "0,0: (%u,%u,%u)", &r, &g, &b), 3) << text;
    // The tile covers the whole strip in column-major order, so pixel (x, y) starts at (x * 29 +
    // y) * 3.
    const size_t base = (static_cast<size_t>(spot.x) * kStripHeight + spot.y) * 3;
    EXPECT_EQ(tile[base + 0], r) << text;
    EXPECT_EQ(tile[base + 1], g) << text;
    EXPECT_EQ(tile[base + 2], b) << text;
  }
}

}  // namespace
}  // namespace FrameDetectTest
