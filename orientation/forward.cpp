/*
 * Builds the orientation network's forward pass at compile time as a fixed table of steps, then
 * runs it over a scratch arena. Builder records each kernel call with its byte offsets into
 * scratch and numbers the steps as it goes. BuildSchedule lays out the stem, the fused and
 * inverted-bottleneck blocks and the head, and orient_schedule holds the result. orient_forward
 * places the planar input, interleaved, at orient_input_offset; orient_run_step then runs each
 * entry in order. Because scratch offsets are reused across blocks, a buffer survives only until a
 * later entry writes its offset, so reordering entries can overwrite data that is still needed.
 */
#include "orientation/forward.h"

#include <array>
#include <bit>
#include <type_traits>

#include "orientation/kernels/avgpool.h"
#include "orientation/kernels/conv3x3.h"
#include "orientation/kernels/dwconv3x3.h"
#include "orientation/kernels/fc.h"
#include "orientation/kernels/isa_kernels.h"
#include "orientation/kernels/pw_expand.h"
#include "orientation/kernels/se_fold.h"
#include "orientation/pw_project.h"
#include "orientation/squeeze_excite.h"

namespace {

// Arena positions of one inverted-bottleneck block (byte offsets): x the block input, e the expansion output, d the
// depthwise output, the pooled vector, h the squeeze output, the folded expand weights, the gate, the folded
// projection weights, y the block output.
struct InvertedPlan {
  // Filled positionally by the nine-value braces in BuildSchedule, so those lists must follow this
  // field order.
  uint32_t x, e, d, pooled, h, wse, gate, wp, y;
};

// Accumulates the schedule in a fixed array during constant evaluation. Next and Inline each claim
// the next slot, and step_ gives kernel steps consecutive numbers.
class Builder {
 public:
  // The overload is picked by the kernel pointer's type. Each variant stores its input offsets
  // first and its output offset last, and orient_run_step hands args to the kernel in that order.
  constexpr void Call(const char* name, orient_kernel4 kernel, uint32_t in, uint32_t out) {
    orient_step& s = Next(name);
    s.kernel4 = kernel;
    s.args[0] = in;
    s.args[1] = out;
    s.arg_count = 2;
  }
  constexpr void Call(const char* name, orient_kernel5 kernel, uint32_t in1, uint32_t in2, uint32_t out) {
    orient_step& s = Next(name);
    s.kernel5 = kernel;
    s.args[0] = in1;
    s.args[1] = in2;
    s.args[2] = out;
    s.arg_count = 3;
  }
  constexpr void Call(const char* name, orient_kernel6 kernel, uint32_t in1, uint32_t in2, uint32_t in3, uint32_t out) {
    orient_step& s = Next(name);
    s.kernel6 = kernel;
    s.args[0] = in1;
    s.args[1] = in2;
    s.args[2] = in3;
    s.args[3] = out;
    s.arg_count = 4;
  }
  // Stores 0 as the output offset. The flag makes orient_run_step pass the caller's logits instead
  // of a scratch address, so this step's result never lands in the arena.
  constexpr void Classifier(const char* name, orient_kernel4 kernel, uint32_t in) {
    Call(name, kernel, in, 0);
    steps_[count_ - 1].to_logits = true;
  }
  // A piece of the inline squeeze-excite: it shares the number of the step it belongs to.
  constexpr void Inline(orient_step_kind kind, const char* name, int32_t step, uint32_t in, uint32_t out) {
    // Unlike Next, this leaves step_ alone and takes its number from the caller, so a later kernel
    // step can carry the same number. Its kernel pointers stay null, and kind routes it to the
    // switch in orient_run_step.
    orient_step& s = steps_[count_++];
    s = orient_step{};
    s.step = step;
    s.kind = kind;
    s.name = name;
    s.args[0] = in;
    s.args[1] = out;
    s.arg_count = 2;
  }
  // Sets step_ one below the wanted number, because Next increments before numbering: SkipTo(23)
  // makes the next Call step 23.
  constexpr void SkipTo(int32_t step) { step_ = step - 1; }

