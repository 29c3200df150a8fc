/*
 * Computes the countdown tick's pitch from the frame's position in the roll, renders the tick as
 * 8-bit PCM wrapped in a WAV, and labels it by its rounded frequency.
 */
#include "app/ui/countdown_tick.h"

#include <cmath>
#include <numbers>

#include "app/ui/wav_file.h"

namespace CountdownTick {

float Frequency(int index, int count) {
  if (count <= 1) return 1200.0f;
  // With count 5: index 1 gives 1200 Hz, index 3 gives 400 + 800 * 0.5 = 800 Hz, and index 5 gives
  // 400 Hz.
  return 400.0f + 800.0f * (1.0f - static_cast<float>(index - 1) / static_cast<float>(count - 1));
}

std::vector<uint8_t> Synthesize(float frequency) {
  std::vector<uint8_t> samples(kSamples);
  for (int k = 0; k < kSamples; ++k) {
    const double wave = std::sin(2.0 * std::numbers::pi * frequency * k / 8000.0);
    // The amplitude falls linearly from 1 at sample 0 to 1/640 at the last sample, so samples stay
    // within 65 to 191.
    const double fade = 1.0 - static_cast<double>(k) / kSamples;
    // Truncation toward zero keeps the sine symmetric about the silence level 128.
    samples[k] = static_cast<uint8_t>(128 + static_cast<int>(wave * fade * 63.0));
  }
  return WavFile::Make(samples, 1, 8000, 8);
}

std::string Label(float frequency) {
  return "countdown_" + std::to_string(static_cast<long>(std::lround(frequency))) + "Hz";
}

}  // namespace CountdownTick
