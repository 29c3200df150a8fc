// A plain implementation of the orientation network, the oracle of the shape-specialised kernels and of the
// forward schedule. Generic in every shape, one buffer per tensor (plain [C][H][W]), weights read by tensor name
// through the layout formulas, in two modes:
//   Exact32     single precision with the classifier's fixed rules: every product rounded before it is added, each
//               sum from +0.0 in the stated order, the bias added after the sum, SiLU and sigmoid through a
//               double exp rounded to float, squeeze-excite by folding the gate into the projection weights, the
//               pooling multipliers 0x3AE38E38 and 0x3BE38E38. Bit for bit what the kernels must produce.
//   Textbook64  double precision as a textbook writes it: means by division, the gate multiplied into the
//               activations. Agrees with Exact32 only within rounding, and checks that the rules compute the
//               network they claim to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/orientation/reference_ops.h"

namespace OrientReference {

// Named values seen during a forward pass, in order: "stem"; per block "<block>" (its output) and the
// intermediates "<block>.conv" (fused blocks with a projection), "<block>.expand", "<block>.dw", "<block>.pool",
// "<block>.se_reduce" (h), "<block>.se_expand" (gate), and in Exact32 the folded weights "<block>.se_fold_silu"
// ([Cexp][Cs] as Cexp x Cs x 1) and "<block>.se_fold_gate" ([Cout][Cexp]); then "head", "pool" and "logits".
// Vectors are C x 1 x 1 tensors. Blocks are named "stage<N>_b<M>".
template <typename Real>
using Observer = std::function<void(const std::string& name, const Tensor<Real>& value)>;

// Runs the network on a planar 3 x 384 x 384 input (the preprocessed image) and returns the 4 logits.
std::array<float, 4> ForwardExact32(const float* store, const float* input, const Observer<float>& observe = {});
std::array<double, 4> ForwardTextbook64(const float* store, const float* input, const Observer<double>& observe = {});

// Summary of one tensor, in double precision, for checksums and liveness.
struct Stats {
  uint64_t count = 0;
  uint64_t nonFinite = 0;
  double sum = 0;
  double sumAbs = 0;
  double sumSquares = 0;
  double min = 0;
  double max = 0;
  double Mean() const { return count ? sum / double(count) : 0.0; }
  double Deviation() const;
};
template <typename Real>
Stats Summarise(const Tensor<Real>& tensor);

// Where the stage checksums are taken: the observer names of the stem, the last block of each stage, the head,
// the pooled features and the logits, with the short names used in golden files.
struct Checkpoint {
  const char* observed;
  const char* name;
};
const std::vector<Checkpoint>& Checkpoints();

}  // namespace OrientReference
