// The register tile shared by every convolution that sums over input channels: the stem, the dense 3x3
// convolutions, the pointwise expansions, the head and the projections. Included only by sources compiled once
// per instruction-set path.
//
// A tile is NP output pixels of one output row by NV vectors of V::kQuads output quads. Each pixel's quads live in
// NV vector registers for the whole sum: for every input step the weights of the step's input lane for those output
// quads are loaded once and multiplied by the pixel's broadcast input value, then added, so each vector lane is one
// output channel of one pixel summing its own products one at a time, in the order of the input steps: input quad,
// kernel row, kernel column, input lane. That is exactly the order a scalar sum over the same products takes;
// spreading independent sums over lanes changes no bit. The bias is added once after the sum, then the
// activation, then the residual.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orientation/kernels/simd.h"

namespace ORIENT_ISA_NS {
namespace {

enum class Epilogue {
  Silu,          // SiLU(bias + sum)
  SiluResidual,  // SiLU(bias + sum) + residual
  Bias,          // sum + bias
  BiasResidual,  // (sum + bias) + residual
};

// One layer as a matrix walk. Positions are in floats.
struct GemmLayer {
  const float* input;     // input pixel (0, 0) of input quad 0 (the padded copy for 3x3 layers)
  ptrdiff_t inputQuad;    // between input quads
  ptrdiff_t inputRow;     // between input rows (3x3 layers)
  int32_t inputQuads;     // outer count of the input steps (the stem's three channels count as one quad)
  const float* weights;   // weights of output quad 0, input step 0
  ptrdiff_t weightQuad;   // between output quads' weights
  const float* bias;      // plain, one per output channel
  const float* residual;  // same layout as the output, or null
  float* output;          // output pixel (0, 0) of output quad 0
  ptrdiff_t outputQuad;   // between output quads
  int32_t outputQuads;
  int32_t rows;     // output rows (1 for pointwise layers, which run over H x W pixels as one row)
  int32_t columns;  // output pixels per row, a multiple of NP
};

// SiLU epilogue of one finished tile whose raw sums were stored at out (NP pixels of V::kQuads output quads,
// `quad` floats apart): bias + sum, SiLU, then the residual, rewritten in place. Kept out of line so that the
// exponential's constants never compete with the accumulators for registers in the summing loop.
template <class V, int NP, Epilogue E>
__attribute__((noinline)) void FinishSiluTile(float* out, ptrdiff_t quad, const float* bias, const float* residual) {
  using T = typename V::T;
  constexpr int G = V::kQuads;
  for (int k = 0; k < G; ++k) {
    const T b = V::BroadcastQuad(bias + 4 * k);
    float* o = out + k * quad;
#pragma GCC unroll 2
    for (int i = 0; i < NP * 4; i += 4 * G) {
      T v = Silu<V>(V::Add(b, V::Load(o + i)));
      if constexpr (E == Epilogue::SiluResidual) v = V::Add(v, V::Load(residual + k * quad + i));
      V::Store(o + i, v);
    }
  }
}

// One input step: every pixel's sums take their products with the step's weights (NV vectors of output quads),
// pixel j's input `pitch` floats after pixel j - 1's. Each broadcast input feeds all NV vectors.
template <class V, int NV, int NP, int pitch>
ORIENT_INLINE void Step(typename V::T (&acc)[NV][NP], const typename V::T (&w)[NV], const float* x) {
#pragma GCC unroll 32
  for (int j = 0; j < NP; ++j) {
    const typename V::T b = V::Broadcast(x + j * pitch);
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) acc[v][j] = V::Add(V::Mul(w[v], b), acc[v][j]);
  }
}

// The most weights a tile holds, in floats: 1536 input steps (the widest projection) of 16 output channels.
constexpr int32_t kMaxTileWeights = 1536 * 16;

// The weights of a tile of NV vectors of output quads, copied step by step so that each step's weights for the
// whole tile are one contiguous run of NV * 4G floats: in the store each output quad's weights are a run of their
// own, and loading a vector from V::kQuads runs costs an insert per extra quad on every step of every pixel tile.
// The copy is made once per tile of output quads and read by all its pixel tiles.
template <class V, int NV>
void PackTileWeights(float* packed, const float* weights, ptrdiff_t weightQuad, int32_t steps) {
  constexpr int G = V::kQuads;
  for (int32_t s = 0; s < steps; ++s) {
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      const float* quads = weights + v * G * weightQuad + 4 * s;
      V::Store(packed + (ptrdiff_t(s) * NV + v) * 4 * G, V::LoadQuads(quads, weightQuad));
    }
  }
}

// The step's weights for NV vectors of output quads from the packed copy.
template <class V, int NV>
ORIENT_INLINE void LoadStepWeights(typename V::T (&w)[NV], const float* packed) {
#pragma GCC unroll 4
  for (int v = 0; v < NV; ++v) w[v] = V::Load(packed + v * 4 * V::kQuads);
}

