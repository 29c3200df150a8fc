/*
 * Writes a synthetic raw CCD recording of a rendered roll and returns what its replay should show.
 * A fixed-pattern dark level and an LED illumination profile per pixel are made first, and from
 * them flat-field readouts of air for calibration.bin. The flat-field gains are then derived from
 * those rounded samples. The roll is rendered in blocks of readouts; each colour row samples the
 * roll at its own lag, is scaled by LED flicker and divided by its gain, and goes into
 * raw-sensor.bin. A copy of the replay's brightness rule follows every readout. The dark,
 * calibration and JSON files are written last.
 */
#include "tools/synth_roll/raw_recording.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "base/file.h"
#include "base/file_stream.h"
#include "tools/synth_roll/synth_random.h"

namespace {

// Registration lags of the CCD's colour rows behind the red row, in readouts.
constexpr double kGreenLag = 6.692;
// ceil(14.804) = 15 extra roll columns are rendered before each block; the fractional part weights
// the two columns a lagged row sees: blueT = 15 - 14.804 = 0.196, so blue is 0.804 of column
// red-15 plus 0.196 of column red-14.
constexpr double kBlueLag = 14.804;
// A readout is pixels * 8 bytes (three colour samples and one infrared, 16 bits each), so at most
// 2048 pixels fit in a transfer; the rest of each transfer is filled from the next readout.
constexpr int kTransferBytes = 16384;  // one bulk transfer; a flat-field frame of calibration.bin
// Readouts rendered and written per pass, which bounds the column buffer to about 512 + 15 roll
// columns.
constexpr int kBlockReadouts = 512;
// The replay's brightness: red samples of pixels 400, 408, ..., 1592.
constexpr int kBrightnessFirst = 400, kBrightnessLast = 1592, kBrightnessStep = 8;

// Rounds to a 16-bit sample and stores it little-endian at `at`; returns the sample.
uint16_t Put16(unsigned char* at, double value) {
  // Rounds half up, then clamps: 65535.7 stores 65535 and -3 stores 0.
  const auto v = static_cast<uint16_t>(std::clamp(std::floor(value + 0.5), 0.0, 65535.0));
  at[0] = static_cast<unsigned char>(v & 0xFF);
  at[1] = static_cast<unsigned char>(v >> 8);
  return v;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  WriteFileBytes(path, bytes.data(), bytes.size());
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// Leaves the object open so callers append their own fields and the closing brace.
std::string DescriptionJson(int pixels, int lines, int start, int end, const char* format) {
  return "{\"width\":" + std::to_string(pixels) + ",\"channels\":4,\"bitsPerChannel\":16,\"format\":\"" + format +
         "\",\"bytesPerLine\":" + std::to_string(pixels * 8) + ",\"lines\":" + std::to_string(lines) +
         ",\"ccd_offset\":" + std::to_string(start) + ",\"ccd_end\":" + std::to_string(end);
}

// The replay driver's film detection, one readout at a time.
class BrightnessRule {
 public:
  // State 0 averages the first 15 positive brightness values into the baseline (zeros are skipped
  // and not counted), then waits for 20 readouts in a row below half of it. State 1 waits for 500
  // readouts in a row above 95 % of the baseline, or below 500 while the baseline exceeds 1000.
  // State 2 ignores everything.
  void Step(int number, int brightness) {
    if (state_ == 0) {
      if (samples_ < 15) {
        if (brightness > 0) {
          // Running mean: a baseline of 1000 over two samples and a new 1300 give (2000 + 1300) /
          // 3 = 1100.
          baseline_ = (baseline_ * samples_ + brightness) / (samples_ + 1);
          ++samples_;
        }
        return;
      }
      if (baseline_ <= 0) return;
      streak_ = brightness < 0.5 * baseline_ ? streak_ + 1 : 0;
      // The recorded readout is the 20th dark one of the streak, not the first.
      if (streak_ == 20) state_ = 1, streak_ = 0, detected_ = number;
    } else if (state_ == 1) {
      const bool counts = brightness > 0.95 * baseline_ || (brightness < 500 && baseline_ > 1000.0);
      streak_ = counts ? streak_ + 1 : 0;
      if (streak_ == 500) state_ = 2, streak_ = 0, ended_ = number;
    }
  }
  int Detected() const { return detected_; }
  int Ended() const { return ended_; }
  double Baseline() const { return baseline_; }

 private:
  int state_ = 0, samples_ = 0, streak_ = 0, detected_ = 0, ended_ = 0;
  double baseline_ = 0;
};

}  // namespace

RawTruth WriteRawRecording(const RollPlan& plan, const RollRenderer& renderer, const std::string& folder,
                           int threads) {
  const SynthParams& params = plan.Params();
  const int pixels = params.windowEnd - params.windowStart;
  if (pixels != plan.Height()) {
    throw std::invalid_argument("a raw recording needs --height equal to the CCD window (" +
                                std::to_string(pixels) + " pixels)");
  }
  // Brightness samples reach pixel 1592, so at least 1593 pixels; 2048 * 8 bytes fill one
  // 16384-byte transfer.
  if (pixels <= kBrightnessLast || pixels * 8 > kTransferBytes) {
    throw std::invalid_argument("the CCD window must hold 1593 to 2048 pixels");
  }
  if (params.flatFrames < 1 || params.flatFrames > 100) throw std::invalid_argument("flat frames must be 1 to 100");
  if (params.rawAirLead < 20 || params.rawAirTrail < 17) {
    throw std::invalid_argument("the raw recording needs at least 20 readouts of air before and 17 after the film");
  }
  const int readoutBytes = pixels * 8;
  // Every noise value below hashes this key with its own tag (10 to 13), so the recording's noise
  // is fixed by the seed.
  const uint64_t key = SynthHash(params.seed, 0x7261776B);  // "rawk"
  const FilmLook& look = plan.Look();
  // Sensor order of a triplet is G, B, R; index the look's R, G, B by it.
  const int sensorToRgb[3] = {1, 2, 0};

  // Dark frame and illumination of the sensor: a little fixed-pattern offset, LEDs falling off towards the ends.
  std::vector<double> dark(static_cast<size_t>(pixels) * 3), illumination(static_cast<size_t>(pixels) * 4);
  for (int p = 0; p < pixels; ++p) {
    // u runs from -1 at pixel 0 to nearly +1 at the last, so the LED factor 1 - 0.1u² falls from 1
    // in the middle to 0.9 at the ends.
    const double u = (p - pixels * 0.5) / (pixels * 0.5);
    for (int k = 0; k < 3; ++k) {
      dark[static_cast<size_t>(p) * 3 + k] =
          std::floor(260.0 + 12.0 * k + 15.0 * p / pixels +
                     10.0 * TriangularNoise(static_cast<uint32_t>(SynthHash(key, 10, static_cast<uint64_t>(p), static_cast<uint64_t>(k)))));
    }
    for (int k = 0; k < 4; ++k) {
      illumination[static_cast<size_t>(p) * 4 + k] =
          (1.0 - 0.1 * u * u) * (1.0 + 0.02 * u * (k - 1)) *
          (1.0 + 0.008 * TriangularNoise(static_cast<uint32_t>(SynthHash(key, 11, static_cast<uint64_t>(p), static_cast<uint64_t>(k)))));
    }
  }

  // Flat-field readouts: air with the LEDs on. One more than the frames, whose start fills the last transfer.
  const int frames = params.flatFrames;
  std::vector<unsigned char> calibration(static_cast<size_t>(frames) * kTransferBytes);
  std::vector<double> flatSum(static_cast<size_t>(pixels) * 3, 0.0);
  std::vector<unsigned char> flat(static_cast<size_t>(readoutBytes));
  // The loop runs once past the last frame: that readout only supplies the tail of the last
  // transfer and is kept out of flatSum.
  for (int f = 0; f <= frames; ++f) {
    for (int p = 0; p < pixels; ++p) {
      for (int k = 0; k < 4; ++k) {
        const double air = k == 3 ? look.airIr : look.air[sensorToRgb[k]];
        const double jitter = 1.0 + 0.003 * TriangularNoise(static_cast<uint32_t>(
                                                SynthHash(key, 12, static_cast<uint64_t>(f), static_cast<uint64_t>(p * 4 + k))));
        const double value = (k == 3 ? 0.0 : dark[static_cast<size_t>(p) * 3 + k]) +
                             air * illumination[static_cast<size_t>(p) * 4 + k] * jitter;
        // Colour samples are interleaved three per pixel in sensor order; the infrared samples
        // follow as one plane after all 3 * pixels colour samples.
        const size_t at = k == 3 ? static_cast<size_t>(3 * pixels + p) * 2 : static_cast<size_t>(3 * p + k) * 2;
        const uint16_t sample = Put16(&flat[at], value);
        if (f < frames && k < 3) flatSum[static_cast<size_t>(p) * 3 + k] += sample;
      }
    }
    if (f < frames) {
      std::copy(flat.begin(), flat.end(), calibration.begin() + static_cast<ptrdiff_t>(f) * kTransferBytes);
    }
    // With 2000 pixels a readout is 16000 bytes, so the first 384 bytes of this readout complete
    // the previous frame's transfer.
    if (f > 0) {  // the transfer of frame f - 1 runs on into this readout
      std::copy(flat.begin(), flat.begin() + (kTransferBytes - readoutBytes),
                calibration.begin() + static_cast<ptrdiff_t>(f - 1) * kTransferBytes + readoutBytes);
    }
  }

  // The pipeline's gains, computed exactly as it will compute them from these files (dark count 1).
  RawTruth truth;
  std::vector<double> gain(static_cast<size_t>(pixels) * 3);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> difference(static_cast<size_t>(pixels));
    for (int p = 0; p < pixels; ++p) {
      // The mean uses the rounded samples, as stored; a flat no brighter than the dark is held at
      // 1.
      const double flatMean = flatSum[static_cast<size_t>(p) * 3 + k] / frames;
      difference[static_cast<size_t>(p)] = std::max(flatMean - dark[static_cast<size_t>(p) * 3 + k], 1.0);
    }
    double sum = 0;
    // The global mean covers the central 80 %: with 2000 pixels, pixels 200 to 1799.
    const int from = pixels / 10, to = pixels - pixels / 10 - 1;
    for (int p = from; p <= to; ++p) sum += difference[static_cast<size_t>(p)];
    const double globalMean = sum / (to - from + 1);
    truth.gainMean[k] = globalMean;
    for (int p = 0; p < pixels; ++p) {
      const double d = difference[static_cast<size_t>(p)];
      // Pixels whose flat rises 100 or less above dark keep gain 1.
      gain[static_cast<size_t>(p) * 3 + k] = d > 100 ? globalMean / d : 1.0;
    }
  }

