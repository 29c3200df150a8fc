/*
 * Feeds FilmDetector scripted brightness sequences and checks the events Step returns, the
 * detector's final state and its console log. Each DetectorCase lists runs of equal readouts,
 * which the parameterized test expands into consecutive indices from 0 and passes to Step one by
 * one. Further tests check that a detector built with false logs nothing, and that
 * ReadoutBrightness averages a sampled subset of a readout.
 */
#include "scanner/film_detector.h"

#include <gtest/gtest.h>

#include "tests/scanner/test_support.h"

namespace {

using capture_test::FlatReadout;
using TestSupport::ConsoleCapture;
using capture_test::PutWord;

// Runs are laid end to end: {{15, 10000}, {25, 4000}} covers indices 0 to 39.
struct Segment {
  int count;
  int32_t brightness;
};

// Events must match exactly and in order; logLines need only appear somewhere in the captured log.
struct DetectorCase {
  std::string name;
  std::vector<Segment> readouts;
  // Expected events as (type, readout index, brightness, threshold).
  std::vector<FilmEventArgs> events;
  std::vector<std::string> logLines;
  FilmState finalState;
};

void PrintTo(const DetectorCase& c, std::ostream* os) { *os << c.name; }

FilmEventArgs Expect(FilmEventType type, int32_t index, int32_t brightness, int32_t threshold) {
  FilmEventArgs e;
  e.EventType = type;
  e.PacketCount = index;
  e.Brightness = brightness;
  e.Threshold = threshold;
  return e;
}

constexpr auto kDetected = FilmEventType::FilmDetected;
constexpr auto kEnded = FilmEventType::FilmEnded;

// In the first case readouts 0 to 14 set the baseline 10000, and the twentieth dark readout
// (4000), index 34, raises FilmDetected. In the second, a 5000 (exactly half) at index 34 restarts
// the count and moves detection to 54. The baseline mean (14 × 10001 + 10000) / 15 = 10000.93 is
// reported as 10000. 9600 is above 95 % of 10000, so 500 of them from index 35 end the film at
// 534.
const DetectorCase kCases[] = {
    {"DetectedAtTheTwentiethDarkReadout",
     {{15, 10000}, {25, 4000}},
     {Expect(kDetected, 34, 4000, 10000)},
     {"[RING] #0 brightness=10000 state=Leader baseline=0 streak=0"},
     FilmState::Film},
    {"HalfBaselineRestartsTheDetectionStreak",
     {{15, 10000}, {19, 4000}, {1, 5000}, {20, 4000}},
     {Expect(kDetected, 54, 4000, 10000)},
     {},
     FilmState::Film},
    {"ReadoutsWithoutLightStayOutOfTheBaseline",
     {{5, 0}, {15, 10000}, {20, 4000}},
     {Expect(kDetected, 39, 4000, 10000)},
     {},
     FilmState::Film},
    {"FewerThanFifteenLitReadoutsNeverDetect", {{14, 10000}, {100, 0}}, {}, {}, FilmState::Leader},
    {"BaselineIsTruncatedInTheEvent",
     {{14, 10001}, {1, 10000}, {20, 100}},
     {Expect(kDetected, 34, 100, 10000)},
     {},
     FilmState::Film},
    {"EndedAfter500ReadoutsAboveNinetyFivePercent",
     {{15, 10000}, {20, 4000}, {500, 9600}},
     {Expect(kDetected, 34, 4000, 10000), Expect(kEnded, 534, 9600, 10000)},
     {"[RING] #50 brightness=9600 state=Film baseline=10000 streak=15",
      "[RING] Film ended: brightness=9600 baseline=10000 after 534 readouts"},
     FilmState::Ended},
    {"ReadoutAtNinetyFivePercentRestartsTheEndCount",
     {{15, 10000}, {20, 4000}, {10, 9600}, {1, 9500}, {500, 9600}},
     {Expect(kDetected, 34, 4000, 10000), Expect(kEnded, 545, 9600, 10000)},
     {"[RING] Film-end streak reset at 10 (brightness=9500)"},
     FilmState::Ended},
    {"BlackReadoutsEndTheFilmAfterABrightLeader",
     {{15, 10000}, {20, 4000}, {500, 499}},
     {Expect(kDetected, 34, 4000, 10000), Expect(kEnded, 534, 499, 10000)},
     {},
     FilmState::Ended},
    {"BlackReadoutsDoNotEndTheFilmAfterADimLeader",
     {{15, 900}, {20, 100}, {600, 100}},
     {Expect(kDetected, 34, 100, 900)},
     {},
     FilmState::Film},
    {"NothingAfterTheEnd",
     {{15, 10000}, {20, 4000}, {500, 9600}, {50, 4000}, {600, 9600}},
     {Expect(kDetected, 34, 4000, 10000), Expect(kEnded, 534, 9600, 10000)},
     {},
     FilmState::Ended},
};

class FilmDetectorCases : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(FilmDetectorCases, EventsAtTheExpectedReadouts) {
  const DetectorCase& c = GetParam();
  ConsoleCapture capture;
  FilmDetector detector(true);
  std::vector<FilmEventArgs> events;
  int32_t index = 0;
  for (const Segment& segment : c.readouts) {
    for (int i = 0; i < segment.count; ++i, ++index) {
      if (auto event = detector.Step(segment.brightness, index)) events.push_back(*event);
    }
  }
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(detector.State(), c.finalState);
  // Log lines are only checked for presence. The progress count after this rounds up, so the first
  // case's 40 readouts expect one "[RING] #" line and 535 readouts expect eleven.
  for (const std::string& line : c.logLines) EXPECT_TRUE(capture.Contains(line)) << line << "\n" << capture.All();
  // One progress line per 50 readouts, whatever happened.
  EXPECT_EQ(capture.CountStartingWith("[RING] #"), static_cast<size_t>((index + 49) / 50));
}

INSTANTIATE_TEST_SUITE_P(Sequences, FilmDetectorCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DetectorCase>& info) { return info.param.name; });

TEST(FilmDetector, SilentDetectorWritesNothing) {
  ConsoleCapture capture;
  FilmDetector detector(false);
  // 15 at 10000, 20 at 10, then 9999, which is above 95 % of the baseline: the film ends at index
  // 534, yet nothing is written.
  for (int i = 0; i < 600; ++i) detector.Step(i < 15 ? 10000 : i < 35 ? 10 : 9999, i);
  EXPECT_EQ(detector.State(), FilmState::Ended);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(ReadoutBrightness, MeanOfEveryEighthRedSampleFrom400To1592) {
  // Pixels 400, 408, …, 1592 are sampled: (1592 − 400) / 8 + 1 = 150 of them. Each write at 3 ×
  // pixel + 2 hits that pixel's red sample.
  std::vector<uint8_t> readout = FlatReadout(2000, 60000, 60000, 1000, 60000);
  // Samples outside the 150 sampled pixels do not count; inside, the mean is truncated.
  PutWord(readout, 3 * 399 + 2, 65535);
  // Pixels 399 and 1600 lie outside the sampled range, so 65535 there changes nothing.
  PutWord(readout, 3 * 1600 + 2, 65535);
  PutWord(readout, 3 * 1592 + 2, 1149);  // +149 over 150 samples: still 1000
  EXPECT_EQ(ReadoutBrightness(readout.data(), readout.size()), 1000);
  PutWord(readout, 3 * 400 + 2, 1001);  // +150 in total: 1001
  EXPECT_EQ(ReadoutBrightness(readout.data(), readout.size()), 1001);
}

}  // namespace
