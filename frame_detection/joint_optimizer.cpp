#include "frame_detection/joint_optimizer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_detection/anchor_solve.h"
#include "frame_detection/color_negative_analyzer.h"
#include "frame_detection/dsp.h"
#include "frame_detection/edge_templates.h"
#include "frame_detection/gap_regions.h"
#include "frame_detection/mask_width_estimator.h"
#include "frame_detection/number_text.h"
#include "frame_detection/stride_grid.h"

namespace FrameDetect {
namespace {

constexpr int kLargestBoundaryGap = 500;
// A gap's saturated core: the columns that score like clean film base.
constexpr double kCoreThreshold = 0.85;
constexpr int kMaxCoreWidth = 299;
constexpr int kDefaultGap = 200;
constexpr int kMinCoreWidths = 3;
constexpr double kMinAcfConfidence = 0.15;
constexpr double kPitchDisagreement = 0.1;
// A ratio this close to 2 means that one of the two pitches counted every half frame.
constexpr double kHalfPitchLow = 1.8;
constexpr double kHalfPitchHigh = 2.2;
constexpr double kAdoptedConfidence = 0.6;
constexpr int kDefaultPitch = 3000;
constexpr int kHalfFrameBelow = 1800;
constexpr int kPanoramicAbove = 4500;

bool NearDouble(double ratio) { return ratio > kHalfPitchLow && ratio < kHalfPitchHigh; }

CameraType CameraFromPitch(int pitch) {
  if (pitch < kHalfFrameBelow) return CameraType::HalfFrame;
  return pitch <= kPanoramicAbove ? CameraType::Standard : CameraType::Panoramic;
}

// The typical gap width beside a gap-boundary mask width: the median core width of the strong gaps, or their whole
// width when too few have a core or the cores are much narrower than the regions (soft gaps).
int GapWidthOfStrongGaps(const std::vector<GapRegion>& gaps, std::span<const double> gapScores, double threshold,
                         int& samples, const LogCallback& log) {
  std::vector<int> widths;
  for (const GapRegion& gap : gaps) {
    if (!(gap.Peak >= threshold)) continue;
    const int w = JointOptimizer::CoreWidth(gapScores, gap.Start, gap.End, kCoreThreshold);
    if (w >= 1 && w <= kMaxCoreWidth) widths.push_back(w);
  }
  if (widths.size() < kMinCoreWidths) {
    widths.clear();
    for (const GapRegion& gap : gaps) {
      if (gap.Peak > threshold && gap.Width() <= kMaxCoreWidth) widths.push_back(gap.Width());
    }
  }
  std::sort(widths.begin(), widths.end());
  if (!widths.empty()) {
    std::vector<int> region;
    for (const GapRegion& gap : gaps) {
      if (gap.Peak > threshold && gap.Width() < kLargestBoundaryGap) region.push_back(gap.Width());
    }
    std::sort(region.begin(), region.end());
    if (!region.empty() && region[region.size() / 2] / 3 > widths[widths.size() / 2]) {
      LogLine(log, "Gap core (" + std::to_string(widths[widths.size() / 2]) + "px) much smaller than gap region (" +
                       std::to_string(region[region.size() / 2]) + "px) " + LogText::kDash + " using region widths");
      widths = region;
    }
  }
  samples = static_cast<int>(widths.size());
  return widths.empty() ? kDefaultGap : widths[widths.size() / 2];
}

}  // namespace

OptimizationResult JointOptimizer::JointOptimize(const ProfileData& profile, const DminCalibration& dmin,
                                                 std::span<const double> gapScores, int trailerStart,
                                                 const IStripSource& source, const FramePipelineConfig& config,
                                                 const LogCallback& log) {
  const int n = static_cast<int>(profile.ColumnCount());
  if (gapScores.size() != profile.ColumnCount()) {
    throw std::invalid_argument("JointOptimize: " + std::to_string(gapScores.size()) + " gap scores for " +
                                std::to_string(n) + " columns");
  }
  LogLine(log, "Joint optimizer: strip=" + std::to_string(n) + " trailerStart=" + std::to_string(trailerStart));

  std::vector<GapRegion> gaps = JoinAcrossHoles(FindGapRegions(gapScores, 0, n, config), gapScores, profile);
  if (log) {
    log("Gap regions: " + std::to_string(gaps.size()));
    for (const GapRegion& gap : gaps) {
      log("  gap [" + std::to_string(gap.Start) + ".." + std::to_string(gap.End) + ") center=" +
          std::to_string(gap.Center) + " w=" + std::to_string(gap.Width()) + " peak=" + FixedText(gap.Peak, 3));
    }
  }
  int filterPitch = 0;
  gaps = FilterGapsByPitchConsistency(gaps, log, config, filterPitch);

  // The mask fingerprint: measured between narrow gaps when enough of them exist, else from the gap spacing.
  MaskWidthResult mask;
  int maskWidth = MaskWidthEstimator::GapBoundaryWidth(gaps, kLargestBoundaryGap, config, log);
  int gap = 0;
  int pitch = 0;
  if (maskWidth <= 0) {
    mask = MaskWidthEstimator::EstimateFromSpacing(gaps, log);
    LogLine(log, "Mask fingerprint (fallback): " + mask.ToString());
    maskWidth = mask.MaskWidth;
    gap = mask.Gap;
    pitch = mask.Pitch;
  } else {
    int samples = 0;
    gap = GapWidthOfStrongGaps(gaps, gapScores, config.StrongGapThreshold, samples, log);
    mask.MaskWidth = maskWidth;
    mask.Confidence = 1.0;
    mask.Samples = samples;
    pitch = maskWidth + gap;
    LogLine(log, "Mask fingerprint (gap-boundary): width=" + std::to_string(maskWidth) + " gap=" + std::to_string(gap) +
                     " pitch=" + std::to_string(pitch) + " conf=1.00 (core-width)");
  }

  // Widening the mask to a longer pitch is the only correction: gap-based estimates err towards half the pitch.
  const auto widen = [&](int longerPitch) {
    const int w = longerPitch - gap;
    if (!(w > maskWidth && w > 0)) return false;
    mask.Confidence = std::max(kAdoptedConfidence, mask.Confidence);
    maskWidth = w;
    pitch = w + gap;
    return true;
  };

  // Cross-check with the autocorrelation of the brightness (the colour-negative estimator serves every film).
  const PitchResult acf = ColorNegativeAnalyzer::EstimatePitch(profile, dmin.LeaderEnd, trailerStart);
  bool adoptedAcf = false;
  if (acf.Confidence > kMinAcfConfidence && pitch > 0 &&
      std::fabs(static_cast<double>(acf.Pitch) - pitch) / pitch > kPitchDisagreement) {
    const double combGap = Dsp::CombScore(gapScores, dmin.LeaderEnd, trailerStart, pitch).first;
    const double combAcf = Dsp::CombScore(gapScores, dmin.LeaderEnd, trailerStart, acf.Pitch).first;
    LogLine(log, "Pitch disagreement: gap-based=" + std::to_string(pitch) + " acf=" + std::to_string(acf.Pitch));
    LogLine(log, "  Comb scores: gap=" + FixedText(combGap, 3) + " acf=" + FixedText(combAcf, 3));
    const double ratio = static_cast<double>(acf.Pitch) / pitch;
    const bool halfPitch = NearDouble(ratio);
    if (halfPitch) {
      LogLine(log, "  Half-pitch detected (ratio=" + FixedText(ratio, 2) + ") " + LogText::kDash + " adopting ACF");
    }
    // A half pitch is judged against the fold at exactly half the autocorrelation pitch, not at the gap-based
    // pitch: a gap-based pitch a per cent short smears over a whole roll of cycles and would lose to a fold at
    // twice the true pitch, doubling it. When the gap-based pitch is half the autocorrelation's, both are the same.
    const double combHalf =
        halfPitch ? Dsp::CombScore(gapScores, dmin.LeaderEnd, trailerStart, acf.Pitch / 2).first : combGap;
    const bool adopt = halfPitch ? combAcf >= combHalf : combAcf > 1.1 * combGap;
    if (adopt && widen(acf.Pitch)) {
      adoptedAcf = true;
      LogLine(log, std::string("  ") + LogText::kArrow + " Adopted ACF pitch: " + std::to_string(acf.Pitch) +
                       " (width=" + std::to_string(maskWidth) + " gap=" + std::to_string(gap) +
                       " conf=" + FixedText(mask.Confidence, 2) + ")");
    }
  }

  // The gap filter's pitch, from all pairs of strong gaps, catches the half pitch as well. It does not double a
  // pitch just taken from the autocorrelation: the filter sees only the strong gaps, and when every other gap is
  // weak, twice the pitch is all it can see.
  if (!adoptedAcf && filterPitch > 0 && pitch > 0 && NearDouble(static_cast<double>(filterPitch) / pitch) &&
      widen(filterPitch)) {
    LogLine(log, "Half-pitch corrected by gap filter: pitch " + std::to_string(pitch) +
                     " (width=" + std::to_string(maskWidth) + " gap=" + std::to_string(gap) +
                     " conf=" + FixedText(mask.Confidence, 2) + ")");
  }
  mask.MaskWidth = maskWidth;
  mask.Gap = gap;
  mask.Pitch = pitch;

  const PitchModel model = MaskWidthEstimator::FitPitchModel(gaps, mask, log);
  LogLine(log, "Pitch model: " + model.ToString());

  auto [endTemplate, startTemplate] = EdgeTemplates2D(source, gaps, config, log);

  LogLine(log, "Running AnchorSolve...");
  const std::vector<Frame> anchored = AnchorSolve(gaps, mask, gapScores, config, n, log);
  LogLine(log, "Running StrideGrid...");
  std::vector<Frame> frames = StrideGrid(anchored, n, model, mask, log, gapScores, config.ExtendGapThreshold);

  int finalPitch = pitch;
  if (finalPitch <= 0) {
    if (frames.size() >= 2) {
      std::vector<int> widths;
      for (const Frame& frame : frames) widths.push_back(frame.Width());
      std::sort(widths.begin(), widths.end());
      finalPitch = widths[widths.size() / 2];
    } else {
      finalPitch = frames.size() == 1 ? frames.front().Width() : kDefaultPitch;
    }
  }
  const CameraType camera = CameraFromPitch(finalPitch);
  LogLine(log, "Result: " + std::to_string(frames.size()) + " frames, pitch=" + std::to_string(finalPitch) + " (" +
                   CameraTypeName(camera) + ")");

  OptimizationResult result;
  result.Cost = 0;
  result.Frames = std::move(frames);
  result.Gaps = std::move(gaps);
  result.EndTemplate = std::move(endTemplate);
  result.StartTemplate = std::move(startTemplate);
  result.LeaderEnd = dmin.LeaderEnd;
  result.TrailerStart = trailerStart;
  result.Pitch = finalPitch;
  result.CameraType = camera;
  result.Mask = mask;
  result.PitchCurve = model;
  return result;
}

}  // namespace FrameDetect
