// Vector layer of the classifier's kernels. Included only by the kernel sources, which are compiled once per
// instruction-set path (CMake passes ORIENT_ISA_AVX2 or ORIENT_ISA_AVX512 and the matching -m flags; neither gives
// the SSE2 baseline). Everything here has internal linkage inside the path's namespace, so no inline function
// compiled for a wider path can ever be picked by the linker for a narrower one.
//
// Three vector shapes of 4, 8 and 16 floats. The kernels use the lanes in groups of four (one channel quad):
// V::kQuads groups per vector. Every operation is the plain IEEE single-precision one, one rounding each; there is
// no fused multiply-add anywhere (the project builds with -ffp-contract=off and never asks for FMA).
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(ORIENT_ISA_AVX512)
#if !defined(__AVX512F__) || !defined(__AVX512VL__) || !defined(__AVX512DQ__) || !defined(__AVX512BW__)
#error "the AVX-512 pass needs -mavx512f -mavx512vl -mavx512dq -mavx512bw"
#endif
#define ORIENT_ISA_NS orient_avx512
#define ORIENT_HAS_256 1
#define ORIENT_HAS_512 1
#elif defined(ORIENT_ISA_AVX2)
#if !defined(__AVX2__)
#error "the AVX2 pass needs -mavx2"
#endif
#define ORIENT_ISA_NS orient_avx2
#define ORIENT_HAS_256 1
#define ORIENT_HAS_512 0
#else
#if defined(__AVX__)
#error "the baseline pass must run on every SSE2 processor"
#endif
#define ORIENT_ISA_NS orient_sse2
#define ORIENT_ISA_BASELINE 1
#define ORIENT_HAS_256 0
#define ORIENT_HAS_512 0
#endif

#ifdef __FAST_MATH__
#error "results are fixed to the bit by IEEE single-precision rounding: never build this with -ffast-math"
#endif

#define ORIENT_INLINE inline __attribute__((always_inline))

