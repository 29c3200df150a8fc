/*
 * Maps each scanner state and each trigger to a descriptive sound attribute through two constant
 * tables indexed by the enumerator's integer value. The rows must follow enumeration order, one
 * per member, and the comment on each row names its member. A lookup checks the index and falls
 * back to the silent attribute, so a cast value outside the enumeration never reads past a table.
 */
#include "app/ui/sound_attribute.h"

namespace {

using P = SoundPattern;
using M = SoundMood;
using R = SoundRegister;

// Both the row for members that make no sound and the fallback for out-of-range values.
constexpr SoundAttribute kSilent{P::Silent, M::Neutral, R::Mid};

// Row i belongs to the state whose value is i. SoundAttribute has no default constructor, so a
// table with fewer rows than kScannerStateCount fails to compile, as does one with more. Left
// motor states sit in the low register and right ones in the high; the fast variants share their
// direction's row.
constexpr SoundAttribute kStateAttributes[kScannerStateCount] = {
    kSilent,                                 // NotStarted
    kSilent,                                 // Disconnected
    kSilent,                                 // Initializing
    {P::Stab, M::Positive, R::Mid},          // Ready
    {P::Pulse, M::Mechanical, R::Low},       // ReadyMotorLeft
    {P::Pulse, M::Mechanical, R::Low},       // ReadyMotorLeftFast
    {P::Pulse, M::Mechanical, R::High},      // ReadyMotorRight
    {P::Pulse, M::Mechanical, R::High},      // ReadyMotorRightFast
    {P::TwoNote, M::Urgent, R::Mid},         // ReadyFilmBlocked
    {P::Sustained, M::Positive, R::Low},     // WarmingUp
    {P::Arpeggio, M::Positive, R::High},     // WaitingForFilm
    {P::Sustained, M::Neutral, R::Mid},      // Scanning
    {P::Descending, M::Positive, R::Mid},    // Saving
    kSilent,                                 // ScanComplete
    {P::Buzz, M::Negative, R::Mid},          // Error
    {P::Alarm, M::Negative, R::Mid},         // ErrorFilmInGuide
};

// Indexed by Trigger value in the same way. ScanTimeout has a row here even though the engine
// loads no clip for it: the attributes describe and do not select.
constexpr SoundAttribute kTriggerAttributes[kTriggerCount] = {
    kSilent,                                 // InitAttempt
    {P::TwoNote, M::Positive, R::Mid},       // InitSuccess
    kSilent,                                 // InitFailed
    {P::Click, M::Neutral, R::High},         // ScanPressed
    {P::Buzz, M::Negative, R::Mid},          // ScanCallFailed
    {P::Chime, M::Positive, R::Mid},         // WarmupDone
    {P::Triplet, M::Positive, R::Mid},       // FilmDataArrived
    {P::Arpeggio, M::Positive, R::Mid},      // ScanFinishedClean
    {P::Sustained, M::Neutral, R::Low},      // ScanFinishedNoData
    {P::Buzz, M::Negative, R::Mid},          // ScanFinishedFault
    {P::Alarm, M::Negative, R::Mid},         // ScanFinishedFilmFault
    {P::Chime, M::Positive, R::High},        // SaveDone
    {P::Blip, M::Positive, R::Mid},          // FilmInserted
    {P::Blip, M::Neutral, R::Mid},           // FilmRemoved
    {P::Sweep, M::Negative, R::Low},         // Disconnected
    kSilent,                                 // InitFailedEvent
    {P::Sweep, M::Positive, R::Mid},         // AlarmReset
    {P::Click, M::Mechanical, R::Low},       // MotorLeftStart
    {P::Click, M::Mechanical, R::High},      // MotorRightStart
    {P::Click, M::Mechanical, R::Mid},       // MotorStop
    {P::Blip, M::Mechanical, R::High},       // MotorSpeedUp
    {P::Blip, M::Mechanical, R::Low},        // MotorSpeedDown
    {P::TwoNote, M::Neutral, R::Mid},        // CancelPressed
    {P::Click, M::Neutral, R::Mid},          // ManualEjectToggled
    {P::Arpeggio, M::Positive, R::Mid},      // SoundEnabled
    {P::TwoNote, M::Negative, R::Mid},       // ScanTimeout
};

}  // namespace

SoundAttribute SoundAttributeOf(ScannerState state) {
  const auto index = static_cast<int32_t>(state);
  // The cast lets a negative value be caught too. A value equal to kScannerStateCount or any value
  // below 0 gives kSilent.
  return index >= 0 && index < kScannerStateCount ? kStateAttributes[index] : kSilent;
}

SoundAttribute SoundAttributeOf(Trigger trigger) {
  const auto index = static_cast<int32_t>(trigger);
  // Same bounds rule against kTriggerCount.
  return index >= 0 && index < kTriggerCount ? kTriggerAttributes[index] : kSilent;
}
