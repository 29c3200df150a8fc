// The depthwise 3x3 convolutions. Two phases: the whole input into the zero-bordered copy at arena offset 0 (which
// ends where the input begins), then one output row of one channel quad at a time from the copy alone, so the
// output may overlap or equal the input. Compiled once per instruction-set path; the baseline pass also defines
// the named kernels, which run the member's row on the active path.
#include "orientation/kernels/dwconv3x3.h"

#include "orientation/kernels/isa_pass.h"
#include "orientation/kernels/padding.h"

namespace ORIENT_ISA_NS {
namespace {

// One vector holds V::kQuads consecutive pixels of one channel quad. W output columns per row, S the stride; the
// row is done in chunks of up to kChunk vectors so that the running sums stay in registers.
template <class V, int W, int S>
void Depthwise(const float* padded, int32_t paddedSize, const float* weights, const float* bias, float* out,
               int32_t quads) {
  using T = typename V::T;
  constexpr int kPixels = V::kQuads;
  constexpr int kVectors = W / kPixels;
  constexpr int kChunk = kVectors < 6 ? kVectors : 6;
  static_assert(kVectors % kChunk == 0);
  const ptrdiff_t rowFloats = ptrdiff_t(paddedSize) * 4;
  for (int32_t q = 0; q < quads; ++q) {
    const float* wq = weights + q * 36;
    const T b = V::BroadcastQuad(bias + 4 * q);
    const float* plane = padded + q * paddedSize * rowFloats;
    for (int y = 0; y < W; ++y) {
      float* row = out + (ptrdiff_t(q) * W + y) * W * 4;
      for (int c0 = 0; c0 < kVectors; c0 += kChunk) {
        T acc[kChunk];
#pragma GCC unroll 8
        for (int m = 0; m < kChunk; ++m) acc[m] = V::Zero();
        // Nine taps in order (0,0), (0,1), ..., (2,2); border taps add weight x 0 like any other.
        for (int ky = 0; ky < 3; ++ky) {
#pragma GCC unroll 3
          for (int kx = 0; kx < 3; ++kx) {
            const T w = V::BroadcastQuad(wq + (ky * 3 + kx) * 4);
            const float* src = plane + (S * y + ky) * rowFloats + kx * 4;
#pragma GCC unroll 8
            for (int m = 0; m < kChunk; ++m) {
              const int x = (c0 + m) * kPixels;
              const T v = S == 1 ? V::Load(src + x * 4) : V::LoadEveryOtherQuad(src + 2 * x * 4);
              acc[m] = V::Add(V::Mul(w, v), acc[m]);
            }
          }
        }
#pragma GCC unroll 8
        for (int m = 0; m < kChunk; ++m) V::Store(row + (c0 + m) * kPixels * 4, Silu<V>(V::Add(b, acc[m])));
      }
    }
  }
}

template <int W, int S>
void DispatchDepthwise(const float* padded, int32_t paddedSize, const float* weights, const float* bias, float* out,
                       int32_t quads) {
#if ORIENT_HAS_512
  Depthwise<V16, W, S>(padded, paddedSize, weights, bias, out, quads);
#elif ORIENT_HAS_256
  Depthwise<V8, W, S>(padded, paddedSize, weights, bias, out, quads);
#else
  Depthwise<V4, W, S>(padded, paddedSize, weights, bias, out, quads);
#endif
}

}  // namespace

int dwconv3x3_run(const orient_dwconv3x3_member& m, const float* input, float* output, const float* weights,
                  float* scratch) {
  const int32_t quads = m.channels / 4;
  const int32_t paddedSize = m.padded_size();
  float* padded = scratch;
  PadQuads(input, padded, quads, m.in_size, paddedSize);
  const float* w = weights + m.weights;
  const float* b = weights + m.bias;
  if (m.out_size() == 24) {
    if (m.stride == 1) {
      DispatchDepthwise<24, 1>(padded, paddedSize, w, b, output, quads);
    } else {
      DispatchDepthwise<24, 2>(padded, paddedSize, w, b, output, quads);
    }
  } else if (m.stride == 1) {
    DispatchDepthwise<12, 1>(padded, paddedSize, w, b, output, quads);
  } else {
    DispatchDepthwise<12, 2>(padded, paddedSize, w, b, output, quads);
  }
  return 0;
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
namespace {
consteval bool MembersMatchTheLayout() {
  for (const orient_dwconv3x3_member& m : orient_dwconv3x3_members) {
    if (!orient_layer_has_shape(m.layer, m.channels, 1, 3)) return false;
    // The padded copy starts at offset 0 and ends exactly where the input begins.
    if (m.padded_bytes() != m.input) return false;
    if (m.out_size() != 24 && m.out_size() != 12) return false;
  }
  return true;
}
static_assert(MembersMatchTheLayout());
}  // namespace

#define ORIENT_DWCONV3X3_DEFINE(name, ...)                                                                    \
  int name(const float* input, float* output, const float* weights, float* scratch) {                         \
    constexpr size_t kRow = orient_member_index(orient_dwconv3x3_members, #name);                             \
    return orient_active_kernels->dwconv3x3(orient_dwconv3x3_members[kRow], input, output, weights, scratch); \
  }
ORIENT_DWCONV3X3_MEMBERS(ORIENT_DWCONV3X3_DEFINE)
#endif
