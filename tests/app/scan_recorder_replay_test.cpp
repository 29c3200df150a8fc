// The whole recording road with the real replay driver: a synthesised raw roll is played through the calibrated
// pipeline into the recorder, and the scan folder it leaves is checked against the lines the driver raised (with
// the film and strip rules written out plainly here) and against the synthesiser's truth.
//
// The roll comes from RECORDER_RAW_ROLL (a folder made by synth-roll --raw, for the Windows build under Wine) or is
// made here by SYNTH_ROLL; without either the test is skipped.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/raw_readout_recorder.h"
#include "app/scan_line_recorder.h"
#include "scanner/replay_driver.h"
#include "tests/app/recorder_test_support.h"

namespace RecorderTest {
namespace {

class ScanRecorderReplayTest : public RecorderTestBase {
 protected:
  void SetUp() override {
    RecorderTestBase::SetUp();
    if (const char* roll = std::getenv("RECORDER_RAW_ROLL"); roll != nullptr && *roll != 0) {
      roll_ = roll;
    } else if (const char* tool = std::getenv("SYNTH_ROLL"); tool != nullptr && *tool != 0) {
      roll_ = folder.File("roll");
      const std::string command = std::string("\"") + tool + "\" --out \"" + roll_ +
                                  "\" --seed 5 --camera half --frames 2 --difficulty easy --raw --layouts scan-rgb"
                                  " --leader-length 100 --trailer-length 100 --raw-air-lead 40 --raw-air-trail 520"
                                  " --flat-frames 4 --threads 2 > /dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    } else {
      GTEST_SKIP() << "neither RECORDER_RAW_ROLL nor SYNTH_ROLL is set";
    }
    truth_ = nlohmann::json::parse(ReadFileText(roll_ + "/truth.json"))["raw"];
  }

  // Replays the roll into the recorder; keeps every line the driver raised and the index of the first line after
  // the film was detected.
  void Replay() {
    ReplayDriver driver(roll_ + "/raw-sensor.bin");
    driver.SubscribeScanLine([this](IScannerDriver& sender, const ScanLineEventArgs& line) {
      lines_.push_back(line.Data);
      PakonScan::HandleScanLine(sender, line);
    });
    driver.SubscribeRawReadout(&PakonScan::HandleRawReadout);
    driver.SubscribeFilmEvent([this](IScannerDriver& sender, const FilmEventArgs& event) {
      if (event.EventType == FilmEventType::FilmDetected) detectedAt_ = lines_.size();
      PakonScan::HandleFilmEvent(sender, event);
    });
    ASSERT_TRUE(driver.Initialize(nullptr));
    driver.Calibrate();
    driver.StartScan(ScanRequest::ForFilm(1));
    ASSERT_TRUE(host.WaitFor(PakonScan::WM_SAVE_DONE));
  }

  // The film lines by the rules, written out plainly: the last 100 lines before the detection without their air
  // lines, then every line until three air lines or ten dark lines in a row, held air written only when film follows.
  std::vector<std::vector<uint8_t>> ExpectedRows(int32_t width) const {
    std::vector<std::vector<uint8_t>> rows;
    for (size_t i = detectedAt_ > 100 ? detectedAt_ - 100 : 0; i < detectedAt_; ++i) {
      if (!PakonScan::IsAirLine(lines_[i], width)) rows.push_back(lines_[i]);
    }
    std::vector<std::vector<uint8_t>> held;
    int dark = 0;
    for (size_t i = detectedAt_; i < lines_.size(); ++i) {
      if (PakonScan::IsDarkLine(lines_[i], width)) {
        if (++dark == 10) break;
      } else if (PakonScan::IsAirLine(lines_[i], width)) {
        dark = 0;
        held.push_back(lines_[i]);
        if (held.size() == 3) break;
      } else {
        dark = 0;
        rows.insert(rows.end(), held.begin(), held.end());
        held.clear();
        rows.push_back(lines_[i]);
      }
    }
    return rows;
  }

#ifndef _WIN32
  static std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
      pclose(pipe);
    }
    return text;
  }
#endif

  std::string roll_;
  nlohmann::json truth_;
  std::vector<std::vector<uint8_t>> lines_;
  size_t detectedAt_ = 0;
};

