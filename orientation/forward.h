// The forward pass of the orientation network: a fixed schedule of layer kernels over the static scratch arena.
// Every tensor, kernel temporary and folded weight copy sits at a fixed byte offset of the arena; nothing depends
// on the data, and nothing is allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "orientation/kernels/kernel_types.h"

// One entry of the schedule: a kernel call, or a piece of the squeeze-excite of stage 4 block 1, which the
// schedule does itself because that block has no pooling or folding kernels of its own.
enum class orient_step_kind : uint8_t {
  kernel,
  pool,       // channel means of the depthwise output: args {input, output}
  fold_silu,  // squeeze-excite expand weights x sigmoid(h): args {h, destination}
  fold_gate,  // projection weights x gate: args {gate, destination}
};

struct orient_step {
  int32_t step;  // position in the schedule, from 1 (the three pieces of the inline squeeze-excite share steps)
  orient_step_kind kind;
  const char* name;
  // The kernel, by argument count (exactly one is set for a kernel step).
  orient_kernel4 kernel4;
  orient_kernel5 kernel5;
  orient_kernel6 kernel6;
  uint32_t args[4];  // arena byte offsets of the pointer arguments: the inputs in call order, then the output
  int32_t arg_count;
  bool to_logits;  // the output is the caller's logits instead of an arena position
};

inline constexpr size_t orient_schedule_length = 263;  // 260 kernel calls and the three inline pieces
extern const std::array<orient_step, orient_schedule_length> orient_schedule;

// Arena byte offset where the interleaved network input goes (the last 1,769,472 bytes of the arena).
inline constexpr uint32_t orient_input_offset = 0xBE4590;

// Copies the planar 3 x 384 x 384 input into the arena in interleaved order, for the stem.
void orient_place_input(const float* chw_in, float* scratch);

// Runs one entry; the kernel's result (0 on every path), 0 for an inline piece.
int orient_run_step(const orient_step& step, float* logits, const float* weights, float* scratch);

// The whole pass: chw_in is the planar preprocessed image, logits receives the four class scores. 0, or -1 as
// soon as a kernel returns non-zero (the steps after it do not run).
int orient_forward(const float* chw_in, float* logits, const float* weights, float* scratch);

// The same over any list of steps (for tests that make a step fail).
int orient_forward_steps(const orient_step* steps, size_t count, const float* chw_in, float* logits,
                         const float* weights, float* scratch);
