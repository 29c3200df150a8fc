// Global average pooling. Compiled once per instruction-set path; the baseline pass also defines the named kernels,
// which run the member's row on the active path.
#include "orientation/kernels/avgpool.h"

#include <bit>

#include "orientation/kernels/isa_pass.h"

namespace ORIENT_ISA_NS {

// Each channel's sum is one chain of single-precision additions in pixel order, four channels (one quad) per
// 4-lane register; eight quads run side by side so the chains overlap. Every channel count here is a multiple of
// 32. No sum is spread over lanes: that would change the order of its additions.
void avgpool_run(const float* input, float* output, float* sums, int32_t channels, int32_t positions,
                 float multiplier) {
  constexpr int kQuadsAtOnce = 8;
  const int32_t quads = channels / 4;
  const ptrdiff_t quadFloats = ptrdiff_t(positions) * 4;
  for (int32_t q0 = 0; q0 < quads; q0 += kQuadsAtOnce) {
    __m128 acc[kQuadsAtOnce];
#pragma GCC unroll 8
    for (int i = 0; i < kQuadsAtOnce; ++i) acc[i] = V4::Zero();
    const float* base = input + q0 * quadFloats;
    for (int32_t p = 0; p < positions; ++p) {
#pragma GCC unroll 8
      for (int i = 0; i < kQuadsAtOnce; ++i) acc[i] = V4::Add(acc[i], V4::Load(base + i * quadFloats + p * 4));
    }
#pragma GCC unroll 8
    for (int i = 0; i < kQuadsAtOnce; ++i) V4::Store(sums + (q0 + i) * 4, acc[i]);
  }
  // Only now the output: it may lie inside the input, all of which has been read.
  const __m128 k = V4::Set1(multiplier);
  for (int32_t c = 0; c < channels; c += 4) V4::Store(output + c, V4::Mul(V4::Load(sums + c), k));
}

}  // namespace ORIENT_ISA_NS

#if ORIENT_ISA_BASELINE
namespace {
consteval bool MembersAreWhole() {
  for (const orient_avgpool_member& m : orient_avgpool_members) {
    if (m.channels % 32 != 0) return false;
  }
  return true;
}
static_assert(MembersAreWhole());
}  // namespace

#define ORIENT_AVGPOOL_DEFINE(name, ...)                                                                   \
  int name(const float* input, float* output, const float*, float* scratch) {                              \
    constexpr orient_avgpool_member kMember =                                                              \
        orient_avgpool_members[orient_member_index(orient_avgpool_members, #name)];                        \
    orient_active_kernels->avgpool(input, output, scratch + kMember.sums / 4, kMember.channels,            \
                                   kMember.size * kMember.size, std::bit_cast<float>(kMember.multiplier)); \
    return 0;                                                                                              \
  }
ORIENT_AVGPOOL_MEMBERS(ORIENT_AVGPOOL_DEFINE)
#endif
