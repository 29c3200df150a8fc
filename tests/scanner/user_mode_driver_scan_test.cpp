// Scanning with the user-mode driver on a simulated scanner: the command script, the drain's readouts byte for byte
// against the scanner's stream, lines and film events, the per-scan log, stop, eject, close and release.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scanner/driver_host.h"
#include "scanner/scan_ring_buffer.h"
#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/scan_recorder.h"
#include "tests/scanner/sim/sim_rig.h"

namespace {

using capture_test::RawRoll;
using sim::JournalEntry;

constexpr int32_t P = 2000;
constexpr int64_t R = P * 8;

// The scanner's stream: stale bytes before the first readout, then the readouts.
std::vector<uint8_t> Stream(const std::vector<uint8_t>& readouts, int64_t lead) {
  std::vector<uint8_t> stream(static_cast<size_t>(lead), 0x22);
  stream.insert(stream.end(), readouts.begin(), readouts.end());
  return stream;
}

sim::Options ScanOptions(std::vector<uint8_t> stream) {
  sim::Options options;
  options.scanStream = std::move(stream);
  return options;
}

// Packets between two positions of the packet log, without the drain's heartbeats.
std::vector<std::string> Commands(const std::vector<std::string>& log) {
  std::vector<std::string> commands;
  for (const std::string& packet : log) {
    if (packet != "02 04 20 01 06 00") commands.push_back(packet);
  }
  return commands;
}

// "2026-01-31T09:15:02.1234567Z": ISO 8601, UTC, seven fractional digits.
bool IsIsoTime(const std::string& text) {
  static const std::string kForm = "dddd-dd-ddTdd:dd:dd.dddddddZ";
  if (text.size() != kForm.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != kForm[i]) return false;
  }
  return true;
}

int32_t CorrectionIn(const TestSupport::ConsoleCapture& log, const std::string& prefix, const std::string& key) {
  for (const std::string& line : log.Lines()) {
    if (line.rfind(prefix, 0) == 0) return std::stoi(line.substr(line.find(key) + key.size()));
  }
  return -1;
}

class Scan : public ::testing::Test {
 protected:
  explicit Scan(std::vector<uint8_t> stream = Stream(RawRoll().Bytes(), 3 * R))
      : rig_(ScanOptions(std::move(stream))), recorder_(driver_) {}
  void SetUp() override { ASSERT_TRUE(driver_.Initialize(this)); }

  // Starts a scan and waits until the whole stream has gone through the drain and its last readouts are out.
  void ScanWholeStream() {
    driver_.StartScan(ScanRequest::ForFilm(1));
    const int64_t size = static_cast<int64_t>(Stream(RawRoll().Bytes(), 3 * R).size());
    ASSERT_TRUE(recorder_.WaitFor([&](const sim::ScanRecorder&) { return rig_.scanner.StreamBytesDelivered() == size; }));
    size_t seen = 0;
    do {
      seen = recorder_.Readouts().size();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (recorder_.Readouts().size() != seen);
  }

  sim::SimRig rig_;
  UserModeDriver driver_;
  sim::ScanRecorder recorder_;
};

TEST_F(Scan, StartAndStopSendTheirScriptsAndTheDrainReadsThePipe) {
  rig_.scanner.ClearJournal();
  driver_.StartScan(ScanRequest::ForFilm(1));
  EXPECT_TRUE(driver_.Scanning());
  EXPECT_EQ(Commands(rig_.scanner.PacketLog()),
            (std::vector<std::string>{"02 04 10 01 84 02", "04 03 20 00 8A", "02 05 24 02 A5 12 06", "04 03 24 00 A0",
                                      "02 06 24 03 82 09 95 02", "02 06 24 03 82 00 61 01",
                                      "02 06 20 03 91 10 00 01"}));
  ASSERT_TRUE(recorder_.WaitForReadouts(100));
  rig_.scanner.ClearJournal();
  driver_.StopScan();
  EXPECT_FALSE(driver_.Scanning());
  EXPECT_EQ(Commands(rig_.scanner.PacketLog()),
            (std::vector<std::string>{"04 03 20 00 80", "02 04 10 01 84 02", "04 03 20 00 8A", "04 03 24 00 92",
                                      "04 03 24 00 A2", "02 04 24 01 D2 00", "02 06 24 03 82 00 60 00",
                                      "02 06 24 03 82 09 17 00"}));
  EXPECT_EQ(recorder_.CountOf(FilmEventType::ScanComplete), 1u);
  EXPECT_EQ(recorder_.Events().back().EventType, FilmEventType::ScanComplete);
  EXPECT_EQ(rig_.scanner.MotorDirection(), 0);
  EXPECT_FALSE(rig_.scanner.LedsOn());
  // The heartbeat went to the line controller with the first readout.
  EXPECT_GE(rig_.scanner.Heartbeats(), 1);

  const std::vector<std::string> lines = rig_.capture.StartingWith("  [SCAN] ");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "  [SCAN] Starting scan...", "  [SCAN] Motor started (speed=0x0612)",
                       "  [SCAN] Ring handle opened", "  [SCAN] Ring buffer started on EP 0x86",
                       "  [SCAN] StartDxScan issued -- full scan window active", "  [SCAN] Stopping scan...",
                       "  [SCAN] PICL data stop (0x80) sent", "  [SCAN] Ring buffer stopped",
                       "  [SCAN] StopDxScan (0x92) sent", "  [SCAN] Ring handle closed", "  [SCAN] Scan stopped"}));
}

