#include "base/thumb_swap_chain.h"

#include <cstring>

namespace {

uint32_t Pack(int front, int pending) {
  return static_cast<uint32_t>(front + 1) | (static_cast<uint32_t>(pending + 1) << 8);
}
int FrontOf(uint32_t state) { return static_cast<int>(state & 0xFF) - 1; }
int PendingOf(uint32_t state) { return static_cast<int>((state >> 8) & 0xFF) - 1; }

}  // namespace

ThumbSwapChain::ThumbSwapChain()
    : a_(new uint8_t[kBytes]()), b_(new uint8_t[kBytes]()), blank_(new uint8_t[kBytes]), state_(Pack(-1, -1)) {
  std::memset(blank_.get(), 0xFF, kBytes);
}

const uint8_t* ThumbSwapChain::Buffer(int index) const {
  return index == 0 ? a_.get() : index == 1 ? b_.get() : blank_.get();
}

// Taking a pending image back matters: with two buffers, one is the consumer's front and the other is pending, so
// rewriting the pending one in place could race with an Acquire that switches to it mid-write (a torn image and a
// data race). Once pending is empty, the consumer cannot switch until the next Publish, and the front it holds
// is the one buffer the producer avoids.
uint8_t* ThumbSwapChain::GetBackBuffer() {
  uint32_t state = state_.load(std::memory_order_acquire);
  while (!state_.compare_exchange_weak(state, Pack(FrontOf(state), -1), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
  }
  back_ = FrontOf(state) == 1 ? 0 : 1;
  return back_ == 0 ? a_.get() : b_.get();
}

// Release: the bytes written into the back buffer are visible to the consumer that takes the index.
void ThumbSwapChain::Publish() {
  uint32_t state = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(state, Pack(FrontOf(state), back_), std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
}

// Acquire takes the image; release hands the old front back to the producer only after the consumer is done
// reading it (it reads between its calls).
const uint8_t* ThumbSwapChain::Acquire() {
  uint32_t state = state_.load(std::memory_order_acquire);
  int front = -1;
  for (;;) {
    const int pending = PendingOf(state);
    front = pending >= 0 ? pending : FrontOf(state);
    if (state_.compare_exchange_weak(state, Pack(front, -1), std::memory_order_acq_rel, std::memory_order_acquire)) {
      break;
    }
  }
  return Buffer(front);
}

const uint8_t* ThumbSwapChain::Reset() {
  state_.store(Pack(-1, -1), std::memory_order_release);
  return blank_.get();
}