  // Stages 2 and 3: the 3x3 expansion into e, then the projection back to the block width (with the block input
  // added back from block 2 on).
  template <class Project>
  constexpr void Fused(const char* convName, orient_kernel4 conv, const char* projectName, Project project, uint32_t x,
                       uint32_t e, uint32_t y) {
    // When the projection is an orient_kernel5, the block input x is passed as a second input;
    // otherwise the projection reads only e.
    Call(convName, conv, x, e);
    if constexpr (std::is_same_v<Project, orient_kernel5>) {
      Call(projectName, project, e, x, y);
    } else {
      Call(projectName, project, e, y);
    }
  }

  // Stages 4 to 6: expansion, depthwise, pooling, squeeze reduce, SiLU fold, squeeze expand, gate fold, projection
  // (with the block input added back from block 2 on).
  template <class Project>
  constexpr void Inverted(const char* en, orient_kernel4 expand, const char* dn, orient_kernel4 dw, const char* pn,
                          orient_kernel4 pool, const char* rn, orient_kernel4 reduce, const char* sn,
                          orient_kernel4 foldSilu, const char* xn, orient_kernel5 seExpand, const char* gn,
                          orient_kernel4 foldGate, const char* projectName, Project project, InvertedPlan p) {
    // Each call reads what an earlier one wrote. seExpand reads both h and the folded weights wse,
    // so foldSilu has to run first. Where e and d share an offset, as in stages 4 and 5, the
    // depthwise output is written over the expansion.
    Call(en, expand, p.x, p.e);
    Call(dn, dw, p.e, p.d);
    Call(pn, pool, p.d, p.pooled);
    Call(rn, reduce, p.pooled, p.h);
    Call(sn, foldSilu, p.h, p.wse);
    Call(xn, seExpand, p.h, p.wse, p.gate);
    Call(gn, foldGate, p.gate, p.wp);
    // A six-argument projection also receives x, the block input, as its third input; a
    // five-argument one gets only the depthwise output and the folded weights.
    if constexpr (std::is_same_v<Project, orient_kernel6>) {
      Call(projectName, project, p.d, p.wp, p.x, p.y);
    } else {
      Call(projectName, project, p.d, p.wp, p.y);
    }
  }

  constexpr size_t count() const { return count_; }
  constexpr const std::array<orient_step, orient_schedule_length>& steps() const { return steps_; }

 private:
  // Value-initializes the slot, so the kernel pointers the caller does not set are null.
  // orient_run_step relies on this to choose among kernel4, kernel5 and kernel6.
  constexpr orient_step& Next(const char* name) {
    orient_step& s = steps_[count_++];
    s = orient_step{};
    // Pre-increment: step_ starts at 0, so the first step is numbered 1.
    s.step = ++step_;
    s.kind = orient_step_kind::kernel;
    s.name = name;
    return s;
  }