TEST_F(Scan, EveryReadoutIsTheStreamsBytesAfterTheCorrections) {
  ScanWholeStream();
  driver_.StopScan();
  const std::vector<uint8_t> stream = Stream(RawRoll().Bytes(), 3 * R);
  const int32_t stage1 = CorrectionIn(rig_.capture, "[RING] Stage1 boundary", "correction=");
  const int32_t stage2 = CorrectionIn(rig_.capture, "[RING] Stage2 phase", "phaseCorr=");
  ASSERT_GE(stage1, 0);
  ASSERT_GE(stage2, 0);
  // Readout k starts where the stream stands after the lead-in, k readouts, and the corrections decided on
  // readouts 29 and 32 (each drops its readout, then its correction at the next transfer).
  const std::vector<ScanLineEventArgs> readouts = recorder_.Readouts();
  // Every whole readout the stream holds after the lead-in and the corrections, and no more.
  ASSERT_EQ(static_cast<int64_t>(readouts.size()),
            (static_cast<int64_t>(stream.size()) - 3 * R - R - stage1 - stage2) / R + 1);
  int64_t at = 3 * R;
  for (size_t k = 0; k < readouts.size(); ++k) {
    ASSERT_EQ(readouts[k].StartLine, static_cast<int32_t>(k));
    ASSERT_EQ(readouts[k].Data.size(), static_cast<size_t>(R));
    ASSERT_TRUE(std::equal(readouts[k].Data.begin(), readouts[k].Data.end(), stream.begin() + at)) << k;
    at += R;
    if (k == 29) at += stage1;
    if (k == 32) at += stage2;
  }
  // Lines: one per readout from the 17th on, numbered from 0.
  const std::vector<ScanLineEventArgs> lines = recorder_.Lines();
  ASSERT_EQ(lines.size(), readouts.size() - 16);
  for (size_t m = 0; m < lines.size(); ++m) {
    ASSERT_EQ(lines[m].StartLine, static_cast<int32_t>(m));
    ASSERT_EQ(lines[m].Data.size(), static_cast<size_t>(P) * 8);
  }
}

