/*
 * Builds a synthetic film strip whose pixels are computed on demand from column, row and channel.
 * A pixel is film base plus hash noise, unless it lies within a frame's mask width and its
 * weave-shifted exposed rows, where a per-frame scene scales the base. FrameLefts places frames
 * exactly where the pixel function finds them.
 */
#include "tests/frame_detection/film_strip.h"

#include <cmath>
#include <cstdint>

namespace FrameDetectTest {
namespace {

// Deterministic mix of three integers, so the noise and weave come out the same on every call.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 2654435761u ^ b * 40503u ^ c * 0x9E3779B9u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

}  // namespace

int FrameWeave(const FilmStripSpec& spec, int k) {
  if (spec.weave <= 0) return 0;
  // The remainder is 0 .. 2·weave; subtracting weave centres it, e.g. weave 2 gives -2 .. 2.
  return static_cast<int>(Hash(static_cast<uint32_t>(k), 7, 11) % static_cast<uint32_t>(2 * spec.weave + 1)) -
         spec.weave;
}

std::vector<int> FrameLefts(const FilmStripSpec& spec) {
  std::vector<int> lefts;
  for (int k = 0; k < spec.frames; ++k) lefts.push_back(spec.firstLeft + k * spec.pitch);
  return lefts;
}

FunctionStrip MakeFilmStrip(const FilmStripSpec& spec) {
  return FunctionStrip(spec.width, spec.height, [spec](int column, int row, int channel) {
    const int base[3] = {kBaseR, kBaseG, kBaseB};
    // The remainder 0 .. 60 minus 30 gives noise of -30 .. 30.
    const int noise =
        static_cast<int>(
            Hash(static_cast<uint32_t>(column), static_cast<uint32_t>(row), static_cast<uint32_t>(channel)) % 61) -
        30;
    const int offset = column - spec.firstLeft;
    // Left of the first frame k is -1, because integer division would round an offset like -5 to
    // frame 0.
    const int k = offset >= 0 ? offset / spec.pitch : -1;
    // With the defaults, column 3500 has offset 2900 and k 0, which is past the mask width of
    // 2800, so it is a gap; column 3700 falls in frame 1.
    const bool inFrame = k >= 0 && k < spec.frames && offset - k * spec.pitch < spec.maskWidth;
    // The exposed area spans the middle 70 % of the rows, moved by the frame's weave.
    const int top = spec.height * 15 / 100 + (inFrame ? FrameWeave(spec, k) : 0);
    const int bottom = spec.height * 85 / 100 + (inFrame ? FrameWeave(spec, k) : 0);
    if (!inFrame || row < top || row >= bottom) return static_cast<uint16_t>(base[channel] + noise);
    // A smooth scene, different in every frame and channel: the negative passes 20 % to 70 % of the base.
    const double scene = 0.45 + 0.25 * std::sin(column / 37.0 + k + channel) * std::cos(row / 23.0 + 2.0 * k);
    return static_cast<uint16_t>(base[channel] * scene + noise);
  });
}

}  // namespace FrameDetectTest
