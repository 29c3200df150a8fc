// The orientation classifier's entry points: one forward pass over a frame, and the class it decides. Plain C
// entry points; one call at a time per process (the weight store and the scratch arena are single, unlocked).
#pragma once

#include <cstdint>

extern "C" {

// Runs the network: inputs[0] is the planar 3 x 384 x 384 input, outputs[0] receives the four logits. The forward
// pass's result: 0, or -1 when a kernel failed.
int orient_run(const float* const* inputs, float* const* outputs);

// Classifies a packed 8-bit RGB image (rows of width x 3 bytes) into orientation class 0 to 3. Without weights it
// first tries the file "weights_fp16.bin" in the current directory; 0 when no classification could be made.
int orient_detect(const uint8_t* rgb, int32_t width, int32_t height);

}  // extern "C"
