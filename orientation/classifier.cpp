#include "orientation/classifier.h"

#include <mutex>
#include <new>

#include "orientation/classifier_internal.h"
#include "orientation/forward.h"
#include "orientation/orient_internal.h"
#include "orientation/preprocess.h"
#include "orientation/weight_store.h"

namespace {
constexpr size_t kInputFloats = 3 * 384 * 384;
constexpr size_t kArenaAlignment = 64;  // the kernels' aligned vector loads of the widest path
}  // namespace

// One block: the input first (its size is a multiple of the alignment), then the scratch, whose offsets are the
// schedule's and assume an aligned start.
struct orient_arena {
  float* scratch;
  float* input;
  orient_arena* next;  // the idle list's link while the arena is idle
};

namespace {

static_assert(kInputFloats * sizeof(float) % kArenaAlignment == 0);

// orient_detect's arenas: one per classification in flight, taken from and returned to an idle list. The lock
// covers only the list, never a classification. When the last classification in flight ends, one idle arena is
// kept for the next frame and the others are freed, so concurrent save workers cost their arenas only while they
// classify together. (A thread_local arena would be simpler, but the Windows toolchain's thread_local destructors
// may run after the thread's storage is gone.)
std::mutex g_poolLock;
orient_arena* g_idle = nullptr;  // guarded by g_poolLock
int32_t g_busy = 0;              // guarded by g_poolLock

orient_arena* AcquireArena() {
  {
    const std::lock_guard<std::mutex> hold(g_poolLock);
    ++g_busy;
    if (g_idle != nullptr) {
      orient_arena* arena = g_idle;
      g_idle = arena->next;
      return arena;
    }
  }
  orient_arena* arena = orient_arena_create();
  if (arena == nullptr) {
    const std::lock_guard<std::mutex> hold(g_poolLock);
    --g_busy;
  }
  return arena;
}

void ReleaseArena(orient_arena* arena) {
  orient_arena* surplus = nullptr;
  {
    const std::lock_guard<std::mutex> hold(g_poolLock);
    --g_busy;
    arena->next = g_idle;
    g_idle = arena;
    if (g_busy == 0) {
      surplus = g_idle->next;
      g_idle->next = nullptr;
    }
  }
  while (surplus != nullptr) {
    orient_arena* next = surplus->next;
    orient_arena_destroy(surplus);
    surplus = next;
  }
}

}  // namespace

orient_arena* orient_arena_create(void) {
  orient_arena* arena = new (std::nothrow) orient_arena{};
  if (arena == nullptr) return nullptr;
  void* block = ::operator new(orient_arena_bytes(), std::align_val_t{kArenaAlignment}, std::nothrow);
  if (block == nullptr) {
    delete arena;
    return nullptr;
  }
  arena->input = static_cast<float*>(block);
  arena->scratch = arena->input + kInputFloats;
  return arena;
}

void orient_arena_destroy(orient_arena* arena) {
  if (arena == nullptr) return;
  ::operator delete(arena->input, std::align_val_t{kArenaAlignment});
  delete arena;
}

size_t orient_arena_bytes(void) { return (orient_scratch_floats + kInputFloats) * sizeof(float); }

int orient_decide(int forward_result, const float* logits) {
  // A failed pass leaves the logits unwritten: deciding over them would answer at random.
  if (forward_result != 0) return 0;
  int best = 0;
  for (int c = 1; c < 4; ++c) {
    if (logits[c] > logits[best]) best = c;
  }
  return best;
}

int orient_run(const float* const* inputs, float* const* outputs) {
  return orient_forward(inputs[0], outputs[0], orient_weights, orient_scratch);
}

int orient_classify(orient_arena* arena, const uint8_t* rgb, int32_t width, int32_t height, float* logits) {
  // Without weights, every call tries the file again (and reports again): the flag stays clear after a refusal.
  if (orient_is_loaded() == 0 && orient_load_weights_file("weights_fp16.bin") != 0) return 0;
  if (arena == nullptr) return 0;
  orient_preprocess(rgb, width, height, arena->input);
  float scores[4];
  const int result = orient_forward(arena->input, scores, orient_weights, arena->scratch);
  const int best = orient_decide(result, scores);
  if (result == 0 && logits != nullptr) {
    for (int c = 0; c < 4; ++c) logits[c] = scores[c];
  }
  return best;
}

int orient_detect(const uint8_t* rgb, int32_t width, int32_t height) {
  // Without weights no arena is taken; orient_classify reports the refusal.
  if (orient_is_loaded() == 0 && orient_load_weights_file("weights_fp16.bin") != 0) return 0;
  orient_arena* arena = AcquireArena();
  if (arena == nullptr) return 0;
  const int best = orient_classify(arena, rgb, width, height, nullptr);
  ReleaseArena(arena);
  return best;
}
