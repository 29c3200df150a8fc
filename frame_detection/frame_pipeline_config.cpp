/*
 * Builds the reversal-film preset: the defaults with lower gap thresholds and fewer template gaps
 * and width samples.
 */
#include "frame_detection/frame_pipeline_config.h"

namespace FrameDetect {

FramePipelineConfig FramePipelineConfig::Reversal() {
  FramePipelineConfig config;
  config.GapEnterThreshold = 0.55;
  config.GapStayThreshold = 0.3;
  config.TemplateGapThreshold = 0.7;
  config.MinTemplateGaps = 2;
  config.MinWidthSamples = 1;
  return config;
}

}  // namespace FrameDetect
