// The frames of one full-roll TIFF saved into a roll folder: detection, mirroring and order from the roll's
// orientation, one SaveFrame per frame, the tail-first test with renumbering, and the roll description.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imaging/strip_source.h"
#include "output/run_record.h"
#include "output/save_result.h"

namespace SavePipeline {

// Receives short texts for the operator while a run goes on.
using ProgressCallback = std::function<void(const std::string& text)>;

// Saves the frames of the full-roll TIFF at path as the run says: into run.rollDir (which holds its frame folders),
// mirrored and ordered by run.tailFirst and run.emulsionDown. progress may be empty. Falls back to fixed-width
// tiles when detection finds nothing or fails. Whether the roll is a doubled recording is read from the file
// itself (run.columnScale is set from it). When the TIFF lies in run.rollDir, the folder is noted as holding
// unsaved frames (frames_not_saved.h) before the first file, until the run has finished. Errors of the renumbering
// are not caught.
SaveResult SaveFramesFromTiff(const std::string& path, const RunRecord& run, const ProgressCallback& progress);

// The strip view of a full-roll TIFF: rows along the film, or one row per scan line (ImageWidth < ImageLength).
// Throws when neither reader accepts the file.
std::unique_ptr<FrameDetect::IStripSource> OpenFullRoll(const std::string& path);

}  // namespace SavePipeline
