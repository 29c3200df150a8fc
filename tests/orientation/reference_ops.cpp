/*
 * Implements the reference layers as templates whose float instantiation fixes every rounding step
 * (each product rounded, then added to a running sum that starts at +0, in a stated order) and
 * whose double instantiation computes the plain formula. ReadLayer unpacks a stored tensor from
 * its packed layout, through LayoutIndex, into a plain [out][in][k][k] Layer. Conv3x3, Depthwise
 * and Classify read that Layer through w(). Pointwise and Dense take a flat [out][in] matrix,
 * either from Matrix or from the squeeze-excite folds. In float the squeeze-excite runs FoldSilu,
 * then GateExact on the folded weights, then FoldGate, whose result serves as the projection
 * weights for Pointwise. No state is shared between calls.
 */
#include "tests/orientation/reference_ops.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "orientation/weight_layout.h"

#ifdef __FAST_MATH__
#error "results are fixed to the bit by IEEE single-precision rounding: never build this with -ffast-math"
#endif

namespace OrientReference {
float SigmoidExact(float v) {
  const float t = 0.0f - v;
  // Narrowing to float overflows to infinity once t exceeds about 88.72, so d is infinity and the
  // result is +0, as with v = -100; for v = +infinity, exp(-infinity) = 0 and the result is 1.
  const float e = float(std::exp(double(t)));
  // From v of about 24 ln 2 upward, e is below half a unit of 1, so d rounds to exactly 1 and the
  // sigmoid is 1.
  const float d = e + 1.0f;
  return 1.0f / d;
}

template <typename Real>
Real Sigmoid(Real v) {
  // The branch is chosen at compile time: float takes the fixed sequence, double the textbook
  // formula.
  if constexpr (kExact<Real>) {
    return SigmoidExact(v);
  } else {
    return 1.0 / (1.0 + std::exp(-v));
  }
}

template <typename Real>
Real Silu(Real v) {
  // The sign of zero survives: Silu(-100) is +0 x -100 = -0, and Silu(-infinity) is 0 x -infinity
  // = NaN.
  return Sigmoid(v) * v;  // s * v: the product in this order in Exact32
}

template <typename Real>
std::vector<Real> Matrix(const Layer& layer) {
  return std::vector<Real>(layer.weights.begin(), layer.weights.end());
}

template <typename Real>
Tensor<Real> Conv3x3(const Tensor<Real>& in, const Layer& layer, int stride, bool residual) {
  // A zero-padded copy lets every border tap read a real 0 and still multiply it, so an infinite
  // weight on a border tap produces NaN.
  const int paddedWidth = in.width + 2;
  Tensor<Real> padded(in.channels, in.height + 2, paddedWidth);
  for (int c = 0; c < in.channels; ++c) {
    for (int y = 0; y < in.height; ++y) {
      for (int x = 0; x < in.width; ++x) padded.at(c, y + 1, x + 1) = in.at(c, y, x);
    }
  }
  // ceil(H / stride): H = 8, stride 2 gives 7 / 2 + 1 = 4; stride 1 keeps the size.
  const int outHeight = (in.height - 1) / stride + 1;
  const int outWidth = (in.width - 1) / stride + 1;
  Tensor<Real> out(layer.out, outHeight, outWidth);
  // Holds the sums of one output channel for all positions; it is cleared per output channel.
  std::vector<Real> acc(size_t(outHeight) * outWidth);
  // Rounds up, so 3 inputs form one quad whose lane loop stops at lane 2.
  const int quads = (layer.in + 3) / 4;
  for (int o = 0; o < layer.out; ++o) {
    std::fill(acc.begin(), acc.end(), Real(0));
    // Each position's sum is built in the order quad, kernel row, kernel column, lane, because
    // every product is added to the whole plane before the next weight is taken.
    for (int q = 0; q < quads; ++q) {
      for (int ky = 0; ky < 3; ++ky) {
        for (int kx = 0; kx < 3; ++kx) {
          for (int lane = 0; lane < 4 && 4 * q + lane < layer.in; ++lane) {
            const int c = 4 * q + lane;
            const Real w = layer.w(o, c, ky, kx);
            for (int y = 0; y < outHeight; ++y) {
              // Padded row stride*y + ky is input row stride*y + ky - 1; columns advance by stride
              // from offset kx.
              const Real* row = padded.plane(c) + size_t(stride * y + ky) * paddedWidth + kx;
              Real* a = acc.data() + size_t(y) * outWidth;
              if (stride == 1) {  // the same sums; only lets the compiler vectorise across x
                for (int x = 0; x < outWidth; ++x) a[x] = w * row[x] + a[x];
              } else {
                for (int x = 0; x < outWidth; ++x) a[x] = w * row[size_t(stride) * x] + a[x];
              }
            }
          }
        }
      }
    }
    const Real bias = layer.bias[o];
    for (int y = 0; y < outHeight; ++y) {
      for (int x = 0; x < outWidth; ++x) {
        // The bias is added after the sum is complete, then SiLU is applied.
        Real v = Silu(Real(bias + acc[size_t(y) * outWidth + x]));
        // Indexing the input at (o, y, x) assumes layer.out equals in.channels and the output
        // plane matches the input plane, which holds only with stride 1.
        if (residual) v = v + in.at(o, y, x);
        out.at(o, y, x) = v;
      }
    }
  }
  return out;
}

template <typename Real>
Tensor<Real> Pointwise(const Tensor<Real>& in, const std::vector<Real>& weights, int outChannels,
                       const std::vector<float>& bias, bool silu, const std::type_identity_t<Tensor<Real>>* residual) {
  // Channels are summed in ascending order from +0: with 2^24, 1, -2^24 the 1 is absorbed in float
  // but survives in double.
  const size_t positions = size_t(in.height) * in.width;
  Tensor<Real> out(outChannels, in.height, in.width);
  std::vector<Real> acc(positions);
  for (int o = 0; o < outChannels; ++o) {
    std::fill(acc.begin(), acc.end(), Real(0));
    for (int i = 0; i < in.channels; ++i) {
      const Real w = weights[size_t(o) * in.channels + i];
      const Real* x = in.plane(i);
      for (size_t p = 0; p < positions; ++p) acc[p] = acc[p] + x[p] * w;
    }
    Real* y = out.plane(o);
    for (size_t p = 0; p < positions; ++p) {
      // The order is bias, then SiLU when asked, then the residual; the residual must have
      // outChannels planes of the same size.
      Real v = acc[p] + Real(bias[o]);
      if (silu) v = Silu(v);
      if (residual != nullptr) v = v + residual->plane(o)[p];
      y[p] = v;
    }
  }
  return out;
}

template <typename Real>
Tensor<Real> Depthwise(const Tensor<Real>& in, const Layer& layer, int stride) {
  // Instead of a padded copy, taps outside the input read 0 and are still multiplied, matching
  // Conv3x3 at the border.
  const int outHeight = (in.height - 1) / stride + 1;
  const int outWidth = (in.width - 1) / stride + 1;
  Tensor<Real> out(in.channels, outHeight, outWidth);
  for (int c = 0; c < in.channels; ++c) {
    for (int y = 0; y < outHeight; ++y) {
      for (int x = 0; x < outWidth; ++x) {
        Real acc = 0;
        for (int ky = 0; ky < 3; ++ky) {
          for (int kx = 0; kx < 3; ++kx) {
            const int sy = stride * y + ky - 1;
            const int sx = stride * x + kx - 1;
            const bool inside = sy >= 0 && sy < in.height && sx >= 0 && sx < in.width;
            const Real v = inside ? in.at(c, sy, sx) : Real(0);
            // Nine taps, row by row, each product added to the running sum.
            acc = Real(layer.w(c, 0, ky, kx)) * v + acc;
          }
        }
        out.at(c, y, x) = Silu(Real(Real(layer.bias[c]) + acc));
      }
    }
  }
  return out;
}

template <typename Real>
Tensor<Real> AveragePool(const Tensor<Real>& in) {
  Tensor<Real> out(in.channels, 1, 1);
  const size_t positions = size_t(in.height) * in.width;
  for (int c = 0; c < in.channels; ++c) {
    // A running sum that starts at 0 per channel and rounds at every sample.
    Real sum = 0;
    const Real* x = in.plane(c);
    for (size_t p = 0; p < positions; ++p) sum = sum + x[p];
    if constexpr (kExact<Real>) {
      // For 24 x 24 = 576 ones the sum is exactly 576, and the multiplier one unit below 1/576
      // gives 0x3F7FFFFF, just under 1.
      out.data[c] = sum * PoolMultiplier(positions);
    } else {
      out.data[c] = sum / Real(positions);
    }
  }
  return out;
}

template <typename Real>
Tensor<Real> Dense(const Tensor<Real>& x, const std::vector<Real>& weights, int outputs,
                   const std::vector<float>& bias) {
  Tensor<Real> out(outputs, 1, 1);
  for (int o = 0; o < outputs; ++o) {
    Real acc = 0;
    // Inputs are summed in ascending order from 0; the bias follows the sum. The weights are
    // [out][in] with x.channels columns.
    for (int i = 0; i < x.channels; ++i) acc = acc + weights[size_t(o) * x.channels + i] * x.data[i];
    out.data[o] = acc + Real(bias[o]);
  }
  return out;
}

template <typename Real>
std::array<Real, 4> Classify(const Tensor<Real>& features, const Layer& layer) {
  std::array<Real, 4> logits{};
  for (int o = 0; o < 4; ++o) {
    Real acc = 0;
    // Weights are read as w(o, i) of the Layer; layer.in must not exceed features.channels, and
    // only four outputs are produced.
    for (int i = 0; i < layer.in; ++i) acc = Real(layer.w(o, i)) * features.data[i] + acc;
    logits[o] = acc + Real(layer.bias[o]);
  }
  return logits;
}

Tensor<float> GateExact(const Tensor<float>& h, const Tensor<float>& folded, const std::vector<float>& bias) {
  const int squeezed = h.channels;
  Tensor<float> gate(folded.channels, 1, 1);
  // folded is [o][i] with h.channels columns. With h all zero and zero bias, every gate is
  // sigmoid(0) = 0.5.
  for (int o = 0; o < folded.channels; ++o) {
    float acc = 0.0f;
    for (int i = 0; i < squeezed; ++i) acc = acc + folded.data[size_t(o) * squeezed + i] * h.data[i];
    gate.data[o] = SigmoidExact(acc + bias[o]);
  }
  return gate;
}

// SiLU(h[i]) x w equals sigmoid(h[i]) x w x h[i], so the sigmoid moves into the weights and
// GateExact multiplies by h[i] last; h = -100 gives +0 x w, which is -0 for a negative weight.
Tensor<float> FoldSilu(const Tensor<float>& h, const Layer& seExpand) {
  Tensor<float> folded(seExpand.out, seExpand.in, 1);
  for (int o = 0; o < seExpand.out; ++o) {
    for (int i = 0; i < seExpand.in; ++i)
      folded.data[size_t(o) * seExpand.in + i] = SigmoidExact(h.data[i]) * seExpand.w(o, i);
  }
  return folded;
}

// Scaling projection column c by gate[c] lets Pointwise with these weights stand for projecting
// the gated activations, without touching the activation tensor.
Tensor<float> FoldGate(const Layer& project, const Tensor<float>& gate) {
  Tensor<float> folded(project.out, project.in, 1);
  for (int o = 0; o < project.out; ++o) {
    for (int c = 0; c < project.in; ++c) folded.data[size_t(o) * project.in + c] = project.w(o, c) * gate.data[c];
  }
  return folded;
}

// The nearest float to 1/positions is taken through a double division, then stepped one unit
// toward zero: 576 gives 0x3AE38E38.
float PoolMultiplier(size_t positions) { return std::nextafter(float(1.0 / double(positions)), 0.0f); }

size_t LayoutIndex(char layout, int out, int in, int o, int i, int ky, int kx) {
  // The output channel is split into its quad oq and lane ol within the quad.
  const size_t oq = size_t(o) / 4, ol = size_t(o) % 4;
  switch (layout) {
    case 'V':
      return size_t(o);
    case 'A':
      // [out/4][in][4]: o = 5, i = 2, in = 32 gives (1 x 32 + 2) x 4 + 1 = 137.
      return (oq * size_t(in) + size_t(i)) * 4 + ol;
    case 'P':
      return size_t(o) * size_t(in) + size_t(i);
    case 'K':
      // [out/4][in/4][3][3][4 input lanes][4 output lanes], 16 floats per tap and quad pair; in
      // must be a multiple of 4.
      return ((((oq * size_t(in / 4) + size_t(i / 4)) * 3 + size_t(ky)) * 3 + size_t(kx)) * 16) + size_t(i % 4) * 4 +
             ol;
    case 'S':
      // [out/4][3][3][3 inputs][4 output lanes], 12 floats per tap.
      return (((oq * 3 + size_t(ky)) * 3 + size_t(kx)) * 12) + size_t(i) * 4 + ol;
    case 'D':
      return ((oq * 3 + size_t(ky)) * 3 + size_t(kx)) * 4 + ol;
    case 'C':
      // Transposed, [in][out].
      return size_t(i) * size_t(out) + size_t(o);
  }
  throw std::logic_error(std::string("unknown layout code ") + layout);
}

Layer ReadLayer(const float* store, std::string_view layer, int out, int in, int kernel) {
  const std::string name(layer);
  // A missing name is reported as orient_tensor_count, which the check below relies on.
  const size_t weightIndex = orient_tensor_index(name + ".w");
  const size_t biasIndex = orient_tensor_index(name + ".b");
  if (weightIndex == orient_tensor_count || biasIndex == orient_tensor_count) {
    throw std::runtime_error("No weights for layer: " + name);
  }
  const orient_tensor& w = orient_tensors[weightIndex];
  const orient_tensor& b = orient_tensors[biasIndex];
  // The bias must be a vector of out floats.
  if (w.out_channels != out || w.in_channels != in || w.kernel != kernel || b.out_channels != out ||
      b.layout != orient_layout::V) {
    throw std::runtime_error("Unexpected shape of layer: " + name);
  }
  Layer result;
  result.out = out;
  result.in = in;
  result.kernel = kernel;
  result.weights.resize(w.elements());
  const float* base = store + orient_tensor_offset(weightIndex);
  // Each stored element is copied into plain [o][i][ky][kx] order, so later code never depends on
  // the packed layout.
  for (int o = 0; o < out; ++o) {
    for (int i = 0; i < in; ++i) {
      for (int ky = 0; ky < kernel; ++ky) {
        for (int kx = 0; kx < kernel; ++kx) {
          result.weights[((size_t(o) * in + i) * kernel + ky) * kernel + kx] =
              base[LayoutIndex(char(w.layout), out, in, o, i, ky, kx)];
        }
      }
    }
  }
  const float* bias = store + orient_tensor_offset(biasIndex);
  result.bias.assign(bias, bias + out);
  return result;
}

template <typename Real>
std::vector<Real> ToBlocked(const Tensor<Real>& tensor) {
  std::vector<Real> blocked(tensor.data.size());
  for (int c = 0; c < tensor.channels; ++c) {
    for (int y = 0; y < tensor.height; ++y) {
      for (int x = 0; x < tensor.width; ++x) {
        // Channel c goes to quad c/4, lane c%4: in a 512 x 32 x 1 tensor, element (4, 0, 0) lands
        // at ((1 x 32 + 0) x 1 + 0) x 4 + 0 = 128.
        blocked[((size_t(c / 4) * tensor.height + y) * tensor.width + x) * 4 + size_t(c % 4)] = tensor.at(c, y, x);
      }
    }
  }
  return blocked;
}
// These explicit instantiations let other files link against the templates defined here, for float
// and double only.
template std::vector<float> ToBlocked(const Tensor<float>&);
template std::vector<double> ToBlocked(const Tensor<double>&);

template float Sigmoid(float);
template double Sigmoid(double);
template float Silu(float);
template double Silu(double);
template std::vector<float> Matrix(const Layer&);
template std::vector<double> Matrix(const Layer&);
template Tensor<float> Conv3x3(const Tensor<float>&, const Layer&, int, bool);
template Tensor<double> Conv3x3(const Tensor<double>&, const Layer&, int, bool);
template Tensor<float> Pointwise(const Tensor<float>&, const std::vector<float>&, int, const std::vector<float>&, bool,
                                 const Tensor<float>*);
template Tensor<double> Pointwise(const Tensor<double>&, const std::vector<double>&, int, const std::vector<float>&,
                                  bool, const Tensor<double>*);
template Tensor<float> Depthwise(const Tensor<float>&, const Layer&, int);
template Tensor<double> Depthwise(const Tensor<double>&, const Layer&, int);
template Tensor<float> AveragePool(const Tensor<float>&);
template Tensor<double> AveragePool(const Tensor<double>&);
template Tensor<float> Dense(const Tensor<float>&, const std::vector<float>&, int, const std::vector<float>&);
template Tensor<double> Dense(const Tensor<double>&, const std::vector<double>&, int, const std::vector<float>&);
template std::array<float, 4> Classify(const Tensor<float>&, const Layer&);
template std::array<double, 4> Classify(const Tensor<double>&, const Layer&);

}  // namespace OrientReference