TEST_F(Scan, FilmIsDetectedAndEndsWhereTheRollSaysAndTheSessionLogHasEveryReadout) {
  ScanWholeStream();
  driver_.StopScan();
  const std::vector<FilmEventArgs> events = recorder_.Events();
  ASSERT_EQ(events.size(), 3u);
  // Stage 1 takes one readout of the leader: readout k is the roll's readout k + 1 from then on. The film's 20th
  // readout completes the detection, its 500th air readout after the film the end.
  const RawRoll roll;
  EXPECT_EQ(events[0].EventType, FilmEventType::FilmDetected);
  EXPECT_EQ(events[0].PacketCount, roll.leaderReadouts + 20 - 1 - 1);
  EXPECT_EQ(events[1].EventType, FilmEventType::FilmEnded);
  EXPECT_EQ(events[1].PacketCount, roll.leaderReadouts + roll.filmReadouts + 500 - 1 - 1);
  EXPECT_EQ(events[2].EventType, FilmEventType::ScanComplete);

  // scan-session.jsonl: every line parses, in order, one scan_line per readout, the film events before the readout
  // whose number they carry.
  std::ifstream file(PathFromUtf8(driver_.ScanLogFolder()) / "scan-session.jsonl", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<nlohmann::json> entries;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF";
    entries.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    ASSERT_TRUE(IsIsoTime(entries.back()["t"].get<std::string>())) << entries.back()["t"];
    start = end + 2;
  }
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries[0]["event"], "scan_start");
  EXPECT_EQ(entries[0]["detail"], "resolution=2");
  EXPECT_EQ(entries[1]["event"], "motor_start");
  EXPECT_EQ(entries[1]["detail"], "speed=0x0612");
  EXPECT_EQ(entries.back()["event"], "scan_stop_complete");
  EXPECT_FALSE(entries.back().contains("detail"));
  EXPECT_EQ(entries[entries.size() - 2]["event"], "scan_stop_begin");
  size_t scanLines = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]["event"] == "scan_line") {
      EXPECT_EQ(entries[i]["detail"], "line=" + std::to_string(scanLines));
      ++scanLines;
    }
    if (entries[i]["event"] == "film_event") {
      ASSERT_LT(i + 1, entries.size());
      const std::string type = entries[i]["detail"].get<std::string>();
      const FilmEventArgs& event = type.rfind("type=FilmDetected", 0) == 0 ? events[0] : events[1];
      EXPECT_EQ(type, "type=" + FilmEventTypeText(event.EventType) + ",brightness=" + std::to_string(event.Brightness));
      EXPECT_EQ(entries[i + 1]["detail"], "line=" + std::to_string(event.PacketCount));
    }
  }
  EXPECT_EQ(scanLines, recorder_.Readouts().size());
  // Image data may flow before the starting thread notes its StartDxScan: the line is there, wherever it fell.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](auto& e) { return e["event"] == "dx_scan_start"; }), 1);
}

// A scanner whose stream starts anywhere in a readout: the corrections put the red sample on its word whatever the
// lead-in.
struct LeadCase {
  const char* name;
  int64_t lead;
};

class Alignment : public ::testing::TestWithParam<LeadCase> {};

TEST_P(Alignment, TheCorrectionsLandOnTheRedSample) {
  const std::vector<uint8_t> stream = Stream(RawRoll().Bytes(), GetParam().lead);
  sim::SimRig rig(ScanOptions(stream));
  UserModeDriver driver;
  sim::ScanRecorder recorder(driver);
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder.WaitForReadouts(60));
  driver.StopScan();
  const int32_t stage1 = CorrectionIn(rig.capture, "[RING] Stage1 boundary", "correction=");
  const int32_t stage2 = CorrectionIn(rig.capture, "[RING] Stage2 phase", "phaseCorr=");
  // Position of readout 40 in the roll's own readouts: a whole number of pixels past a readout boundary of the roll.
  const int64_t at = 3 * R + 40 * R + stage1 + stage2;
  const int64_t offset = ((at - GetParam().lead) % R + R) % R;
  EXPECT_EQ((R - offset) % 6, 0) << "stage 2 leaves the red sample on word 3p + 2";
  // The boundary search's own bias on bright colour and dark infrared: 6 or 7 pixels before the roll's boundary,
  // as the lead-in falls against the search's three-word steps.
  EXPECT_TRUE(offset == R - 36 || offset == R - 42) << offset;
  const std::vector<ScanLineEventArgs> readouts = recorder.Readouts();
  ASSERT_GT(readouts.size(), 40u);
  EXPECT_TRUE(std::equal(readouts[40].Data.begin(), readouts[40].Data.end(), stream.begin() + at));
}

