/*
 * Cuts the scanner's USB byte stream into readouts of P x 8 bytes and aligns them. Feed appends
 * each transfer to a linear buffer, discards the lead-in once, then hands out every complete
 * readout after stepping the film detector on its brightness. From kStage1FromReadout on,
 * BoundaryCorrection looks for the end of the bright colour data; once it returns a shift, framing
 * pauses and the shift is dropped at the start of the next Feed. PhaseCorrection then does the
 * same, once, for the sample phase inside a triplet.
 */
#include "scanner/readout_framer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/console.h"
#include "base/decimal_text.h"
#include "base/log_append.h"

namespace {

// The stream buffer holds ten readouts of the widest window the scanner has (2066 pixels).
constexpr int32_t kStreamBufferBytes = 165280;

// The boundary search averages words 2000 to 3999; a brightest mean sample position under 20000
// counts as no usable signal.
constexpr int32_t kBoundaryFirstWord = 2000;
constexpr int32_t kBoundaryWordLimit = 4000;
constexpr double kBoundaryMinBright = 20000.0;
// A window is bright above 65 % of that brightest mean.
constexpr double kBoundaryThreshold = 0.65;
constexpr int32_t kBoundaryWindowWords = 10;
constexpr int32_t kPhaseFirstPixel = 100;
constexpr int32_t kPhaseEndPixel = 300;

}  // namespace

void WriteUsbDiag(const std::string& text) {
  Console::Write(text);
  AppendToLogDirectoryFile("usb-diag.txt", text);
}

// Returns the bytes to drop so that the bright colour run ends on word 3P - 1, or -1 when the
// signal is too dark or the run too short.
int32_t BoundaryCorrection(const uint8_t* readout, int32_t readoutBytes, int32_t pixels) {
  const int32_t words = readoutBytes / 2;
  const auto word = [&](int32_t w) { return static_cast<double>(LoadU16LE(readout + 2 * static_cast<size_t>(w))); };

  // Mean of each triplet position over the middle of the colour data.
  double sums[3] = {0, 0, 0};
  int32_t triplets = 0;
  // Steps by whole triplets so that sums[c] collects one sample position, stopping before a
  // triplet would reach word 4000 or the readout's end.
  for (int32_t w = kBoundaryFirstWord; w + 2 < kBoundaryWordLimit && w + 2 < words; w += 3, ++triplets) {
    for (int c = 0; c < 3; ++c) sums[c] += word(w + c);
  }
  if (triplets == 0) return -1;
  const double brightest = std::max({sums[0], sums[1], sums[2]}) / triplets;
  if (brightest < kBoundaryMinBright) return -1;
  const double threshold = kBoundaryThreshold * brightest;

  // Longest run of bright windows along one sample position; the first run wins ties.
  int32_t bestStart = -1, bestEnd = -1, bestLength = 0;
  int32_t runStart = -1, runEnd = -1;
  const auto closeRun = [&] {
    if (runStart < 0) return;
    const int32_t length = (runEnd - runStart) / 3 + 1;
    if (length > bestLength) {
      bestLength = length;
      bestStart = runStart;
      bestEnd = runEnd;
    }
    runStart = runEnd = -1;
  };
  // Each window averages up to ten words of one sample position, three apart; near the end it
  // holds fewer, but never none, so the division is defined.
  for (int32_t w = 0; w < words; w += 3) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t k = 0; k < kBoundaryWindowWords && w + 3 * k < words; ++k, ++count) sum += word(w + 3 * k);
    if (sum / count > threshold) {
      if (runStart < 0) runStart = w;
      runEnd = w;
    } else {
      closeRun();
    }
  }
  closeRun();
  // A run shorter than a sixth of the 3P colour words is rejected; e.g. P 2000 needs at least 1000
  // windows.
  if (bestLength == 0 || bestLength < (3 * pixels) / 6) return -1;

  // The run should end at the last colour word, 3P - 1; two bytes per word of difference.
  const int64_t offset = 2 * (static_cast<int64_t>(bestEnd) - (3 * static_cast<int64_t>(pixels) - 1));
  const int32_t correction = static_cast<int32_t>(((offset % readoutBytes) + readoutBytes) % readoutBytes);
  WriteUsbDiag("[RING] Stage1 boundary: bestRun=" + std::to_string(bestLength) + " [" + std::to_string(bestStart) +
               "," + std::to_string(bestEnd) + "] correction=" + std::to_string(correction) + "\n");
  return correction;
}

