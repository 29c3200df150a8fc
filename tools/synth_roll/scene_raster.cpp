/*
 * Turns a roll plan into one coarse density raster per frame. BuildScenes runs BuildScene for each
 * planned frame on worker threads. Each scene takes log exposures from a seeded ProceduralScene or
 * from a loaded photograph, shifts them by the frame's exposure, develops them through the film's
 * density curve in Develop, and shades the first frame's shadow. LoadPhotos reads PNM and TIFF
 * files in name order and turns them into linear light before any scene uses them. Random values
 * come from hashed keys of the seed and frame index, so a seed gives the same rasters whatever the
 * thread count.
 */
#include "tools/synth_roll/scene_raster.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "base/file.h"
#include "base/path_text.h"
#include "base/row_workers.h"
#include "tools/synth_roll/synth_math.h"
#include "tools/synth_roll/synth_random.h"

namespace {

// One cell covers 4 x 4 roll pixels, so an 1800-column frame gets a raster 450 cells wide, which
// SceneRaster::Sample interpolates between.
constexpr int kCellColumns = 4;  // roll columns per raster cell
constexpr int kCellRows = 4;

double Sigmoid(double x) { return 1.0 / (1.0 + SynthExp(-x)); }

// Smooth lattice noise in [0, 1): bilinear between hashed lattice values with a smoothstep weight.
double ValueNoise(uint64_t key, double x, double y) {
  // Flooring rather than casting keeps the lattice cell right for negative coordinates, where a
  // cast alone would round toward zero.
  const double fx = std::floor(x), fy = std::floor(y);
  const int64_t ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
  // A lattice point's value is the top 53 bits of its hash, which the division maps into [0, 1);
  // the same key and lattice point always give the same value.
  auto at = [&](int64_t a, int64_t b) { return (PixelBits(key, a, b) >> 11) * (1.0 / 9007199254740992.0); };
  double tx = x - fx, ty = y - fy;
  // Smoothstep weight 3t² - 2t³, whose slope is zero at both lattice points, so the noise has no
  // creases at cell borders.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
  const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
  return top + (bottom - top) * ty;
}

struct SceneObject {
  double cx, cy, rx, ry, level, tint[3];
  bool rectangle;
};

// Log10 exposure of the three colour layers at frame coordinates (u, v) of a procedural scene: a sky above a
// horizon, ground below it, a few objects and a fractal texture. Values span about -1.2 to 0.8.
class ProceduralScene {
 public:
  // All random values come from one generator seeded with `key`, drawn in this order; flat scenes
  // skip the texture and object draws, and reordering or adding a draw changes the scene a seed
  // gives.
  ProceduralScene(uint64_t key, bool flat) : flat_(flat) {
    // Distinct keys per octave keep the three noise layers from repeating the same lattice.
    for (int octave = 0; octave < 3; ++octave) octaveKeys_[octave] = SynthHash(key, static_cast<uint64_t>(octave));
    SynthRandom r(key);
    level_ = r.Uniform(-0.45, 0.25);
    horizon_ = r.Uniform(0.3, 0.7);
    skyLift_ = r.Uniform(0.3, 0.7);
    const double tint = r.Uniform(0.5, 1.5);
    skyTint_[0] = -0.12 * tint, skyTint_[1] = 0.0, skyTint_[2] = 0.15 * tint;
    groundTint_[0] = 0.05 * tint, groundTint_[1] = 0.08 * tint, groundTint_[2] = -0.1 * tint;
    texture_ = flat ? 0.01 : r.Uniform(0.1, 0.3);
    frequency_ = r.Uniform(4.0, 10.0);
    gradient_ = r.Uniform(-0.03, 0.03);
    const int64_t count = flat ? 0 : r.Range(3, 8);
    for (int64_t i = 0; i < count; ++i) {
      SceneObject o{};
      o.cx = r.Uniform(), o.cy = r.Uniform();
      o.rx = r.Uniform(0.04, 0.3), o.ry = r.Uniform(0.04, 0.3);
      o.level = r.Uniform(-0.7, 0.6);
      for (double& t : o.tint) t = r.Uniform(-0.15, 0.15);
      o.rectangle = r.Chance(0.4);
      objects_.push_back(o);
    }
  }

