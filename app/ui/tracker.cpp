#include "app/ui/tracker.h"

#include <libmodplug/modplug.h>

#include <algorithm>
#include <mutex>

namespace {

// libmodplug keeps its settings process-wide and applies them at load time, so setting up and loading must not
// interleave between threads.
std::mutex g_settingsMutex;

// libmodplug fills each read to the size asked, padding past the song's end with silence: one read of the whole
// capacity would append seconds of silence to a music loop. Small reads end within 0.1 s of the real end.
constexpr int kReadChunk = 4096;

}  // namespace

extern "C" int tracker_length_ms(const uint8_t* data, int size) {
  if (data == nullptr || size <= 0) return 0;
  ModPlugFile* file = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    ModPlug_Settings settings;
    ModPlug_GetSettings(&settings);
    settings.mLoopCount = 0;
    ModPlug_SetSettings(&settings);
    file = ModPlug_Load(data, size);
  }
  if (file == nullptr) return 0;
  const int length = ModPlug_GetLength(file);
  ModPlug_Unload(file);
  return length;
}

extern "C" int tracker_render_pcm(const uint8_t* data, int size, uint8_t* out, int capacity, int frequency,
                                  int channels, int bits) {
  if (data == nullptr || size <= 0 || out == nullptr || capacity <= 0) return 0;
  ModPlugFile* file = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    ModPlug_Settings settings;
    ModPlug_GetSettings(&settings);
    settings.mFlags = MODPLUG_ENABLE_OVERSAMPLING;
    settings.mResamplingMode = MODPLUG_RESAMPLE_LINEAR;
    settings.mChannels = channels;
    settings.mBits = bits;
    settings.mFrequency = frequency;
    settings.mLoopCount = 0;
    ModPlug_SetSettings(&settings);
    file = ModPlug_Load(data, size);
  }
  if (file == nullptr) return 0;
  int written = 0;
  while (written < capacity) {
    const int read = ModPlug_Read(file, out + written, std::min(kReadChunk, capacity - written));
    if (read <= 0) break;
    written += read;
  }
  ModPlug_Unload(file);
  return written;
}
