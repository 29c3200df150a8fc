// Calibration on a simulated scanner: the command script, dark and flat data that follow the LEDs, the log, a
// calibration that times out, and what the next scan makes of each.
#include <gtest/gtest.h>

#include <thread>

#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/scan_recorder.h"
#include "tests/scanner/sim/sim_rig.h"

namespace {

using capture_test::FlatReadout;
using capture_test::GetWord;
using capture_test::PutWord;

constexpr int32_t P = 2000;
constexpr size_t kFrame = 16384;

// Dark triplets with a slope across the sensor; flat frames brighter at the centre than at the ends.
std::vector<uint16_t> DarkTriplets() {
  std::vector<uint16_t> dark(3 * P);
  for (int32_t p = 0; p < P; ++p) {
    dark[3 * p] = static_cast<uint16_t>(1000 + p % 40);
    dark[3 * p + 1] = 1100;
    dark[3 * p + 2] = 1200;
  }
  return dark;
}

std::vector<uint8_t> FlatFrames(int count) {
  std::vector<uint8_t> frames;
  for (int k = 0; k < count; ++k) {
    std::vector<uint8_t> frame(kFrame, 0);
    const std::vector<uint8_t> readout = FlatReadout(P, 30000, 28000, 32000, 1500);
    std::copy(readout.begin(), readout.end(), frame.begin());
    for (int32_t p = 0; p < P; ++p) {
      const double vignette = 1.0 - 0.3 * std::abs(p - P / 2.0) / (P / 2.0);
      for (int c = 0; c < 3; ++c) {
        PutWord(frame, 3 * p + c, static_cast<uint16_t>(GetWord(frame, 3 * p + c) * vignette + k % 3));
      }
    }
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  return frames;
}

sim::Options CalibrationOptions(bool lightSource = false) {
  sim::Options options;
  options.darkTriplets = DarkTriplets();
  options.flatFrames = FlatFrames(7);
  // Every readout the same: the light source itself (falling off towards the ends, as in the flat frames), or an
  // even grey, so a line shows what calibration made of it.
  const std::vector<uint8_t> readout =
      lightSource ? std::vector<uint8_t>(options.flatFrames.begin(), options.flatFrames.begin() + P * 8)
                  : FlatReadout(P, 20000, 20000, 20000, 900);
  std::vector<uint8_t> stream(3 * P * 8, 0);
  for (int k = 0; k < 200; ++k) stream.insert(stream.end(), readout.begin(), readout.end());
  options.scanStream = std::move(stream);
  return options;
}

std::vector<std::string> CalibrationScript(const std::string& windowEnd, const std::string& windowStart) {
  return {
      "02 06 24 03 82 09 13 03",                                         // LED level for calibration
      "02 06 24 03 82 00 60 01", "02 06 24 03 82 06 1A 0C", "02 06 24 03 82 04 06 00",
      "02 06 24 03 82 05 " + windowEnd,                                  // CCD timing
      "02 06 24 03 84 02 0D 00", "02 06 24 03 84 03 0D 00", "02 06 24 03 84 04 0D 00",
      "02 06 24 03 84 05 16 00", "02 06 24 03 84 06 14 00", "02 06 24 03 84 07 15 00",  // digital pots
      "04 03 20 00 8A", "02 06 24 03 82 04 " + windowStart,
      "02 06 24 03 82 00 61 01", "02 06 20 03 91 10 00 01", "04 03 24 00 92",          // dark capture
      "02 04 20 01 80 03", "02 08 20 05 81 03 02 02 00 02",
      "02 0F 20 0C 82 16 01 E4 05 74 04 00 00 4A 02 42 07", "02 04 24 01 D2 01",      // LEDs on
      "02 06 24 03 82 00 61 01", "02 06 20 03 91 10 00 01", "04 03 24 00 92",          // flat capture
      "02 06 24 03 82 09 17 00",
  };
}

class Calibration : public ::testing::Test {
 protected:
  explicit Calibration(sim::Options options = CalibrationOptions()) : rig_(std::move(options)) {}
  void SetUp() override {
    ASSERT_TRUE(driver_.Initialize(nullptr));
    rig_.scanner.ClearJournal();
    rig_.capture.Clear();
  }
  std::vector<std::string> CalLines() const { return rig_.capture.StartingWith("  [CAL] "); }

  sim::SimRig rig_;
  UserModeDriver driver_;
};

TEST_F(Calibration, SendsItsScriptAndKeepsDarkAndFlatData) {
  driver_.Calibrate();
  EXPECT_EQ(rig_.scanner.PacketLog(), CalibrationScript("E5 07", "15 00"));
  EXPECT_TRUE(rig_.scanner.LedsOn());  // they stay on for the scan
  EXPECT_EQ(CalLines(), (std::vector<std::string>{
                            "  [CAL] Starting CCD calibration...", "  [CAL] CCD timing config...",
                            "  [CAL] Digital pots...", "  [CAL] Dark capture (LEDs off)...",
                            "  [CAL] Dark: G=1020 B=1100 R=1200", "  [CAL] LED init + warmup...",
                            "  [CAL] LED warmup (3s)...", "  [CAL] Flat-field capture...",
                            "  [CAL] Flat-field: 100 packets", "  [CAL] Calibration complete"}));
  SensorCalibration& calibration = driver_.Calibration();
  ASSERT_TRUE(calibration.DarkFrame.has_value());
  EXPECT_EQ(*calibration.DarkFrame, DarkTriplets());
  EXPECT_FALSE(calibration.RadiometricTables.has_value());
  ASSERT_EQ(calibration.FlatCount, 100);
  // Five transfers were read and dropped first: frame 0 is the simulator's frame 5 (of 7, cycled).
  const std::vector<uint8_t> frames = FlatFrames(7);
  for (int k = 0; k < 100; ++k) {
    const size_t source = static_cast<size_t>((k + 5) % 7) * kFrame;
    ASSERT_TRUE(std::equal(frames.begin() + static_cast<std::ptrdiff_t>(source),
                           frames.begin() + static_cast<std::ptrdiff_t>(source + kFrame),
                           calibration.FlatFrames.begin() + static_cast<std::ptrdiff_t>(k * kFrame)))
        << k;
  }
  // The waits: 500 ms after the timing, 3 s of LED warm-up.
  uint64_t ledsOn = 0, flatStart = 0;
  for (const sim::JournalEntry& e : rig_.scanner.Journal()) {
    if (e.kind != sim::JournalEntry::Kind::Packet) continue;
    const std::string packet = sim::SimScanner::HexBytes(e.bytes.data(), e.bytes.size());
    if (packet == "02 04 24 01 D2 01") ledsOn = e.timeMs;
    if (packet == "02 06 24 03 82 00 61 01" && ledsOn != 0) flatStart = e.timeMs;
  }
  EXPECT_GE(flatStart - ledsOn, 3000u);
}

class CalibrationOfTheLight : public Calibration {
 protected:
  CalibrationOfTheLight() : Calibration(CalibrationOptions(true)) {}
};

TEST_F(CalibrationOfTheLight, TheNextScanIsFlatFielded) {
  driver_.Calibrate();
  sim::ScanRecorder recorder(driver_);
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder.WaitFor([](const sim::ScanRecorder& r) { return r.Lines().size() >= 10; }));
  driver_.StopScan();
  EXPECT_EQ(rig_.capture.CountStartingWith("  [CAL] v1 "), 3u);
  // The light's fall-off (to 0.775 of the centre at pixel 250) is gone; what is left is the dark level, which the
  // gains take out of the flat frames but not out of the samples.
  const ScanLineEventArgs line = recorder.Lines()[5];
  for (int c = 0; c < 3; ++c) {
    const double centre = GetWord(line.Data, 4 * (P / 2) + c);
    const double edge = GetWord(line.Data, 4 * 250 + c);
    EXPECT_NEAR(edge / centre, 1.0, 0.02) << c;
  }
}

TEST_F(Calibration, AnExperimentsWindowIsProgrammed) {
  CcdPipeline::SetExperiment(1);  // "Exp2: full-end (2045px)": window 21..2066
  rig_.scanner.ClearJournal();
  driver_.Calibrate();
  EXPECT_EQ(rig_.scanner.Register(0x82, 5), 2066);
  EXPECT_EQ(rig_.scanner.Register(0x82, 4), 21);
  EXPECT_EQ(rig_.scanner.PacketLog(), CalibrationScript("12 08", "15 00"));
}

TEST_F(Calibration, TimedOutReadsAreLoggedAndTheScanRunsUncalibrated) {
  rig_.scanner.SetImageTimeouts(sim::ImageTimeouts::WhileMotorStill);
  driver_.Calibrate();
  EXPECT_TRUE(rig_.capture.Contains("  [CAL] Dark: G=0 B=0 R=0"));
  EXPECT_TRUE(rig_.capture.Contains("  [CAL] Flat-field: 0 packets"));
  EXPECT_EQ(driver_.Calibration().FlatCount, 0);
  rig_.scanner.SetImageTimeouts(sim::ImageTimeouts::Never);

  sim::ScanRecorder recorder(driver_);
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder.WaitFor([](const sim::ScanRecorder& r) { return r.Lines().size() >= 10; }));
  driver_.StopScan();
  EXPECT_EQ(rig_.capture.CountStartingWith("  [CAL] v1 "), 0u);
  // Uncalibrated: the flat scene's samples come out as they went in.
  const ScanLineEventArgs line = recorder.Lines()[5];
  for (int32_t x : {1, 250, P / 2, P - 2}) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(GetWord(line.Data, 4 * static_cast<size_t>(x) + c), 20000) << x;
    EXPECT_EQ(GetWord(line.Data, 4 * static_cast<size_t>(x) + 3), 900) << x;
  }
}