namespace ORIENT_ISA_NS {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// (float)exp((double)t), bit for bit what the C library gives, without calling it for almost every value.
//
// A double-precision approximation y of exp(t) with a relative error below 2.3e-13 lies within 2,100 units in the
// last place of the true value; the library's exp lies within one. Rounding to float drops the low 29 bits of the
// double, and two values less than kMidpointMargin apart round to the same float unless a float midpoint (low 29
// bits = 2^28) lies between them. So wherever y's low 29 bits are more than kMidpointMargin away from 2^28, y
// rounds exactly as the library's result would, and only the other lanes (about one in 65,000) call exp itself.
// So do arguments outside [-87, 708], where the float result is subnormal or the double approximation itself would
// leave the normal range, and NaN. (Past 88.72 the float result is infinite; the midpoint test still decides it,
// since the float overflow threshold is a float midpoint too.) The test of this rule compares it with exp over
// many millions of arguments in every tree.
//
// The approximation: t = (N m + j) ln2 / N + r with |r| <= ln2 / 2N, so exp(t) = 2^m x 2^(j/N) x exp(r); 2^(j/N)
// is a correctly rounded table entry held in registers, 2^m is added to its exponent, and exp(r) is a Taylor
// polynomial whose degree the reduced range lets shrink. kLn2Hi / N keeps k x kLn2Hi / N exact, since N is a
// power of two. The truncation, relative, in units in the last place of the result at most:
//   SSE2     N = 1,  degree 10: 2.3e-13, about 2,070 (no table)
//   AVX2     N = 8,  degree 6:  5.7e-14, about 510 (the table's even entries, in two registers)
//   AVX-512  N = 16, degree 5:  1.5e-13, about 1,330
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kShifter = 6755399441055744.0;        // 1.5 x 2^52: adding it rounds to an integer
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 32 significant bits: k x kLn2Hi is exact for |k| < 2^20
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // ln 2 - kLn2Hi
constexpr float kFastLow = -87.0f;                     // exp(-87) is still a normal float
constexpr float kFastHigh = 708.0f;                    // exp(708) and its approximation are normal doubles
constexpr int32_t kMidpointMargin = 1 << 12;           // units in the last place of the double
constexpr double kTaylor[11] = {1.0,         1.0,          1.0 / 2.0,     1.0 / 6.0,      1.0 / 24.0,     1.0 / 120.0,
                                1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0};
// 2^(j/16), j = 0..15.
constexpr double kExp2Sixteenths[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
    0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0};

ORIENT_INLINE float ExpToFloatScalar(float t) { return float(std::exp(double(t))); }

// Double-precision vectors of the approximation. ScaledEntry(z): 2^m x 2^(j/N) from z = t N / ln2 + kShifter,
// whose low mantissa bits hold N m + j in two's complement; m, shifted into the exponent field, is added to the
// entry's bits. NearMidpoint: one bit per lane, its low 29 bits within the margin of 2^28.
struct D2 {
  using T = __m128d;
  static constexpr int kTableBits = 0;
  static constexpr int kDegree = 10;
  static ORIENT_INLINE T Set1(double v) { return _mm_set1_pd(v); }
  static ORIENT_INLINE T Add(T a, T b) { return _mm_add_pd(a, b); }
  static ORIENT_INLINE T Sub(T a, T b) { return _mm_sub_pd(a, b); }
  static ORIENT_INLINE T Mul(T a, T b) { return _mm_mul_pd(a, b); }
  static ORIENT_INLINE T ScaledEntry(T z) {
    const __m128i bits = _mm_slli_epi64(_mm_castpd_si128(z), 52);
    return _mm_castsi128_pd(_mm_add_epi64(bits, _mm_castpd_si128(_mm_set1_pd(1.0))));
  }
  // Only the low dword of each lane is looked at.
  static ORIENT_INLINE unsigned NearMidpoint(T y) {
    const __m128i low = _mm_and_si128(_mm_castpd_si128(y), _mm_set1_epi32(0x1FFFFFFF));
    const __m128i d = _mm_sub_epi32(low, _mm_set1_epi32(0x10000000 - kMidpointMargin));
    const __m128i near = _mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-1)),
                                       _mm_cmplt_epi32(d, _mm_set1_epi32(2 * kMidpointMargin + 1)));
    const unsigned m = unsigned(_mm_movemask_ps(_mm_castsi128_ps(near)));
    return (m & 1u) | ((m >> 1) & 2u);
  }
};

