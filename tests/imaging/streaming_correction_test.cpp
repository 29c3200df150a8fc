/*
 * Exercises CorrectFromFileStreaming end to end: each test builds a roll from RollSamples or a
 * TiffBuilder, writes it either little-endian through StreamingTiffWriter or as a bare big-endian
 * file, runs the correction into a TempFolder, and compares the written samples with
 * ColorReference::StreamingCorrection or with a second correction's output. Other tests check log
 * lines, output tags, refusals that throw and leave no output, a write error on a full device, and
 * that peak heap use measured by HeapMeter stays flat as the roll grows. Tests that read output
 * through the TiffTest oracle build only off Windows.
 */
#include "imaging/streaming_correction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cut_list_writer.h"
#include "base/file_stream.h"
#include "base/path_text.h"
#include "imaging/streaming_tiff_writer.h"
#include "tests/imaging/color_reference.h"
#include "tests/imaging/heap_meter.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"
#ifndef _WIN32
#include "tests/imaging/tiff_test_support.h"
#endif

namespace {

using TestSupport::ConsoleCapture;

using ColorCorrection::CorrectFromFileStreaming;
using TestSupport::TempFolder;

// Truncates any earlier file of that name; write errors are not checked here.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The corrected roll's samples as the program wrote them: rows from offset 16, little-endian. The tests that can
// run the Debian tools read them with tifffile instead.
std::vector<uint16_t> WrittenSamples(const std::string& path, int width, int rows) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  in.seekg(16);
  // Three 16-bit samples a pixel, so 6 bytes each: 200x150 reads 180,000 bytes, giving 90,000
  // samples.
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * rows * 6);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::vector<uint16_t> samples(bytes.size() / 2);
  // Low byte first, as the program's writer stores them.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  // A file shorter than expected yields an empty vector, so comparisons fail instead of matching
  // zero-filled data.
  return in ? samples : std::vector<uint16_t>{};
}

// A strip as the scanner delivers it: 16-bit samples with smooth gradients, noise, and both ends of the range
// present (dense and clear film), `channels` samples per pixel.
std::vector<uint16_t> RollSamples(int width, int height, int channels, uint32_t seed) {
  std::vector<uint16_t> samples(static_cast<size_t>(width) * height * channels);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-1500, 1500);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Before noise this lies in 2000..51999, and noise of up to ±1500 keeps it well inside
        // 0..65535; the clamp only matters after the override below.
        int v = 2000 + (x * 97 + y * 61 * (c + 1)) % 50000 + noise(random);
        // Every pixel on a diagonal where x+y is a multiple of 53 gets the extremes, e.g. (0,0):
        // first channel 0, the others 65535.
        if ((x + y) % 53 == 0) v = c == 0 ? 0 : 65535;
        samples[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
      }
    }
  }
  return samples;
}

// The first `rows` rows: little-endian through the program's streaming writer (data at 16, as the scan writes
// its full roll), or big-endian with data at 8 as the full roll fetched from the vendor's server.
void WriteRoll(const std::string& path, const std::vector<uint16_t>& samples, int width, int rows, int channels,
               bool bigEndian) {
  // Samples for one row in the interleaved layout, e.g. 200 pixels of 3 channels is 600.
  const size_t rowSamples = static_cast<size_t>(width) * channels;
  if (!bigEndian) {
    // 131072 is the FileStream buffer size; the optional and the flag are passed as the scan's own
    // full-roll writer would need them.
    StreamingTiffWriter writer(std::make_unique<FileStream>(path, FileOpenMode::CreateReadWrite, 131072), width,
                               channels, std::nullopt, false);
    std::vector<uint8_t> row(rowSamples * 2);
    for (int y = 0; y < rows; ++y) {
      for (size_t i = 0; i < rowSamples; ++i) {
        // samples may hold more rows than are written; only rows 0..rows-1 are read here, which is
        // how OneRowShort writes 149 of 150.
        row[2 * i] = static_cast<uint8_t>(samples[y * rowSamples + i]);
        row[2 * i + 1] = static_cast<uint8_t>(samples[y * rowSamples + i] >> 8);
      }
      writer.WriteRow(row);
    }
    // Finish completes the file before Dispose releases the stream, so the file is whole when the
    // correction opens it.
    writer.Finish();
    writer.Dispose();
    return;
  }
  // Big-endian "MM" marker, magic 42, then a zero where the directory offset would go: no
  // directory at all, pixel data straight after these 8 bytes.
  std::vector<uint8_t> bytes{'M', 'M', 0, 42, 0, 0, 0, 0};
  for (size_t i = 0; i < static_cast<size_t>(rows) * rowSamples; ++i) {
    // High byte first.
    bytes.push_back(static_cast<uint8_t>(samples[i] >> 8));
    bytes.push_back(static_cast<uint8_t>(samples[i]));
  }
  WriteFile(path, bytes);
}

