// The detector's log: its stages hand each line to a callback, which the detector prefixes and forwards to the
// application's log. The lines are UTF-8; the few non-ASCII characters they use are spelled out below.
#pragma once

#include <functional>
#include <string>

namespace FrameDetect {

// One line per call, without a line end. An empty callback means "no log": nothing is formatted or written.
using LogCallback = std::function<void(const std::string& line)>;

// Passes line to log when there is one.
inline void LogLine(const LogCallback& log, const std::string& line) {
  if (log) log(line);
}

namespace LogText {
inline constexpr const char* kDash = "\xE2\x80\x94";   // "—"
inline constexpr const char* kArrow = "\xE2\x86\x92";  // "→"
inline constexpr const char* kTimes = "\xC3\x97";      // "×"
inline constexpr const char* kSquared = "\xC2\xB2";    // "²"
}  // namespace LogText

}  // namespace FrameDetect