INSTANTIATE_TEST_SUITE_P(Leads, Alignment,
                         ::testing::Values(LeadCase{"ThreeReadouts", 3 * R}, LeadCase{"Plus1000", 3 * R + 1000},
                                           LeadCase{"Plus2", 3 * R + 2}, LeadCase{"Plus4", 3 * R + 4},
                                           LeadCase{"Plus3000", 3 * R + 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scan, TwoThreadsStoppingAtOnceStopOnce) {
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder_.WaitForReadouts(50));
  std::thread a([&] { driver_.StopScan(); });
  std::thread b([&] { driver_.StopScan(); });
  a.join();
  b.join();
  EXPECT_EQ(rig_.capture.CountStartingWith("  [SCAN] Stopping scan..."), 1u);
  EXPECT_EQ(recorder_.CountOf(FilmEventType::ScanComplete), 1u);
}

TEST_F(Scan, EjectReturnsAtOnceAndEndsTheScanAfterElevenSeconds) {
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder_.WaitForReadouts(50));
  rig_.scanner.ClearJournal();
  // A slower pace for the run: the 1.5 s of slack below is 150 ms of real time, more than a busy machine (the test
  // command runs the sanitizer trees beside the Windows tests) oversleeps.
  rig_.clock.SetScale(10.0);
  const auto before = std::chrono::steady_clock::now();
  driver_.Eject();
  // Returned long before the motor run ends (1.1 s of real time at this pace).
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(550));
  ASSERT_TRUE(recorder_.WaitForScanComplete());
  EXPECT_EQ(recorder_.CountOf(FilmEventType::ScanComplete), 1u);
  EXPECT_NE(recorder_.EventThreads().back(), std::this_thread::get_id());
  // The eject run at 0x0C24 forward, the motor stopped 11 s later, then the stop sequence.
  const std::vector<std::string> commands = Commands(rig_.scanner.PacketLog());
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0], "02 05 24 02 A5 24 0C");
  EXPECT_EQ(commands[1], "04 03 24 00 A0");
  EXPECT_EQ(commands[2], "04 03 24 00 A2");
  EXPECT_EQ(commands[3], "04 03 20 00 80");
  uint64_t runStart = 0, runEnd = 0;
  for (const JournalEntry& e : rig_.scanner.Journal()) {
    if (e.kind != JournalEntry::Kind::Packet) continue;
    const std::string packet = sim::SimScanner::HexBytes(e.bytes.data(), e.bytes.size());
    if (packet == "04 03 24 00 A0") runStart = e.timeMs;
    if (packet == "04 03 24 00 A2" && runEnd == 0) runEnd = e.timeMs;
  }
  EXPECT_GE(runEnd - runStart, 11000u);
  EXPECT_LT(runEnd - runStart, 12500u);
}

TEST_F(Scan, CloseWhileScanningRunsTheStopSequenceFirst) {
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder_.WaitForReadouts(50));
  driver_.Close();
  EXPECT_FALSE(driver_.Connected());
  EXPECT_EQ(recorder_.CountOf(FilmEventType::ScanComplete), 1u);
  EXPECT_EQ(rig_.scanner.OpenHandles(), 0);
  // The stop sequence's last command came before the handles were closed.
  const std::vector<JournalEntry> journal = rig_.scanner.Journal();
  const auto close = std::find_if(journal.begin(), journal.end(),
                                  [](const JournalEntry& e) { return e.kind == JournalEntry::Kind::Close; });
  ASSERT_NE(close, journal.end());
  const auto lastPacket = std::find_if(journal.rbegin(), journal.rend(), [](const JournalEntry& e) {
    return e.kind == JournalEntry::Kind::Packet;
  });
  EXPECT_EQ(sim::SimScanner::HexBytes(lastPacket->bytes.data(), lastPacket->bytes.size()), "02 06 24 03 82 09 17 00");
  EXPECT_LT(&*lastPacket, &*close);
}

