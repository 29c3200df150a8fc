// The scan-line recorder: the film and end-of-strip rules, the look-back ring, the writers chosen by the switches,
// and what reaches the full-roll files and the sidecar.
#include "app/scan_line_recorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>

#include "tests/app/recorder_test_support.h"

namespace RecorderTest {
namespace {

using PakonScan::IsAirLine;
using PakonScan::IsDarkLine;

// The whole-file steps of the completion left out, so that the files hold exactly the recorded lines.
constexpr PakonScan::CompletionSteps kNoFileSteps{
    [](const std::string&) { return std::pair<int32_t, int32_t>(0, 0); },
    [](const std::string&, const std::string&, int32_t, int32_t, int32_t, FilmColor) { return false; }};

class ScanLineRecorderTest : public RecorderTestBase {
 protected:
  void SetUp() override {
    RecorderTestBase::SetUp();
    PakonScan::SetCompletionStepsForTest(&kNoFileSteps);
  }
  void TearDown() override {
    PakonScan::SetCompletionStepsForTest(nullptr);
    RecorderTestBase::TearDown();
  }

  // Feeds the line and remembers it as expected in the files when `film` says so.
  void Put(IScannerDriver& driver, const std::vector<uint8_t>& line, bool written) {
    Feed(driver, line);
    if (written) expected.push_back(line);
  }
  void Complete(IScannerDriver& driver) { Raise(driver, Event(FilmEventType::ScanComplete)); }

  nlohmann::json Sidecar(const std::string& stamp) const {
    return nlohmann::json::parse(ReadFileText(ScanFile(stamp, "fullroll-" + stamp + ".json")));
  }

