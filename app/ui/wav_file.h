// Canonical RIFF/WAVE files: the 44-byte header (RIFF chunk, 16-byte "fmt " chunk, "data" chunk) and PCM samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace WavFile {

constexpr size_t kHeaderBytes = 44;

// A PCM WAV of `samples` (8-bit unsigned or 16-bit little-endian, interleaved by channel).
std::vector<uint8_t> Make(std::span<const uint8_t> samples, int channels, int samplesPerSecond, int bitsPerSample);

}  // namespace WavFile
