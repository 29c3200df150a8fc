// What frame detection hands to the save pipeline: in the detector's form and in the application's copy.
#pragma once

#include <optional>
#include <vector>

#include "frame_detection/camera_type.h"
#include "frame_detection/frame.h"

namespace FrameDetect::FrameDetection {

struct DetectionResult {
  DetectionResult() = default;
  DetectionResult(std::vector<Frame> frames, int leaderEnd, int trailerStart, int pitch, FrameDetect::CameraType camera)
      : Frames(std::move(frames)), LeaderEnd(leaderEnd), TrailerStart(trailerStart), Pitch(pitch), CameraType(camera) {}

  std::vector<Frame> Frames;  // never absent; empty when detection failed
  // Absent when detection failed; present (possibly empty) otherwise. Set after construction.
  std::optional<std::vector<SubFrame>> SubFrames;
  int LeaderEnd = 0;
  int TrailerStart = 0;
  int Pitch = 0;      // 0 when detection failed or came from the adaptive fallback
  int MaskWidth = 0;  // 0 when no rigid mask width is known; set after construction
  FrameDetect::CameraType CameraType = FrameDetect::CameraType::Unknown;
};

}  // namespace FrameDetect::FrameDetection

namespace Scanmeld::FrameDetection {

// The application's copy, field for field.
struct DetectionResult {
  std::vector<FrameDetect::Frame> Frames;
  std::optional<std::vector<FrameDetect::SubFrame>> SubFrames;
  int LeaderEnd = 0;
  int TrailerStart = 0;
  int Pitch = 0;
  int MaskWidth = 0;
  FrameDetect::CameraType CameraType = FrameDetect::CameraType::Unknown;
};

}  // namespace Scanmeld::FrameDetection
