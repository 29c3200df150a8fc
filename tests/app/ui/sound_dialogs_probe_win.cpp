// A stand-in main window for driving the sound feedback, the dialogs and the credits from outside, as an operator
// meets them: tests/app/ui/sound_dialogs_oracle.sh starts it under Wine, types and clicks with xdotool, takes
// screenshots and reads what it prints.
//   --sound        start the sound feedback, play a scan cycle's transitions and three countdown ticks, shut down
//   --help-dialog  show the driver help dialog until it is closed
//   --output-path  open the output-path editor over the output field until it closes ("editor open" once it takes keys)
//   --notes        open the notes editor over the notes field until it closes (the same)
//   --credits      run the credits until they are closed
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/deverez_registry.h"
#include "base/path_text.h"
#include "app/ui/demo_credits_win.h"
#include "app/ui/driver_help_dialog_win.h"
#include "app/ui/notes_dialog_win.h"
#include "app/ui/output_path_dialog_win.h"
#include "app/ui/sound_engine.h"
#include "tests/app/ui/ui_window_test_support.h"

namespace {

std::string Utf8(const std::u16string& text) { return PathToUtf8(std::filesystem::path(text)); }

// Prints "editor open" once the editor's text field has the keyboard focus, so that what is typed from outside
// reaches it.
void ReportEditorOpen(const OwnerWindow& owner) {
  PumpUntil(
      [&owner] {
        HWND focus = GetFocus();
        char name[16] = {};
        if (focus != nullptr) GetClassNameA(focus, name, sizeof name);
        return focus != nullptr && GetAncestor(focus, GA_ROOT) != owner.window && lstrcmpiA(name, "Edit") == 0;
      },
      20000);
  std::printf("editor open\n");
  std::fflush(stdout);
}

void Report(const OwnerWindow& owner) {
  std::printf("owner enabled=%d focused=%d\n", IsWindowEnabled(owner.window) ? 1 : 0,
              GetFocus() == owner.window ? 1 : 0);
}

int Sound(const OwnerWindow& owner) {
  using S = ScannerState;
  using T = Trigger;
  SoundEngine::Init(owner.window);
  const struct {
    S from;
    T trigger;
    S to;
  } cycle[] = {{S::NotStarted, T::InitAttempt, S::Initializing}, {S::Initializing, T::InitSuccess, S::Ready},
               {S::Ready, T::ScanPressed, S::WarmingUp},          {S::WarmingUp, T::WarmupDone, S::WaitingForFilm},
               {S::WaitingForFilm, T::FilmDataArrived, S::Scanning}, {S::Scanning, T::ScanFinishedClean, S::Saving}};
  for (const auto& step : cycle) {
    SoundEngine::OnTransition(step.from, step.trigger, step.to);
    Pump(150);
  }
  for (int remaining : {1, 3, 5}) {
    SoundEngine::PlayCountdownTick(remaining, 5);
    Pump(100);
  }
  SoundEngine::SetMuted(true, false);
  SoundEngine::SetMuted(false, false);
  Pump(200);
  SoundEngine::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  OwnerWindow owner;
  if (mode == "--sound") return Sound(owner);
  if (mode == "--help-dialog") {
    DriverHelpDialog::Show(owner.window, "setup.norvale.example/driver-help/windows-xp/x86/no-device/none?id=IRHab1",
                           "No scanner driver could be started on this computer.\n\nInstall the scanner driver "
                           "from the setup guide (scan the code with a phone, or press the button), then plug "
                           "the scanner in again.");
    Report(owner);
    return 0;
  }
  if (mode == "--output-path") {
    OutputPathDialog::Show(owner.window, owner.outputPath);
    ReportEditorOpen(owner);
    PumpUntil([] { return !OutputPathDialog::IsOpen(); }, 60000);
    std::printf("stored: %s\n", DeverezRegistry::GetString("OutputDirectory", "(none)").c_str());
    std::printf("field: %s\n", Utf8(std::u16string(reinterpret_cast<const char16_t*>(WindowTextW(owner.outputPath).c_str()))).c_str());
    Report(owner);
    return 0;
  }
  if (mode == "--notes") {
    NotesDialog::Show(owner.window, owner.notes);
    ReportEditorOpen(owner);
    PumpUntil([] { return !NotesDialog::IsOpen(); }, 60000);
    std::printf("note: %s\n", Utf8(NotesDialog::s_notes).c_str());
    Report(owner);
    return 0;
  }
  if (mode == "--credits") {
    SoundEngine::Init(owner.window);
    DemoCredits::Start(owner.window);
    PumpUntil([] { return DemoCredits::IsRunning(); }, 5000);
    PumpUntil([] { return !DemoCredits::IsRunning(); }, 60000);
    std::printf("credits closed, running=%d muted=%d\n", DemoCredits::IsRunning() ? 1 : 0,
                SoundEngine::IsMuted() ? 1 : 0);
    SoundEngine::Shutdown();
    return 0;
  }
  std::fprintf(stderr, "usage: sound_dialogs_probe --sound|--help-dialog|--output-path|--notes|--credits\n");
  return 2;
}
