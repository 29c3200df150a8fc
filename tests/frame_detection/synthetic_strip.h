// In-memory strips for the detector's unit tests: a fixed sample function, or a small roll of film with a known
// base colour, leader, frames, gaps and trailer, generated pixel by pixel when a tile is read.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "frame_detection/strip_source.h"

namespace FrameDetectTest {

// A strip whose samples come from a function of (column, row, channel); counts the tiles read.
class FunctionStrip final : public FrameDetect::IStripSource {
 public:
  using Sample = std::function<uint16_t(int column, int row, int channel)>;
  FunctionStrip(int width, int height, Sample sample) : width_(width), height_(height), sample_(std::move(sample)) {}

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void ReadTile(int xStart, int count, std::span<uint16_t> buffer) const override;

  // (xStart, count) of every ReadTile call.
  mutable std::vector<std::pair<int, int>> tiles;

 private:
  int width_;
  int height_;
  Sample sample_;
};

// Base colours of the film types, in 16-bit calibrated transmission.
struct FilmLook {
  double base[3];     // unexposed film (the gaps and the film base at both ends)
  bool brightFrames;  // reversal film: the frames are brighter than the base
};
FilmLook LookOf(int filmType);

struct RollSpec {
  int filmType = 1;
  int height = 160;  // rows across the film
  int leader = 1500;  // base columns before the first frame
  int frames = 10;
  int pitch = 3000;
  int maskWidth = 2800;  // gap = pitch - maskWidth
  int trailer = 1200;    // base columns after the last frame
  double baseNoise = 150;  // per-sample deviation of the film base
  uint32_t seed = 1;
};

// The roll's truth: frame k spans [FrameLeft(k), FrameLeft(k) + maskWidth).
class SyntheticRoll final : public FrameDetect::IStripSource {
 public:
  explicit SyntheticRoll(const RollSpec& spec);

  int Width() const override { return width_; }
  int Height() const override { return spec_.height; }
  void ReadTile(int xStart, int count, std::span<uint16_t> buffer) const override;

  const RollSpec& Spec() const { return spec_; }
  const FilmLook& Look() const { return look_; }
  int FrameLeft(int k) const { return spec_.leader + k * spec_.pitch; }
  int TrailerStart() const { return FrameLeft(spec_.frames - 1) + spec_.maskWidth; }
  // Column at the middle of the gap after frame k.
  int GapCenter(int k) const { return FrameLeft(k) + spec_.maskWidth + (spec_.pitch - spec_.maskWidth) / 2; }

  uint16_t SampleAt(int column, int row, int channel) const;

 private:
  RollSpec spec_;
  FilmLook look_;
  int width_;
};

}  // namespace FrameDetectTest
