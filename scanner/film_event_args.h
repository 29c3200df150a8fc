// Film events: what the drivers report about the film beside the scan lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class FilmEventType : int32_t {
  FilmDetected = 0,
  FilmEnded = 1,
  HardwareFault = 2,
  ScanComplete = 3,
  WarmupDone = 4,
  Disconnected = 5,
};

// Member name as logs print it; a value outside the enumeration prints as its number.
std::string FilmEventTypeText(FilmEventType type);

struct FilmEventArgs {
  FilmEventType EventType = FilmEventType::FilmDetected;
  int32_t RawOp = 0;
  int32_t RawStatus = 0;
  int32_t Brightness = 0;   // of the readout that completed the detection
  int32_t Threshold = 0;    // leader baseline, truncated
  int32_t PacketCount = 0;  // readouts counted when the event fired

  bool operator==(const FilmEventArgs&) const = default;
  // "FilmEventArgs { EventType = FilmDetected, RawOp = 0, RawStatus = 0, Brightness = .., Threshold = ..,
  // PacketCount = .. }"
  std::string ToString() const;
};

template <>
struct std::hash<FilmEventArgs> {
  size_t operator()(const FilmEventArgs& e) const noexcept;
};
