// The tick played for each frame while a roll is saved: 80 ms of a fading sine whose pitch rises as the frames
// run out, synthesised at play time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CountdownTick {

constexpr int kSamples = 640;  // 80 ms at 8000 Hz

// 400 + 800 * (1 - (index - 1) / (count - 1)) Hz, or 1200 Hz when `count` is 1 or less.
float Frequency(int index, int count);

// The canonical 684-byte WAV (8000 Hz, mono, unsigned 8-bit) of one tick at `frequency`.
std::vector<uint8_t> Synthesize(float frequency);

// "countdown_1200Hz": the frequency without decimals (the cut list's label; the file adds ".wav").
std::string Label(float frequency);

}  // namespace CountdownTick
