// Recovery of a killed scan: full-roll files that the streaming writer left without a directory are finished with
// every whole row on disk; a file that cannot be judged stays byte for byte as it was.
#include "app/crash_recovery.h"

#include <gtest/gtest.h>

#include "app/scan_sidecar.h"
#include "base/file_stream.h"
#include "imaging/streaming_correction.h"
#include "imaging/streaming_tiff_writer.h"
#include "tests/app/recorder_test_support.h"
#include "tests/imaging/tiff_test_support.h"

namespace RecorderTest {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 40;
constexpr int32_t kLines = 50;
const std::string kStamp = "2026-03-14-091502";

struct KilledCase {
  const char* name;
  int64_t rgbiBytes;        // bytes of pixel data left on disk; -1: no RGBI file
  int64_t rgbBytes;         // the same for the RGB file
  const char* sidecar;      // "": the recorder's start sidecar; "none": no sidecar; otherwise its text
  int32_t rgbiRows;         // rows expected once finished; -1: left untouched
  int32_t rgbRows;
  const char* leftBecause;  // part of the log line of an untouched file
  // The recorder's start sidecar of a scan whose CCD window was this wide (0: kWidth); its lines were doubled
  // ("--2x") when it is half of kWidth.
  int32_t ccdWidth = 0;
  bool restartDoubled = false;  // the restart that recovers runs with doubled output
};

void PrintTo(const KilledCase& c, std::ostream* out) { *out << c.name; }

constexpr int64_t kRgbiRow = kWidth * 8;
constexpr int64_t kRgbRow = kWidth * 6;

const KilledCase kCases[] = {
    {"CutInsideARow", 37 * kRgbiRow + 100, 35 * kRgbRow + 7, "", 37, 35, ""},
    {"CutBetweenRows", 20 * kRgbiRow, 20 * kRgbRow, "", 20, 20, ""},
    {"WholeRollOnDisk", kLines * kRgbiRow, kLines * kRgbRow, "", kLines, kLines, ""},
    {"RgbOnly", -1, 12 * kRgbRow + 1, "", -1, 12, ""},
    {"NoWholeRgbRow", 3 * kRgbiRow, 10, "", 3, -1, "no whole line"},
    {"NoSidecar", 5 * kRgbiRow, 5 * kRgbRow, "none", -1, -1, "no sidecar"},
    {"WidthAsText", 5 * kRgbiRow, 5 * kRgbRow,
     "{\"ccd_width\": 40, \"line_width\": \"40\", \"pixel_format\": \"InterleavedRGBI_16\"}", -1, -1, "line_width"},
    {"WidthTwoToThe61", 5 * kRgbiRow, 5 * kRgbRow,
     "{\"ccd_width\": 40, \"line_width\": 2305843009213693952, \"pixel_format\": \"InterleavedRGBI_16\"}", -1, -1,
     "line_width"},
    // The width of the lines is what the scan recorded, whatever the restart's "--2x".
    {"RecordedDoubledRestartedPlain", 20 * kRgbiRow + 3, 20 * kRgbRow, "", 20, 20, "", kWidth / 2, false},
    {"RecordedPlainRestartedDoubled", 20 * kRgbiRow, 20 * kRgbRow + 5, "", 20, 20, "", kWidth, true},
    // A sidecar of an earlier build does not say whether RGBI lines were doubled: nothing is guessed.
    {"SidecarWithoutLineWidth", 5 * kRgbiRow, 5 * kRgbRow,
     "{\"ccd_width\": 40, \"pixel_format\": \"InterleavedRGBI_16\"}", -1, -1, "\"line_width\""},
    {"SidecarWithoutLineWidthRestartedDoubled", 5 * kRgbiRow, 5 * kRgbRow,
     "{\"ccd_width\": 20, \"pixel_format\": \"InterleavedRGBI_16\"}", -1, -1, "--2x", 0, true},
    {"UnknownPixelFormat", 5 * kRgbiRow, 5 * kRgbRow, "{\"ccd_width\": 40, \"pixel_format\": \"Other\"}", -1, -1,
     "pixel_format"},
    // Planar lines have no infrared: an RGBI file beside them is none the recorder wrote.
    {"RgbiOfPlanarScan", 5 * kRgbiRow, 5 * kRgbRow, "{\"ccd_width\": 40, \"pixel_format\": \"PlanarRGB_16\"}", -1, 5,
     "not recorded"},
};

class KilledScanTest : public RecorderTestBase, public ::testing::WithParamInterface<KilledCase> {
 protected:
  std::string Path(const std::string& file) const { return ScanFile(kStamp, file); }

