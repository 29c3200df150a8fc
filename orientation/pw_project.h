// The 1x1 projections that end every block of stages 2 to 6: the expanded width back to the block's output width,
// plus bias, plus the block input where the block has a residual, no activation. Stages 2 and 3 read their
// weights from the store; stages 4 to 6 read the copy that the squeeze-excite gate fold wrote into the arena just
// before, and only the bias from the store. Each output is its Cin products summed from +0 in ascending input
// channel, then the bias, then the residual.
#pragma once

#include "orientation/kernels/kernel_types.h"

struct orient_pw_project_member {
  const char* name;
  orient_kernel4 store;        // (x, y, weights, scratch)
  orient_kernel5 store_res;    // (x, residual, y, weights, scratch)
  orient_kernel5 folded;       // (x, folded weights, y, weights, scratch)
  orient_kernel6 folded_res;   // (x, folded weights, residual, y, weights, scratch)
  const char* layer;           // store tensors "<layer>.w" and "<layer>.b"
  uint32_t weights;            // float index of the store weights; orient_no_offset when they come folded
  uint32_t bias;
  bool residual;
  int32_t in_channels;
  int32_t out_channels;
  int32_t size;  // rows = columns
  uint32_t accumulators;  // byte offset of the accumulators the kernel may use (kept in registers here)

  constexpr bool from_store() const { return weights != orient_no_offset; }
};

// variant (store, store_res, runtime, runtime_res), name, layer, in and out channels, size, accumulators
#define ORIENT_PW_PROJECT_MEMBERS(X) \
  X(store, pw_project_96to48_stage2_b1, "stage2_b1.project", 96, 48, 96, 0xBE2300) \
  X(store_res, pw_project_192to48_res_stage2_b2, "stage2_b2.project", 192, 48, 96, 0xBE2300) \
  X(store_res, pw_project_192to48_res_stage2_b3, "stage2_b3.project", 192, 48, 96, 0xBE2300) \
  X(store_res, pw_project_192to48_res_stage2_b4, "stage2_b4.project", 192, 48, 96, 0xD92300) \
  X(store, pw_project_192to64_stage3_b1, "stage3_b1.project", 192, 64, 48, 0x48C400) \
  X(store_res, pw_project_256to64_res_stage3_b2, "stage3_b2.project", 256, 64, 48, 0x48C400) \
  X(store_res, pw_project_256to64_res_stage3_b3, "stage3_b3.project", 256, 64, 48, 0x3FC400) \
  X(store_res, pw_project_256to64_res_stage3_b4, "stage3_b4.project", 256, 64, 48, 0x528400) \
  X(runtime, pw_project_256to128_stage4_b1, "stage4_b1.project", 256, 128, 24, 0x3FA000) \
  X(runtime_res, pw_project_512to128_res_stage4_b2, "stage4_b2.project", 512, 128, 24, 0x41A000) \
  X(runtime_res, pw_project_512to128_res_stage4_b3, "stage4_b3.project", 512, 128, 24, 0x3D2000) \
  X(runtime_res, pw_project_512to128_res_stage4_b4, "stage4_b4.project", 512, 128, 24, 0x38A000) \
  X(runtime_res, pw_project_512to128_res_stage4_b5, "stage4_b5.project", 512, 128, 24, 0x342000) \
  X(runtime_res, pw_project_512to128_res_stage4_b6, "stage4_b6.project", 512, 128, 24, 0x433000) \
  X(runtime, pw_project_768to160_stage5_b1, "stage5_b1.project", 768, 160, 24, 0x639C00) \
  X(runtime_res, pw_project_960to160_res_stage5_b2, "stage5_b2.project", 960, 160, 24, 0x639C00) \
  X(runtime_res, pw_project_960to160_res_stage5_b3, "stage5_b3.project", 960, 160, 24, 0x5DFC00) \
  X(runtime_res, pw_project_960to160_res_stage5_b4, "stage5_b4.project", 960, 160, 24, 0x6EDC00) \
  X(runtime_res, pw_project_960to160_res_stage5_b5, "stage5_b5.project", 960, 160, 24, 0x6EDC00) \
  X(runtime_res, pw_project_960to160_res_stage5_b6, "stage5_b6.project", 960, 160, 24, 0x693C00) \
  X(runtime_res, pw_project_960to160_res_stage5_b7, "stage5_b7.project", 960, 160, 24, 0x639C00) \
  X(runtime_res, pw_project_960to160_res_stage5_b8, "stage5_b8.project", 960, 160, 24, 0x5DFC00) \
  X(runtime_res, pw_project_960to160_res_stage5_b9, "stage5_b9.project", 960, 160, 24, 0x5DFC00) \
  X(runtime, pw_project_960to256_stage6_b1, "stage6_b1.project", 960, 256, 12, 0x4B0000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b2, "stage6_b2.project", 1536, 256, 12, 0x4B0000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b3, "stage6_b3.project", 1536, 256, 12, 0x48C000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b4, "stage6_b4.project", 1536, 256, 12, 0x468000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b5, "stage6_b5.project", 1536, 256, 12, 0x444000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b6, "stage6_b6.project", 1536, 256, 12, 0x420000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b7, "stage6_b7.project", 1536, 256, 12, 0x3FC000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b8, "stage6_b8.project", 1536, 256, 12, 0x3D8000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b9, "stage6_b9.project", 1536, 256, 12, 0x3B4000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b10, "stage6_b10.project", 1536, 256, 12, 0x390000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b11, "stage6_b11.project", 1536, 256, 12, 0x36C000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b12, "stage6_b12.project", 1536, 256, 12, 0x348000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b13, "stage6_b13.project", 1536, 256, 12, 0x324000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b14, "stage6_b14.project", 1536, 256, 12, 0x300000) \
  X(runtime_res, pw_project_1536to256_res_stage6_b15, "stage6_b15.project", 1536, 256, 12, 0x300000)

