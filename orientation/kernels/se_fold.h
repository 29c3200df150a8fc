// Squeeze-excite by weight folding: no activation tensor is ever multiplied by the gate. The expand-weight folds
// scale the squeeze-excite expand weights by sigmoid(h_i), so that the expand layer, which multiplies by h, applies
// SiLU to it; the gate folds scale the columns of the block's projection weights by the channel gate. Both read
// the plain [out][in] tensor from the store and write the scaled copy into the arena in the pointwise kernels'
// layout, element (o, i) at ((o / 4) x in + i) x 4 + o mod 4.
#pragma once

#include "orientation/kernels/kernel_types.h"

// One row per expand-weight fold, built by ORIENT_SE_FOLD_ROW from the ORIENT_SE_FOLD_SILU_MEMBERS
// list. The list's columns after the layer fill squeezed, expanded, step, h, destination and
// destination_bytes by position, so reordering these fields without reordering the list's columns
// silently mismatches every row. In the baseline pass, MembersMatchTheLayout rejects at compile
// time any row whose layer is not shaped [expanded][squeezed] or whose byte count disagrees.
struct orient_se_fold_silu_member {
  // The kernel's own identifier as a string; each generated kernel finds its row with
  // orient_member_index on #name, so it must match the list's first column exactly.
  const char* name;
  // The address of the generated function of the same name, declared by ORIENT_SE_FOLD_DECLARE
  // just above the tables.
  orient_kernel4 kernel;
  const char* layer;  // the plain [Cexp][Csq] source "<layer>.w"
  // Filled by orient_layer_offset(layer, ".w"), not taken from the list; the kernel adds it to its
  // float weights pointer, so it counts floats, not bytes.
  uint32_t source;  // float index in the store
  // The fold walks four inputs at a time (squeezed / 4 quads), so every row keeps this a multiple
  // of four: 32, 40 or 64.
  int32_t squeezed;   // Csq
  // Also walked in quads of four output rows; 512, 768, 960 and 1536 all divide by four.
  int32_t expanded;   // Cexp
  int32_t step;
  uint32_t h;
  uint32_t destination;
  // Must equal expanded x squeezed x 4, one float per weight: for 40 to 960, 40 x 960 x 4 =
  // 153,600 = 0x25800.
  uint32_t destination_bytes;
};

// One row per projection-weight fold, filled like the expand rows: after the layer, the list's
// columns land on expanded, outputs, step, gate, destination, destination_bytes and
// projection_input in that order. The compile-time check requires the layer shaped
// [outputs][expanded] and destination_bytes = outputs x expanded x 4, e.g. 256 x 1536 x 4 =
// 1,572,864 = 0x180000.
struct orient_se_fold_gate_member {
  const char* name;
  orient_kernel4 kernel;
  const char* layer;  // the plain [Cout][Cexp] source "<layer>.w"
  uint32_t source;  // float index in the store
  // The gate kernel reads four gate values and four source columns per step, so this is a multiple
  // of four in every row.
  int32_t expanded;   // Cexp
  // Walked four output rows at a time; output quad oq's scaled weights start oq x (expanded / 4) x
  // 16 floats into the destination.
  int32_t outputs;    // Cout
  int32_t step;
  uint32_t gate;
  uint32_t destination;
  uint32_t destination_bytes;
  uint32_t projection_input;  // where the block's projection reads the depthwise output
};

