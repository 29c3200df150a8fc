/*
 * A plain reference forward pass of the orientation network, built on float or double. Run copies
 * the input, applies a stride-2 3x3 stem, then runs the six stages in kStages as fused or inverted
 * blocks. It finishes with a 256-to-1280 head, global average pooling and a 1280-to-4 classifier.
 * Each layer's weights are looked up by name in the flat store. After each named step the tensor
 * is passed to the optional observer, and Checkpoints maps some of those names to short names for
 * golden comparison. In exact mode the squeeze gate is folded into weights; otherwise it scales
 * the activations.
 */
#include "tests/orientation/reference_network.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "orientation/weight_layout.h"

namespace OrientReference {
namespace {

// One row per stage: block count, whether blocks are fused, the expansion factor, the first
// block's input channels, the output channels and the first block's stride.
struct StageSpec {
  int stage;
  int blocks;
  bool fused;
  int expansion;
  int in;
  int out;
  int stride;
};

// Only a block with stride 1 and equal in and out channels gets a residual. So every block of
// stage 1 has one, including the first, while the first block of each other stage has none.
constexpr StageSpec kStages[] = {
    {1, 2, true, 1, 24, 24, 1},   {2, 4, true, 4, 24, 48, 2},    {3, 4, true, 4, 48, 64, 2},
    {4, 6, false, 4, 64, 128, 2}, {5, 9, false, 6, 128, 160, 1}, {6, 15, false, 6, 160, 256, 2},
};

template <typename Real>
class Network {
 public:
  // The observer is kept by reference, so it must outlive the Network. Both entry points build and
  // run the network in one expression.
  Network(const float* store, const Observer<Real>& observe) : store_(store), observe_(observe) {}

  std::array<Real, 4> Run(const float* input) {
    Tensor<Real> x(3, 384, 384);
    // The input is taken as planar 3 x 384 x 384 and converted to Real.
    for (size_t i = 0; i < x.data.size(); ++i) x.data[i] = input[i];
    x = Conv3x3(x, ReadLayer(store_, "stem", 24, 3, 3), 2, false);
    Emit("stem", x);
    for (const StageSpec& stage : kStages) {
      for (int b = 1; b <= stage.blocks; ++b) {
        // The block name, for example "stage5_b3", is both the weight-name prefix and the emitted
        // name.
        const std::string block = "stage" + std::to_string(stage.stage) + "_b" + std::to_string(b);
        const int in = b == 1 ? stage.in : stage.out;
        const int stride = b == 1 ? stage.stride : 1;
        const bool residual = stride == 1 && in == stage.out;
        x = stage.fused ? FusedBlock(block, x, in, stage.out, stage.expansion, stride, residual)
                        : InvertedBlock(block, x, in, stage.out, stage.expansion, stride, residual);
        Emit(block, x);
      }
    }
    // Its 256 inputs match the output channels of stage 6.
    const Layer head = ReadLayer(store_, "head", 1280, 256, 1);
    x = Pointwise(x, Matrix<Real>(head), head.out, head.bias, true, nullptr);
    Emit("head", x);
    x = AveragePool(x);
    Emit("pool", x);
    const std::array<Real, 4> logits = Classify(x, ReadLayer(store_, "classifier", 4, 1280, 1));
    // The logits are wrapped as a 4 x 1 x 1 tensor so the observer receives them like every other
    // emission.
    Tensor<Real> logitTensor(4, 1, 1);
    for (int o = 0; o < 4; ++o) logitTensor.data[o] = logits[o];
    Emit("logits", logitTensor);
    return logits;
  }

 private:
  void Emit(const std::string& name, const Tensor<Real>& value) {
    // An empty observer makes every emission a no-op.
    if (observe_) observe_(name, value);
  }

  // Expansion 1: the 3x3 convolution is the whole block. Otherwise 3x3 expansion, then a 1x1 projection.
  Tensor<Real> FusedBlock(const std::string& block, const Tensor<Real>& x, int in, int out, int expansion, int stride,
                          bool residual) {
    // With no expansion the residual is handled inside the single convolution.
    if (expansion == 1) return Conv3x3(x, ReadLayer(store_, block + ".conv", out, in, 3), stride, residual);
    const Tensor<Real> e = Conv3x3(x, ReadLayer(store_, block + ".conv", in * expansion, in, 3), stride, false);
    Emit(block + ".conv", e);
    const Layer project = ReadLayer(store_, block + ".project", out, in * expansion, 1);
    return Pointwise(e, Matrix<Real>(project), out, project.bias, false, residual ? &x : nullptr);
  }

