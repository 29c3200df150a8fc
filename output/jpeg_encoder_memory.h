// The JPEG encoder's large blocks (its coefficient and row buffers, tens of megabytes for a frame), kept by one save
// worker from one frame's encode to the next. The encoder asks for them anew for every image and frees them at its
// end; the Windows heap gives such blocks pages of their own and returns them when freed, so every frame paid for
// mapping and zeroing them again. A block that a later request fits into is handed out again; contents never carry
// over (the encoder writes each sample it reads, as it must with any allocator's memory).
#pragma once

#include <cstddef>
#include <vector>

namespace SavePipeline {

// Thread rule: one JpegEncoderMemory belongs to one save worker (inside its FrameBuffers) and is used only by the
// encodes that worker runs, one at a time.
class JpegEncoderMemory {
 public:
  // Requests below this size are left to the encoder's own allocator.
  static constexpr size_t kKeptBlockBytes = size_t{64} << 10;

  JpegEncoderMemory() = default;
  JpegEncoderMemory(const JpegEncoderMemory&) = delete;
  JpegEncoderMemory& operator=(const JpegEncoderMemory&) = delete;
  ~JpegEncoderMemory();

  // A block of at least `bytes` bytes, 128-byte aligned, in use for `pool` until that pool or everything is given
  // back; nullptr when the memory cannot be had. Never throws.
  void* Take(size_t bytes, int pool) noexcept;
  // The blocks in use for `pool` become free for later requests.
  void GiveBack(int pool) noexcept;
  // Every block in use becomes free (the encoder is gone).
  void GiveBackAll() noexcept;
  // Bytes held, in use or free.
  size_t HeldBytes() const noexcept;

 private:
  struct Block {
    void* data;
    size_t capacity;
    int pool;
  };
  static void Free(const Block& block) noexcept;
  std::vector<Block> inUse_;
  std::vector<Block> free_;
};

}  // namespace SavePipeline
