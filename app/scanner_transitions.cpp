/*
 * Builds the scan cycle's transition table as plain data and loads it into the generic state
 * machine engine. Configure registers every state first, then makes the four motor states
 * substates of Ready, then walks kRows in order. Each row with a destination becomes a permit, and
 * each row without one becomes an ignore. A motor state's own rows take precedence, and any
 * trigger it lacks is looked up in Ready.
 */
#include "app/scanner_transitions.h"

#include <optional>

namespace ScannerTransitions {
namespace {

using S = ScannerState;
using T = Trigger;

// One entry of the table: in `state`, `trigger` either moves to `destination` or, when destination
// is empty, is explicitly ignored.
struct Row {
  S state;
  T trigger;
  std::optional<S> destination;  // none: ignored
};

// A named empty destination, so an ignoring row reads as {state, trigger, kIgnored}.
constexpr std::nullopt_t kIgnored = std::nullopt;

// Rows a motor state leaves to Ready (ScanPressed, FilmInserted, Disconnected) are found there through the
// superstate; a motor state's own rows win over Ready's.
const Row kRows[] = {
    {S::NotStarted, T::InitAttempt, S::Initializing},
    {S::NotStarted, T::InitFailed, S::Disconnected},

    {S::Disconnected, T::InitAttempt, S::Initializing},

    {S::Initializing, T::InitSuccess, S::Ready},
    {S::Initializing, T::InitFailed, S::Disconnected},
    {S::Initializing, T::InitFailedEvent, S::Disconnected},
    {S::Initializing, T::Disconnected, S::Disconnected},

    {S::Ready, T::ScanPressed, S::WarmingUp},
    {S::Ready, T::FilmInserted, S::ReadyFilmBlocked},
    {S::Ready, T::Disconnected, S::Disconnected},
    {S::Ready, T::MotorLeftStart, S::ReadyMotorLeft},
    {S::Ready, T::MotorRightStart, S::ReadyMotorRight},
    {S::Ready, T::MotorStop, kIgnored},
    {S::Ready, T::MotorSpeedUp, kIgnored},
    {S::Ready, T::MotorSpeedDown, kIgnored},

    {S::ReadyMotorLeft, T::MotorStop, S::Ready},
    {S::ReadyMotorLeft, T::MotorSpeedUp, S::ReadyMotorLeftFast},
    {S::ReadyMotorLeft, T::MotorRightStart, S::ReadyMotorRight},
    {S::ReadyMotorLeft, T::MotorLeftStart, kIgnored},
    {S::ReadyMotorLeft, T::MotorSpeedDown, kIgnored},

    {S::ReadyMotorLeftFast, T::MotorStop, S::Ready},
    {S::ReadyMotorLeftFast, T::MotorSpeedDown, S::ReadyMotorLeft},
    {S::ReadyMotorLeftFast, T::MotorRightStart, S::ReadyMotorRight},
    {S::ReadyMotorLeftFast, T::MotorLeftStart, kIgnored},
    {S::ReadyMotorLeftFast, T::MotorSpeedUp, kIgnored},

    {S::ReadyMotorRight, T::MotorStop, S::Ready},
    {S::ReadyMotorRight, T::MotorSpeedUp, S::ReadyMotorRightFast},
    {S::ReadyMotorRight, T::MotorLeftStart, S::ReadyMotorLeft},
    {S::ReadyMotorRight, T::MotorRightStart, kIgnored},
    {S::ReadyMotorRight, T::MotorSpeedDown, kIgnored},

    {S::ReadyMotorRightFast, T::MotorStop, S::Ready},
    {S::ReadyMotorRightFast, T::MotorSpeedDown, S::ReadyMotorRight},
    {S::ReadyMotorRightFast, T::MotorLeftStart, S::ReadyMotorLeft},
    {S::ReadyMotorRightFast, T::MotorRightStart, kIgnored},
    {S::ReadyMotorRightFast, T::MotorSpeedUp, kIgnored},

    {S::ReadyFilmBlocked, T::FilmRemoved, S::Ready},
    {S::ReadyFilmBlocked, T::Disconnected, S::Disconnected},

    {S::WarmingUp, T::WarmupDone, S::WaitingForFilm},
    {S::WarmingUp, T::FilmDataArrived, S::Scanning},
    {S::WarmingUp, T::ScanFinishedClean, S::Saving},
    {S::WarmingUp, T::ScanFinishedNoData, S::Error},
    {S::WarmingUp, T::ScanFinishedFault, S::Error},
    {S::WarmingUp, T::ScanFinishedFilmFault, S::ErrorFilmInGuide},
    {S::WarmingUp, T::ScanCallFailed, S::Disconnected},
    {S::WarmingUp, T::CancelPressed, S::Ready},
    {S::WarmingUp, T::Disconnected, S::Disconnected},

    {S::WaitingForFilm, T::FilmDataArrived, S::Scanning},
    {S::WaitingForFilm, T::ScanTimeout, S::Ready},
    {S::WaitingForFilm, T::ScanFinishedClean, S::Saving},
    {S::WaitingForFilm, T::ScanFinishedNoData, S::Error},
    {S::WaitingForFilm, T::ScanFinishedFault, S::Error},
    {S::WaitingForFilm, T::ScanFinishedFilmFault, S::ErrorFilmInGuide},
    {S::WaitingForFilm, T::CancelPressed, S::Ready},
    {S::WaitingForFilm, T::Disconnected, S::Disconnected},

    {S::Scanning, T::ScanFinishedClean, S::Saving},
    {S::Scanning, T::ScanFinishedNoData, S::Error},
    {S::Scanning, T::ScanFinishedFault, S::Error},
    {S::Scanning, T::ScanFinishedFilmFault, S::ErrorFilmInGuide},
    {S::Scanning, T::CancelPressed, S::Ready},
    {S::Scanning, T::Disconnected, S::Disconnected},

    {S::Saving, T::SaveDone, S::ScanComplete},
    {S::Saving, T::CancelPressed, S::Ready},
    {S::Saving, T::Disconnected, S::Disconnected},

    {S::ScanComplete, T::FilmRemoved, S::Ready},
    {S::ScanComplete, T::ScanPressed, S::WarmingUp},
    {S::ScanComplete, T::Disconnected, S::Disconnected},

    {S::Error, T::FilmRemoved, S::Ready},
    {S::Error, T::ScanPressed, S::WarmingUp},
    {S::Error, T::AlarmReset, S::Ready},
    {S::Error, T::Disconnected, S::Disconnected},

    {S::ErrorFilmInGuide, T::FilmRemoved, S::Ready},
    {S::ErrorFilmInGuide, T::AlarmReset, S::Ready},
    {S::ErrorFilmInGuide, T::Disconnected, S::Disconnected},
};

}  // namespace

void Configure(ScannerStateMachine& machine) {
  // This assumes ScannerState's values run from 0 to kScannerStateCount - 1 without gaps. It
  // registers states that have no row of their own as sources, so they still exist in the machine.
  for (int value = 0; value < kScannerStateCount; ++value) machine.Configure(static_cast<S>(value));
  // Once ReadyMotorLeft is a substate of Ready, ScanPressed needs no row of its own there. It is
  // looked up in Ready and leads to WarmingUp, and FilmInserted and Disconnected resolve the same
  // way.
  for (const S motor : {S::ReadyMotorLeft, S::ReadyMotorLeftFast, S::ReadyMotorRight, S::ReadyMotorRightFast}) {
    machine.Configure(motor).SubstateOf(S::Ready);
  }
  // Each row becomes exactly one call on its source state's configuration. For example,
  // ReadyMotorLeft with MotorLeftStart is ignored, so pressing the same direction again keeps the
  // current state.
  for (const Row& row : kRows) {
    if (row.destination) {
      machine.Configure(row.state).Permit(row.trigger, *row.destination);
    } else {
      machine.Configure(row.state).Ignore(row.trigger);
    }
  }
}

}  // namespace ScannerTransitions
