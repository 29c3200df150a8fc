/*
 * Decides the whole layout of one synthetic roll in the constructor. It checks the parameters,
 * draws the leader, trailer and stock, then runs ChooseLook, PlaceFrames, PlacePerforations and
 * PlaceDust in that order from one seeded stream, so reordering any draw changes every later value
 * for the same seed. PlaceFrames sets filmStart_, filmEnd_ and width_, which the perforation and
 * dust steps then read. Per-column tables (gapAt_, cover_, perf_) are filled once so that
 * FramesAt, PerfAt and FogAt are array lookups for the renderer.
 */
#include "tools/synth_roll/roll_plan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "tools/synth_roll/synth_math.h"
#include "tools/synth_roll/synth_random.h"

namespace {

// Sprocket holes of 35 mm film: 4.75 mm apart, 8 to a standard 38 mm frame pitch, 1.98 mm long.
constexpr double kPerfPeriod = 375.0;
// Hole length as a share of the period: 375 * 0.417 rounds to 156 columns at a drift scale of 1.
constexpr double kPerfLengthShare = 0.417;
// Rows across the film (fractions of the height): the sprocket bands beside the 24 mm exposed area. By default the
// holes lie in the outer tenth of the rows, which the frame detector leaves out of its column profiles.
constexpr double kPerfOutside[2] = {0.028, 0.092};
// Index 0 is the outer edge of each band and index 1 the inner edge; the constructor keeps the
// exposed rows inside the inner edges. At height 1000 the inside bands cover rows 45 to 125 and
// 875 to 955.
constexpr double kPerfInside[2] = {0.045, 0.125};

// One uniform draw picks the class by cumulative thresholds: Typical gives 6% Thin, 6% Dense, 4%
// LowVariance and 84% Normal; Hard gives 12%, 12%, 8%, 5% Blank and 63% Normal. Any other
// difficulty stays Normal but still consumes the draw.
FrameClass DrawClass(SynthRandom& random, Difficulty difficulty, SynthFilm film) {
  const double r = random.Uniform();
  FrameClass c = FrameClass::Normal;
  if (difficulty == Difficulty::Typical) {
    if (r < 0.06) c = FrameClass::Thin;
    else if (r < 0.12) c = FrameClass::Dense;
    else if (r < 0.16) c = FrameClass::LowVariance;
  } else if (difficulty == Difficulty::Hard) {
    if (r < 0.12) c = FrameClass::Thin;
    else if (r < 0.24) c = FrameClass::Dense;
    else if (r < 0.32) c = FrameClass::LowVariance;
    else if (r < 0.37) c = FrameClass::Blank;
  }
  if (film == SynthFilm::Reversal && c == FrameClass::Dense) c = FrameClass::DarkSlide;
  return c;
}

// Returns a log10 exposure offset. A thin reversal frame is overexposed while a thin negative is
// underexposed, because more light lowers reversal density; Normal, LowVariance and Blank share
// the narrow default range.
double DrawExposure(SynthRandom& random, FrameClass c, SynthFilm film) {
  const bool reversal = film == SynthFilm::Reversal;
  switch (c) {
    case FrameClass::Thin: return reversal ? random.Uniform(0.9, 1.2) : random.Uniform(-1.5, -1.1);
    case FrameClass::Dense: return reversal ? random.Uniform(-0.8, -0.6) : random.Uniform(1.0, 1.4);
    case FrameClass::DarkSlide: return random.Uniform(-1.5, -1.1);
    default: return random.Uniform(-0.25, 0.25);
  }
}

}  // namespace

