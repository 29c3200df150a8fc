// The reversal (slide) film analyser: dark film base and dark inter-frame gaps.
#pragma once

#include "frame_detection/film_base_analyzer.h"

namespace FrameDetect {

class ReversalAnalyzer final : public FilmBaseAnalyzer {
 public:
  ReversalAnalyzer() : FilmBaseAnalyzer(true) {}

  FramePipelineConfig Config() const override { return FramePipelineConfig::Reversal(); }
  const char* Name() const override { return "ReversalAnalyzer"; }
};

}  // namespace FrameDetect
