// A full-roll file that the streaming writer left without a directory (its process ended before Finish): the
// header area of "II", 42 and fourteen zero bytes, then rows of 16-bit samples from offset 16, the last perhaps cut
// short. Finishing appends a directory behind every byte on disk, so nothing already written is overwritten but
// the header area.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/image_metadata.h"

struct UnfinishedFullRoll {
  uint64_t bytes = 0;    // the file's length
  uint32_t rows = 0;     // whole rows on disk
  uint64_t partial = 0;  // bytes of a cut-short last row, left in place behind the image
};

// True when the file has the header area of an unfinished full roll. Throws "Cannot open file: " and
// "Cannot read file: " as File does.
bool IsUnfinishedFullRoll(const std::string& path);

// Appends the directory of every whole row (width x samples 16-bit samples, 3 or 4 samples) and writes the final
// header last, so a failure on the way leaves a file that is still judged unfinished. Throws std::runtime_error
// "Cannot finish full roll: " + path + the reason when the file is not unfinished or holds no whole row.
UnfinishedFullRoll FinishUnfinishedFullRoll(const std::string& path, int32_t width, int32_t samplesPerPixel,
                                            const ImageMetadata& metadata);
