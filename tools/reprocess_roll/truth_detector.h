// Frame detection read from a synthetic roll's truth.json instead of found: the frames the roll was rendered with,
// for the save pipeline's roll-level tests, its benchmark and the reprocess tool.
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
