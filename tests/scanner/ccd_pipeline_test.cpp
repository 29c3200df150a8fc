/*
 * Compares CcdPipeline with a plain reference computation. A readout has 8 bytes per pixel: G, B,
 * R words for every pixel, then one infrared word per pixel. Each readout goes to raw subscribers
 * unchanged and can be flat/dark calibrated; once 17 readouts are held, each readout yields one
 * registered line, or two in doubled mode. Pipeline settings are static, so the fixture resets
 * them around every test and clears the test clock. Further tests cover edge-pixel clamping, gain
 * clamping, short readouts, the heartbeat across a tick wrap, experiment selection and raw pixel
 * doubling.
 */
#include "scanner/ccd_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "base/cut_list_writer.h"
#include "tests/scanner/test_support.h"

namespace {

using capture_test::FlatReadout;
using capture_test::GetWord;
using TestSupport::ConsoleCapture;
using capture_test::PutWord;
using capture_test::TempFolder;

class CcdPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { CcdPipeline::ResetSettingsForTest(); }
  // Resetting again after the test keeps static settings such as doubled output or the chosen
  // experiment from leaking into the next test. Clearing the clock hook stops later code from
  // calling FakeNow.
  void TearDown() override {
    CcdPipeline::ResetSettingsForTest();
    CutListWriter::SetClockForTest(nullptr);
  }
};

struct Collected {
  std::vector<ScanLineEventArgs> lines;
  std::vector<ScanLineEventArgs> raws;
};

// The lambdas hold a reference to out, so out must outlive every raise the pipeline makes.
void Subscribe(CcdPipeline& pipeline, Collected& out) {
  pipeline.SubscribeScanLine([&out](CcdPipeline&, const ScanLineEventArgs& e) { out.lines.push_back(e); });
  pipeline.SubscribeRawReadout([&out](CcdPipeline&, const ScanLineEventArgs& e) { out.raws.push_back(e); });
}

// The plain reference: readouts as word arrays, flat-field gains by the textbook formula, and every output
// sample of line m built from the readouts m .. m+16 it depends on.
struct Reference {
  // Pixels per readout; readout word 3p + c is channel c of pixel p, and word 3P + i is infrared
  // of pixel i.
  int32_t P;
  std::vector<std::vector<uint16_t>> readouts;  // calibrated in place when gains are given
  std::vector<double> gain[3];                   // G, B, R

  // Truncating v + 0.5 rounds non-negative values half up, e.g. 669.2 gives 669 and 24.5 gives 25.
  static uint16_t Round(double v) { return static_cast<uint16_t>(v + 0.5); }

  // For each channel, a pixel's response is its mean over the flats minus the dark value, raised
  // to at least 1. Its gain is the central mean response divided by its own response, or 1 when
  // the response is 100 or less. Every readout's colour words are then scaled, rounded and clamped
  // in place, and infrared words are left untouched.
  void Gains(const std::vector<std::vector<uint16_t>>& flats, const std::vector<uint16_t>* dark) {
    for (int c = 0; c < 3; ++c) {
      std::vector<double> diff(P);
      for (int p = 0; p < P; ++p) {
        double mean = 0;
        for (const auto& f : flats) mean += f[3 * p + c];
        mean /= flats.size();
        const double d = dark ? (*dark)[3 * p + c] : 0.0;
        diff[p] = mean - d < 1.0 ? 1.0 : mean - d;
      }
      double total = 0;
      int n = 0;
      // The central range skips a tenth at each end: for P = 2000 it covers pixels 200 to 1799, so
      // n is 1600.
      for (int p = P / 10; p < P - P / 10; ++p, ++n) total += diff[p];
      gain[c].resize(P);
      // Example: flats at 20000 with one red pixel at 10000 outside the central range give a mean
      // of 20000 and a gain of 2 for that pixel.
      for (int p = 0; p < P; ++p) gain[c][p] = diff[p] > 100 ? (total / n) / diff[p] : 1.0;
    }
    for (auto& r : readouts) {
      for (int p = 0; p < P; ++p) {
        for (int c = 0; c < 3; ++c) {
          double v = r[3 * p + c] * gain[c][p] + 0.5;
          v = v < 0 ? 0 : v > 65535 ? 65535 : v;
          r[3 * p + c] = static_cast<uint16_t>(v);
        }
      }
    }
  }

