/*
 * These tests run the replay driver on raw-sensor.bin recordings that RawRoll writes into a
 * temporary folder, with a Recorder that subscribes to all three events and notes their order and
 * threads. A replay must raise one raw readout per 16000-byte record, numbered from 1, and lines
 * for all but 16 readouts, twice as many in doubled output. Film events must carry their readout
 * numbers and precede the raw readout that completed them, and each replay ends with exactly one
 * ScanComplete. Stopping, a throwing subscriber, restarting, a restart from the completion
 * callback and release mid-replay are each exercised. A calibration section then puts dark.bin,
 * radiometric_cal.bin and calibration.bin beside the recording and requires the replayed lines to
 * equal a CcdPipeline calibrated by hand with what those files hold.
 */
#include "scanner/replay_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>


#include "base/file.h"
#include "scanner/raw_sensor_files.h"
#include "tests/scanner/test_support.h"

namespace {

using capture_test::FlatReadout;
using TestSupport::ConsoleCapture;
using capture_test::PutWord;
using capture_test::RawRoll;
using capture_test::TempFolder;

// Everything a driver raises, in order, with the thread it came on.
struct Recorder {
  // Events arrive on the replay thread while the test thread reads, so every member is guarded by
  // this lock.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ScanLineEventArgs> lines;
  std::vector<ScanLineEventArgs> raws;
  std::vector<FilmEventArgs> events;
  std::vector<std::string> order;  // "L", "R" or the event type, as raised
  std::vector<std::thread::id> threads;
  // Stays true only if every callback's sender was the driver it was attached to.
  bool senderOk = true;
  int completes = 0;

  // The driver is captured by reference so each callback can compare it with the sender it
  // receives.
  void Attach(IScannerDriver& driver) {
    driver.SubscribeScanLine([this, &driver](IScannerDriver& sender, const ScanLineEventArgs& e) {
      Note(sender, driver, "L");
      std::lock_guard<std::mutex> hold(lock);
      lines.push_back(e);
    });
    driver.SubscribeRawReadout([this, &driver](IScannerDriver& sender, const ScanLineEventArgs& e) {
      Note(sender, driver, "R");
      std::lock_guard<std::mutex> hold(lock);
      raws.push_back(e);
    });
    driver.SubscribeFilmEvent([this, &driver](IScannerDriver& sender, const FilmEventArgs& e) {
      Note(sender, driver, FilmEventTypeText(e.EventType));
      std::lock_guard<std::mutex> hold(lock);
      events.push_back(e);
      if (e.EventType == FilmEventType::ScanComplete) ++completes;
      // Waiters only wait on completes, which changes only here, so only film events need to
      // notify.
      changed.notify_all();
    });
  }

  void Note(IScannerDriver& sender, IScannerDriver& driver, const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    senderOk = senderOk && &sender == &driver;
    order.push_back(what);
    threads.push_back(std::this_thread::get_id());
  }

  // Gives up after 60 s and returns false, so a replay that never completes fails the assertion
  // instead of hanging.
  bool WaitCompletes(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return completes >= count; });
  }

  std::vector<FilmEventArgs> FilmEvents() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<FilmEventArgs> film;
    for (const FilmEventArgs& e : events) {
      if (e.EventType != FilmEventType::ScanComplete) film.push_back(e);
    }
    return film;
  }
};

class ReplayDriverTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps SetDoubledOutput and other pipeline settings from leaking
  // between tests.
  void SetUp() override { CcdPipeline::ResetSettingsForTest(); }
  void TearDown() override { CcdPipeline::ResetSettingsForTest(); }

  // Always writes raw-sensor.bin, so the calibration files written beside it are found. extraBytes
  // appends 0x5A filler after the last whole readout.
  std::string WriteRoll(const RawRoll& roll, size_t extraBytes = 0) {
    std::vector<uint8_t> bytes = roll.Bytes();
    bytes.resize(bytes.size() + extraBytes, 0x5A);
    const std::string path = folder.File("raw-sensor.bin");
    WriteFileBytes(path, bytes.data(), bytes.size());
    return path;
  }

  TempFolder folder;
  ConsoleCapture capture;
};

// Builds the expected event with zeros in the second and third fields.
FilmEventArgs FilmEvent(FilmEventType type, int32_t brightness, int32_t threshold, int32_t count) {
  return {type, 0, 0, brightness, threshold, count};
}

struct RollCase {
  std::string name;
  bool doubled;
};

