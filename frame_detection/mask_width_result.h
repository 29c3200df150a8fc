// The camera's frame mask as measured on a strip: the rigid width of one exposed frame, the unexposed gap between
// frames and their sum, the pitch. The all-zero value means that there is no estimate.
#pragma once

#include <cstdint>
#include <string>

namespace FrameDetect {

struct MaskWidthResult {
  int32_t MaskWidth = 0;  // columns; 0 when not determined
  int32_t Gap = 0;        // columns
  int32_t Pitch = 0;      // MaskWidth + Gap as estimated
  double Confidence = 0;  // 0 to 1
  int32_t Samples = 0;    // measurements behind the estimate

  // "MaskWidth=2800 gap=200 pitch=3000 conf=0.67 samples=4"
  std::string ToString() const;
};

}  // namespace FrameDetect