// name, layer, Csq, Cexp, step, h, destination, destination bytes
#define ORIENT_SE_FOLD_SILU_MEMBERS(X) \
  X(se_fold_silu_32to512_stage4_b2, "stage4_b2.se_expand", 32, 512, 30, 0x41A800, 0x3DA000, 0x10000) \
  X(se_fold_silu_32to512_stage4_b3, "stage4_b3.se_expand", 32, 512, 38, 0x3DB000, 0x392000, 0x10000) \
  X(se_fold_silu_32to512_stage4_b4, "stage4_b4.se_expand", 32, 512, 46, 0x3DB000, 0x34A000, 0x10000) \
  X(se_fold_silu_32to512_stage4_b5, "stage4_b5.se_expand", 32, 512, 54, 0x3DB000, 0x302000, 0x10000) \
  X(se_fold_silu_32to512_stage4_b6, "stage4_b6.se_expand", 32, 512, 62, 0x433800, 0x2BA000, 0x10000) \
  X(se_fold_silu_32to768_stage5_b1, "stage5_b1.se_expand", 32, 768, 70, 0x423C00, 0x3AB000, 0x18000) \
  X(se_fold_silu_40to960_stage5_b2, "stage5_b2.se_expand", 40, 960, 78, 0x6EFA00, 0x639C00, 0x25800) \
  X(se_fold_silu_40to960_stage5_b3, "stage5_b3.se_expand", 40, 960, 86, 0x6EFA00, 0x5DFC00, 0x25800) \
  X(se_fold_silu_40to960_stage5_b4, "stage5_b4.se_expand", 40, 960, 94, 0x6EFA00, 0x585C00, 0x25800) \
  X(se_fold_silu_40to960_stage5_b5, "stage5_b5.se_expand", 40, 960, 102, 0x714300, 0x6EDC00, 0x25800) \
  X(se_fold_silu_40to960_stage5_b6, "stage5_b6.se_expand", 40, 960, 110, 0x6EFA00, 0x693C00, 0x25800) \
  X(se_fold_silu_40to960_stage5_b7, "stage5_b7.se_expand", 40, 960, 118, 0x6EFA00, 0x639C00, 0x25800) \
  X(se_fold_silu_40to960_stage5_b8, "stage5_b8.se_expand", 40, 960, 126, 0x6EFA00, 0x5DFC00, 0x25800) \
  X(se_fold_silu_40to960_stage5_b9, "stage5_b9.se_expand", 40, 960, 134, 0x6EFA00, 0x585C00, 0x25800) \
  X(se_fold_silu_40to960_stage6_b1, "stage6_b1.se_expand", 40, 960, 142, 0x2F7600, 0x2D0F00, 0x25800) \
  X(se_fold_silu_64to1536_stage6_b2, "stage6_b2.se_expand", 64, 1536, 150, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b3, "stage6_b3.se_expand", 64, 1536, 158, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b4, "stage6_b4.se_expand", 64, 1536, 166, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b5, "stage6_b5.se_expand", 64, 1536, 174, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b6, "stage6_b6.se_expand", 64, 1536, 182, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b7, "stage6_b7.se_expand", 64, 1536, 190, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b8, "stage6_b8.se_expand", 64, 1536, 198, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b9, "stage6_b9.se_expand", 64, 1536, 206, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b10, "stage6_b10.se_expand", 64, 1536, 214, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b11, "stage6_b11.se_expand", 64, 1536, 222, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b12, "stage6_b12.se_expand", 64, 1536, 230, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b13, "stage6_b13.se_expand", 64, 1536, 238, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b14, "stage6_b14.se_expand", 64, 1536, 246, 0x4B3000, 0x258000, 0x60000) \
  X(se_fold_silu_64to1536_stage6_b15, "stage6_b15.se_expand", 64, 1536, 254, 0x4B3000, 0x258000, 0x60000)