TEST_F(ScanRecorderReplayTest, ARawRollBecomesTheScanFolderOfItsFilmLines) {
  const std::string stamp = Stamp();
  Replay();
  const int32_t width = truth_["pixels"];
  ASSERT_GT(detectedAt_, 0u);

  const FullRoll rgbi = ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + "-rgbi.tif"));
  const FullRoll rgb = ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + ".tif"));
  const std::vector<std::vector<uint8_t>> expected = ExpectedRows(width);
  EXPECT_EQ(rgbi.width, width);
  EXPECT_EQ(rgbi.rows, static_cast<int>(expected.size()));
  EXPECT_EQ(rgb.rows, rgbi.rows);
  EXPECT_TRUE(rgbi.pixels == Concat(expected));

  // The edge cleanup rewrites a few rows at both ends of the RGB roll; every other row is the lines' R, G, B.
  const std::vector<std::string> cleanup = console.StartingWith("[PakonScan] Edge cleanup: ");
  ASSERT_EQ(cleanup.size(), 1u) << console.All();
  int leading = 0;
  int trailing = 0;
  ASSERT_EQ(std::sscanf(cleanup[0].c_str(), "[PakonScan] Edge cleanup: %d leading, %d trailing", &leading, &trailing),
            2);
  const size_t rowBytes = static_cast<size_t>(width) * 6;
  const std::vector<uint8_t> rgbExpected = RgbOf(expected);
  ASSERT_EQ(rgb.pixels.size(), rgbExpected.size());
  EXPECT_TRUE(std::equal(rgb.pixels.begin() + leading * rowBytes, rgb.pixels.end() - trailing * rowBytes,
                         rgbExpected.begin() + leading * rowBytes));

  // The film as the synthesiser made it: line i comes from readout i + line_offset. The ramps at the film's ends
  // may add or take a line.
  const int filmLines = truth_["film_end_readout"].get<int>() - truth_["film_start_readout"].get<int>();
  EXPECT_NEAR(rgbi.rows, filmLines, 3);

  const nlohmann::json sidecar = nlohmann::json::parse(ReadFileText(ScanFile(stamp, "fullroll-" + stamp + ".json")));
  EXPECT_EQ(sidecar["scan_lines"], rgb.rows);
  EXPECT_EQ(sidecar["driver_type"], "ReplayDriver");
  EXPECT_EQ(sidecar["ccd_width"], width);
  EXPECT_EQ(ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + "-corrected.tif")).rows, rgb.rows);
  EXPECT_EQ(host.EndOfScan(), (std::vector<Posted>{{PakonScan::WM_FULLROLL_STEP, 0, 0},
                                                   {PakonScan::WM_FULLROLL_STEP, 1, 0},
                                                   {PakonScan::WM_FULLROLL_STEP, 2, 0},
                                                   {PakonScan::WM_FULLROLL_DONE, 0, 0},
                                                   {PakonScan::WM_SAVE_DONE, 1, PakonScan::kSaveDoneEndsScan}}));
  EXPECT_EQ(host.filmDataArrived, 1);
  EXPECT_EQ(host.Messages(PakonScan::WM_FILM_ENDED).size(), 1u);
  EXPECT_TRUE(console.Contains("[PakonScan] Dual TIFF opened (" + std::to_string(width) + "px, 4ch+3ch)"));

#ifndef _WIN32
  // The same files through independent tools: libtiff's tiffinfo and tiffdump, ImageMagick's raw export, jq.
  const std::string rgbiPath = ScanFile(stamp, "fullroll-" + stamp + "-rgbi.tif");
  const std::string rgbPath = ScanFile(stamp, "fullroll-" + stamp + ".tif");
  const std::string info = Output("tiffinfo '" + rgbiPath + "' 2>&1");
  EXPECT_NE(info.find("Image Width: " + std::to_string(width) + " Image Length: " + std::to_string(rgbi.rows)),
            std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos) << info;
  EXPECT_NE(info.find("Extra Samples: 1<unspecified>"), std::string::npos) << info;
  EXPECT_NE(info.find("ImageDescription: Pakon F135 scan\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Make: Pakon"), std::string::npos) << info;
  EXPECT_NE(info.find("Model: F135+"), std::string::npos) << info;
  EXPECT_NE(info.find("Software: NORVALE-DEVEREZ "), std::string::npos) << info;
  EXPECT_NE(info.find("DateTime: 2026:03:14 09:15:02"), std::string::npos) << info;
  EXPECT_NE(Output("tiffdump '" + rgbPath + "' 2>&1").find("Magic: 0x4949 <little-endian>"), std::string::npos);
  EXPECT_NE(Output("tiffinfo '" + rgbPath + "' 2>&1").find("Samples/Pixel: 3"), std::string::npos);
  const std::string exported = folder.File("rgbi.raw");
  if (std::system(("convert '" + rgbiPath + "' -depth 16 -endian LSB 'rgba:" + exported + "' 2>/dev/null").c_str()) ==
      0) {
    EXPECT_TRUE(ReadFileBytes(exported) == Concat(expected));
  } else {
    ADD_FAILURE() << "ImageMagick could not read " << rgbiPath;
  }
  EXPECT_EQ(Output("jq -r '.scan_lines, .partial, .channels' '" + ScanFile(stamp, "fullroll-" + stamp + ".json") + "'"),
            std::to_string(rgb.rows) + "\nfalse\n4\n");
