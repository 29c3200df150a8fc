// Listeners of the scanner state machine's transitions besides the log: the sound feedback and the capture-mode
// screenshot logger. Every method does nothing by default, so a listener overrides only what it uses.
#pragma once

#include <string_view>

#include "app/scanner_state.h"

class ITransitionSound {
 public:
  virtual ~ITransitionSound() = default;
  // Called for every transition after its log line; must not block.
  virtual void OnTransition(ScannerState /*source*/, Trigger /*trigger*/, ScannerState /*destination*/) {}
};

// The transition hook's view of the screenshot logger. An implementation without a running logger (outside
// capture mode) does nothing.
class ITransitionScreenshots {
 public:
  virtual ~ITransitionScreenshots() = default;
  virtual void SetFast(bool /*fast*/) {}
  // Gives the logger the main window when its window handle is still unset and the main window exists.
  virtual void AdoptMainWindow() {}
  virtual void Capture(std::string_view /*reason*/) {}
};
