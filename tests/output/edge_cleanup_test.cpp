/*
 * Runs EdgeCleanup::CleanupEdges on TIFF full rolls built in both byte orders. It checks the
 * returned leading and trailing row counts, the exact log lines under ConsoleCapture, and sample
 * values read back through the tifffile oracle and ImageMagick. A second table holds files the
 * cleanup must refuse. Each must produce one log line with its reason, or none, and be left
 * byte-identical. The remaining tests cover the big-endian reader's bounds and a missing file.
 * Each test writes into its own TempFolder, so cases share no files.
 */
#include "output/edge_cleanup.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "imaging/tiff_file_writer.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/support/console_capture.h"
#include "tests/support/tiff_fixture.h"

namespace {

using TestSupport::ConsoleCapture;

using namespace TiffTest;

using Pixel = std::array<uint16_t, 4>;  // R, G, B, I
using Picture = std::function<Pixel(uint32_t y, uint32_t x)>;

// A classic single-strip TIFF in either byte order with the pixel data at dataOffset, as the scanner's full rolls
// are laid out (little-endian at 16 from the streaming writer, big-endian at 8 from the vendor's server).
void WriteRoll(const std::string& path, uint32_t width, uint32_t height, int samples, bool bigEndian,
               uint32_t dataOffset, const Picture& picture) {
  TestSupport::TiffBuilder roll(static_cast<int>(width), static_cast<int>(height), samples);
  roll.bigEndian = bigEndian;
  // The 8-byte compact header is used only when the pixels start at offset 8.
  roll.compactHeader = dataOffset == 8;
  // TiffBuilder asks for (x, y, channel), while Picture takes (y, x), so the coordinates are
  // swapped here.
  roll.sample = [&](int x, int y, int c) { return picture(static_cast<uint32_t>(y), static_cast<uint32_t>(x))[static_cast<size_t>(c)]; };
  const std::vector<uint8_t> bytes = roll.Build();
  // Confirms the built file really puts its pixel data at the offset the case names.
  ASSERT_EQ(roll.DataOffset(), dataOffset);
  WriteBytes(path, bytes);
}

Pixel Grey(uint16_t v) { return {v, v, v, 777}; }

struct Check {
  uint32_t y, x;
  int sample;
  uint16_t value;
};

struct CleanCase {
  std::string name;
  uint32_t width, height;
  int samples;
  bool bigEndian;
  uint32_t dataOffset;
  Picture picture;
  // The leading and trailing row counts CleanupEdges returns.
  std::pair<int32_t, int32_t> result;
  std::vector<std::string> log;
  std::vector<Check> checks;  // samples after the cleanup, read by tifffile
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class EdgeCleanupRolls : public ::testing::TestWithParam<CleanCase> {};

TEST_P(EdgeCleanupRolls, RewritesTheBrightEndsTowardTheNearestImageRow) {
  const CleanCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.File("fullroll.tif");
  WriteRoll(path, c.width, c.height, c.samples, c.bigEndian, c.dataOffset, c.picture);
  const std::vector<uint8_t> before = ReadBytes(path);
  std::pair<int32_t, int32_t> result;
  std::vector<std::string> log;
  {
    ConsoleCapture console;
    result = EdgeCleanup::CleanupEdges(path);
    // The capture is read inside its scope, so the log holds everything the cleanup printed.
    log = console.Lines();
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(log, c.log);
  const std::vector<uint8_t> after = ReadBytes(path);
  // The cleanup rewrites in place, so the file size never changes.
  ASSERT_EQ(after.size(), before.size());
  // When no rows were cleaned, the file must not differ in a single byte.
  if (c.result == std::make_pair(0, 0)) {
    EXPECT_EQ(after, before);
  }
  const std::vector<uint8_t> samples = OracleSamples(path);
  for (const Check& check : c.checks) {
    // The oracle returns interleaved little-endian 16-bit samples. Row 113, x 99, sample 0 of a
    // 100-wide RGB roll is at ((113 × 100 + 99) × 3) × 2 = 68,394.
    const size_t at = ((size_t(check.y) * c.width + check.x) * size_t(c.samples) + size_t(check.sample)) * 2;
    EXPECT_EQ(LE16(samples, at), check.value) << "row " << check.y << " x " << check.x << " sample " << check.sample;
  }
}

// Rows 0-119 bare base at 52000, then a balanced image row colour: L = 120, blended in over rows 112-119.
Pixel Leader(uint32_t y, uint32_t) { return y < 120 ? Grey(52000) : Pixel{20000, 18000, 16000, 777}; }
// The blend weight t is the image colour's share. Row 113 has t = 7/8: 7/8 × 20000 + 1/8 × 52000 =
// 24000. Row 119 has t = 1/8: 2500 + 45500 = 48000 in red and 2250 + 45500 = 47750 in green.
const std::vector<Check> kLeaderChecks = {
    {0, 3, 0, 20000},   {111, 50, 1, 18000}, {112, 0, 0, 20000}, {113, 99, 0, 24000},  // t = 1, 1, 7/8
    {119, 7, 0, 48000}, {119, 7, 1, 47750},  {120, 7, 0, 20000}, {599, 7, 2, 16000}};  // t = 1/8, image rows

const std::vector<std::string> kLeaderLog = {
    "[EDGE] Dmin estimate: 52000 (from 5 leader rows)",
    "[EDGE] Leading: rows 0..120 (120 rows), Trailing: rows 600..600 (0 rows)"};

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeCleanupRolls,
    ::testing::Values(
        CleanCase{"LeaderOfStreamedRoll", 100, 600, 3, false, 16, Leader, {120, 0}, kLeaderLog, kLeaderChecks},
        CleanCase{"LeaderOfBigEndianRoll", 100, 600, 3, true, 8, Leader, {120, 0}, kLeaderLog, kLeaderChecks},
        CleanCase{"LeaderAndTrailerOfRgbiRoll", 50, 400, 4, false, 16,
                  [](uint32_t y, uint32_t) {
                    // Ten base rows at 50000 lead and rows 370-399 trail at 45000. Row 9 is 1/8 ×
                    // 12000 + 7/8 × 50000 = 45250. Row 370 is 1/8 × 12000 + 7/8 × 45000 = 40875.
                    // Row 376 green is 7/8 × 10000 + 1/8 × 45000 = 14375, and from row 377 on the
                    // image colour is taken whole. Sample 3 stays 777 throughout.
                    return y < 10 ? Grey(50000) : y >= 370 ? Grey(45000) : Pixel{12000, 10000, 9000, 777};
                  },
                  {10, 30},
                  {"[EDGE] Dmin estimate: 50000 (from 5 leader rows)",
                   "[EDGE] Leading: rows 0..10 (10 rows), Trailing: rows 370..400 (30 rows)"},
                  {{9, 1, 0, 45250}, {2, 1, 0, 12000}, {370, 1, 0, 40875}, {377, 1, 0, 12000}, {376, 1, 1, 14375},
                   {399, 49, 2, 9000}, {399, 49, 3, 777}, {370, 0, 3, 777}}},
        CleanCase{"DimFirstRowsNeedNoCleanup", 40, 300, 3, false, 16,
                  [](uint32_t, uint32_t) { return Pixel{12000, 10000, 9000, 0}; },
                  {0, 0},
                  {"[EDGE] Dmin estimate: 50000 (from 0 leader rows)",
                   "[EDGE] Leading: rows 0..0 (0 rows), Trailing: rows 300..300 (0 rows)", "[EDGE] No cleanup needed"},
                  {}},
        CleanCase{"ColouredBandDoesNotEndTheLeader", 60, 300, 3, false, 16,
                  [](uint32_t y, uint32_t) {
                    // Rows 50-59 are strongly red but still count as leader, giving 60 rows. Row 0
                    // takes the image colour, while row 55 reads back 20000 and 1000 in red and
                    // green.
                    return y < 50 ? Grey(52000) : y < 60 ? Pixel{20000, 1000, 1000, 0} : Pixel{20000, 18000, 16000, 0};
                  },
                  {60, 0},
                  {"[EDGE] Dmin estimate: 52000 (from 5 leader rows)",
                   "[EDGE] Leading: rows 0..60 (60 rows), Trailing: rows 300..300 (0 rows)"},
                  {{0, 0, 0, 20000}, {0, 0, 1, 18000}, {55, 0, 0, 20000}, {55, 0, 1, 1000}}},
        // Width 9: no margin, pixels 0 and 5 are the only ones sampled; they are dark, all others bright.
        CleanCase{"NarrowRollSamplesEveryFifthPixelFromZero", 9, 100, 3, false, 16,
                  [](uint32_t, uint32_t x) { return x % 5 == 0 ? Pixel{1000, 1000, 1000, 0} : Grey(60000); },
                  {0, 0},
                  {"[EDGE] Dmin estimate: 50000 (from 0 leader rows)",
                   "[EDGE] Leading: rows 0..0 (0 rows), Trailing: rows 100..100 (0 rows)", "[EDGE] No cleanup needed"},
                  {}}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return info.param.name; });

TEST(EdgeCleanup, ImageMagickSeesTheBlendedLeader) {
  TempFolder folder;
  const std::string path = folder.File("roll.tif");
  WriteRoll(path, 100, 600, 3, false, 16, Leader);
  ConsoleCapture quiet;
  EdgeCleanup::CleanupEdges(path);
  // Row 119 read by an independent tool gives the same 1/8 blend per channel, including 1/8 ×
  // 16000 + 7/8 × 52000 = 47500 in blue.
  EXPECT_EQ(MagickPixel(path, 40, 119), "(48000,47750,47500)");
  EXPECT_EQ(MagickPixel(path, 40, 20), "(20000,18000,16000)");
}

// Files the cleanup does not understand: each would be rewritten if it were taken for a full roll (they all
// start with 50 bright rows above a balanced image), so byte-identical output shows it left them alone.
struct ForeignCase {
  std::string name;
  // When empty, makeFile writes the file instead.
  std::string python;  // statements that write the file at `path` from the array `a`; empty: see makeFile
  std::function<void(const std::string&)> makeFile;
  // The text expected inside "Not cleaned (…)"; empty means the cleanup must log nothing.
  std::string reason;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class EdgeCleanupForeignFiles : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(EdgeCleanupForeignFiles, AreLoggedAndLeftByteIdentical) {
  const ForeignCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.File("foreign.tif");
  if (c.makeFile) {
    c.makeFile(path);
  } else {
    // The array is 300 rows by 64 pixels by 3 samples at 20000, with the first 50 rows at 52000,
    // matching Bright50.
    const std::string script = "import numpy, tifffile\npath = " + Quote(path) +
                               "\na = numpy.full((300, 64, 3), 20000, numpy.uint16)\na[:50] = 52000\n" + c.python;
    const CommandResult made = RunCommand("/usr/bin/python3 -c " + Quote(script));
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  const std::vector<uint8_t> before = ReadBytes(path);
  std::vector<std::string> log;
  {
    ConsoleCapture console;
    // Every foreign file must report no leading or trailing rows.
    EXPECT_EQ(EdgeCleanup::CleanupEdges(path), std::make_pair(0, 0));
    log = console.Lines();
  }
  EXPECT_EQ(ReadBytes(path), before);
  // A case with no reason must produce no log line at all.
  if (c.reason.empty()) {
    EXPECT_TRUE(log.empty());
  } else {
    EXPECT_EQ(log, std::vector<std::string>({"[EDGE] Not cleaned (" + c.reason + "): " + path}));
  }
}

// The same picture as the Python script builds, for the cases written with TiffBuilder.
Pixel Bright50(uint32_t y, uint32_t) { return y < 50 ? Grey(52000) : Pixel{20000, 20000, 20000, 0}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeCleanupForeignFiles,
    ::testing::Values(
        ForeignCase{"BigTiff", "tifffile.imwrite(path, a, bigtiff=True, photometric='rgb')", nullptr,
                    "not a classic TIFF"},
        ForeignCase{"EightBitSamples", "tifffile.imwrite(path, (a >> 8).astype(numpy.uint8), photometric='rgb')",
                    nullptr, "samples are not 16-bit"},
        ForeignCase{"PlanarSamples", "tifffile.imwrite(path, a.transpose(2, 0, 1).copy(), photometric='rgb', "
                    "planarconfig='separate')", nullptr, "samples are not interleaved"},
        ForeignCase{"OneSample", "tifffile.imwrite(path, a[:, :, 0].copy(), photometric='minisblack')", nullptr,
                    "fewer than 3 samples per pixel"},
        ForeignCase{"SeveralStrips", "tifffile.imwrite(path, a, photometric='rgb', rowsperstrip=64)", nullptr,
                    "more than one strip"},
        ForeignCase{"Deflate", "",
                    [](const std::string& path) {
                      std::vector<uint16_t> planes(64 * 300 * 3, 20000);
                      std::fill(planes.begin(), planes.begin() + 64 * 50, uint16_t{52000});
                      std::ostringstream memory;
                      // Writes through the program's own TIFF writer into memory, with the
                      // settings this case needs to give a compressed file.
                      TiffFileWriter::Write(memory, planes.data(), 64, 300, false, 3, false, false, 0, std::nullopt,
                                            true);
                      const std::string bytes = memory.str();
                      WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
                    },
                    "compressed"},
        ForeignCase{"TruncatedPixelData", "",
                    [](const std::string& path) {
                      WriteRoll(path, 64, 300, 3, false, 16, Bright50);
                      // Point the directory's strip at data that would run past the end of the file.
                      std::vector<uint8_t> bytes = ReadBytes(path);
                      // Bytes 4-7 of a little-endian classic header hold the first directory's
                      // offset.
                      const size_t directory = LE32(bytes, 4);
                      // The directory starts with a 2-byte entry count and then 12-byte entries.
                      // This is the sixth entry, and its value field begins 8 bytes into it.
                      const size_t stripEntry = directory + 2 + 5 * 12;
                      // Little-endian 0x00, 0x10 is 0x1000 = 4096. Adding 64 × 300 × 3 × 2 =
                      // 115,200 bytes of pixels runs past the end of the file.
                      bytes[stripEntry + 8] = 0x00, bytes[stripEntry + 9] = 0x10;  // offset 4096
                      WriteBytes(path, bytes);
                    },
                    "pixel data beyond the end of the file"},
        ForeignCase{"NotATiff", "",
                    [](const std::string& path) {
                      // The file starts with a JPEG start-of-image and JFIF marker instead of a
                      // TIFF byte-order mark.
                      WriteBytes(path, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1});
                    },
                    "not a classic TIFF"},
        // Pixels guessed at offset 8 without StripOffsets, or inside the header, would be rewritten as noise.
        ForeignCase{"NoStripOffsets", "",
                    [](const std::string& path) {
                      TestSupport::TiffBuilder roll(64, 300, 3);
                      roll.compactHeader = true;
                      // Tags 273 and 279 are StripOffsets and StripByteCounts, so the file has
                      // neither.
                      roll.Remove(273);
                      roll.Remove(279);
                      WriteBytes(path, roll.Build());
                    },
                    "no strip offsets"},
        ForeignCase{"StripOffsetsIntoTheHeader", "",
                    [](const std::string& path) {
                      TestSupport::TiffBuilder roll(64, 300, 3);
                      // An offset of 4 points the pixels into the 8-byte header.
                      roll.Set({273, TestSupport::kLong, {4}, "", -1});
                      WriteBytes(path, roll.Build());
                    },
                    "pixel data inside the header"},
        ForeignCase{"ZeroWidthIsSilent", "",
                    [](const std::string& path) { WriteRoll(path, 0, 300, 3, false, 16, Bright50); }, ""}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

TEST(EdgeCleanup, ReadUInt32BigEndian) {
  // Five bytes allow 4-byte reads at offsets 0 and 1 only.
  const std::vector<uint8_t> bytes = {0x61, 0x63, 0x73, 0x70, 0x12};
  EXPECT_EQ(EdgeCleanup::ReadUInt32BigEndian(bytes, 0), 0x61637370u);  // "acsp"
  EXPECT_EQ(EdgeCleanup::ReadUInt32BigEndian(bytes, 1), 0x63737012u);
  // Offset 2 needs bytes 2-5, one past the end.
  EXPECT_THROW(EdgeCleanup::ReadUInt32BigEndian(bytes, 2), std::out_of_range);
  // SIZE_MAX must be refused and not wrap around to a small offset.
  EXPECT_THROW(EdgeCleanup::ReadUInt32BigEndian(bytes, SIZE_MAX), std::out_of_range);
}

TEST(EdgeCleanup, MissingFileIsAnError) {
  TempFolder folder;
  // A missing file is thrown as an error, unlike foreign files, which return {0, 0}.
  EXPECT_THROW(EdgeCleanup::CleanupEdges(folder.File("none.tif")), std::runtime_error);
}

}  // namespace
