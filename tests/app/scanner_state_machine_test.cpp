/*
 * Tests the scanner state machine through a recording shell that turns each window call into a
 * short line of text, so the effect of a transition can be compared as one ordered list. A
 * parameterised suite fires every (state, trigger) pair and checks the destination, the console
 * line and s_watcherHold against kExpected. A second suite checks the exact window calls of chosen
 * transitions. The other tests cover a whole scan, the deferred film-removed path, a trigger fired
 * from inside an action, a throwing window call, the sound and screenshot hooks, and the global
 * machine. The PakonScan globals are shared across tests, so the fixture zeroes them before and
 * after each test.
 */
#include "app/scanner_state_machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/pakon_scan_state.h"
#include "tests/support/console_capture.h"

namespace {

using TestSupport::ConsoleCapture;

using S = ScannerState;
using T = Trigger;
using Calls = std::vector<std::string>;

// Gives the name used in recorded calls; "?" comes back only for a value outside the listed cases.
const char* ControlName(ShellControl control) {
  switch (control) {
    case ShellControl::HBtnScan: return "HBtnScan";
    case ShellControl::HBtnCancel: return "HBtnCancel";
    case ShellControl::HChkManualEject: return "HChkManualEject";
    case ShellControl::HBtnWhy: return "HBtnWhy";
    case ShellControl::HEmulsionWarn: return "HEmulsionWarn";
    case ShellControl::HEmulsionMsg: return "HEmulsionMsg";
  }
  return "?";
}

// Records every call as a short text; the connection report also sets s_connected, as the main window does.
class RecordingShell final : public IScannerShell {
 public:
  void SetStatus(std::string_view text) override {
    // The throw is one-shot: the flag is cleared before throwing, so the next SetStatus is
    // recorded normally, for example from the entry of the next state. The failing call itself
    // records nothing.
    if (throwOnStatus) {
      throwOnStatus = false;
      throw std::runtime_error("status failed");
    }
    Add("status " + std::string(text));
  }
  void SetFilmMessage(std::string_view text) override { Add("film " + std::string(text)); }
  void ClearFilmMessage() override { Add("film clear"); }
  void SetStep(int step) override { Add("step " + std::to_string(step)); }
  void SetSaveStatus(std::string_view text) override { Add("save status '" + std::string(text) + "'"); }
  void ShowEjectLed(bool lit) override { Add(lit ? "eject led lit" : "eject led dark"); }
  void ShowEjectLedOff() override { Add("eject led off"); }
  void UpdateResetButton() override { Add("reset button"); }
  // Later tests depend on s_connected changing only through this call, e.g.
  // DisconnectedResetsTheConnectionState expects false after "disconnected" is reported.
  void OnConnectionChanged(bool connected) override {
    PakonScan::s_connected = connected;
    Add(connected ? "connected" : "disconnected");
  }
  void Alert() override { Add("alert"); }
  void EnableControl(ShellControl control, bool enabled) override {
    Add(std::string(enabled ? "enable " : "disable ") + ControlName(control));
  }
  void ShowControl(ShellControl control, bool visible) override {
    Add(std::string(visible ? "show " : "hide ") + ControlName(control));
  }
  void SetControlChecked(ShellControl control, bool checked) override {
    Add(std::string(checked ? "check " : "uncheck ") + ControlName(control));
  }
  void PostFilmRemovedDeferred() override { Add("post film removed"); }
  void ReleaseDriver() override { Add("release driver"); }
  void ClearScannerStatusFlags() override { Add("clear status flags"); }
  void StartMotor(int direction, bool fast) override {
    Add("motor " + std::to_string(direction) + (fast ? " fast" : " slow"));
  }
  void StopJog() override { Add("stop jog"); }

  // Every call in the order made, as "<verb> <argument>"; tests compare the list whole, so order
  // and count both matter.
  Calls calls;
  bool throwOnStatus = false;

