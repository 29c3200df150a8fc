/*
 * Turns the state and trigger enumerations into their member names for log lines. Each table is
 * indexed by the enumeration value, so its entries must stay in the enumeration's order. NameOf
 * prints a value outside the table as its number: Trigger 26 prints "26".
 */
#include "app/scanner_state.h"

namespace {

const char* const kStateNames[kScannerStateCount] = {
    "NotStarted", "Disconnected",  "Initializing",   "Ready",    "ReadyMotorLeft", "ReadyMotorLeftFast",
    "ReadyMotorRight", "ReadyMotorRightFast", "ReadyFilmBlocked", "WarmingUp", "WaitingForFilm", "Scanning",
    "Saving",     "ScanComplete",  "Error",          "ErrorFilmInGuide",
};

const char* const kTriggerNames[kTriggerCount] = {
    "InitAttempt",       "InitSuccess",        "InitFailed",         "ScanPressed",
    "ScanCallFailed",    "WarmupDone",         "FilmDataArrived",    "ScanFinishedClean",
    "ScanFinishedNoData", "ScanFinishedFault", "ScanFinishedFilmFault", "SaveDone",
    "FilmInserted",      "FilmRemoved",        "Disconnected",       "InitFailedEvent",
    "AlarmReset",        "MotorLeftStart",     "MotorRightStart",    "MotorStop",
    "MotorSpeedUp",      "MotorSpeedDown",     "CancelPressed",      "ManualEjectToggled",
    "SoundEnabled",      "ScanTimeout",
};

// N is deduced from the array, so the range check follows the table's declared size.
template <int N>
std::string NameOf(const char* const (&names)[N], int32_t value) {
  return value >= 0 && value < N ? names[value] : std::to_string(value);
}

}  // namespace

std::string ScannerStateName(ScannerState state) { return NameOf(kStateNames, static_cast<int32_t>(state)); }
std::string TriggerName(Trigger trigger) { return NameOf(kTriggerNames, static_cast<int32_t>(trigger)); }
