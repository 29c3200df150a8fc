#include "frame_detection/topology_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/row_workers.h"
#include "frame_detection/dsp.h"
#include "frame_detection/number_text.h"
#include "frame_detection/template_2d_scorer.h"

namespace FrameDetect::TopologySolver {
namespace {

constexpr int kDefaultPitch = 3000;
constexpr double kOverlapCost = 1e9;
// Below this many columns between two frames the gap is too thin to be one; each missing column costs.
constexpr int kMinGap = 5;
constexpr double kThinGapCost = 500;
constexpr double kSpacingWeight = 50;
// A gap of fewer columns gives no evidence of film base either way.
constexpr int kEvidenceGap = 3;
constexpr double kGapEvidenceWeight = 30;
constexpr double kMinBrightnessSigma = 500;
constexpr double kBrightnessSigmaFraction = 0.1;
constexpr double kMinVarianceSigma = 500;
constexpr double kTemplateWeight = 100;
// Candidate radius: a sixth of the pitch within these bounds; the outermost frames search half as far again.
constexpr int kMinRadius = 50;
constexpr int kMaxRadius = 200;
constexpr double kEndRadiusFactor = 1.5;
constexpr int kLoggedShift = 5;

std::string SignedText(int value) { return (value > 0 ? "+" : "") + std::to_string(value); }

struct Window {
  int from = 0;
  int to = 0;
};

// The template scores of the frames [first, last). A score multiplies the start template's match at the left edge
// and the end template's at the right edge; each is computed from only the columns around its own edge (a
// candidate range plus a tile either side), and where the right-edge window of one frame and the left-edge window
// of the next overlap, both come from one load. The scores are those of loading the whole range from the first
// candidate's left tile to the last one's right tile (a tile reads only its own columns), for a fraction of the
// reading and reduction; so they do not depend on how the frames are divided into runs either.
void ScoreFrames(Template2DScorer& scorer, const std::vector<std::vector<int>>& candidates, size_t first,
                 size_t last, int maskWidth, int tileColumns, std::vector<std::vector<double>>& scores) {
  const auto startWindow = [&](size_t i) {
    return Window{candidates[i].front() - tileColumns, candidates[i].back() + tileColumns};
  };
  const auto endWindow = [&](size_t i) {
    return Window{candidates[i].front() + maskWidth - tileColumns, candidates[i].back() + maskWidth + tileColumns};
  };
  std::vector<std::vector<double>> start(last - first);
  const auto scoreStarts = [&](size_t i) {
    std::vector<double>& into = start[i - first];
    into.resize(candidates[i].size());
    scorer.StartScores(candidates[i], into);
  };
  // The end score is taken last and turned into the frame's score at once.
  const auto scoreEnds = [&](size_t i) {
    const std::vector<double>& starts = start[i - first];
    std::vector<double>& into = scores[i];
    into.resize(candidates[i].size());
    scorer.EndScores(candidates[i], into);
    for (size_t j = 0; j < candidates[i].size(); ++j) {
      into[j] = std::sqrt(std::max(0.0, into[j]) * std::max(0.0, starts[j]));
    }
  };
  scorer.LoadRange(startWindow(first).from, startWindow(first).to);
  scoreStarts(first);
  for (size_t i = first; i < last; ++i) {
    const Window e = endWindow(i);
    if (i + 1 < last) {
      const Window s = startWindow(i + 1);
      if (s.from <= e.to && e.from <= s.to) {
        scorer.LoadRange(std::min(e.from, s.from), std::max(e.to, s.to));
        scoreEnds(i);
        scoreStarts(i + 1);
        continue;
      }
    }
    scorer.LoadRange(e.from, e.to);
    scoreEnds(i);
    if (i + 1 < last) {
      scorer.LoadRange(startWindow(i + 1).from, startWindow(i + 1).to);
      scoreStarts(i + 1);
    }
  }
}

// The template scores of every frame's candidates, the frames divided into runs on every processor (the
// correlations are most of the detector's work on a clean roll). Each run has its own scorer, which reads the
// strip through its own file handle; a frame's scores are computed by one run alone, so they are the same however
// many processors there are.
std::vector<std::vector<double>> TemplateScores(const IStripSource& source, const Template2D& endTemplate,
                                                const Template2D& startTemplate,
                                                const std::vector<std::vector<int>>& candidates, int maskWidth) {
  const int frames = static_cast<int>(candidates.size());
  std::vector<std::vector<double>> scores(candidates.size());
  RowWorkers workers(std::min(RowWorkers::DefaultHelpers() + 1, frames));
  workers.Start(frames, [&](int first, int last, int /*worker*/) {
    Template2DScorer scorer(source, endTemplate, startTemplate, maskWidth);
    ScoreFrames(scorer, candidates, static_cast<size_t>(first), static_cast<size_t>(last), maskWidth,
                endTemplate.Columns, scores);
  });
  workers.Wait();
  return scores;
}

}  // namespace

int MedianLeftSpacing(std::span<const Frame> frames) {
  if (frames.empty()) return kDefaultPitch;
  if (frames.size() == 1) return 2 * frames[0].Width();
  std::vector<int> spacings;
  for (size_t i = 0; i + 1 < frames.size(); ++i) spacings.push_back(frames[i + 1].Left - frames[i].Left);
  std::sort(spacings.begin(), spacings.end());
  return spacings[(frames.size() - 1) / 2];
}

namespace {

// The part of TransitionCost that needs nothing but the two columns: overlap, a thin gap, spacing off the pitch.
// The rest, the gap's evidence of film base, is never negative, so this sum is a lower bound of the whole cost.
double PlacementCost(int previous, int current, const TransitionContext& context) {
  const int gap = current - (previous + context.maskWidth);
  if (gap < 0) return kOverlapCost;
  double cost = gap < kMinGap ? kThinGapCost * (kMinGap - gap) : 0.0;
  const double pitch = context.pitch;
  const double spacing = (current - previous - pitch) / pitch;
  cost += kSpacingWeight * spacing * spacing;
  return cost;
}

// TransitionCost from its PlacementCost.
double WithGapEvidence(double placement, int previous, int current, const TransitionContext& context) {
  const int previousEnd = previous + context.maskWidth;
  const int gap = current - previousEnd;
  if (gap < 0) return placement;
  if (gap < kEvidenceGap || previousEnd < 0 || current > context.stripLength) return placement + kGapEvidenceWeight;
  const double b = Dsp::RangeMean(context.brightnessPrefix, previousEnd, current);
  const double v = Dsp::RangeMean(context.variancePrefix, previousEnd, current);
  const double sigmaB = std::max(kMinBrightnessSigma, kBrightnessSigmaFraction * context.base);
  const double sigmaV = std::max(kMinVarianceSigma, 2 * context.varFloor);
  const double db = b - context.base;
  const double dv = v - context.varFloor;
  const double likeBase = std::exp(-0.5 * db * db / (sigmaB * sigmaB)) * std::exp(-0.5 * dv * dv / (sigmaV * sigmaV));
  return placement + kGapEvidenceWeight * (1 - likeBase);
}

}  // namespace

double TransitionCost(int previous, int current, const TransitionContext& context) {
  return WithGapEvidence(PlacementCost(previous, current, context), previous, current, context);
}

double EmissionCost(size_t candidate, std::span<const double> scores) {
  if (scores.empty()) return 0;
  return -kTemplateWeight * scores[candidate];
}

ViterbiResult Viterbi(const std::vector<std::vector<int>>& candidates, const std::vector<std::vector<double>>& scores,
                      const TransitionContext& context, const std::vector<int>& preferred) {
  ViterbiResult result;
  if (candidates.empty()) return result;
  // On equal cost a frame stays where it was put: nothing speaks for moving it.
  const auto better = [&](size_t frame, double cost, double best, int column, int bestColumn) {
    if (cost != best) return cost < best;
    return !preferred.empty() && column == preferred[frame] && bestColumn != preferred[frame];
  };
  const auto scoresOf = [&](size_t frame) -> std::span<const double> {
    return scores.empty() ? std::span<const double>() : std::span<const double>(scores[frame]);
  };
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].empty()) throw std::invalid_argument("Viterbi: frame " + std::to_string(i) + " has no candidate");
    if (!scores.empty() && scores[i].size() != candidates[i].size()) {
      throw std::invalid_argument("Viterbi: frame " + std::to_string(i) + " has scores that do not fit its candidates");
    }
  }
  std::vector<double> cost(candidates[0].size());
  for (size_t j = 0; j < cost.size(); ++j) cost[j] = EmissionCost(j, scoresOf(0));
  // back[i][j]: the candidate of frame i - 1 on the best path into candidate j of frame i. The candidates of one
  // frame are independent of each other, so they are divided among the processors; each one's best predecessor is
  // found by one thread in the same order, so the path is the same however many processors there are.
  std::vector<std::vector<size_t>> back(candidates.size());
  RowWorkers workers(RowWorkers::DefaultHelpers() + 1);
  for (size_t i = 1; i < candidates.size(); ++i) {
    const std::vector<int>& previous = candidates[i - 1];
    const std::vector<int>& current = candidates[i];
    std::vector<double> next(current.size());
    back[i].resize(current.size());
    // The path's cost through the previous frame's cheapest candidate bounds the best one from above; a candidate
    // whose cost without the gap evidence (never negative) already exceeds the bound or the best so far can be
    // neither the best nor tied with it, so its gap is never looked at. Rounding keeps the order of the sums, so
    // this holds for the computed costs too, and the choice is the one of trying every candidate.
    const size_t cheapest = static_cast<size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    workers.Start(static_cast<int>(current.size()), [&](int first, int last, int /*worker*/) {
      for (size_t j = static_cast<size_t>(first); j < static_cast<size_t>(last); ++j) {
        const double bound = TransitionCost(previous[cheapest], current[j], context) + cost[cheapest];
        double best = std::numeric_limits<double>::max();
        size_t bestK = 0;
        for (size_t k = 0; k < previous.size(); ++k) {
          const double placement = PlacementCost(previous[k], current[j], context);
          if (k > 0) {
            const double least = placement + cost[k];
            if (least > bound || least > best) continue;
          }
          const double total = WithGapEvidence(placement, previous[k], current[j], context) + cost[k];
          if (k == 0 || better(i - 1, total, best, previous[k], previous[bestK])) {
            best = total;
            bestK = k;
          }
        }
        next[j] = best + EmissionCost(j, scoresOf(i));
        back[i][j] = bestK;
      }
    });
    workers.Wait();
    cost = std::move(next);
  }
  const size_t last = candidates.size() - 1;
  size_t chosen = 0;
  for (size_t j = 1; j < cost.size(); ++j) {
    if (better(last, cost[j], cost[chosen], candidates[last][j], candidates[last][chosen])) chosen = j;
  }
  result.Cost = cost[chosen];
  result.Columns.resize(candidates.size());
  for (size_t i = candidates.size(); i-- > 0;) {
    result.Columns[i] = candidates[i][chosen];
    if (i > 0) chosen = back[i][chosen];
  }
  return result;
}

