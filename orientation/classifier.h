// The orientation classifier's entry points: one forward pass over a frame, and the class it decides. Plain C
// entry points. The weight store is shared and read-only once loaded; every forward pass runs in an arena of its
// own, so passes on different threads never meet.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A forward pass's private memory: the scratch arena of every intermediate and the preprocessed input. One thread
// uses an arena at a time.
struct orient_arena;

// A new arena, or null when the memory could not be had. Its contents carry nothing from one pass to the next.
orient_arena* orient_arena_create(void);
void orient_arena_destroy(orient_arena* arena);
// Bytes one arena holds (scratch and input).
size_t orient_arena_bytes(void);

// Runs the network on the process-wide scratch arena: inputs[0] is the planar 3 x 384 x 384 input, outputs[0]
// receives the four logits. One call at a time per process. 0, or -1 when a kernel failed.
int orient_run(const float* const* inputs, float* const* outputs);

// Classifies a packed 8-bit RGB image (rows of width x 3 bytes) into class 0 to 3 in the caller's arena; logits
// (may be null) receive the four scores when the pass ran. Without weights it first tries the file
// "weights_fp16.bin" in the current directory; 0 when no classification could be made.
int orient_classify(orient_arena* arena, const uint8_t* rgb, int32_t width, int32_t height, float* logits);

// orient_classify in an arena of its own for the call (kept between calls while other calls need theirs).
int orient_detect(const uint8_t* rgb, int32_t width, int32_t height);

}  // extern "C"