#if ORIENT_HAS_256 && !ORIENT_HAS_512
struct D4 {
  using T = __m256d;
  static constexpr int kTableBits = 3;
  static constexpr int kDegree = 6;
  static ORIENT_INLINE T Set1(double v) { return _mm256_set1_pd(v); }
  static ORIENT_INLINE T Add(T a, T b) { return _mm256_add_pd(a, b); }
  static ORIENT_INLINE T Sub(T a, T b) { return _mm256_sub_pd(a, b); }
  static ORIENT_INLINE T Mul(T a, T b) { return _mm256_mul_pd(a, b); }
  // AVX2 permutes dwords, not doubles, by a vector of indices: each entry moves as its two dwords, 2j and 2j + 1
  // (the permute reads their low three bits, so j's low two), one permute per register of four entries, and a
  // blend on j's bit 2 picks between the two. (A gather would shorten the polynomial further, but many
  // processors of this path run gathers slowly.)
  static ORIENT_INLINE T ScaledEntry(T z) {
    const __m256i bits = _mm256_castpd_si256(z);
    const __m256i dwords = _mm256_add_epi32(_mm256_slli_epi32(_mm256_shuffle_epi32(bits, 0xA0), 1),
                                            _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1));
    const T lowEntries = _mm256_setr_pd(kExp2Sixteenths[0], kExp2Sixteenths[2], kExp2Sixteenths[4], kExp2Sixteenths[6]);
    const T highEntries =
        _mm256_setr_pd(kExp2Sixteenths[8], kExp2Sixteenths[10], kExp2Sixteenths[12], kExp2Sixteenths[14]);
    const __m256 low = _mm256_permutevar8x32_ps(_mm256_castpd_ps(lowEntries), dwords);
    const __m256 high = _mm256_permutevar8x32_ps(_mm256_castpd_ps(highEntries), dwords);
    const T entry = _mm256_blendv_pd(_mm256_castps_pd(low), _mm256_castps_pd(high),
                                     _mm256_castsi256_pd(_mm256_slli_epi64(bits, 61)));  // j's bit 2 as the sign
    const __m256i scale = _mm256_slli_epi64(_mm256_srli_epi64(bits, kTableBits), 52);
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(entry), scale));
  }
  // The lanes of lo, then those of hi: the eight low dwords gathered into one vector, "within the margin" as one
  // unsigned comparison.
  static ORIENT_INLINE unsigned NearMidpoint(T lo, T hi) {
    const __m256 pairs = _mm256_shuffle_ps(_mm256_castpd_ps(lo), _mm256_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
    const __m256i low = _mm256_permute4x64_epi64(_mm256_castps_si256(pairs), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i d = _mm256_sub_epi32(_mm256_and_si256(low, _mm256_set1_epi32(0x1FFFFFFF)),
                                       _mm256_set1_epi32(0x10000000 - kMidpointMargin));
    const __m256i near = _mm256_cmpeq_epi32(_mm256_min_epu32(d, _mm256_set1_epi32(2 * kMidpointMargin)), d);
    return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(near)));
  }
};
#endif

#if ORIENT_HAS_512
struct D8 {
  using T = __m512d;
  static constexpr int kTableBits = 4;
  static constexpr int kDegree = 5;
  static ORIENT_INLINE T Set1(double v) { return _mm512_set1_pd(v); }
  static ORIENT_INLINE T Add(T a, T b) { return _mm512_add_pd(a, b); }
  static ORIENT_INLINE T Sub(T a, T b) { return _mm512_sub_pd(a, b); }
  static ORIENT_INLINE T Mul(T a, T b) { return _mm512_mul_pd(a, b); }
  // The permute reads j from the low four bits of each lane.
  static ORIENT_INLINE T ScaledEntry(T z) {
    const __m512i bits = _mm512_castpd_si512(z);
    const T entry =
        _mm512_permutex2var_pd(_mm512_loadu_pd(kExp2Sixteenths), bits, _mm512_loadu_pd(kExp2Sixteenths + 8));
    const __m512i scale = _mm512_slli_epi64(_mm512_srli_epi64(bits, kTableBits), 52);
    return _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(entry), scale));
  }
  static ORIENT_INLINE unsigned NearMidpoint(T y) {
    const __m512i low = _mm512_and_si512(_mm512_castpd_si512(y), _mm512_set1_epi64(0x1FFFFFFF));
    const __m512i d = _mm512_sub_epi64(low, _mm512_set1_epi64(0x10000000 - kMidpointMargin));
    return unsigned(_mm512_cmplt_epu64_mask(d, _mm512_set1_epi64(2 * kMidpointMargin + 1)));
  }
};
#endif

// exp(x), valid where the result is a normal double.
template <class D>
ORIENT_INLINE typename D::T ExpApprox(typename D::T x) {
  using T = typename D::T;
  constexpr double kN = double(1 << D::kTableBits);
  const T z = D::Add(D::Mul(x, D::Set1(kN * kInvLn2)), D::Set1(kShifter));
  const T k = D::Sub(z, D::Set1(kShifter));  // N m + j, an integer
  const T r = D::Sub(D::Sub(x, D::Mul(k, D::Set1(kLn2Hi / kN))), D::Mul(k, D::Set1(kLn2Lo / kN)));
  T p = D::Set1(kTaylor[D::kDegree]);
#pragma GCC unroll 10
  for (int i = D::kDegree - 1; i >= 0; --i) p = D::Add(D::Mul(p, r), D::Set1(kTaylor[i]));
  return D::Mul(p, D::ScaledEntry(z));
}

