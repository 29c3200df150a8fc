/*
 * Formats a frame for logs as its index, half-open column range and width.
 */
#include "frame_detection/frame.h"

namespace FrameDetect {

std::string Frame::ToString() const {
  return "Frame[" + std::to_string(Index) + "] [" + std::to_string(Left) + ".." + std::to_string(Right) +
         ") w=" + std::to_string(Width());
}

}  // namespace FrameDetect
