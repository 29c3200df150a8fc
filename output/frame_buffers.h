// The large buffers of one frame's save, kept by a save worker across the frames it saves, so that each frame
// after the first finds its memory already mapped: a frame that fits in what an earlier one left reuses it, a
// larger one grows it, and everything is freed with the worker's FrameBuffers when the run ends. Contents never
// carry from one frame to the next: every stage writes each sample it later reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "output/jpeg_encoder_memory.h"
#include "output/planar_frame.h"

namespace SavePipeline {

// Thread rule: one FrameBuffers belongs to one save worker (or to the run's thread when it saves alone), which
// alone touches it from the run's start to its end; it is made and freed on that thread.
struct FrameBuffers {
  PlanarFrame image;  // the frame's planes as read, then the positive that is written
  // A block of the strip's columns as read, the 14-bit copy of a cropped scan, or the turned positive.
  PlanarFrame spare;
  JpegEncoderMemory jpeg;  // the JPEG encoder's large blocks

  // The classifier's input: `bytes` bytes, uninitialised.
  uint8_t* ClassifierInput(size_t bytes);

 private:
  std::unique_ptr<uint8_t[]> classifierInput_;
  size_t classifierBytes_ = 0;
};

}  // namespace SavePipeline
