#include "output/jpeg_encoder_memory.h"

#include <algorithm>
#include <new>

namespace SavePipeline {
namespace {

constexpr std::align_val_t kAlignment{128};

// A block that has to be made takes an eighth more than asked: the frames of a roll differ by a few columns, and
// each encode would otherwise find the last one's blocks a little too small.
size_t GrownCapacity(size_t bytes) {
  const size_t grown = bytes + bytes / 8;
  return (grown + 4095) / 4096 * 4096;
}

}  // namespace

JpegEncoderMemory::~JpegEncoderMemory() {
  for (const Block& block : inUse_) Free(block);
  for (const Block& block : free_) Free(block);
}

void JpegEncoderMemory::Free(const Block& block) noexcept { ::operator delete(block.data, kAlignment); }

void* JpegEncoderMemory::Take(size_t bytes, int pool) noexcept {
  try {
    inUse_.reserve(inUse_.size() + 1);
    // The smallest free block that holds the request.
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->capacity >= bytes && (best == free_.end() || it->capacity < best->capacity)) best = it;
    }
    if (best != free_.end()) {
      Block block = *best;
      free_.erase(best);
      block.pool = pool;
      inUse_.push_back(block);
      return block.data;
    }
    // None fits: the largest free block is too small for this request and is let go first, so what is held stays
    // near one encode's need.
    if (!free_.empty()) {
      const auto largest = std::max_element(free_.begin(), free_.end(),
                                            [](const Block& a, const Block& b) { return a.capacity < b.capacity; });
      Free(*largest);
      free_.erase(largest);
    }
    const size_t capacity = GrownCapacity(bytes);
    void* data = ::operator new(capacity, kAlignment, std::nothrow);
    if (data == nullptr) return nullptr;
    inUse_.push_back(Block{data, capacity, pool});
    return data;
  } catch (...) {
    return nullptr;
  }
}

void JpegEncoderMemory::GiveBack(int pool) noexcept {
  // Moving blocks between the lists only needs the room reserved up front; a list that cannot grow keeps its
  // blocks in use until the encoder is gone.
  try {
    free_.reserve(free_.size() + inUse_.size());
  } catch (...) {
    return;
  }
  const auto given = std::stable_partition(inUse_.begin(), inUse_.end(),
                                           [pool](const Block& block) { return block.pool != pool; });
  free_.insert(free_.end(), given, inUse_.end());
  inUse_.erase(given, inUse_.end());
}

void JpegEncoderMemory::GiveBackAll() noexcept {
  try {
    free_.reserve(free_.size() + inUse_.size());
  } catch (...) {
    for (const Block& block : inUse_) Free(block);
    inUse_.clear();
    return;
  }
  free_.insert(free_.end(), inUse_.begin(), inUse_.end());
  inUse_.clear();
}

size_t JpegEncoderMemory::HeldBytes() const noexcept {
  size_t held = 0;
  for (const Block& block : inUse_) held += block.capacity;
  for (const Block& block : free_) held += block.capacity;
  return held;
}

}  // namespace SavePipeline
