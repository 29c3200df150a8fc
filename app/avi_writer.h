// The capture video: at the end of a capture-mode run the screenshots listed in "frames.jsonl" become a
// 10 frames-per-second RIFF AVI whose frames are the PNG files themselves, with an 8-bit mono sound track mixed
// from the sound events of "cutlist.jsonl" and the WAV clips stored beside it. Ordinary stretches play in real
// time; stretches recorded in fast mode take 0.2 s per screenshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AviWriter {

struct FrameInfo {
  int64_t time = 0;   // Unix milliseconds from the index line
  std::string path;   // full path of the PNG file
  bool fast = false;  // the index line carried "speed":"ff"
};

// The listed frames whose PNG file exists, in ascending time order; empty without "frames.jsonl".
std::vector<FrameInfo> ParseFrames(const std::string& directoryUtf8);

// Writes the video and two log lines ("[AVI] ... source frames -> ..." and "[AVI] Written: ..."); with no listed
// frame only "[AVI] No frames found" and no file. Any other failure throws std::runtime_error; a video that would
// pass the format's 4 GiB limit is refused before the file is created.
void Write(const std::string& directoryUtf8, const std::string& outputPathUtf8);

}  // namespace AviWriter
