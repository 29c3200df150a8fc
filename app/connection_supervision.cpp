/*
 * Steps the reconnection back-off and post-connection cooldown on PakonScan's shared tick
 * counters; RecordAttemptResult moves the stage whose table entry sets CountRetryTick's next wait.
 */
#include "app/connection_supervision.h"

#include "app/pakon_scan_state.h"
#include "app/window_state.h"
#include "app/window_texts.h"
#include "base/console.h"

namespace PakonScan {

bool CountRetryTick(ScannerState state) {
  if (state != ScannerState::Disconnected || s_initRunning) return false;
  ++s_retryTicks;
  // The wait for the current stage, in ticks; the log line shows it in milliseconds, so 4 ticks
  // prints 2000ms.
  const int wait = s_backoffTable[static_cast<size_t>(s_backoffStage)];
  if (s_retryTicks < wait) return false;
  s_retryTicks = 0;
  s_initRunning = true;
  Console::WriteLine("[RETRY] Starting bg init (backoff stage=" + std::to_string(s_backoffStage) +
                     ", interval=" + std::to_string(wait * 500) + "ms)...");
  return true;
}

void RecordAttemptResult(bool connected) {
  if (connected) {
    s_backoffStage = 0;
  } else if (s_backoffStage < static_cast<int>(s_backoffTable.size()) - 1) {
    ++s_backoffStage;
  }
}

void ResetBackoff() {
  s_backoffStage = 0;
  s_retryTicks = 0;
}

std::optional<CooldownStep> CountCooldownTick() {
  if (s_cooldownTicks <= 0) return std::nullopt;
  --s_cooldownTicks;
  if (s_cooldownTicks == 0) Console::WriteLine("[INIT] Post-init cooldown done, scan enabled");
  return CooldownStep{CooldownButtonText(s_cooldownTicks), s_cooldownTicks == 0};
}

}  // namespace PakonScan