  std::vector<std::vector<uint8_t>> expected;
};

// A line of `pixels` pixels whose every R, G, B sample is `level`, with one sample of one pixel changed.
std::vector<uint8_t> LevelLine(int32_t pixels, uint16_t level, int32_t pixel = -1, int channel = 0,
                               uint16_t other = 0) {
  std::vector<uint8_t> line = Line(pixels, level, level, level);
  if (pixel >= 0) StoreU16LE(line.data() + 8 * static_cast<size_t>(pixel) + 2 * channel, other);
  return line;
}

TEST(ScanLineTests, ThresholdsAreExact) {
  struct Case {
    const char* what;
    std::vector<uint8_t> line;
    int32_t width;
    bool air;
    bool dark;
  };
  const Case cases[] = {
      {"all 40000", LevelLine(2000, 40000), 2000, true, false},
      {"one sampled G at 39999", LevelLine(2000, 40000, 800, 1, 39999), 2000, false, false},
      {"one sampled B at 39999", LevelLine(2000, 40000, 1600, 2, 39999), 2000, false, false},
      {"infrared is not looked at", LevelLine(2000, 40000, 400, 3, 0), 2000, true, false},
      {"pixel 0 is never sampled", LevelLine(2000, 40000, 0, 0, 0), 2000, true, false},
      {"a pixel between the points", LevelLine(2000, 40000, 401, 0, 0), 2000, true, false},
      {"all 100", LevelLine(2000, 100), 2000, false, true},
      {"one sampled R at 101", LevelLine(2000, 100, 1900, 0, 101), 2000, false, false},
      {"one sampled G at 101", LevelLine(2000, 100, 100, 1, 101), 2000, false, false},
      {"a pixel between the dark points", LevelLine(2000, 100, 150, 0, 65535), 2000, false, true},
      {"9 pixels are never air", LevelLine(9, 60000), 9, false, false},
      {"10 pixels can be air", LevelLine(10, 60000), 10, true, false},
      {"19 pixels are never dark", LevelLine(19, 0), 19, false, false},
      {"20 pixels can be dark", LevelLine(20, 0), 20, false, true},
      {"empty line", {}, 2000, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAirLine(c.line, c.width), c.air) << c.what;
    EXPECT_EQ(IsDarkLine(c.line, c.width), c.dark) << c.what;
  }
}

// The rules written out plainly: the sample points k x (n / parts) for k >= 1 and below n, the first three samples
// of each, with b = max(6, length / width) bytes a pixel.
bool Reference(const std::vector<uint8_t>& line, int32_t width, size_t minPixels, size_t parts,
               const std::function<bool(uint16_t)>& test) {
  const size_t b = std::max<size_t>(6, line.size() / static_cast<size_t>(width));
  const size_t n = line.size() / b;
  if (n < minPixels) return false;
  std::vector<size_t> points;
  for (size_t k = 1; k * (n / parts) < n; ++k) points.push_back(k * (n / parts));
  for (size_t p : points) {
    for (size_t c = 0; c < 3; ++c) {
      const uint16_t v = static_cast<uint16_t>(line[b * p + 2 * c] | (line[b * p + 2 * c + 1] << 8));
      if (!test(v)) return false;
    }
  }
  return true;
}

TEST(ScanLineTests, AgreesWithAPlainReferenceOnRandomLines) {
  std::mt19937 random(17);
  int air = 0;
  int dark = 0;
  for (int i = 0; i < 4000; ++i) {
    // Widths and lengths of every kind (6- and 8-byte pixels, short and odd lengths), levels near both limits.
    const int32_t width = std::uniform_int_distribution<int32_t>(1, 2100)(random);
    const int bytes = std::uniform_int_distribution<int>(0, 1)(random) != 0 ? 8 : 6;
    const size_t length = static_cast<size_t>(width) * bytes + std::uniform_int_distribution<int>(-7, 7)(random) * (i % 3);
    std::vector<uint8_t> line(std::min<size_t>(length, 20000));
    const bool high = i % 2 == 0;
    std::uniform_int_distribution<int> level(high ? 39990 : 90, high ? 65535 : 110);
    const int rare = std::uniform_int_distribution<int>(0, 4)(random);
    for (size_t p = 0; p + 1 < line.size(); p += 2) {
      // Most samples on the far side of the limit, a few on the near side.
      const int v = std::uniform_int_distribution<int>(0, 400)(random) < rare ? (high ? 39999 : 101) : level(random);
      const uint16_t s = static_cast<uint16_t>(high ? std::max(v, rare == 0 ? 40000 : 0) : std::min(v, rare == 0 ? 100 : 65535));
      line[p] = static_cast<uint8_t>(s);
      line[p + 1] = static_cast<uint8_t>(s >> 8);
    }
    const bool refAir = Reference(line, width, 10, 5, [](uint16_t v) { return v >= 40000; });
    const bool refDark = Reference(line, width, 20, 20, [](uint16_t v) { return v <= 100; });
    ASSERT_EQ(IsAirLine(line, width), refAir) << "case " << i << " width " << width << " length " << line.size();
    ASSERT_EQ(IsDarkLine(line, width), refDark) << "case " << i << " width " << width << " length " << line.size();
    air += refAir;
    dark += refDark;
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(air, 200);
  EXPECT_GT(dark, 200);
  EXPECT_LT(air, 1900);
  EXPECT_LT(dark, 1900);
}

TEST_F(ScanLineRecorderTest, RecordsTheLookBackFilmAndHeldAirUntilThreeAirLinesEndTheStrip) {
  NamedDriver driver("ReplayDriver", 64);
  const std::string stamp = Stamp();
  // 130 lines before the film: the ring keeps the last 100, two of which are air and are skipped.
  for (uint16_t i = 0; i < 130; ++i) {
    const bool air = i == 50 || i == 51 || i == 3;
    Put(driver, air ? AirLine(64, i) : FilmLine(64, i), i >= 30 && !air);
  }
  Raise(driver, Event(FilmEventType::FilmDetected, 31000, 30000));
  EXPECT_TRUE(console.Contains("[PakonScan] Film detected: brightness=31000, threshold=30000"));
  EXPECT_TRUE(console.Contains("[PakonScan] Lookback: flushed 98 film lines (skipped 2 air)"));
  EXPECT_EQ(host.filmDataArrived, 1);
  EXPECT_EQ(host.filmMessageCleared, 1);
  for (uint16_t i = 0; i < 10; ++i) Put(driver, FilmLine(64, 1000 + i), true);
  // One and two bright lines inside the film are written before the next film line.
  Put(driver, AirLine(64, 2000), true);
  Put(driver, FilmLine(64, 2001), true);
  Put(driver, AirLine(64, 2002), true);
  Put(driver, AirLine(64, 2003), true);
  Put(driver, FilmLine(64, 2004), true);
  // Three air lines end the strip: none of them, and nothing after them, is written.
  for (uint16_t i = 0; i < 3; ++i) Put(driver, AirLine(64, 3000 + i), false);
  for (uint16_t i = 0; i < 5; ++i) Put(driver, FilmLine(64, 4000 + i), false);
  const size_t rows = expected.size();
  EXPECT_TRUE(console.Contains("[PakonScan] Air detected, " + std::to_string(rows) + " lines written (3 air discarded)"));
  Complete(driver);

  const FullRoll rgbi = ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + "-rgbi.tif"));
  const FullRoll rgb = ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + ".tif"));
  EXPECT_EQ(rgbi.width, 64);
  EXPECT_EQ(rgbi.samples, 4);
  EXPECT_EQ(rgb.samples, 3);
  EXPECT_EQ(rgbi.rows, static_cast<int>(rows));
  EXPECT_EQ(rgb.rows, static_cast<int>(rows));
  EXPECT_TRUE(rgbi.pixels == Concat(expected));
  EXPECT_TRUE(rgb.pixels == RgbOf(expected));
  EXPECT_EQ(rgb.description, "Pakon F135 scan");

  const nlohmann::json sidecar = Sidecar(stamp);
  EXPECT_EQ(sidecar["scan_lines"], rows);
  EXPECT_EQ(sidecar["timestamp"], stamp);
  EXPECT_EQ(sidecar["driver_type"], "ReplayDriver");
  EXPECT_EQ(sidecar["channels"], 4);
  EXPECT_EQ(sidecar["partial"], false);
  EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_FULLROLL_STEP, 0, 0},
                                                   {PakonScan::WM_FULLROLL_STEP, 1, 0},
                                                   {PakonScan::WM_FULLROLL_STEP, 2, 0},
                                                   {PakonScan::WM_FULLROLL_DONE, 0, 0},
                                                   {PakonScan::WM_SAVE_DONE, 1, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_TRUE(host.framesPending);
  EXPECT_EQ(host.lastFullroll, ScanFile(stamp, "fullroll-" + stamp + ".tif"));
}