  truth.pixels = pixels;
  truth.windowStart = params.windowStart;
  truth.windowEnd = params.windowEnd;
  truth.flatFrames = frames;
  // Readout k's red row sees roll column k - lineOffset, so readout rawAirLead is the first on
  // film.
  truth.lineOffset = params.rawAirLead - plan.FilmStart();
  truth.readouts = params.rawAirLead + (plan.FilmEnd() - plan.FilmStart()) + params.rawAirTrail;
  truth.lines = truth.readouts - 16;
  // One is added because the replay counts readouts from 1.
  truth.filmStartReadout = plan.FilmStart() + truth.lineOffset + 1;
  truth.filmEndReadout = plan.FilmEnd() + truth.lineOffset + 1;

  FileStream raw(folder + "/raw-sensor.bin", FileOpenMode::CreateWriteOnly, size_t{1} << 20);
  BrightnessRule rule;
  // Starts at the 16-bit maximum so the first film readout lowers it.
  truth.filmBrightness = 65535;
  const int lag = static_cast<int>(std::ceil(kBlueLag));  // columns behind the red row that a readout needs
  std::vector<RollPixel> columns;
  std::vector<unsigned char> bytes;
  for (int k0 = 0; k0 < truth.readouts; k0 += kBlockReadouts) {
    const int k1 = std::min(truth.readouts, k0 + kBlockReadouts);
    // The block starts 15 columns early so that blue0 and green0 of its first readout still lie
    // inside the rendered range.
    const int first = k0 - truth.lineOffset - lag, last = k1 - truth.lineOffset;  // roll columns [first, last)
    columns.resize(static_cast<size_t>(last - first) * pixels);
    renderer.RenderParallel(first, last, 0, pixels, false, threads, columns.data());
    auto value = [&](int column, int row, int channel) -> double {
      return columns[static_cast<size_t>(column - first) * pixels + static_cast<size_t>(row)].c[channel];
    };
    bytes.assign(static_cast<size_t>(k1 - k0) * readoutBytes, 0);
    for (int k = k0; k < k1; ++k) {
      unsigned char* readout = &bytes[static_cast<size_t>(k - k0) * readoutBytes];
      const double led = 1.0 + params.flicker * TriangularNoise(static_cast<uint32_t>(SynthHash(key, 13, static_cast<uint64_t>(k))));
      const int red = k - truth.lineOffset;
      // The green and blue rows see the film line that the red row saw 6.692 and 14.804 readouts earlier,
      // between two roll columns.
      const int green0 = red - static_cast<int>(std::ceil(kGreenLag));
      const double greenT = std::ceil(kGreenLag) - kGreenLag;
      const int blue0 = red - lag;
      const double blueT = lag - kBlueLag;
      long long brightnessSum = 0;
      for (int p = 0; p < pixels; ++p) {
        // The pipeline takes green and blue of output pixel i from sensor pixel i - 1.
        const int q = std::min(p + 1, pixels - 1);
        const double g = (1.0 - greenT) * value(green0, q, 1) + greenT * value(green0 + 1, q, 1);
        const double b = (1.0 - blueT) * value(blue0, q, 2) + blueT * value(blue0 + 1, q, 2);
        const double r = value(red, p, 0);
        const double sensor[3] = {g, b, r};
        for (int s = 0; s < 3; ++s) {
          // Dividing by the gain lets the pipeline's multiplication by the same gain give back the
          // rendered value, times this readout's LED flicker.
          const double raw16 = sensor[s] * led / gain[static_cast<size_t>(p) * 3 + s];
          const uint16_t v = Put16(readout + static_cast<size_t>(3 * p + s) * 2, raw16);
          // Red is sensor index 2; pixels 400 to 1592 in steps of 8 are 150 samples, hence the
          // division by 150.
          if (s == 2 && p >= kBrightnessFirst && p <= kBrightnessLast && (p - kBrightnessFirst) % kBrightnessStep == 0) {
            brightnessSum += v;
          }
        }
        Put16(readout + static_cast<size_t>(3 * pixels + p) * 2, value(red, p, 3) * led);  // infrared, never calibrated
      }
      const int brightness = static_cast<int>(brightnessSum / 150);
      if (k == 0) truth.airBrightness = brightness;
      // Only readouts whose red row lies on the film take part in the darkest-film value.
      if (red >= plan.FilmStart() && red < plan.FilmEnd()) truth.filmBrightness = std::min(truth.filmBrightness, brightness);
      // Passed 1-based, as the replay counts readouts.
      rule.Step(k + 1, brightness);
    }
    raw.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!raw) throw std::runtime_error("Cannot write file: " + folder + "/raw-sensor.bin");
  }
  raw.Close();
  // Checked again because closing flushes the stream's remaining buffer.
  if (!raw) throw std::runtime_error("Cannot write file: " + folder + "/raw-sensor.bin");
  truth.filmDetected = rule.Detected();
  truth.filmEnded = rule.Ended();
  truth.baseline = rule.Baseline();

  // Three 16-bit dark samples per pixel, in the same sensor order as the readouts; infrared has no
  // dark.
  std::vector<unsigned char> darkBytes(static_cast<size_t>(pixels) * 6);
  for (size_t i = 0; i < dark.size(); ++i) Put16(&darkBytes[i * 2], dark[i]);
  WriteFile(folder + "/dark.bin", darkBytes);
  WriteFile(folder + "/calibration.bin", calibration);
  WriteText(folder + "/raw-sensor.json",
            DescriptionJson(pixels, truth.readouts, params.windowStart, params.windowEnd, "CFA_BGR_triplets_plus_IR") + "}");
  WriteText(folder + "/calibration.json",
            DescriptionJson(pixels, frames, params.windowStart, params.windowEnd, "CFA_GBR_interleaved_LE") +
                ",\"description\":\"flat-field: Kodak broadband LEDs on, film stationary\"}");
  return truth;
}