  // Sample c (0 R, 1 G, 2 B) of pixel i of registered line A (half 0) or B (half 1) for output line m.
  uint16_t Registered(int m, int half, int i, int c) const {
    const auto& L = readouts;
    // R comes from the pixel itself, while G and B come from its left neighbour, and pixel 0 uses
    // itself; the edge-pixel test checks this shift.
    const int j = i == 0 ? 0 : i - 1;
    auto G = [&](int k, int p) { return L[k][3 * p]; };
    auto B = [&](int k, int p) { return L[k][3 * p + 1]; };
    auto R = [&](int k, int p) { return L[k][3 * p + 2]; };
    // Half A takes R from readout m and interpolates G between readouts m+6 and m+7 and B between
    // m+14 and m+15. Half B averages R over m and m+1 and reaches G to m+8 and B to m+16. Line m
    // therefore needs readouts up to m+16, which is why the first line needs 17 readouts.
    if (half == 0) {
      if (c == 0) return Round(R(m, i));
      if (c == 1) return Round(0.692 * G(m + 7, j) + 0.308 * G(m + 6, j));
      return Round(0.804 * B(m + 15, j) + 0.196 * B(m + 14, j));
    }
    if (c == 0) return Round(0.5 * R(m, i) + 0.5 * R(m + 1, i));
    if (c == 1) return Round(0.808 * G(m + 7, j) + 0.192 * G(m + 8, j));
    return Round(0.696 * B(m + 15, j) + 0.304 * B(m + 16, j));
  }

  // Infrared passes through from readout m with neither registration nor calibration.
  uint16_t Infrared(int m, int i) const { return readouts[m][3 * P + i]; }
};

std::vector<uint16_t> Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> words(bytes.size() / 2);
  for (size_t w = 0; w < words.size(); ++w) words[w] = GetWord(bytes, w);
  return words;
}

// Each pixel gets 8 random bytes, three colour words plus one infrared word; only the low byte of
// each random() value is kept.
std::vector<uint8_t> RandomReadout(std::mt19937& random, int32_t pixels) {
  std::vector<uint8_t> readout(static_cast<size_t>(pixels) * 8);
  for (auto& byte : readout) byte = static_cast<uint8_t>(random());
  return readout;
}

TEST_F(CcdPipelineTest, SeventeenthReadoutGivesLineZeroFromTheHandComputedRamp) {
  // Every sample of readout k is 100 k: R averages readouts 0 and 1, G and B interpolate between rows.
  CcdPipeline pipeline;
  Collected out;
  Subscribe(pipeline, out);
  for (int k = 0; k < 17; ++k) {
    const uint16_t v = static_cast<uint16_t>(100 * k);
    pipeline.ProcessReadout({FlatReadout(2000, v, v, v, v), k, 1});
    EXPECT_EQ(out.lines.size(), k < 16 ? 0u : 1u) << "after readout " << k;
  }
  ASSERT_EQ(out.lines.size(), 1u);
  const ScanLineEventArgs& line = out.lines[0];
  EXPECT_EQ(line.StartLine, 0);
  EXPECT_EQ(line.LineCount, 1);
  ASSERT_EQ(line.Data.size(), 2000u * 8);
  // With a flat ramp the neighbour shift changes nothing. Half A's G for any pixel is 0.692 × 700
  // + 0.308 × 600 = 669.2, which rounds to 669. Output words per pixel are R, G, B, infrared.
  for (int i : {1, 2, 1000, 1999}) {
    EXPECT_EQ(GetWord(line.Data, 4 * i + 0), 25) << i;    // (0 + 50 + 1) >> 1
    EXPECT_EQ(GetWord(line.Data, 4 * i + 1), 694) << i;   // (669 + 719 + 1) >> 1
    EXPECT_EQ(GetWord(line.Data, 4 * i + 2), 1505) << i;  // (1480 + 1530 + 1) >> 1
    EXPECT_EQ(GetWord(line.Data, 4 * i + 3), 0) << i;     // infrared of readout 0, unregistered
  }
  // Every readout reaches raw subscribers, including the 16 that give no line.
  EXPECT_EQ(out.raws.size(), 17u);
  EXPECT_EQ(pipeline.ReadoutCount(), 17);
}