std::vector<Frame> Solve(std::span<const Frame> frames, std::span<const GapRegion> /*gaps*/, int maskWidth,
                         const ProfileData& profile, const DminCalibration& dmin, const IStripSource& source,
                         const std::optional<Template2D>& endTemplate, const std::optional<Template2D>& startTemplate,
                         const LogCallback& log) {
  if (frames.empty()) return {};
  if (maskWidth <= 0) return std::vector<Frame>(frames.begin(), frames.end());
  const int stripLength = static_cast<int>(profile.meanBrightness.size());
  const int pitch = MedianLeftSpacing(frames);
  LogLine(log, "TopologySolver: " + std::to_string(frames.size()) + " frames, maskWidth=" + std::to_string(maskWidth) +
                   ", pitch=" + std::to_string(pitch) + ", strip=" + std::to_string(stripLength));
  const std::vector<double> brightnessPrefix = Dsp::PrefixSum(profile.meanBrightness);
  const std::vector<double> variancePrefix = Dsp::PrefixSum(profile.localVariance);
  const TransitionContext context{brightnessPrefix, variancePrefix, maskWidth,    pitch,
                                  dmin.MeanLevel(), dmin.VarFloor,  stripLength};

  const bool scored = endTemplate && startTemplate;
  if (scored) {
    // Checks the templates' layouts before any work is divided.
    const Template2DScorer check(source, *endTemplate, *startTemplate, maskWidth);
    LogLine(log, "TopologySolver: 2D scorer active (" + std::to_string(endTemplate->Columns) + LogText::kTimes +
                     std::to_string(endTemplate->Bands) + LogText::kTimes + "3)");
  }

  const int radius = std::clamp(pitch / 6, kMinRadius, kMaxRadius);
  const int endRadius = static_cast<int>(kEndRadiusFactor * radius);
  std::vector<std::vector<int>> candidates(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const int r = (i == 0 || i + 1 == frames.size()) ? endRadius : radius;
    const int lo = std::max(0, frames[i].Left - r);
    const int hi = std::min(stripLength - maskWidth, frames[i].Left + r);
    if (hi < lo) {
      // No placement near the frame fits inside the strip (a grid slot hanging over an end): it stays where it
      // is. Moving it by the whole radius towards its neighbour would only push that frame off its place.
      candidates[i].push_back(frames[i].Left);
    } else {
      for (int c = lo; c <= hi; ++c) candidates[i].push_back(c);
    }
  }

  std::vector<std::vector<double>> scores;
  if (scored) {
    scores = TemplateScores(source, *endTemplate, *startTemplate, candidates, maskWidth);
    LogLine(log, "TopologySolver: 2D scores computed for all frames");
  }

  std::vector<int> preferred;
  for (const Frame& frame : frames) preferred.push_back(frame.Left);
  const ViterbiResult chosen = Viterbi(candidates, scores, context, preferred);
  std::vector<Frame> result;
  result.reserve(frames.size());
  int64_t shiftSum = 0;
  int maxShift = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    Frame frame = frames[i];
    frame.Left = chosen.Columns[i];
    frame.Right = frame.Left + maskWidth;
    const int shift = std::abs(frame.Left - frames[i].Left);
    shiftSum += shift;
    maxShift = std::max(maxShift, shift);
    result.push_back(frame);
  }
  LogLine(log, "TopologySolver: cost=" + FixedText(chosen.Cost, 1) +
                   ", avgShift=" + FixedText(static_cast<double>(shiftSum) / static_cast<double>(frames.size()), 1) +
                   "px, maxShift=" + std::to_string(maxShift) + "px");
  if (log) {
    for (size_t i = 0; i < frames.size(); ++i) {
      const int shift = result[i].Left - frames[i].Left;
      if (std::abs(shift) <= kLoggedShift) continue;
      log("  Frame " + std::to_string(i) + ": " + std::to_string(frames[i].Left) + " " + LogText::kArrow + " " +
          std::to_string(result[i].Left) + " (shift " + SignedText(shift) + ")");
    }
  }
  return result;
}

}  // namespace FrameDetect::TopologySolver