// L input lanes per step (4, or the stem's 3 interleaved channels), K x K taps, stride S; a tile is NP pixels by
// NV vectors of output quads. The 3x3 layers keep their tap and lane loops rolled: unrolled, the compiler keeps
// input values of neighbouring taps in registers for reuse and spills accumulators to make room, which costs far
// more than the loop counters. With 32 registers the pointwise layers load the four lanes' weights at once; with
// 16 that only makes the compiler hoist broadcasts and spill them.
template <class V, int NV, int NP, int L, int K, int S, Epilogue E>
void RunGemm(const GemmLayer& g) {
  using T = typename V::T;
  constexpr int G = V::kQuads;
  constexpr bool kSilu = E == Epilogue::Silu || E == Epilogue::SiluResidual;
  constexpr bool kResidual = E == Epilogue::SiluResidual || E == Epilogue::BiasResidual;
  constexpr int32_t kStepFloats = NV * 4 * G;
  const int32_t steps = g.inputQuads * K * K * L;
  if (steps * kStepFloats > kMaxTileWeights) __builtin_trap();  // no layer of the network comes near
  alignas(64) float packed[kMaxTileWeights];
  for (int32_t oq = 0; oq < g.outputQuads; oq += G * NV) {
    PackTileWeights<V, NV>(packed, g.weights + oq * g.weightQuad, g.weightQuad, steps);
    float* out = g.output + oq * g.outputQuad;
    const float* residual = kResidual ? g.residual + oq * g.outputQuad : nullptr;
    for (int32_t y = 0; y < g.rows; ++y) {
      for (int32_t x0 = 0; x0 < g.columns; x0 += NP) {
        const float* in = g.input + ptrdiff_t(S * y) * g.inputRow + ptrdiff_t(S * x0) * L;
        T acc[NV][NP];
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
#pragma GCC unroll 32
          for (int j = 0; j < NP; ++j) acc[v][j] = V::Zero();
        }
        for (int32_t cq = 0; cq < g.inputQuads; ++cq) {
          const float* xq = in + cq * g.inputQuad;
          const float* wq = packed + cq * (K * K * L * kStepFloats);
#pragma GCC unroll 1
          for (int ky = 0; ky < K; ++ky) {
#pragma GCC unroll 1
            for (int kx = 0; kx < K; ++kx) {
              const float* xt = xq + ky * g.inputRow + kx * L;
              const float* wt = wq + (ky * K + kx) * L * kStepFloats;
              T wv[NV];
              if constexpr (K == 1 && ORIENT_HAS_512) {
#pragma GCC unroll 4
                for (int il = 0; il < L; ++il) {
                  LoadStepWeights<V, NV>(wv, wt + il * kStepFloats);
                  Step<V, NV, NP, S * L>(acc, wv, xt + il);
                }
              } else {
#pragma GCC unroll 1
                for (int il = 0; il < L; ++il) {
                  LoadStepWeights<V, NV>(wv, wt + il * kStepFloats);
                  Step<V, NV, NP, S * L>(acc, wv, xt + il);
                }
              }
            }
          }
        }
        const ptrdiff_t at = (ptrdiff_t(y) * g.columns + x0) * 4;
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
          const ptrdiff_t quads = ptrdiff_t(v) * G * g.outputQuad;
          if constexpr (kSilu) {
            // The output region holds the raw sums until the epilogue rewrites them; nothing else reads it.
#pragma GCC unroll 32
            for (int j = 0; j < NP; ++j) V::StoreQuads(out + quads + at + j * 4, g.outputQuad, acc[v][j]);
            FinishSiluTile<V, NP, E>(out + quads + at, g.outputQuad, g.bias + 4 * (oq + v * G),
                                     kResidual ? residual + quads + at : nullptr);
          } else {
            const T bias = V::Load(g.bias + 4 * (oq + v * G));  // 4G consecutive channels, plain
#pragma GCC unroll 32
            for (int j = 0; j < NP; ++j) {
              T sum = V::Add(bias, acc[v][j]);
              if constexpr (kResidual) sum = V::Add(sum, V::LoadQuads(residual + quads + at + j * 4, g.outputQuad));
              V::StoreQuads(out + quads + at + j * 4, g.outputQuad, sum);
            }
          }
        }
      }
    }
  }
}

// Runs the output quads from `first` on, NV vectors at a time as far as they go; returns the first quad left.
template <class V, int NV, int NP, int L, int K, int S, Epilogue E>
int32_t RunGemmFrom(const GemmLayer& g, int32_t first) {
  const int32_t step = V::kQuads * NV;
  const int32_t count = (g.outputQuads - first) / step * step;
  if (count == 0) return first;
  GemmLayer part = g;
  part.outputQuads = count;
  part.weights += first * g.weightQuad;
  part.bias += 4 * first;
  part.output += first * g.outputQuad;
  if (part.residual != nullptr) part.residual += first * g.outputQuad;
  RunGemm<V, NV, NP, L, K, S, E>(part);
  return first + count;
}

// The widest vector the output quads allow, with tiles as large as the registers hold. AVX-512 (32 vector
// registers): 24 pixels by one vector of four quads; a layer of 6 output quads (the stem, stage 1) runs its last
// two quads on 8-float vectors. AVX2 and SSE2 (16 registers): 6 pixels by two vectors, so that every broadcast input
// feeds two multiply-adds (there is no broadcast operand below AVX-512), and 12 pixels by one vector for the quads
// left over.
template <int L, int K, int S, Epilogue E>
void DispatchGemm(const GemmLayer& g) {
#if ORIENT_HAS_512
  const int32_t rest = RunGemmFrom<V16, 1, 24, L, K, S, E>(g, 0);
  RunGemmFrom<V8, 1, 24, L, K, S, E>(g, rest);
#elif ORIENT_HAS_256
  const int32_t rest = RunGemmFrom<V8, 2, 6, L, K, S, E>(g, 0);
  RunGemmFrom<V8, 1, 12, L, K, S, E>(g, rest);
#else
  const int32_t rest = RunGemmFrom<V4, 2, 6, L, K, S, E>(g, 0);
  RunGemmFrom<V4, 1, 12, L, K, S, E>(g, rest);
#endif
}

}  // namespace
}  // namespace ORIENT_ISA_NS