// name, layer, Cexp, Cout, step, gate, destination, destination bytes, depthwise output read by the projection
#define ORIENT_SE_FOLD_GATE_MEMBERS(X) \
  X(se_fold_gate_512to128_stage4_b2, "stage4_b2.project", 512, 128, 32, 0x41A000, 0x3DA000, 0x40000, 0x152000) \
  X(se_fold_gate_512to128_stage4_b3, "stage4_b3.project", 512, 128, 40, 0x3D2000, 0x392000, 0x40000, 0x152000) \
  X(se_fold_gate_512to128_stage4_b4, "stage4_b4.project", 512, 128, 48, 0x38A000, 0x34A000, 0x40000, 0x152000) \
  X(se_fold_gate_512to128_stage4_b5, "stage4_b5.project", 512, 128, 56, 0x342000, 0x302000, 0x40000, 0x152000) \
  X(se_fold_gate_512to128_stage4_b6, "stage4_b6.project", 512, 128, 64, 0x433000, 0x3F3000, 0x40000, 0x152000) \
  X(se_fold_gate_768to160_stage5_b1, "stage5_b1.project", 768, 160, 72, 0x423000, 0x3AB000, 0x78000, 0x1FB000) \
  X(se_fold_gate_960to160_stage5_b2, "stage5_b2.project", 960, 160, 80, 0x65F400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to160_stage5_b3, "stage5_b3.project", 960, 160, 88, 0x605400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to160_stage5_b4, "stage5_b4.project", 960, 160, 96, 0x5AB400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to160_stage5_b5, "stage5_b5.project", 960, 160, 104, 0x713400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to160_stage5_b6, "stage5_b6.project", 960, 160, 112, 0x6B9400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to160_stage5_b7, "stage5_b7.project", 960, 160, 120, 0x65F400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to160_stage5_b8, "stage5_b8.project", 960, 160, 128, 0x605400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to160_stage5_b9, "stage5_b9.project", 960, 160, 136, 0x5AB400, 0x495C00, 0x96000, 0x279C00) \
  X(se_fold_gate_960to256_stage6_b1, "stage6_b1.project", 960, 256, 144, 0x2F6700, 0x000000, 0xF0000, 0x249F00) \
  X(se_fold_gate_1536to256_stage6_b2, "stage6_b2.project", 1536, 256, 152, 0x4B0000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b3, "stage6_b3.project", 1536, 256, 160, 0x48C000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b4, "stage6_b4.project", 1536, 256, 168, 0x468000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b5, "stage6_b5.project", 1536, 256, 176, 0x444000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b6, "stage6_b6.project", 1536, 256, 184, 0x420000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b7, "stage6_b7.project", 1536, 256, 192, 0x3FC000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b8, "stage6_b8.project", 1536, 256, 200, 0x3D8000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b9, "stage6_b9.project", 1536, 256, 208, 0x3B4000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b10, "stage6_b10.project", 1536, 256, 216, 0x390000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b11, "stage6_b11.project", 1536, 256, 224, 0x36C000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b12, "stage6_b12.project", 1536, 256, 232, 0x348000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b13, "stage6_b13.project", 1536, 256, 240, 0x324000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b14, "stage6_b14.project", 1536, 256, 248, 0x300000, 0x000000, 0x180000, 0x180000) \
  X(se_fold_gate_1536to256_stage6_b15, "stage6_b15.project", 1536, 256, 256, 0x2DC000, 0x000000, 0x180000, 0x180000)

// Every member of both lists gets the same four-pointer signature, which &name in the tables
// stores as an orient_kernel4. The baseline pass defines them: each forwards to the active path's
// fold with its row's offset and sizes, ignores the last pointer and returns 0.
#define ORIENT_SE_FOLD_DECLARE(name, ...) \
  int name(const float* input, float* output, const float* weights, float* scratch);
// The X-list passes all its columns; the macro keeps the name and drops the rest through the
// variadic part.
ORIENT_SE_FOLD_SILU_MEMBERS(ORIENT_SE_FOLD_DECLARE)
ORIENT_SE_FOLD_GATE_MEMBERS(ORIENT_SE_FOLD_DECLARE)
#undef ORIENT_SE_FOLD_DECLARE

#define ORIENT_SE_FOLD_ROW(name, layer, ...) {#name, &name, layer, orient_layer_offset(layer, ".w"), __VA_ARGS__},
inline constexpr orient_se_fold_silu_member orient_se_fold_silu_members[] = {
    ORIENT_SE_FOLD_SILU_MEMBERS(ORIENT_SE_FOLD_ROW)};
// Both tables are constexpr so that the consteval shape check can loop over them and each kernel's
// row index is a compile-time constant rather than a run-time name search.
inline constexpr orient_se_fold_gate_member orient_se_fold_gate_members[] = {
    ORIENT_SE_FOLD_GATE_MEMBERS(ORIENT_SE_FOLD_ROW)};
#undef ORIENT_SE_FOLD_ROW