// ---------------------------------------------------------------------------------------------------------------
// Single-precision vectors. Lane groups of four: V::kQuads groups per vector.

struct V4 {
  using T = __m128;
  static constexpr int kQuads = 1;
  static ORIENT_INLINE T Zero() { return _mm_setzero_ps(); }
  static ORIENT_INLINE T Set1(float v) { return _mm_set1_ps(v); }
  static ORIENT_INLINE T Add(T a, T b) { return _mm_add_ps(a, b); }
  static ORIENT_INLINE T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  static ORIENT_INLINE T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static ORIENT_INLINE T Div(T a, T b) { return _mm_div_ps(a, b); }
  static ORIENT_INLINE T Max(T a, T b) { return _mm_max_ps(a, b); }  // b where either is NaN
  static ORIENT_INLINE T Load(const float* p) { return _mm_loadu_ps(p); }
  static ORIENT_INLINE void Store(float* p, T v) { _mm_storeu_ps(p, v); }
  static ORIENT_INLINE T Broadcast(const float* p) { return _mm_set1_ps(*p); }
  // kQuads groups of four floats, `stride` floats apart.
  static ORIENT_INLINE T LoadQuads(const float* p, ptrdiff_t) { return _mm_loadu_ps(p); }
  static ORIENT_INLINE void StoreQuads(float* p, ptrdiff_t, T v) { _mm_storeu_ps(p, v); }
  // The four floats at p in every group.
  static ORIENT_INLINE T BroadcastQuad(const float* p) { return _mm_loadu_ps(p); }
  // Groups 0, 2, 4, ... of the floats at p (every other pixel of a channel-quad row).
  static ORIENT_INLINE T LoadEveryOtherQuad(const float* p) { return _mm_loadu_ps(p); }

  static ORIENT_INLINE float Lane(T v, unsigned i) {
    switch (i) {
      case 0:
        return _mm_cvtss_f32(v);
      case 1:
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
      case 2:
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 2));
      default:
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 3));
    }
  }
  static ORIENT_INLINE T WithLane(T v, unsigned i, float x) {
    const T mask = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(int(i))));
    return _mm_or_ps(_mm_andnot_ps(mask, v), _mm_and_ps(mask, _mm_set1_ps(x)));
  }
  static ORIENT_INLINE unsigned FastLanes(T t) {
    return unsigned(_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(t, Set1(kFastLow)), _mm_cmple_ps(t, Set1(kFastHigh)))));
  }
  static ORIENT_INLINE T ExpToFloat(T t, unsigned* slow) {
    const __m128d lo = ExpApprox<D2>(_mm_cvtps_pd(t));
    const __m128d hi = ExpApprox<D2>(_mm_cvtps_pd(_mm_movehl_ps(t, t)));
    *slow = (~FastLanes(t) & 0xFu) | D2::NearMidpoint(lo) | (D2::NearMidpoint(hi) << 2);
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  }
};

