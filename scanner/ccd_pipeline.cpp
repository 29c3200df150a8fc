#include "scanner/ccd_pipeline.h"

#include <algorithm>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/decimal_text.h"

namespace {

constexpr uint32_t kHeartbeatIntervalMs = 25000;
// Horizontal offsets, in pixels, at which the green and blue samples of an output pixel are taken.
constexpr int32_t kGreenPixelShift = -1;
constexpr int32_t kBluePixelShift = -1;
// Flat-field pixels whose dark-corrected level is this low are dead or masked: they keep gain 1.
constexpr double kMinFlatDifference = 100.0;

// The three sensor rows see the film at different times: green lags red by 6.692 readouts and blue by 14.804.
// Line A sits on the red row's readout, line B half a readout later. Each weighted value is rounded as
// "add 0.5, truncate", in double precision.
inline uint16_t Weighted(double w1, uint16_t x1, double w2, uint16_t x2) {
  return static_cast<uint16_t>(w1 * x1 + w2 * x2 + 0.5);
}

inline uint16_t ClampedSample(double value) {
  if (value <= 0.0) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<uint16_t>(value);
}

// Mean G, B, R per pixel over `count` frames of a calibration buffer.
void ChannelMeans(std::span<const uint8_t> frames, int32_t count, int32_t stride, int32_t pixels,
                  std::array<std::vector<double>, 3>& means) {
  for (auto& channel : means) channel.assign(static_cast<size_t>(pixels), 0.0);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* frame = frames.data() + static_cast<size_t>(k) * static_cast<size_t>(stride);
    for (int32_t p = 0; p < pixels; ++p) {
      for (int c = 0; c < 3; ++c) means[c][p] += LoadU16LE(frame + 2 * (3 * static_cast<size_t>(p) + c));
    }
  }
  for (auto& channel : means) {
    for (double& value : channel) value /= count;
  }
}

void CheckFramesFit(std::span<const uint8_t> frames, int32_t count, int32_t stride, int32_t pixels,
                    const char* what) {
  if (count <= 0) return;
  const uint64_t needed = static_cast<uint64_t>(count - 1) * static_cast<uint64_t>(stride) +
                          static_cast<uint64_t>(pixels) * 8;
  if (stride < 0 || needed > frames.size()) {
    throw std::invalid_argument(std::string("LoadCalibration: ") + what + " frames do not fit their buffer");
  }
}

}  // namespace

CcdPipeline::CcdPipeline() : pixels_(WindowPixels()) {
  lineA_.resize(3 * static_cast<size_t>(pixels_));
  lineB_.resize(3 * static_cast<size_t>(pixels_));
}

void CcdPipeline::LoadCalibration(std::span<const uint8_t> flatFrames, int32_t flatCount, int32_t frameStride,
                                  std::span<const uint8_t> darkFrames, int32_t darkCount) {
  if (flatCount < 1) throw std::invalid_argument("LoadCalibration: no flat frames");
  CheckFramesFit(flatFrames, flatCount, frameStride, pixels_, "flat");
  if (darkFrames.empty()) darkCount = 0;
  CheckFramesFit(darkFrames, darkCount, frameStride, pixels_, "dark");

  std::array<std::vector<double>, 3> dark, flat;
  if (darkCount > 0) {
    ChannelMeans(darkFrames, darkCount, frameStride, pixels_, dark);
  } else {
    for (auto& channel : dark) channel.assign(static_cast<size_t>(pixels_), 0.0);
  }
  ChannelMeans(flatFrames, flatCount, frameStride, pixels_, flat);

  // Gains are normalised to the central 80 % so that the vignetted ends are lifted to the middle's level.
  const int32_t first = pixels_ / 10;
  const int32_t last = pixels_ - pixels_ / 10 - 1;
  static const char* const kLabels[3] = {"G", "B", "R"};
  for (int c = 0; c < 3; ++c) {
    std::vector<double> difference(static_cast<size_t>(pixels_));
    for (int32_t p = 0; p < pixels_; ++p) difference[p] = std::max(flat[c][p] - dark[c][p], 1.0);
    double sum = 0.0;
    for (int32_t p = first; p <= last; ++p) sum += difference[p];
    const double globalMean = last >= first ? sum / (last - first + 1) : 0.0;
    std::vector<double>& gains = gains_[c];
    gains.resize(static_cast<size_t>(pixels_));
    for (int32_t p = 0; p < pixels_; ++p) {
      gains[p] = difference[p] > kMinFlatDifference ? globalMean / difference[p] : 1.0;
    }
    const auto [low, high] = std::minmax_element(gains.begin(), gains.end());
    Console::WriteLine(std::string("  [CAL] v1 ") + kLabels[c] + ": globalMean=" + FormatFixed(globalMean, 0) +
                       ", gain=[" + FormatFixed(*low, 3) + ", " + FormatFixed(*high, 3) + "]");
  }
}

