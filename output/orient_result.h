// The orientation classifier's classes as the save pipeline records them.
#pragma once

namespace OrientDetect {

enum class OrientResult : int {
  Orient0 = 0,    // "no-rotate": upright as scanned
  Orient90 = 1,   // "rotate-90": written turned a quarter turn clockwise
  Orient180 = 2,  // "rotate-180": written turned a half turn
  Orient270 = 3,  // "rotate-270": written turned a quarter turn counter-clockwise
};

}  // namespace OrientDetect
