// The orientation classifier in the save pipeline: the weights from the program's resource, and the step that
// classifies a corrected positive and turns or mirrors it to be written upright.
#pragma once

#include <cstdint>
#include <functional>

#include "output/frame_buffers.h"
#include "output/orient_result.h"

namespace OrientDetect {

#ifdef _WIN32
// Hands the classifier the weights in the program's resource RT_RCDATA 101; true when it accepted them.
bool LoadWeights();
#endif

// The classifier: packed 8-bit RGB rows of width x 3 bytes in, class 0 to 3 out.
using Classifier = std::function<int(const uint8_t* rgb, int32_t width, int32_t height)>;
// Replaces orient_detect until called again with an empty function. Only while no run is active.
void SetClassifierForTest(Classifier classifier);

}  // namespace OrientDetect

namespace SavePipeline {

struct OrientationOutcome {
  bool Turned = false;  // the turned copy to write is in the buffers' spare frame; otherwise the input itself is
  int32_t Width = 0;
  int32_t Height = 0;
  OrientDetect::OrientResult Orientation = OrientDetect::OrientResult::Orient0;
  bool FlipVertical = false;
  bool FlipHorizontal = false;
};

// Classifies the positive (planes of width x height, stride width) as it would be written with flipV and flipH,
// logs the class and its time, and says how to write it upright: a half turn through the mirror flags, a quarter
// turn as a copy in buffers.spare that already carries the mirroring. The classifier's input is built in the
// buffers too; planes must not lie in buffers.spare.
OrientationOutcome DetectOrientation(const uint16_t* planes, int32_t width, int32_t height, bool flipV, bool flipH,
                                     FrameBuffers& buffers);

}  // namespace SavePipeline
