// A synthetic roll's truth.json read back as a detection result: the frames the roll was rendered with, for the
// save pipeline's roll-level tests and its benchmark to compare the detector's findings with.
#pragma once

#include <cstdint>
#include <string>

#include "frame_detection/detection_result.h"

struct RollTruth {
  Scanmeld::FrameDetection::DetectionResult detection;  // frames [left, right) with confidence 1, nominal pitch
  int32_t filmColor = 1;
  int32_t width = 0;   // strip columns
  int32_t height = 0;  // rows across the film
};

// Throws std::runtime_error when the file cannot be read or lacks a field.
RollTruth ReadRollTruth(const std::string& truthPath);