void PrintTo(const RollCase& c, std::ostream* os) { *os << c.name; }

class ReplayRoll : public ReplayDriverTest, public ::testing::WithParamInterface<RollCase> {};

TEST_P(ReplayRoll, LinesFilmEventsAndOneScanCompleteAtTheEnd) {
  CcdPipeline::SetDoubledOutput(GetParam().doubled);
  const RawRoll roll;  // 40 leader, 100 film, 520 trailer readouts
  const std::string path = WriteRoll(roll);
  const int32_t n = roll.Readouts();
  Recorder recorder;
  {
    ReplayDriver driver(path);
    recorder.Attach(driver);
    ASSERT_TRUE(driver.Initialize(nullptr));
    // Doubled output widens the line from 2000 to 4000 pixels.
    EXPECT_EQ(driver.LineWidth(), GetParam().doubled ? 4000 : 2000);
    driver.StartScan(ScanRequest::ForFilm(1));
    ASSERT_TRUE(recorder.WaitCompletes(1));
  }

  const int perReadout = GetParam().doubled ? 2 : 1;
  // For 660 readouts that is 644 lines, or 1288 when doubled.
  ASSERT_EQ(recorder.lines.size(), static_cast<size_t>(perReadout * (n - 16)));
  for (size_t l = 0; l < recorder.lines.size(); ++l) {
    ASSERT_EQ(recorder.lines[l].StartLine, static_cast<int32_t>(l));
    ASSERT_EQ(recorder.lines[l].Data.size(), static_cast<size_t>(GetParam().doubled ? 4000 : 2000) * 8);
  }
  const std::vector<uint8_t> bytes = roll.Bytes();
  ASSERT_EQ(recorder.raws.size(), static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    ASSERT_EQ(recorder.raws[k].StartLine, k + 1);  // the replay numbers its readouts from 1
    // Each raw readout must be exactly the k-th 16000-byte record of the file.
    ASSERT_TRUE(std::equal(recorder.raws[k].Data.begin(), recorder.raws[k].Data.end(), bytes.begin() + k * 16000));
  }

  // The film starts at readout 41 and is detected 20 readouts in; the trailer starts at 141 and the end is
  // recognised 500 readouts in.
  const std::vector<FilmEventArgs> film = recorder.FilmEvents();
  ASSERT_EQ(film.size(), 2u);
  EXPECT_EQ(film[0].EventType, FilmEventType::FilmDetected);
  // 40 + 20 = 60 for detection, and 40 + 100 + 500 = 640 for the end.
  EXPECT_EQ(film[0].PacketCount, roll.leaderReadouts + 20);
  EXPECT_EQ(film[1].EventType, FilmEventType::FilmEnded);
  EXPECT_EQ(film[1].PacketCount, roll.leaderReadouts + roll.filmReadouts + 500);
  // The detection threshold lies above the air level but within 64 of it.
  EXPECT_GT(film[0].Threshold, roll.airRed);
  EXPECT_LT(film[0].Threshold, roll.airRed + 64);
  EXPECT_LT(film[0].Brightness, roll.filmRed + 64);

  EXPECT_EQ(recorder.completes, 1);
  EXPECT_EQ(recorder.order.back(), "ScanComplete");
  EXPECT_EQ(recorder.events.back(), FilmEvent(FilmEventType::ScanComplete, 0, 0, 0));
  // The film event precedes the raw readout that completed it; everything runs on one thread, not the caller's.
  const auto detected = std::find(recorder.order.begin(), recorder.order.end(), "FilmDetected");
  // With 40 leader readouts, 59 raw readouts precede FilmDetected, so the 60th raw readout follows
  // the event.
  EXPECT_EQ(std::count(recorder.order.begin(), detected, "R"), roll.leaderReadouts + 19);
  EXPECT_TRUE(recorder.senderOk);
  EXPECT_NE(recorder.threads.front(), std::this_thread::get_id());
  // Every callback came on that same single thread.
  EXPECT_EQ(std::count(recorder.threads.begin(), recorder.threads.end(), recorder.threads.front()),
            static_cast<ptrdiff_t>(recorder.threads.size()));

  EXPECT_TRUE(capture.Contains("  [REPLAY] StartScan: replaying " + path));
  EXPECT_TRUE(capture.Contains("  [REPLAY] Done: " + std::to_string(n) + " readouts replayed"));
  // 660 × 16000 = 10,560,000 bytes, logged as 10MB.
  EXPECT_TRUE(capture.Contains("  ReplayDriver: " + path + " (10MB, ~660 readouts)"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplayRoll, ::testing::Values(RollCase{"Normal", false}, RollCase{"Doubled", true}),
                         [](const ::testing::TestParamInfo<RollCase>& info) { return info.param.name; });

// The 15999 trailing bytes are less than one readout and are not replayed. 17 readouts minus 16
// leave one line, and the only event is ScanComplete.
TEST_F(ReplayDriverTest, SeventeenReadoutsAndAPartialOneGiveOneLine) {
  RawRoll roll;
  roll.leaderReadouts = 17;
  roll.filmReadouts = roll.trailerReadouts = 0;
  ReplayDriver driver(WriteRoll(roll, 15999));
  Recorder recorder;
  recorder.Attach(driver);
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(1));
  ASSERT_EQ(recorder.lines.size(), 1u);
  EXPECT_EQ(recorder.lines[0].StartLine, 0);
  EXPECT_EQ(recorder.raws.size(), 17u);
  EXPECT_EQ(recorder.events.size(), 1u);
  EXPECT_TRUE(capture.Contains("  [REPLAY] Done: 17 readouts replayed"));
}

// With no file, Initialize fails and StartScan starts no replay or event. The other answers are
// fixed: a roll count of 0 without failure, and no error.
TEST_F(ReplayDriverTest, MissingFileFailsInitializeAndStartScanDoesNothing) {
  const std::string path = folder.File("nothing-here.bin");
  ReplayDriver driver(path);
  Recorder recorder;
  recorder.Attach(driver);
  EXPECT_FALSE(driver.Initialize(nullptr));
  EXPECT_TRUE(capture.Contains("  ReplayDriver: bin file not found: " + path));
  driver.StartScan({});
  EXPECT_FALSE(driver.Replaying());
  EXPECT_TRUE(recorder.events.empty());
  // The other answers of a driver that is not the vendor's.
  EXPECT_EQ(driver.Name(), "ReplayDriver");
  EXPECT_EQ(driver.PixelFormat(), ScanPixelFormat::InterleavedRGBI_16);
  EXPECT_TRUE(driver.IsVerticallyFlipped());
  EXPECT_FALSE(driver.ComContext().has_value());
  bool failed = true;
  EXPECT_EQ(driver.GetRollCount(failed), 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(driver.GetAndClearLastError(), 0);
}

TEST_F(ReplayDriverTest, StopScanCancelsAndScanCompleteStillComes) {
  ReplayDriver driver(WriteRoll(RawRoll{}));
  Recorder recorder;
  recorder.Attach(driver);
  // StopScan is called from inside the fifth raw readout, on the replay thread. Replay stops after
  // that readout and still raises ScanComplete.
  driver.SubscribeRawReadout([&driver](IScannerDriver&, const ScanLineEventArgs& e) {
    if (e.StartLine == 5) driver.StopScan();
  });
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(1));
  EXPECT_TRUE(capture.Contains("  [REPLAY] Done: 5 readouts replayed (cancelled)"));
  EXPECT_EQ(recorder.raws.size(), 5u);
  EXPECT_EQ(recorder.completes, 1);
}

TEST_F(ReplayDriverTest, ThrowingSubscriberIsLoggedAndScanCompleteStillComes) {
  ReplayDriver driver(WriteRoll(RawRoll{}));
  Recorder recorder;
  recorder.Attach(driver);
  driver.SubscribeScanLine([](IScannerDriver&, const ScanLineEventArgs& e) {
    if (e.StartLine == 3) throw std::runtime_error("disk full");
  });
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(1));
  EXPECT_TRUE(capture.Contains("  [REPLAY] Error: disk full"));
  EXPECT_EQ(capture.CountStartingWith("  [REPLAY] Done:"), 0u);
  EXPECT_EQ(recorder.lines.size(), 4u);
  EXPECT_EQ(recorder.completes, 1);
}

