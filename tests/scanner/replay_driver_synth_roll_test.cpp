// The replay driver on recordings made by tools/synth-roll, checked against the tool's ground truth and against
// its scan-order TIFF (read with libtiff).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include "scanner/replay_driver.h"
#include "tests/scanner/synth_roll_suite.h"
#include "tests/scanner/test_support.h"

namespace {

using capture_test::GetWord;
using TestSupport::ConsoleCapture;

struct Replayed {
  std::vector<ScanLineEventArgs> lines;
  std::vector<FilmEventArgs> events;
};

Replayed Replay(const std::string& path, bool calibrate) {
  Replayed out;
  std::mutex lock;
  std::condition_variable done;
  bool complete = false;
  ReplayDriver driver(path);
  driver.SubscribeScanLine([&](IScannerDriver&, const ScanLineEventArgs& e) { out.lines.push_back(e); });
  driver.SubscribeFilmEvent([&](IScannerDriver&, const FilmEventArgs& e) {
    std::lock_guard<std::mutex> hold(lock);
    out.events.push_back(e);
    if (e.EventType == FilmEventType::ScanComplete) {
      complete = true;
      done.notify_all();
    }
  });
  EXPECT_TRUE(driver.Initialize(nullptr));
  if (calibrate) driver.Calibrate();
  driver.StartScan(ScanRequest::ForFilm(1));
  std::unique_lock<std::mutex> hold(lock);
  EXPECT_TRUE(done.wait_for(hold, std::chrono::seconds(120), [&] { return complete; }));
  return out;
}

// Rows of a scan-order RGB TIFF: one row per scan line, `width` pixels of R, G, B.
std::vector<std::vector<uint16_t>> TiffRows(const std::string& path, uint32_t& width) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tiff, nullptr) << path;
  std::vector<std::vector<uint16_t>> rows;
  if (tiff == nullptr) return rows;
  uint32_t length = 0;
  uint16_t samples = 0, bits = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  EXPECT_EQ(samples, 3);
  EXPECT_EQ(bits, 16);
  for (uint32_t r = 0; r < length; ++r) {
    std::vector<uint16_t> row(static_cast<size_t>(width) * 3);
    if (TIFFReadScanline(tiff, row.data(), r) < 0) break;
    rows.push_back(std::move(row));
  }
  TIFFClose(tiff);
  return rows;
}

class ReplaySynthRoll : public capture_test::SynthRollSuite<ReplaySynthRoll> {
 public:
  // Two half frames on a short leader and trailer; air before and after as the recorder sees it.
  static constexpr const char* kRollOptions =
      "--seed 5 --camera half --frames 2 --leader-length 100 --trailer-length 100"
      " --raw-air-lead 40 --raw-air-trail 520 --flat-frames 4";

 protected:
  void SetUp() override {
    CcdPipeline::ResetSettingsForTest();
    SynthRollSuite::SetUp();
  }
};

TEST_F(ReplaySynthRoll, LineCountAndFilmEventsEqualTheTruth) {
  ConsoleCapture capture;
  const Replayed replayed = Replay(folder_->File("raw-sensor.bin"), false);
  const int readouts = truth_["readouts"];
  EXPECT_EQ(static_cast<int>(replayed.lines.size()), readouts - 16);
  EXPECT_EQ(static_cast<int>(replayed.lines.size()), truth_["lines"].get<int>());
  ASSERT_EQ(replayed.events.size(), 3u);
  EXPECT_EQ(replayed.events[0].EventType, FilmEventType::FilmDetected);
  EXPECT_EQ(replayed.events[0].PacketCount, truth_["film_detected_readout"].get<int>());
  EXPECT_EQ(replayed.events[1].EventType, FilmEventType::FilmEnded);
  EXPECT_EQ(replayed.events[1].PacketCount, truth_["film_ended_readout"].get<int>());
  EXPECT_EQ(replayed.events[2].EventType, FilmEventType::ScanComplete);
  EXPECT_TRUE(capture.Contains("  [REPLAY] Done: " + std::to_string(readouts) + " readouts replayed"));
}

TEST_F(ReplaySynthRoll, CalibratedReplayGivesBackTheRollColumns) {
  ConsoleCapture capture;
  const Replayed replayed = Replay(folder_->File("raw-sensor.bin"), true);
  // The pipeline's flat means are the ones the tool divided the recording by.
  const nlohmann::json means = truth_["gain_mean_gbr"];
  for (int c = 0; c < 3; ++c) {
    const std::string label = c == 0 ? "G" : c == 1 ? "B" : "R";
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.0f", means[c].get<double>());
    EXPECT_EQ(capture.CountStartingWith("  [CAL] v1 " + label + ": globalMean=" + mean + ","), 1u) << label;
  }

  uint32_t width = 0;
  const std::vector<std::vector<uint16_t>> rows = TiffRows(folder_->File("roll-scan-rgb.tif"), width);
  ASSERT_EQ(width, 2000u);
  const int offset = truth_["line_offset"];
  // Line m shows roll column m - offset. Compare every column the recording holds inside the roll, away from
  // its first and last columns; the mean difference must be small, and much smaller than with the lines one
  // column off, which shows the bound is not so loose that a misregistration would pass.
  const auto meanError = [&](int shift) {
    double sum = 0;
    size_t samples = 0;
    for (size_t m = 0; m < replayed.lines.size(); ++m) {
      const int column = static_cast<int>(m) - offset + shift;
      if (column < 20 || column + 20 >= static_cast<int>(rows.size())) continue;
      const std::vector<uint16_t>& row = rows[static_cast<size_t>(column)];
      for (uint32_t x = 1; x + 1 < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          sum += std::abs(static_cast<double>(GetWord(replayed.lines[m].Data, 4 * x + c)) - row[3 * x + c]);
          ++samples;
        }
      }
    }
    EXPECT_GT(samples, 1000000u);
    return sum / static_cast<double>(samples);
  };
  const double aligned = meanError(0);
  const double before = meanError(-1);
  const double after = meanError(1);
  std::printf("calibrated replay vs roll: mean |difference| %.1f aligned, %.1f and %.1f one column off\n", aligned,
              before, after);
  EXPECT_LT(aligned, 60.0);
  EXPECT_GT(std::min(before, after), 1.5 * aligned);
}

}  // namespace
