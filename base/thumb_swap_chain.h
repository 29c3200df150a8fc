// Hands 96 x 96 thumbnails (4 bytes a pixel, rows from the top) from one producing thread to the UI thread
// without a lock: two image buffers and a white blank one. One producer thread and one consumer thread per
// instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class ThumbSwapChain {
 public:
  static constexpr int kSide = 96;
  static constexpr int kBytes = kSide * kSide * 4;  // 36864

  ThumbSwapChain();
  ThumbSwapChain(const ThumbSwapChain&) = delete;
  ThumbSwapChain& operator=(const ThumbSwapChain&) = delete;

  // Producer: the buffer to fill (kBytes), never the one the consumer shows; an image published and not yet
  // acquired is taken back and rewritten. Then Publish.
  uint8_t* GetBackBuffer();
  void Publish();

  // Consumer: the newest published image, else the one shown before, else the blank (all 0xFF). The result stays
  // valid and unchanged until the consumer's next Acquire or Reset.
  const uint8_t* Acquire();
  // Consumer: forgets the shown and the pending image; returns the blank.
  const uint8_t* Reset();

 private:
  const uint8_t* Buffer(int index) const;

  std::unique_ptr<uint8_t[]> a_;
  std::unique_ptr<uint8_t[]> b_;
  std::unique_ptr<uint8_t[]> blank_;
  // Front (the consumer's buffer) and pending (published, not taken) in one word, so that the producer's choice of
  // buffer and the consumer's switch of front can never cross: index + 1 in bits 0-7 and 8-15; index -1 is none.
  std::atomic<uint32_t> state_;
  int back_ = 1;  // producer only: the index GetBackBuffer handed out
};
