// Cuts the scanner's frameless image byte stream into readouts. The stream carries no markers: the boundary of a
// readout and the phase of its G/B/R samples are inferred from the image once, near the start of the scan, and
// corrected by dropping bytes from the front of the stream. Film detection runs on every readout before it is
// handed on. Single-threaded: the ring buffer's drain thread owns it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scanner/film_detector.h"
#include "scanner/film_event_args.h"
#include "scanner/scan_line_event_args.h"

class ReadoutFramer {
 public:
  using ReadoutCallback = std::function<void(const ScanLineEventArgs& readout)>;
  using FilmCallback = std::function<void(const FilmEventArgs& event)>;

  // The first three readouts' worth of every scan is stale sensor data and is dropped.
  static constexpr int32_t kLeadReadouts = 3;
  static constexpr int32_t kStage1FromReadout = 30;
  static constexpr int32_t kStage2FromReadout = 33;
  static constexpr int32_t kDiagReadouts = 10;  // transfers are logged until this many readouts went out

  // `pixels` is the CCD window P; a readout is P x 8 bytes.
  ReadoutFramer(int32_t pixels, ReadoutCallback onReadout, FilmCallback onFilm);

  // One transfer of `length` bytes (at most kMaxTransfer). Raises film events and readouts; callback
  // exceptions propagate and leave the framer unusable.
  void Feed(const uint8_t* data, uint32_t length);

  static constexpr uint32_t kMaxTransfer = 16384;

  int32_t ReadoutCount() const { return readoutCount_; }
  int32_t Fill() const { return fill_; }
  int32_t PendingCorrection() const { return pendingCorrection_; }
  const FilmDetector& Detector() const { return detector_; }

 private:
  void Drop(int32_t bytes);

  const int32_t pixels_;
  const int32_t readoutBytes_;
  ReadoutCallback onReadout_;
  FilmCallback onFilm_;
  std::vector<uint8_t> stream_;
  int32_t fill_ = 0;
  int32_t readoutCount_ = 0;
  int32_t pendingCorrection_ = -1;  // bytes to drop at the next transfer; -1 when none
  bool leadDropped_ = false;
  bool stage1Done_ = false;
  bool stage2Done_ = false;
  FilmDetector detector_{true};
};

// Stage 1: where the bright colour region of `readout` ends tells how far the stream is off the readout boundary.
// Returns the bytes to drop (0..R-1), or -1 when the readout is too dark or has no long bright run. Logs the
// decision to the console and "usb-diag.txt".
int32_t BoundaryCorrection(const uint8_t* readout, int32_t readoutBytes, int32_t pixels);

// Stage 2: the brightest of the three sample positions of pixels 100..299 should be the red one (word 3p + 2).
// Returns 0, 2 or 4 bytes to drop, or -1 when there are no pixels to look at. Logs like stage 1.
int32_t PhaseCorrection(const uint8_t* readout, int32_t readoutBytes, int32_t pixels);

// Writes `text` to the console without a line end and appends it to "usb-diag.txt"; append failures are ignored.
void WriteUsbDiag(const std::string& text);
