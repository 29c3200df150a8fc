// What every kernel family shares: the calling contract, the marker for an absent position, and compile-time
// checks of member tables against the weight layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orientation/weight_layout.h"

// A position a member does not have (no live block input; weights read from the arena, not the store).
inline constexpr uint32_t orient_no_offset = 0xFFFFFFFFu;

// The kernel contract: input pointer(s), output pointer, weight store base, arena base; the result is 0 on every
// path. Inputs and outputs are positions in the arena, except the classifier's output (the caller's logits).
using orient_kernel4 = int (*)(const float*, float*, const float*, float*);
using orient_kernel5 = int (*)(const float*, const float*, float*, const float*, float*);
using orient_kernel6 = int (*)(const float*, const float*, const float*, float*, const float*, float*);

// Row of the member named `name` in a member table; an unknown name does not compile.
template <class Member, size_t N>
consteval size_t orient_member_index(const Member (&members)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (std::string_view(members[i].name) == name) return i;
  }
  throw "unknown kernel name";
}

// Row of the store tensor `layer` + `suffix` ("stage4_b2.expand" and ".w"), or orient_tensor_count.
constexpr size_t orient_layer_tensor(std::string_view layer, std::string_view suffix) {
  for (size_t t = 0; t < orient_tensor_count; ++t) {
    const std::string_view name = orient_tensors[t].name;
    if (name.size() == layer.size() + suffix.size() && name.starts_with(layer) && name.ends_with(suffix)) return t;
  }
  return orient_tensor_count;
}

// Float offset of that tensor in the store; only evaluated while compiling the member tables, whose rows are
// checked against the layout (orient_layer_has_shape), so an unknown name never reaches a kernel.
constexpr uint32_t orient_layer_offset(std::string_view layer, std::string_view suffix) {
  const size_t t = orient_layer_tensor(layer, suffix);
  return t == orient_tensor_count ? orient_no_offset : uint32_t(orient_tensor_offset(t));
}

// True when "<layer>.w" exists with the given shape and "<layer>.b" is its bias of `out` floats.
constexpr bool orient_layer_has_shape(std::string_view layer, int32_t out, int32_t in, int32_t kernel) {
  const size_t w = orient_layer_tensor(layer, ".w"), b = orient_layer_tensor(layer, ".b");
  if (w == orient_tensor_count || b == orient_tensor_count) return false;
  return orient_tensors[w].out_channels == out && orient_tensors[w].in_channels == in &&
         orient_tensors[w].kernel == kernel && orient_tensors[b].out_channels == out &&
         orient_tensors[b].layout == orient_layout::V;
}