TEST_F(ReplayDriverTest, StartScanAfterTheEndReplaysFromTheStartAgain) {
  RawRoll roll;
  roll.leaderReadouts = 30;
  roll.filmReadouts = roll.trailerReadouts = 0;
  ReplayDriver driver(WriteRoll(roll));
  Recorder recorder;
  recorder.Attach(driver);
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(1));
  driver.StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(2));
  ASSERT_EQ(recorder.lines.size(), 28u);
  EXPECT_EQ(recorder.lines[14].StartLine, 0);
  EXPECT_EQ(recorder.lines[14].Data, recorder.lines[0].Data);
}

// S at once after a stop (the window's countdown time-out): the stopping replay is waited for and the next one runs,
// instead of the request being dropped while the window waits for its scan.
TEST_F(ReplayDriverTest, StartScanWhileAReplayStopsStartsTheNextOneAfterIt) {
  RawRoll roll;
  roll.leaderReadouts = 20;
  roll.filmReadouts = roll.trailerReadouts = 0;
  ReplayDriver driver(WriteRoll(roll));
  Recorder recorder;
  recorder.Attach(driver);
  std::mutex lock;
  std::condition_variable reached;
  bool atFive = false;
  std::atomic<int> replays{0};
  driver.SubscribeRawReadout([&](IScannerDriver&, const ScanLineEventArgs& e) {
    // Counting readout 1 counts replays started.
    if (e.StartLine == 1) replays.fetch_add(1);
    // Acts only on the first replay's fifth readout, so the second replay runs undisturbed.
    if (e.StartLine != 5 || replays.load() != 1) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      atFive = true;
    }
    reached.notify_all();
    // Still inside the first replay while the test stops it and asks for the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.StartScan({});
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(reached.wait_for(hold, std::chrono::seconds(60), [&] { return atFive; }));
  }
  // Both calls come while the replay thread is still asleep inside readout 5. The test requires
  // this StartScan to wait for the stopping replay rather than be dropped.
  driver.StopScan();
  driver.StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(2)) << capture.All();
  // The first replay is cancelled after 5 readouts and the second replays all 20.
  EXPECT_EQ(replays.load(), 2);
  EXPECT_TRUE(capture.Contains("  [REPLAY] Done: 5 readouts replayed (cancelled)")) << capture.All();
  EXPECT_TRUE(capture.Contains("  [REPLAY] Done: 20 readouts replayed")) << capture.All();
}

