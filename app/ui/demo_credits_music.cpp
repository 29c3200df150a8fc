// The credits music as the meters see it: rendered once, measured per 0.05 s block, followed by the play cursor.
#include <algorithm>
#include <cmath>

#include "app/ui/audio_output.h"
#include "app/ui/demo_credits.h"
#include "app/ui/demo_credits_internal.h"
#include "app/ui/tracker.h"

namespace DemoCredits {
namespace {

// Renders the credits module once to 8-bit stereo PCM, measures each 0.05 s block's per-channel
// loudness into the shared scene, and each frame turns the play cursor into a block index for the
// two level meters. AnalyseLevels must fill the level table before DrawMeters reads it, and
// SetMusicBuffer supplies the cursor. DrawMeters smooths each level with a fast rise, a slow fall
// and a held peak kept in the scene between frames.
constexpr int kFrequency = 11025;
constexpr int kBytesPerSecond = kFrequency * 2;  // 8-bit stereo
// 11025 × 0.05 = 551.25, truncated to 551 frames per block.
constexpr int kBlockFrames = 551;                // 0.05 s
constexpr int kMeterRows = 180;
constexpr int kMeterWidth = 80;
constexpr int kMeterBase = 398;

}  // namespace

std::vector<uint8_t> RenderMusic(std::span<const uint8_t> module) {
  if (module.empty()) return {};
  // The tracker calls take an int length, so a larger module is cut to the int range.
  const int size = static_cast<int>(std::min<size_t>(module.size(), INT32_MAX));
  const int ms = tracker_length_ms(module.data(), size);
  if (ms <= 0) return {};
  // 10 % headroom: the renderer runs a little past the measured end.
  const int64_t capacity = static_cast<int64_t>(ms / 1000.0 * kFrequency * 1.1) * 2;
  if (capacity <= 0 || capacity > INT32_MAX) return {};
  std::vector<uint8_t> pcm(static_cast<size_t>(capacity));
  const int written = tracker_render_pcm(module.data(), size, pcm.data(), static_cast<int>(capacity), kFrequency, 2, 8);
  if (written <= 0) return {};
  pcm.resize(static_cast<size_t>(written));
  return pcm;
}

void AnalyseLevels(std::span<const uint8_t> pcm) {
  Scene& s = TheScene();
  const int frames = static_cast<int>(pcm.size() / 2);
  // Rounds up so a partial last block still counts: 1200 frames give (1200 + 550) / 551 = 3
  // blocks, the last holding 98 frames.
  s.blockCount = frames > 0 ? (frames + kBlockFrames - 1) / kBlockFrames : 0;
  for (int c = 0; c < 2; ++c) s.levels[c].assign(static_cast<size_t>(s.blockCount), 0.0f);
  for (int block = 0; block < s.blockCount; ++block) {
    const int first = block * kBlockFrames;
    const int last = std::min(frames, first + kBlockFrames);
    for (int c = 0; c < 2; ++c) {
      double sum = 0;
      for (int f = first; f < last; ++f) {
        // Samples are unsigned with 128 as silence, interleaved left then right, so channel c of
        // frame f is at byte 2f + c.
        const double sample = (pcm[static_cast<size_t>(f) * 2 + c] - 128) / 128.0;
        sum += sample * sample;
      }
      // Root mean square times 3: an RMS of 0.2 gives 0.6, which draws 108 of the 180 rows;
      // anything from 1/3 up fills the meter.
      s.levels[c][block] = static_cast<float>(3.0 * std::sqrt(sum / (last - first)));
    }
  }
}

void SetMusicBuffer(IAudioBuffer* buffer) { TheScene().music = buffer; }

void DrawMeters(float t) {
  Scene& s = TheScene();
  // The meters stay at zero until t reaches 1.2 and ramp to full by t = 1.5.
  const float fade = std::clamp((t - 1.2f) / 0.3f, 0.0f, 1.0f);
  int block = 0;
  if (s.music != nullptr && s.blockCount > 0) {
    // Play cursor bytes to block: a cursor of 44100 is 2 s, block 40; clamped so the cursor never
    // indexes past the table.
    block = static_cast<int>(s.music->PlayCursor() / static_cast<double>(kBytesPerSecond) / kBlockSeconds);
    block = std::min(block, s.blockCount - 1);
  }
  for (int c = 0; c < 2; ++c) {
    const float level = s.levels[c].empty() ? 0.0f : s.levels[c][static_cast<size_t>(block)];
    const float v = fade * level;
    // The level jumps up at once but falls by 15 % per frame.
    s.meterLevel[c] = v > s.meterLevel[c] ? v : s.meterLevel[c] * 0.85f;
    // A new peak is held for 15 frames, then sinks by 1/90 per frame, so a full-scale peak empties
    // in 90 frames.
    if (s.meterLevel[c] >= s.meterPeak[c]) {
      s.meterPeak[c] = s.meterLevel[c];
      s.peakHold[c] = 15;
    } else if (s.peakHold[c] > 0) {
      --s.peakHold[c];
    } else {
      s.meterPeak[c] = std::max(0.0f, s.meterPeak[c] - 1.0f / 90.0f);
    }

    const int x0 = 16 + 90 * c;
    DrawChar(c == 0 ? 'L' : 'R', x0 + 36, 402, 180u | 180u << 8 | 180u << 16);
    const int height = std::min(kMeterRows, static_cast<int>(s.meterLevel[c] * kMeterRows));
    for (int k = 0; k < height; ++k) {
      const float p = static_cast<float>(k) / kMeterRows;
      // The low byte rises from 0 to 255 over the lower half while the second stays 255, then the
      // second falls to 0 over the upper half; at k = 45, p = 0.25 gives a low byte of 127.
      const uint32_t first = p < 0.5f ? static_cast<uint32_t>(p * 2 * 255) : 255u;
      const uint32_t second = p < 0.5f ? 255u : static_cast<uint32_t>((1 - (p - 0.5f) * 2) * 255);
      const uint32_t colour = first | second << 8;
      const int y = kMeterBase - k;
      if (y < 0 || y >= kHeight) continue;
      std::fill_n(s.pixels.begin() + y * kWidth + x0, kMeterWidth, colour);
    }
    if (s.meterPeak[c] > 0.01f) {
      // Three-row peak line: a white middle row between two grey ones.
      const int y = kMeterBase - static_cast<int>(s.meterPeak[c] * kMeterRows);
      for (int dy = -1; dy <= 1; ++dy) {
        const int row = y + dy;
        if (row < 0 || row >= kHeight) continue;
        const uint32_t grey = dy == 0 ? 255u : 180u;
        std::fill_n(s.pixels.begin() + row * kWidth + x0, kMeterWidth, grey | grey << 8 | grey << 16);
      }
    }
  }
}

int BlockCount() { return TheScene().blockCount; }
float Level(int channel, int block) { return TheScene().levels[channel].at(static_cast<size_t>(block)); }
float MeterLevel(int channel) { return TheScene().meterLevel[channel]; }
float MeterPeak(int channel) { return TheScene().meterPeak[channel]; }

}  // namespace DemoCredits
