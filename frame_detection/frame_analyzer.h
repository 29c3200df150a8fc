// The film-type-specific half of frame detection: film-base calibration, variance floor, trailer start, per-column
// gap scores and the optimiser's tuning values. Analysers hold no state; the detector makes one per detection.
#pragma once

#include <memory>
#include <vector>

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/frame_pipeline_config.h"
#include "frame_detection/profile_data.h"

namespace FrameDetect {

class IFrameAnalyzer {
 public:
  virtual ~IFrameAnalyzer() = default;

  virtual DminCalibration CalibrateDmin(const ProfileData& profile) const = 0;
  // Stores the floor in dmin.VarFloor; the only operation that changes its argument.
  virtual void ComputeVarianceFloor(const ProfileData& profile, DminCalibration& dmin) const = 0;
  // First column of the trailer (unexposed film after the last frame); ColumnCount() when there is none.
  virtual int FindTrailerStart(const ProfileData& profile, const DminCalibration& dmin) const = 0;
  // One score per column, 0 outside [start, end); depends only on the profile and the calibration.
  virtual std::vector<double> ComputeGapScores(const ProfileData& profile, const DminCalibration& dmin, int start,
                                               int end) const = 0;
  // A new object on every call.
  virtual FramePipelineConfig Config() const = 0;
  // Class name for the detector's log ("ColorNegativeAnalyzer").
  virtual const char* Name() const = 0;

  // 2 reversal, 4 black-and-white, 8 chromogenic black-and-white; 1, 3 and every other value colour negative.
  static std::unique_ptr<IFrameAnalyzer> Create(int filmType);
};

}  // namespace FrameDetect
