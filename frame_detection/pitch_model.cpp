/*
 * Evaluates and prints the pitch model; ToString picks the form by Degree, so a model of any other
 * degree prints as a constant.
 */
#include "frame_detection/pitch_model.h"

#include "frame_detection/log_callback.h"
#include "frame_detection/number_text.h"

namespace FrameDetect {

double PitchModel::Evaluate(int32_t x) const {
  const double at = static_cast<double>(x);
  // at is a double, so the square of a large column cannot overflow int.
  return Intercept + at * Slope + at * (at * Curvature);
}

std::string PitchModel::ToString() const {
  switch (Degree) {
    case 1: return "Pitch(x) = " + FixedText(Intercept, 1) + " + " + FixedText(Slope, 4) + "*x";
    case 2:
      return "Pitch(x) = " + FixedText(Intercept, 1) + " + " + FixedText(Slope, 4) + "*x + " +
             ScientificText(Curvature, 2) + "*x" + LogText::kSquared;
    default: return "Pitch = " + FixedText(Intercept, 1) + " (constant)";
  }
}

}  // namespace FrameDetect