 private:
  void Add(std::string call) { calls.push_back(std::move(call)); }
};

// The PakonScan globals live outside any machine, so values one test leaves behind would otherwise
// change the entry actions and the alert of the next test.
void ResetFields() {
  using namespace PakonScan;
  s_connected = false;
  s_filmMessageGreen = false;
  s_scanning = false;
  s_watcherHold = 0;
  s_filmRemovedDuringSave = false;
  s_retryTicks = 0;
  s_probeFailures = 0;
  s_lastRollCount = 0;
  s_faultText.clear();
  s_filmInGuideFault = false;
  s_scanCompleteTicks = 0;
}

class ScannerMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFields(); }
  void TearDown() override { ResetFields(); }
  // Only the recording shell is wired; null sound and screenshot hooks are accepted, and firing
  // still works without them.
  std::unique_ptr<ScannerStateMachine> Make(S initial) {
    return PakonScan::MakeStateMachine(initial, {&shell, nullptr, nullptr});
  }
  RecordingShell shell;
  ConsoleCapture console;
};

// --- Every (state, trigger) pair against the expected table ---------------------------------------------------------
//
// One row per state (in value order), one column per trigger (values 0 to 25, grouped by five): the destination's
// value as a hex digit, "-" for an ignored trigger, "." for an unhandled one.
//
//                        trigger  0    5    10   15   20
const char* const kExpected[kScannerStateCount] = {
    /* NotStarted          */ "2.1.. ..... ..... ..... ......",
    /* Disconnected        */ "2.... ..... ..... ..... ......",
    /* Initializing        */ ".31.. ..... ....1 1.... ......",
    /* Ready               */ "...9. ..... ..8.1 ..46- --....",
    /* ReadyMotorLeft      */ "...9. ..... ..8.1 ..-63 5-....",
    /* ReadyMotorLeftFast  */ "...9. ..... ..8.1 ..-63 -4....",
    /* ReadyMotorRight     */ "...9. ..... ..8.1 ..4-3 7-....",
    /* ReadyMotorRightFast */ "...9. ..... ..8.1 ..4-3 -6....",
    /* ReadyFilmBlocked    */ "..... ..... ...31 ..... ......",
    /* WarmingUp           */ "....1 ABCEE F...1 ..... ..3...",
    /* WaitingForFilm      */ "..... .BCEE F...1 ..... ..3..3",
    /* Scanning            */ "..... ..CEE F...1 ..... ..3...",
    /* Saving              */ "..... ..... .D..1 ..... ..3...",
    /* ScanComplete        */ "...9. ..... ...31 ..... ......",
    /* Error               */ "...9. ..... ...31 .3... ......",
    /* ErrorFilmInGuide    */ "..... ..... ...31 .3... ......",
};

// Drops the grouping spaces and indexes the remaining 26 characters by trigger value. .at throws
// on a short row, so a row missing a column fails the test instead of reading past the string.
// Example: Ready's row becomes "...9...." and so on, and position 3 gives '9'.
char ExpectedCode(S state, T trigger) {
  std::string row;
  for (const char* c = kExpected[static_cast<int>(state)]; *c; ++c) {
    if (*c != ' ') row += *c;
  }
  return row.at(static_cast<size_t>(trigger));
}

struct Pair {
  S state;
  T trigger;
};
// Lets gtest print a failing parameter as "State Trigger" instead of raw bytes.
void PrintTo(const Pair& p, std::ostream* out) { *out << ScannerStateName(p.state) << " " << TriggerName(p.trigger); }

// Crosses every state with every trigger, so each pair becomes its own test: kScannerStateCount
// times kTriggerCount parameters.
std::vector<Pair> AllPairs() {
  std::vector<Pair> pairs;
  for (int s = 0; s < kScannerStateCount; ++s) {
    for (int t = 0; t < kTriggerCount; ++t) pairs.push_back({static_cast<S>(s), static_cast<T>(t)});
  }
  return pairs;
}