RollPlan::RollPlan(const SynthParams& params) : params_(params) {
  if (params_.height < 500 || params_.height > 65535) throw std::invalid_argument("height must be 500 to 65535 rows");
  // cover_ stores frame indices as int16_t, so this cap keeps every index representable.
  if (params_.frames < 1 || params_.frames > 10000) throw std::invalid_argument("a roll holds 1 to 10000 frames");
  if (params_.leaderLength < 0 || params_.trailerLength < 0 || params_.airLead < 0 || params_.airTrail < 0) {
    throw std::invalid_argument("lengths of leader, trailer and air cannot be negative");
  }
  // Only constructor-time choices come from this stream; the noise key is a separate hash of the
  // seed, so per-pixel noise does not shift when the number of planning draws changes.
  SynthRandom random(SynthHash(params_.seed, 0x706C616E));  // "plan"
  noiseKey_ = SynthHash(params_.seed, 0x6E6F6973);           // "nois"

  // Written as a negated conjunction so that NaN fractions are rejected as well.
  if (!(params_.imageTop >= 0 && params_.imageTop < params_.imageBottom && params_.imageBottom <= 1)) {
    throw std::invalid_argument("the exposed rows must satisfy 0 <= top < bottom <= 1");
  }
  if (params_.sprockets != SprocketMode::None) {
    // The inner edge of the band. With outside holes the image must start at 0.092 or later and
    // end at 0.908 or earlier.
    const double band = (params_.sprockets == SprocketMode::Inside ? kPerfInside : kPerfOutside)[1];
    if (params_.imageTop < band || params_.imageBottom > 1 - band) {
      throw std::invalid_argument("sprocket holes would lie in the exposed rows: use --sprockets none");
    }
  }
  // The negated form also rejects NaN.
  if (!(params_.gapFog >= 0 && params_.gapFog <= 1)) throw std::invalid_argument("the gap fog must lie in [0, 1]");
  if (params_.firstShadow < 0 || !(params_.firstShadowDensity >= 0 && params_.firstShadowDensity <= 1)) {
    throw std::invalid_argument("the first frame's shadow needs a width of 0 or more and a density in [0, 1]");
  }
  // Fractions become rows: height 2000 with top 0.1 gives row 200.
  imageTop_ = static_cast<int>(std::lround(params_.imageTop * params_.height));
  imageBottom_ = static_cast<int>(std::lround(params_.imageBottom * params_.height));

  const Difficulty d = params_.difficulty;
  // An explicit leader wins; Easy keeps the default Clear without a draw. Typical picks Clear 70%
  // and Fogged 30%; Hard picks Clear 30%, Fogged 35% and Cut 35%.
  if (params_.leaderSet) {
    leader_ = params_.leader;
  } else if (d != Difficulty::Easy) {
    const double r = random.Uniform();
    if (d == Difficulty::Typical) leader_ = r < 0.7 ? LeaderKind::Clear : LeaderKind::Fogged;
    else leader_ = r < 0.3 ? LeaderKind::Clear : (r < 0.65 ? LeaderKind::Fogged : LeaderKind::Cut);
  }
  if (params_.trailerSet) {
    trailer_ = params_.trailer;
  } else if (d != Difficulty::Easy) {
    // Typical gives Clear 60% and Short 40%. Hard spreads r over the first four enumerators in
    // equal quarters, and the min keeps the index at 3.
    const double r = random.Uniform();
    if (d == Difficulty::Typical) trailer_ = r < 0.6 ? TrailerKind::Clear : TrailerKind::Short;
    else trailer_ = static_cast<TrailerKind>(std::min(3, static_cast<int>(r * 4)));
  }
  // Stock brightens or darkens the base by up to 20%; a given stock consumes no draw.
  stock_ = params_.stockSet ? params_.stock : random.Uniform(-0.2, 0.2);

  ChooseLook(random);
  PlaceFrames(random);
  PlacePerforations(random);
  PlaceDust(random);
}

// The base row is picked by the film's enumerator value, so the table rows must follow SynthFilm's
// order. baseDensity is log10(air / base): for black-and-white with stock 0 it is log10(52000 /
// 19000), about 0.44.
void RollPlan::ChooseLook(SynthRandom& random) {
  static const double kBase[4][3] = {
      {15500, 11500, 10600},  // colour negative: orange mask
      {3000, 2600, 3400},     // reversal: unexposed slide film is dense
      {19000, 19000, 19000},  // black-and-white: neutral base and fog
      {19800, 17200, 16200},  // chromogenic black-and-white: a paler tint than the orange mask
  };
  const int f = static_cast<int>(params_.film);
  for (int c = 0; c < 3; ++c) {
    // Black-and-white gets no tint, keeping its channels equal, and so consumes no draws here.
    const double tint = params_.film == SynthFilm::BW ? 0.0 : 0.012 * random.Noise();
    look_.base[c] = kBase[f][c] * (1.0 + stock_) * (1.0 + tint);
    look_.baseDensity[c] = SynthLog10(look_.air[c] / look_.base[c]);
    look_.clearDensity[c] = look_.baseDensity[c];
  }
  switch (params_.film) {
    case SynthFilm::Negative:
      look_.fog[0] = 1.5, look_.fog[1] = 1.7, look_.fog[2] = 1.9;
      break;
    case SynthFilm::BW:
      look_.fog[0] = look_.fog[1] = look_.fog[2] = 1.6;
      look_.irFilm = 0.8;
      break;
    case SynthFilm::BWC41:
      look_.fog[0] = 1.5, look_.fog[1] = 1.6, look_.fog[2] = 1.7;
      break;
    case SynthFilm::Reversal:
      // Light clears reversal film: a fogged leader is nearly clear, down to the film's minimum density.
      for (int c = 0; c < 3; ++c) {
        look_.clearDensity[c] = 0.15 + 0.01 * c;
        // Fog is chosen so that a fully fogged reversal leader lands exactly on clear density.
        // With base 3000 the base density is about 1.24, so the red fog is about -1.09.
        look_.fog[c] = look_.clearDensity[c] - look_.baseDensity[c];
      }
      break;
  }
}

