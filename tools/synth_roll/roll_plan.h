// The geometry and the film of one synthetic roll, decided once from the parameters and the seed: where the film
// starts and ends, every frame's exposed area and class, the gaps, sprocket holes, dust and scratches, and the
// film stock's colours. The renderer turns it into pixels; truth.json reports it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/synth_roll/synth_params.h"
#include "tools/synth_roll/synth_random.h"

struct PlannedFrame {
  int index = 0;
  int left = 0, right = 0;  // exposed area at the centre row, [left, right) in roll columns; may pass the film's ends
  SynthCamera camera = SynthCamera::Standard;
  FrameClass frameClass = FrameClass::Normal;
  double exposure = 0.0;  // log10 exposure offset of the frame
  int weave = 0;          // rows the exposed area is shifted down
  double skew = 0.0;      // columns the edges move per row below the centre row
  double blur = 2.0;      // width of the edge ramp in columns
  bool partial = false;   // cut by the start or the end of the film
  int visibleLeft = 0, visibleRight = 0;  // the exposed area clipped to the film
};

struct DustSpeck {
  double x = 0, y = 0;        // centre, column and row
  double dx = 1, dy = 0;      // unit direction of a fibre
  double halfLength = 0;      // 0 for a round speck
  double radius = 1;          // disc radius, or the fibre's half width
  double opacity = 0.8;       // share of the light it blocks at its core
};

struct Scratch {
  int x0 = 0, x1 = 0;          // columns it runs along
  double y0 = 0;               // row at x0
  double amplitude = 0, period = 1;  // triangular wobble across the film
  double halfWidth = 1;
  double transmission = 0.5;   // share of the light that passes at its core
};

// Colours and density behaviour of the film stock, in the calibrated units of the full-roll files.
struct FilmLook {
  double air[3] = {52000, 50500, 49000};  // no film: the flat-field level of each channel
  double airIr = 46000;
  double base[3] = {};         // unexposed film base (gaps, clear leader)
  double baseDensity[3] = {};  // log10(air / base)
  double clearDensity[3] = {}; // the lowest density the film reaches (reversal highlights); base density otherwise
  double irFilm = 0.86;        // infrared transmission of the base
  double fog[3] = {};          // density change of a fogged leader or trailer (negative for reversal: it clears)
};

class RollPlan {
 public:
  explicit RollPlan(const SynthParams& params);

  const SynthParams& Params() const { return params_; }
  int Width() const { return width_; }
  int Height() const { return params_.height; }
  int FilmStart() const { return filmStart_; }
  int FilmEnd() const { return filmEnd_; }
  int LeaderEnd() const { return leaderEnd_; }
  int TrailerStart() const { return trailerStart_; }
  LeaderKind Leader() const { return leader_; }
  TrailerKind Trailer() const { return trailer_; }
  int NominalPitch() const { return nominal_.pitch; }
  int NominalMask() const { return nominal_.mask; }
  int NominalGap() const { return nominal_.gap; }
  double Stock() const { return stock_; }
  int ImageTop() const { return imageTop_; }
  int ImageBottom() const { return imageBottom_; }
  const std::array<int, 4>& PerfRows() const { return perfRows_; }  // top band [0], [1); bottom band [2], [3)
  const FilmLook& Look() const { return look_; }
  const std::vector<PlannedFrame>& Frames() const { return frames_; }
  const std::vector<std::array<int, 2>>& Gaps() const { return gaps_; }  // [start, end) between exposures
  const std::vector<DustSpeck>& Dust() const { return dust_; }
  const std::vector<Scratch>& Scratches() const { return scratches_; }

  // Up to two frames whose exposure (with skew and blur) can reach column x; -1 for none. x in [0, Width()).
  const std::array<int16_t, 2>& FramesAt(int x) const { return cover_[static_cast<size_t>(x)]; }
  // Sprocket hole at column x: offset into the hole and the hole's length, or offset -1.
  std::array<int16_t, 2> PerfAt(int x) const;
  // Fog of a fogged leader or trailer, or of the gaps between frames, at column x, 0 to 1.
  double FogAt(int x) const;
  // Key of every per-pixel noise hash of this roll.
  uint64_t NoiseKey() const { return noiseKey_; }

 private:
  void PlaceFrames(SynthRandom& random);
  void PlacePerforations(SynthRandom& random);
  void PlaceDust(SynthRandom& random);
  void ChooseLook(SynthRandom& random);
  double Scale(double filmFraction) const;

  SynthParams params_;
  CameraGeometry nominal_{};
  LeaderKind leader_ = LeaderKind::Clear;
  TrailerKind trailer_ = TrailerKind::Clear;
  double stock_ = 0;
  int width_ = 0, filmStart_ = 0, filmEnd_ = 0, leaderEnd_ = 0, trailerStart_ = 0;
  int fogStart_ = 0, fogEnd_ = 0;  // fogged columns, fading towards the exposed frames
  bool fogFallsRight_ = true;      // fog densest at the film's start (leader) or its end (trailer)
  int imageTop_ = 0, imageBottom_ = 0;
  std::array<int, 4> perfRows_{};
  FilmLook look_;
  std::vector<PlannedFrame> frames_;
  std::vector<std::array<int, 2>> gaps_;
  std::vector<bool> gapAt_;  // per column: inside a gap between two frames
  std::vector<std::array<int16_t, 2>> cover_;
  std::vector<std::array<int16_t, 2>> perf_;
  std::vector<DustSpeck> dust_;
  std::vector<Scratch> scratches_;
  uint64_t noiseKey_ = 0;
};