class RecordingHost final : public IDriverHost {
 public:
  void CaptureFailed(WindowHandle window, const std::string& reason) override {
    std::lock_guard<std::mutex> hold(lock_);
    reports.emplace_back(window, reason);
  }
  std::vector<std::pair<WindowHandle, std::string>> Reports() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<WindowHandle, std::string>> reports;
};

TEST_F(Scan, ACrashInTheDrainIsLoggedReportedAndNothingFollows) {
  RecordingHost host;
  DriverHost::Set(&host);
  std::atomic<int> linesSeen{0};
  driver_.SubscribeScanLine([&](IScannerDriver&, const ScanLineEventArgs& line) {
    ++linesSeen;
    if (line.StartLine == 5) throw std::runtime_error("disk full");
  });
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder_.WaitFor([&](const sim::ScanRecorder&) { return !host.Reports().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(rig_.capture.Contains("[RING] DRAIN THREAD CRASH: std::runtime_error: disk full"));
  // The drain's frames, the first in this program's code, which holds the drain.
  const std::vector<std::string> stack = rig_.capture.StartingWith("[RING] Stack: at ");
  ASSERT_EQ(stack.size(), 1u) << rig_.capture.All();
  EXPECT_EQ(stack[0].rfind("[RING] Stack: at user_mode_driver_scan_test", 0), 0u) << stack[0];
  const std::vector<std::pair<WindowHandle, std::string>> reports = host.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, static_cast<WindowHandle>(this));
  EXPECT_EQ(reports[0].second, "std::runtime_error: disk full");
  EXPECT_EQ(linesSeen.load(), 6);
  EXPECT_EQ(recorder_.Readouts().size(), 16u + 6u);
  EXPECT_TRUE(recorder_.Events().empty());
  // The scan still stops as always.
  driver_.StopScan();
  EXPECT_EQ(recorder_.CountOf(FilmEventType::ScanComplete), 1u);
  DriverHost::Set(nullptr);
}

// The cable pulled mid-scan: every read fails at once from then on. The drain gives up after its bounded run and
// the window is told the scanner is lost; the stop sequence still runs and says the scan is over.
TEST_F(Scan, ACablePulledDuringTheScanEndsTheDrainAndReportsTheScannerLost) {
  RecordingHost host;
  DriverHost::Set(&host);
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder_.WaitForReadouts(20));
  rig_.scanner.SetUnplugged(true);
  const bool told = recorder_.WaitFor([&](const sim::ScanRecorder&) { return !host.Reports().empty(); }, 20);
  DriverHost::Set(nullptr);
  ASSERT_TRUE(told);
  const std::vector<std::pair<WindowHandle, std::string>> reports = host.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, static_cast<WindowHandle>(this));
  EXPECT_EQ(reports[0].second, "scanner lost: " + std::to_string(ScanRingBuffer::kMaxFailedReads) +
                                   " image reads failed in a row");
  driver_.StopScan();
  EXPECT_FALSE(driver_.Scanning());
  EXPECT_EQ(recorder_.CountOf(FilmEventType::ScanComplete), 1u);
}

// A start that fails after the motor commands (here the calibration does not fit the pipeline) stops the motor and
// the LEDs it had set going; the driver is not scanning, and the next start works.
TEST_F(Scan, AStartThatFailsAfterItsMotorCommandsStopsMotorAndLeds) {
  driver_.Calibrate();
  ASSERT_TRUE(rig_.scanner.LedsOn());
  SensorCalibration& calibration = driver_.Calibration();
  calibration.FlatFrames.assign(UserModeDriver::kTransferBytes, 0);
  calibration.FlatCount = 3;
  EXPECT_THROW(driver_.StartScan(ScanRequest::ForFilm(1)), std::invalid_argument);
  EXPECT_FALSE(driver_.Scanning());
  EXPECT_EQ(rig_.scanner.MotorDirection(), 0);
  EXPECT_FALSE(rig_.scanner.LedsOn());
  EXPECT_FALSE(rig_.scanner.DxScan());
  EXPECT_TRUE(rig_.capture.Contains("  [SCAN] Scan not started; motor and LEDs stopped"));

  calibration.FlatCount = 0;
  driver_.StartScan(ScanRequest::ForFilm(1));
  EXPECT_TRUE(driver_.Scanning());
  EXPECT_EQ(rig_.scanner.MotorDirection(), 1);
  ASSERT_TRUE(recorder_.WaitForReadouts(10));
  driver_.StopScan();
}

