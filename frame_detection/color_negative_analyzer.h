// The negative-film analysers: colour negative, and the two black-and-white films that share its behaviour
// (bright film base, bright inter-frame gaps).
#pragma once

#include "frame_detection/film_base_analyzer.h"
#include "frame_detection/pitch_result.h"

namespace FrameDetect {

class ColorNegativeAnalyzer : public FilmBaseAnalyzer {
 public:
  ColorNegativeAnalyzer() : FilmBaseAnalyzer(false) {}

  FramePipelineConfig Config() const override { return FramePipelineConfig(); }
  const char* Name() const override { return "ColorNegativeAnalyzer"; }

  // Frame pitch from the autocorrelation of the brightness over [start, end) and the camera type it implies.
  // Reads nothing but its arguments, so every film type uses it. Defined with the period search.
  static PitchResult EstimatePitch(const ProfileData& profile, int start, int end);
};

class ClassicBWAnalyzer final : public ColorNegativeAnalyzer {
 public:
  const char* Name() const override { return "ClassicBWAnalyzer"; }
};

class ChromogenicBWAnalyzer final : public ColorNegativeAnalyzer {
 public:
  const char* Name() const override { return "ChromogenicBWAnalyzer"; }
};

}  // namespace FrameDetect