TEST_F(ReplayDriverTest, StartScanFromTheScanCompleteCallbackStartsTheNextReplay) {
  RawRoll roll;
  roll.leaderReadouts = 20;
  roll.filmReadouts = roll.trailerReadouts = 0;
  Recorder recorder;
  auto driver = std::make_unique<ReplayDriver>(WriteRoll(roll));
  recorder.Attach(*driver);
  std::atomic<int> restarts{0};
  driver->SubscribeFilmEvent([&](IScannerDriver& sender, const FilmEventArgs& e) {
    // fetch_add returns the old count, so only the first two completions restart. That gives 3
    // replays of 20 readouts, each with 4 lines, for 12 lines.
    if (e.EventType == FilmEventType::ScanComplete && restarts.fetch_add(1) < 2) sender.StartScan({});
  });
  ASSERT_TRUE(driver->Initialize(nullptr));
  driver->StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(3));
  // Destroying the driver after the third completion must not start or raise anything further.
  driver.reset();
  EXPECT_EQ(recorder.completes, 3);
  EXPECT_EQ(recorder.lines.size(), 12u);
}

TEST_F(ReplayDriverTest, ReleaseDuringAReplayWaitsAndNothingIsRaisedAfterwards) {
  RawRoll roll;
  // 4140 readouts with a 200 µs pause in each keep the replay running while the test closes and
  // releases the driver.
  roll.trailerReadouts = 4000;
  Recorder recorder;
  auto driver = std::make_unique<ReplayDriver>(WriteRoll(roll));
  recorder.Attach(*driver);
  std::atomic<int> raised{0};
  driver->SubscribeRawReadout([&](IScannerDriver&, const ScanLineEventArgs&) {
    ++raised;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  ASSERT_TRUE(driver->Initialize(nullptr));
  driver->StartScan({});
  while (raised.load() < 10) std::this_thread::yield();
  driver->Close();
  driver.reset();
  const int afterRelease = raised.load();
  EXPECT_EQ(recorder.completes, 1);
  EXPECT_LT(afterRelease, roll.Readouts());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Nothing is raised after release, and the interrupted replay still delivered exactly one
  // ScanComplete.
  EXPECT_EQ(raised.load(), afterRelease);
  EXPECT_EQ(recorder.completes, 1);
}

// ---- Calibration files beside the recording ----

constexpr int32_t P = 2000;

std::vector<uint8_t> DarkBytes(uint16_t level) {
  // 6P bytes hold 3P words valued level + i % 7, the size the replay accepts for dark.bin.
  std::vector<uint8_t> bytes(6 * P);
  for (int i = 0; i < 3 * P; ++i) PutWord(bytes, i, static_cast<uint16_t>(level + i % 7));
  return bytes;
}

// Flat-field frames as the scanner sends them: 16384-byte transfers whose first 16000 bytes are a readout.
std::vector<uint8_t> FlatFrames(int frames) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 16384, 0);
  for (int f = 0; f < frames; ++f) {
    for (int p = 0; p < P; ++p) {
      for (int c = 0; c < 3; ++c) {
        // Each frame takes 8192 words. Only the first 3P = 6000 words get values, up to 20000 + 13
        // × 1999 + 200 + 2 = 46189, which fits 16 bits. The rest stay zero.
        const size_t word = static_cast<size_t>(f) * 8192 + 3 * p + c;
        bytes[2 * word] = static_cast<uint8_t>(20000 + 13 * p + 100 * c + f);
        bytes[2 * word + 1] = static_cast<uint8_t>((20000 + 13 * p + 100 * c + f) >> 8);
      }
    }
  }
  return bytes;
}

