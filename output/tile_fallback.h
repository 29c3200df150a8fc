// When frame detection finds nothing or fails, the strip is still saved whole, in fixed 3000-column tiles.
#pragma once

#include <string>

#include "imaging/strip_source.h"
#include "output/run_record.h"
#include "output/save_result.h"

namespace SavePipeline {

inline constexpr int32_t kTileWidth = 3000;

// Saves every tile of the strip like a frame into run.rollDir, leader and trailer included, with the orientation of
// the shell's switches as the run took them (scannerTailFirst, scannerEmulsionDown, flipVertical), not the roll's.
// Empties the save log first.
SaveResult SaveTiles(const FrameDetect::IStripSource& source, const RunRecord& run);

}  // namespace SavePipeline