// Drift multiplier along the film: driftLinear 0.01 with no quadratic term gives 1.005 halfway
// along.
double RollPlan::Scale(double filmFraction) const {
  const double t = std::clamp(filmFraction, 0.0, 1.0);
  return 1.0 + params_.driftLinear * t + params_.driftQuadratic * t * t;
}

void RollPlan::PlaceFrames(SynthRandom& random) {
  const int count = params_.frames;
  // Camera of every frame; a mixed roll switches between its cameras in runs of two to five frames.
  std::vector<SynthCamera> cameras(static_cast<size_t>(count), params_.camera);
  // Cameras are taken from mix in order, wrapping around, one run per entry.
  if (params_.camera == SynthCamera::Mixed) {
    if (params_.mix.empty()) throw std::invalid_argument("a mixed roll needs cameras to mix");
    size_t which = 0;
    for (int i = 0; i < count;) {
      const int run = static_cast<int>(random.Range(2, 5));
      for (int k = 0; k < run && i < count; ++k, ++i) cameras[static_cast<size_t>(i)] = params_.mix[which];
      which = (which + 1) % params_.mix.size();
    }
  }
  // Cameras advance the film by different amounts: unless the gap or the pitch is given, the roll's nominal gap is
  // 0.6 to 1.8 times the camera's (120 to 360 columns for a standard camera).
  const double gapScale = params_.gap > 0 || params_.pitch > 0 ? 1.0 : random.Uniform(0.6, 1.8);
  // Mixed rolls use the Standard geometry for the nominal and ignore the gap, pitch and mask
  // overrides. A given pitch fixes the mask as pitch minus gap unless a mask is also given.
  // Example: a gap of 200 with gapScale 1.5 becomes 300.
  auto geometry = [&](SynthCamera camera) {
    CameraGeometry g = GeometryOf(camera == SynthCamera::Mixed ? SynthCamera::Standard : camera);
    g.gap = static_cast<int>(std::lround(g.gap * gapScale));
    g.pitch = g.mask + g.gap;
    if (params_.camera != SynthCamera::Mixed) {
      if (params_.gap > 0) g.gap = params_.gap;
      if (params_.pitch > 0) g.pitch = params_.pitch, g.mask = params_.pitch - g.gap;
      if (params_.mask > 0) g.mask = params_.mask;
      if (params_.pitch <= 0) g.pitch = g.mask + g.gap;
    }
    if (g.mask < 200) throw std::invalid_argument("mask width below 200 columns");
    return g;
  };
  nominal_ = geometry(params_.camera);

  // Pairs (gap after frame i) that touch or overlap.
  std::vector<int> special(static_cast<size_t>(std::max(0, count - 1)), 0);  // 1 touching, 2 overlapping
  auto mark = [&](int n, int kind) {
    for (int k = 0; k < n; ++k) {
      // Up to 100 random tries per mark to find a free pair; when every pair is taken the mark is
      // dropped, so fewer than requested may be placed. Touching pairs are marked first and
      // overlapping ones cannot overwrite them.
      for (int tries = 0; tries < 100 && count > 1; ++tries) {
        const size_t at = static_cast<size_t>(random.Range(0, count - 2));
        if (special[at] == 0) {
          special[at] = kind;
          break;
        }
      }
    }
  };
  mark(params_.touching, 1);
  mark(params_.overlapping, 2);

  filmStart_ = params_.airLead;
  const int leaderLength = leader_ == LeaderKind::Cut ? 0 : params_.leaderLength;
  const int trailerLength = trailer_ == TrailerKind::Short ? std::min(params_.trailerLength, 150)
                                                           : params_.trailerLength;
  // Nominal film length from unscaled pitches; it turns a column into the fraction that Scale
  // expects.
  double estimated = leaderLength + trailerLength;
  for (SynthCamera c : cameras) estimated += geometry(c).pitch;

  int left = filmStart_ + leaderLength;
  // A cut leader starts the first frame 30% to 70% of its mask before the film, so that frame is
  // partial.
  if (leader_ == LeaderKind::Cut) left -= static_cast<int>(geometry(cameras[0]).mask * random.Uniform(0.3, 0.7));
  for (int i = 0; i < count; ++i) {
    const CameraGeometry g = geometry(cameras[static_cast<size_t>(i)]);
    const double s = Scale((left - filmStart_) / estimated);
    PlannedFrame frame;
    frame.index = i;
    frame.camera = cameras[static_cast<size_t>(i)];
    frame.left = left;
    frame.right = left + static_cast<int>(std::lround(g.mask * s));
    frame.frameClass = params_.classes.empty()
                           ? DrawClass(random, params_.difficulty, params_.film)
                           : params_.classes[static_cast<size_t>(i) % params_.classes.size()];
    if (params_.film == SynthFilm::Reversal && frame.frameClass == FrameClass::Dense) {
      frame.frameClass = FrameClass::DarkSlide;
    }
    frame.exposure = DrawExposure(random, frame.frameClass, params_.film);
    frame.weave = static_cast<int>(random.Range(-params_.weave, params_.weave));
    frame.skew = params_.skew * random.Uniform(-1.0, 1.0);
    // Blur stays at least 1 column, since the renderer divides by it.
    frame.blur = std::max(1.0, params_.edgeBlur * random.Uniform(0.7, 1.3));
    frames_.push_back(frame);

    // Jitter is added before the drift scale, and the 30-column floor applies before the touching
    // or overlapping override. The gap drawn after the last frame only advances left.
    int gap = static_cast<int>(std::lround(
        (g.gap + static_cast<double>(random.Range(-params_.gapJitter, params_.gapJitter))) * s));
    gap = std::max(gap, 30);
    if (i + 1 < count && special[static_cast<size_t>(i)] == 1) gap = 0;
    // A negative gap starts the next frame 40 to 150 columns before this one ends.
    if (i + 1 < count && special[static_cast<size_t>(i)] == 2) gap = -static_cast<int>(random.Range(40, 150));
    left = frame.right + gap;
  }

  PlannedFrame& last = frames_.back();
  if (trailer_ == TrailerKind::Cut) {
    // A cut trailer ends the film 30% to 70% of the way into the last frame.
    filmEnd_ = last.right - static_cast<int>((last.right - last.left) * random.Uniform(0.3, 0.7));
  } else {
    filmEnd_ = last.right + trailerLength;
  }
  width_ = filmEnd_ + params_.airTrail;

  for (PlannedFrame& frame : frames_) {
    frame.visibleLeft = std::max(frame.left, filmStart_);
    frame.visibleRight = std::min(frame.right, filmEnd_);
    frame.partial = frame.left < filmStart_ || frame.right > filmEnd_;
  }
  // With a cut leader this equals filmStart_.
  leaderEnd_ = frames_.front().visibleLeft;
  trailerStart_ = last.visibleRight;
  gapAt_.assign(static_cast<size_t>(width_), false);
  for (size_t i = 0; i + 1 < frames_.size(); ++i) {
    // Only real gaps are recorded; touching and overlapping pairs produce none.
    if (frames_[i].right < frames_[i + 1].left) gaps_.push_back({frames_[i].right, frames_[i + 1].left});
  }
  for (const auto& [from, to] : gaps_) {
    for (int x = std::max(from, 0); x < std::min(to, width_); ++x) gapAt_[static_cast<size_t>(x)] = true;
  }

  // A fogged leader takes precedence; trailer fog applies only when the leader is not fogged. With
  // neither, fogStart_ and fogEnd_ stay 0 and no column is fogged.
  if (leader_ == LeaderKind::Fogged) {
    fogStart_ = filmStart_, fogEnd_ = leaderEnd_, fogFallsRight_ = true;
  } else if (trailer_ == TrailerKind::Fogged) {
    fogStart_ = trailerStart_, fogEnd_ = filmEnd_, fogFallsRight_ = false;
  }

  // Columns that each frame's exposure can reach, edges slanted by the skew and softened by the blur.
  cover_.assign(static_cast<size_t>(width_), {int16_t{-1}, int16_t{-1}});
  const double halfHeight = params_.height * 0.5;
  for (const PlannedFrame& frame : frames_) {
    const int reach = static_cast<int>(std::ceil(std::abs(frame.skew) * halfHeight + frame.blur)) + 2;
    const int from = std::max(0, frame.left - reach), to = std::min(width_, frame.right + reach);
    for (int x = from; x < to; ++x) {
      auto& slot = cover_[static_cast<size_t>(x)];
      if (slot[0] < 0) slot[0] = static_cast<int16_t>(frame.index);
      else if (slot[1] < 0) slot[1] = static_cast<int16_t>(frame.index);
    }
  }
}

