/*
 * Feeds TiffGather::GatherDual stripe files written by WriteStripes and checks the two TIFFs it
 * produces against Expected, which rebuilds the same image from Sample without the gather. The
 * parameterized test follows one full run: the progress calls across both passes, the callback
 * between the passes, the log lines, stripe deletion and the pixels as an external oracle reads
 * them. The other tests cover a wrong channel count, a missing stripe, the heap peak, and the
 * switch of the RGBI file alone to BigTIFF at 4 GiB.
 */
#include "imaging/tiff_gather.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/imaging/heap_meter.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/support/console_capture.h"

namespace {

using TestSupport::ConsoleCapture;

using namespace TiffTest;

uint16_t Sample(int64_t line, int64_t column, int channel) {
  return static_cast<uint16_t>(line * 31 + column * 7 + channel * 5003 + 1);
}

// Writes the stripe files of a W x L roll; keepBytes cuts the last stripe short (-1: complete).
std::vector<std::string> WriteStripes(const TempFolder& folder, int32_t width, int32_t lines,
                                      int64_t keepBytes = -1) {
  std::vector<std::string> paths;
  // Stripes are 256 lines each, the last one shorter: 600 lines make 3 stripes of 256, 256 and 88
  // lines.
  const int32_t stripes = (lines + 255) / 256;
  for (int32_t k = 0; k < stripes; ++k) {
    const int32_t stripeLines = std::min(256, lines - 256 * k);
    std::vector<uint8_t> bytes;
    // Within a stripe the columns come in groups of 256, and each group is stored column by
    // column; every column holds all stripe lines of 4 little-endian 16-bit channels, so a group
    // of g columns takes g * stripeLines * 8 bytes.
    for (int32_t first = 0; first < width; first += 256) {
      for (int32_t c = first; c < std::min(width, first + 256); ++c) {
        for (int32_t r = 0; r < stripeLines; ++r) {
          for (int ch = 0; ch < 4; ++ch) {
            const uint16_t v = Sample(256 * k + r, c, ch);
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
          }
        }
      }
    }
    // Only the last stripe is ever cut, to its first keepBytes bytes.
    if (k == stripes - 1 && keepBytes >= 0) bytes.resize(static_cast<size_t>(keepBytes));
    char name[32];
    std::snprintf(name, sizeof name, "stripe_%04d.bin", k);
    paths.push_back(folder.File(name));
    WriteBytes(paths.back(), bytes);
  }
  return paths;
}

// The image the stripes describe; in the last stripe only the column groups that were complete on disk.
std::vector<uint8_t> Expected(int32_t width, int32_t lines, int samples, int64_t keepBytes = -1) {
  const int32_t lastStripe = (lines - 1) / 256;
  const int32_t lastLines = lines - 256 * lastStripe;
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < lines; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Byte offset inside the last stripe where the column group holding x ends: every group
      // before it is 256 wide, so the group's end column times lastLines times 8 bytes gives it.
      const int64_t groupEnd = int64_t{std::min(width, (x / 256 + 1) * 256)} * lastLines * 8;
      const bool present = y / 256 != lastStripe || keepBytes < 0 || groupEnd <= keepBytes;
      for (int ch = 0; ch < samples; ++ch) {
        // The output runs row by row and keeps only the first samples channels, so the RGB file
        // drops channel 3.
        const uint16_t v = present ? Sample(y, x, ch) : 0;
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  return out;
}

struct GatherCase {
  std::string name;
  int32_t width;
  int32_t lines;
  int64_t keepBytesOfLastStripe;  // -1: complete
};

// Lets gtest print the case name instead of the struct's bytes.
void PrintTo(const GatherCase& c, std::ostream* os) { *os << c.name; }

class GatherDualRolls : public ::testing::TestWithParam<GatherCase> {};

TEST_P(GatherDualRolls, BothOutputsHoldTheStripesLines) {
  const GatherCase& c = GetParam();
  TempFolder folder;
  const std::vector<std::string> stripes = WriteStripes(folder, c.width, c.lines, c.keepBytesOfLastStripe);
  const int32_t n = static_cast<int32_t>(stripes.size());
  const std::string rgbi = folder.File("fullroll-rgbi-2026-05-01-195447.tif");
  const std::string rgb = folder.File("fullroll-2026-05-01-195447.tif");
  const ImageMetadata metadata{"Recovered", "Pakon", "F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"};
  // Each progress report as (done, total), in call order.
  std::vector<std::pair<int32_t, int32_t>> calls;
  int afterRgbiCalls = 0;
  ConsoleCapture console;
  TiffGather::GatherDual(
      stripes, c.lines, c.width, 4, rgbi, rgb, metadata,
      [&](int32_t done, int32_t total) { calls.emplace_back(done, total); },
      [&] {
        ++afterRgbiCalls;
        // The RGBI file is complete and closed; the RGB pass has not begun and every stripe is still there.
        EXPECT_EQ(calls.size(), size_t(n));
        EXPECT_FALSE(std::filesystem::exists(rgb));
        for (const std::string& stripe : stripes) EXPECT_TRUE(std::filesystem::exists(stripe));
        EXPECT_EQ(Oracle(rgbi)["shape"], nlohmann::json({c.lines, c.width, 4}));
      });

  EXPECT_EQ(afterRgbiCalls, 1);
  // Both passes report every stripe, so the total is twice the stripe count and done runs from 1
  // to 2n with no reset between the passes.
  ASSERT_EQ(calls.size(), size_t(2 * n));
  for (int32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(calls[size_t(i)], std::make_pair(i + 1, 2 * n));
  // Stripes are removed only after a run that succeeds; in the missing-stripe test they are all
  // kept.
  for (const std::string& stripe : stripes) EXPECT_FALSE(std::filesystem::exists(stripe));

  const std::vector<std::string> lines = console.Lines();
  ASSERT_EQ(lines.size(), size_t(1 + 2 * n));
  // The sizes are floored megabytes: 2000 x 600 gives 9600000 / 1048576 = 9 MB for RGBI and
  // 7200000 / 1048576 = 6 MB for RGB.
  EXPECT_EQ(lines[0], "[GATHER] Dual output: RGBI " + std::to_string(c.width) + "x" + std::to_string(c.lines) +
                          " (" + std::to_string(int64_t{c.width} * c.lines * 8 / 1048576) + "MB) + RGB (" +
                          std::to_string(int64_t{c.width} * c.lines * 6 / 1048576) + "MB)");
  EXPECT_EQ(lines[1], "[GATHER] Stripe 1/" + std::to_string(n) + " done (pass 1)");
  EXPECT_EQ(lines[size_t(2 * n)], "[GATHER] Stripe " + std::to_string(n) + "/" + std::to_string(n) + " done (pass 2)");

  // The pixels follow the 16-byte header, so the file must be larger than the header plus 8 bytes
  // per pixel; the directory lies past them.
  EXPECT_GT(std::filesystem::file_size(rgbi), 16 + uint64_t{8} * c.width * c.lines);
  for (const auto& [path, samples] : {std::pair{rgbi, 4}, std::pair{rgb, 3}}) {
    const nlohmann::json info = Oracle(path);
    EXPECT_FALSE(info["bigtiff"].get<bool>());
    EXPECT_EQ(info["dataoffsets"], nlohmann::json({16}));
    EXPECT_EQ(info["tags"]["270"], "Recovered");
    // Tag 338 (ExtraSamples) marks the fourth channel, so only the RGBI file may carry it.
    EXPECT_EQ(info["tags"].contains("338"), samples == 4);
    EXPECT_EQ(OracleSamples(path), Expected(c.width, c.lines, samples, c.keepBytesOfLastStripe)) << path;
    // The libtiff tool must also read each file without reporting an error.
    TiffInfo(path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GatherDualRolls,
    ::testing::Values(GatherCase{"ThreeStripesOf2000Pixels", 2000, 600, -1},
                      GatherCase{"StripesOf256And256And100Lines", 2000, 612, -1},
                      GatherCase{"NarrowLastColumnGroup", 257, 3, -1},
                      // The last stripe (100 lines) keeps its first two groups and half of the third.
                      GatherCase{"TruncatedLastStripeLeavesZeros", 700, 356, 256 * 100 * 8 * 2 + 20000}),
    [](const ::testing::TestParamInfo<GatherCase>& info) { return info.param.name; });

TEST(GatherDual, WrongChannelCountFailsBeforeAnyFile) {
  TempFolder folder;
  try {
    // The empty stripe list and the null callbacks are never used, because the channel check comes
    // first.
    TiffGather::GatherDual({}, 10, 10, 3, folder.File("a.tif"), folder.File("b.tif"), std::nullopt, nullptr, nullptr);
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "GatherDual requires 4ch input, got 3");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.File("a.tif")));
}

TEST(GatherDual, MissingStripeStopsWithEveryStripeKept) {
  TempFolder folder;
  std::vector<std::string> stripes = WriteStripes(folder, 300, 600);
  // The middle stripe of three is removed, so pass 1 has already read stripe 0 when it fails.
  std::filesystem::remove(stripes[1]);
  ConsoleCapture console;
  EXPECT_THROW(TiffGather::GatherDual(stripes, 600, 300, 4, folder.File("rgbi.tif"), folder.File("rgb.tif"),
                                      std::nullopt, nullptr, nullptr),
               std::runtime_error);
  // Nothing is deleted on failure, not even the stripe that was already gathered.
  EXPECT_TRUE(std::filesystem::exists(stripes[0]));
  EXPECT_TRUE(std::filesystem::exists(stripes[2]));
  // The output keeps a zero header: no reader takes it for a finished roll.
  EXPECT_EQ(ReadBytesAt(folder.File("rgbi.tif"), 0, 16), std::vector<uint8_t>(16, 0));
  // The RGB file is never started once pass 1 fails.
  EXPECT_FALSE(std::filesystem::exists(folder.File("rgb.tif")));
}

int64_t PeakHeapGrowthOfGather(const TempFolder& folder, int32_t lines) {
  const std::vector<std::string> stripes = WriteStripes(folder, 2000, lines);
  // Growth is measured from the heap in use once the stripes are on disk, so writing them does not
  // count.
  const int64_t before = HeapMeter::StartPeak();
  TiffGather::GatherDual(stripes, lines, 2000, 4, folder.File("rgbi.tif"), folder.File("rgb.tif"), std::nullopt,
                         nullptr, nullptr);
  return HeapMeter::Peak() - before;
}

TEST(GatherDual, HeapStaysFlatWhateverTheRollLength) {
  TempFolder folder;
  int64_t shortRoll, longRoll;
  {
    ConsoleCapture quiet;
    shortRoll = PeakHeapGrowthOfGather(folder, 600);
    // 6000 lines make 24 stripes against 3 for 600 lines, with the same stripe size.
    longRoll = PeakHeapGrowthOfGather(folder, 6000);
  }
  // Only the captured log lines (two per stripe) may differ between the two rolls.
  EXPECT_NEAR(shortRoll, longRoll, 16 * 1024);
  // Two 512 KiB blocks and two 128 KiB file buffers; the bound would catch a per-stripe or per-roll buffer.
  EXPECT_GT(longRoll, 1024 * 1024);
  // A whole stripe of this roll is 2000 x 256 x 8 = 4096000 bytes, well past the 1.5 MiB bound.
  EXPECT_LT(longRoll, 1536 * 1024);
}

// A 4 GiB RGBI roll from stripes that are all empty: the outputs are extended with holes, so the disk holds
// almost nothing, yet the RGBI file must become a BigTIFF while the RGB file (3 GiB) stays classic.
TEST(GatherDual, RgbiPastFourGigabytesIsABigTiffBesideAClassicRgb) {
  TempFolder folder;
  // 2048 x 262144 pixels at 8 bytes is exactly 2^32 bytes, too many for a 32-bit byte count; at 6
  // bytes the RGB file holds 3 x 2^30.
  const int32_t width = 2048, lines = 262144;
  // 256 lines give the single real stripe; 262144 / 256 makes 1024 stripes in all.
  std::vector<std::string> stripes = WriteStripes(folder, width, 256);  // real pixels in the first stripe only
  for (int32_t k = 1; k < lines / 256; ++k) {
    stripes.push_back(folder.File("empty_" + std::to_string(k) + ".bin"));
    // Zero-byte stripe files leave zeros in the output, whereas an absent stripe file stops the
    // gather.
    WriteBytes(stripes.back(), {});
  }
  {
    ConsoleCapture quiet;
    TiffGather::GatherDual(stripes, lines, width, 4, folder.File("rgbi.tif"), folder.File("rgb.tif"), std::nullopt,
                           nullptr, nullptr);
  }

  const std::vector<uint8_t> rgbiHeader = ReadBytesAt(folder.File("rgbi.tif"), 0, 16);
  // Magic 43 marks BigTIFF and 42 classic TIFF; the directory offset, at byte 8 in BigTIFF and at
  // byte 4 in classic TIFF, lies right after the pixels, at 16 plus the pixel bytes.
  EXPECT_EQ(LE16(rgbiHeader, 2), 43u);
  EXPECT_EQ(LE64(rgbiHeader, 8), 16 + (uint64_t{1} << 32));
  const std::vector<uint8_t> rgbHeader = ReadBytesAt(folder.File("rgb.tif"), 0, 16);
  EXPECT_EQ(LE16(rgbHeader, 2), 42u);
  EXPECT_EQ(LE32(rgbHeader, 4), 16 + 3 * (uint64_t{1} << 30));

  const std::string dump = TiffDump(folder.File("rgbi.tif"));
  EXPECT_NE(dump.find("StripByteCounts (279) LONG8 (16) 1<4294967296>"), std::string::npos) << dump;
  TiffInfo(folder.File("rgb.tif"));
  for (const auto& [name, samples] : {std::pair{"rgbi.tif", 4}, std::pair{"rgb.tif", 3}}) {
    const nlohmann::json info = Oracle(folder.File(name), "--pixel 255,2047 --pixel 256,0 --pixel 262143,2047");
    EXPECT_EQ(info["bigtiff"], samples == 4);
    // samples - 1 picks the last channel each file keeps: 3 in RGBI, 2 in RGB.
    EXPECT_EQ(info["pixels"][0][samples - 1], Sample(255, 2047, samples - 1));
    EXPECT_EQ(info["pixels"][1][0], 0);
    EXPECT_EQ(info["pixels"][2][0], 0);
  }
}

}  // namespace
