#include "output/frame_buffers.h"

namespace SavePipeline {

uint8_t* FrameBuffers::ClassifierInput(size_t bytes) {
  if (classifierInput_ == nullptr || classifierBytes_ < bytes) {
    const size_t grown = GrownBlockSize(classifierInput_ == nullptr ? 0 : classifierBytes_, bytes);
    classifierInput_.reset();  // the smaller block goes before the larger one is taken
    classifierBytes_ = 0;
    classifierInput_ = std::make_unique_for_overwrite<uint8_t[]>(grown);
    classifierBytes_ = grown;
  }
  return classifierInput_.get();
}

}  // namespace SavePipeline