// perf_ holds, per column, the offset into a hole and its length, or offset -1. The first hole
// starts at a random phase, each period is scaled by drift at its position, and holes are clipped
// to the film. At height 1000 with outside holes, perfRows_ is 28, 92, 908, 972.
void RollPlan::PlacePerforations(SynthRandom& random) {
  perf_.assign(static_cast<size_t>(width_), {int16_t{-1}, int16_t{0}});
  if (params_.sprockets == SprocketMode::None) return;
  const double* band = params_.sprockets == SprocketMode::Inside ? kPerfInside : kPerfOutside;
  const int h = params_.height;
  perfRows_ = {static_cast<int>(std::lround(band[0] * h)), static_cast<int>(std::lround(band[1] * h)),
               h - static_cast<int>(std::lround(band[1] * h)), h - static_cast<int>(std::lround(band[0] * h))};
  const double length = static_cast<double>(filmEnd_ - filmStart_);
  double x = filmStart_ + random.Uniform(0.0, kPerfPeriod);
  while (x < filmEnd_) {
    const double period = kPerfPeriod * Scale((x - filmStart_) / length);
    const int start = static_cast<int>(std::lround(x));
    const int holeLength = static_cast<int>(std::lround(period * kPerfLengthShare));
    for (int k = 0; k < holeLength; ++k) {
      const int at = start + k;
      if (at >= filmStart_ && at < filmEnd_) perf_[static_cast<size_t>(at)] = {static_cast<int16_t>(k),
                                                                              static_cast<int16_t>(holeLength)};
    }
    x += period;
  }
}

