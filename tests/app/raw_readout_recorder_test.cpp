// Developer mode: the raw dump, the user-mode driver's calibration files, the raw-readout TIFF in a writer slot of
// its own, the 45-second countdown with its dial, and the thumbnail after the film.
#include "app/raw_readout_recorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/countdown_dial.h"
#include "base/thumb_swap_chain.h"
#include "tests/app/recorder_test_support.h"

namespace RecorderTest {
namespace {

// Remembers the seconds each dial showed.
class DialCanvas final : public PakonScan::ICountdownCanvas {
 public:
  bool Begin() override { return true; }
  void Circle(int, int, int, int) override { ++circles; }
  // Counts only lines starting at (48, 48). The countdown test expects exactly one such line per
  // dial.
  void Line(int x0, int y0, int, int) override { hands += (x0 == 48 && y0 == 48); }
  // The dial's text is read as a whole number of seconds; these are the values the countdown test
  // compares.
  void CentredText(const std::string& text) override { shown.push_back(std::stoi(text)); }
  // Fills all ThumbSwapChain::kBytes bytes of the frame, so every dial hands over a complete
  // thumbnail.
  void End(uint8_t* pixels) override { std::fill(pixels, pixels + ThumbSwapChain::kBytes, uint8_t{0x20}); }
  std::vector<int> shown;
  int circles = 0;
  int hands = 0;
};

class RawReadoutRecorderTest : public RecorderTestBase {
 protected:
  // Dials go to this canvas, and developer mode is switched on, which makes the recorder keep raw
  // readouts. pixels is read after the base's SetUp has reset the pipeline settings, so it is the
  // default window width.
  void SetUp() override {
    RecorderTestBase::SetUp();
    PakonScan::SetCountdownCanvasForTest(&canvas);
    host.ccdExperiments = true;
    pixels = CcdPipeline::WindowPixels();
  }
  void TearDown() override {
    // The canvas is a member of this fixture, so the recorder must drop its pointer before the
    // fixture is destroyed.
    PakonScan::SetCountdownCanvasForTest(nullptr);
    RecorderTestBase::TearDown();
  }
  // A raw readout of P pixels (P x 8 bytes) that differs from every other.
  std::vector<uint8_t> Readout(uint16_t tag) const {
    std::vector<uint8_t> bytes(static_cast<size_t>(pixels) * 8);
    // Each 16-bit word is tag x 31 plus its byte offset, cut to 16 bits, so tag 1 begins 31, 33,
    // 35, …. Readouts with different tags already differ in their first word.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) StoreU16LE(&bytes[i], static_cast<uint16_t>(tag * 31 + i));
    return bytes;
  }
  void Read(IScannerDriver& driver, const std::vector<uint8_t>& readout) {
    PakonScan::HandleRawReadout(driver, Args(readout));
  }
  std::string Stamped(const std::string& stamp, const std::string& suffix) const {
    // Names fullroll-<stamp><suffix> inside that scan's folder.
    return ScanFile(stamp, "fullroll-" + stamp + suffix);
  }
  static bool Exists(const std::string& path) {
    std::error_code e;
    // The error_code overload makes a failed check count as not existing instead of throwing.
    return std::filesystem::exists(PathFromUtf8(path), e);
  }