TEST_F(ScanLineRecorderTest, TenDarkLinesEndTheStripAndDarkLinesNeverBreakAnAirRun) {
  NamedDriver driver("ReplayDriver", 40);
  const std::string stamp = Stamp();
  Raise(driver, Event(FilmEventType::FilmDetected));  // before the first line: the scan is not open yet
  Put(driver, FilmLine(40, 1), false);                // opens the scan; still before the film
  Raise(driver, Event(FilmEventType::FilmDetected));
  expected.push_back(FilmLine(40, 1));  // from the ring
  Put(driver, FilmLine(40, 2), true);
  for (uint16_t i = 0; i < 9; ++i) Put(driver, DarkLine(40, 100 + i), false);
  Put(driver, FilmLine(40, 3), true);  // the dark run starts again
  // air, dark, air, dark, dark: the run of two air lines is still held; a film line writes it.
  Put(driver, AirLine(40, 4), true);
  Put(driver, DarkLine(40, 5), false);
  Put(driver, AirLine(40, 6), true);
  Put(driver, DarkLine(40, 7), false);
  Put(driver, FilmLine(40, 8), true);
  for (uint16_t i = 0; i < 9; ++i) Put(driver, DarkLine(40, 200 + i), false);
  Put(driver, AirLine(40, 9), false);  // held, and discarded by the LEDs-off end below
  for (uint16_t i = 0; i < 10; ++i) Put(driver, DarkLine(40, 300 + i), false);
  Put(driver, FilmLine(40, 10), false);  // after the strip end
  EXPECT_TRUE(console.Contains("[PakonScan] End lookahead: flushed 0 film, discarded 1 air"));
  EXPECT_TRUE(console.Contains("[PakonScan] LEDs off detected after " + std::to_string(expected.size()) + " lines"));
  Complete(driver);
  const FullRoll rgbi = ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + "-rgbi.tif"));
  EXPECT_TRUE(rgbi.pixels == Concat(expected));
}

TEST_F(ScanLineRecorderTest, AirThatIsStillHeldAtTheEndOfTheScanIsDiscarded) {
  NamedDriver driver("ReplayDriver", 32);
  const std::string stamp = Stamp();
  Put(driver, FilmLine(32, 1), true);
  Raise(driver, Event(FilmEventType::FilmDetected));
  Put(driver, FilmLine(32, 2), true);
  Put(driver, AirLine(32, 3), false);
  Put(driver, AirLine(32, 4), false);
  Complete(driver);
  EXPECT_TRUE(console.Contains("[PakonScan] End lookahead: flushed 0 film, discarded 2 air"));
  EXPECT_TRUE(console.Contains("[PakonScan] Completing TIFFs: 2 lines (32px wide)"));
  EXPECT_TRUE(ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + ".tif")).pixels == RgbOf(expected));
}

