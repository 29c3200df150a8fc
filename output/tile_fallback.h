// When frame detection finds nothing or fails, the strip is still saved whole, in fixed 3000-column tiles.
#pragma once

#include <string>

#include "imaging/strip_source.h"
#include "output/save_result.h"

namespace SavePipeline {

inline constexpr int32_t kTileWidth = 3000;

// Saves every tile of the strip like a frame, leader and trailer included, with the orientation the pipeline's
// switches give (s_tailFirst, s_emulsionDown, s_flipVertical). Empties the save log first. rollDir ends with the
// separator and holds its frame folders.
SaveResult SaveTiles(const FrameDetect::IStripSource& source, const std::string& rollDir,
                     const std::string& rollTimestamp, const std::string& film, const std::string& iso,
                     const std::string& notes);

}  // namespace SavePipeline