// Averages each triplet position over pixels 100 to 299 and returns 0, 2 or 4 bytes to drop, or -1
// when no pixel lies in range.
int32_t PhaseCorrection(const uint8_t* readout, int32_t readoutBytes, int32_t pixels) {
  const int64_t words = readoutBytes / 2;
  double sums[3] = {0, 0, 0};
  int32_t count = 0;
  for (int32_t p = kPhaseFirstPixel; p < kPhaseEndPixel && p < pixels && 3 * int64_t{p} + 2 < words; ++p, ++count) {
    for (int c = 0; c < 3; ++c) sums[c] += LoadU16LE(readout + 2 * (3 * static_cast<size_t>(p) + c));
  }
  if (count == 0) return -1;
  const double m0 = sums[0] / count, m1 = sums[1] / count, m2 = sums[2] / count;
  // Dropping 2 or 4 bytes moves the brightest sample position onto the red word.
  const int32_t correction = (m2 >= m1 && m2 >= m0) ? 0 : (m1 >= m0 ? 4 : 2);
  WriteUsbDiag("[RING] Stage2 phase: m0=" + FormatFixed(m0, 0) + " m1=" + FormatFixed(m1, 0) + " m2=" + FormatFixed(m2, 0) +
               " phaseCorr=" + std::to_string(correction) + "\n");
  return correction;
}

ReadoutFramer::ReadoutFramer(int32_t pixels, ReadoutCallback onReadout, FilmCallback onFilm)
    : pixels_(pixels),
      readoutBytes_(pixels * 8),
      onReadout_(std::move(onReadout)),
      onFilm_(std::move(onFilm)) {
  if (pixels <= 0) throw std::invalid_argument("ReadoutFramer: no window pixels");
  // Wider windows than the scanner's own still get room for the lead-in plus two transfers.
  stream_.resize(static_cast<size_t>(
      std::max<int64_t>(kStreamBufferBytes, (kLeadReadouts + 1) * int64_t{readoutBytes_} + 2 * kMaxTransfer)));
}

// Moves the unread bytes to the front; dropping as much as is held, or more, just empties the
// buffer.
void ReadoutFramer::Drop(int32_t bytes) {
  if (bytes >= fill_) {
    fill_ = 0;
    return;
  }
  std::memmove(stream_.data(), stream_.data() + bytes, static_cast<size_t>(fill_ - bytes));
  fill_ -= bytes;
}

void ReadoutFramer::Feed(const uint8_t* data, uint32_t length) {
  // A transfer that is too large or would overrun the buffer is refused before any copy, leaving
  // the buffer as it was.
  if (length > kMaxTransfer || static_cast<size_t>(fill_) + length > stream_.size()) {
    throw std::length_error("ReadoutFramer: transfer of " + std::to_string(length) + " bytes does not fit");
  }
  if (readoutCount_ < kDiagReadouts) {
    WriteUsbDiag("[RING] USB transferred=" + std::to_string(length) + " bytes (reframePos=" + std::to_string(fill_) +
                 ")\n");
  }
  std::memcpy(stream_.data() + fill_, data, length);
  fill_ += static_cast<int32_t>(length);

  if (!leadDropped_) {
    // Nothing is framed until kLeadReadouts whole readouts have arrived; they are then discarded
    // once.
    if (fill_ < kLeadReadouts * readoutBytes_) return;
    Drop(kLeadReadouts * readoutBytes_);
    leadDropped_ = true;
  }

  if (pendingCorrection_ >= 0) {
    const int32_t correction = pendingCorrection_;
    pendingCorrection_ = -1;
    if (correction > 0) Drop(correction);
    WriteUsbDiag("[RING] Applied correction: " + std::to_string(correction) + " bytes at readout #" +
                 std::to_string(readoutCount_) + "\n");
  }

  while (fill_ >= readoutBytes_) {
    // Film events go out before the readout that completed them.
    const int32_t brightness = ReadoutBrightness(stream_.data(), static_cast<size_t>(readoutBytes_));
    if (std::optional<FilmEventArgs> event = detector_.Step(brightness, readoutCount_)) onFilm_(*event);

    ScanLineEventArgs readout;
    readout.Data.assign(stream_.data(), stream_.data() + readoutBytes_);
    readout.StartLine = readoutCount_;
    readout.LineCount = 1;
    onReadout_(readout);
    ++readoutCount_;

    // Stage 1 is retried on each readout until it yields a shift; the early return leaves the rest
    // of the buffer unframed, so the shift is applied before the next readout is cut.
    if (!stage1Done_ && readoutCount_ >= kStage1FromReadout) {
      const int32_t correction = BoundaryCorrection(readout.Data.data(), readoutBytes_, pixels_);
      if (correction >= 0) {
        pendingCorrection_ = correction;
        stage1Done_ = true;
        Drop(readoutBytes_);
        return;
      }
    }
    // Stage 2 runs only once; a result of 0 or -1 just lets framing continue.
    if (stage1Done_ && !stage2Done_ && readoutCount_ >= kStage2FromReadout) {
      const int32_t correction = PhaseCorrection(readout.Data.data(), readoutBytes_, pixels_);
      stage2Done_ = true;
      if (correction > 0) {
        pendingCorrection_ = correction;
        Drop(readoutBytes_);
        return;
      }
    }
    Drop(readoutBytes_);
  }
}