TEST_F(Scan, AStopWhoseFirstCommandsTheMainControllerRefusesStillStopsMotorAndLeds) {
  driver_.StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder_.WaitForReadouts(50));
  // StopDxScan, the motor stop and its first repetition are answered with an error and not carried out.
  rig_.scanner.SetErrorReplies(CommandChannel::kDefaultPicm, 3, 4);
  driver_.StopScan();
  EXPECT_EQ(rig_.scanner.MotorDirection(), 0);
  EXPECT_FALSE(rig_.scanner.LedsOn());
  EXPECT_EQ(rig_.capture.CountStartingWith("  [SCAN] Command 0xA2 not acknowledged by the main controller"), 2u);
  EXPECT_EQ(recorder_.CountOf(FilmEventType::ScanComplete), 1u);
}

TEST_F(Scan, NoScanLogFolderMeansNoScanAndNoCommand) {
  std::ofstream(rig_.folder.Path() / "blocker") << "a file where a folder should go";
  ScanSessionLog::SetRootForTest(PathToUtf8(rig_.folder.Path() / "blocker") + "/");
  rig_.scanner.ClearJournal();
  EXPECT_THROW(driver_.StartScan(ScanRequest::ForFilm(1)), std::runtime_error);
  EXPECT_FALSE(driver_.Scanning());
  EXPECT_TRUE(rig_.scanner.PacketLog().empty());
}

TEST_F(Scan, MotorCommandsOfTheGuard) {
  rig_.scanner.ClearJournal();
  driver_.StartMotor(-1, true);
  driver_.StopMotor();
  driver_.StartMotor(1, false);
  EXPECT_EQ(rig_.scanner.PacketLog(),
            (std::vector<std::string>{"02 05 24 02 A5 00 12", "04 03 24 00 A0", "04 03 24 00 A2",
                                      "02 05 24 02 A5 00 08", "04 03 24 00 A1"}));
  EXPECT_EQ(rig_.scanner.MotorDirection(), -1);
}

TEST(ScanRelease, ReleasingTheDriverDuringAnEjectCutsTheRunShortAndJoinsIt) {
  sim::SimRig rig(ScanOptions(Stream(RawRoll().Bytes(), 3 * R)));
  auto driver = std::make_unique<UserModeDriver>();
  sim::ScanRecorder recorder(*driver);
  ASSERT_TRUE(driver->Initialize(nullptr));
  driver->StartScan(ScanRequest::ForFilm(1));
  ASSERT_TRUE(recorder.WaitForReadouts(50));
  rig.clock.SetScale(1.0);  // the 11 s motor run now takes 11 real seconds
  driver->Eject();
  // The release comes once the eject's motor runs (its speed set, then started): its wait is then under way.
  const auto started = [&] {
    const std::vector<std::string> packets = rig.scanner.PacketLog();
    const auto speed = std::find(packets.begin(), packets.end(), "02 05 24 02 A5 24 0C");  // kEjectSpeed
    return speed != packets.end() && std::find(speed, packets.end(), "04 03 24 00 A0") != packets.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!started() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started()) << "the eject never started the motor";
  const auto before = std::chrono::steady_clock::now();
  driver.reset();
  // The eject's wait ends within 50 ms; the drain may still sit in a read that times out after 1.5 s.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_LT(seconds, 4.0);
  EXPECT_EQ(recorder.CountOf(FilmEventType::ScanComplete), 1u);  // raised before the release returned
  EXPECT_EQ(rig.scanner.OpenHandles(), 0);
  EXPECT_EQ(rig.scanner.MotorDirection(), 0);
}

}  // namespace
