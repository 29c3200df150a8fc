// Process-wide state of the orientation classifier: the weight store, its ready flag and the scratch arena of the
// forward pass. Single objects, unlocked: one load or one forward pass at a time, and no load during a forward
// pass. Only the classifier's own sources include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orientation/weight_layout.h"

inline constexpr size_t orient_scratch_floats = 3559780;  // 14,239,120 bytes

// Element i is value i of the weights file; written only by the loaders, and only once per process.
alignas(64) extern float orient_weights[orient_total_weights];
// 0 until a load succeeds, then 1 for the life of the process.
extern int32_t orient_weights_ready;
// Every intermediate of a forward pass lives at a fixed offset in here; nothing is carried between passes.
alignas(64) extern float orient_scratch[orient_scratch_floats];