void CcdPipeline::CalibrateAndSplit(std::vector<uint8_t>& readout, std::vector<uint16_t>& planes) const {
  const size_t pixels = static_cast<size_t>(pixels_);
  planes.resize(3 * pixels);
  uint8_t* samples = readout.data();
  if (!HasGains()) {
    for (size_t p = 0; p < pixels; ++p) {
      for (size_t c = 0; c < 3; ++c) planes[c * pixels + p] = LoadU16LE(samples + 2 * (3 * p + c));
    }
    return;
  }
  for (size_t c = 0; c < 3; ++c) {
    const double* gains = gains_[c].data();
    uint16_t* plane = planes.data() + c * pixels;
    for (size_t p = 0; p < pixels; ++p) {
      uint8_t* sample = samples + 2 * (3 * p + c);
      const uint16_t value = ClampedSample(LoadU16LE(sample) * gains[p] + 0.5);
      StoreU16LE(sample, value);
      plane[p] = value;
    }
  }
}

void CcdPipeline::ProcessReadout(ScanLineEventArgs readout) {
  const size_t readoutBytes = static_cast<size_t>(pixels_) * 8;
  if (readout.Data.size() < readoutBytes) {
    throw std::runtime_error("Readout too short: " + std::to_string(readout.Data.size()) + " bytes, expected " +
                             std::to_string(readoutBytes));
  }

  if (heartbeat_) {
    // A 32-bit millisecond tick, compared wrap-safe, as the scanner's own timers count.
    const uint32_t now = static_cast<uint32_t>(CutListWriter::NowMs());
    if (readoutCount_ == 0 || now - lastHeartbeatTick_ >= kHeartbeatIntervalMs) {
      lastHeartbeatTick_ = now;
      heartbeat_();
    }
  }

  // Subscribers see the raw bytes; the buffer is calibrated in place right after they return.
  rawReadout_.Raise(*this, readout);

  const size_t slot = static_cast<size_t>(readoutCount_ % kRingSlots);
  ring_[slot] = std::move(readout.Data);
  CalibrateAndSplit(ring_[slot], planes_[slot]);
  ++readoutCount_;
  if (readoutCount_ < kRingSlots) return;
  RaiseLines();
}

namespace {

// dst[i] = w1 x a[j] + w2 x b[j], rounded, with j = i + shift clamped to the row. Kept as one straight loop over
// the unclamped middle so that it vectorises.
void WeightedRow(uint16_t* dst, double w1, const uint16_t* a, double w2, const uint16_t* b, int32_t shift,
                 int32_t pixels) {
  const int32_t first = std::clamp(-shift, 0, pixels);          // first i with i + shift >= 0
  const int32_t end = std::clamp(pixels - shift, first, pixels);  // first i with i + shift > pixels - 1
  for (int32_t i = 0; i < first; ++i) dst[i] = Weighted(w1, a[0], w2, b[0]);
  const uint16_t* as = a + shift;
  const uint16_t* bs = b + shift;
  for (int32_t i = first; i < end; ++i) dst[i] = Weighted(w1, as[i], w2, bs[i]);
  for (int32_t i = end; i < pixels; ++i) dst[i] = Weighted(w1, a[pixels - 1], w2, b[pixels - 1]);
}

}  // namespace