// Two warm-up threads on one driver: the second calibration starts only when the first has ended.
TEST_F(Calibration, OneCalibrationAtATimeOnADriver) {
  std::thread first([&] { driver_.Calibrate(); });
  std::thread second([&] { driver_.Calibrate(); });
  first.join();
  second.join();
  std::vector<std::string> bounds;
  for (const std::string& line : CalLines()) {
    if (line == "  [CAL] Starting CCD calibration..." || line == "  [CAL] Calibration complete") bounds.push_back(line);
  }
  EXPECT_EQ(bounds, (std::vector<std::string>{"  [CAL] Starting CCD calibration...", "  [CAL] Calibration complete",
                                              "  [CAL] Starting CCD calibration...", "  [CAL] Calibration complete"}));
}

// The packets sent between `from` and the release of the handles.
std::vector<std::string> PacketsBeforeClose(const std::vector<sim::JournalEntry>& journal, size_t from) {
  std::vector<std::string> packets;
  for (size_t i = from; i < journal.size() && journal[i].kind != sim::JournalEntry::Kind::Close; ++i) {
    if (journal[i].kind != sim::JournalEntry::Kind::Packet) continue;
    packets.push_back(sim::SimScanner::HexBytes(journal[i].bytes.data(), journal[i].bytes.size()));
  }
  return packets;
}

