// The scanner state machine with its actions: the transition table, the entry and exit actions that drive the
// main window and the film motor, the transition hook ("[SM] " log line, sound, screenshot) and the
// unhandled-trigger hook.
#pragma once

#include <memory>

#include "app/scanner_shell.h"
#include "app/scanner_transitions.h"
#include "app/transition_hooks.h"

struct ScannerMachinePorts {
  IScannerShell* shell = nullptr;                 // required; must outlive the machine
  ITransitionSound* sound = nullptr;              // none: silent
  ITransitionScreenshots* screenshots = nullptr;  // none: no screenshots
};

namespace PakonScan {

// A configured machine in `initial` (the program starts in NotStarted).
std::unique_ptr<ScannerStateMachine> MakeStateMachine(ScannerState initial, const ScannerMachinePorts& ports);

// Builds the machine in NotStarted and stores it in s_stateMachine; called once while the main window is created.
void ConfigureStateMachine(const ScannerMachinePorts& ports);

}  // namespace PakonScan