struct CalibrationCase {
  std::string name;
  std::function<void(const TempFolder&)> files;
  std::vector<std::string> calibrateLines;  // logged by Calibrate, in order of appearance
  std::vector<std::string> absentLines;
  int flatFrames;           // frames the replay's pipeline must be calibrated with (0: none)
  int darkSource;           // 0 none, 1 dark.bin, 2 radiometric_cal.bin
};

void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.name; }

void Write(const TempFolder& folder, const char* name, const std::vector<uint8_t>& bytes) {
  WriteFileBytes(folder.File(name), bytes.data(), bytes.size());
}

// One set of bytes per version: the writer always emits version 2, and overwriting byte 4, the low
// byte of the version word, forges another. Three identical blocks for LED 2 with one level each
// are enough for loading.
std::vector<uint8_t> Radiometric(int32_t version) {
  std::vector<uint16_t> dark(3 * P);
  for (int i = 0; i < 3 * P; ++i) dark[i] = static_cast<uint16_t>(700 + i % 5);
  RadiometricTable table;
  table.LedNumber = 2;
  table.Levels = {10};
  table.Table.assign(3 * P, 1);
  std::vector<uint8_t> bytes = RadiometricCalBytes(P, 21, 2021, dark, {table, table, table});
  bytes[4] = static_cast<uint8_t>(version);
  return bytes;
}

// Sizes in the log: 2 frames are 32768 bytes, or 32KB, and 16383 bytes are 0 frames and 15KB by
// integer division. A dark.bin one byte short of 6P is skipped in favour of the radiometric file.
// A refused version-1 file leaves no dark frame but keeps the flat field.
const CalibrationCase kCalibrationCases[] = {
    {"NoFiles", [](const TempFolder&) {}, {"  [REPLAY] No calibration data found - skipping"}, {}, 0, 0},
    {"FlatOnly",
     [](const TempFolder& f) { Write(f, "calibration.bin", FlatFrames(2)); },
     {"  [REPLAY] Loaded calibration.bin (2 frames, 32KB)"},
     {"  [REPLAY] Using dark frame from radiometric sidecar"},
     2,
     0},
    {"DarkAndFlat",
     [](const TempFolder& f) {
       Write(f, "dark.bin", DarkBytes(900));
       Write(f, "calibration.bin", FlatFrames(3));
     },
     {"  [REPLAY] Loaded dark.bin (12000 bytes)", "  [REPLAY] Loaded calibration.bin (3 frames, 48KB)"},
     {},
     3,
     1},
    {"ShortDarkFallsBackToTheRadiometricFile",
     [](const TempFolder& f) {
       Write(f, "dark.bin", std::vector<uint8_t>(6 * P - 1, 1));
       Write(f, "radiometric_cal.bin", Radiometric(2));
       Write(f, "calibration.bin", FlatFrames(1));
     },
     {"  [REPLAY] Loaded radiometric_cal.bin (3 LEDs, 2000px)", "  [REPLAY] Loaded calibration.bin (1 frames, 16KB)"},
     {"  [REPLAY] Loaded dark.bin (11999 bytes)"},
     1,
     2},
    {"RadiometricVersionOneIsRefused",
     [](const TempFolder& f) {
       Write(f, "radiometric_cal.bin", Radiometric(1));
       Write(f, "calibration.bin", FlatFrames(1));
     },
     {"  [REPLAY] Radiometric load failed: Unsupported version: 1"},
     {},
     1,
     0},
    // A calibration file shorter than one transfer holds no flat field: the replay runs uncalibrated instead
    // of dividing by a frame count of zero.
    {"CalibrationShorterThanOneFrame",
     [](const TempFolder& f) { Write(f, "calibration.bin", std::vector<uint8_t>(16383, 7)); },
     {"  [REPLAY] Loaded calibration.bin (0 frames, 15KB)"},
     {},
     0,
     0},
};

