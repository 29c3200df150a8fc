// The roll description written beside a roll's frames: "fullroll-" + roll time stamp + ".json".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame_detection/detection_result.h"
#include "output/orient_result.h"
#include "output/run_record.h"

namespace SavePipeline {

// The roll JSON's name for a FilmColor value: "colorneg", "reversal", "bw", "bwc41", else "unknown".
std::string FilmColorName(int32_t filmColor);
// Text escaped for a JSON string: backslash, double quote and every control character.
std::string JsonEscape(std::string_view text);

// Writes run.rollDir + "fullroll-" + run.rollTimestamp + ".json" in one piece, replacing a file of that name, and
// logs it. The roll's film, ISO, notes, film type, emulsion side and orientation switch come from the run;
// tailFirstSource is the run's own or "detected" after a renumbering (empty: not tail first). orientations (may be
// null) holds one class per saved unit in strip order. Throws when the file cannot be written.
void WriteRollJson(const RunRecord& run, const Scanmeld::FrameDetection::DetectionResult& detection,
                   int32_t stripLength, int32_t stripHeight, const std::string& tailFirstSource,
                   const std::vector<OrientDetect::OrientResult>* orientations);

}  // namespace SavePipeline