TEST(StreamingCorrection, NegativeRollMatchesTheReference) {
  TempFolder folder;
  const int width = 200, height = 150;
  // Seed 17, the same seed the parameterised roll cases use.
  const std::vector<uint16_t> samples = RollSamples(width, height, 3, 17);
  WriteRoll(folder.File("in.tif"), samples, width, height, 3, false);
  // Collects the correction's log lines for this scope; this test does not inspect them.
  ConsoleCapture quiet;
  ASSERT_TRUE(CorrectFromFileStreaming(folder.File("in.tif"), folder.File("out.tif"), width, height, 3,
                                       FilmColor::ColorNegative));
  EXPECT_EQ(WrittenSamples(folder.File("out.tif"), width, height),
            ColorReference::StreamingCorrection(samples, width, height, height, 3, 1));
}

#ifndef _WIN32
std::vector<uint16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> samples(bytes.size() / 2);
  // Same little-endian decoding as WrittenSamples, applied to bytes the oracle returns; an odd
  // trailing byte is dropped.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

struct RollCase {
  const char* name;
  // Kept as an integer and cast to FilmColor, so a value with no member, such as 5, can be tested.
  int32_t filmColor;
  // height is what the correction is told; rows is how many rows are actually in the file.
  int width, height, rows, channels;
  bool bigEndian;
};

void PrintTo(const RollCase& c, std::ostream* os) { *os << c.name; }

class StreamingRoll : public testing::TestWithParam<RollCase> {};