  // A flat scene has no sky: it keeps the ground tint with only the gradient and a faint texture.
  // Otherwise the sky is lifted by skyLift_ at the top edge, falling to half of that at the
  // horizon, and the ground darkens by 0.2 per unit of v below the horizon.
  void LogExposure(double u, double v, double out[3]) const {
    double e = level_ + gradient_ * (u - 0.5);
    const double* tint = groundTint_;
    if (!flat_) {
      if (v < horizon_) {
        e += skyLift_ * (1.0 - 0.5 * v / horizon_);
        tint = skyTint_;
      } else {
        e -= 0.2 * (v - horizon_);
      }
    }
    double extra[3] = {tint[0], tint[1], tint[2]};
    for (const SceneObject& o : objects_) {
      const double dx = (u - o.cx) / o.rx, dy = (v - o.cy) / o.ry;
      const double d = o.rectangle ? std::max(std::abs(dx), std::abs(dy)) : std::sqrt(dx * dx + dy * dy);
      // `inside` is 1 for d up to 0.96 and falls linearly to 0 at d = 1, so d = 0.98 gives 0.5.
      const double inside = std::clamp((1.0 - d) * 25.0, 0.0, 1.0);  // soft edge of 4 % of the object's size
      if (inside <= 0) continue;
      // An object pulls the exposure 90 % of the way to its own level and its tint all the way, so
      // later objects in the list lie over earlier ones where they meet.
      e += inside * (o.level - e) * 0.9;
      for (int c = 0; c < 3; ++c) extra[c] += inside * (o.tint[c] - extra[c]);
    }
    // Three octaves with amplitudes 1, 0.5 and 0.25 at frequencies f, 2f and 4f; each term is
    // centred on zero, so t stays within ±0.875. The 0.6 on v lowers the frequency across the
    // film.
    double t = 0, amplitude = 1, f = frequency_;
    for (int octave = 0; octave < 3; ++octave, amplitude *= 0.5, f *= 2.0) {
      t += amplitude * (ValueNoise(octaveKeys_[octave], u * f, v * f * 0.6) - 0.5);
    }
    e += texture_ * t * 1.6;
    for (int c = 0; c < 3; ++c) out[c] = e + extra[c];
  }

