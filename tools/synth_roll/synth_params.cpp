/*
 * Turns a difficulty into a preset of SynthParams, gives each camera its geometry, and converts
 * every enum to and from the names used on the command line and in truth.json. Each name table is
 * indexed by the enum's underlying value, so its order must follow the enum's declaration order:
 * printing looks a value up by index, and parsing returns the index of the exactly matching name.
 * Layout lists are comma-separated, and "all" expands to every layout.
 */
#include "tools/synth_roll/synth_params.h"

#include <stdexcept>

// Starts from the struct's defaults and overrides only some fields. Typical changes just the two
// drift terms, so everything else in it is the default; Easy leaves touching, overlapping, drift
// and sprockets at their defaults.
SynthParams ParamsForDifficulty(Difficulty difficulty) {
  SynthParams p;
  p.difficulty = difficulty;
  switch (difficulty) {
    case Difficulty::Easy:
      p.gapJitter = 20;
      p.weave = 2;
      p.skew = 0.0;
      p.edgeBlur = 2.0;
      p.grain = 0.01;
      p.flicker = 0.001;
      p.dust = 0;
      p.scratches = 0;
      break;
    case Difficulty::Typical:
      p.driftLinear = 0.01;
      p.driftQuadratic = 0.005;
      break;
    case Difficulty::Hard:
      p.gapJitter = 100;
      p.touching = 1;
      p.overlapping = 1;
      p.driftLinear = 0.02;
      p.driftQuadratic = 0.01;
      p.weave = 15;
      p.skew = 0.002;
      p.edgeBlur = 5.0;
      p.grain = 0.03;
      p.flicker = 0.003;
      p.dust = 80;
      p.scratches = 2;
      p.sprockets = SprocketMode::Inside;
      break;
  }
  return p;
}

// Each result is {pitch, mask, gap}, and in every case mask plus gap equals pitch (1380 + 120 =
// 1500, 5100 + 200 = 5300, 2800 + 200 = 3000). Standard and Mixed both reach the final return.
CameraGeometry GeometryOf(SynthCamera camera) {
  switch (camera) {
    case SynthCamera::HalfFrame: return {1500, 1380, 120};
    case SynthCamera::Panoramic: return {5300, 5100, 200};
    case SynthCamera::Standard:
    case SynthCamera::Mixed: break;
  }
  return {3000, 2800, 200};
}

namespace {

// A linear, case-sensitive search; the matching index is cast to Enum, so names[i] must be the
// member with value i. A miss throws, e.g. "unknown film: colour".
template <typename Enum, size_t N>
Enum ParseName(const std::string& text, const char* const (&names)[N], const char* what) {
  for (size_t i = 0; i < N; ++i) {
    if (text == names[i]) return static_cast<Enum>(i);
  }
  throw std::invalid_argument(std::string("unknown ") + what + ": " + text);
}

// The orders must match the enums in synth_params.h, e.g. kCameraNames[1] "half" is
// SynthCamera::HalfFrame; leader and trailer names share words but not indices.
const char* const kFilmNames[] = {"negative", "reversal", "bw", "bwc41"};
const char* const kCameraNames[] = {"standard", "half", "panoramic", "mixed"};
const char* const kDifficultyNames[] = {"easy", "typical", "hard"};
const char* const kClassNames[] = {"normal", "thin", "dense", "low_variance", "blank", "dark_slide"};
const char* const kLeaderNames[] = {"clear", "fogged", "cut"};
const char* const kTrailerNames[] = {"clear", "short", "fogged", "cut"};
const char* const kSprocketNames[] = {"none", "outside", "inside"};
const char* const kLayoutNames[] = {"scan-rgb", "scan-rgbi", "film-rgb", "film-be", "film-planar"};
// Parallel to kLayoutNames: the same index gives a layout's name and its file.
const char* const kLayoutFiles[] = {"roll-scan-rgb.tif", "roll-scan-rgbi.tif", "roll-film-rgb.tif",
                                    "roll-film-be.tif", "roll-film-planar.tif"};

}  // namespace

const char* FilmName(SynthFilm film) { return kFilmNames[static_cast<int>(film)]; }

int FilmColorValue(SynthFilm film) {
  // One power of two per film, in the enum's order.
  static const int kValues[] = {1, 2, 4, 8};
  return kValues[static_cast<int>(film)];
}

const char* FilmColorName(SynthFilm film) {
  static const char* const kNames[] = {"ColorNegative", "ColorReversal", "BW", "BWC41"};
  return kNames[static_cast<int>(film)];
}

const char* CameraName(SynthCamera camera) { return kCameraNames[static_cast<int>(camera)]; }

const char* CameraTypeName(SynthCamera camera) {
  static const char* const kNames[] = {"Standard", "HalfFrame", "Panoramic", "Mixed"};
  return kNames[static_cast<int>(camera)];
}

const char* DifficultyName(Difficulty difficulty) { return kDifficultyNames[static_cast<int>(difficulty)]; }
const char* ClassName(FrameClass frameClass) { return kClassNames[static_cast<int>(frameClass)]; }
const char* LeaderName(LeaderKind kind) { return kLeaderNames[static_cast<int>(kind)]; }
const char* TrailerName(TrailerKind kind) { return kTrailerNames[static_cast<int>(kind)]; }
const char* SprocketName(SprocketMode mode) { return kSprocketNames[static_cast<int>(mode)]; }
const char* LayoutName(RollLayout layout) { return kLayoutNames[static_cast<int>(layout)]; }
const char* LayoutFileName(RollLayout layout) { return kLayoutFiles[static_cast<int>(layout)]; }

SynthFilm ParseFilm(const std::string& text) { return ParseName<SynthFilm>(text, kFilmNames, "film"); }
SynthCamera ParseCamera(const std::string& text) { return ParseName<SynthCamera>(text, kCameraNames, "camera"); }
Difficulty ParseDifficulty(const std::string& text) {
  return ParseName<Difficulty>(text, kDifficultyNames, "difficulty");
}
FrameClass ParseClass(const std::string& text) { return ParseName<FrameClass>(text, kClassNames, "frame class"); }
LeaderKind ParseLeader(const std::string& text) { return ParseName<LeaderKind>(text, kLeaderNames, "leader"); }
TrailerKind ParseTrailer(const std::string& text) { return ParseName<TrailerKind>(text, kTrailerNames, "trailer"); }
SprocketMode ParseSprockets(const std::string& text) {
  return ParseName<SprocketMode>(text, kSprocketNames, "sprocket mode");
}

// Empty items are dropped and spaces are kept: "a,,b," gives {"a", "b"}, and "" gives an empty
// list. The loop runs while start <= size so that the last item, which has no comma after it, is
// also taken.
std::vector<std::string> SplitCommaList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// Items are appended in the order given, and duplicates are kept: "scan-rgb,all" lists scan-rgb
// twice. "none" adds nothing, so "none" or "" gives no layouts.
std::vector<RollLayout> ParseLayouts(const std::string& text) {
  std::vector<RollLayout> layouts;
  for (const std::string& item : SplitCommaList(text)) {
    if (item == "all") {
      for (size_t i = 0; i < std::size(kLayoutNames); ++i) layouts.push_back(static_cast<RollLayout>(i));
    } else if (item != "none") {
      layouts.push_back(ParseName<RollLayout>(item, kLayoutNames, "layout"));
    }
  }
  return layouts;
}