  std::array<orient_step, orient_schedule_length> steps_{};
  size_t count_ = 0;
  int32_t step_ = 0;
};

// Expands one kernel into its name as a string followed by its address, filling both the name and
// kernel parameters of Call, Fused and Inverted.
#define K(kernel) #kernel, &kernel

// Each line lays out a block by scratch byte offsets, and a block's output offset is the next
// block's input. For example, stage 2 block 1 writes 0xA32300 and block 2 reads it. Step numbers
// run from 1 to 261: three stem and stage 1 steps, eight fused blocks of two, six numbers for
// stage 4 block 1, twenty-nine inverted blocks of eight, and four head steps.
constexpr std::array<orient_step, orient_schedule_length> BuildSchedule() {
  Builder b;
  // The stem reads the interleaved input that orient_place_input wrote at orient_input_offset.
  b.Call(K(conv3x3_s2_3to24_stem), orient_input_offset, 0x6D2180);
  b.Call(K(conv3x3_24to24_res_stage1_b1), 0x6D2180, 0x372180);
  // Block 2 writes back to the stem's output offset, which block 1 has already read.
  b.Call(K(conv3x3_24to24_res_stage1_b2), 0x372180, 0x6D2180);
  b.Fused(K(conv3x3_s2_24to96_stage2_b1), K(pw_project_96to48_stage2_b1), 0x6D2180, 0x369060, 0xA32300);
  b.Fused(K(conv3x3_48to192_stage2_b2), K(pw_project_192to48_res_stage2_b2), 0xA32300, 0x0, 0x882300);
  b.Fused(K(conv3x3_48to192_stage2_b3), K(pw_project_192to48_res_stage2_b3), 0x882300, 0x0, 0xA32300);
  b.Fused(K(conv3x3_48to192_stage2_b4), K(pw_project_192to48_res_stage2_b4), 0xA32300, 0x0, 0xBE2300);
  b.Fused(K(conv3x3_s2_48to192_stage3_b1), K(pw_project_192to64_stage3_b1), 0xBE2300, 0x1B90C0, 0x3FC400);
  b.Fused(K(conv3x3_64to256_stage3_b2), K(pw_project_256to64_res_stage3_b2), 0x3FC400, 0x0, 0x36C400);
  b.Fused(K(conv3x3_64to256_stage3_b3), K(pw_project_256to64_res_stage3_b3), 0x36C400, 0x0, 0x2DC400);
  b.Fused(K(conv3x3_64to256_stage3_b4), K(pw_project_256to64_res_stage3_b4), 0x2DC400, 0x0, 0x498400);

  // Stage 4 block 1: its squeeze-excite pooling and folds are done here, in the same arithmetic as the kernels.
  b.Call(K(pw_expand_64to256_stage4_b1), 0x498400, 0x258400);
  // Input and output share 0x258400, so the depthwise result is written over the expansion.
  b.Call(K(dwconv3x3_s2_256_stage4_b1), 0x258400, 0x258400);
  // This inline piece takes number 22 without advancing step_. It reads the depthwise output and
  // writes the pooled vector, using the active avgpool and the buffer at kStage4b1Sums.
  b.Inline(orient_step_kind::pool, "pool_stage4_b1", 22, 0x258400, 0x2E8400);
  // Keeps se_reduce at 23, past the 22 the pool piece took.
  b.SkipTo(23);
  b.Call(K(se_reduce_256to16_stage4_b1), 0x2E8400, 0x3FA400);
  // fold_silu takes number 24, which the se_expand Call below also receives. It reads the squeeze
  // output and writes the folded weights over the pooled vector's offset, which se_reduce has
  // already consumed.
  b.Inline(orient_step_kind::fold_silu, "fold_silu_stage4_b1", 24, 0x3FA400, 0x2E8400);
  b.Call(K(se_expand_16to256_stage4_b1), 0x3FA400, 0x2E8400, 0x3FA000);
  // fold_gate shares 25 with the projection below, which reads the folded weights it writes at
  // 0x3DA000.
  b.Inline(orient_step_kind::fold_gate, "fold_gate_stage4_b1", 25, 0x3FA000, 0x3DA000);
  b.Call(K(pw_project_256to128_stage4_b1), 0x258400, 0x3DA000, 0x392000);
  // From here on, each block is one Inverted call, and each plan's y becomes the next plan's x.
  b.Inverted(K(pw_expand_128to512_stage4_b2), K(dwconv3x3_512_stage4_b2), K(avgpool_24x24x512),
             K(se_reduce_512to32_stage4_b2), K(se_fold_silu_32to512_stage4_b2), K(se_expand_32to512_stage4_b2),
             K(se_fold_gate_512to128_stage4_b2), K(pw_project_512to128_res_stage4_b2),
             {0x392000, 0x152000, 0x152000, 0x3DA800, 0x41A800, 0x3DA000, 0x41A000, 0x3DA000, 0x34A000});
  b.Inverted(K(pw_expand_128to512_stage4_b3), K(dwconv3x3_512_stage4_b3), K(avgpool_24x24x512),
             K(se_reduce_512to32_stage4_b3), K(se_fold_silu_32to512_stage4_b3), K(se_expand_32to512_stage4_b3),
             K(se_fold_gate_512to128_stage4_b3), K(pw_project_512to128_res_stage4_b3),
             {0x34A000, 0x152000, 0x152000, 0x3DA800, 0x3DB000, 0x392000, 0x3D2000, 0x392000, 0x302000});
  b.Inverted(K(pw_expand_128to512_stage4_b4), K(dwconv3x3_512_stage4_b4), K(avgpool_24x24x512),
             K(se_reduce_512to32_stage4_b4), K(se_fold_silu_32to512_stage4_b4), K(se_expand_32to512_stage4_b4),
             K(se_fold_gate_512to128_stage4_b4), K(pw_project_512to128_res_stage4_b4),
             {0x302000, 0x152000, 0x152000, 0x3DA800, 0x3DB000, 0x34A000, 0x38A000, 0x34A000, 0x2BA000});
  b.Inverted(K(pw_expand_128to512_stage4_b5), K(dwconv3x3_512_stage4_b5), K(avgpool_24x24x512),
             K(se_reduce_512to32_stage4_b5), K(se_fold_silu_32to512_stage4_b5), K(se_expand_32to512_stage4_b5),
             K(se_fold_gate_512to128_stage4_b5), K(pw_project_512to128_res_stage4_b5),
             {0x2BA000, 0x152000, 0x152000, 0x3DA800, 0x3DB000, 0x302000, 0x342000, 0x302000, 0x272000});
  b.Inverted(K(pw_expand_128to512_stage4_b6), K(dwconv3x3_512_stage4_b6), K(avgpool_24x24x512),
             K(se_reduce_512to32_stage4_b6), K(se_fold_silu_32to512_stage4_b6), K(se_expand_32to512_stage4_b6),
             K(se_fold_gate_512to128_stage4_b6), K(pw_project_512to128_res_stage4_b6),
             {0x272000, 0x152000, 0x152000, 0x3DA800, 0x433800, 0x2BA000, 0x433000, 0x3F3000, 0x3AB000});
  // pooled, wse and wp all sit at the block input's offset 0x3AB000, so the pooling step writes
  // over the block input after the expansion has read it.
  b.Inverted(K(pw_expand_128to768_stage5_b1), K(dwconv3x3_768_stage5_b1), K(avgpool_24x24x768),
             K(se_reduce_768to32_stage5_b1), K(se_fold_silu_32to768_stage5_b1), K(se_expand_32to768_stage5_b1),
             K(se_fold_gate_768to160_stage5_b1), K(pw_project_768to160_stage5_b1),
             {0x3AB000, 0x1FB000, 0x1FB000, 0x3AB000, 0x423C00, 0x3AB000, 0x423000, 0x3AB000, 0x5DFC00});
  b.Inverted(K(pw_expand_160to960_stage5_b2), K(dwconv3x3_960_stage5_b2), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b2), K(se_fold_silu_40to960_stage5_b2), K(se_expand_40to960_stage5_b2),
             K(se_fold_gate_960to160_stage5_b2), K(pw_project_960to160_res_stage5_b2),
             {0x5DFC00, 0x279C00, 0x279C00, 0x6EEB00, 0x6EFA00, 0x639C00, 0x65F400, 0x495C00, 0x585C00});
  b.Inverted(K(pw_expand_160to960_stage5_b3), K(dwconv3x3_960_stage5_b3), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b3), K(se_fold_silu_40to960_stage5_b3), K(se_expand_40to960_stage5_b3),
             K(se_fold_gate_960to160_stage5_b3), K(pw_project_960to160_res_stage5_b3),
             {0x585C00, 0x279C00, 0x279C00, 0x6EEB00, 0x6EFA00, 0x5DFC00, 0x605400, 0x495C00, 0x52BC00});
  b.Inverted(K(pw_expand_160to960_stage5_b4), K(dwconv3x3_960_stage5_b4), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b4), K(se_fold_silu_40to960_stage5_b4), K(se_expand_40to960_stage5_b4),
             K(se_fold_gate_960to160_stage5_b4), K(pw_project_960to160_res_stage5_b4),
             {0x52BC00, 0x279C00, 0x279C00, 0x6EEB00, 0x6EFA00, 0x585C00, 0x5AB400, 0x495C00, 0x693C00});
  b.Inverted(K(pw_expand_160to960_stage5_b5), K(dwconv3x3_960_stage5_b5), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b5), K(se_fold_silu_40to960_stage5_b5), K(se_expand_40to960_stage5_b5),
             K(se_fold_gate_960to160_stage5_b5), K(pw_project_960to160_res_stage5_b5),
             {0x693C00, 0x279C00, 0x279C00, 0x6EEB00, 0x714300, 0x6EDC00, 0x713400, 0x495C00, 0x639C00});
  b.Inverted(K(pw_expand_160to960_stage5_b6), K(dwconv3x3_960_stage5_b6), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b6), K(se_fold_silu_40to960_stage5_b6), K(se_expand_40to960_stage5_b6),
             K(se_fold_gate_960to160_stage5_b6), K(pw_project_960to160_res_stage5_b6),
             {0x639C00, 0x279C00, 0x279C00, 0x6EEB00, 0x6EFA00, 0x693C00, 0x6B9400, 0x495C00, 0x5DFC00});
  b.Inverted(K(pw_expand_160to960_stage5_b7), K(dwconv3x3_960_stage5_b7), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b7), K(se_fold_silu_40to960_stage5_b7), K(se_expand_40to960_stage5_b7),
             K(se_fold_gate_960to160_stage5_b7), K(pw_project_960to160_res_stage5_b7),
             {0x5DFC00, 0x279C00, 0x279C00, 0x6EEB00, 0x6EFA00, 0x639C00, 0x65F400, 0x495C00, 0x585C00});
  b.Inverted(K(pw_expand_160to960_stage5_b8), K(dwconv3x3_960_stage5_b8), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b8), K(se_fold_silu_40to960_stage5_b8), K(se_expand_40to960_stage5_b8),
             K(se_fold_gate_960to160_stage5_b8), K(pw_project_960to160_res_stage5_b8),
             {0x585C00, 0x279C00, 0x279C00, 0x6EEB00, 0x6EFA00, 0x5DFC00, 0x605400, 0x495C00, 0x52BC00});
  b.Inverted(K(pw_expand_160to960_stage5_b9), K(dwconv3x3_960_stage5_b9), K(avgpool_24x24x960),
             K(se_reduce_960to40_stage5_b9), K(se_fold_silu_40to960_stage5_b9), K(se_expand_40to960_stage5_b9),
             K(se_fold_gate_960to160_stage5_b9), K(pw_project_960to160_res_stage5_b9),
             {0x52BC00, 0x279C00, 0x279C00, 0x6EEB00, 0x6EFA00, 0x585C00, 0x5AB400, 0x495C00, 0x585C00});
  // Stage 6 blocks put wp at offset 0, and from block 2 on they keep e and d at separate offsets.
  b.Inverted(K(pw_expand_160to960_stage6_b1), K(dwconv3x3_s2_960_stage6_b1), K(avgpool_12x12x960),
             K(se_reduce_960to40_stage6_b1), K(se_fold_silu_40to960_stage6_b1), K(se_expand_40to960_stage6_b1),
             K(se_fold_gate_960to256_stage6_b1), K(pw_project_960to256_stage6_b1),
             {0x585C00, 0x249F00, 0x249F00, 0x2D0F00, 0x2F7600, 0x2D0F00, 0x2F6700, 0x0, 0x48C000});
  b.Inverted(K(pw_expand_256to1536_stage6_b2), K(dwconv3x3_1536_stage6_b2), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b2), K(se_fold_silu_64to1536_stage6_b2), K(se_expand_64to1536_stage6_b2),
             K(se_fold_gate_1536to256_stage6_b2), K(pw_project_1536to256_res_stage6_b2),
             {0x48C000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x4B0000, 0x0, 0x468000});
  b.Inverted(K(pw_expand_256to1536_stage6_b3), K(dwconv3x3_1536_stage6_b3), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b3), K(se_fold_silu_64to1536_stage6_b3), K(se_expand_64to1536_stage6_b3),
             K(se_fold_gate_1536to256_stage6_b3), K(pw_project_1536to256_res_stage6_b3),
             {0x468000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x48C000, 0x0, 0x444000});
  b.Inverted(K(pw_expand_256to1536_stage6_b4), K(dwconv3x3_1536_stage6_b4), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b4), K(se_fold_silu_64to1536_stage6_b4), K(se_expand_64to1536_stage6_b4),
             K(se_fold_gate_1536to256_stage6_b4), K(pw_project_1536to256_res_stage6_b4),
             {0x444000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x468000, 0x0, 0x420000});
  b.Inverted(K(pw_expand_256to1536_stage6_b5), K(dwconv3x3_1536_stage6_b5), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b5), K(se_fold_silu_64to1536_stage6_b5), K(se_expand_64to1536_stage6_b5),
             K(se_fold_gate_1536to256_stage6_b5), K(pw_project_1536to256_res_stage6_b5),
             {0x420000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x444000, 0x0, 0x3FC000});
  b.Inverted(K(pw_expand_256to1536_stage6_b6), K(dwconv3x3_1536_stage6_b6), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b6), K(se_fold_silu_64to1536_stage6_b6), K(se_expand_64to1536_stage6_b6),
             K(se_fold_gate_1536to256_stage6_b6), K(pw_project_1536to256_res_stage6_b6),
             {0x3FC000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x420000, 0x0, 0x3D8000});
  b.Inverted(K(pw_expand_256to1536_stage6_b7), K(dwconv3x3_1536_stage6_b7), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b7), K(se_fold_silu_64to1536_stage6_b7), K(se_expand_64to1536_stage6_b7),
             K(se_fold_gate_1536to256_stage6_b7), K(pw_project_1536to256_res_stage6_b7),
             {0x3D8000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x3FC000, 0x0, 0x3B4000});
  b.Inverted(K(pw_expand_256to1536_stage6_b8), K(dwconv3x3_1536_stage6_b8), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b8), K(se_fold_silu_64to1536_stage6_b8), K(se_expand_64to1536_stage6_b8),
             K(se_fold_gate_1536to256_stage6_b8), K(pw_project_1536to256_res_stage6_b8),
             {0x3B4000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x3D8000, 0x0, 0x390000});
  b.Inverted(K(pw_expand_256to1536_stage6_b9), K(dwconv3x3_1536_stage6_b9), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b9), K(se_fold_silu_64to1536_stage6_b9), K(se_expand_64to1536_stage6_b9),
             K(se_fold_gate_1536to256_stage6_b9), K(pw_project_1536to256_res_stage6_b9),
             {0x390000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x3B4000, 0x0, 0x36C000});
  b.Inverted(K(pw_expand_256to1536_stage6_b10), K(dwconv3x3_1536_stage6_b10), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b10), K(se_fold_silu_64to1536_stage6_b10), K(se_expand_64to1536_stage6_b10),
             K(se_fold_gate_1536to256_stage6_b10), K(pw_project_1536to256_res_stage6_b10),
             {0x36C000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x390000, 0x0, 0x348000});
  b.Inverted(K(pw_expand_256to1536_stage6_b11), K(dwconv3x3_1536_stage6_b11), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b11), K(se_fold_silu_64to1536_stage6_b11), K(se_expand_64to1536_stage6_b11),
             K(se_fold_gate_1536to256_stage6_b11), K(pw_project_1536to256_res_stage6_b11),
             {0x348000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x36C000, 0x0, 0x324000});
  b.Inverted(K(pw_expand_256to1536_stage6_b12), K(dwconv3x3_1536_stage6_b12), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b12), K(se_fold_silu_64to1536_stage6_b12), K(se_expand_64to1536_stage6_b12),
             K(se_fold_gate_1536to256_stage6_b12), K(pw_project_1536to256_res_stage6_b12),
             {0x324000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x348000, 0x0, 0x300000});
  b.Inverted(K(pw_expand_256to1536_stage6_b13), K(dwconv3x3_1536_stage6_b13), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b13), K(se_fold_silu_64to1536_stage6_b13), K(se_expand_64to1536_stage6_b13),
             K(se_fold_gate_1536to256_stage6_b13), K(pw_project_1536to256_res_stage6_b13),
             {0x300000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x324000, 0x0, 0x2DC000});
  b.Inverted(K(pw_expand_256to1536_stage6_b14), K(dwconv3x3_1536_stage6_b14), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b14), K(se_fold_silu_64to1536_stage6_b14), K(se_expand_64to1536_stage6_b14),
             K(se_fold_gate_1536to256_stage6_b14), K(pw_project_1536to256_res_stage6_b14),
             {0x2DC000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x300000, 0x0, 0x2B8000});
  // This last block's output at 0x2DC000 is the input of the head below.
  b.Inverted(K(pw_expand_256to1536_stage6_b15), K(dwconv3x3_1536_stage6_b15), K(avgpool_12x12x1536),
             K(se_reduce_1536to64_stage6_b15), K(se_fold_silu_64to1536_stage6_b15), K(se_expand_64to1536_stage6_b15),
             K(se_fold_gate_1536to256_stage6_b15), K(pw_project_1536to256_res_stage6_b15),
             {0x2B8000, 0x126000, 0x180000, 0x4B1800, 0x4B3000, 0x258000, 0x2DC000, 0x0, 0x2DC000});

  // Head: a pointwise conv to offset 0, pooling to 0x001400, a flatten back to 0, and the
  // classifier reading offset 0 into the logits.
  b.Call(K(pw_conv_256to1280_head), 0x2DC000, 0x000000);
  b.Call(K(avgpool_12x12x1280), 0x000000, 0x001400);
  b.Call(K(flatten_1280), 0x001400, 0x000000);
  b.Classifier(K(fc_1280to4_classifier), 0x000000);
  // A throw during constant evaluation makes orient_schedule's constinit initializer non-constant,
  // so a wrong entry count or final number fails the build. With this layout,
  // orient_schedule_length has to be 263: 261 numbers plus the two inline pieces that share 24 and
  // 25.
  if (b.count() != orient_schedule_length || b.steps()[b.count() - 1].step != 261) throw "schedule length";
  return b.steps();
}