  DialCanvas canvas;
  int32_t pixels = 0;
};

TEST_F(RawReadoutRecorderTest, KeepsTheRawReadoutsAndTheCalibrationOfAScan) {
  NamedDriver driver("UserModeDriver", CcdPipeline::OutputWidth());
  SensorCalibration calibration;
  // Three 16-bit samples a pixel make dark.bin pixels x 6 bytes. The flat field is 3 x 16384
  // bytes, which the log reports as 48KB.
  calibration.DarkFrame = std::vector<uint16_t>(static_cast<size_t>(pixels) * 3, 0x0102);
  calibration.FlatFrames.assign(3 * 16384, 0x5A);
  calibration.FlatCount = 3;
  host.calibration = &calibration;
  const std::string stamp = Stamp();

  Read(driver, Readout(999));  // before the scan's first line: not recorded
  // The first film line opens the scan; the readouts after it are the ones recorded.
  Feed(driver, FilmLine(pixels, 1));
  std::vector<std::vector<uint8_t>> readouts;
  for (uint16_t i = 0; i < 12; ++i) {
    readouts.push_back(Readout(i));
    Read(driver, readouts.back());
  }
  Raise(driver, Event(FilmEventType::FilmDetected));
  Feed(driver, FilmLine(pixels, 2));
  Raise(driver, Event(FilmEventType::ScanComplete));

  // raw-sensor.bin holds the 12 readouts back to back, without the one read before the scan's
  // first line; its log reports 12 x pixels x 8 bytes.
  EXPECT_TRUE(ReadFileBytes(ScanFile(stamp, "raw-sensor.bin")) == Concat(readouts));
  const nlohmann::json raw = nlohmann::json::parse(ReadFileText(ScanFile(stamp, "raw-sensor.json")));
  EXPECT_EQ(raw["width"], pixels);
  EXPECT_EQ(raw["lines"], 12);
  EXPECT_TRUE(console.Contains("[PakonScan] Raw dump: " + std::to_string(12 * pixels * 8) + " bytes, 12 lines"));
  EXPECT_EQ(ReadFileBytes(ScanFile(stamp, "dark.bin")).size(), static_cast<size_t>(pixels) * 6);
  EXPECT_TRUE(console.Contains("[PakonScan] Saved dark.bin (" + std::to_string(pixels * 6) + " bytes)"));
  EXPECT_EQ(ReadFileBytes(ScanFile(stamp, "calibration.bin")), std::vector<uint8_t>(3 * 16384, 0x5A));
  EXPECT_EQ(nlohmann::json::parse(ReadFileText(ScanFile(stamp, "calibration.json")))["lines"], 3);
  EXPECT_TRUE(console.Contains("[PakonScan] Saved calibration.bin (3 lines, 48KB)"));
  // The flat count drops to 0 once calibration.bin is written. That is why the next scan writes no
  // calibration.bin, while the dark frame, still held, is saved again.
  EXPECT_EQ(calibration.FlatCount, 0);

  // The raw readouts and the calibrated lines each have a file of their own, both finished.
  const FullRoll rawRoll = ReadFullRoll(ScanFile(stamp, "fullroll-rgbi-" + stamp + ".tif"));
  EXPECT_EQ(rawRoll.width, pixels);
  EXPECT_EQ(rawRoll.description, "Pakon F135 scan RGBI");
  EXPECT_TRUE(rawRoll.pixels == Concat(readouts));
  EXPECT_TRUE(console.Contains("[PakonScan] Streaming RGBI TIFF opened (" + std::to_string(pixels) +
                               "px): " + ScanFile(stamp, "fullroll-rgbi-" + stamp + ".tif")));
  EXPECT_TRUE(ReadFullRoll(Stamped(stamp, "-rgbi.tif")).pixels == Concat({FilmLine(pixels, 1), FilmLine(pixels, 2)}));
  EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).back().wParam, 1u);

  // The next scan on the same calibration saves the dark frame again, but the flat field only once.
  g_nowMs = kStartMs + 60000;
  const std::string next = Stamp();
  Feed(driver, FilmLine(pixels, 1));
  Read(driver, Readout(1));
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_TRUE(Exists(ScanFile(next, "dark.bin")));
  EXPECT_FALSE(Exists(ScanFile(next, "calibration.bin")));
}

TEST_F(RawReadoutRecorderTest, DoubledOutputWritesTwoRowsOfTwiceTheWidthPerReadout) {
  // With doubled output each readout of P pixels becomes rows of 2P pixels, so the film line must
  // also be 2P wide to match OutputWidth.
  CcdPipeline::SetDoubledOutput(true);
  NamedDriver driver("ReplayDriver", CcdPipeline::OutputWidth());
  const std::string stamp = Stamp();
  Feed(driver, FilmLine(2 * pixels, 1));
  const std::vector<uint8_t> readout = Readout(7);
  Read(driver, readout);
  Read(driver, Readout(8));
  Raise(driver, Event(FilmEventType::ScanComplete));
  const FullRoll rawRoll = ReadFullRoll(ScanFile(stamp, "fullroll-rgbi-" + stamp + ".tif"));
  EXPECT_EQ(rawRoll.width, 2 * pixels);
  ASSERT_EQ(rawRoll.rows, 4);
  // A doubled row is 2P pixels x 8 bytes = 16P bytes. Two readouts give 4 rows, and the first two
  // rows both equal the doubled first readout.
  const size_t row = static_cast<size_t>(pixels) * 16;
  std::vector<uint8_t> doubled(row);
  CcdPipeline::DoubleRawPixels(readout, doubled);
  EXPECT_TRUE(std::equal(doubled.begin(), doubled.end(), rawRoll.pixels.begin()));
  EXPECT_TRUE(std::equal(doubled.begin(), doubled.end(), rawRoll.pixels.begin() + row));
  // Pixel p of the readout is pixels 2p and 2p + 1 of the row.
  EXPECT_TRUE(std::equal(readout.begin() + 8, readout.begin() + 16, doubled.begin() + 16));
  EXPECT_TRUE(std::equal(readout.begin() + 8, readout.begin() + 16, doubled.begin() + 24));
}

