// An audio output that plays nothing and records every buffer operation, for the sound engine and credits tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui/audio_output.h"

// Device and every Buffer keep a raw pointer back to this object, so it must outlive all of them;
// the op and creation lists share one mutex, while the counters and switches are atomics read
// without it.
class FakeAudio {
 public:
  // One call on a buffer, kept in the order the calls were made; two ops concern the same buffer
  // when they share pcm and size.
  struct Op {
    const uint8_t* pcm;  // identifies the buffer by the bytes it was made from
    size_t size;
    std::string what;  // "create", "play", "loop", "stop", "rewind", "volume -1000", "release"
  };
  // What CreateBuffer was asked for, kept once for each buffer it accepted.
  struct BufferInfo {
    const uint8_t* pcm;
    size_t size;
    PcmFormat format;
    bool controlVolume;
  };

  // An opener for SoundEngine::SetOutputForTest.
  AudioOpenResult Open() { return {std::make_unique<Device>(this), ""}; }

  // Returns a copy made under the lock, so a caller can inspect it while another thread goes on
  // recording.
  std::vector<Op> Ops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
  }
  std::vector<BufferInfo> Created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  void ClearOps() {
    std::lock_guard<std::mutex> lock(mutex_);
    ops_.clear();
  }
  // Counts buffers made and not yet destroyed: each Buffer adds one when built and takes it away
  // in its destructor, after recording its release.
  int LiveBuffers() const { return live_; }
  bool DeviceOpen() const { return deviceOpen_; }
  // Refuse buffers whose PCM has this many bytes (0: refuse none).
  void RefuseSize(size_t size) { refuseSize_ = size; }
  // Every buffer reports this same cursor from PlayCursor.
  void SetPlayCursor(uint32_t cursor) { cursor_ = cursor; }

 private:
  class Buffer final : public IAudioBuffer {
   public:
    Buffer(FakeAudio* owner, const uint8_t* pcm, size_t size) : owner_(owner), pcm_(pcm), size_(size) {
      ++owner_->live_;
    }
    ~Buffer() override {
      owner_->Record(pcm_, size_, "release");
      --owner_->live_;
    }
    void Play(bool looping) override { owner_->Record(pcm_, size_, looping ? "loop" : "play"); }
    void Stop() override { owner_->Record(pcm_, size_, "stop"); }
    void Rewind() override { owner_->Record(pcm_, size_, "rewind"); }
    void SetVolume(int32_t v) override { owner_->Record(pcm_, size_, "volume " + std::to_string(v)); }
    uint32_t PlayCursor() override { return owner_->cursor_; }

   private:
    FakeAudio* owner_;
    const uint8_t* pcm_;
    size_t size_;
  };

  class Device final : public IAudioDevice {
   public:
    // The open flag follows this object's lifetime: it is set here and cleared in the destructor.
    explicit Device(FakeAudio* owner) : owner_(owner) { owner_->deviceOpen_ = true; }
    ~Device() override { owner_->deviceOpen_ = false; }
    std::unique_ptr<IAudioBuffer> CreateBuffer(const PcmFormat& format, std::span<const uint8_t> pcm,
                                               bool controlVolume) override {
      // The refusal is checked first, so a refused buffer leaves neither a created entry nor a
      // create op.
      if (owner_->refuseSize_ != 0 && pcm.size() == owner_->refuseSize_) return nullptr;
      {
        std::lock_guard<std::mutex> lock(owner_->mutex_);
        owner_->created_.push_back({pcm.data(), pcm.size(), format, controlVolume});
      }
      owner_->Record(pcm.data(), pcm.size(), "create");
      return std::make_unique<Buffer>(owner_, pcm.data(), pcm.size());
    }

   private:
    FakeAudio* owner_;
  };

  void Record(const uint8_t* pcm, size_t size, std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    ops_.push_back({pcm, size, std::move(what)});
  }

  mutable std::mutex mutex_;
  std::vector<Op> ops_;
  std::vector<BufferInfo> created_;
  std::atomic<int> live_{0};
  std::atomic<bool> deviceOpen_{false};
  std::atomic<size_t> refuseSize_{0};
  std::atomic<uint32_t> cursor_{0};
};
