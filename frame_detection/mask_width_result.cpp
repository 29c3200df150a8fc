/*
 * Formats a mask estimate as one log line; the confidence gets two decimals, the integer fields
 * appear in full.
 */
#include "frame_detection/mask_width_result.h"

#include "frame_detection/number_text.h"

namespace FrameDetect {

std::string MaskWidthResult::ToString() const {
  return "MaskWidth=" + std::to_string(MaskWidth) + " gap=" + std::to_string(Gap) + " pitch=" + std::to_string(Pitch) +
         " conf=" + FixedText(Confidence, 2) + " samples=" + std::to_string(Samples);
}

}  // namespace FrameDetect
