// The application's entry to frame detection: runs the detector with the program's log (standard output and the
// detector's "save_log.txt" in the log directory) and the profile dump "debug_profile.csv" in the output
// directory, and hands back the application's copy of the result. Called by the save pipeline on its worker
// thread, once per roll; both directories are the caller's (the preferences' output directory and the log
// directory chosen at start-up in the program).
#pragma once

#include <string>

#include "frame_detection/detection_result.h"
#include "imaging/strip_source.h"

namespace Scanmeld::FrameDetection {

inline constexpr const char* kDumpFileName = "debug_profile.csv";
inline constexpr const char* kLogFileName = "save_log.txt";

// Errors of the detector pass to the caller.
DetectionResult DetectFrames(const FrameDetect::IStripSource& source, int filmType, const std::string& outputDirectory,
                             const std::string& logDirectory);

// Writes message to standard output, then appends "<UTC ms, upper-case hex> <message>" CR LF to "save_log.txt" in
// logDirectory (UTF-8, no byte-order mark; the file opened and closed for every line). A failed append is dropped.
void Log(const std::string& logDirectory, const std::string& message);

}  // namespace Scanmeld::FrameDetection