class ReplayCalibration : public ReplayDriverTest, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(ReplayCalibration, LoadsTheFilesAndReplaysThroughTheSameCalibration) {
  const CalibrationCase& c = GetParam();
  c.files(folder);
  RawRoll roll;
  roll.leaderReadouts = 24;
  roll.filmReadouts = roll.trailerReadouts = 0;
  const std::string path = WriteRoll(roll);
  ReplayDriver driver(path);
  Recorder recorder;
  recorder.Attach(driver);
  ASSERT_TRUE(driver.Initialize(nullptr));
  driver.Calibrate();
  for (const std::string& line : c.calibrateLines) EXPECT_TRUE(capture.Contains(line)) << line;
  for (const std::string& line : c.absentLines) EXPECT_FALSE(capture.Contains(line)) << line;
  driver.StartScan({});
  ASSERT_TRUE(recorder.WaitCompletes(1));

  // The same lines from a pipeline calibrated by hand with what the files hold.
  CcdPipeline expected;
  // The hand-built pipeline receives the same inputs the files hold. The dark frame fills the
  // first 3P words of a P × 8 byte readout, with a count of 1, or is left empty with a count of 0.
  if (c.flatFrames > 0) {
    std::vector<uint8_t> darkReadout;
    if (c.darkSource != 0) {
      darkReadout.assign(P * 8, 0);
      for (int i = 0; i < 3 * P; ++i) {
        PutWord(darkReadout, i, static_cast<uint16_t>(c.darkSource == 1 ? 900 + i % 7 : 700 + i % 5));
      }
    }
    expected.LoadCalibration(FlatFrames(c.flatFrames), c.flatFrames, 16384, darkReadout, darkReadout.empty() ? 0 : 1);
  }
  // The sidecar line is expected whenever a dark frame is used, whether it came from dark.bin or
  // from radiometric_cal.bin.
  EXPECT_EQ(capture.Contains("  [REPLAY] Using dark frame from radiometric sidecar"), c.darkSource != 0);
  std::vector<ScanLineEventArgs> lines;
  expected.SubscribeScanLine([&](CcdPipeline&, const ScanLineEventArgs& e) { lines.push_back(e); });
  const std::vector<uint8_t> bytes = roll.Bytes();
  for (int k = 0; k < roll.Readouts(); ++k) {
    expected.ProcessReadout({std::vector<uint8_t>(bytes.begin() + k * 16000, bytes.begin() + (k + 1) * 16000), k, 1});
  }
  ASSERT_EQ(recorder.lines.size(), lines.size());
  // Equal line by line means the replay calibrated with exactly what the files hold.
  for (size_t l = 0; l < lines.size(); ++l) ASSERT_EQ(recorder.lines[l], lines[l]) << "line " << l;
}

INSTANTIATE_TEST_SUITE_P(Folders, ReplayCalibration, ::testing::ValuesIn(kCalibrationCases),
                         [](const ::testing::TestParamInfo<CalibrationCase>& info) { return info.param.name; });

// A "calibration.bin" that is a folder is refused with its reason before anything is allocated.
TEST_F(ReplayDriverTest, ACalibrationThatIsAFolderIsRefusedWithItsReason) {
  RawRoll roll;
  roll.leaderReadouts = 24;
  roll.filmReadouts = roll.trailerReadouts = 0;
  const std::string path = WriteRoll(roll);
  // A directory named calibration.bin makes Calibrate throw with the path and the reason, instead
  // of logging and continuing.
  std::filesystem::create_directories(PathFromUtf8(folder.File("calibration.bin")));
  ReplayDriver driver(path);
  ASSERT_TRUE(driver.Initialize(nullptr));
  try {
    driver.Calibrate();
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file: " + folder.File("calibration.bin") + " (a directory)");
  }
}

}  // namespace
