#include "scanner/ccd_pipeline.h"

#include <algorithm>
#include <stdexcept>

#include "app/console.h"
#include "app/cut_list_writer.h"
#include "scanner/decimal_text.h"
#include "scanner/sample_io.h"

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

inline int32_t ShiftedPixel(int32_t i, int32_t shift, int32_t pixels) {
  return std::clamp(i + shift, 0, pixels - 1);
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
    Console::WriteLine(std::string("  [CAL] v1 ") + kLabels[c] + ": globalMean=" + FixedText(globalMean, 0) +
                       ", gain=[" + FixedText(*low, 3) + ", " + FixedText(*high, 3) + "]");
  }
}

void CcdPipeline::Calibrate(std::vector<uint8_t>& readout) const {
  uint8_t* samples = readout.data();
  const double* gains[3] = {gains_[0].data(), gains_[1].data(), gains_[2].data()};
  for (int32_t p = 0; p < pixels_; ++p) {
    uint8_t* triplet = samples + 6 * static_cast<size_t>(p);
    for (int c = 0; c < 3; ++c) {
      StoreU16LE(triplet + 2 * c, ClampedSample(LoadU16LE(triplet + 2 * c) * gains[c][p] + 0.5));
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

  std::vector<uint8_t>& slot = ring_[static_cast<size_t>(readoutCount_ % kRingSlots)];
  slot = std::move(readout.Data);
  if (HasGains()) Calibrate(slot);
  ++readoutCount_;
  if (readoutCount_ < kRingSlots) return;
  RaiseLines();
}

void CcdPipeline::RaiseLines() {
  const int32_t n = readoutCount_;
  const auto readoutAt = [&](int32_t k) { return ring_[static_cast<size_t>(k % kRingSlots)].data(); };
  const uint8_t* l17 = readoutAt(n - 17);
  const uint8_t* l16 = readoutAt(n - 16);
  const uint8_t* l11 = readoutAt(n - 11);
  const uint8_t* l10 = readoutAt(n - 10);
  const uint8_t* l9 = readoutAt(n - 9);
  const uint8_t* l3 = readoutAt(n - 3);
  const uint8_t* l2 = readoutAt(n - 2);
  const uint8_t* l1 = readoutAt(n - 1);
  const auto green = [](const uint8_t* readout, int32_t p) { return LoadU16LE(readout + 6 * static_cast<size_t>(p)); };
  const auto blue = [](const uint8_t* readout, int32_t p) {
    return LoadU16LE(readout + 6 * static_cast<size_t>(p) + 2);
  };
  const auto red = [](const uint8_t* readout, int32_t p) {
    return LoadU16LE(readout + 6 * static_cast<size_t>(p) + 4);
  };

  uint16_t* a = lineA_.data();
  uint16_t* b = lineB_.data();
  for (int32_t i = 0; i < pixels_; ++i) {
    const int32_t g = ShiftedPixel(i, kGreenPixelShift, pixels_);
    const int32_t bl = ShiftedPixel(i, kBluePixelShift, pixels_);
    const uint16_t r17 = red(l17, i);
    a[3 * i + 0] = static_cast<uint16_t>(r17 + 0.5);
    a[3 * i + 1] = Weighted(0.692, green(l10, g), 0.308, green(l11, g));
    a[3 * i + 2] = Weighted(0.804, blue(l2, bl), 0.196, blue(l3, bl));
    b[3 * i + 0] = Weighted(0.5, r17, 0.5, red(l16, i));
    b[3 * i + 1] = Weighted(0.808, green(l10, g), 0.192, green(l9, g));
    b[3 * i + 2] = Weighted(0.696, blue(l2, bl), 0.304, blue(l1, bl));
  }

  // The infrared row is not registered: every output line takes it from the red row's readout, uncalibrated.
  const uint8_t* infrared = l17 + 6 * static_cast<size_t>(pixels_);
  const int32_t line = n - kRingSlots;
  if (!DoubledOutput()) {
    ScanLineEventArgs out;
    out.Data.resize(static_cast<size_t>(pixels_) * 8);
    out.StartLine = line;
    uint8_t* dst = out.Data.data();
    for (int32_t p = 0; p < pixels_; ++p, dst += 8) {
      for (int c = 0; c < 3; ++c) {
        StoreU16LE(dst + 2 * c, static_cast<uint16_t>((a[3 * p + c] + b[3 * p + c] + 1) >> 1));
      }
      std::copy_n(infrared + 2 * static_cast<size_t>(p), 2, dst + 6);
    }
    scanLine_.Raise(*this, out);
    return;
  }

  // Doubled output: every pixel of A and B is written twice, and A and B become two lines.
  const uint16_t* lines[2] = {a, b};
  for (int half = 0; half < 2; ++half) {
    ScanLineEventArgs out;
    out.Data.resize(static_cast<size_t>(pixels_) * 16);
    out.StartLine = 2 * line + half;
    uint8_t* dst = out.Data.data();
    const uint16_t* src = lines[half];
    for (int32_t p = 0; p < pixels_; ++p) {
      for (int copy = 0; copy < 2; ++copy, dst += 8) {
        for (int c = 0; c < 3; ++c) StoreU16LE(dst + 2 * c, src[3 * p + c]);
        std::copy_n(infrared + 2 * static_cast<size_t>(p), 2, dst + 6);
      }
    }
    scanLine_.Raise(*this, out);
  }
}
