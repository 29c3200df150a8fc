#include "output/frame_detector.h"

#include <stdexcept>

namespace SavePipeline {

namespace {

FrameDetector& TestDetector() {
  static FrameDetector detector;
  return detector;
}

// The program's detector. The detector's entry point is not part of this build yet: reporting it as a detection
// failure sends every roll to the fixed-width tiles, so no part of a roll is lost meanwhile.
Scanmeld::FrameDetection::DetectionResult ProgramDetector(const FrameDetect::IStripSource&, int32_t) {
  throw std::runtime_error("frame detection is not available in this build");
}

}  // namespace

Scanmeld::FrameDetection::DetectionResult RunFrameDetector(const FrameDetect::IStripSource& source,
                                                           int32_t filmColor) {
  const FrameDetector& detector = TestDetector();
  return detector ? detector(source, filmColor) : ProgramDetector(source, filmColor);
}

void SetFrameDetectorForTest(FrameDetector detector) { TestDetector() = std::move(detector); }

}  // namespace SavePipeline
