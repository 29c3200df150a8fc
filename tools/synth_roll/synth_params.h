// Everything that describes one synthetic roll: film, camera, geometry, imperfections and outputs. The plan, the
// renderer and the writers read it; truth.json records every field so a roll can be made again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SynthFilm { Negative, Reversal, BW, BWC41 };
enum class SynthCamera { Standard, HalfFrame, Panoramic, Mixed };
enum class Difficulty { Easy, Typical, Hard };
// Per-frame exposure classes. Thin and dense are low and high image density; on reversal film a dense frame is a
// very dark slide (`DarkSlide`), close to the unexposed base.
enum class FrameClass { Normal, Thin, Dense, LowVariance, Blank, DarkSlide };
enum class LeaderKind { Clear, Fogged, Cut };
enum class TrailerKind { Clear, Short, Fogged, Cut };
enum class SprocketMode { None, Outside, Inside };

// Full-roll TIFF layouts the program reads.
enum class RollLayout {
  ScanRgb,      // rows are scan lines across the film, little-endian RGB (the recorder's full roll)
  ScanRgbi,     // the same with the infrared sample (RGBI)
  FilmRgb,      // rows along the film (landscape), little-endian RGB
  FilmBigEndian,  // along the film, big-endian RGB with 14-bit values times 4 (the vendor server's full roll)
  FilmPlanar,   // along the film, little-endian, separate R, G and B planes
};

struct SynthParams {
  uint64_t seed = 1;
  Difficulty difficulty = Difficulty::Typical;
  SynthFilm film = SynthFilm::Negative;
  SynthCamera camera = SynthCamera::Standard;
  std::vector<SynthCamera> mix{SynthCamera::Standard, SynthCamera::Panoramic};  // cameras of a mixed roll
  int frames = 36;
  int height = 2000;   // rows across the film
  int pitch = 0;       // nominal frame pitch in columns; 0: the camera's own
  int mask = 0;        // exposed width in columns; 0: pitch minus gap
  int gap = 0;         // nominal gap in columns; 0: the camera's own
  int gapJitter = 60;  // each gap varies by up to this many columns either way
  int touching = 0;    // frame pairs with no gap
  int overlapping = 0;  // frame pairs whose exposures overlap
  double driftLinear = 0.0;     // relative pitch change from the first to the last frame
  double driftQuadratic = 0.0;  // added relative change growing with the square of the position
  int weave = 8;             // vertical frame offset, rows either way
  double skew = 0.001;       // frame edge slope, columns per row either way
  double edgeBlur = 3.0;     // width of the mask edge ramp in columns
  double grain = 0.02;       // density grain amplitude
  double flicker = 0.002;    // relative LED flicker per scan line
  double noise = 1.0;        // sensor noise scale (0 switches it off)
  double stock = 0.0;        // film-base variation, relative; 0 draws it from the seed within +-20 %
  bool stockSet = false;
  int dust = 30;
  int scratches = 1;
  SprocketMode sprockets = SprocketMode::Outside;
  std::vector<FrameClass> classes;  // cycled over the frames; empty: drawn by difficulty
  LeaderKind leader = LeaderKind::Clear;
  bool leaderSet = false;
  int leaderLength = 600;
  TrailerKind trailer = TrailerKind::Clear;
  bool trailerSet = false;
  int trailerLength = 800;
  double gapFog = 0.0;  // fog of the gaps between frames, a share of a fogged leader's (flare, light leaks)
  // A deep shadow along the first frame's left side: its width in columns (0: none) and the density it adds to the
  // base. Thin pictures of dark scenes look so: within a few hundredths of the base and hardly textured.
  int firstShadow = 0;
  double firstShadowDensity = 0.03;
  double imageTop = 0.13, imageBottom = 0.87;  // rows of the exposed area, shares of the height
  int airLead = 0;   // columns of air before the film in the TIFF files
  int airTrail = 0;  // columns of air after it
  std::string imageFolder;  // photographs to use as scenes (PPM/PGM/TIFF); empty: procedural scenes
  std::vector<RollLayout> layouts{RollLayout::ScanRgb};
  // The TIFF layouts as the scanner's doubled output records the roll (twice the rows, two lines per column), and
  // truth.json in their columns and rows; the raw recording is the sensor's and stays as it is.
  bool doubled = false;
  bool raw = false;
  int windowStart = 21, windowEnd = 2021;  // CCD window of the raw recording
  int rawAirLead = 200;    // readouts of air before the film
  int rawAirTrail = 700;   // readouts of air after it (the replay ends the film after 500 bright readouts)
  int flatFrames = 100;
  int threads = 4;
};

// Defaults of a difficulty; options given afterwards override them.
SynthParams ParamsForDifficulty(Difficulty difficulty);

// Camera geometry in columns: pitch, mask width (exposed area) and the nominal gap.
struct CameraGeometry {
  int pitch;
  int mask;
  int gap;
};
CameraGeometry GeometryOf(SynthCamera camera);

// Names used on the command line and in truth.json.
const char* FilmName(SynthFilm film);        // "negative", "reversal", "bw", "bwc41"
int FilmColorValue(SynthFilm film);          // the program's FilmColor value: 1, 2, 4, 8
const char* FilmColorName(SynthFilm film);   // "ColorNegative", ...
const char* CameraName(SynthCamera camera);  // "standard", "half", "panoramic", "mixed"
const char* CameraTypeName(SynthCamera camera);  // the detector's names: "Standard", "HalfFrame", ...
const char* DifficultyName(Difficulty difficulty);
const char* ClassName(FrameClass frameClass);
const char* LeaderName(LeaderKind kind);
const char* TrailerName(TrailerKind kind);
const char* SprocketName(SprocketMode mode);
const char* LayoutName(RollLayout layout);      // "scan-rgb", ...
const char* LayoutFileName(RollLayout layout);  // "roll-scan-rgb.tif", ...

// Parsers of the same names; they throw std::invalid_argument with the offending text.
SynthFilm ParseFilm(const std::string& text);
SynthCamera ParseCamera(const std::string& text);
Difficulty ParseDifficulty(const std::string& text);
FrameClass ParseClass(const std::string& text);
LeaderKind ParseLeader(const std::string& text);
TrailerKind ParseTrailer(const std::string& text);
SprocketMode ParseSprockets(const std::string& text);
std::vector<RollLayout> ParseLayouts(const std::string& text);  // comma list; "all" and "none" allowed

// The non-empty items of a comma-separated list.
std::vector<std::string> SplitCommaList(const std::string& text);