TEST_F(RawReadoutRecorderTest, TheDialCountsDownFrom45To1AndTimesOutOnce) {
  struct Case {
    const char* what;
    uint32_t start;
  };
  // The second start lets the 32-bit tick wrap during the wait.
  const Case cases[] = {{"plain", 1000}, {"across the wrap", 0xFFFFFFFFu - 20000}};
  int scan = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    canvas.shown.clear();
    host.Clear();
    // Each case moves the clock 100 s further so its scan gets a stamp of its own; messages and
    // shown seconds are cleared beforehand.
    g_nowMs = kStartMs + 100000 * ++scan;
    g_tick = c.start;
    NamedDriver driver;
    Feed(driver, FilmLine(2000, 1));
    // A readout every 200 ms from the fifth on: a dial every fifth readout, one second apart.
    std::vector<int> expected;
    int readout = 1;
    // Readouts 1–4 all come at elapsed 0; from readout 5 on, time advances 200 ms a readout, so
    // readout 5k falls at (k − 1) x 1000 ms. Readout 5 shows 45, and readout 225, at 44000 ms,
    // shows 1. Readout 230 lands at exactly 45000 ms, where no dial is expected, and the loop then
    // ends.
    for (uint32_t elapsed = 0; elapsed <= 45000; ++readout) {
      g_tick = c.start + elapsed;
      Read(driver, Readout(static_cast<uint16_t>(readout)));
      if (readout % 5 == 0 && elapsed < 45000) expected.push_back(45 - static_cast<int>(elapsed / 1000));
      if (readout >= 5) elapsed += 200;
    }
    EXPECT_EQ(canvas.shown, expected);
    EXPECT_EQ(canvas.shown.size(), 45u);
    EXPECT_EQ(canvas.shown.front(), 45);
    EXPECT_EQ(canvas.shown.back(), 1);
    // Two circles and one hand (a line from (48, 48)) for each of the 45 dials, and one thumbnail
    // message per dial.
    EXPECT_EQ(canvas.circles, 90);
    EXPECT_EQ(canvas.hands, 45);
    EXPECT_EQ(host.Messages(PakonScan::WM_COUNTDOWN_TIMEOUT).size(), 1u);
    EXPECT_EQ(host.Messages(PakonScan::WM_THUMB_READY).size(), 45u);
    // Readouts that follow until the driver stops neither time out again nor draw a dial.
    g_tick = c.start + 50000;
    for (int i = 0; i < 10; ++i) Read(driver, Readout(static_cast<uint16_t>(readout++)));
    EXPECT_EQ(host.Messages(PakonScan::WM_COUNTDOWN_TIMEOUT).size(), 1u);
    EXPECT_EQ(canvas.shown.size(), 45u);
    canvas.circles = canvas.hands = 0;
    // The window's time-out handler, then the driver's ScanComplete.
    PakonScan::CompleteStreamingWriters();
    Raise(driver, Event(FilmEventType::ScanComplete));
  }
}

// After FilmDetected there is no countdown: 100 readouts yield one thumbnail column every
// twentieth, five in all, with no dial and no time-out.
TEST_F(RawReadoutRecorderTest, AfterTheFilmTheThumbnailTakesAColumnEveryTwentiethReadout) {
  NamedDriver driver;
  Feed(driver, FilmLine(2000, 1));
  Raise(driver, Event(FilmEventType::FilmDetected));
  for (uint16_t i = 1; i <= 100; ++i) Read(driver, Readout(i));
  EXPECT_EQ(host.Messages(PakonScan::WM_THUMB_READY).size(), 5u);
  EXPECT_TRUE(host.Messages(PakonScan::WM_COUNTDOWN_TIMEOUT).empty());
  EXPECT_TRUE(canvas.shown.empty());
  Raise(driver, Event(FilmEventType::ScanComplete));
}

TEST_F(RawReadoutRecorderTest, WithoutDeveloperModeNothingIsKept) {
  // With developer mode off, 30 readouts (enough for six dials otherwise) leave no raw files,
  // thumbnails or dials.
  host.ccdExperiments = false;
  NamedDriver driver;
  const std::string stamp = Stamp();
  Feed(driver, FilmLine(2000, 1));
  for (uint16_t i = 0; i < 30; ++i) Read(driver, Readout(i));
  Raise(driver, Event(FilmEventType::ScanComplete));
  EXPECT_FALSE(Exists(ScanFile(stamp, "raw-sensor.bin")));
  EXPECT_FALSE(Exists(ScanFile(stamp, "fullroll-rgbi-" + stamp + ".tif")));
  EXPECT_TRUE(host.Messages(PakonScan::WM_THUMB_READY).empty());
  EXPECT_TRUE(canvas.shown.empty());
}

}  // namespace
}  // namespace RecorderTest