class EveryPair : public ScannerMachineTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(EveryPair, FollowsTheTable) {
  const auto [state, trigger] = GetParam();
  const char code = ExpectedCode(state, trigger);
  auto machine = Make(state);
  // '.' is the only code for which CanFire is false; '-' counts as handled even though nothing
  // happens.
  EXPECT_EQ(machine->CanFire(trigger), code != '.');
  // The 7 is a marker. A transition always overwrites it, with 1 for destinations of value 0 to 2
  // (NotStarted, Disconnected, Initializing) and 0 for the rest. An ignored trigger leaves it at
  // 7.
  PakonScan::s_watcherHold = 7;
  machine->Fire(trigger);
  const std::vector<std::string> lines = console.Lines();
  if (code == '.') {
    EXPECT_EQ(machine->State(), state);
    EXPECT_EQ(lines, std::vector<std::string>{"[SM] Unhandled: " + TriggerName(trigger) + " in " +
                                               ScannerStateName(state)});
    EXPECT_TRUE(shell.calls.empty());
  } else if (code == '-') {
    EXPECT_EQ(machine->State(), state);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(PakonScan::s_watcherHold.load(), 7);  // no hook ran
  } else {
    // Reads the digit as hex: 'A' gives 10, which is WaitingForFilm in the table's row order, and
    // 'F' gives 15, ErrorFilmInGuide.
    const S destination = static_cast<S>(std::stoi(std::string(1, code), nullptr, 16));
    EXPECT_EQ(machine->State(), destination);
    // ASSERT because front() is read next. Entry actions may log more lines after the transition
    // line, so only the first line is checked.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[SM] " + ScannerStateName(state) + " -> " + ScannerStateName(destination) +
                                 " (trigger=" + TriggerName(trigger) + ")");
    EXPECT_EQ(PakonScan::s_watcherHold.load(), static_cast<int>(destination) <= 2 ? 1 : 0);
  }
}

// Each test name is the state name joined to the trigger name, e.g. Ready_ScanPressed.
INSTANTIATE_TEST_SUITE_P(Table, EveryPair, ::testing::ValuesIn(AllPairs()), [](const auto& info) {
  return ScannerStateName(info.param.state) + "_" + TriggerName(info.param.trigger);
});

// --- What one transition does -------------------------------------------------------------------------------------

struct ActionCase {
  // Also used as the test name, so it must be unique and made of letters only.
  const char* name;
  S source;
  T trigger;
  void (*setup)();
  Calls calls;
  bool green;  // s_filmMessageGreen afterwards
};
void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.name; }

void NoSetup() {}
// Marks the machine connected and fills every counter and fault field with nonzero values. A test
// can then see both the alert and the reset done by the Disconnected entry.
void WasConnected() {
  PakonScan::s_connected = true;
  PakonScan::s_retryTicks = 5;
  PakonScan::s_probeFailures = 2;
  PakonScan::s_lastRollCount = 9;
  PakonScan::s_faultText = "Lamp fault";
  PakonScan::s_filmInGuideFault = true;
}
void Green() { PakonScan::s_filmMessageGreen = true; }
void Fault() { PakonScan::s_faultText = "Motor stalled"; }

// The Disconnected entry in order: the driver is released and the status flags cleared before the
// window hears of the disconnection, then the controls are disabled. "alert" follows only if
// s_connected was true beforehand.
const Calls kDisconnectedEntry = {
    "release driver", "clear status flags", "hide HEmulsionWarn", "hide HEmulsionMsg", "show HBtnWhy",
    "disconnected",   "status Disconnected", "film clear",        "step 0",            "disable HBtnScan",
    "disable HBtnCancel", "uncheck HChkManualEject", "disable HChkManualEject"};