#undef K

// Stage 4 block 1's squeeze-excite: 256 channels at 24 x 24, 16 squeeze channels, 128 projection outputs.
constexpr uint32_t kStage4b1Sums = 0x2E8800;
constexpr int32_t kStage4b1Expanded = 256;
constexpr int32_t kStage4b1Squeezed = 16;
constexpr int32_t kStage4b1Outputs = 128;
// These are float indices, added to the const float* weights, unlike the schedule's byte offsets.
constexpr uint32_t kStage4b1ExpandWeights = orient_layer_offset("stage4_b1.se_expand", ".w");
constexpr uint32_t kStage4b1ProjectWeights = orient_layer_offset("stage4_b1.project", ".w");
// Pins both offsets, so a change in the weight layout fails the build instead of folding against
// other weights.
static_assert(kStage4b1ExpandWeights == 19982400 && kStage4b1ProjectWeights == 19289088);
// Built from a fixed bit pattern with std::bit_cast, so the pooling piece receives exactly that
// float along with the count 24 * 24.
constexpr float kPool24 = std::bit_cast<float>(uint32_t(0x3AE38E38));

// Schedule offsets are in bytes while scratch is a float*, so offset / 4 is the float index; every
// offset has to be a multiple of 4.
float* At(float* scratch, uint32_t offset) { return scratch + offset / 4; }

}  // namespace

