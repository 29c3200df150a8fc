// Double-precision vectors of GCC's vector extension and the widest of them this processor and system run, for the
// detector's blocked sums (the autocorrelation, the template scorer). Every width multiplies and adds separately
// (the project compiles without contraction into fused multiply-add) and each sum keeps its own order, so all widths
// give the same results; a wider one only does more at a time. Private to frame_detection.
#pragma once

namespace FrameDetect::VectorWidthInternal {

typedef double DoublePair __attribute__((vector_size(16)));   // SSE2
typedef double DoubleQuad __attribute__((vector_size(32)));   // AVX
typedef double DoubleOctet __attribute__((vector_size(64)));  // AVX-512

enum class Width { kSse2 = 0, kAvx = 1, kAvx512 = 2 };

// The widest vectors the processor runs with the system's support (an older system does not save the wider
// registers), no wider than the limit.
Width Widest();
// Lowers the widest width used from now on (kAvx512 lifts the limit): lets the tests run every width on one machine.
void Limit(Width widest);

// Of the three forms of one computation, the one for the widest vectors now in use.
template <class Form>
Form ForWidest(const Form& plain, const Form& avx, const Form& avx512) {
  switch (Widest()) {
    case Width::kAvx512:
      return avx512;
    case Width::kAvx:
      return avx;
    default:
      return plain;
  }
}

}  // namespace FrameDetect::VectorWidthInternal