  // The files a scan of kLines lines writes, cut where the kill left them: the writer's own bytes, truncated.
  void WriteKilledScan(const KilledCase& c) {
    const std::string folder = PathToUtf8(PathFromUtf8(output) / PathFromUtf8(kStamp));
    fs::create_directories(PathFromUtf8(folder));
    auto writers = StreamingTiffWriter::CreateDualWriters(folder, kStamp, kWidth, FullRollMetadata());
    for (int32_t i = 0; i < kLines; ++i) {
      lines.push_back(FilmLine(kWidth, static_cast<uint16_t>(i * 3)));
      StreamingTiffWriter::WriteRgbiRowToBoth(*writers.first, *writers.second, lines.back(), kWidth);
    }
    writers.first->Dispose();
    writers.second->Dispose();
    const auto cut = [](const std::string& path, int64_t bytes) {
      if (bytes < 0) {
        fs::remove(PathFromUtf8(path));
      } else {
        fs::resize_file(PathFromUtf8(path), static_cast<uintmax_t>(16 + bytes));
      }
    };
    cut(Path("fullroll-" + kStamp + "-rgbi.tif"), c.rgbiBytes);
    cut(Path("fullroll-" + kStamp + ".tif"), c.rgbBytes);
    const std::string sidecar = Path("fullroll-" + kStamp + ".json");
    PakonScan::ScanDescription scan{"ReplayDriver", ScanPixelFormat::InterleavedRGBI_16, kWidth, 1, kWidth};
    if (c.ccdWidth != 0) scan.ccdWidth = c.ccdWidth;
    const std::string text = std::string(c.sidecar).empty() ? PakonScan::SidecarJson(kStamp, 0, scan) : c.sidecar;
    if (std::string(c.sidecar) != "none") WriteFileBytes(sidecar, text.data(), text.size());
  }

  static ImageMetadata FullRollMetadata() {
    ImageMetadata metadata;
    metadata.ImageDescription = "Pakon F135 scan";
    return metadata;
  }

  // The first `rows` lines as the file's samples hold them.
  std::vector<uint8_t> Expected(int32_t rows, int32_t samples) const {
    std::vector<uint8_t> pixels;
    for (int32_t i = 0; i < rows; ++i) {
      const std::vector<uint8_t>& line = lines[static_cast<size_t>(i)];
      if (samples == 4) {
        pixels.insert(pixels.end(), line.begin(), line.end());
      } else {
        for (int32_t p = 0; p < kWidth; ++p) {
          pixels.insert(pixels.end(), line.begin() + p * 8, line.begin() + p * 8 + 6);
        }
      }
    }
    return pixels;
  }