#endif
}

TEST_F(ScanRecorderReplayTest, TheCorrectedPositiveFollowsItsSwitch) {
  Switch("SaveFullrollPositive", false);
  const std::string stamp = Stamp();
  Replay();
  std::error_code e;
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(ScanFile(stamp, "fullroll-" + stamp + "-corrected.tif")), e));
  EXPECT_TRUE(host.Messages(PakonScan::WM_FULLROLL_STEP).size() == 2u);
  EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).back().wParam, 1u);
}

TEST_F(ScanRecorderReplayTest, TheRawDumpOfDeveloperModePlaysBack) {
  host.ccdExperiments = true;
  const std::string stamp = Stamp();
  std::vector<std::vector<uint8_t>> readouts;
  {
    ReplayDriver driver(roll_ + "/raw-sensor.bin");
    bool scanOpen = false;
    driver.SubscribeRawReadout([&](IScannerDriver& sender, const ScanLineEventArgs& readout) {
      if (scanOpen) readouts.push_back(readout.Data);  // the readouts after the scan's first line
      PakonScan::HandleRawReadout(sender, readout);
    });
    driver.SubscribeScanLine([&](IScannerDriver& sender, const ScanLineEventArgs& line) {
      scanOpen = true;
      PakonScan::HandleScanLine(sender, line);
    });
    driver.SubscribeFilmEvent(&PakonScan::HandleFilmEvent);
    ASSERT_TRUE(driver.Initialize(nullptr));
    driver.Calibrate();
    driver.StartScan(ScanRequest::ForFilm(1));
    ASSERT_TRUE(host.WaitFor(PakonScan::WM_SAVE_DONE));
  }
  ASSERT_FALSE(readouts.empty());
  EXPECT_TRUE(ReadFileBytes(ScanFile(stamp, "raw-sensor.bin")) == Concat(readouts));
  const FullRoll rawRoll = ReadFullRoll(ScanFile(stamp, "fullroll-rgbi-" + stamp + ".tif"));
  EXPECT_EQ(rawRoll.rows, static_cast<int>(readouts.size()));
  EXPECT_TRUE(rawRoll.pixels == Concat(readouts));
  EXPECT_EQ(nlohmann::json::parse(ReadFileText(ScanFile(stamp, "raw-sensor.json")))["lines"], readouts.size());
  EXPECT_GT(ReadFullRoll(ScanFile(stamp, "fullroll-" + stamp + "-rgbi.tif")).rows, 0);
  EXPECT_EQ(host.Messages(PakonScan::WM_SAVE_DONE).back().wParam, 1u);
  // The first thumbnail columns after the film describe the readouts in the log folder.
  const std::string diagnostics = ReadFileText(PathToUtf8(PathFromUtf8(LogDirectory::Path()) / "cfa-diag.txt"));
  EXPECT_EQ(diagnostics.rfind("readout#0 config: offset=21 end=2021 pixels=2000 readoutBytes=16000 actual=16000\r\n", 0),
            0u) << diagnostics.substr(0, 200);
  EXPECT_NE(diagnostics.find("readout#2 IR[4]="), std::string::npos);

  // The scan folder is a recording of its own: with the roll's calibration beside it, the replay driver plays it.
  for (const char* name : {"dark.bin", "calibration.bin"}) {
    const std::vector<uint8_t> bytes = ReadFileBytes(roll_ + "/" + name);
    WriteFileBytes(ScanFile(stamp, name), bytes.data(), bytes.size());
  }
  ReplayDriver again(ScanFile(stamp, "raw-sensor.bin"));
  std::atomic<int> lines{0};
  std::atomic<bool> complete{false};
  again.SubscribeScanLine([&](IScannerDriver&, const ScanLineEventArgs&) { ++lines; });
  again.SubscribeFilmEvent([&](IScannerDriver&, const FilmEventArgs& event) {
    if (event.EventType == FilmEventType::ScanComplete) complete = true;
  });
  ASSERT_TRUE(again.Initialize(nullptr));
  again.Calibrate();
  again.StartScan(ScanRequest::ForFilm(1));
  for (int i = 0; i < 1200 && !complete; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(complete);
  EXPECT_GT(lines.load(), static_cast<int>(readouts.size()) - 100);
  EXPECT_LE(lines.load(), static_cast<int>(readouts.size()));
}

}  // namespace
}  // namespace RecorderTest