#if ORIENT_HAS_256
struct V8 {
  using T = __m256;
  static constexpr int kQuads = 2;
  static ORIENT_INLINE T Zero() { return _mm256_setzero_ps(); }
  static ORIENT_INLINE T Set1(float v) { return _mm256_set1_ps(v); }
  static ORIENT_INLINE T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static ORIENT_INLINE T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static ORIENT_INLINE T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static ORIENT_INLINE T Div(T a, T b) { return _mm256_div_ps(a, b); }
  static ORIENT_INLINE T Max(T a, T b) { return _mm256_max_ps(a, b); }  // b where either is NaN
  static ORIENT_INLINE T Load(const float* p) { return _mm256_loadu_ps(p); }
  static ORIENT_INLINE void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static ORIENT_INLINE T Broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static ORIENT_INLINE T LoadQuads(const float* p, ptrdiff_t stride) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + stride), 1);
  }
  static ORIENT_INLINE void StoreQuads(float* p, ptrdiff_t stride, T v) {
    _mm_storeu_ps(p, _mm256_castps256_ps128(v));
    _mm_storeu_ps(p + stride, _mm256_extractf128_ps(v, 1));
  }
  static ORIENT_INLINE T BroadcastQuad(const float* p) {
    return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p));
  }
  static ORIENT_INLINE T LoadEveryOtherQuad(const float* p) { return LoadQuads(p, 8); }

  static ORIENT_INLINE float Lane(T v, unsigned i) {
    return _mm256_cvtss_f32(_mm256_permutevar8x32_ps(v, _mm256_set1_epi32(int(i))));
  }
  static ORIENT_INLINE T WithLane(T v, unsigned i, float x) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const T mask = _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(int(i))));
    return _mm256_blendv_ps(v, _mm256_set1_ps(x), mask);
  }
  static ORIENT_INLINE unsigned FastLanes(T t) {
    const T inside =
        _mm256_and_ps(_mm256_cmp_ps(t, Set1(kFastLow), _CMP_GE_OQ), _mm256_cmp_ps(t, Set1(kFastHigh), _CMP_LE_OQ));
    return unsigned(_mm256_movemask_ps(inside));
  }
  static ORIENT_INLINE T ExpToFloat(T t, unsigned* slow) {
#if ORIENT_HAS_512
    const __m512d y = ExpApprox<D8>(_mm512_cvtps_pd(t));
    *slow = (~FastLanes(t) & 0xFFu) | (D8::NearMidpoint(y) & 0xFFu);
    return _mm512_cvtpd_ps(y);
#else
    const __m256d lo = ExpApprox<D4>(_mm256_cvtps_pd(_mm256_castps256_ps128(t)));
    const __m256d hi = ExpApprox<D4>(_mm256_cvtps_pd(_mm256_extractf128_ps(t, 1)));
    *slow = (~FastLanes(t) & 0xFFu) | D4::NearMidpoint(lo, hi);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
#endif
  }
};
#endif

#if ORIENT_HAS_512
struct V16 {
  using T = __m512;
  static constexpr int kQuads = 4;
  static ORIENT_INLINE T Zero() { return _mm512_setzero_ps(); }
  static ORIENT_INLINE T Set1(float v) { return _mm512_set1_ps(v); }
  static ORIENT_INLINE T Add(T a, T b) { return _mm512_add_ps(a, b); }
  static ORIENT_INLINE T Sub(T a, T b) { return _mm512_sub_ps(a, b); }
  static ORIENT_INLINE T Mul(T a, T b) { return _mm512_mul_ps(a, b); }
  static ORIENT_INLINE T Div(T a, T b) { return _mm512_div_ps(a, b); }
  static ORIENT_INLINE T Max(T a, T b) { return _mm512_max_ps(a, b); }  // b where either is NaN
  static ORIENT_INLINE T Load(const float* p) { return _mm512_loadu_ps(p); }
  static ORIENT_INLINE void Store(float* p, T v) { _mm512_storeu_ps(p, v); }
  static ORIENT_INLINE T Broadcast(const float* p) { return _mm512_set1_ps(*p); }
  static ORIENT_INLINE T LoadQuads(const float* p, ptrdiff_t stride) {
    T v = _mm512_castps128_ps512(_mm_loadu_ps(p));
    v = _mm512_insertf32x4(v, _mm_loadu_ps(p + stride), 1);
    v = _mm512_insertf32x4(v, _mm_loadu_ps(p + 2 * stride), 2);
    return _mm512_insertf32x4(v, _mm_loadu_ps(p + 3 * stride), 3);
  }
  static ORIENT_INLINE void StoreQuads(float* p, ptrdiff_t stride, T v) {
    _mm_storeu_ps(p, _mm512_castps512_ps128(v));
    _mm_storeu_ps(p + stride, _mm512_extractf32x4_ps(v, 1));
    _mm_storeu_ps(p + 2 * stride, _mm512_extractf32x4_ps(v, 2));
    _mm_storeu_ps(p + 3 * stride, _mm512_extractf32x4_ps(v, 3));
  }
  static ORIENT_INLINE T BroadcastQuad(const float* p) { return _mm512_broadcast_f32x4(_mm_loadu_ps(p)); }
  static ORIENT_INLINE T LoadEveryOtherQuad(const float* p) {
    const __m512i pick = _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    return _mm512_permutex2var_ps(_mm512_loadu_ps(p), pick, _mm512_loadu_ps(p + 16));
  }

