// The sound output device behind the sound feedback and the credits music: static PCM buffers that play once or
// loop. DirectSound in the Windows trees (bound by name); the native tree has no output. Buffer and device calls
// report nothing: a sound that cannot play is simply not heard.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct PcmFormat {
  int channels = 1;
  int samplesPerSecond = 8000;
  int bitsPerSample = 8;
};

// One static buffer; destroying it releases it.
class IAudioBuffer {
 public:
  virtual ~IAudioBuffer() = default;
  virtual void Play(bool looping) = 0;
  virtual void Stop() = 0;
  virtual void Rewind() = 0;
  // Hundredths of a decibel, 0 = full level; needs a buffer made with `controlVolume`.
  virtual void SetVolume(int32_t hundredthsOfDb) = 0;
  // Byte offset of the play cursor (0 when it cannot be read).
  virtual uint32_t PlayCursor() = 0;
};

// An opened output device; destroying it releases it (its buffers must be gone first).
class IAudioDevice {
 public:
  virtual ~IAudioDevice() = default;
  // A buffer holding a copy of `pcm`; nullptr when the device refuses it.
  virtual std::unique_ptr<IAudioBuffer> CreateBuffer(const PcmFormat& format, std::span<const uint8_t> pcm,
                                                     bool controlVolume) = 0;
};

struct AudioOpenResult {
  std::unique_ptr<IAudioDevice> device;  // nullptr on failure
  std::string failure;                   // the log line saying why, when there is no device
};

// Opens the default output device for `window` (the HWND whose focus the device follows) at normal cooperative
// level. Call on the thread that owns `window`.
AudioOpenResult OpenAudioOutput(void* window);
