// The main window as the scanner state machine sees it: its UI operations, controls, the driver release and the
// film motor, plus the transition listeners (sound, capture-mode screenshots).
#pragma once

#include "app/scanner_state_machine.h"

namespace WindowShell {

// Ports that live as long as the program.
ScannerMachinePorts Ports();

}  // namespace WindowShell
