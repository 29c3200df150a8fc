// Collects the lines a detector stage logs, for tests that check the log's exact text.
#pragma once

#include <string>
#include <vector>

#include "frame_detection/gap_region.h"
#include "frame_detection/log_callback.h"

namespace FrameDetectTest {

struct LogCapture {
  std::vector<std::string> lines;

  FrameDetect::LogCallback Callback() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  // The first line that starts with prefix, or "" when none does.
  std::string Find(const std::string& prefix) const {
    for (const std::string& l : lines) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return "";
  }
  std::string All() const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
};

// A gap region [start, end) whose every column scored peak.
inline FrameDetect::GapRegion Gap(int start, int end, double peak = 0.95) {
  return FrameDetect::GapRegion::FromRun(start, end, peak, peak * (end - start));
}

// A gap region of width columns centred on centre.
inline FrameDetect::GapRegion GapAt(int centre, int width = 200, double peak = 0.95) {
  return Gap(centre - width / 2, centre - width / 2 + width, peak);
}

}  // namespace FrameDetectTest