// Takes head by value, so the shared constant lists are never changed by appending.
Calls With(Calls head, const Calls& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// WarmingUp's entry, reused for every case that reaches WarmingUp, whether from Ready or from a
// motor state.
const Calls kWarmingUpEntry = {"status Warming up...", "film WAIT", "step -1", "disable HBtnScan", "enable HBtnCancel"};

class TransitionActions : public ScannerMachineTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(TransitionActions, CallTheWindowInOrder) {
  const ActionCase& c = GetParam();
  // Setup runs before Make so that entry actions reading the globals see the prepared values.
  c.setup();
  auto machine = Make(c.source);
  machine->Fire(c.trigger);
  EXPECT_EQ(shell.calls, c.calls);
  // Only the WaitingForFilm and Scanning entries set the flag. Motor transitions leave it as set
  // up, so MotorLeft keeps true. Every other case here ends with it false.
  EXPECT_EQ(PakonScan::s_filmMessageGreen, c.green);
}

// Leaving a motor state calls "stop jog" before anything else. MotorStop back to Ready calls only
// that, and SpeedUp or Reverses restart the motor with the new direction or speed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransitionActions,
    ::testing::Values(
        ActionCase{"LostConnectionAlerts", S::Ready, T::Disconnected, WasConnected,
                   With(kDisconnectedEntry, {"alert"}), false},
        ActionCase{"FirstFailedAttemptDoesNotAlert", S::NotStarted, T::InitFailed, Green, kDisconnectedEntry, false},
        ActionCase{"Initializing", S::Disconnected, T::InitAttempt, Green,
                   {"status Initializing...", "disable HBtnScan", "disable HBtnCancel", "hide HBtnWhy"}, false},
        ActionCase{"Ready", S::Initializing, T::InitSuccess, Green,
                   {"connected", "status Ready", "film clear", "step 1", "enable HBtnScan", "disable HBtnCancel",
                    "enable HChkManualEject", "eject led off", "hide HBtnWhy"},
                   false},
        ActionCase{"MotorLeft", S::Ready, T::MotorLeftStart, Green, {"motor -1 slow"}, true},
        ActionCase{"MotorRight", S::Ready, T::MotorRightStart, NoSetup, {"motor 1 slow"}, false},
        ActionCase{"MotorLeftSpeedUp", S::ReadyMotorLeft, T::MotorSpeedUp, NoSetup, {"stop jog", "motor -1 fast"},
                   false},
        ActionCase{"MotorRightSpeedUp", S::ReadyMotorRight, T::MotorSpeedUp, NoSetup, {"stop jog", "motor 1 fast"},
                   false},
        ActionCase{"MotorReverses", S::ReadyMotorLeft, T::MotorRightStart, NoSetup, {"stop jog", "motor 1 slow"},
                   false},
        // Back to Ready from a motor state: the motor stops, Ready's entry does not run again.
        ActionCase{"MotorStopKeepsReady", S::ReadyMotorLeftFast, T::MotorStop, NoSetup, {"stop jog"}, false},
        ActionCase{"ScanFromAMotorState", S::ReadyMotorRight, T::ScanPressed, NoSetup,
                   With({"stop jog"}, kWarmingUpEntry), false},
        ActionCase{"DisconnectFromAMotorState", S::ReadyMotorRightFast, T::Disconnected, WasConnected,
                   With(With({"stop jog"}, kDisconnectedEntry), {"alert"}), false},
        ActionCase{"FilmBlocked", S::Ready, T::FilmInserted, Green,
                   {"film Remove film gently", "step 13", "disable HBtnScan", "disable HBtnCancel"}, false},
        ActionCase{"WarmingUp", S::Ready, T::ScanPressed, Green, kWarmingUpEntry, false},
        ActionCase{"WaitingForFilm", S::WarmingUp, T::WarmupDone, NoSetup,
                   {"status Insert film...", "film INSERT FILM", "step 2", "disable HBtnScan", "enable HBtnCancel"},
                   true},
        ActionCase{"Scanning", S::WaitingForFilm, T::FilmDataArrived, NoSetup,
                   {"status Scanning...", "film SCANNING", "step 3", "disable HBtnScan", "enable HBtnCancel"}, true},
        ActionCase{"Saving", S::Scanning, T::ScanFinishedClean, Green,
                   {"status Saving...", "film Gently remove film", "step 5", "disable HBtnScan", "enable HBtnCancel",
                    "save status ''", "eject led lit"},
                   false},
        ActionCase{"ScanComplete", S::Saving, T::SaveDone, NoSetup,
                   {"save status ''", "film Gently remove film", "step 13", "enable HBtnScan", "disable HBtnCancel"},
                   false},
        ActionCase{"ErrorWithoutFaultText", S::Scanning, T::ScanFinishedNoData, Green,
                   {"status Scan failed - no film detected", "film clear", "step 1", "enable HBtnScan",
                    "disable HBtnCancel", "reset button"},
                   false},
        ActionCase{"ErrorWithFaultText", S::WarmingUp, T::ScanFinishedFault, Fault,
                   {"status Motor stalled", "film clear", "step 1", "enable HBtnScan", "disable HBtnCancel",
                    "reset button"},
                   false},
        ActionCase{"FilmInGuideWithoutFaultText", S::Scanning, T::ScanFinishedFilmFault, NoSetup,
                   {"status Film in guide error", "film Film in guide, remove", "step 13", "disable HBtnScan",
                    "disable HBtnCancel", "reset button"},
                   false},
        ActionCase{"FilmInGuideWithFaultText", S::WaitingForFilm, T::ScanFinishedFilmFault, Fault,
                   {"status Motor stalled", "film Film in guide, remove", "step 13", "disable HBtnScan",
                    "disable HBtnCancel", "reset button"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaving Scanning runs its exit, which clears s_scanning, before the Disconnected entry zeroes
// the retry, probe, roll-count and fault fields. s_connected becomes false through the shell's
// OnConnectionChanged.
TEST_F(ScannerMachineTest, DisconnectedResetsTheConnectionState) {
  WasConnected();
  auto machine = Make(S::Scanning);
  PakonScan::s_scanning = true;
  machine->Fire(T::Disconnected);
  EXPECT_FALSE(PakonScan::s_scanning);  // Scanning's exit
  EXPECT_EQ(PakonScan::s_retryTicks, 0);
  EXPECT_EQ(PakonScan::s_probeFailures, 0);
  EXPECT_EQ(PakonScan::s_lastRollCount, 0);
  EXPECT_EQ(PakonScan::s_faultText, "");
  EXPECT_FALSE(PakonScan::s_filmInGuideFault);
  EXPECT_FALSE(PakonScan::s_connected);
}

// Walks Ready through a full scan and back; s_scanning is true only while the machine is in
// Scanning.
TEST_F(ScannerMachineTest, AScanRunsThroughItsStatesAndFlags) {
  auto machine = Make(S::Ready);
  machine->Fire(T::ScanPressed);
  machine->Fire(T::WarmupDone);
  EXPECT_FALSE(PakonScan::s_scanning);
  machine->Fire(T::FilmDataArrived);
  EXPECT_TRUE(PakonScan::s_scanning);
  EXPECT_TRUE(PakonScan::s_filmMessageGreen);
  PakonScan::s_filmRemovedDuringSave = true;  // left over from an earlier scan
  // Saving's entry must clear the leftover flag here. Otherwise SaveDone would take the
  // film-removed path shown in the next test.
  machine->Fire(T::ScanFinishedClean);
  EXPECT_FALSE(PakonScan::s_scanning);
  EXPECT_FALSE(PakonScan::s_filmRemovedDuringSave);
  // ScanComplete's entry zeroes this counter on both of its paths.
  PakonScan::s_scanCompleteTicks = 12;
  machine->Fire(T::SaveDone);
  EXPECT_EQ(PakonScan::s_scanCompleteTicks, 0);
  machine->Fire(T::FilmRemoved);
  EXPECT_EQ(machine->State(), S::Ready);
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{
                                 "[SM] Ready -> WarmingUp (trigger=ScanPressed)",
                                 "[SM] WarmingUp -> WaitingForFilm (trigger=WarmupDone)",
                                 "[SM] WaitingForFilm -> Scanning (trigger=FilmDataArrived)",
                                 "[SM] Scanning -> Saving (trigger=ScanFinishedClean)",
                                 "[SM] Saving -> ScanComplete (trigger=SaveDone)",
                                 "[SM] ScanComplete -> Ready (trigger=FilmRemoved)",
                             }));
}

// Film pulled out during the save: ScanComplete shows nothing and hands over to the window's deferred message.
TEST_F(ScannerMachineTest, FilmRemovedDuringSaveSkipsScanComplete) {
  auto machine = Make(S::Saving);
  // With the flag set, ScanComplete is still entered and logged. Its entry only clears the save
  // status and posts the deferred message, and shows no film text, step or controls.
  PakonScan::s_filmRemovedDuringSave = true;
  PakonScan::s_scanCompleteTicks = 3;
  machine->Fire(T::SaveDone);
  EXPECT_EQ(machine->State(), S::ScanComplete);
  EXPECT_EQ(PakonScan::s_scanCompleteTicks, 0);
  EXPECT_EQ(shell.calls, (Calls{"save status ''", "post film removed"}));
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{
                                 "[SM] Saving -> ScanComplete (trigger=SaveDone)",
                                 "[SM] Film already removed during save, skipping ScanComplete",
                             }));
  machine->Fire(T::FilmRemoved);  // what the window does with the posted message
  EXPECT_EQ(machine->State(), S::Ready);
}

