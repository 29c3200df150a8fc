// Frame detection up to the joint optimiser (profiles, film base, variance floor, gap scores, pitch, mask
// fingerprint, first frame placement) on synthetic rolls with ground truth, made at run time by synth-roll from the
// project's corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "frame_detection/color_negative_analyzer.h"
#include "frame_detection/column_profile.h"
#include "frame_detection/column_profiler.h"
#include "frame_detection/frame_analyzer.h"
#include "frame_detection/joint_optimizer.h"
#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

using namespace FrameDetect;

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Makes a corpus roll in folder, with extra options over the case's own; the tool and the corpus come from the
// test's environment.
void MakeRoll(const std::string& name, const std::string& folder, const std::string& extra = "") {
  const std::string tool = Setting("SYNTH_ROLL");
  const std::string corpus = Setting("SYNTH_CORPUS_PATH");
  ASSERT_FALSE(tool.empty() || corpus.empty()) << "SYNTH_ROLL and SYNTH_CORPUS_PATH must be set";
  const std::string command = tool + " --corpus " + corpus + " --case " + name + " " + extra + " --out " + folder +
                              " > " + folder + ".log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

nlohmann::json ReadTruth(const std::string& folder) {
  std::ifstream in(PathFromUtf8(folder + "/truth.json"));
  return nlohmann::json::parse(in);
}

struct RollCase {
  const char* name;  // corpus case
  bool pitchCheck;   // the autocorrelation pitch must come within 2 % of the nominal pitch
};

void PrintTo(const RollCase& c, std::ostream* os) { *os << c.name; }

class SyntheticRoll : public testing::TestWithParam<RollCase> {};

TEST_P(SyntheticRoll, BaseLeaderAndGapsMatchTheTruth) {
  const RollCase& roll = GetParam();
  TempFolder folder(roll.name);
  const std::string dir = folder.File("roll");
  ASSERT_NO_FATAL_FAILURE(MakeRoll(roll.name, dir));
  const nlohmann::json truth = ReadTruth(dir);
  const int film = truth.at("film_color").get<int>();

  const ScanOrderStripSource source(dir + "/roll-scan-rgb.tif");
  ASSERT_EQ(source.Width(), truth.at("width").get<int>());
  const auto analyzer = IFrameAnalyzer::Create(film);
  ProfileData profile = ColumnProfile::Extract(source, false);
  DminCalibration dmin = analyzer->CalibrateDmin(profile);
  SCOPED_TRACE(dmin.ToString());

  // The base is the mean of the brightest (on slides the darkest) flat columns: the top tail of the base columns'
  // grain and flicker. It lands a few of its own narrow spreads, or a few tenths of a per cent, off the stock.
  const std::vector<double> base = truth.at("base_color").get<std::vector<double>>();
  const double measured[3] = {dmin.R, dmin.G, dmin.B};
  const double spreads[3] = {dmin.SpreadR, dmin.SpreadG, dmin.SpreadB};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(measured[c], base[c], std::max(8 * spreads[c], 0.006 * base[c])) << "channel " << c;
    EXPECT_LT(spreads[c], 0.01 * base[c]) << "channel " << c;  // a flat selection, not a mixture
  }
  // Only a clear leader is film base up to the first frame; the first pass's window lands up to 100 columns early.
  if (truth.at("leader") == "clear") {
    const int leaderEnd = truth.at("leader_end").get<int>();
    EXPECT_GE(dmin.LeaderEnd, leaderEnd - 150);
    EXPECT_LE(dmin.LeaderEnd, leaderEnd + 20);
  }

  ColumnProfile::ComputeMaskDistance(profile, dmin);
  analyzer->ComputeVarianceFloor(profile, dmin);
  const int n = static_cast<int>(profile.ColumnCount());
  const std::vector<double> scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
  // Gaps score high over their inner columns (the edges blur into the frames; dust marks a few columns).
  int gaps = 0;
  for (const auto& gap : truth.at("gaps")) {
    const int start = gap.at(0).get<int>() + 10;
    const int end = gap.at(1).get<int>() - 10;
    if (end - start < 40) continue;
    std::vector<double> inner(scores.begin() + start, scores.begin() + end);
    std::sort(inner.begin(), inner.end());
    EXPECT_GT(inner[inner.size() / 2], 0.70) << "gap [" << start - 10 << ".." << end + 10 << ")";
    ++gaps;
  }
  EXPECT_GE(gaps, 2);
  // Exposed frames do not: their middle columns score low.
  std::vector<double> inside;
  for (const auto& frame : truth.at("frames")) {
    const int left = frame.at("left").get<int>();
    const int right = frame.at("right").get<int>();
    for (int x = left + (right - left) / 4; x < right - (right - left) / 4; x += 3) inside.push_back(scores[x]);
  }
  std::sort(inside.begin(), inside.end());
  EXPECT_LT(inside[inside.size() / 2], 0.3);

  if (roll.pitchCheck) {
    const int trailer = analyzer->FindTrailerStart(profile, dmin);
    const PitchResult pitch = ColorNegativeAnalyzer::EstimatePitch(profile, dmin.LeaderEnd, trailer);
    EXPECT_NEAR(pitch.Pitch, truth.at("nominal_pitch").get<double>(), 0.02 * truth.at("nominal_pitch").get<double>())
        << pitch.ToString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, SyntheticRoll,
    testing::Values(RollCase{"ci-negative-standard", true}, RollCase{"ci-reversal-standard", false},
                    RollCase{"ci-bw-standard", true}, RollCase{"ci-bwc41-standard", true},
                    RollCase{"ci-dark-slides", false}, RollCase{"ci-negative-half", true},
                    RollCase{"ci-pitch-1799", true}, RollCase{"ci-pitch-4501", true}, RollCase{"ci-drift", true},
                    RollCase{"ci-leader-fogged", true}, RollCase{"ci-trailer-short", true}),
    [](const testing::TestParamInfo<RollCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

struct OptimizerCase {
  const char* name;
  const char* roll;     // corpus case
  const char* options;  // synth-roll options over the case's own
  double pitchPercent;  // the pitch lies within this many per cent of the frames' median spacing
};

void PrintTo(const OptimizerCase& c, std::ostream* os) { *os << c.name; }

class SyntheticRollOptimizer : public testing::TestWithParam<OptimizerCase> {};

// The detector's stages 1 to 3 as it runs them: profile, calibration (again on the best gap columns when the
// scores stay weak), variance floor, trailer, gap scores, joint optimiser.
TEST_P(SyntheticRollOptimizer, MaskPitchAndFramesMatchTheTruth) {
  const OptimizerCase& c = GetParam();
  TempFolder folder(c.name);
  const std::string dir = folder.File("roll");
  ASSERT_NO_FATAL_FAILURE(MakeRoll(c.roll, dir, c.options));
  const nlohmann::json truth = ReadTruth(dir);
  const int film = truth.at("film_color").get<int>();
  const ScanOrderStripSource source(dir + "/roll-scan-rgb.tif");
  const auto analyzer = IFrameAnalyzer::Create(film);
  ProfileData profile = ColumnProfile::Extract(source, false);
  DminCalibration dmin = analyzer->CalibrateDmin(profile);
  ColumnProfile::ComputeMaskDistance(profile, dmin);
  analyzer->ComputeVarianceFloor(profile, dmin);
  const int n = static_cast<int>(profile.ColumnCount());
  std::vector<double> scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
  if (*std::max_element(scores.begin(), scores.end()) < 0.70) {
    if (const auto again = IColumnProfiler::Create(film)->RecalibrateDmin(profile, dmin, scores)) {
      dmin = *again;
      ColumnProfile::ComputeMaskDistance(profile, dmin);
      analyzer->ComputeVarianceFloor(profile, dmin);
      scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
    }
  }
  const int trailer = analyzer->FindTrailerStart(profile, dmin);
  std::string log;
  const OptimizationResult result = JointOptimizer::JointOptimize(
      profile, dmin, scores, trailer, source, analyzer->Config(), [&](const std::string& line) { log += line + "\n"; });
  SCOPED_TRACE(log);

  // The roll's own pitch and frame width: the nominal ones moved by its jitter and drift.
  std::vector<int> spacings, widths;
  const auto& frames = truth.at("frames");
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i + 1 < frames.size()) {
      spacings.push_back(frames[i + 1].at("exposed_left").get<int>() - frames[i].at("exposed_left").get<int>());
    }
    if (!frames[i].at("partial").get<bool>()) {
      widths.push_back(frames[i].at("right").get<int>() - frames[i].at("left").get<int>());
    }
  }
  std::sort(spacings.begin(), spacings.end());
  std::sort(widths.begin(), widths.end());
  const double pitch = spacings[spacings.size() / 2];
  EXPECT_NEAR(result.Pitch, pitch, c.pitchPercent / 100 * pitch);
  EXPECT_EQ(CameraTypeName(result.CameraType), truth.at("camera_type").get<std::string>());
  EXPECT_NEAR(result.Mask.MaskWidth, widths[widths.size() / 2], 0.015 * widths[widths.size() / 2]);
  EXPECT_TRUE(result.EndTemplate && result.StartTemplate);

  // Every gap between two frames is among the optimiser's gaps.
  for (const auto& gap : truth.at("gaps")) {
    const int start = gap.at(0).get<int>(), end = gap.at(1).get<int>();
    bool found = false;
    for (const GapRegion& g : result.Gaps) found |= g.Start < end && g.End > start;
    EXPECT_TRUE(found) << "gap [" << start << ".." << end << ")";
  }
  // Every whole frame has a placed frame within the stride grid's snap radius, and the placed frames neither
  // overlap nor outnumber the roll's frames by more than the leader and trailer can hold.
  const double snapRadius = 0.3 * result.PitchCurve.Evaluate(n / 2);
  int worst = 0;
  for (const auto& frame : frames) {
    if (frame.at("partial").get<bool>()) continue;
    const int left = frame.at("left").get<int>();
    int nearest = n;
    for (const Frame& placed : result.Frames) nearest = std::min(nearest, std::abs(placed.Left - left));
    EXPECT_LE(nearest, snapRadius) << "frame at " << left;
    worst = std::max(worst, nearest);
  }
  for (size_t i = 0; i + 1 < result.Frames.size(); ++i) EXPECT_LE(result.Frames[i].Right, result.Frames[i + 1].Left);
  EXPECT_LE(result.Frames.size(), frames.size() + 1);
  RecordProperty("largest_left_offset", worst);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, SyntheticRollOptimizer,
    testing::Values(
        OptimizerCase{"NegativeStandard", "ci-negative-standard", "", 1.0},
        OptimizerCase{"NegativeHalfFrame", "ci-negative-half", "", 1.0},
        OptimizerCase{"NegativePanoramic", "ci-negative-panoramic", "", 1.0},
        // Smoothed reversal scores have a narrower saturated core: the gap, and so the pitch, come out lower.
        OptimizerCase{"Reversal", "ci-reversal-standard", "", 1.5},
        // Gaps of at most 299 columns (the corpus draws wider ones for these two stocks; see the closing note).
        OptimizerCase{"BlackAndWhite", "ci-bw-standard", "--gap 200", 1.0},
        OptimizerCase{"Chromogenic", "ci-bwc41-standard", "--gap 200", 1.0},
        // Three times the usual linear drift: the frames' spacing changes by 6 % along the roll.
        OptimizerCase{"StrongDrift", "ci-drift", "", 2.0}),
    [](const testing::TestParamInfo<OptimizerCase>& info) { return std::string(info.param.name); });

// One roll in every layout synth-roll writes (through libtiff): the profiles agree exactly, and the vendor
// server's big-endian form (14-bit samples times four) within its quantisation.
TEST(SyntheticRollLayouts, EveryLayoutGivesTheSameProfile) {
  TempFolder folder("roll-layouts");
  const std::string dir = folder.File("roll");
  ASSERT_NO_FATAL_FAILURE(MakeRoll("ci-all-layouts", dir));
  const ProfileData reference = ColumnProfile::Extract(ScanOrderStripSource(dir + "/roll-scan-rgb.tif"), false);
  for (const char* file : {"roll-scan-rgbi.tif", "roll-film-rgb.tif", "roll-film-planar.tif", "roll-film-be.tif"}) {
    const std::string path = dir + "/" + file;
    const TiffStripSource probe(path);
    std::unique_ptr<IStripSource> source;
    if (probe.ImageWidth >= probe.ImageLength) {
      source = std::make_unique<TiffStripSource>(path);
    } else {
      source = std::make_unique<ScanOrderStripSource>(path);
    }
    const ProfileData profile = ColumnProfile::Extract(*source, false);
    ASSERT_EQ(profile.ColumnCount(), reference.ColumnCount()) << file;
    if (std::string(file) != "roll-film-be.tif") {
      EXPECT_EQ(profile.meanR, reference.meanR) << file;
      EXPECT_EQ(profile.meanBrightness, reference.meanBrightness) << file;
      EXPECT_EQ(profile.localVariance, reference.localVariance) << file;
      continue;
    }
    EXPECT_TRUE(probe.BigEndian);
    for (size_t x = 0; x < profile.ColumnCount(); ++x) {
      ASSERT_NEAR(profile.meanBrightness[x], reference.meanBrightness[x], 4) << "column " << x;
      ASSERT_NEAR(profile.localVariance[x], reference.localVariance[x], 4) << "column " << x;
    }
  }
}

struct ToolCase {
  const char* name;
  const char* roll;     // corpus case
  const char* options;  // synth-roll options over the case's own
  const char* toolOptions;
  std::vector<std::string> lines;  // expected starts of output lines
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class RollProfileTool : public testing::TestWithParam<ToolCase> {};

// The roll-profile tool prints the detector's calibration line and the joint optimiser's mask fingerprint, pitch
// and camera type, and passes its own truth checks (pitch within 1 % of the frames' spacing unless said otherwise).
TEST_P(RollProfileTool, PrintsCalibrationAndMaskFingerprintWithinTheTruth) {
  const ToolCase& c = GetParam();
  const std::string tool = Setting("ROLL_PROFILE");
  ASSERT_FALSE(tool.empty()) << "ROLL_PROFILE must be set";
  TempFolder folder(c.name);
  const std::string dir = folder.File("roll");
  ASSERT_NO_FATAL_FAILURE(MakeRoll(c.roll, dir, c.options));
  const std::string output = dir + "/profile.txt";
  const std::string command =
      tool + " " + dir + "/roll-scan-rgb.tif --truth " + dir + "/truth.json " + c.toolOptions + " > " + output;
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& line : c.lines) EXPECT_NE(text.find("\n" + line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, RollProfileTool,
    testing::Values(
        ToolCase{"NegativeStandard", "ci-negative-standard", "", "",
                 {"Dmin R=", "  Mask fingerprint (gap-boundary): width=", "ok   pitch ",
                  "ok   camera type Standard vs Standard"}},
        ToolCase{"NegativeHalfFrame", "ci-negative-half", "", "",
                 {"  Result: 10 frames, pitch=", "ok   camera type HalfFrame vs HalfFrame"}},
        ToolCase{"NegativePanoramic", "ci-negative-panoramic", "", "",
                 {"  Result: 5 frames, pitch=", "ok   camera type Panoramic vs Panoramic"}},
        ToolCase{"Reversal", "ci-reversal-standard", "", "--pitch-tolerance 1.5", {"Dmin R=", "ok   pitch "}},
        ToolCase{"BlackAndWhite", "ci-bw-standard", "--gap 200", "", {"Dmin R=", "ok   pitch "}},
        ToolCase{"Chromogenic", "ci-bwc41-standard", "--gap 200", "", {"Dmin R=", "ok   pitch "}}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace FrameDetectTest
