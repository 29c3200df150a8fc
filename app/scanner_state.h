// The scan cycle's states and triggers. Values are fixed: the sound feedback and the log refer to them.
#pragma once

#include <cstdint>
#include <string>

enum class ScannerState : int32_t {
  NotStarted = 0,
  Disconnected = 1,
  Initializing = 2,
  Ready = 3,  // superstate of the four motor states
  ReadyMotorLeft = 4,
  ReadyMotorLeftFast = 5,
  ReadyMotorRight = 6,
  ReadyMotorRightFast = 7,
  ReadyFilmBlocked = 8,
  WarmingUp = 9,
  WaitingForFilm = 10,
  Scanning = 11,
  Saving = 12,
  ScanComplete = 13,
  Error = 14,
  ErrorFilmInGuide = 15,
};

enum class Trigger : int32_t {
  InitAttempt = 0,
  InitSuccess = 1,
  InitFailed = 2,
  ScanPressed = 3,
  ScanCallFailed = 4,
  WarmupDone = 5,
  FilmDataArrived = 6,
  ScanFinishedClean = 7,
  ScanFinishedNoData = 8,
  ScanFinishedFault = 9,
  ScanFinishedFilmFault = 10,
  SaveDone = 11,
  FilmInserted = 12,
  FilmRemoved = 13,
  Disconnected = 14,
  InitFailedEvent = 15,
  AlarmReset = 16,
  MotorLeftStart = 17,
  MotorRightStart = 18,
  MotorStop = 19,
  MotorSpeedUp = 20,
  MotorSpeedDown = 21,
  CancelPressed = 22,
  ManualEjectToggled = 23,  // in no transition: the sound feedback plays its clip directly
  SoundEnabled = 24,        // likewise
  ScanTimeout = 25,
};

constexpr int kScannerStateCount = 16;
constexpr int kTriggerCount = 26;

// Member names for log lines ("WarmingUp", "ScanPressed"); a value outside the enumeration prints as its number.
std::string ScannerStateName(ScannerState state);
std::string TriggerName(Trigger trigger);
