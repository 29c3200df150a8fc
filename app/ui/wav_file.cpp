/*
 * Builds a whole WAV file in memory. The fixed 44-byte header is written field by field in
 * little-endian order, followed by a copy of the sample bytes.
 */
#include "app/ui/wav_file.h"

#include <algorithm>

namespace WavFile {
namespace {

void PutU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void PutTag(uint8_t* at, const char* tag) { std::copy(tag, tag + 4, at); }

}  // namespace

std::vector<uint8_t> Make(std::span<const uint8_t> samples, int channels, int samplesPerSecond, int bitsPerSample) {
  // Bytes per sample frame: 2 channels of 16 bits give 4, so 44100 Hz gives a byte rate of 44100 *
  // 4 = 176400.
  const auto blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
  std::vector<uint8_t> out(kHeaderBytes + samples.size());
  uint8_t* h = out.data();
  PutTag(h, "RIFF");
  // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus the
  // samples.
  PutU32(h + 4, static_cast<uint32_t>(36 + samples.size()));
  PutTag(h + 8, "WAVE");
  PutTag(h + 12, "fmt ");
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);  // PCM
  PutU16(h + 22, static_cast<uint16_t>(channels));
  PutU32(h + 24, static_cast<uint32_t>(samplesPerSecond));
  PutU32(h + 28, static_cast<uint32_t>(samplesPerSecond) * blockAlign);
  PutU16(h + 32, blockAlign);
  PutU16(h + 34, static_cast<uint16_t>(bitsPerSample));
  PutTag(h + 36, "data");
  PutU32(h + 40, static_cast<uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), out.begin() + kHeaderBytes);
  return out;
}

}  // namespace WavFile
