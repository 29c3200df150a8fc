/*
 * Runs the whole detector over one strip. It builds column profiles and calibrates the film base,
 * then scores gaps, recalibrating once when the best score is low. The scores go to a joint
 * optimiser that the caller can replace, and its frames are shaped into the frames and sub-frames
 * of the result. The profile and the calibration are shared by every stage, and whenever the
 * calibration changes, the mask distance, variance floor and trailer start are recomputed from it
 * in a fixed order. Two cases return early: adaptive frames when the optimiser places none but
 * found gaps, and an empty result when the pitch is not positive; otherwise frames and sub-frames
 * are clipped to the strip last.
 */
#include "frame_detection/frame_detection.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_detection/adaptive_gap_search.h"
#include "frame_detection/column_profile.h"
#include "frame_detection/column_profiler.h"
#include "frame_detection/detection_post_fixes.h"
#include "frame_detection/frame_analyzer.h"
#include "frame_detection/frame_optimizer.h"
#include "frame_detection/frame_trimmer.h"
#include "frame_detection/joint_optimizer.h"
#include "frame_detection/number_text.h"
#include "frame_detection/profile_dump.h"
#include "frame_detection/topology_solver.h"

namespace FrameDetect::FrameDetection {
namespace {

// A best gap score below this triggers one attempt at recalibrating the film base.
constexpr double kRecalibrateBelow = 0.70;
// A best score still below this after recalibration only leads to a logged recomputation.
constexpr double kRetryBelow = 0.50;
// The optimiser's mask confidence must exceed this, strictly, before its mask width is treated as
// rigid.
constexpr double kRigidConfidence = 0.5;
// Search radius in columns of the edge refinement on the non-rigid path.
constexpr int kRefineRadius = 40;
constexpr int kSampleStep = 1000;
constexpr size_t kListedFrames = 40;
// The gap snap tolerance is maskWidth / 4, toward zero; a 1000px mask snaps within 250 columns.
constexpr int kGapSnapDivisor = 4;

// The detector's two kinds of line: stage headings and indented details, plus the callback handed to the stages,
// which indents their lines like details.
class DetectLog {
 public:
  // The stage callback captures this, so a copy of a DetectLog would still write through the
  // original. log_ is a reference, so the caller's callback must outlive the object.
  explicit DetectLog(const LogCallback& log) : log_(log) {
    // With an empty callback stage_ stays empty, so the stages receive no callback either.
    if (log_) stage_ = [this](const std::string& line) { log_("[DETECT]   " + line); };
  }
  bool Active() const { return static_cast<bool>(log_); }
  void Heading(const std::string& line) const { LogLine(log_, "[DETECT] " + line); }
  void Detail(const std::string& line) const { LogLine(log_, "[DETECT]   " + line); }
  const LogCallback& Stage() const { return stage_; }
  const LogCallback& Raw() const { return log_; }