// doubled selects two lines per readout at twice the width, calibrated loads flat frames, and dark
// adds a dark frame, which is only used together with calibrated.
struct ReferenceCase {
  std::string name;
  bool doubled;
  bool calibrated;
  bool dark;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class CcdPipelineReference : public CcdPipelineTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(CcdPipelineReference, EveryLineEqualsThePlainReference) {
  const ReferenceCase& c = GetParam();
  CcdPipeline::SetDoubledOutput(c.doubled);
  constexpr int32_t P = 2000;
  constexpr int kReadouts = 40;
  constexpr int kStride = 16384;
  // A fixed seed gives the same readouts and flat noise on every run.
  std::mt19937 random(7);

  std::vector<std::vector<uint8_t>> raw;
  Reference reference{P, {}, {}};
  for (int k = 0; k < kReadouts; ++k) {
    raw.push_back(RandomReadout(random, P));
    reference.readouts.push_back(Words(raw.back()));
  }

  CcdPipeline pipeline;
  if (c.calibrated) {
    // Three flat frames with vignetting and a few dead pixels, at the transfer stride; optionally a dark frame.
    std::vector<uint8_t> flats(3 * kStride, 0);
    std::vector<std::vector<uint16_t>> flatWords;
    for (int f = 0; f < 3; ++f) {
      std::vector<uint8_t> frame(P * 8, 0);
      for (int p = 0; p < P; ++p) {
        for (int ch = 0; ch < 3; ++ch) {
          // The level falls from 30000 at pixel 1000 to 22000 at either end, is 500 higher per
          // channel, and carries up to 199 of noise. Pixels with p % 397 == 5 read 60, so their
          // response is at most 100 and they keep gain 1.
          const double level = 30000 - 8000 * std::abs(p - 1000) / 1000.0 + 500 * ch + random() % 200;
          PutWord(frame, 3 * p + ch, static_cast<uint16_t>(p % 397 == 5 ? 60 : level));
        }
      }
      std::copy(frame.begin(), frame.end(), flats.begin() + f * kStride);
      flatWords.push_back(Words(frame));
    }
    std::vector<uint8_t> dark;
    if (c.dark) {
      dark.assign(P * 8, 0);
      for (int w = 0; w < 3 * P; ++w) PutWord(dark, w, static_cast<uint16_t>(800 + random() % 100));
    }
    // Empty when there is no dark frame; it is then not passed to Gains.
    const std::vector<uint16_t> darkWords = Words(dark);
    ConsoleCapture capture;
    pipeline.LoadCalibration(flats, 3, kStride, dark, c.dark ? 1 : 0);
    // One "[CAL] v1" line is expected for each of the three channels.
    EXPECT_EQ(capture.CountStartingWith("  [CAL] v1 "), 3u);
    reference.Gains(flatWords, c.dark ? &darkWords : nullptr);
  }

  Collected out;
  Subscribe(pipeline, out);
  for (int k = 0; k < kReadouts; ++k) pipeline.ProcessReadout({raw[k], k, 1});

  // Raw readouts reach their subscribers as they came, before calibration.
  ASSERT_EQ(out.raws.size(), static_cast<size_t>(kReadouts));
  for (int k = 0; k < kReadouts; ++k) ASSERT_EQ(out.raws[k].Data, raw[k]);

  const int perReadout = c.doubled ? 2 : 1;
  const int width = c.doubled ? 2 * P : P;
  // Every readout from the 17th on adds perReadout lines, so 40 readouts give 24 lines, or 48 in
  // doubled mode.
  ASSERT_EQ(out.lines.size(), static_cast<size_t>(perReadout * (kReadouts - 16)));
  for (size_t l = 0; l < out.lines.size(); ++l) {
    const ScanLineEventArgs& line = out.lines[l];
    ASSERT_EQ(line.StartLine, static_cast<int32_t>(l));
    ASSERT_EQ(line.Data.size(), static_cast<size_t>(width) * 8);
    // In doubled mode, even lines are half A and odd lines half B of position m, and output pixel
    // x repeats sensor pixel x / 2.
    const int m = static_cast<int>(l) / perReadout;
    for (int x = 0; x < width; ++x) {
      const int i = c.doubled ? x / 2 : x;
      for (int ch = 0; ch < 3; ++ch) {
        // Undoubled output averages the two halves with round-half-up integer arithmetic, as the
        // pipeline does.
        const uint16_t expected =
            c.doubled ? reference.Registered(m, static_cast<int>(l) % 2, i, ch)
                      : static_cast<uint16_t>(
                            (reference.Registered(m, 0, i, ch) + reference.Registered(m, 1, i, ch) + 1) >> 1);
        ASSERT_EQ(GetWord(line.Data, 4 * x + ch), expected) << "line " << l << " pixel " << x << " channel " << ch;
      }
      // Infrared is compared directly with the readout word, whatever the calibration.
      ASSERT_EQ(GetWord(line.Data, 4 * x + 3), reference.Infrared(m, i)) << "line " << l << " pixel " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CcdPipelineReference,
                         ::testing::Values(ReferenceCase{"Uncalibrated", false, false, false},
                                           ReferenceCase{"UncalibratedDoubled", true, false, false},
                                           ReferenceCase{"FlatOnly", false, true, false},
                                           ReferenceCase{"FlatAndDark", false, true, true},
                                           ReferenceCase{"FlatAndDarkDoubled", true, true, true}),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

TEST_F(CcdPipelineTest, EdgePixelsTakeGreenAndBlueFromTheClampedNeighbour) {
  // Pixel p carries G = B = p + 1 in every readout, so the output shows which pixel fed it.
  CcdPipeline pipeline;
  Collected out;
  Subscribe(pipeline, out);
  std::vector<uint8_t> readout(2000 * 8);
  for (int p = 0; p < 2000; ++p) {
    PutWord(readout, 3 * p, static_cast<uint16_t>(p + 1));
    PutWord(readout, 3 * p + 1, static_cast<uint16_t>(p + 1));
    PutWord(readout, 3 * p + 2, 7);
  }
  // All 17 readouts are identical, so interpolation weights that sum to 1 reproduce each value.
  // Output index 4x + 1 is G and 4x + 2 is B.
  for (int k = 0; k < 17; ++k) pipeline.ProcessReadout({readout, k, 1});
  ASSERT_EQ(out.lines.size(), 1u);
  // Output pixels 0 and 1 both read sensor pixel 0, and pixel 1999 reads sensor pixel 1998, the
  // left neighbour.
  EXPECT_EQ(GetWord(out.lines[0].Data, 0 * 4 + 1), 1);        // pixel 0 <- sensor pixel 0
  EXPECT_EQ(GetWord(out.lines[0].Data, 1 * 4 + 1), 1);        // pixel 1 <- sensor pixel 0
  EXPECT_EQ(GetWord(out.lines[0].Data, 1999 * 4 + 2), 1999);  // pixel 1999 <- sensor pixel 1998
  EXPECT_EQ(GetWord(out.lines[0].Data, 1999 * 4 + 0), 7);
}

TEST_F(CcdPipelineTest, DoubledModeGivesTwoLinesOfTwiceTheWidthPerReadout) {
  CcdPipeline::SetDoubledOutput(true);
  EXPECT_EQ(CcdPipeline::OutputWidth(), 4000);
  CcdPipeline pipeline;
  Collected out;
  Subscribe(pipeline, out);
  // 18 readouts reach two output positions, each giving two lines of 4000 pixels, numbered 0 to 3.
  for (int k = 0; k < 18; ++k) pipeline.ProcessReadout({FlatReadout(2000, 1, 2, 3, 4), k, 1});
  ASSERT_EQ(out.lines.size(), 4u);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(out.lines[l].StartLine, l);
    EXPECT_EQ(out.lines[l].Data.size(), 4000u * 8);
  }
}

TEST_F(CcdPipelineTest, CalibrationKeepsGainOneForDeadPixelsAndFlatBelowDark) {
  constexpr int32_t P = 2000;
  std::vector<uint8_t> flat = FlatReadout(P, 20000, 20000, 20000, 0);
  std::vector<uint8_t> dark = FlatReadout(P, 1000, 1000, 1000, 0);
  PutWord(flat, 3 * 5, 1050);   // green of pixel 5: 50 above dark, a dead pixel
  PutWord(flat, 3 * 6 + 1, 900);  // blue of pixel 6: below dark, difference clamps to 1.0
  CcdPipeline pipeline;
  ConsoleCapture capture;
  pipeline.LoadCalibration(flat, 1, static_cast<int32_t>(flat.size()), dark, 1);
  // Pixels 5 and 6 lie outside the central range 200 to 1799, so the mean stays 20000 − 1000 =
  // 19000. Their gains stay 1 because their responses are not above 100.
  EXPECT_TRUE(capture.Contains("  [CAL] v1 G: globalMean=19000, gain=[1.000, 1.000]"));
  EXPECT_TRUE(capture.Contains("  [CAL] v1 R: globalMean=19000, gain=[1.000, 1.000]"));
  Collected out;
  Subscribe(pipeline, out);
  std::vector<uint8_t> readout = FlatReadout(P, 30000, 30000, 30000, 0);
  pipeline.ProcessReadout({readout, 0, 1});
  // The subscriber got the raw bytes; the ring now holds them calibrated (all gains are 1 here, so unchanged).
  EXPECT_EQ(out.raws[0].Data, readout);
}

TEST_F(CcdPipelineTest, GainsLiftDimPixelsToTheCentralMean) {
  constexpr int32_t P = 2000;
  std::vector<uint8_t> flat = FlatReadout(P, 20000, 20000, 20000, 0);
  PutWord(flat, 3 * 0 + 2, 10000);  // red of pixel 0 at half level: gain 2
  CcdPipeline pipeline;
  ConsoleCapture capture;
  pipeline.LoadCalibration(flat, 1, static_cast<int32_t>(flat.size()), {}, 0);
  EXPECT_TRUE(capture.Contains("  [CAL] v1 R: globalMean=20000, gain=[1.000, 2.000]"));
  Collected out;
  Subscribe(pipeline, out);
  // Red of pixel 0 at 40000 would become 80000: it clamps at 65535.
  for (int k = 0; k < 17; ++k) pipeline.ProcessReadout({FlatReadout(P, 100, 100, 40000, 0), k, 1});
  ASSERT_EQ(out.lines.size(), 1u);
  // Output pixel 0 takes B from sensor pixel 0 at gain 1, and its R from sensor pixel 0 at gain 2;
  // output pixel 1 takes R from sensor pixel 1 at gain 1.
  EXPECT_EQ(GetWord(out.lines[0].Data, 2), 100);  // blue unchanged (gain 1)
  EXPECT_EQ(GetWord(out.lines[0].Data, 0), 65535);
  EXPECT_EQ(GetWord(out.lines[0].Data, 4), 40000);
}

TEST_F(CcdPipelineTest, ShortReadoutThrowsAndLeavesThePipelineUntouched) {
  CcdPipeline pipeline;
  // 15999 bytes is one short of 2000 pixels × 8; after the throw ReadoutCount is still 0.
  EXPECT_THROW(pipeline.ProcessReadout({std::vector<uint8_t>(15999), 0, 1}), std::runtime_error);
  EXPECT_EQ(pipeline.ReadoutCount(), 0);
}

int64_t g_fakeNow = 0;
// Clock hook for CutListWriter that returns the time this test sets, in milliseconds.
int64_t FakeNow() { return g_fakeNow; }

TEST_F(CcdPipelineTest, HeartbeatAtFirstReadoutThenEvery25SecondsAcrossTheTickWrap) {
  CutListWriter::SetClockForTest(&FakeNow);
  g_fakeNow = 0xFFFFFFFFll - 10000;  // the 32-bit tick wraps during this scan
  CcdPipeline pipeline;
  int beats = 0;
  pipeline.SetHeartbeat([&] { ++beats; });
  const auto feed = [&](int64_t advanceMs) {
    g_fakeNow += advanceMs;
    pipeline.ProcessReadout({FlatReadout(2000, 1, 1, 1, 1), pipeline.ReadoutCount(), 1});
  };
  // The first readout beats at once. Nothing happens 24999 ms later, the beat comes at 25000, and
  // the next comes 25000 ms after that second beat, counted across the wrap.
  feed(0);
  EXPECT_EQ(beats, 1);
  feed(24999);
  EXPECT_EQ(beats, 1);
  feed(1);  // 25000 ms after the first call, with the tick wrapped in between
  EXPECT_EQ(beats, 2);
  feed(20000);
  EXPECT_EQ(beats, 2);
  feed(5000);
  EXPECT_EQ(beats, 3);
}

TEST_F(CcdPipelineTest, ExperimentsCycleThroughTheTableAndChangeTheWindow) {
  TempFolder folder;
  ConsoleCapture capture;
  // An out-of-range number falls back to the first entry. Its pixels, 2010, give readoutBytes 2010
  // × 8 = 16080 and end 21 + 2010 = 2031.
  CcdPipeline::SetExperiment(7);  // out of range: the first experiment
  EXPECT_EQ(CcdPipeline::WindowPixels(), 2010);
  EXPECT_EQ(CcdPipeline::ExperimentIndex(), 1);
  EXPECT_EQ(CcdPipeline::ExperimentNumber(), 1);
  EXPECT_EQ(CcdPipeline::ExperimentStatus(), "Exp1: end+10 (2010px)");
  EXPECT_TRUE(capture.Contains("[CCD] EXPERIMENT 1/4: Exp1: end+10 (2010px)"));
  EXPECT_TRUE(capture.Contains("[CCD] sub_cmd(4)=21  sub_cmd(5)=2031  pixels=2010  readoutBytes=16080"));
  EXPECT_TRUE(capture.Contains("\n[CCD] ========================================"));

  // Passing the current index selects the next entry, Exp2 with 2045 pixels, which sets both the
  // output width and the pipeline's pixel count.
  CcdPipeline::SetExperiment(CcdPipeline::ExperimentIndex());
  EXPECT_EQ(CcdPipeline::OutputWidth(), 2045);
  CcdPipeline::SetDoubledOutput(true);
  EXPECT_EQ(CcdPipeline::OutputWidth(), 4090);
  CcdPipeline pipeline;
  EXPECT_EQ(pipeline.Pixels(), 2045);

  // Each selection appends one line to ccd-experiment.txt in the temporary folder.
  std::ifstream file(folder.LogFile("ccd-experiment.txt"), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  // "[HH:mm:ss] Exp1/4: ..." twice, local clock.
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  EXPECT_EQ(all[0], '[');
  const std::string first = "] Exp1/4: Exp1: end+10 (2010px) offset=21 end=2031 pixels=2010 readoutBytes=16080\n";
  // Offset 9 is the closing bracket of the "[HH:mm:ss]" prefix.
  EXPECT_EQ(all.substr(9, first.size()), first);
  EXPECT_NE(all.find("] Exp2/4: Exp2: full-end (2045px) offset=21 end=2066 pixels=2045 readoutBytes=16360\n"),
            std::string::npos);
}

TEST_F(CcdPipelineTest, DoubleRawPixelsCopiesEachEightByteGroupTwice) {
  std::vector<uint8_t> source(2000 * 8);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> doubled(4000 * 8);
  // Each 8-byte pixel p is copied to bytes 16p and 16p + 8 of the destination.
  CcdPipeline::DoubleRawPixels(source, doubled);
  for (size_t p = 0; p < 2000; ++p) {
    for (size_t b = 0; b < 8; ++b) {
      ASSERT_EQ(doubled[16 * p + b], source[8 * p + b]);
      ASSERT_EQ(doubled[16 * p + 8 + b], source[8 * p + b]);
    }
  }
  std::vector<uint8_t> small(100);
  // A 100-byte destination, far below 2000 × 16 bytes, throws std::out_of_range.
  EXPECT_THROW(CcdPipeline::DoubleRawPixels(source, small), std::out_of_range);
}

}  // namespace
