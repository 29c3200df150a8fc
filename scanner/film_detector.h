// Leader / film / end detection from the brightness of each readout, shared by the ring buffer of the USB driver
// and the replay driver's emulation of it. The state only moves forward: Leader, Film, Ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "scanner/film_event_args.h"

enum class FilmState : int32_t { Leader = 0, Film = 1, Ended = 2 };

const char* FilmStateText(FilmState state);

// Mean, by integer division, of the red samples (word 3i + 2) of pixels 400, 408, ..., 1592 of a raw readout.
// Samples beyond `length` bytes are left out.
int32_t ReadoutBrightness(const uint8_t* readout, size_t length);

class FilmDetector {
 public:
  // With `logLines` the detector writes the ring buffer's "[RING] " lines; the replay runs silent.
  explicit FilmDetector(bool logLines) : logLines_(logLines) {}

  // One readout of brightness `brightness`; `readoutCount` is logged and becomes the event's PacketCount.
  // Returns the FilmDetected or FilmEnded event this readout completed.
  std::optional<FilmEventArgs> Step(int32_t brightness, int32_t readoutCount);

  FilmState State() const { return state_; }
  double Baseline() const { return baseline_; }
  int32_t BaselineSamples() const { return baselineSamples_; }
  int32_t Streak() const { return streak_; }

 private:
  const bool logLines_;
  FilmState state_ = FilmState::Leader;
  double baseline_ = 0.0;
  int32_t baselineSamples_ = 0;
  int32_t streak_ = 0;
};
