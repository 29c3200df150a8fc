// truth.json: the seed, every parameter, and what the roll really holds (film, camera, frames with their exposed
// areas and classes, gaps, leader and trailer, and for a raw recording where the film lies in the readouts).
#pragma once

#include <string>
#include <vector>

#include "tools/synth_roll/raw_recording.h"
#include "tools/synth_roll/roll_plan.h"

// The JSON text; `raw` is null without a raw recording.
std::string TruthJson(const RollPlan& plan, const RawTruth* raw);