// Specks are spread over the film's length and its full height, sprocket bands included; a fifth
// of them become fibres. Scratches start in the first 60% of the film, run 20% to 60% of its
// length, clipped at the film's end, and begin within the exposed rows.
void RollPlan::PlaceDust(SynthRandom& random) {
  const double span = filmEnd_ - filmStart_;
  for (int i = 0; i < params_.dust; ++i) {
    DustSpeck speck;
    speck.x = filmStart_ + random.Uniform(0.0, span);
    speck.y = random.Uniform(0.0, params_.height);
    speck.opacity = random.Uniform(0.5, 0.95);
    if (random.Chance(0.2)) {  // a fibre: a thin line of random direction
      double dx = random.Uniform(-1.0, 1.0), dy = random.Uniform(-1.0, 1.0);
      const double norm = std::sqrt(dx * dx + dy * dy);
      // Guards the normalisation against a near-zero direction.
      if (norm < 1e-3) dx = 1.0, dy = 0.0;
      else dx /= norm, dy /= norm;
      speck.dx = dx, speck.dy = dy;
      speck.halfLength = random.Uniform(8.0, 40.0);
      speck.radius = random.Uniform(0.6, 1.4);
    } else {
      speck.radius = random.Uniform(0.8, 5.0);
    }
    dust_.push_back(speck);
  }
  for (int i = 0; i < params_.scratches; ++i) {
    Scratch s;
    s.x0 = filmStart_ + static_cast<int>(random.Uniform(0.0, 0.6) * span);
    s.x1 = std::min(filmEnd_, s.x0 + static_cast<int>(random.Uniform(0.2, 0.6) * span));
    s.y0 = random.Uniform(imageTop_, imageBottom_);
    s.amplitude = random.Uniform(2.0, 20.0);
    s.period = random.Uniform(3000.0, 20000.0);
    s.halfWidth = random.Uniform(0.5, 1.3);
    s.transmission = random.Uniform(0.4, 0.7);
    scratches_.push_back(s);
  }
}

// The column is not checked: x must lie in [0, Width()).
std::array<int16_t, 2> RollPlan::PerfAt(int x) const { return perf_[static_cast<size_t>(x)]; }

double RollPlan::FogAt(int x) const {
  // Gap fog is tested first and wins over leader or trailer fog.
  if (gapAt_[static_cast<size_t>(x)]) return params_.gapFog;
  if (x < fogStart_ || x >= fogEnd_) return 0.0;
  // Light strikes the end of the film that was outside the cassette: densest there, fading over half the fogged
  // span towards the first (or from the last) frame.
  const double span = std::max(1, fogEnd_ - fogStart_);
  const double fromDense = fogFallsRight_ ? x - fogStart_ : fogEnd_ - 1 - x;
  // With a span of 1000, the fog is full from the dense end until 500 columns away, 0.5 at 750 and
  // 0 at the far end.
  return std::clamp(2.0 - 2.0 * fromDense / span, 0.0, 1.0);
}
