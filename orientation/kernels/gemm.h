// The register tile shared by every convolution that sums over input channels: the stem, the dense 3x3
// convolutions, the pointwise expansions, the head and the projections. Included only by sources compiled once
// per instruction-set path.
//
// A tile is NP output pixels of one output row by V::kQuads output quads. Each pixel's quads live in one vector
// register for the whole sum: for every input step the weights of the step's input lane for those output quads
// are loaded once and multiplied by the pixel's broadcast input value, then added, so each vector lane is one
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

// One input step: every pixel's sum takes its product with the step's weights, pixel j's input `pitch` floats
// after pixel j - 1's.
template <class V, int NP, int pitch>
ORIENT_INLINE void Step(typename V::T (&acc)[NP], typename V::T w, const float* x) {
#pragma GCC unroll 32
  for (int j = 0; j < NP; ++j) acc[j] = V::Add(V::Mul(w, V::Broadcast(x + j * pitch)), acc[j]);
}

// L input lanes per step (4, or the stem's 3 interleaved channels), K x K taps, stride S. The 3x3 layers keep their
// tap and lane loops rolled: unrolled, the compiler keeps input values of neighbouring taps in registers for reuse
// and spills accumulators to make room, which costs far more than the loop counters. The pointwise layers load the
// four lanes' weights at once.
template <class V, int NP, int L, int K, int S, Epilogue E>
void RunGemm(const GemmLayer& g) {
  using T = typename V::T;
  constexpr int G = V::kQuads;
  constexpr bool kSilu = E == Epilogue::Silu || E == Epilogue::SiluResidual;
  constexpr bool kResidual = E == Epilogue::SiluResidual || E == Epilogue::BiasResidual;
  for (int32_t oq = 0; oq < g.outputQuads; oq += G) {
    const float* w = g.weights + oq * g.weightQuad;
    float* out = g.output + oq * g.outputQuad;
    const float* residual = kResidual ? g.residual + oq * g.outputQuad : nullptr;
    for (int32_t y = 0; y < g.rows; ++y) {
      for (int32_t x0 = 0; x0 < g.columns; x0 += NP) {
        const float* in = g.input + ptrdiff_t(S * y) * g.inputRow + ptrdiff_t(S * x0) * L;
        T acc[NP];
#pragma GCC unroll 32
        for (int j = 0; j < NP; ++j) acc[j] = V::Zero();
        for (int32_t cq = 0; cq < g.inputQuads; ++cq) {
          const float* xq = in + cq * g.inputQuad;
          const float* wq = w + cq * (K * K * L * 4);
#pragma GCC unroll 1
          for (int ky = 0; ky < K; ++ky) {
#pragma GCC unroll 1
            for (int kx = 0; kx < K; ++kx) {
              const float* xt = xq + ky * g.inputRow + kx * L;
              const float* wt = wq + (ky * K + kx) * L * 4;
              if constexpr (K == 1) {
#pragma GCC unroll 4
                for (int il = 0; il < L; ++il) {
                  Step<V, NP, S * L>(acc, V::LoadQuads(wt + 4 * il, g.weightQuad), xt + il);
                }
              } else {
#pragma GCC unroll 1
                for (int il = 0; il < L; ++il) {
                  Step<V, NP, S * L>(acc, V::LoadQuads(wt + 4 * il, g.weightQuad), xt + il);
                }
              }
            }
          }
        }
        const ptrdiff_t at = (ptrdiff_t(y) * g.columns + x0) * 4;
        if constexpr (kSilu) {
          // The output region holds the raw sums until the epilogue rewrites them; nothing else reads it.
#pragma GCC unroll 32
          for (int j = 0; j < NP; ++j) V::StoreQuads(out + at + j * 4, g.outputQuad, acc[j]);
          FinishSiluTile<V, NP, E>(out + at, g.outputQuad, g.bias + 4 * oq, kResidual ? residual + at : nullptr);
        } else {
          const T bias = V::Load(g.bias + 4 * oq);  // 4G consecutive channels, plain
#pragma GCC unroll 32
          for (int j = 0; j < NP; ++j) {
            T v = V::Add(bias, acc[j]);
            if constexpr (kResidual) v = V::Add(v, V::LoadQuads(residual + at + j * 4, g.outputQuad));
            V::StoreQuads(out + at + j * 4, g.outputQuad, v);
          }
        }
      }
    }
  }
}

// The widest vector the output quads allow, with as many pixels per tile as its registers hold (AVX-512 has 32
// vector registers, the others 16). With AVX-512 a layer of 6 output quads (the stem, stage 1) runs its first four
// quads on 16-float vectors and the last two on 8-float ones.
template <int L, int K, int S, Epilogue E>
void DispatchGemm(const GemmLayer& g) {
#if ORIENT_HAS_512
  const int32_t wide = g.outputQuads / 4 * 4;
  if (wide > 0) {
    GemmLayer part = g;
    part.outputQuads = wide;
    RunGemm<V16, 24, L, K, S, E>(part);
  }
  if (wide < g.outputQuads) {
    GemmLayer rest = g;
    rest.outputQuads = g.outputQuads - wide;
    rest.weights += wide * g.weightQuad;
    rest.bias += 4 * wide;
    rest.output += wide * g.outputQuad;
    if (rest.residual != nullptr) rest.residual += wide * g.outputQuad;
    RunGemm<V8, 24, L, K, S, E>(rest);
  }
#elif ORIENT_HAS_256
  RunGemm<V8, 12, L, K, S, E>(g);
#else
  RunGemm<V4, 12, L, K, S, E>(g);
#endif
}

}  // namespace
}  // namespace ORIENT_ISA_NS