// A trigger fired from inside an action is queued. During SetStatus the state is still WarmingUp,
// and WarmupDone runs only once the first transition has finished, which produces "Insert
// film...".
TEST_F(ScannerMachineTest, ATriggerFiredFromAnActionRunsAfterTheTransition) {
  struct ChainingShell final : IScannerShell {
    // Set after the machine is built, because the machine itself is constructed with this shell.
    ScannerStateMachine* machine = nullptr;
    Calls calls;
    void SetStatus(std::string_view text) override {
      calls.emplace_back(text);
      // What a window might do on "Warming up...": report the warm-up done at once.
      if (text == "Warming up...") {
        machine->Fire(T::WarmupDone);
        calls.push_back("still " + ScannerStateName(machine->State()));
      }
    }
    void SetFilmMessage(std::string_view) override {}
    void ClearFilmMessage() override {}
    void SetStep(int) override {}
    void SetSaveStatus(std::string_view) override {}
    void ShowEjectLed(bool) override {}
    void ShowEjectLedOff() override {}
    void UpdateResetButton() override {}
    void OnConnectionChanged(bool) override {}
    void Alert() override {}
    void EnableControl(ShellControl, bool) override {}
    void ShowControl(ShellControl, bool) override {}
    void SetControlChecked(ShellControl, bool) override {}
    void PostFilmRemovedDeferred() override {}
    void ReleaseDriver() override {}
    void ClearScannerStatusFlags() override {}
    void StartMotor(int, bool) override {}
    void StopJog() override {}
  } chaining;
  auto machine = PakonScan::MakeStateMachine(S::Ready, {&chaining, nullptr, nullptr});
  chaining.machine = machine.get();
  machine->Fire(T::ScanPressed);
  EXPECT_EQ(machine->State(), S::WaitingForFilm);
  EXPECT_EQ(chaining.calls, (Calls{"Warming up...", "still WarmingUp", "Insert film..."}));
}