 private:
  const LogCallback& log_;
  LogCallback stage_;
};

// Starts at 0, so an empty or all-negative list gives 0, which lies below both thresholds.
double Best(const std::vector<double>& scores) {
  double best = 0;
  for (double s : scores) best = std::max(best, s);
  return best;
}

// Every 1000th column from column 0: a strip of 2500 columns logs columns 0, 1000 and 2000.
// Nothing is formatted without a callback.
void LogProfileSample(const DetectLog& log, const ProfileData& profile) {
  if (!log.Active()) return;
  log.Detail("Profile sample (every 1000 cols):");
  for (size_t c = 0; c < profile.ColumnCount(); c += kSampleStep) {
    log.Detail("  col=" + std::to_string(c) + " bright=" + FixedText(profile.meanBrightness[c], 0) +
               " var=" + FixedText(profile.localVariance[c], 1) + " mask=" + FixedText(profile.maskDistance[c], 0) +
               " R=" + FixedText(profile.meanR[c], 0) + " G=" + FixedText(profile.meanG[c], 0) +
               " B=" + FixedText(profile.meanB[c], 0));
  }
}

// At most 40 frames are listed; 45 frames give 40 lines plus "... and 5 more frames".
void LogFrames(const DetectLog& log, const std::vector<Frame>& frames) {
  if (!log.Active()) return;
  log.Detail(std::to_string(frames.size()) + " frames");
  for (size_t i = 0; i < frames.size() && i < kListedFrames; ++i) {
    const Frame& f = frames[i];
    log.Detail("Frame[" + std::to_string(i) + "] [" + std::to_string(f.Left) + ".." + std::to_string(f.Right) +
               ") w=" + std::to_string(f.Width()) + " conf=[" + FixedText(f.LeftConfidence, 2) + "," +
               FixedText(f.RightConfidence, 2) + "]");
  }
  if (frames.size() > kListedFrames) {
    log.Detail("... and " + std::to_string(frames.size() - kListedFrames) + " more frames");
  }
}

// One sub-frame per frame, with the same index, edges and confidences; the adaptive path has no
// trimming stage to make them.
std::vector<SubFrame> AsSubFrames(const std::vector<Frame>& frames) {
  std::vector<SubFrame> subs;
  subs.reserve(frames.size());
  for (const Frame& f : frames) subs.push_back(SubFrame{f.Index, f.Left, f.Right, f.LeftConfidence, f.RightConfidence});
  return subs;
}

// Frames are columns of the strip: the roll description lists them and the save pipeline cuts them. The steps that
// keep a rigid width or push a frame clear of its neighbour can carry an edge past an end of the strip; it is cut
// back there, and a frame left with no column goes.
template <class T>
void KeepInsideStrip(std::vector<T>& items, int n, const DetectLog& log) {
  int clipped = 0;
  std::vector<T> kept;
  // Items are taken by value, so the list is replaced only once the whole pass is done.
  for (T item : items) {
    // With n = 5000, [4900..5100) becomes [4900..5000) and counts one clipped edge; [5050..5100)
    // becomes [5000..5000) and is dropped.
    const int left = std::clamp(item.Left, 0, n), right = std::clamp(item.Right, 0, n);
    clipped += (left != item.Left) + (right != item.Right);
    item.Left = left;
    item.Right = right;
    if (item.Right > item.Left) kept.push_back(item);
  }
  // When nothing was clipped, the list stays exactly as it came and nothing is logged.
  if (clipped == 0) return;
  log.Detail("Clipped " + std::to_string(clipped) + " edges to the strip [0.." + std::to_string(n) + "), " +
             std::to_string(items.size() - kept.size()) + " left empty");
  items = std::move(kept);
}

}  // namespace

DetectionResult Detect(const IStripSource& source, int filmType, const LogCallback& log, const std::string& dumpPath) {
  // The production joint optimiser; DetectWith takes any other.
  return DetectWith(source, filmType, log, dumpPath, JointOptimizer::JointOptimize);
}

DetectionResult DetectWith(const IStripSource& source, int filmType, const LogCallback& logCallback,
                           const std::string& dumpPath, const JointOptimizeFunction& optimize) {
  const DetectLog log(logCallback);
  log.Heading("Strip: " + std::to_string(source.Width()) + "x" + std::to_string(source.Height()));
  // Profiler and analyser are chosen by film type and created for each call.
  const std::unique_ptr<IColumnProfiler> profiler = IColumnProfiler::Create(filmType);
  const std::unique_ptr<IFrameAnalyzer> analyzer = IFrameAnalyzer::Create(filmType);
  log.Heading("Film type: " + std::to_string(filmType) + " -> " + profiler->Name() + " + " + analyzer->Name());

  log.Heading("Stage 1: Extracting column profiles...");
  ProfileData profile = ColumnProfile::Extract(source, true);
  // The film-type post-processing runs before any stage reads the profile.
  profiler->PostProcessProfile(profile);
  // n bounds the gap scores, the adaptive search and the final clipping.
  const int n = static_cast<int>(profile.ColumnCount());

  log.Heading("Stage 1b: Calibrating Dmin...");
  DminCalibration dmin = analyzer->CalibrateDmin(profile);
  log.Detail(dmin.ToString());
  // The mask distance is written into the profile and depends on the calibration, so it must
  // follow it and precede the gap scores.
  ColumnProfile::ComputeMaskDistance(profile, dmin);
  // The variance floor is stored into dmin, which the next line reads.
  analyzer->ComputeVarianceFloor(profile, dmin);
  log.Detail("Variance floor: " + FixedText(dmin.VarFloor, 1));
  int trailerStart = analyzer->FindTrailerStart(profile, dmin);
  log.Detail("Leader end (advisory): " + std::to_string(dmin.LeaderEnd) +
             ", Trailer start: " + std::to_string(trailerStart));
  LogProfileSample(log, profile);

  // A failing dump is caught and only logged, so it never stops detection; exceptions from every
  // other stage reach the caller.
  if (!dumpPath.empty()) {
    try {
      ProfileDump::Write(profile, dumpPath);
      log.Detail("Wrote " + dumpPath);
    } catch (const std::exception& e) {
      log.Detail(std::string("Debug dump failed: ") + e.what());
    }
  }

  log.Heading("Stage 2: Computing gap scores...");
  std::vector<double> scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
  double best = Best(scores);
  // For example, a best of 0.62 asks the profiler to recalibrate. If it recalibrates to 0.75, the
  // retry below is skipped; at 0.45 it runs.
  if (best < kRecalibrateBelow) {
    log.Detail("Max gap score " + FixedText(best, 3) + " < 0.70 - attempting Dmin recalibration");
    // The profiler may decline with an empty optional; then the first calibration and its scores
    // stand.
    if (std::optional<DminCalibration> again = profiler->RecalibrateDmin(profile, dmin, scores)) {
      log.Detail("Recalibrated: " + again->ToString());
      dmin = *again;
      // Everything derived from the calibration is redone in the Stage 1b order, trailer start
      // included, so later stages see consistent values.
      ColumnProfile::ComputeMaskDistance(profile, dmin);
      analyzer->ComputeVarianceFloor(profile, dmin);
      trailerStart = analyzer->FindTrailerStart(profile, dmin);
      scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
      best = Best(scores);
      log.Detail("After recalibration: max gap score = " + FixedText(best, 3));
    }
  }
  if (best < kRetryBelow) {
    // The scores depend only on the profile and the calibration, so this recomputation gives the same values; it
    // is kept for the log's sake.
    log.Detail("Max gap score " + FixedText(best, 3) + " < 0.50 - retrying gap scores after recalibration");
    scores = analyzer->ComputeGapScores(profile, dmin, 0, n);
    best = Best(scores);
    log.Detail("After mask weight reduction: max gap score = " + FixedText(best, 3));
  }

  log.Heading("Stage 3: Joint optimization...");
  // The optimiser receives the analyser's thresholds and the indented stage callback.
  const OptimizationResult result =
      optimize(profile, dmin, scores, trailerStart, source, analyzer->Config(), log.Stage());
  log.Detail("Found " + std::to_string(result.Frames.size()) + " frames, pitch=" + std::to_string(result.Pitch) +
             " (" + CameraTypeName(result.CameraType) + "), cost=" + FixedText(result.Cost, 1));

  // Only when the optimiser found gaps but placed no frames; without gaps the search has nothing
  // to start from, and the pitch check below handles the result.
  if (result.Frames.empty() && !result.Gaps.empty()) {
    log.Heading("Primary detection found 0 frames - trying adaptive gap search...");
    const std::vector<GapRegion> extra = AdaptiveGapSearch(profile.meanBrightness, n, result.Gaps, log.Raw());
    if (!extra.empty()) {
      std::vector<Frame> frames = FramesBetweenGaps(result.Gaps, extra, n, log.Raw());
      if (!frames.empty()) {
        log.Detail("Adaptive detection: " + std::to_string(frames.size()) + " frames");
        // The adaptive result carries pitch 0 and no mask width, and it skips trimming, post-fixes
        // and clipping.
        DetectionResult adaptive(frames, dmin.LeaderEnd, trailerStart, 0, result.CameraType);
        adaptive.SubFrames = AsSubFrames(frames);
        return adaptive;
      }
    }
  }

  // Trimming needs a positive pitch; this result has no frames and leaves SubFrames unset.
  if (result.Pitch <= 0) {
    log.Heading("FAILED: pitch=0 - returning empty result to avoid OOM in trimming");
    return DetectionResult({}, dmin.LeaderEnd, trailerStart, 0, result.CameraType);
  }

  // A confidence of exactly 0.5 gives maskWidth 0, which selects the non-rigid branch in every
  // later stage.
  const int maskWidth = result.Mask.Confidence > kRigidConfidence ? result.Mask.MaskWidth : 0;
  log.Detail("MaskWidth: " + (maskWidth > 0 ? std::to_string(maskWidth) + "px (rigid)" : "not available"));

  std::vector<Frame> frames;
  if (maskWidth > 0) {
    log.Heading("Stage 4: Topology solver (Viterbi)...");
    frames = TopologySolver::Solve(result.Frames, result.Gaps, maskWidth, profile, dmin, source, result.EndTemplate,
                                   result.StartTemplate, log.Stage());
    // Snaps frame edges to gaps within a quarter of the mask width.
    GapSnap(frames, result.Gaps, maskWidth / kGapSnapDivisor, log.Stage());
    EdgeClamp(frames, log.Stage());
  } else {
    log.Heading("Stage 4: Refining edges...");
    frames = FrameOptimizer::RefineEdges(result.Frames, profile, kRefineRadius);
  }
  log.Heading("Stage 4b: Post-processing...");
  // Runs on both paths; with maskWidth 0 wide frames are cut into even pieces instead of rigid
  // ones.
  frames = FrameOptimizer::SplitWideFrames(frames, profile, result.Pitch, maskWidth, log.Stage());
  log.Heading("Stage 5: Trimming & splitting...");
  std::vector<SubFrame> subs = FrameTrimmer::TrimToMaskWidth(frames, result.Pitch, maskWidth, log.Stage());
  log.Detail(std::to_string(subs.size()) + " sub-frames from " + std::to_string(frames.size()) + " frames");
  LogFrames(log, frames);

  // The post-fixes edit the sub-frames in place, using the gaps, brightness, variance, scores and
  // the analyser's stay threshold.
  FixSubFrames(subs, SubFrameFixInput{result.Gaps, profile.meanBrightness, dmin, result.Mask.Gap, log.Raw(),
                                      profile.localVariance, scores, analyzer->Config().GapStayThreshold});

  // Clipping comes last because the rigid steps and the post-fixes can carry an edge past either
  // end. Frames and sub-frames are clipped separately and logged separately.
  KeepInsideStrip(frames, n, log);
  KeepInsideStrip(subs, n, log);
  DetectionResult detection(std::move(frames), dmin.LeaderEnd, trailerStart, result.Pitch, result.CameraType);
  detection.SubFrames = std::move(subs);
  detection.MaskWidth = maskWidth;
  return detection;
}

}  // namespace FrameDetect::FrameDetection
