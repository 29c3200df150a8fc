// The frames of one full-roll TIFF saved into a roll folder: detection, mirroring and order from the roll's
// orientation, one SaveFrame per frame, the tail-first test with renumbering, and the roll description.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imaging/strip_source.h"
#include "output/save_result.h"

namespace SavePipeline {

// Receives short texts for the operator while a run goes on.
using ProgressCallback = std::function<void(const std::string& text)>;

// rollDir ends with the separator and holds its frame folders. tailFirstSource says where tailFirst came from
// ("scanner", "tiff-metadata", or empty). iso is decimal text (may be empty). progress may be empty. Falls back
// to fixed-width tiles when detection finds nothing or fails. Errors of the renumbering are not caught.
SaveResult SaveFramesFromTiff(const std::string& path, const std::string& rollDir, const std::string& rollTimestamp,
                              bool tailFirst, bool emulsionDown, const std::string& tailFirstSource,
                              const std::string& film, const std::string& iso, const std::string& notes,
                              const ProgressCallback& progress);

// The strip view of a full-roll TIFF: rows along the film, or one row per scan line (ImageWidth < ImageLength).
// Throws when neither reader accepts the file.
std::unique_ptr<FrameDetect::IStripSource> OpenFullRoll(const std::string& path);

}  // namespace SavePipeline
