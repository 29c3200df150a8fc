// What the joint optimiser derives from one strip: gap regions, pitch, mask fingerprint, pitch model, edge
// templates, a first placement of every frame and the camera type.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "frame_detection/camera_type.h"
#include "frame_detection/frame.h"
#include "frame_detection/gap_region.h"
#include "frame_detection/mask_width_result.h"
#include "frame_detection/pitch_model.h"
#include "frame_detection/template_2d.h"

namespace FrameDetect {

struct OptimizationResult {
  double Cost = 0;              // always 0; the detector logs it
  std::vector<Frame> Frames;    // placed by the stride grid; may be empty
  std::vector<GapRegion> Gaps;  // after the pitch-consistency filter, in strip order
  // A frame's right edge (tiles centred on gap starts) and its left edge (on gap ends); present or absent together.
  std::optional<Template2D> EndTemplate;
  std::optional<Template2D> StartTemplate;
  int32_t LeaderEnd = 0;                                                   // of the film-base calibration
  int32_t TrailerStart = 0;                                                // as given to the optimiser
  int32_t Pitch = 0;                                                       // final frame pitch in columns
  FrameDetect::CameraType CameraType = FrameDetect::CameraType::Standard;  // Standard, HalfFrame or Panoramic
  MaskWidthResult Mask;
  PitchModel PitchCurve;
};

}  // namespace FrameDetect