  std::vector<std::vector<uint8_t>> lines;
};

TEST_P(KilledScanTest, WholeRowsOnDiskBecomeAReadableRollAndWhatCannotBeJudgedStays) {
  const KilledCase& c = GetParam();
  WriteKilledScan(c);
  struct Target {
    std::string path;
    int64_t bytes;
    int32_t rows;
    int32_t samples;
  };
  const Target targets[] = {{Path("fullroll-" + kStamp + "-rgbi.tif"), c.rgbiBytes, c.rgbiRows, 4},
                            {Path("fullroll-" + kStamp + ".tif"), c.rgbBytes, c.rgbRows, 3}};
  std::vector<std::vector<uint8_t>> before;
  for (const Target& t : targets) before.push_back(t.bytes < 0 ? std::vector<uint8_t>{} : ReadFileBytes(t.path));
  const std::string sidecarBefore =
      std::string(c.sidecar) == "none" ? "" : ReadFileText(Path("fullroll-" + kStamp + ".json"));

  CcdPipeline::SetDoubledOutput(c.restartDoubled);
  PakonScan::RecoverUnfinishedScans();

  for (size_t i = 0; i < 2; ++i) {
    const Target& t = targets[i];
    if (t.bytes < 0) continue;
    if (t.rows < 0) {
      EXPECT_TRUE(ReadFileBytes(t.path) == before[i]) << t.path;
      EXPECT_EQ(console.CountStartingWith("[RECOVERY] Unfinished full roll left as it is: " + t.path + ": "), 1u)
          << console.All();
      continue;
    }
    // libtiff's own tools read the finished file; then our reader checks every sample.
    const std::string info = TiffTest::TiffInfo(t.path);
    EXPECT_NE(info.find("Image Width: " + std::to_string(kWidth) + " Image Length: " + std::to_string(t.rows)),
              std::string::npos)
        << info;
    EXPECT_NE(TiffTest::TiffDump(t.path).find("Magic: 0x4949"), std::string::npos);
    const FullRoll roll = ReadFullRoll(t.path);
    EXPECT_EQ(roll.rows, t.rows);
    EXPECT_EQ(roll.samples, t.samples);
    EXPECT_EQ(roll.description, "Pakon F135 scan (recovered)");
    EXPECT_TRUE(roll.pixels == Expected(t.rows, t.samples)) << t.path;
    // Nothing on disk was overwritten but the header area: the cut row is still there behind the image.
    const std::vector<uint8_t> after = ReadFileBytes(t.path);
    ASSERT_GE(after.size(), before[i].size());
    EXPECT_TRUE(std::equal(before[i].begin() + 16, before[i].end(), after.begin() + 16)) << t.path;
    EXPECT_TRUE(console.Contains("[RECOVERY] Finished " + t.path + ": " + std::to_string(t.rows) + " lines of " +
                                 std::to_string(kWidth) + " pixels (" +
                                 std::to_string((t.bytes) % (kWidth * t.samples * 2)) +
                                 " bytes of a cut line left behind them)"))
        << console.All();
  }
  for (const std::string& line : console.Lines()) {
    if (line.rfind("[RECOVERY] Unfinished full roll left as it is: ", 0) == 0) {
      EXPECT_NE(line.find(c.leftBecause), std::string::npos) << line;
    }
  }

  const bool anyFinished = c.rgbiRows >= 0 || c.rgbRows >= 0;
  if (std::string(c.sidecar) == "none") return;
  const std::string sidecar = ReadFileText(Path("fullroll-" + kStamp + ".json"));
  if (!anyFinished || !std::string(c.sidecar).empty()) {
    EXPECT_EQ(sidecar, sidecarBefore);
    return;
  }
  const nlohmann::json json = nlohmann::json::parse(sidecar);
  EXPECT_EQ(json["scan_lines"], c.rgbRows >= 0 ? c.rgbRows : c.rgbiRows);
  EXPECT_EQ(json["partial"], true);
  EXPECT_EQ(json["recovered"], true);
  EXPECT_EQ(json["ccd_width"], c.ccdWidth != 0 ? c.ccdWidth : kWidth);
  EXPECT_EQ(json.value("line_width", -1), kWidth);
  // A second start finds nothing more to do and changes nothing.
  const std::vector<uint8_t> rgb = ReadFileBytes(targets[1].path);
  console.Clear();
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(ReadFileBytes(targets[1].path) == rgb);
  EXPECT_EQ(ReadFileText(Path("fullroll-" + kStamp + ".json")), sidecar);
  EXPECT_EQ(console.CountStartingWith("[RECOVERY] Finished "), 0u) << console.All();
  EXPECT_EQ(console.CountStartingWith("[RECOVERY] Recovered "), 0u) << console.All();
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledScanTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KilledCase>& info) { return info.param.name; });

// The header area a kill leaves: "II", 42 and zeros where the directory's offset goes.
std::vector<uint8_t> Unfinished(const std::vector<uint8_t>& pixels, size_t bytes) {
  std::vector<uint8_t> file(16, 0);
  file[0] = file[1] = 'I';
  file[2] = 42;
  file.insert(file.end(), pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(bytes));
  return file;
}

