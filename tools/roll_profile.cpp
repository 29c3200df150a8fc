// roll-profile: frame detection up to the joint optimiser on a full-roll TIFF, for developers and the roll tests.
// Prints the strip, the film-base calibration in the detector's own text form, the variance floor, leader end and
// trailer start, the best gap score, the autocorrelation pitch and the joint optimiser's log (its top-level lines;
// every line with --log), ending with its mask fingerprint, pitch, camera type and frames. With --truth it compares
// them with a synthetic roll's truth.json and exits with 1 when one is outside its tolerance.
//   roll-profile FILE.tif [--film N] [--truth truth.json] [--pitch-tolerance P] [--log]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_detection/color_negative_analyzer.h"
#include "frame_detection/column_profile.h"
#include "frame_detection/column_profiler.h"
#include "frame_detection/frame_analyzer.h"
#include "frame_detection/joint_optimizer.h"
#include "frame_detection/number_text.h"
#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"
#include "tools/synth_roll/roll_truth.h"

namespace {

using namespace FrameDetect;

constexpr const char* kUsage =
    "usage: roll-profile FILE.tif [--film N] [--truth truth.json] [--pitch-tolerance P] [--log]\n"
    "  --film N       film type: 1 colour negative (default), 2 reversal, 4 black-and-white, 8 chromogenic\n"
    "  --truth FILE   compare with a synthetic roll's truth.json (film type from it unless --film is given)\n"
    "  --pitch-tolerance P  with --truth: the pitch may be off by P per cent (default 1)\n"
    "  --log          every line of the joint optimiser (per gap, anchor and frame), not only its summary\n";

// Tolerances against the truth. The base is the mean of the brightest (darkest on slides) flat columns, the top
// tail of the base columns' grain and flicker, so it sits a few of its own (narrow) spreads, or a few tenths of a
// per cent, off the stock's colour; the first-pass leader end lies up to a window (100 columns) before the first
// exposed column.
constexpr double kBaseSpreads = 8;
constexpr double kBaseFraction = 0.006;
constexpr int kLeaderBefore = 150;
constexpr int kLeaderAfter = 20;
constexpr double kCleanGapScore = 0.70;
constexpr int kCleanGapWidth = 60;
constexpr int kGapEdge = 10;

// The detector measures the film base again when no column scores above this.
constexpr double kRecalibrateBelow = 0.70;
// The joint optimiser's pitch against the roll's own, in per cent.
constexpr double kPitchTolerancePercent = 1.0;

void Line(const std::string& text) { std::printf("%s\n", text.c_str()); }

double MaxScore(const std::vector<double>& scores) {
  double best = 0;
  for (double s : scores) best = std::max(best, s);
  return best;
}

std::unique_ptr<IStripSource> OpenStrip(const std::string& path, std::string& kind) {
  auto landscape = std::make_unique<TiffStripSource>(path);
  if (landscape->ImageWidth >= landscape->ImageLength) {
    kind = "TiffStripSource";
    return landscape;
  }
  kind = "ScanOrderStripSource";
  return std::make_unique<ScanOrderStripSource>(path);
}

bool Check(const std::string& what, bool ok) {
  Line(std::string(ok ? "ok   " : "FAIL ") + what);
  return ok;
}

int Run(int argc, char** argv) {
  std::string path, truthPath;
  int film = -1;
  bool everyLine = false;
  double pitchTolerance = kPitchTolerancePercent;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--film" && i + 1 < argc) {
      film = std::atoi(argv[++i]);
    } else if (arg == "--truth" && i + 1 < argc) {
      truthPath = argv[++i];
    } else if (arg == "--pitch-tolerance" && i + 1 < argc) {
      pitchTolerance = std::atof(argv[++i]);
    } else if (arg == "--log") {
      everyLine = true;
    } else if (path.empty() && arg.rfind("--", 0) != 0) {
      path = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::optional<RollTruth> truth;
  if (!truthPath.empty()) {
    truth = ReadRollTruth(truthPath);
    if (film < 0) film = truth->filmColor;
  }
  if (film < 0) film = 1;

  std::string kind;
  const std::unique_ptr<IStripSource> source = OpenStrip(path, kind);
  Line("Strip: " + std::to_string(source->Width()) + "x" + std::to_string(source->Height()) + " (" + kind + ")");
  const auto profiler = IColumnProfiler::Create(film);
  const auto analyzer = IFrameAnalyzer::Create(film);
  Line("Film type: " + std::to_string(film) + " -> " + profiler->Name() + " + " + analyzer->Name());

  ProfileData profile = ColumnProfile::Extract(*source, false);
  profiler->PostProcessProfile(profile);
  DminCalibration dmin = analyzer->CalibrateDmin(profile);
  Line(dmin.ToString());
  ColumnProfile::ComputeMaskDistance(profile, dmin);
  analyzer->ComputeVarianceFloor(profile, dmin);
  Line("Variance floor: " + FixedText(dmin.VarFloor, 1));
  int trailer = analyzer->FindTrailerStart(profile, dmin);
  Line("Leader end (advisory): " + std::to_string(dmin.LeaderEnd) + ", Trailer start: " + std::to_string(trailer));
  const int n = static_cast<int>(profile.ColumnCount());
  std::vector<double> scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
  double best = MaxScore(scores);
  Line("Max gap score: " + FixedText(best, 3));
  const DminCalibration first = dmin;  // what the truth checks compare: the base before any recalibration
  // Weak gaps: the film base is measured again on the best gap columns, as the detector does.
  if (best < kRecalibrateBelow) {
    if (std::optional<DminCalibration> again = profiler->RecalibrateDmin(profile, dmin, scores)) {
      dmin = *again;
      Line("Recalibrated: " + dmin.ToString());
      ColumnProfile::ComputeMaskDistance(profile, dmin);
      analyzer->ComputeVarianceFloor(profile, dmin);
      trailer = analyzer->FindTrailerStart(profile, dmin);
      scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
      best = MaxScore(scores);
      Line("After recalibration: max gap score = " + FixedText(best, 3));
    }
  }
  Line("Pitch estimate: " + ColorNegativeAnalyzer::EstimatePitch(profile, dmin.LeaderEnd, trailer).ToString());

  // Stage 3; indented lines are the per-gap, per-anchor and per-frame detail.
  const OptimizationResult result = JointOptimizer::JointOptimize(
      profile, dmin, scores, trailer, *source, analyzer->Config(), [&](const std::string& line) {
        if (everyLine || line.rfind(' ', 0) != 0) Line("  " + line);
      });
  Line("Joint optimizer: " + std::to_string(result.Frames.size()) + " frames, pitch=" + std::to_string(result.Pitch) +
       " (" + CameraTypeName(result.CameraType) + "), " + result.Mask.ToString() + ", templates " +
       (result.EndTemplate ? "built" : "none"));
  if (!truth) return 0;

  bool ok = true;
  const double* base = truth->baseColor;
  const double measured[3] = {first.R, first.G, first.B};
  const double spreads[3] = {first.SpreadR, first.SpreadG, first.SpreadB};
  const char* names[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    const double off = measured[c] - base[c];
    const double limit = std::max(kBaseSpreads * spreads[c], kBaseFraction * base[c]);
    ok &= Check(std::string("base ") + names[c] + " " + FixedText(measured[c], 1) + " vs truth " +
                         FixedText(base[c], 1) + " (off " + FixedText(off, 1) + ", limit " +
                         FixedText(limit, 1) + ")",
                std::fabs(off) <= limit);
  }
  // A fogged or cut leader is not film base, so the leader search stops early by design; only a clear leader has
  // a leader end to compare.
  if (truth->clearLeader) {
    const int leaderEnd = truth->detection.LeaderEnd;
    ok &= Check("leader end " + std::to_string(dmin.LeaderEnd) + " vs first exposed column " +
                    std::to_string(leaderEnd),
                dmin.LeaderEnd >= leaderEnd - kLeaderBefore && dmin.LeaderEnd <= leaderEnd + kLeaderAfter);
  }
  // The trailer search takes the last run of more than 200 clean base columns, so dust in the trailer moves it and
  // a short trailer is none: shown, not checked.
  Line("info trailer start " + std::to_string(trailer) + " vs end of the last exposure " +
       std::to_string(truth->detection.TrailerStart));
  // A gap scores by its inner columns (its edges blur into the frames; dust may mark a few columns).
  int clean = 0, above = 0;
  double lowest = 1;
  for (const auto& [gapStart, gapEnd] : truth->gaps) {
    const int start = gapStart + kGapEdge;
    const int end = gapEnd - kGapEdge;
    if (end - start < kCleanGapWidth - 2 * kGapEdge || start < 0 || end > n) continue;
    std::vector<double> inner(scores.begin() + start, scores.begin() + end);
    std::sort(inner.begin(), inner.end());
    const double median = inner[inner.size() / 2];
    ++clean;
    above += median > kCleanGapScore;
    lowest = std::min(lowest, median);
  }
  ok &= Check(std::to_string(above) + " of " + std::to_string(clean) +
                  " clean gaps score above 0.70 (median of the inner columns; lowest " + FixedText(lowest, 3) + ")",
              above == clean);

  // Mixed rolls have two pitches; the optimiser reports one.
  const std::string& camera = truth->cameraName;
  if (camera == "Mixed") return ok ? 0 : 1;
  // The roll's pitch is what its frames show: the nominal pitch moved by the roll's gap jitter and drift.
  std::vector<int> spacings;
  const std::vector<TruthFrame>& frames = truth->frames;
  for (size_t i = 0; i + 1 < frames.size(); ++i) spacings.push_back(frames[i + 1].exposedLeft - frames[i].exposedLeft);
  std::sort(spacings.begin(), spacings.end());
  if (!spacings.empty()) {
    const double rollPitch = spacings[spacings.size() / 2];
    ok &= Check("pitch " + std::to_string(result.Pitch) + " vs the frames' median spacing " +
                    FixedText(rollPitch, 0) + " (nominal " + FixedText(truth->nominalPitch, 0) +
                    "; off " + FixedText(100 * (result.Pitch - rollPitch) / rollPitch, 2) + " %, limit " +
                    FixedText(pitchTolerance, 2) + " %)",
                std::fabs(result.Pitch - rollPitch) <= pitchTolerance / 100 * rollPitch);
  }
  // A roll made with its own --pitch is named after the camera it imitates; its type follows from the pitch, within
  // a column or two of the boundaries, so it is shown, not checked.
  const std::string typeLine = std::string("camera type ") + CameraTypeName(result.CameraType) + " vs " + camera;
  if (truth->parameterPitch == 0) {
    ok &= Check(typeLine, camera == CameraTypeName(result.CameraType));
  } else {
    Line("info " + typeLine + " (a roll of pitch " + std::to_string(truth->parameterPitch) +
         ")");
  }
  Line("info mask width " + std::to_string(result.Mask.MaskWidth) + " vs " +
       std::to_string(truth->detection.MaskWidth) + ", gap " + std::to_string(result.Mask.Gap) + " vs " +
       std::to_string(truth->gapWidth));
  // Every whole frame of the roll has a placed frame within the stride grid's snap radius.
  const double snapRadius = 0.3 * result.PitchCurve.Evaluate(n / 2);
  int whole = 0, placed = 0, worst = 0;
  for (const TruthFrame& frame : truth->frames) {
    if (frame.partial) continue;
    const int left = frame.left;
    int nearest = std::numeric_limits<int>::max();
    for (const Frame& found : result.Frames) nearest = std::min(nearest, std::abs(found.Left - left));
    ++whole;
    placed += nearest <= snapRadius;
    worst = std::max(worst, nearest);
  }
  ok &= Check(std::to_string(placed) + " of " + std::to_string(whole) + " whole frames placed within " +
                  FixedText(snapRadius, 0) + " columns (largest offset " + std::to_string(worst) + ")",
              placed == whole);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "roll-profile: %s\n", e.what());
    return 2;
  }
}