TEST_F(ScanLineRecorderTest, TheSwitchesChooseTheFiles) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, bool>> switches;
    std::string driver;
    bool rgb;
    bool rgbi;
    const char* log;
  };
  const Case cases[] = {
      {"everything on", {}, "ReplayDriver", true, true, "[PakonScan] Dual TIFF opened (16px, 4ch+3ch)"},
      {"RGBI only",
       {{"SaveFullrollRGB", false}, {"SaveFullrollPositive", false}, {"SaveNegativeFrames", false},
        {"SavePositiveFrames", false}},
       "UserModeDriver", false, true, "[PakonScan] RGBI-only TIFF opened (16px, 4ch)"},
      {"frames need the RGB roll",
       {{"SaveFullrollRGB", false}, {"SaveFullrollPositive", false}, {"SaveNegativeFrames", false},
        {"SaveFullrollRGBI", false}},
       "ReplayDriver", true, false, "[PakonScan] RGB-only TIFF opened (16px, 3ch)"},
      {"no infrared from another driver", {}, "PakonKernelDriver", true, false,
       "[PakonScan] RGB-only TIFF opened (16px, 3ch)"},
      {"nothing",
       {{"SaveFullrollRGB", false}, {"SaveFullrollPositive", false}, {"SaveNegativeFrames", false},
        {"SavePositiveFrames", false}, {"SaveFullrollRGBI", false}},
       "ReplayDriver", false, false, "[PakonScan] No fullroll outputs selected, raw dump only"},
  };
  int second = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"SaveFullrollRGB", "SaveFullrollPositive", "SaveNegativeFrames", "SavePositiveFrames",
                             "SaveFullrollRGBI"}) {
      Switch(name, true);
    }
    for (const auto& [name, on] : c.switches) Switch(name, on);
    g_nowMs = kStartMs + 1000 * ++second;
    const std::string stamp = Stamp();
    NamedDriver driver(c.driver, 16);
    console.Clear();
    host.Clear();
    Feed(driver, FilmLine(16, 1));
    Raise(driver, Event(FilmEventType::FilmDetected));
    Feed(driver, FilmLine(16, 2));
    Complete(driver);
    EXPECT_TRUE(console.Contains(c.log));
    std::error_code e;
    EXPECT_EQ(std::filesystem::exists(PathFromUtf8(ScanFile(stamp, "fullroll-" + stamp + ".tif")), e), c.rgb);
    EXPECT_EQ(std::filesystem::exists(PathFromUtf8(ScanFile(stamp, "fullroll-" + stamp + "-rgbi.tif")), e), c.rgbi);
    EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(ScanFile(stamp, "fullroll-" + stamp + ".json")), e));
    if (c.rgb) {
      EXPECT_EQ(ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + ".tif")).rows, 2);
    }
    // Without an RGB roll the scan still ends cleanly, without steps and with no frames to save after it.
    EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).back().wParam, 1u);
    EXPECT_EQ(host.Messages(PakonScan::WM_FULLROLL_STEP).empty(), !c.rgb);
    EXPECT_EQ(host.Messages(PakonScan::WM_FULLROLL_DONE).size(), 1u);
  }
}

TEST_F(ScanLineRecorderTest, AnotherDriverRecordsPlanarLinesFromTheFirstLine) {
  NamedDriver driver("PakonKernelDriver", 20, ScanPixelFormat::PlanarRGB_16);
  const std::string stamp = Stamp();
  std::vector<uint8_t> line(20 * 6);
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 7 + 1);
  Put(driver, line, true);
  Put(driver, line, true);
  Complete(driver);
  const FullRoll rgb = ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + ".tif"));
  EXPECT_EQ(rgb.rows, 2);
  EXPECT_TRUE(rgb.pixels == Concat(expected));
  const nlohmann::json sidecar = Sidecar(stamp);
  EXPECT_EQ(sidecar["channels"], 3);
  EXPECT_EQ(sidecar["ccd_width"], 2000);
  EXPECT_EQ(sidecar["pixel_format"], "PlanarRGB_16");
  EXPECT_EQ(sidecar["driver_type"], "PakonKernelDriver");
}

