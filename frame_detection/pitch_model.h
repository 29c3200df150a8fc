// The frame pitch as a function of the strip column, so that a slowly drifting film transport can be followed.
#pragma once

#include <cstdint>
#include <string>

namespace FrameDetect {

struct PitchModel {
  double Intercept = 0;
  double Slope = 0;      // 0 for a constant model
  double Curvature = 0;  // 0 for a constant or linear model
  int32_t Degree = 0;    // 0 constant, 1 linear, 2 quadratic

  // Intercept + x * Slope + x * (x * Curvature).
  double Evaluate(int32_t x) const;
  // Degree 1: "Pitch(x) = 3000.0 + 0.0012*x"; 2: "Pitch(x) = 3000.0 + 0.0012*x + 1.25E-007*x²";
  // otherwise "Pitch = 3000.0 (constant)".
  std::string ToString() const;

  static PitchModel Constant(double value) { return PitchModel{value, 0, 0, 0}; }
};

}  // namespace FrameDetect
