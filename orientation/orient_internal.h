// Process-wide state of the orientation classifier: the weight store, its ready flag and the scratch arena of
// orient_run. Loads take the store's lock; forward passes read the store only after they saw the flag set, and
// each runs in an arena of its own (orient_run alone in this one). Only the classifier's own sources include it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "orientation/weight_layout.h"

inline constexpr size_t orient_scratch_floats = 3559780;  // 14,239,120 bytes

// Element i is value i of the weights file; written only by the loaders, and only once per process.
alignas(64) extern float orient_weights[orient_total_weights];
// 0 until a load succeeds, then 1 for the life of the process. Set by the loader (release) after the last store
// write; every reader loads it (acquire) before it reads a weight.
extern std::atomic<int32_t> orient_weights_ready;
// orient_run's arena: every intermediate of a pass lives at a fixed offset in here; nothing is carried between
// passes.
alignas(64) extern float orient_scratch[orient_scratch_floats];
