// When frame detection finds nothing or fails, the strip is still saved whole, in fixed 3000-column tiles.
#pragma once

#include <string>

#include "imaging/strip_source.h"
#include "output/run_record.h"
#include "output/save_result.h"

namespace SavePipeline {

// A tile's width in columns at the scanner's normal resolution (run.columnScale times as many in the file).
inline constexpr int32_t kTileWidth = 3000;

// Saves every tile of the strip like a frame into run.rollDir, leader and trailer included, with the orientation of
// the shell's switches as the run took them (scannerTailFirst, scannerEmulsionDown, flipVertical), not the roll's.
// Empties the save log first. When it ends with tiles saved (not cancelled), it writes the tile list and removes
// the roll folder's note of unsaved frames.
SaveResult SaveTiles(const FrameDetect::IStripSource& source, const RunRecord& run);

// A roll cut into tiles gets no roll description, so its folder says by "fullroll-<roll time stamp>-tiles.json"
// (the roll time stamp, the tile count, the tiles saved) that its frame files are a finished save. The name:
std::string SavedTilesFileName(const std::string& rollTimestamp);
// Removes the tile list of run.rollDir, when there is one: a save that starts writing frame files there makes it
// untrue. Failures are logged.
void ForgetSavedTiles(const RunRecord& run);

}  // namespace SavePipeline