TEST_F(ScannerMachineTest, AThrowingWindowCallLeavesTheMachineUsable) {
  // The state changes before the entry action runs. When SetStatus throws inside WarmingUp's
  // entry, the exception reaches the caller, the state is already WarmingUp, and the next trigger
  // is still handled.
  auto machine = Make(S::Ready);
  shell.throwOnStatus = true;
  EXPECT_THROW(machine->Fire(T::ScanPressed), std::runtime_error);
  EXPECT_EQ(machine->State(), S::WarmingUp);
  machine->Fire(T::CancelPressed);
  EXPECT_EQ(machine->State(), S::Ready);
  EXPECT_EQ(shell.calls.back(), "hide HBtnWhy");  // Ready's entry ran to its end
}

// Sound and screenshots append to one shared list, so the test can check how their calls
// interleave.
class RecordingSound final : public ITransitionSound {
 public:
  explicit RecordingSound(Calls* events) : events_(events) {}
  void OnTransition(ScannerState source, Trigger trigger, ScannerState destination) override {
    events_->push_back("sound " + ScannerStateName(source) + " " + TriggerName(trigger) + " " +
                       ScannerStateName(destination));
  }

 private:
  Calls* events_;
};

class RecordingScreenshots final : public ITransitionScreenshots {
 public:
  explicit RecordingScreenshots(Calls* events) : events_(events) {}
  void SetFast(bool fast) override { events_->push_back(fast ? "fast" : "normal"); }
  void AdoptMainWindow() override { events_->push_back("adopt window"); }
  void Capture(std::string_view reason) override { events_->push_back("capture " + std::string(reason)); }