TEST_F(ScanLineRecorderTest, ShortAndLongLinesAreLeftOutAndCounted) {
  NamedDriver driver("ReplayDriver", 30);
  const std::string stamp = Stamp();
  Put(driver, FilmLine(30, 1), true);
  Raise(driver, Event(FilmEventType::FilmDetected));
  std::vector<uint8_t> shortLine = FilmLine(30, 2);
  shortLine.resize(shortLine.size() - 8);
  Put(driver, shortLine, false);
  Put(driver, FilmLine(31, 3), false);
  Put(driver, FilmLine(30, 4), true);
  Complete(driver);
  EXPECT_TRUE(console.Contains("[PakonScan] Line of 232 bytes not written (240 expected)"));
  EXPECT_TRUE(console.Contains("[PakonScan] 2 lines of the wrong length were not written"));
  EXPECT_TRUE(ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + "-rgbi.tif")).pixels == Concat(expected));
  EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).back().wParam, 1u);
}

TEST_F(ScanLineRecorderTest, TheStartSidecarIsWrittenAtTheFirstLine) {
  NamedDriver driver("ReplayDriver", 16);
  host.filmColor = 2;
  const std::string stamp = Stamp();
  EXPECT_EQ(stamp, "2026-03-14-091502");
  Feed(driver, FilmLine(16, 1));
  const std::string text = ReadFileText(ScanFile(stamp, "fullroll-" + stamp + ".json"));
  EXPECT_EQ(text.substr(0, 44), "{\n  \"timestamp\": \"2026-03-14-091502\",\n  \"dri");
  EXPECT_EQ(text.back(), '}');
  const nlohmann::json sidecar = nlohmann::json::parse(text);
  EXPECT_EQ(sidecar["scan_lines"], 0);
  EXPECT_EQ(sidecar["film_color"], "ColorReversal");
  EXPECT_EQ(sidecar["ccd_width"], CcdPipeline::WindowPixels());
  EXPECT_EQ(sidecar.value("line_width", -1), 16);
  EXPECT_EQ(sidecar["arch"], "x86");
  EXPECT_TRUE(console.Contains("[PakonScan] JSON sidecar: " + ScanFile(stamp, "fullroll-" + stamp + ".json") +
                               " (partial=False, atStart=True)"));
  Complete(driver);
}

// The window ties a scan's end to the scan it started by this report: once per scan, at its first line.
TEST_F(ScanLineRecorderTest, TheHostHearsOnceThatAScanOpened) {
  NamedDriver driver("ReplayDriver", 16);
  EXPECT_EQ(host.scansOpened, 0);
  Feed(driver, FilmLine(16, 1));
  Feed(driver, FilmLine(16, 2));
  EXPECT_EQ(host.scansOpened, 1);
  Complete(driver);
  EXPECT_EQ(host.scansOpened, 1);
  g_nowMs += 2000;
  Feed(driver, FilmLine(16, 1));
  EXPECT_EQ(host.scansOpened, 2);
  Complete(driver);
}

// With doubled output ("--2x") the CCD window's width is half the rows' width: the sidecar says both from the first
// line on, so a recovery of the killed scan never has to guess.
TEST_F(ScanLineRecorderTest, TheSidecarRecordsTheWidthOfDoubledLines) {
  CcdPipeline::SetDoubledOutput(true);
  const int32_t width = CcdPipeline::OutputWidth();
  ASSERT_EQ(width, 2 * CcdPipeline::WindowPixels());
  NamedDriver driver("ReplayDriver", width);
  const std::string stamp = Stamp();
  const std::string path = ScanFile(stamp, "fullroll-" + stamp + ".json");
  Put(driver, FilmLine(width, 1), true);
  for (const bool atStart : {true, false}) {
    const nlohmann::json sidecar = nlohmann::json::parse(ReadFileText(path));
    EXPECT_EQ(sidecar["ccd_width"], CcdPipeline::WindowPixels());
    EXPECT_EQ(sidecar.value("line_width", -1), width);
    EXPECT_EQ(sidecar["scan_lines"], atStart ? 0 : 1);
    if (atStart) {
      Raise(driver, Event(FilmEventType::FilmDetected));
      Complete(driver);
    }
  }
  EXPECT_EQ(ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + ".tif")).width, width);
}

}  // namespace
}  // namespace RecorderTest