 private:
  uint64_t octaveKeys_[3] = {};
  bool flat_;
  double level_ = 0, horizon_ = 0.5, skyLift_ = 0, skyTint_[3] = {}, groundTint_[3] = {};
  double texture_ = 0, frequency_ = 1, gradient_ = 0;
  std::vector<SceneObject> objects_;
};

// Density change of the film for a log exposure per layer, written into delta[0..3].
void Develop(const RollPlan& plan, const double logE[3], float delta[4]) {
  // Negative and black-and-white films follow a sigmoid centred at log exposure 0.7 that reaches
  // half of Dmax there. The factor 4·gamma/Dmax makes the curve's slope at that point equal gamma,
  // since a logistic rises by a quarter per unit at its centre. Example: the green layer of a
  // negative at logE 0.7 gains 1.175.
  const FilmLook& look = plan.Look();
  switch (plan.Params().film) {
    case SynthFilm::Negative: {
      static const double kDmax[3] = {2.2, 2.35, 2.5}, kGamma[3] = {0.62, 0.65, 0.68};
      double mean = 0;
      for (int c = 0; c < 3; ++c) {
        const double d = kDmax[c] * Sigmoid(4.0 * kGamma[c] / kDmax[c] * (logE[c] - 0.7));
        delta[c] = static_cast<float>(d);
        mean += d / 3;
      }
      delta[3] = static_cast<float>(0.03 * mean);  // dyes hardly absorb infrared
      break;
    }
    case SynthFilm::BW:
    case SynthFilm::BWC41: {
      // Black-and-white films respond to one luminance-weighted exposure, so all three visible
      // channels share one curve input.
      const double neutral = 0.3 * logE[0] + 0.59 * logE[1] + 0.11 * logE[2];
      const bool chromogenic = plan.Params().film == SynthFilm::BWC41;
      double mean = 0;
      for (int c = 0; c < 3; ++c) {
        const double dmax = chromogenic ? 2.3 + 0.05 * c : 2.4;
        const double d = dmax * Sigmoid(4.0 * 0.7 / dmax * (neutral - 0.7));
        delta[c] = static_cast<float>(d);
        mean += d / 3;
      }
      delta[3] = static_cast<float>(chromogenic ? 0.03 * mean : mean);  // silver blocks infrared, dyes do not
      break;
    }
    case SynthFilm::Reversal: {
      double mean = 0;
      for (int c = 0; c < 3; ++c) {
        const double range = look.baseDensity[c] - look.clearDensity[c];
        // This reduces to delta = -(base - clear) · Sigmoid(5.5 (logE + 0.2)): near zero where the
        // scene is dark, nearing clear - base where it is bright, and half-way at logE -0.2.
        const double d = look.clearDensity[c] + range * (1.0 - Sigmoid(5.5 * (logE[c] + 0.2)));
        delta[c] = static_cast<float>(d - look.baseDensity[c]);
        mean += delta[c] / 3.0;
      }
      delta[3] = static_cast<float>(0.03 * mean);
      break;
    }
  }
}

// The first frame's shadow (--first-shadow) at `column` columns from its left edge: a flat density just above
// the base, which gives way to the scene over the shadow's last quarter.
void ShadeFirstShadow(const SynthParams& params, double column, float delta[4]) {
  // Only the first frame is shaded, and only when --first-shadow gave a width. Example with width
  // 400: columns below 300 take the flat shadow density, and column 350 lies half-way between
  // shadow and scene.
  const double width = params.firstShadow;
  if (width <= 0 || column >= width) return;
  const double scene = std::clamp((column - 0.75 * width) / (0.25 * width), 0.0, 1.0);
  for (int c = 0; c < 4; ++c) {
    // The infrared shadow is 0, so the shadow adds no infrared absorption while the visible
    // channels hold the shadow density.
    const double shadow = c == 3 ? 0.0 : params.firstShadowDensity;
    delta[c] = static_cast<float>(shadow + scene * (delta[c] - shadow));
  }
}

void PhotoLogExposure(const Photo& photo, double u, double v, double out[3]) {
  // Photographs are stretched over the exposed area; a portrait picture is turned to lie along the film.
  const bool turn = photo.height > photo.width;
  // A turned picture is read with its width running along v and its height reversed against u, a
  // quarter turn.
  const double pu = turn ? v : u, pv = turn ? 1.0 - u : v;
  // The clamp keeps u or v of exactly 1 on the last pixel.
  const int x = std::clamp(static_cast<int>(pu * photo.width), 0, photo.width - 1);
  const int y = std::clamp(static_cast<int>(pv * photo.height), 0, photo.height - 1);
  const float* p = &photo.rgb[(static_cast<size_t>(y) * photo.width + x) * 3];
  // Maps linear light to log exposure: a white pixel gives about 0.31 and a black one about -1.65,
  // the 0.01 keeping the logarithm finite at zero.
  for (int c = 0; c < 3; ++c) out[c] = SynthLog10(p[c] * 0.9 + 0.01) + 0.35;
}

SceneRaster BuildScene(const RollPlan& plan, const PlannedFrame& frame, const std::vector<Photo>& photos) {
  SceneRaster raster;
  // A blank frame keeps the empty raster that stands for an unexposed frame.
  if (frame.frameClass == FrameClass::Blank) return raster;
  // At least 8 cells each way, so Sample always finds a neighbouring cell to interpolate with,
  // even on a very narrow frame.
  raster.width = std::max(8, (frame.right - frame.left) / kCellColumns);
  raster.height = std::max(8, (plan.ImageBottom() - plan.ImageTop()) / kCellRows);
  raster.delta.resize(static_cast<size_t>(raster.width) * raster.height * 4);
  // The key depends only on the seed and the frame index, so a frame's procedural scene is the
  // same whatever the other frames or the thread count.
  const uint64_t key = SynthHash(plan.Params().seed, 0x7363656E, static_cast<uint64_t>(frame.index));  // "scen"
  const bool flat = frame.frameClass == FrameClass::LowVariance;
  // Low-variance frames always use the flat procedural scene, even when photographs are given.
  const bool usePhoto = !photos.empty() && !flat;
  const ProceduralScene scene(key, flat);
  // Photographs are cycled by frame index: with 5 photographs, frame 7 shows the third.
  const Photo* photo = usePhoto ? &photos[static_cast<size_t>(frame.index) % photos.size()] : nullptr;
  for (int row = 0; row < raster.height; ++row) {
    // u and v sample each cell at its centre.
    const double v = (row + 0.5) / raster.height;
    for (int col = 0; col < raster.width; ++col) {
      const double u = (col + 0.5) / raster.width;
      double logE[3];
      if (photo) PhotoLogExposure(*photo, u, v, logE);
      else scene.LogExposure(u, v, logE);
      // The frame's exposure is added in log units, so +0.3 about doubles the light in every
      // layer.
      for (double& e : logE) e += frame.exposure;
      float* delta = &raster.delta[(static_cast<size_t>(row) * raster.width + col) * 4];
      Develop(plan, logE, delta);
      // The cell centre converted back to roll columns from the frame's left edge: cell 10 lies at
      // column 42.
      if (frame.index == 0) ShadeFirstShadow(plan.Params(), (col + 0.5) * kCellColumns, delta);
    }
  }
  return raster;
}

Photo ReadPnm(const std::filesystem::path& path) {
  std::string content;
  try {
    content = ReadFileText(PathToUtf8(path));
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot read image: " + PathToUtf8(path));
  }
  std::istringstream in(content);
  std::string magic;
  in >> magic;
  int width = 0, height = 0, maxValue = 0;
  in >> width >> height >> maxValue;
  // Consumes the single whitespace byte that ends the header, so the pixel data starts at the next
  // byte.
  in.get();
  const int channels = magic == "P6" ? 3 : (magic == "P5" ? 1 : 0);
  if (!in || channels == 0 || width <= 0 || height <= 0 || width > 20000 || height > 20000 || maxValue <= 0 ||
      maxValue > 65535) {
    throw std::runtime_error("Cannot read image: " + PathToUtf8(path));
  }
  // A maximum above 255 means two bytes per sample, most significant first, as the decoding below
  // reads them.
  const int bytes = maxValue > 255 ? 2 : 1;
  std::vector<unsigned char> data(static_cast<size_t>(width) * height * channels * bytes);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!in) throw std::runtime_error("Cannot read image: " + PathToUtf8(path));
  Photo photo{width, height, std::vector<float>(static_cast<size_t>(width) * height * 3)};
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    for (int c = 0; c < 3; ++c) {
      // A grey (P5) image repeats its one channel into R, G and B.
      const size_t at = (i * channels + (channels == 3 ? c : 0)) * bytes;
      const int value = bytes == 2 ? (data[at] << 8) | data[at + 1] : data[at];
      // Every sample is divided by maxValue, giving [0, 1].
      photo.rgb[i * 3 + c] = static_cast<float>(value) / maxValue;
    }
  }
  return photo;
}