  Tensor<Real> InvertedBlock(const std::string& block, const Tensor<Real>& x, int in, int out, int expansion,
                             int stride, bool residual) {
    const int expanded = in * expansion;
    // For example, the first block of stage 5 has in 128, so expanded is 768 and squeezed is 32.
    const int squeezed = in / 4;
    const Layer expand = ReadLayer(store_, block + ".expand", expanded, in, 1);
    const Tensor<Real> e = Pointwise(x, Matrix<Real>(expand), expanded, expand.bias, true, nullptr);
    Emit(block + ".expand", e);
    const Tensor<Real> d = Depthwise(e, ReadLayer(store_, block + ".dw", expanded, 1, 3), stride);
    Emit(block + ".dw", d);
    const Tensor<Real> pooled = AveragePool(d);
    Emit(block + ".pool", pooled);
    const Layer reduce = ReadLayer(store_, block + ".se_reduce", squeezed, expanded, 1);
    const Tensor<Real> h = Dense(pooled, Matrix<Real>(reduce), squeezed, reduce.bias);
    Emit(block + ".se_reduce", h);
    const Layer seExpand = ReadLayer(store_, block + ".se_expand", expanded, squeezed, 1);
    const Layer project = ReadLayer(store_, block + ".project", out, expanded, 1);
    // The branch is chosen at compile time from the Real type.
    if constexpr (kExact<Real>) {
      // The gate reaches the activations only through the weights: the expand weights are scaled by sigmoid(h_i)
      // (so the expand layer sees SiLU(h)), the projection weights' columns by the gate.
      const Tensor<float> foldedExpand = FoldSilu(h, seExpand);
      Emit(block + ".se_fold_silu", foldedExpand);
      const Tensor<float> gate = GateExact(h, foldedExpand, seExpand.bias);
      Emit(block + ".se_expand", gate);
      const Tensor<float> foldedProject = FoldGate(project, gate);
      Emit(block + ".se_fold_gate", foldedProject);
      // The projection runs on the un-gated depthwise output with the gate-folded weights as its
      // matrix.
      return Pointwise(d, foldedProject.data, out, project.bias, false, residual ? &x : nullptr);
    } else {
      // Textbook path: SiLU on the reduced vector, a dense layer back to expanded channels, then a
      // sigmoid per channel.
      Tensor<Real> activated = h;
      for (Real& v : activated.data) v = Silu(v);
      Tensor<Real> gate = Dense(activated, Matrix<Real>(seExpand), expanded, seExpand.bias);
      for (Real& v : gate.data) v = Sigmoid(v);
      Emit(block + ".se_expand", gate);
      Tensor<Real> gated = d;
      const size_t positions = size_t(d.height) * d.width;
      for (int c = 0; c < expanded; ++c) {
        // Each channel's whole plane is scaled by that channel's gate value before the projection.
        for (size_t p = 0; p < positions; ++p) gated.plane(c)[p] *= gate.data[c];
      }
      return Pointwise(gated, Matrix<Real>(project), out, project.bias, false, residual ? &x : nullptr);
    }
  }

  const float* store_;
  const Observer<Real>& observe_;
};

}  // namespace

std::array<float, 4> ForwardExact32(const float* store, const float* input, const Observer<float>& observe) {
  return Network<float>(store, observe).Run(input);
}

std::array<double, 4> ForwardTextbook64(const float* store, const float* input, const Observer<double>& observe) {
  return Network<double>(store, observe).Run(input);
}

double Stats::Deviation() const {
  // An empty summary has deviation 0.
  if (count == 0) return 0.0;
  const double mean = Mean();
  // Variance is computed as the mean of squares minus the squared mean. Rounding can make it
  // slightly negative, which is clamped to 0.
  const double variance = sumSquares / double(count) - mean * mean;
  return variance > 0 ? std::sqrt(variance) : 0.0;
}

template <typename Real>
Stats Summarise(const Tensor<Real>& tensor) {
  Stats stats;
  // min and max start at plus and minus infinity, and stay there for an empty tensor or one with
  // only non-finite values.
  stats.min = std::numeric_limits<double>::infinity();
  stats.max = -std::numeric_limits<double>::infinity();
  for (Real value : tensor.data) {
    const double v = double(value);
    ++stats.count;
    // Non-finite values are counted in count and nonFinite but left out of the sums and the
    // extremes.
    if (!std::isfinite(v)) {
      ++stats.nonFinite;
      continue;
    }
    stats.sum += v;
    stats.sumAbs += std::fabs(v);
    stats.sumSquares += v * v;
    stats.min = std::min(stats.min, v);
    stats.max = std::max(stats.max, v);
  }
  return stats;
}
template Stats Summarise(const Tensor<float>&);
template Stats Summarise(const Tensor<double>&);

const std::vector<Checkpoint>& Checkpoints() {
  // Built once on first call. Each pair maps an emitted name to its short name. The stage entries
  // use the last block of each stage, for example "stage6_b15" since stage 6 has 15 blocks.
  static const std::vector<Checkpoint> checkpoints = {
      {"stem", "stem"},        {"stage1_b2", "stage1"}, {"stage2_b4", "stage2"},  {"stage3_b4", "stage3"},
      {"stage4_b6", "stage4"}, {"stage5_b9", "stage5"}, {"stage6_b15", "stage6"}, {"head", "head"},
      {"pool", "pool"},        {"logits", "logits"},
  };
  return checkpoints;
}

}  // namespace OrientReference
