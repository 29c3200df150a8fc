/*
 * Builds the scan-cycle state machine: ScannerTransitions::Configure supplies the transitions,
 * then each state's entry and exit actions drive the IScannerShell and the shared PakonScan flags.
 * Each transition is logged, passed to the sound and screenshot ports when they are given, and
 * sets the dialog watcher's hold. ConfigureStateMachine installs the machine in s_stateMachine,
 * starting at NotStarted.
 */
#include "app/scanner_state_machine.h"

#include <stdexcept>
#include <string>

#include "app/pakon_scan_state.h"
#include "base/console.h"

namespace PakonScan {
namespace {

using S = ScannerState;
using C = ShellControl;

void Enable(IScannerShell& shell, std::initializer_list<C> controls, bool enabled) {
  for (const C control : controls) shell.EnableControl(control, enabled);
}

void ConfigureActions(ScannerStateMachine& machine, IScannerShell& ui) {
  // The lambdas keep this raw pointer, so the shell must outlive the machine.
  IScannerShell* shell = &ui;

  machine.Configure(S::Disconnected).OnEntry([shell] {
    // Read before OnConnectionChanged(false) changes s_connected, so the alert below still knows
    // whether a connection was lost.
    const bool wasConnected = s_connected.load();
    shell->ReleaseDriver();
    s_retryTicks = 0;
    s_probeFailures = 0;
    s_lastRollCount = 0;
    s_faultText.clear();
    s_filmInGuideFault = false;
    shell->ClearScannerStatusFlags();
    shell->ShowControl(C::HEmulsionWarn, false);
    shell->ShowControl(C::HEmulsionMsg, false);
    shell->ShowControl(C::HBtnWhy, true);
    s_filmMessageGreen = false;
    shell->OnConnectionChanged(false);
    shell->SetStatus("Disconnected");
    shell->ClearFilmMessage();
    shell->SetStep(0);
    Enable(*shell, {C::HBtnScan, C::HBtnCancel}, false);
    shell->SetControlChecked(C::HChkManualEject, false);
    shell->EnableControl(C::HChkManualEject, false);
    // Only a lost connection alerts; a failed first attempt does not.
    if (wasConnected) shell->Alert();
  });

  machine.Configure(S::Initializing).OnEntry([shell] {
    s_filmMessageGreen = false;
    shell->SetStatus("Initializing...");
    Enable(*shell, {C::HBtnScan, C::HBtnCancel}, false);
    shell->ShowControl(C::HBtnWhy, false);
  });

  machine.Configure(S::Ready).OnEntry([shell] {
    s_filmMessageGreen = false;
    shell->OnConnectionChanged(true);
    shell->SetStatus("Ready");
    shell->ClearFilmMessage();
    shell->SetStep(1);
    shell->EnableControl(C::HBtnScan, true);
    shell->EnableControl(C::HBtnCancel, false);
    shell->EnableControl(C::HChkManualEject, true);
    shell->ShowEjectLedOff();
    shell->ShowControl(C::HBtnWhy, false);
  });

  struct Motor {
    S state;
    int direction;
    bool fast;
  };
  // The four motor states share one pattern: entering starts the motor guard with that direction
  // and speed (ReadyMotorLeftFast gives StartMotor(-1, true)), and leaving any of them stops the
  // jog.
  for (const Motor motor : {Motor{S::ReadyMotorLeft, -1, false}, Motor{S::ReadyMotorLeftFast, -1, true},
                            Motor{S::ReadyMotorRight, +1, false}, Motor{S::ReadyMotorRightFast, +1, true}}) {
    machine.Configure(motor.state)
        .OnEntry([shell, motor] { shell->StartMotor(motor.direction, motor.fast); })
        .OnExit([shell] { shell->StopJog(); });
  }

  machine.Configure(S::ReadyFilmBlocked).OnEntry([shell] {
    s_filmMessageGreen = false;
    shell->SetFilmMessage("Remove film gently");
    shell->SetStep(13);
    Enable(*shell, {C::HBtnScan, C::HBtnCancel}, false);
  });

  machine.Configure(S::WarmingUp).OnEntry([shell] {
    s_filmMessageGreen = false;
    shell->SetStatus("Warming up...");
    shell->SetFilmMessage("WAIT");
    // -1 selects no step while warming up.
    shell->SetStep(-1);
    shell->EnableControl(C::HBtnScan, false);
    shell->EnableControl(C::HBtnCancel, true);
  });

  machine.Configure(S::WaitingForFilm).OnEntry([shell] {
    s_filmMessageGreen = true;
    shell->SetStatus("Insert film...");
    shell->SetFilmMessage("INSERT FILM");
    shell->SetStep(2);
    shell->EnableControl(C::HBtnScan, false);
    shell->EnableControl(C::HBtnCancel, true);
  });

  machine.Configure(S::Scanning)
      .OnEntry([shell] {
        s_filmMessageGreen = true;
        // s_scanning is true only while the machine is in Scanning; the exit action clears it.
        s_scanning = true;
        shell->SetStatus("Scanning...");
        shell->SetFilmMessage("SCANNING");
        shell->SetStep(3);
        shell->EnableControl(C::HBtnScan, false);
        shell->EnableControl(C::HBtnCancel, true);
      })
      .OnExit([] { s_scanning = false; });

  machine.Configure(S::Saving)
      .OnEntry([shell] {
        s_filmMessageGreen = false;
        // Cleared on entry, so ScanComplete sees only a removal during this save.
        s_filmRemovedDuringSave = false;
        shell->SetStatus("Saving...");
        shell->SetFilmMessage("Gently remove film");
        shell->SetStep(5);
        shell->EnableControl(C::HBtnScan, false);
        shell->EnableControl(C::HBtnCancel, true);
        shell->SetSaveStatus("");
        shell->ShowEjectLed(true);
      })
      .OnExit([shell] { shell->SetSaveStatus(""); });

  machine.Configure(S::ScanComplete).OnEntry([shell] {
    s_filmMessageGreen = false;
    s_scanCompleteTicks = 0;
    // Returns before the controls are set, so they stay as Saving left them.
    if (s_filmRemovedDuringSave) {
      // The window fires FilmRemoved from the posted message, once this transition has finished.
      Console::WriteLine("[SM] Film already removed during save, skipping ScanComplete");
      shell->PostFilmRemovedDeferred();
      return;
    }
    shell->SetFilmMessage("Gently remove film");
    shell->SetStep(13);
    shell->EnableControl(C::HBtnScan, true);
    shell->EnableControl(C::HBtnCancel, false);
  });

  machine.Configure(S::Error).OnEntry([shell] {
    s_filmMessageGreen = false;
    // The fault text wins; without one, the no-film message is shown.
    shell->SetStatus(s_faultText.empty() ? std::string("Scan failed - no film detected") : s_faultText);
    shell->ClearFilmMessage();
    shell->SetStep(1);
    shell->EnableControl(C::HBtnScan, true);
    shell->EnableControl(C::HBtnCancel, false);
    shell->UpdateResetButton();
  });

  machine.Configure(S::ErrorFilmInGuide).OnEntry([shell] {
    s_filmMessageGreen = false;
    shell->SetStatus(s_faultText.empty() ? std::string("Film in guide error") : s_faultText);
    shell->SetFilmMessage("Film in guide, remove");
    shell->SetStep(13);
    Enable(*shell, {C::HBtnScan, C::HBtnCancel}, false);
    shell->UpdateResetButton();
  });
}

// The three states of an active scan; screenshots are taken in fast mode while the machine is in
// them.
bool IsFastState(S state) { return state == S::WarmingUp || state == S::WaitingForFilm || state == S::Scanning; }

}  // namespace

std::unique_ptr<ScannerStateMachine> MakeStateMachine(ScannerState initial, const ScannerMachinePorts& ports) {
  // Only the shell is required; the sound and screenshot ports may be null.
  if (ports.shell == nullptr) throw std::invalid_argument("scanner state machine needs a shell");
  auto machine = std::make_unique<ScannerStateMachine>(initial);
  // The transitions are configured before the actions are attached to their states.
  ScannerTransitions::Configure(*machine);
  ConfigureActions(*machine, *ports.shell);

  machine->OnTransitioned([sound = ports.sound, screenshots = ports.screenshots](
                              const ScannerStateMachine::Transition& t) {
    Console::WriteLine("[SM] " + ScannerStateName(t.source) + " -> " + ScannerStateName(t.destination) +
                       " (trigger=" + TriggerName(t.trigger) + ")");
    if (sound) sound->OnTransition(t.source, t.trigger, t.destination);
    if (screenshots) {
      screenshots->SetFast(IsFastState(t.destination));
      screenshots->AdoptMainWindow();
      screenshots->Capture("transition");
    }
    // The dialog watcher closes the process's dialog boxes only while a scanner is connected.
    s_watcherHold.store(static_cast<int>(t.destination) <= static_cast<int>(S::Initializing) ? 1 : 0);
  });
  // An unhandled trigger is only logged.
  machine->OnUnhandledTrigger([](ScannerState state, Trigger trigger) {
    Console::WriteLine("[SM] Unhandled: " + TriggerName(trigger) + " in " + ScannerStateName(state));
  });
  return machine;
}

void ConfigureStateMachine(const ScannerMachinePorts& ports) {
  // Replaces any machine installed before.
  s_stateMachine = MakeStateMachine(ScannerState::NotStarted, ports);
}

}  // namespace PakonScan