Photo ReadTiff(const std::filesystem::path& path) {
  TIFF* tif = TIFFOpen(PathToUtf8(path).c_str(), "r");
  if (!tif) throw std::runtime_error("Cannot read image: " + PathToUtf8(path));
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> rgba(static_cast<size_t>(width) * height);
  const bool ok = width > 0 && height > 0 && width <= 20000 && height <= 20000 &&
                  TIFFReadRGBAImageOriented(tif, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0) == 1;
  // The handle is closed before any throw.
  TIFFClose(tif);
  if (!ok) throw std::runtime_error("Cannot read image: " + PathToUtf8(path));
  Photo photo{static_cast<int>(width), static_cast<int>(height), std::vector<float>(rgba.size() * 3)};
  for (size_t i = 0; i < rgba.size(); ++i) {
    photo.rgb[i * 3 + 0] = TIFFGetR(rgba[i]) / 255.0f;
    photo.rgb[i * 3 + 1] = TIFFGetG(rgba[i]) / 255.0f;
    photo.rgb[i * 3 + 2] = TIFFGetB(rgba[i]) / 255.0f;
  }
  return photo;
}

}  // namespace

std::vector<Photo> LoadPhotos(const std::string& folder) {
  auto lowerExtension = [](const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
  };
  std::vector<std::filesystem::path> files;
  // An unreadable folder throws std::filesystem::filesystem_error from the directory iterator
  // rather than the "Cannot read image" message.
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder))) {
    const std::string ext = lowerExtension(entry.path());
    if (ext == ".ppm" || ext == ".pgm" || ext == ".pnm" || ext == ".tif" || ext == ".tiff") {
      files.push_back(entry.path());
    }
  }
  // Sorting the paths gives the name order that frame indices cycle through, whatever order the
  // folder lists them in.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw std::runtime_error("Cannot read image: no PPM, PGM or TIFF file in " + folder);
  std::vector<Photo> photos;
  for (const auto& file : files) {
    const std::string ext = lowerExtension(file);
    photos.push_back(ext == ".tif" || ext == ".tiff" ? ReadTiff(file) : ReadPnm(file));
  }
  // sRGB-encoded pixels to linear light (a plain 2.2 power is close enough for scene content).
  for (Photo& photo : photos) {
    // Zero stays zero because its logarithm is undefined; other values become value^2.2, so 0.5
    // turns to about 0.22.
    for (float& value : photo.rgb) value = value > 0.0f ? static_cast<float>(SynthExp(2.2 * SynthLog(value))) : 0.0f;
  }
  return photos;
}

std::vector<SceneRaster> BuildScenes(const RollPlan& plan, const std::vector<Photo>& photos, int threads) {
  const auto& frames = plan.Frames();
  std::vector<SceneRaster> scenes(frames.size());
  const int count = static_cast<int>(frames.size());
  // Never more workers than frames.
  RowWorkers workers(std::clamp(threads, 0, count));
  // Each raster depends only on the plan, its frame and the photos, so the way the range is split
  // does not change the result.
  workers.Start(count, [&](int begin, int end, int) {
    for (int i = begin; i < end; ++i) scenes[static_cast<size_t>(i)] = BuildScene(plan, frames[static_cast<size_t>(i)], photos);
  });
  // The workers capture `scenes` and the other locals by reference, so this wait must come before
  // the return.
  workers.Wait();
  return scenes;
}
