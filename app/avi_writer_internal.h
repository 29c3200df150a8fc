// The pieces of the capture video that the tests check one by one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/avi_writer.h"

namespace AviWriter {

// The capture files' lines are read by plain search, not parsed as JSON: the value of a "key": member.
std::optional<std::string> FindText(std::string_view line, std::string_view key);  // empty counts as missing
std::optional<int64_t> FindNumber(std::string_view line, std::string_view key);
// The lines of a capture file, each trimmed of white space and leading NULs; empty lines are left out.
std::vector<std::string> ReadLines(const std::string& pathUtf8);

// How long each listed frame is held (in video frames) and the map from source to video time.
struct VideoPlan {
  std::vector<int64_t> repeats;                       // per listed frame
  std::vector<std::pair<int64_t, int64_t>> timeMap;   // (source Unix ms, video ms), one per listed frame
  int64_t videoFrames = 0;
};
VideoPlan PlanVideo(const std::vector<FrameInfo>& frames);
int64_t MapTime(const std::vector<std::pair<int64_t, int64_t>>& timeMap, int64_t sourceMs);

// The rate of the first readable "*.wav" in the folder, else 8000.
uint32_t SampleRate(const std::string& directoryUtf8);
// Mixes the events of "cutlist.jsonl" into the track (unsigned 8-bit, 128 is silence); nothing without the file.
void MixSound(const std::string& directoryUtf8, const std::vector<std::pair<int64_t, int64_t>>& timeMap,
              uint32_t sampleRate, std::vector<uint8_t>& track);

// Write with the largest file it may produce; the format's sizes are 32 bits wide.
inline constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;
void Write(const std::string& directoryUtf8, const std::string& outputPathUtf8, uint64_t maxFileBytes);

}  // namespace AviWriter