TEST_P(StreamingRoll, MatchesTheReferenceReadByTifffile) {
  const RollCase& c = GetParam();
  TempFolder folder;
  const std::vector<uint16_t> samples = RollSamples(c.width, c.height, c.channels, 17);
  const std::string input = folder.File("fullroll.tif"), output = folder.File("fullroll-corrected.tif");
  WriteRoll(input, samples, c.width, c.rows, c.channels, c.bigEndian);
  ConsoleCapture quiet;
  ASSERT_TRUE(
      CorrectFromFileStreaming(input, output, c.width, c.height, c.channels, static_cast<FilmColor>(c.filmColor)));
  const nlohmann::json oracle = TiffTest::Oracle(output);
  // The output is always three channels and only the rows present, even for RGBI input or a short
  // file.
  EXPECT_EQ(oracle["shape"], nlohmann::json::array({c.rows, c.width, 3}));
  // Little-endian output even when the input was big-endian.
  EXPECT_EQ(oracle["byteorder"], "<");
  const std::vector<uint16_t> expected =
      ColorReference::StreamingCorrection(samples, c.width, c.height, c.rows, c.channels, c.filmColor);
  ASSERT_EQ(AsSamples(TiffTest::OracleSamples(output)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingRoll,
    testing::Values(RollCase{"NegativeLittleEndian", 1, 200, 150, 150, 3, false},
                    RollCase{"NegativeBigEndian", 1, 200, 150, 150, 3, true},
                    RollCase{"NegativeRgbi", 1, 200, 150, 150, 4, false},
                    RollCase{"Reversal", 2, 200, 150, 150, 3, false},
                    RollCase{"BlackWhiteDensest", 4, 200, 150, 150, 3, false},
                    RollCase{"C41MeanAfterClamp", 8, 200, 150, 150, 3, true},
                    RollCase{"UnknownTypeDensityOnly", 5, 200, 150, 150, 3, false},
                    RollCase{"OneRowShort", 1, 200, 150, 149, 3, false},
                    RollCase{"FewerThanAThousandStatsPixels", 1, 30, 20, 20, 3, false}),
    [](const testing::TestParamInfo<RollCase>& info) { return std::string(info.param.name); });

#endif

TEST(StreamingCorrection, ByteOrderAndInfraredDoNotChangeTheOutput) {
  TempFolder folder;
  const int width = 160, height = 90;
  const std::vector<uint16_t> rgbi = RollSamples(width, height, 4, 3);
  std::vector<uint16_t> rgb;
  // Copies the first three samples of each four-sample pixel, so the RGB rolls carry exactly the
  // RGBI roll's colour channels.
  for (size_t i = 0; i < rgbi.size(); i += 4) rgb.insert(rgb.end(), rgbi.begin() + i, rgbi.begin() + i + 3);
  WriteRoll(folder.File("le.tif"), rgb, width, height, 3, false);
  WriteRoll(folder.File("be.tif"), rgb, width, height, 3, true);
  WriteRoll(folder.File("rgbi.tif"), rgbi, width, height, 4, false);
  ConsoleCapture log;
  for (const char* name : {"le", "be"}) {
    const std::string base = folder.File(name);
    // The same RGB samples stored little-endian and big-endian must give identical output.
    ASSERT_TRUE(CorrectFromFileStreaming(base + ".tif", base + "-out.tif", width, height, 3, FilmColor::ColorNegative));
  }
  ASSERT_TRUE(CorrectFromFileStreaming(folder.File("rgbi.tif"), folder.File("rgbi-out.tif"), width, height, 4,
                                       FilmColor::ColorNegative));
  const std::vector<uint16_t> little = WrittenSamples(folder.File("le-out.tif"), width, height);
  ASSERT_FALSE(little.empty());
  EXPECT_EQ(WrittenSamples(folder.File("be-out.tif"), width, height), little);
  // The fourth RGBI channel must not affect the result.
  EXPECT_EQ(WrittenSamples(folder.File("rgbi-out.tif"), width, height), little);
  int detected = 0;
  for (const std::string& line : log.Lines()) {
    // Only the big-endian input should log detection, hence exactly one match across all three
    // runs.
    detected += line == "[COLOR] Detected big-endian TIFF (COM format), dataOffset=8";
  }
  EXPECT_EQ(detected, 1);
}

TEST(StreamingCorrection, ChannelWithMeanZeroSaturatesAllButZero) {
  // Red at full light everywhere converts to 0 (a negative's clear base); only the two outer rows, outside the
  // statistics, carry some red. Gain infinity: zero stays 0, anything else ends at 65535.
  TempFolder folder;
  const int width = 40, height = 40;
  std::vector<uint16_t> samples = RollSamples(width, height, 3, 8);
  for (int y = 0; y < height; ++y) {
    // Rows 0 and 1 get red 3000, every other row full light; with 40 rows the 5% margin is 2, so
    // the statistics region sees red only at 65535.
    for (int x = 0; x < width; ++x) samples[(static_cast<size_t>(y) * width + x) * 3] = y < 2 ? 3000 : 65535;
  }
  WriteRoll(folder.File("in.tif"), samples, width, height, 3, false);
  ConsoleCapture log;
  ASSERT_TRUE(CorrectFromFileStreaming(folder.File("in.tif"), folder.File("out.tif"), width, height, 3,
                                       FilmColor::ColorNegative));
  const std::vector<uint16_t> out = WrittenSamples(folder.File("out.tif"), width, height);
  ASSERT_FALSE(out.empty());
  for (int y = 0; y < height; ++y) {
    // Rows 38 and 39 are outside the statistics too but still at full light, so they end at 0 like
    // the inner rows.
    for (int x = 0; x < width; ++x) ASSERT_EQ(out[(static_cast<size_t>(y) * width + x) * 3], y < 2 ? 65535 : 0);
  }
  bool logged = false;
  // rfind(prefix, 0) == 0 is a prefix test: it only looks for a match at position 0.
  for (const std::string& line : log.Lines()) logged |= line.rfind("[COLOR] Gains: R=Infinity G=", 0) == 0;
  EXPECT_TRUE(logged);
}

#ifndef _WIN32
// Milliseconds since the epoch, handed to CutListWriter's clock hook; the Software and DateTime
// tags expected below follow from it.
int64_t FixedClock() { return 1777665287000; }  // 2026-05-01 19:54:47 UTC

TEST(StreamingCorrection, LogsAndTagsTheCorrectedRoll) {
  TempFolder folder;
  const int width = 200, height = 150;
  WriteRoll(folder.File("in.tif"), RollSamples(width, height, 3, 4), width, height, 3, false);
  CutListWriter::SetClockForTest(FixedClock);
  ConsoleCapture log;
  ASSERT_TRUE(CorrectFromFileStreaming(folder.File("in.tif"), folder.File("out.tif"), width, height, 3,
                                       FilmColor::ColorNegative));
  // Clears the hook so later tests get the real clock.
  CutListWriter::SetClockForTest(nullptr);
  std::vector<std::string> lines = log.Lines();
  // Lines starting with this prefix are dropped, so the five checked lines are the rest of the log
  // in order.
  std::erase_if(lines, [](const std::string& l) { return l.rfind("[COLOR] Density LUT built", 0) == 0; });
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[COLOR] CorrectFromFileStreaming: 200x150 3ch");
  // Margins are 5% truncated: 200 gives 10, so x=[10,190); 150 gives 7 (7.5 rounded down), so
  // y=[7,143).
  EXPECT_EQ(lines[1], "[COLOR] Stats from inner 90%: x=[10,190) y=[7,143)");
  EXPECT_EQ(lines[2].rfind("[COLOR] Gray-world: R=", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("[COLOR] Gains: R=", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "[COLOR] CorrectFromFileStreaming complete: " + folder.File("out.tif"));
  // Keys are TIFF tag numbers as decimal text: 270 ImageDescription, 271 Make, 272 Model, 305
  // Software, 306 DateTime.
  const nlohmann::json tags = TiffTest::Oracle(folder.File("out.tif"))["tags"];
  EXPECT_EQ(tags["270"], "Pakon F135 corrected");
  EXPECT_EQ(tags["271"], "Pakon");
  EXPECT_EQ(tags["272"], "F135+");
  EXPECT_EQ(tags["305"], "NORVALE-DEVEREZ 20260501195447");
  EXPECT_EQ(tags["306"], "2026:05:01 19:54:47");
}

#endif

struct EmptyCase {
  const char* name;
  int width, height;
  // One row of a 100-pixel, 3-channel roll is 600 bytes.
  size_t dataBytes;  // bytes of pixel data behind the 16-byte header
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class NoPixelData : public testing::TestWithParam<EmptyCase> {};

TEST_P(NoPixelData, ReturnsFalseAndWritesNothing) {
  const EmptyCase& c = GetParam();
  TempFolder folder;
  // Little-endian marker and magic only; the rest of the 16 bytes and all pixel data are filled
  // with 0x55, so no usable directory points to rows.
  std::vector<uint8_t> bytes{'I', 'I', 42, 0};
  bytes.resize(16 + c.dataBytes, 0x55);
  WriteFile(folder.File("in.tif"), bytes);
  ConsoleCapture log;
  EXPECT_FALSE(CorrectFromFileStreaming(folder.File("in.tif"), folder.File("out.tif"), c.width, c.height, 3,
                                        FilmColor::ColorNegative));
  // The refusal message must be the last thing logged.
  EXPECT_EQ(log.Lines().back(), "[COLOR] No pixel data found");
  // Returning false must leave no output file behind.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(folder.File("out.tif"))));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoPixelData,
                         testing::Values(EmptyCase{"NoRows", 100, 0, 0}, EmptyCase{"ZeroWidth", 0, 100, 600},
                                         // 40 rows: margin 2; only the first two rows are complete
                                         EmptyCase{"TruncatedBeforeTheStatsRegion", 100, 40, 2 * 600 + 100}),
                         [](const testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  bool inputExists;
  // A file name relative to the test folder; it may include a folder that does not exist.
  const char* output;
  int32_t channels;
  // Selects which catch clause the test expects to be reached.
  bool invalidArgument;  // else a file error (std::runtime_error)
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, ThrowsLeavesNoOutputAndClosesTheInput) {
  const RefusalCase& c = GetParam();
  TempFolder folder;
  if (c.inputExists) WriteRoll(folder.File("in.tif"), RollSamples(60, 40, 3, 2), 60, 40, 3, false);
  ConsoleCapture quiet;
  try {
    CorrectFromFileStreaming(folder.File("in.tif"), folder.File(c.output), 60, 40, c.channels,
                             FilmColor::ColorNegative);
    // Reached only if no exception was thrown; an exception of any other type escapes and fails
    // the test.
    FAIL() << "accepted";
  } catch (const std::invalid_argument&) {
    EXPECT_TRUE(c.invalidArgument);
  } catch (const std::runtime_error&) {
    EXPECT_FALSE(c.invalidArgument);
  }
  // Checked after the throw: a refused call must not leave a partial output file.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(folder.File(c.output))));
  // Nothing holds the input any more: it can be replaced at once (Windows refuses while a handle is open).
  if (c.inputExists) {
    // Rewriting the input succeeds only if the correction closed its handle while throwing.
    EXPECT_NO_THROW(WriteRoll(folder.File("in.tif"), RollSamples(60, 40, 3, 3), 60, 40, 3, false));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused,
                         testing::Values(RefusalCase{"MissingInput", false, "out.tif", 3, false},
                                         RefusalCase{"OutputFolderMissing", true, "missing folder/out.tif", 3, false},
                                         // one or two samples a pixel: no G or B to read, rows read past their end
                                         RefusalCase{"FewerThanThreeSamples", true, "out.tif", 2, true}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
TEST(StreamingCorrection, FullDiskEndsTheCorrectionWithAnError) {
  // Writes fail on the writing thread while the others read and convert: the error reaches the caller and every
  // thread stops.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempFolder folder;
  const int width = 3000, height = 2000;
  // 3000x2000 at 6 bytes a pixel is 36,000,000 bytes of input, enough that writing starts while
  // reading and converting are still running.
  WriteRoll(folder.File("in.tif"), RollSamples(width, height, 3, 6), width, height, 3, false);
  ConsoleCapture quiet;
  // The error must surface as runtime_error rather than a false return or a hang.
  EXPECT_THROW(CorrectFromFileStreaming(folder.File("in.tif"), "/dev/full", width, height, 3, FilmColor::ColorNegative),
               std::runtime_error);
}
#endif

TEST(StreamingCorrection, MemoryDoesNotGrowWithTheRoll) {
  TempFolder folder;
  const int width = 2000;
  int64_t peaks[2] = {0, 0};
  // The long roll has eight times the rows of the short one.
  const int heights[2] = {300, 2400};
  for (int i = 0; i < 2; ++i) {
    const std::string input = folder.File("in" + std::to_string(i) + ".tif");
    {
      // Written row by row: the test itself must not hold the roll either.
      StreamingTiffWriter writer(std::make_unique<FileStream>(input, FileOpenMode::CreateReadWrite, 131072), width, 3,
                                 std::nullopt, false);
      std::vector<uint8_t> row(static_cast<size_t>(width) * 6);
      for (int y = 0; y < heights[i]; ++y) {
        // A byte pattern that varies per row, so rows are not all alike.
        for (size_t b = 0; b < row.size(); ++b) row[b] = static_cast<uint8_t>(b * 7 + y);
        writer.WriteRow(row);
      }
      // Finish completes the file and the writer is destroyed at the end of the block, before the
      // correction opens the input.
      writer.Finish();
    }
    ConsoleCapture quiet;
    // Measured from the bytes live after the input was written and the capture created, so only
    // the correction's own allocations raise the peak.
    const int64_t before = HeapMeter::StartPeak();
    ASSERT_TRUE(
        CorrectFromFileStreaming(input, folder.File("out.tif"), width, heights[i], 3, FilmColor::ColorNegative));
    peaks[i] = HeapMeter::Peak() - before;
  }
  // Two batches of rows in and three out (about 4 MiB each) and the level counters of each helper thread.
  EXPECT_LT(peaks[0], 40 << 20);
  // The long roll may use at most 4096 bytes more peak heap than the short one, so buffers must
  // not scale with height.
  EXPECT_LE(peaks[1], peaks[0] + 4096) << "short roll " << peaks[0] << " bytes, long roll " << peaks[1];
}


// The rows are read where the roll's directory puts them; a directory that describes rows the correction would
// misread is refused by name, and nothing is written.
struct LayoutCase {
  const char* name;
  // Changes the builder's default 60x40, 3-sample layout into the one under test.
  void (*prepare)(TestSupport::TiffBuilder& builder);
  // Samples per pixel the correction is told, which can differ from the file's.
  int32_t channels;
  // Reason text expected inside the parentheses of the error message.
  const char* why;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class UnsupportedLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(UnsupportedLayout, IsRefusedWithItsReason) {
  const LayoutCase& c = GetParam();
  TempFolder folder;
  TestSupport::TiffBuilder builder(60, 40, 3);
  c.prepare(builder);
  TestSupport::WriteFile(folder.File("in.tif"), builder.Build());
  ConsoleCapture quiet;
  try {
    CorrectFromFileStreaming(folder.File("in.tif"), folder.File("out.tif"), 60, 40, c.channels,
                             FilmColor::ColorNegative);
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    // The message names the reason and ends with the input path as passed in.
    EXPECT_EQ(std::string(error.what()),
              "Unsupported full roll for colour correction (" + std::string(c.why) + "): " + folder.File("in.tif"));
  }
  // Refusal happens before any output is created.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(folder.File("out.tif"))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsupportedLayout,
    testing::Values(LayoutCase{"SeparatePlanes", [](TestSupport::TiffBuilder& b) { b.planar = true; }, 3,
                               "separate planes"},
                    LayoutCase{"OtherSampleCount", [](TestSupport::TiffBuilder&) {}, 4,
                               "3 samples per pixel, expected 4"},
                    LayoutCase{"Compressed",
                               [](TestSupport::TiffBuilder& b) { b.Set({259, TestSupport::kShort, {5}, "", -1}); }, 3,
                               "compression 5"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// A directory that puts the rows elsewhere than the writers' usual offsets is followed, not guessed past.
TEST(StreamingCorrection, RowsAreReadWhereTheDirectoryPutsThem) {
  TempFolder folder;
  TestSupport::TiffBuilder builder(60, 40, 3);
  // The data offset now comes only from the directory, so a reader that assumed offset 16 would
  // read directory bytes as pixels.
  builder.directoryFirst = true;  // pixel data behind the directory, far from offset 16
  TestSupport::WriteFile(folder.File("moved.tif"), builder.Build());
  // Guards the test's premise: if the builder placed data at 16 anyway, the comparison would prove
  // nothing.
  ASSERT_GT(builder.DataOffset(), 16u);
  // The same samples where the program's writer puts them.
  std::vector<uint16_t> samples(60 * 40 * 3);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      // PatternSample gives the same values the builder wrote into moved.tif.
      for (int c = 0; c < 3; ++c) samples[(static_cast<size_t>(y) * 60 + x) * 3 + c] = TestSupport::PatternSample(x, y, c);
    }
  }
  WriteRoll(folder.File("usual.tif"), samples, 60, 40, 3, false);
  ConsoleCapture quiet;
  // Both runs use FilmColor::BW, so only the row placement differs between them.
  ASSERT_TRUE(CorrectFromFileStreaming(folder.File("moved.tif"), folder.File("a.tif"), 60, 40, 3, FilmColor::BW));
  ASSERT_TRUE(CorrectFromFileStreaming(folder.File("usual.tif"), folder.File("b.tif"), 60, 40, 3, FilmColor::BW));
  // Equal outputs show the moved rows were read from the directory's offset.
  EXPECT_EQ(WrittenSamples(folder.File("a.tif"), 60, 40), WrittenSamples(folder.File("b.tif"), 60, 40));
}

}  // namespace