constexpr const char* kLedsOffPacket = "02 04 24 01 D2 00";

// Closing the driver during the LED warm-up cuts the calibration short and waits for it, then switches the LEDs
// off as a scan's end does: nothing reaches the scanner after the handles are released.
TEST_F(Calibration, CloseDuringTheWarmupWaitsForTheCalibrationAndNothingFollowsTheRelease) {
  rig_.clock.SetScale(1.0);  // the 3 s warm-up in real time, long enough to close in
  std::thread warmup([&] { driver_.Calibrate(); });
  for (int i = 0; i < 3000 && !rig_.capture.Contains("  [CAL] LED warmup (3s)..."); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(rig_.scanner.LedsOn());
  const size_t beforeClose = rig_.scanner.Journal().size();
  driver_.Close();
  const std::vector<sim::JournalEntry> atClose = rig_.scanner.Journal();
  warmup.join();
  EXPECT_FALSE(rig_.scanner.LedsOn());
  EXPECT_EQ(PacketsBeforeClose(atClose, beforeClose), std::vector<std::string>{kLedsOffPacket});
  rig_.clock.SetScale(1000.0);
  const std::vector<sim::JournalEntry> journal = rig_.scanner.Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().kind, sim::JournalEntry::Kind::Close);
  EXPECT_EQ(journal.size(), atClose.size());
  for (const sim::JournalEntry& entry : journal) EXPECT_TRUE(entry.ok) << static_cast<int>(entry.kind);
  EXPECT_FALSE(rig_.capture.Contains("  [CAL] Calibration complete"));
}

// What a Close with nothing scanning sends before it releases the handles: the LEDs-off command exactly when a
// calibration has left the LEDs on.
struct IdleCloseCase {
  const char* name;
  bool calibrate;
  bool scan;
  std::vector<std::string> packets;
};

void PrintTo(const IdleCloseCase& c, std::ostream* out) { *out << c.name; }

class IdleClose : public Calibration, public ::testing::WithParamInterface<IdleCloseCase> {};

TEST_P(IdleClose, SwitchesOffOnlyLedsThatAreOn) {
  const IdleCloseCase& c = GetParam();
  if (c.calibrate) driver_.Calibrate();
  if (c.scan) {
    sim::ScanRecorder recorder(driver_);
    driver_.StartScan(ScanRequest::ForFilm(1));
    ASSERT_TRUE(recorder.WaitForReadouts(5));
    driver_.StopScan();
    ASSERT_FALSE(rig_.scanner.LedsOn());
  }
  const size_t beforeClose = rig_.scanner.Journal().size();
  driver_.Close();
  EXPECT_FALSE(rig_.scanner.LedsOn());
  const std::vector<sim::JournalEntry> journal = rig_.scanner.Journal();
  EXPECT_EQ(PacketsBeforeClose(journal, beforeClose), c.packets);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().kind, sim::JournalEntry::Kind::Close);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleClose,
                         ::testing::Values(IdleCloseCase{"AfterTheCalibration", true, false, {kLedsOffPacket}},
                                           IdleCloseCase{"AfterAScan", true, true, {}},
                                           IdleCloseCase{"NeverCalibrated", false, false, {}}),
                         [](const ::testing::TestParamInfo<IdleCloseCase>& info) { return info.param.name; });

}  // namespace