#define ORIENT_PW_PROJECT_DECLARE_store(name) \
  int name(const float* input, float* output, const float* weights, float* scratch);
#define ORIENT_PW_PROJECT_DECLARE_store_res(name) \
  int name(const float* input, const float* residual, float* output, const float* weights, float* scratch);
#define ORIENT_PW_PROJECT_DECLARE_runtime(name) \
  int name(const float* input, const float* folded, float* output, const float* weights, float* scratch);
#define ORIENT_PW_PROJECT_DECLARE_runtime_res(name)                                                           \
  int name(const float* input, const float* folded, const float* residual, float* output, const float* weights, \
           float* scratch);
#define ORIENT_PW_PROJECT_DECLARE(variant, name, ...) ORIENT_PW_PROJECT_DECLARE_##variant(name)
ORIENT_PW_PROJECT_MEMBERS(ORIENT_PW_PROJECT_DECLARE)

#define ORIENT_PW_PROJECT_KERNELS_store(name) &name, nullptr, nullptr, nullptr
#define ORIENT_PW_PROJECT_KERNELS_store_res(name) nullptr, &name, nullptr, nullptr
#define ORIENT_PW_PROJECT_KERNELS_runtime(name) nullptr, nullptr, &name, nullptr
#define ORIENT_PW_PROJECT_KERNELS_runtime_res(name) nullptr, nullptr, nullptr, &name
#define ORIENT_PW_PROJECT_FROM_STORE_store true
#define ORIENT_PW_PROJECT_FROM_STORE_store_res true
#define ORIENT_PW_PROJECT_FROM_STORE_runtime false
#define ORIENT_PW_PROJECT_FROM_STORE_runtime_res false
#define ORIENT_PW_PROJECT_RESIDUAL_store false
#define ORIENT_PW_PROJECT_RESIDUAL_store_res true
#define ORIENT_PW_PROJECT_RESIDUAL_runtime false
#define ORIENT_PW_PROJECT_RESIDUAL_runtime_res true
#define ORIENT_PW_PROJECT_ROW(variant, name, layer, ...)                                                  \
  {#name,                                                                                                 \
   ORIENT_PW_PROJECT_KERNELS_##variant(name),                                                             \
   layer,                                                                                                 \
   ORIENT_PW_PROJECT_FROM_STORE_##variant ? orient_layer_offset(layer, ".w") : orient_no_offset,          \
   orient_layer_offset(layer, ".b"),                                                                      \
   ORIENT_PW_PROJECT_RESIDUAL_##variant,                                                                  \
   __VA_ARGS__},
inline constexpr orient_pw_project_member orient_pw_project_members[] = {
    ORIENT_PW_PROJECT_MEMBERS(ORIENT_PW_PROJECT_ROW)};