void CcdPipeline::RaiseLines() {
  const int32_t n = readoutCount_;
  const size_t pixels = static_cast<size_t>(pixels_);
  const auto plane = [&](int32_t k, size_t channel) {
    return planes_[static_cast<size_t>(k % kRingSlots)].data() + channel * pixels;
  };
  constexpr size_t kG = 0, kB = 1, kR = 2;
  uint16_t* aR = lineA_.data();
  uint16_t* aG = aR + pixels;
  uint16_t* aB = aG + pixels;
  uint16_t* bR = lineB_.data();
  uint16_t* bG = bR + pixels;
  uint16_t* bB = bG + pixels;

  // Red of line A is the red row itself (x + 0.5 truncated is x); the rows A and B take from the readouts
  // n-17 .. n-1 as the sensor's row spacing dictates.
  const uint16_t* r17 = plane(n - 17, kR);
  std::copy_n(r17, pixels, aR);
  WeightedRow(bR, 0.5, r17, 0.5, plane(n - 16, kR), 0, pixels_);
  WeightedRow(aG, 0.692, plane(n - 10, kG), 0.308, plane(n - 11, kG), kGreenPixelShift, pixels_);
  WeightedRow(bG, 0.808, plane(n - 10, kG), 0.192, plane(n - 9, kG), kGreenPixelShift, pixels_);
  WeightedRow(aB, 0.804, plane(n - 2, kB), 0.196, plane(n - 3, kB), kBluePixelShift, pixels_);
  WeightedRow(bB, 0.696, plane(n - 2, kB), 0.304, plane(n - 1, kB), kBluePixelShift, pixels_);

  // The infrared row is not registered: every output line takes it from the red row's readout, uncalibrated.
  const uint8_t* infrared = ring_[static_cast<size_t>((n - 17) % kRingSlots)].data() + 6 * pixels;
  const int32_t line = n - kRingSlots;
  if (!DoubledOutput()) {
    ScanLineEventArgs out;
    out.Data.resize(pixels * 8);
    out.StartLine = line;
    uint8_t* dst = out.Data.data();
    for (size_t p = 0; p < pixels; ++p, dst += 8) {
      StoreU16x4LE(dst, static_cast<uint16_t>((aR[p] + bR[p] + 1) >> 1),
                   static_cast<uint16_t>((aG[p] + bG[p] + 1) >> 1), static_cast<uint16_t>((aB[p] + bB[p] + 1) >> 1),
                   LoadU16LE(infrared + 2 * p));
    }
    scanLine_.Raise(*this, out);
    return;
  }

  // Doubled output: every pixel of A and B is written twice, and A and B become two lines.
  const uint16_t* rows[2][3] = {{aR, aG, aB}, {bR, bG, bB}};
  for (int half = 0; half < 2; ++half) {
    ScanLineEventArgs out;
    out.Data.resize(pixels * 16);
    out.StartLine = 2 * line + half;
    uint8_t* dst = out.Data.data();
    const uint16_t* r = rows[half][0];
    const uint16_t* g = rows[half][1];
    const uint16_t* b = rows[half][2];
    for (size_t p = 0; p < pixels; ++p, dst += 16) {
      const uint16_t ir = LoadU16LE(infrared + 2 * p);
      StoreU16x4LE(dst, r[p], g[p], b[p], ir);
      StoreU16x4LE(dst + 8, r[p], g[p], b[p], ir);
    }
    scanLine_.Raise(*this, out);
  }
}
