// The character of the sound that belongs to each state and trigger. Descriptive only: the stored clips realise
// it, and the engine looks clips up by member, never by attribute.
#pragma once

#include <cstdint>

#include "app/scanner_state.h"

enum class SoundPattern : int32_t {
  Silent = 0,
  Sustained = 1,
  Stab = 2,
  Arpeggio = 3,
  Pulse = 4,
  Fanfare = 5,
  Blip = 6,
  TwoNote = 7,
  Click = 8,
  Chime = 9,
  Triplet = 10,
  Sweep = 11,
  Buzz = 12,
  Alarm = 13,
  Descending = 14,
};

enum class SoundMood : int32_t { Positive = 0, Negative = 1, Neutral = 2, Mechanical = 3, Urgent = 4 };

enum class SoundRegister : int32_t { Low = 0, Mid = 1, High = 2 };

struct SoundAttribute {
  constexpr SoundAttribute(SoundPattern p, SoundMood m, SoundRegister r) : pattern(p), mood(m), register_(r) {}
  SoundPattern pattern;
  SoundMood mood;
  SoundRegister register_;  // "register" is a C++ keyword
  friend constexpr bool operator==(const SoundAttribute&, const SoundAttribute&) = default;
};

// The attribute carried by each member; a value outside the enumeration gives Silent, Neutral, Mid.
SoundAttribute SoundAttributeOf(ScannerState state);
SoundAttribute SoundAttributeOf(Trigger trigger);
