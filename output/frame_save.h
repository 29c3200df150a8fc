// The frames of one full-roll TIFF saved into a roll folder: detection, mirroring and order from the roll's
// orientation, one SaveFrame per frame, the tail-first test with renumbering, and the roll description.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
// unsaved frames (frames_not_saved.h) once the TIFF is open, before the first file, until the run has finished; a
// TIFF that is no full roll, or a strip with nothing to cut, retires the note. Errors of the renumbering are not
// caught.
SaveResult SaveFramesFromTiff(const std::string& path, const RunRecord& run, const ProgressCallback& progress);

// The strip view of a full-roll TIFF: rows along the film, or one row per scan line (ImageWidth < ImageLength).
// Throws when neither reader accepts the file.
std::unique_ptr<FrameDetect::IStripSource> OpenFullRoll(const std::string& path);

// Why no frame can ever be cut from the full roll at path: it is gone, or it opens but neither reader accepts it.
// None when it can be read, and when it cannot be opened now (another program may hold it; a later run may read it).
std::optional<std::string> WhyFullRollUnreadable(const std::string& path);

}  // namespace SavePipeline