// The developer mode's raw-readout file has no recorded layout: it stays as it is, and the log says so, as for
// every other file the recovery does not finish.
TEST_F(RecorderTestBase, AnUnfinishedRawReadoutFileIsLeftWithALogLine) {
  const std::string folder = PathToUtf8(PathFromUtf8(output) / PathFromUtf8(kStamp));
  fs::create_directories(PathFromUtf8(folder));
  const std::string raw = ScanFile(kStamp, "fullroll-rgbi-" + kStamp + ".tif");
  const std::vector<uint8_t> bytes = Unfinished(std::vector<uint8_t>(5000, 9), 4321);
  WriteFileBytes(raw, bytes.data(), bytes.size());
  const std::string sidecar = PakonScan::SidecarJson(
      kStamp, 0, PakonScan::ScanDescription{"ReplayDriver", ScanPixelFormat::InterleavedRGBI_16, kWidth, 1, kWidth});
  WriteFileBytes(ScanFile(kStamp, "fullroll-" + kStamp + ".json"), sidecar.data(), sidecar.size());
  PakonScan::RecoverUnfinishedScans();
  EXPECT_TRUE(ReadFileBytes(raw) == bytes);
  EXPECT_EQ(console.CountStartingWith("[RECOVERY] Unfinished full roll left as it is: " + raw +
                                      ": its line layout is not recorded"),
            1u)
      << console.All();
  EXPECT_EQ(ReadFileText(ScanFile(kStamp, "fullroll-" + kStamp + ".json")), sidecar);
}

struct CorrectedCase {
  const char* name;
  int32_t partialRows;    // rows of the positive left under its partial name (and a few bytes more); -1: none
  int32_t finalRows;      // the same under the final name, as earlier builds left it; -1: none
  const char* sidecar;    // "": the recorder's start sidecar; "none": none; otherwise its text
  bool rgb;               // the scan's RGB full roll is there
  const char* leftBecause;  // "": redone; otherwise part of the log line of a positive left as it is
};

void PrintTo(const CorrectedCase& c, std::ostream* out) { *out << c.name; }

const CorrectedCase kCorrectedCases[] = {
    {"PartialLeftByTheCompletion", 35, -1, "", true, ""},
    {"UnfinishedUnderTheFinalName", -1, 35, "", true, ""},
    {"PartialAndUnfinishedFinal", 20, 35, "", true, ""},
    {"PartialWithNothingWritten", 0, -1, "", true, ""},
    {"NoRgbRoll", 35, -1, "", false, "RGB full roll"},
    {"NoSidecar", 35, -1, "none", true, "sidecar"},
    {"UnknownFilmType", 35, -1, "{\"film_color\": \"Sepia\", \"scan_lines\": 0}", true, "film_color"},
};

class CorrectedPositiveTest : public RecorderTestBase, public ::testing::WithParamInterface<CorrectedCase> {};

