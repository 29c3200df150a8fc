#include "scanner/readout_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/scanner/test_support.h"

namespace {

using TestSupport::ConsoleCapture;
using capture_test::TempFolder;

constexpr int32_t P = 2000;
constexpr int64_t R = P * 8;

std::vector<uint8_t> Stream(int readouts, int64_t prefix, uint16_t g, uint16_t b, uint16_t r) {
  return capture_test::ScannerStream(readouts, prefix, g, b, r);
}

struct Fed {
  std::vector<ScanLineEventArgs> readouts;
  std::vector<std::pair<FilmEventArgs, size_t>> events;  // event and the number of readouts delivered before it
};

ReadoutFramer MakeFramer(Fed& fed) {
  return ReadoutFramer(
      P, [&fed](const ScanLineEventArgs& r) { fed.readouts.push_back(r); },
      [&fed](const FilmEventArgs& e) { fed.events.emplace_back(e, fed.readouts.size()); });
}

void FeedAll(ReadoutFramer& framer, const std::vector<uint8_t>& stream, size_t from = 0, uint32_t chunk = 16384) {
  for (size_t at = from; at < stream.size(); at += chunk) {
    framer.Feed(stream.data() + at, static_cast<uint32_t>(std::min<size_t>(chunk, stream.size() - at)));
  }
}

int64_t OffsetInStream(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& readout) {
  const auto found = std::search(stream.begin(), stream.end(),
                                 std::boyer_moore_horspool_searcher(readout.begin(), readout.end()));
  return found == stream.end() ? -1 : found - stream.begin();
}

struct FramerCase {
  std::string name;
  int64_t prefix;
  uint16_t g, b, r;
  std::vector<std::string> diagLines;  // in order, among the console's diagnostic writes
  // Stream offset of delivered readout k.
  std::function<int64_t(int64_t k)> offset;
};

void PrintTo(const FramerCase& c, std::ostream* os) { *os << c.name; }

const FramerCase kCases[] = {
    // Too dark for the boundary search: no correction, readouts follow the dropped lead-in back to back.
    {"DarkStreamIsCutBackToBack", 0, 15000, 15000, 15000, {}, [](int64_t k) { return (3 + k) * R; }},
    // Equal colours: the bright run ends at word 5979, 20 words short of 5999, so stage 1 drops R - 40 bytes.
    {"AlignedStreamStage1DropsRMinus40",
     0,
     30000,
     30000,
     30000,
     {"[RING] Stage1 boundary: bestRun=1994 [0,5979] correction=15960\n",
      "[RING] Applied correction: 15960 bytes at readout #30\n",
      "[RING] Stage2 phase: m0=30000 m1=30000 m2=30000 phaseCorr=0\n"},
     [](int64_t k) { return k < 30 ? (3 + k) * R : 33 * R + 15960 + (k - 30) * R; }},
    // A brighter red raises the threshold: the run ends at 5973, R - 52; the shifted phase puts red on word
    // 3p + 1, which stage 2 moves back with 4 bytes.
    {"BrightRedStage2DropsFourBytes",
     0,
     30000,
     30000,
     40000,
     {"[RING] Stage1 boundary: bestRun=1992 [0,5973] correction=15948\n",
      "[RING] Applied correction: 15948 bytes at readout #30\n",
      "[RING] Stage2 phase: m0=30000 m1=40000 m2=30000 phaseCorr=4\n",
      "[RING] Applied correction: 4 bytes at readout #33\n"},
     [](int64_t k) {
       return k < 30 ? (3 + k) * R : k < 33 ? 33 * R + 15948 + (k - 30) * R : 36 * R + 15952 + (k - 33) * R;
     }},
    // 2000 stale bytes before the first readout: the run covers words 993..6981 and stage 1 drops 1964 bytes.
    {"StartOffsetOf2000Bytes",
     2000,
     30000,
     30000,
     30000,
     {"[RING] Stage1 boundary: bestRun=1997 [993,6981] correction=1964\n",
      "[RING] Applied correction: 1964 bytes at readout #30\n",
      "[RING] Stage2 phase: m0=30000 m1=30000 m2=30000 phaseCorr=0\n"},
     [](int64_t k) { return k < 30 ? (3 + k) * R : 33 * R + 1964 + (k - 30) * R; }},
};

class ReadoutFramerCases : public ::testing::TestWithParam<FramerCase> {};

TEST_P(ReadoutFramerCases, CorrectionsFollowTheArithmeticAndReadoutsComeFromTheExpectedOffsets) {
  const FramerCase& c = GetParam();
  TempFolder folder;
  ConsoleCapture capture;
  const std::vector<uint8_t> stream = Stream(48, c.prefix, c.g, c.b, c.r);
  Fed fed;
  ReadoutFramer framer = MakeFramer(fed);
  FeedAll(framer, stream);

  ASSERT_GE(fed.readouts.size(), 40u);
  for (size_t k = 0; k < fed.readouts.size(); ++k) {
    ASSERT_EQ(fed.readouts[k].StartLine, static_cast<int32_t>(k));
    ASSERT_EQ(fed.readouts[k].LineCount, 1);
    ASSERT_EQ(OffsetInStream(stream, fed.readouts[k].Data), c.offset(static_cast<int64_t>(k))) << "readout " << k;
  }

  std::vector<std::string> decisions;
  for (const std::string& line : capture.Lines()) {
    if (line.rfind("[RING] Stage", 0) == 0 || line.rfind("[RING] Applied", 0) == 0) decisions.push_back(line);
  }
  EXPECT_EQ(decisions, c.diagLines);

  // The same decisions are appended to "usb-diag.txt", after the first transfers' lines.
  std::ifstream file(folder.LogFile("usb-diag.txt"), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string expected = "[RING] USB transferred=16384 bytes (reframePos=0)\n";
  EXPECT_EQ(text.str().substr(0, expected.size()), expected);
  for (const std::string& line : c.diagLines) EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Streams, ReadoutFramerCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FramerCase>& info) { return info.param.name; });

TEST(ReadoutFramer, FirstThreeReadoutsAreDroppedAndTransfersLoggedUntilTenReadouts) {
  TempFolder folder;
  ConsoleCapture capture;
  const std::vector<uint8_t> stream = Stream(20, 0, 100, 100, 100);
  Fed fed;
  ReadoutFramer framer = MakeFramer(fed);
  framer.Feed(stream.data(), 16384);
  framer.Feed(stream.data() + 16384, 16384);
  EXPECT_TRUE(fed.readouts.empty());  // 32768 bytes < 3R: still gathering the lead-in
  framer.Feed(stream.data() + 32768, 16384);
  ASSERT_EQ(fed.readouts.size(), 0u);  // 49152 - 48000 = 1152 bytes held
  EXPECT_EQ(framer.Fill(), 1152);
  FeedAll(framer, stream, 49152);
  EXPECT_EQ(fed.readouts.size(), 17u);
  EXPECT_EQ(OffsetInStream(stream, fed.readouts[0].Data), 3 * R);

  const std::vector<std::string> transfers = capture.StartingWith("[RING] USB transferred=");
  ASSERT_GE(transfers.size(), 4u);
  EXPECT_EQ(transfers[0], "[RING] USB transferred=16384 bytes (reframePos=0)\n");
  EXPECT_EQ(transfers[1], "[RING] USB transferred=16384 bytes (reframePos=16384)\n");
  EXPECT_EQ(transfers[2], "[RING] USB transferred=16384 bytes (reframePos=32768)\n");
  EXPECT_EQ(transfers[3], "[RING] USB transferred=16384 bytes (reframePos=1152)\n");
  // 10 readouts need 160000 bytes after the lead-in: the transfers from there on are no longer logged.
  EXPECT_EQ(transfers.size(), 13u);
}

TEST(ReadoutFramer, CorrectionLargerThanTheHeldBytesEmptiesTheStream) {
  TempFolder folder;
  ConsoleCapture capture;
  const std::vector<uint8_t> stream = Stream(48, 0, 30000, 30000, 30000);
  Fed fed;
  ReadoutFramer framer = MakeFramer(fed);
  size_t at = 0;
  while (framer.PendingCorrection() < 0) {
    framer.Feed(stream.data() + at, 16384);
    at += 16384;
  }
  ASSERT_EQ(framer.PendingCorrection(), 15960);
  const int32_t held = framer.Fill();
  ASSERT_LE(held + 100, 15960);
  framer.Feed(stream.data() + at, 100);
  EXPECT_EQ(framer.Fill(), 0);
  EXPECT_TRUE(capture.Contains("[RING] Applied correction: 15960 bytes at readout #30\n"));
  at += 100;
  FeedAll(framer, stream, at);
  // Only the held bytes and the 100 new ones were dropped: the next readout starts right after them.
  EXPECT_EQ(OffsetInStream(stream, fed.readouts[30].Data), static_cast<int64_t>(at));
}

TEST(ReadoutFramer, FilmEventsPrecedeTheReadoutWhoseNumberTheyCarry) {
  TempFolder folder;
  ConsoleCapture capture;
  // Leader at red 15000, then film at 5000: too dark for the boundary search, so the stream stays as cut.
  std::vector<uint8_t> stream = Stream(20, 0, 15000, 15000, 15000);
  const std::vector<uint8_t> film = Stream(40, 0, 5000, 5000, 5000);
  stream.insert(stream.end(), film.begin(), film.end());
  Fed fed;
  ReadoutFramer framer = MakeFramer(fed);
  FeedAll(framer, stream);
  ASSERT_EQ(fed.events.size(), 1u);
  const auto& [event, deliveredBefore] = fed.events[0];
  EXPECT_EQ(event.EventType, FilmEventType::FilmDetected);
  EXPECT_EQ(event.Brightness, 5000);
  EXPECT_EQ(event.Threshold, 15000);
  // Readouts 0..16 are leader (stream readouts 3..19); the 20th film readout is readout 36.
  EXPECT_EQ(event.PacketCount, 36);
  ASSERT_EQ(deliveredBefore, 36u);
  EXPECT_EQ(fed.readouts[deliveredBefore].StartLine, event.PacketCount);
}

}  // namespace
