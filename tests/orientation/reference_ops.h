// The layers of the reference network, generic in their shapes, on plain [C][H][W] tensors. Every operation has a
// float instantiation that follows the classifier's exact single-precision rules (Exact32) and a double one that
// computes the same layer as a textbook would (Textbook64).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <vector>

namespace OrientReference {

// Exact32 is the float instantiation of every operation, Textbook64 the double one.
template <typename Real>
inline constexpr bool kExact = std::is_same_v<Real, float>;

template <typename Real>
struct Tensor {
  int channels = 0;
  int height = 0;
  int width = 0;
  std::vector<Real> data;  // [channels][height][width]

  Tensor() = default;
  Tensor(int c, int h, int w) : channels(c), height(h), width(w), data(size_t(c) * h * w, Real(0)) {}
  Real& at(int c, int y, int x) { return data[(size_t(c) * height + y) * width + x]; }
  Real at(int c, int y, int x) const { return data[(size_t(c) * height + y) * width + x]; }
  const Real* plane(int c) const { return data.data() + size_t(c) * height * width; }
  Real* plane(int c) { return data.data() + size_t(c) * height * width; }
};

// The kernels' channel-quad layout [C/4][H][W][4] of a plain tensor. A weight matrix [Cout][Cin] held as a tensor
// of Cout channels x Cin rows x 1 column comes out as [Cout/4][Cin][4], the layout of the folded copies.
template <typename Real>
std::vector<Real> ToBlocked(const Tensor<Real>& tensor);

// One layer's weights unpacked to plain [out][in][kernel][kernel] (depthwise: in = 1) and its bias, both as the
// store holds them.
struct Layer {
  int out = 0;
  int in = 0;
  int kernel = 0;
  std::vector<float> weights;
  std::vector<float> bias;
  float w(int o, int i, int ky = 0, int kx = 0) const {
    return weights[((size_t(o) * in + i) * kernel + ky) * kernel + kx];
  }
};

// Reads "<layer>.w" and "<layer>.b" from a store of 20,105,676 floats; throws std::runtime_error when a tensor is
// missing or its shape is not the expected one.
Layer ReadLayer(const float* store, std::string_view layer, int out, int in, int kernel);

// Float index of element (o, i, ky, kx) inside a tensor of the given layout code and shape.
size_t LayoutIndex(char layout, int out, int in, int o, int i, int ky, int kx);

// sigmoid(v) as the classifier computes it: t = 0 - v in float, exp in double, rounded to float, + 1, reciprocal.
float SigmoidExact(float v);

// Exact32 (float): the sequence above, SiLU = sigmoid x v. Textbook64 (double): 1 / (1 + exp(-v)), v x sigmoid.
template <typename Real>
Real Sigmoid(Real v);
template <typename Real>
Real Silu(Real v);

// Dense 3x3 convolution (stem and fused blocks): one sample of zero padding on every side, then bias and SiLU; with
// residual the input is added after the activation. Exact32 sums each output's Cin x 9 products from 0 in the
// order input quad, kernel row, kernel column, input lane; border taps add weight x 0 like any other.
template <typename Real>
Tensor<Real> Conv3x3(const Tensor<Real>& in, const Layer& layer, int stride, bool residual);

// 1x1 convolution with weights [out][in]: sum over the inputs in ascending order from 0, + bias, SiLU when asked,
// + residual last.
template <typename Real>
Tensor<Real> Pointwise(const Tensor<Real>& in, const std::vector<Real>& weights, int outChannels,
                       const std::vector<float>& bias, bool silu, const std::type_identity_t<Tensor<Real>>* residual);

// Depthwise 3x3 with zero padding, nine taps row by row from 0, + bias, SiLU.
template <typename Real>
Tensor<Real> Depthwise(const Tensor<Real>& in, const Layer& layer, int stride);

// Global average: Exact32 adds the samples row by row from 0 and multiplies by PoolMultiplier; Textbook64 divides.
template <typename Real>
Tensor<Real> AveragePool(const Tensor<Real>& in);
// One unit in the last place below the float nearest to 1 / positions (0x3AE38E38 for 576, 0x3BE38E38 for 144).
float PoolMultiplier(size_t positions);

// Dense layer over a vector (C x 1 x 1) with weights [out][in]: (sum of w(o, i) x x[i] from 0) + bias[o].
template <typename Real>
Tensor<Real> Dense(const Tensor<Real>& x, const std::vector<Real>& weights, int outputs,
                   const std::vector<float>& bias);

// Classifier: (sum over i ascending of w(i, o) x x[i] from 0) + bias[o].
template <typename Real>
std::array<Real, 4> Classify(const Tensor<Real>& features, const Layer& layer);

// The squeeze-excite of Exact32, applied through weights only. FoldSilu: [Cexp][Cs] (as Cexp x Cs x 1) with
// element (o, i) = SigmoidExact(h[i]) x w(o, i) of the squeeze-expand layer. GateExact: gate[o] =
// SigmoidExact((sum of folded(o, i) x h[i] from 0) + bias[o]). FoldGate: [Cout][Cexp] with element (o, c) =
// w(o, c) of the projection x gate[c].
Tensor<float> FoldSilu(const Tensor<float>& h, const Layer& seExpand);
Tensor<float> GateExact(const Tensor<float>& h, const Tensor<float>& folded, const std::vector<float>& bias);
Tensor<float> FoldGate(const Layer& project, const Tensor<float>& gate);

// A layer's weights in the working precision, [out][in][kernel][kernel].
template <typename Real>
std::vector<Real> Matrix(const Layer& layer);

}  // namespace OrientReference
