#include "orientation/classifier.h"

#include <cstdlib>

#include "orientation/classifier_internal.h"
#include "orientation/forward.h"
#include "orientation/orient_internal.h"
#include "orientation/preprocess.h"
#include "orientation/weight_store.h"

namespace {
constexpr size_t kInputFloats = 3 * 384 * 384;
}  // namespace

int orient_decide(int forward_result, const float* logits) {
  // A failed pass leaves the logits unwritten: deciding over them would answer at random.
  if (forward_result != 0) return 0;
  int best = 0;
  for (int c = 1; c < 4; ++c) {
    if (logits[c] > logits[best]) best = c;
  }
  return best;
}

int orient_run(const float* const* inputs, float* const* outputs) {
  return orient_forward(inputs[0], outputs[0], orient_weights, orient_scratch);
}

int orient_detect(const uint8_t* rgb, int32_t width, int32_t height) {
  // Without weights, every call tries the file again (and reports again): the flag stays clear after a refusal.
  if (orient_is_loaded() == 0 && orient_load_weights_file("weights_fp16.bin") != 0) return 0;
  float* input = static_cast<float*>(std::malloc(kInputFloats * sizeof(float)));
  if (input == nullptr) return 0;
  orient_preprocess(rgb, width, height, input);
  float logits[4];
  const float* const inputs[1] = {input};
  float* const outputs[1] = {logits};
  const int best = orient_decide(orient_run(inputs, outputs), logits);
  std::free(input);
  return best;
}
