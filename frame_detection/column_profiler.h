// The film-type-specific hooks around the column profiles: a post-processing step after extraction and a second
// film-base calibration from the best-scoring gap columns, asked for when the first gap scores stay weak.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "frame_detection/dmin_calibration.h"
#include "frame_detection/profile_data.h"

namespace FrameDetect {

class IColumnProfiler {
 public:
  virtual ~IColumnProfiler() = default;

  virtual void PostProcessProfile(ProfileData& profile) const = 0;
  // Measures the film base again on the columns with the highest gap scores (one score per column). Returns the
  // new calibration, carrying dmin's LeaderEnd and VarFloor, when it differs from dmin the way the film type
  // expects; nothing when dmin stands.
  virtual std::optional<DminCalibration> RecalibrateDmin(const ProfileData& profile, const DminCalibration& dmin,
                                                         const std::vector<double>& gapScores) const = 0;
  // Class name for the detector's log ("ColorNegativeProfiler").
  virtual const char* Name() const = 0;

  // 2 reversal, 4 black-and-white, 8 chromogenic black-and-white; 1, 3 and every other value colour negative.
  static std::unique_ptr<IColumnProfiler> Create(int filmType);
};

class ColorNegativeProfiler : public IColumnProfiler {
 public:
  void PostProcessProfile(ProfileData&) const override {}
  // Accepts a darker base: the first estimate took exposed film for base.
  std::optional<DminCalibration> RecalibrateDmin(const ProfileData& profile, const DminCalibration& dmin,
                                                 const std::vector<double>& gapScores) const override;
  const char* Name() const override { return "ColorNegativeProfiler"; }
};

class ClassicBWProfiler final : public ColorNegativeProfiler {
 public:
  const char* Name() const override { return "ClassicBWProfiler"; }
};

class ChromogenicBWProfiler final : public ColorNegativeProfiler {
 public:
  const char* Name() const override { return "ChromogenicBWProfiler"; }
};

class ReversalProfiler final : public IColumnProfiler {
 public:
  void PostProcessProfile(ProfileData&) const override {}
  // Accepts a change of at least 2 % either way.
  std::optional<DminCalibration> RecalibrateDmin(const ProfileData& profile, const DminCalibration& dmin,
                                                 const std::vector<double>& gapScores) const override;
  const char* Name() const override { return "ReversalProfiler"; }
};

}  // namespace FrameDetect