 private:
  Calls* events_;
};

// Each handled transition calls the sound first, then SetFast, AdoptMainWindow and
// Capture("transition"). Here SetFast gets true on entering WarmingUp and false on returning to
// Ready.
TEST_F(ScannerMachineTest, TheTransitionHookFeedsSoundAndScreenshots) {
  Calls events;
  RecordingSound sound(&events);
  RecordingScreenshots screenshots(&events);
  auto machine = PakonScan::MakeStateMachine(S::Ready, {&shell, &sound, &screenshots});
  machine->Fire(T::ScanPressed);
  machine->Fire(T::MotorStop);  // unhandled in WarmingUp: no hook
  machine->Fire(T::CancelPressed);
  EXPECT_EQ(events, (Calls{"sound Ready ScanPressed WarmingUp", "fast", "adopt window", "capture transition",
                           "sound WarmingUp CancelPressed Ready", "normal", "adopt window", "capture transition"}));
}

TEST_F(ScannerMachineTest, HooksWithDefaultsDoNothing) {
  // The base hook types can be instantiated, and their default bodies let the transition complete.
  ITransitionSound sound;
  ITransitionScreenshots screenshots;
  auto machine = PakonScan::MakeStateMachine(S::NotStarted, {&shell, &sound, &screenshots});
  machine->Fire(T::InitAttempt);
  EXPECT_EQ(machine->State(), S::Initializing);
}

TEST_F(ScannerMachineTest, ConfigureStateMachineStartsInNotStarted) {
  // Builds the global s_stateMachine in NotStarted.
  PakonScan::ConfigureStateMachine({&shell, nullptr, nullptr});
  ASSERT_NE(PakonScan::s_stateMachine, nullptr);
  EXPECT_EQ(PakonScan::s_stateMachine->State(), S::NotStarted);
  EXPECT_TRUE(shell.calls.empty());  // no entry action for the initial state
  PakonScan::s_stateMachine->Fire(T::InitFailed);
  EXPECT_EQ(PakonScan::s_stateMachine->State(), S::Disconnected);
  EXPECT_EQ(shell.calls.back(), "disable HChkManualEject");  // no alert: never connected
  // Reset so that the global machine, which holds a pointer to this test's shell, does not outlive
  // the test.
  PakonScan::s_stateMachine.reset();
}

}  // namespace
