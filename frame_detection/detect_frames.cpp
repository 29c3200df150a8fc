#include "frame_detection/detect_frames.h"

#include "base/log_append.h"
#include "base/path_text.h"
#include "frame_detection/frame_detection.h"

namespace Scanmeld::FrameDetection {

void Log(const std::string& logDirectory, const std::string& message) {
  WriteLogLine(PathToUtf8(PathFromUtf8(logDirectory) / kLogFileName), message);
}

DetectionResult DetectFrames(const FrameDetect::IStripSource& source, int filmType, const std::string& outputDirectory,
                             const std::string& logDirectory) {
  const std::string dumpPath = PathToUtf8(PathFromUtf8(outputDirectory) / kDumpFileName);
  const FrameDetect::LogCallback log = [logDirectory](const std::string& line) { Log(logDirectory, line); };
  FrameDetect::FrameDetection::DetectionResult found =
      FrameDetect::FrameDetection::Detect(source, filmType, log, dumpPath);
  DetectionResult result;
  result.Frames = std::move(found.Frames);
  result.SubFrames = std::move(found.SubFrames);
  result.LeaderEnd = found.LeaderEnd;
  result.TrailerStart = found.TrailerStart;
  result.Pitch = found.Pitch;
  result.MaskWidth = found.MaskWidth;
  result.CameraType = found.CameraType;
  return result;
}

}  // namespace Scanmeld::FrameDetection