// The program ended while the completion wrote the corrected positive: the next start makes it again, whole, from the
// RGB full roll it derives from, byte for byte what the completion would have written, and the sidecar, still in its
// start form, then counts the roll's lines. A positive that cannot be made again stays as it is with the reason.
TEST_P(CorrectedPositiveTest, AnUnfinishedPositiveIsRedoneFromTheRgbRollOrLeftWithTheReason) {
  const CorrectedCase& c = GetParam();
  constexpr int32_t kRows = 300;
  fs::create_directories(PathFromUtf8(output) / PathFromUtf8(kStamp));
  const std::string rgb = ScanFile(kStamp, "fullroll-" + kStamp + ".tif");
  const std::string corrected = ScanFile(kStamp, "fullroll-" + kStamp + "-corrected.tif");
  const std::string partial = corrected + ".partial";
  {
    ImageMetadata metadata;
    metadata.ImageDescription = "Pakon F135 scan";
    StreamingTiffWriter writer(std::make_unique<FileStream>(rgb, FileOpenMode::CreateReadWrite, 65536), kWidth, 3,
                               metadata, false);
    for (int32_t i = 0; i < kRows; ++i) {
      StreamingTiffWriter::WriteRgbiRowAsRgb(
          writer, kWidth,
          Line(kWidth, static_cast<uint16_t>(9000 + 97 * i), static_cast<uint16_t>(7000 + 61 * (i % 50)),
               static_cast<uint16_t>(5000 + 13 * (i % 170)), static_cast<uint16_t>(i)));
    }
    writer.Finish();
    writer.Dispose();
  }
  // What the completion writes from this roll, at this clock.
  const std::string oracle = folder.File("oracle.tif");
  ASSERT_TRUE(ColorCorrection::CorrectFromFileStreaming(rgb, oracle, kWidth, kRows, 3, FilmColor::ColorReversal));
  const std::vector<uint8_t> whole = ReadFileBytes(oracle);
  const std::vector<uint8_t> pixels = ReadFullRoll(oracle).pixels;
  const auto plant = [&](const std::string& path, int32_t rows) {
    if (rows < 0) return;
    const std::vector<uint8_t> bytes = Unfinished(pixels, static_cast<size_t>(rows) * kWidth * 6 + (rows > 0 ? 5 : 0));
    WriteFileBytes(path, bytes.data(), bytes.size());
  };
  plant(partial, c.partialRows);
  plant(corrected, c.finalRows);
  if (!c.rgb) fs::remove(PathFromUtf8(rgb));
  const std::string sidecarPath = ScanFile(kStamp, "fullroll-" + kStamp + ".json");
  PakonScan::ScanDescription scan{"ReplayDriver", ScanPixelFormat::InterleavedRGBI_16, kWidth, 2, kWidth};
  const std::string sidecar = std::string(c.sidecar).empty() ? PakonScan::SidecarJson(kStamp, 0, scan) : c.sidecar;
  if (std::string(c.sidecar) != "none") WriteFileBytes(sidecarPath, sidecar.data(), sidecar.size());
  const auto bytesOf = [](const std::string& path) {
    std::error_code e;
    return fs::exists(PathFromUtf8(path), e) ? ReadFileBytes(path) : std::vector<uint8_t>{};
  };
  const std::vector<uint8_t> partialBefore = bytesOf(partial);
  const std::vector<uint8_t> finalBefore = bytesOf(corrected);

  PakonScan::RecoverUnfinishedScans();

  if (std::string(c.leftBecause).empty()) {
    EXPECT_TRUE(ReadFileBytes(corrected) == whole);
    EXPECT_NE(TiffTest::TiffInfo(corrected).find("Image Width: " + std::to_string(kWidth) +
                                                 " Image Length: " + std::to_string(kRows)),
              std::string::npos);
    EXPECT_FALSE(fs::exists(PathFromUtf8(partial)));
    EXPECT_TRUE(console.Contains("[RECOVERY] Corrected positive redone: " + corrected + ": " +
                                 std::to_string(kRows) + " lines of " + std::to_string(kWidth) + " pixels"))
        << console.All();
    EXPECT_TRUE(console.Contains("[RECOVERY] Redoing the corrected positive " + corrected + " from " + rgb +
                                 " (film type ColorReversal from " + sidecarPath + ")"))
        << console.All();
    const nlohmann::json json = nlohmann::json::parse(ReadFileText(sidecarPath));
    EXPECT_EQ(json["scan_lines"], kRows);
    EXPECT_EQ(json["partial"], false);
    EXPECT_EQ(json.value("recovered", false), true);
    EXPECT_EQ(json.value("line_width", -1), kWidth);
    // A second start finds nothing to do.
    console.Clear();
    PakonScan::RecoverUnfinishedScans();
    EXPECT_TRUE(ReadFileBytes(corrected) == whole);
    EXPECT_EQ(console.CountStartingWith("[RECOVERY] "), 0u) << console.All();
    return;
  }
  EXPECT_TRUE(bytesOf(partial) == partialBefore);
  EXPECT_TRUE(bytesOf(corrected) == finalBefore);
  const std::string start = "[RECOVERY] Unfinished corrected positive left as it is: " + partial + ": ";
  ASSERT_EQ(console.CountStartingWith(start), 1u) << console.All();
  for (const std::string& line : console.Lines()) {
    if (line.rfind(start, 0) == 0) {
      EXPECT_NE(line.find(c.leftBecause), std::string::npos) << line;
    }
  }
  if (std::string(c.sidecar) != "none") {
    EXPECT_EQ(ReadFileText(sidecarPath), sidecar);
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, CorrectedPositiveTest, ::testing::ValuesIn(kCorrectedCases),
                         [](const ::testing::TestParamInfo<CorrectedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace RecorderTest
