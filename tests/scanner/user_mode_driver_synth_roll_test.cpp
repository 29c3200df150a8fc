// A synthetic roll scanned through the whole USB road: the simulated scanner gives the synthesiser's dark and flat
// transfers to the calibration and its raw recording as the scan's bulk stream; film events against the truth,
// lines through the pipeline, and scan-session.jsonl read back with jq.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

#include "base/file.h"
#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/scan_recorder.h"
#include "tests/scanner/sim/sim_rig.h"
#include "tests/scanner/synth_roll_suite.h"

namespace {

constexpr int64_t R = 2000 * 8;

class UsbSynthRoll : public capture_test::SynthRollSuite<UsbSynthRoll> {
 public:
  static constexpr const char* kRollOptions =
      "--seed 11 --camera standard --frames 3 --leader-length 100 --trailer-length 100"
      " --raw-air-lead 40 --raw-air-trail 520 --flat-frames 100";

 protected:
  static sim::Options ScannerOfTheRoll() {
    sim::Options options;
    const std::vector<uint8_t> dark = ReadFileBytes(folder_->File("dark.bin"));
    options.darkTriplets.resize(dark.size() / 2);
    for (size_t i = 0; i < options.darkTriplets.size(); ++i) {
      options.darkTriplets[i] = static_cast<uint16_t>(dark[2 * i] | dark[2 * i + 1] << 8);
    }
    options.flatFrames = ReadFileBytes(folder_->File("calibration.bin"));
    const std::vector<uint8_t> raw = ReadFileBytes(folder_->File("raw-sensor.bin"));
    options.scanStream.assign(3 * R, 0x22);
    options.scanStream.insert(options.scanStream.end(), raw.begin(), raw.end());
    return options;
  }
};

TEST_F(UsbSynthRoll, TheRollIsCalibratedScannedAndEjectedAsTheTruthSays) {
  sim::SimRig rig(ScannerOfTheRoll());
  UserModeDriver driver;
  sim::ScanRecorder recorder(driver);
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.Calibrate();
  // The flat frames are the synthesiser's calibration: the pipeline's flat means are the ones it divided by.
  const nlohmann::json means = truth_["gain_mean_gbr"];

  driver.StartScan(ScanRequest::ForFilm(1));
  const int64_t size = 3 * R + static_cast<int64_t>(std::filesystem::file_size(folder_->File("raw-sensor.bin")));
  ASSERT_TRUE(recorder.WaitFor([&](const sim::ScanRecorder&) { return rig.scanner.StreamBytesDelivered() == size; }));
  ASSERT_TRUE(recorder.WaitFor([](const sim::ScanRecorder& r) { return r.CountOf(FilmEventType::FilmEnded) == 1; }));
  driver.Eject();
  ASSERT_TRUE(recorder.WaitForScanComplete());

  for (int c = 0; c < 3; ++c) {
    const std::string label = c == 0 ? "G" : c == 1 ? "B" : "R";
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.0f", means[c].get<double>());
    EXPECT_EQ(rig.capture.CountStartingWith("  [CAL] v1 " + label + ": globalMean=" + mean + ","), 1u) << label;
  }

  // The drain counts from 0 where the replay counts from 1; the stage-1 correction may take one readout of the
  // leader (it does when it drops most of a readout).
  const std::vector<FilmEventArgs> events = recorder.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].EventType, FilmEventType::FilmDetected);
  EXPECT_NEAR(events[0].PacketCount, truth_["film_detected_readout"].get<int>() - 1, 1);
  EXPECT_EQ(events[1].EventType, FilmEventType::FilmEnded);
  EXPECT_NEAR(events[1].PacketCount, truth_["film_ended_readout"].get<int>() - 1, 1);
  EXPECT_EQ(events[1].PacketCount - events[0].PacketCount,
            truth_["film_ended_readout"].get<int>() - truth_["film_detected_readout"].get<int>());
  EXPECT_EQ(events[2].EventType, FilmEventType::ScanComplete);
  // The whole recording went through; the scanner kept sending while the eject ran.
  const size_t readouts = recorder.Readouts().size();
  EXPECT_GE(readouts + 1, truth_["readouts"].get<size_t>());
  EXPECT_EQ(recorder.Lines().size(), readouts - 16);

  // jq reads every line of the session log; one scan_line per readout.
  const std::string log = PathToUtf8(PathFromUtf8(driver.ScanLogFolder()) / "scan-session.jsonl");
  const std::string counts = capture_test::CommandOutput("jq -r .event '" + log + "' | sort | uniq -c");
  EXPECT_EQ(counts.find("(exit status"), std::string::npos) << counts;
  EXPECT_NE(counts.find(" " + std::to_string(readouts) + " scan_line"), std::string::npos) << counts;
  EXPECT_NE(counts.find(" 2 film_event"), std::string::npos) << counts;
  for (const char* once : {"scan_start", "motor_start", "dx_scan_start", "scan_stop_begin", "scan_stop_complete"}) {
    EXPECT_NE(counts.find(std::string(" 1 ") + once), std::string::npos) << once;
  }
}

}  // namespace
