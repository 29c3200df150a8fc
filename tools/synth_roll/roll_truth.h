// A synthetic roll's truth.json read back: as a detection result (the frames the roll was rendered with, for the
// save pipeline's roll-level tests and its benchmark) and with what roll-profile compares the detector's first
// stages with. Every number is checked as it is read: positions are columns within kMaxTruthColumn of zero, widths
// and pitches lie in 0 .. kMaxTruthColumn, so every difference and offset taken from them stays inside an int.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame_detection/detection_result.h"

// Far beyond any roll (a 40-frame roll is about 50 000 columns), far below where column arithmetic overflows.
inline constexpr int kMaxTruthColumn = 1 << 28;

struct TruthFrame {
  int left = 0;         // visible part, [left, right)
  int right = 0;
  int exposedLeft = 0;  // the whole exposure; a partial first frame starts before the roll
  bool partial = false;
};

struct RollTruth {
  Scanmeld::FrameDetection::DetectionResult detection;  // frames [left, right) with confidence 1, nominal pitch
  int32_t filmColor = 1;
  int32_t width = 0;   // strip columns
  int32_t height = 0;  // rows across the film
  std::vector<TruthFrame> frames;
  double baseColor[3] = {0, 0, 0};
  bool clearLeader = false;
  std::vector<std::pair<int, int>> gaps;  // [start, end) columns
  std::string cameraName;                 // "Standard", "HalfFrame", "Panoramic", "Mixed"
  double nominalPitch = 0;
  int parameterPitch = 0;  // the roll's own --pitch; 0 when its camera's pitch was taken
  int gapWidth = 0;
};

// Throws std::runtime_error: "Cannot read truth file: <path>", or "Bad truth file <path>: " and the first field
// that is missing, of the wrong kind or out of range.
RollTruth ReadRollTruth(const std::string& truthPath);
// The same from the document's text; `name` stands for the file in messages.
RollTruth ParseRollTruth(const std::string& text, const std::string& name);
