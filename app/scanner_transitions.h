// The scan cycle's transition table over the generic engine: which trigger leads where from which state.
#pragma once

#include "app/scanner_state.h"
#include "app/state_machine.h"

using ScannerStateMachine = StateMachine<ScannerState, Trigger>;

namespace ScannerTransitions {

// Adds every row of the table and makes the four motor states substates of Ready. Actions and hooks are added
// separately (PakonScan::ConfigureStateMachine).
void Configure(ScannerStateMachine& machine);

}  // namespace ScannerTransitions
