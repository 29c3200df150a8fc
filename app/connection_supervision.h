// The 500 ms timer's supervision of the connection: the reconnection back-off and the post-connection cooldown.
// UI thread only; the fields are PakonScan's (s_retryTicks, s_backoffStage, s_initRunning, s_cooldownTicks).
#pragma once

#include <optional>
#include <string>

#include "app/scanner_state.h"

namespace PakonScan {

// Counts one tick while `state` is Disconnected and no attempt runs. True when an attempt must start now: the tick
// count is reset, s_initRunning is set and the "[RETRY] " line is written.
bool CountRetryTick(ScannerState state);

// The result of an attempt: a failure raises the back-off stage up to the last, a success resets it.
void RecordAttemptResult(bool connected);

// A USB device arrival: the next attempt follows after the shortest wait.
void ResetBackoff();

struct CooldownStep {
  std::string buttonText;
  bool finished = false;  // the Scan button is enabled again
};

// Counts the cooldown down by one tick; none when no cooldown runs.
std::optional<CooldownStep> CountCooldownTick();

}  // namespace PakonScan