constinit const std::array<orient_step, orient_schedule_length> orient_schedule = BuildSchedule();

// Converts the planar layout, with plane c at c * 384 * 384, into interleaved pixels at
// orient_input_offset. For p = 1, out[3], out[4] and out[5] take chw_in[1], chw_in[147457] and
// chw_in[294913].
void orient_place_input(const float* chw_in, float* scratch) {
  constexpr size_t kPlane = 384 * 384;
  float* out = At(scratch, orient_input_offset);
  for (size_t p = 0; p < kPlane; ++p) {
    out[3 * p] = chw_in[p];
    out[3 * p + 1] = chw_in[kPlane + p];
    out[3 * p + 2] = chw_in[2 * kPlane + p];
  }
}

int orient_run_step(const orient_step& s, float* logits, const float* weights, float* scratch) {
  // Both offsets are resolved for every step; a kernel4 step marked to_logits ignores a1.
  float* a0 = At(scratch, s.args[0]);
  float* a1 = At(scratch, s.args[1]);
  switch (s.kind) {
    // The three inline kinds use stage 4 block 1's fixed sizes and weight positions rather than
    // anything else in the step, and each one returns 0.
    case orient_step_kind::pool:
      orient_active_kernels->avgpool(a0, a1, At(scratch, kStage4b1Sums), kStage4b1Expanded, 24 * 24, kPool24);
      return 0;
    case orient_step_kind::fold_silu:
      orient_active_kernels->se_fold_silu(a0, a1, weights + kStage4b1ExpandWeights, kStage4b1Squeezed,
                                          kStage4b1Expanded);
      return 0;
    case orient_step_kind::fold_gate:
      orient_active_kernels->se_fold_gate(a0, a1, weights + kStage4b1ProjectWeights, kStage4b1Expanded,
                                          kStage4b1Outputs);
      return 0;
    case orient_step_kind::kernel:
      break;
  }
  // Kernel steps are dispatched by the first non-null pointer, checked in the order kernel4,
  // kernel5, kernel6; Next leaves the other two null.
  if (s.kernel4 != nullptr) return s.kernel4(a0, s.to_logits ? logits : a1, weights, scratch);
  if (s.kernel5 != nullptr) return s.kernel5(a0, a1, At(scratch, s.args[2]), weights, scratch);
  return s.kernel6(a0, a1, At(scratch, s.args[2]), At(scratch, s.args[3]), weights, scratch);
}

// Places the input, then runs count steps in order; the first non-zero return stops the pass with
// -1. With orient_schedule, whose only to_logits step is the last one, an earlier failure leaves
// the logits unwritten.
int orient_forward_steps(const orient_step* steps, size_t count, const float* chw_in, float* logits,
                         const float* weights, float* scratch) {
  orient_place_input(chw_in, scratch);
  for (size_t i = 0; i < count; ++i) {
    if (orient_run_step(steps[i], logits, weights, scratch) != 0) return -1;
  }
  return 0;
}

// Runs the whole compile-time schedule. weights and scratch must be laid out for its offsets, and
// scratch must extend past the largest of them.
int orient_forward(const float* chw_in, float* logits, const float* weights, float* scratch) {
  return orient_forward_steps(orient_schedule.data(), orient_schedule.size(), chw_in, logits, weights, scratch);
}
