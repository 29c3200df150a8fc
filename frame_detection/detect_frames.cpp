#include "frame_detection/detect_frames.h"

#include "base/log_append.h"
#include "base/path_text.h"
#include "frame_detection/frame_detection.h"
#include "imaging/halved_strip_source.h"

namespace Scanmeld::FrameDetection {

namespace {

// Every length the detector knows (pitches, masks, gaps, camera classes) is in columns at the scanner's normal
// resolution: a doubled recording is detected through its halved view, and what was found is placed back on the
// recorded columns.
template <typename Item>
void ScaleColumns(std::vector<Item>& items, int scale) {
  for (Item& item : items) {
    item.Left *= scale;
    item.Right *= scale;
  }
}

}  // namespace

void Log(const std::string& logDirectory, const std::string& message) {
  WriteLogLine(PathToUtf8(PathFromUtf8(logDirectory) / kLogFileName), message);
}

DetectionResult DetectFrames(const FrameDetect::IStripSource& source, int filmType, const std::string& outputDirectory,
                             const std::string& logDirectory) {
  const std::string dumpPath = PathToUtf8(PathFromUtf8(outputDirectory) / kDumpFileName);
  const FrameDetect::LogCallback log = [logDirectory](const std::string& line) { Log(logDirectory, line); };
  const int scale = FrameDetect::StripScale(source);
  const FrameDetect::HalvedStripSource halved(source);
  if (scale != 1) {
    log("[DETECT] Doubled recording (" + std::to_string(source.Width()) + " columns x " +
        std::to_string(source.Height()) + " rows): detecting at the normal resolution (" +
        std::to_string(halved.Width()) + " x " + std::to_string(halved.Height()) + ")");
  }
  FrameDetect::FrameDetection::DetectionResult found =
      FrameDetect::FrameDetection::Detect(scale != 1 ? halved : source, filmType, log, dumpPath);
  DetectionResult result;
  result.Frames = std::move(found.Frames);
  result.SubFrames = std::move(found.SubFrames);
  result.LeaderEnd = found.LeaderEnd * scale;
  result.TrailerStart = found.TrailerStart * scale;
  result.Pitch = found.Pitch * scale;
  result.MaskWidth = found.MaskWidth * scale;
  result.CameraType = found.CameraType;
  ScaleColumns(result.Frames, scale);
  if (result.SubFrames) ScaleColumns(*result.SubFrames, scale);
  return result;
}

}  // namespace Scanmeld::FrameDetection
