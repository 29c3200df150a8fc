#include "frame_detection/detect_frames.h"

#include <cstdio>
#include <fstream>

#include "app/console.h"
#include "app/cut_list_writer.h"
#include "app/path_text.h"
#include "frame_detection/frame_detection.h"

namespace Scanmeld::FrameDetection {

void Log(const std::string& logDirectory, const std::string& message) {
  Console::WriteLine(message);
  try {
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%llX", static_cast<unsigned long long>(CutListWriter::NowMs()));
    const std::string line = std::string(stamp) + " " + message + "\r\n";
    std::ofstream out(PathFromUtf8(logDirectory) / kLogFileName, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    // The console has the line; the file copy is best effort.
  }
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
