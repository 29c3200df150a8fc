/*
 * In-memory test strips generated on demand. FunctionStrip fills each tile from a sample function
 * and records every read. SyntheticRoll lays out a leader, frames at a fixed pitch with gaps
 * between them, and a trailer. It computes each sample from a hash of seed, column, row and
 * channel, so repeated reads return identical pixels.
 */
#include "tests/frame_detection/synthetic_strip.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace FrameDetectTest {
namespace {

// Mixes four inputs into 32 bits with multiplies and xor-shifts, so equal inputs always give equal
// outputs.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du ^ d * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Roughly normal, mean 0 and deviation 1 (sum of four uniforms).
double Noise(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint32_t h = Hash(a, b, c, d);
  // Four bytes, each uniform on 0..255, sum to 0..4 after dividing by 255, with mean 2. Each has
  // variance 1/12, so the sum has 1/3, and the factor sqrt(3) scales the deviation to 1.
  const double sum = (h & 0xFF) + ((h >> 8) & 0xFF) + ((h >> 16) & 0xFF) + (h >> 24);
  return (sum / 255.0 - 2.0) * std::sqrt(3.0);
}

// Rounds to the nearest integer and saturates, so -3.2 becomes 0 and 70000 becomes 65535.
uint16_t Clamp16(double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L)); }

}  // namespace

void FunctionStrip::ReadTile(int xStart, int count, std::span<uint16_t> buffer) const {
  if (xStart < 0 || count < 0 || xStart + count > width_) throw std::out_of_range("tile outside the test strip");
  // The read is recorded before sampling, so a call whose sample function throws still appears in
  // tiles.
  tiles.emplace_back(xStart, count);
  for (int j = 0; j < count; ++j) {
    for (int r = 0; r < height_; ++r) {
      // Column-major layout: with height 160, column 2, row 5, channel 1 lands at (320+5)*3+1 =
      // 976.
      for (int c = 0; c < 3; ++c) buffer[(static_cast<size_t>(j) * height_ + r) * 3 + c] = sample_(xStart + j, r, c);
    }
  }
}

FilmLook LookOf(int filmType) {
  switch (filmType) {
    case 2: return {{3600, 3300, 3100}, true};     // slide: dense, dark base; brighter pictures
    case 4: return {{21000, 21000, 21000}, false};  // black-and-white: clear, neutral base
    case 8: return {{17500, 15800, 15000}, false};  // chromogenic black-and-white: paler tint
    default: return {{15500, 11500, 10600}, false};  // colour negative: the orange mask
  }
}

SyntheticRoll::SyntheticRoll(const RollSpec& spec)
    : spec_(spec), look_(LookOf(spec.filmType)), width_(spec.leader + (spec.frames - 1) * spec.pitch + spec.maskWidth +
                                                        spec.trailer) {}

uint16_t SyntheticRoll::SampleAt(int column, int row, int channel) const {
  const double base = look_.base[channel];
  const double grain = spec_.baseNoise * Noise(spec_.seed, static_cast<uint32_t>(column), static_cast<uint32_t>(row),
                                               static_cast<uint32_t>(channel));
  // Division truncates toward zero, so leader columns need the explicit -1. For example, column
  // 4400 gives k=0 and inFrame=2900, which is at least 2800 and so falls in the gap.
  const int k = column < spec_.leader ? -1 : (column - spec_.leader) / spec_.pitch;
  const int inFrame = column - spec_.leader - k * spec_.pitch;
  if (k < 0 || k >= spec_.frames || inFrame >= spec_.maskWidth) return Clamp16(base + grain);

  // A picture: a few soft shapes whose density varies along and across the film, different for every frame.
  const uint32_t frameSeed = Hash(spec_.seed, static_cast<uint32_t>(k), 77, 0);
  // Separate bit fields of the frame's hash give frequencies 2..9 and 1..4 and a phase, so
  // neighbouring frames differ.
  const double fx = 2 + (frameSeed & 7);
  const double fy = 1 + ((frameSeed >> 3) & 3);
  const double phase = ((frameSeed >> 8) & 0xFF) / 40.0;
  const double u = static_cast<double>(inFrame) / spec_.maskWidth;
  const double v = static_cast<double>(row) / spec_.height;
  const double scene = 0.5 + 0.25 * std::sin(6.283 * fx * u + phase) * std::cos(6.283 * fy * v) +
                       0.2 * std::sin(6.283 * (3 * u + 2 * v) + channel);  // 0.05 .. 0.95
  double value;
  if (look_.brightFrames) {
    value = base + scene * 30000;  // a slide is clearer where the scene is bright
  } else {
    // Inside frames the grain is doubled.
    value = base * (0.12 + 0.55 * scene);  // a negative is denser where the scene is bright
  }
  return Clamp16(value + 2 * grain);
}

// Same layout as FunctionStrip, without recording tiles.
void SyntheticRoll::ReadTile(int xStart, int count, std::span<uint16_t> buffer) const {
  if (xStart < 0 || count < 0 || xStart + count > width_) throw std::out_of_range("tile outside the test roll");
  const int height = spec_.height;
  for (int j = 0; j < count; ++j) {
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < 3; ++c) buffer[(static_cast<size_t>(j) * height + r) * 3 + c] = SampleAt(xStart + j, r, c);
    }
  }
}

}  // namespace FrameDetectTest