  static ORIENT_INLINE float Lane(T v, unsigned i) {
    return _mm_cvtss_f32(_mm512_castps512_ps128(_mm512_permutexvar_ps(_mm512_set1_epi32(int(i)), v)));
  }
  static ORIENT_INLINE T WithLane(T v, unsigned i, float x) {
    return _mm512_mask_mov_ps(v, __mmask16(1u << i), _mm512_set1_ps(x));
  }
  static ORIENT_INLINE unsigned FastLanes(T t) {
    return unsigned(_mm512_cmp_ps_mask(t, Set1(kFastLow), _CMP_GE_OQ) &
                    _mm512_cmp_ps_mask(t, Set1(kFastHigh), _CMP_LE_OQ));
  }
  static ORIENT_INLINE T ExpToFloat(T t, unsigned* slow) {
    const __m512d lo = ExpApprox<D8>(_mm512_cvtps_pd(_mm512_castps512_ps256(t)));
    const __m512d hi = ExpApprox<D8>(_mm512_cvtps_pd(_mm512_extractf32x8_ps(t, 1)));
    *slow = (~FastLanes(t) & 0xFFFFu) | D8::NearMidpoint(lo) | (D8::NearMidpoint(hi) << 8);
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi), 1);
  }
};
#endif

// The lanes the approximation could not settle go to the library, one by one (rare).
template <class V>
__attribute__((noinline, cold)) typename V::T ExpSlowLanes(typename V::T t, typename V::T f, unsigned slow) {
  while (slow != 0) {
    const unsigned i = unsigned(__builtin_ctz(slow));
    slow &= slow - 1;
    f = V::WithLane(f, i, ExpToFloatScalar(V::Lane(t, i)));
  }
  return f;
}

// (float)exp((double)t) in every lane.
template <class V>
ORIENT_INLINE typename V::T ExpToFloat(typename V::T t) {
  unsigned slow = 0;
  const typename V::T f = V::ExpToFloat(t, &slow);
  if (__builtin_expect(slow != 0, 0)) return ExpSlowLanes<V>(t, f, slow);
  return f;
}

// sigmoid(v) = 1 / ((float)exp((double)(0 - v)) + 1), every step but the exp in single precision.
//
// Below t = -17 the exponential is less than half a unit in the last place of 1.0, so f + 1 rounds to exactly 1
// whatever f is: such arguments are raised to -17 (same result) and stay on the fast path instead of falling back
// as subnormal results. The maximum takes its second operand when either is NaN, so NaN still reaches exp.
constexpr float kSigmoidFloor = -17.0f;

template <class V>
ORIENT_INLINE typename V::T Sigmoid(typename V::T v) {
  const typename V::T one = V::Set1(1.0f);
  const typename V::T t = V::Max(V::Set1(kSigmoidFloor), V::Sub(V::Zero(), v));
  return V::Div(one, V::Add(ExpToFloat<V>(t), one));
}

// SiLU(v) = sigmoid(v) x v.
template <class V>
ORIENT_INLINE typename V::T Silu(typename V::T v) {
  return V::Mul(Sigmoid<V>(v), v);
}

}  // namespace
}  // namespace ORIENT_ISA_NS
