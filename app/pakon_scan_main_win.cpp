// PakonScan::Main: the start-up sequence, the single-instance exchange, the main window and its message loop.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app/background_threads.h"
#include "app/capture_mode.h"
#include "app/com_hook_setting.h"
#include "app/command_line.h"
#include "app/deverez_registry.h"
#include "app/pakon_scan.h"
#include "app/save_preferences.h"
#include "app/single_instance.h"
#include "app/ui/ansi_text.h"
#include "app/ui/key_routing_win.h"
#include "app/ui/main_window_win.h"
#include "app/ui/screen_grabber_win.h"
#include "app/window_state.h"
#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/hex_text.h"
#include "base/log_directory.h"
#include "base/log_file.h"
#include "base/timestamp_writer.h"
#include "output/orient_detect.h"
#include "output/save_pipeline.h"
#include "scanner/ccd_pipeline.h"
#include "server/color_service.h"

namespace PakonScan {
namespace {

std::string EventsPath() { return LogDirectory::Path() + "\\events.txt"; }

// How long a starting copy waits for "events.txt" held by an older copy that is ending: that copy's window is gone
// but its background threads get up to kBackgroundThreadsExitBound before it lets go of the file.
constexpr DWORD kLogFreeWaitMs = static_cast<DWORD>(kBackgroundThreadsExitBound.count()) + 5000;
constexpr size_t kHeldLinesLimit = 20000;

// The console while "events.txt" cannot be opened: every line goes to the console at once and is kept, time stamp
// and all, so that it reaches the file once this copy opens it. UI thread and the threads that log; the writer
// above it is serialised by the console's lock.
class HeldLines final : public TextWriter {
 public:
  explicit HeldLines(std::shared_ptr<TextWriter> console) : console_(std::move(console)) {}
  void WriteLine(std::string_view text) override {
    console_->WriteLine(text);
    if (lines_.size() < kHeldLinesLimit) lines_.emplace_back(text);
  }
  void Write(std::string_view text) override { console_->Write(text); }
  void Flush() override { console_->Flush(); }
  std::vector<std::string> Take() { return std::exchange(lines_, {}); }
  const std::shared_ptr<TextWriter>& Console() const { return console_; }

 private:
  std::shared_ptr<TextWriter> console_;
  std::vector<std::string> lines_;
};
std::shared_ptr<HeldLines> s_heldLines;  // while the log file is not open

// Routes standard output through the time-stamped writer into "events.txt". When another copy holds the file
// (it is opened with read sharing only, so a failed open never truncates it) this process still has to reach the
// single-instance check, so it logs to the console and keeps the lines for now. False in that case.
bool InstallLogWriter() {
  std::shared_ptr<TextWriter> console = Console::Out();
  try {
    s_timestampWriter = TimestampWriter::Create(console, EventsPath());
    Console::SetOut(s_timestampWriter);
    return true;
  } catch (const std::exception& error) {
    s_heldLines = std::make_shared<HeldLines>(console);
    s_timestampWriter = std::make_shared<TimestampWriter>(s_heldLines, nullptr);
    Console::SetOut(s_timestampWriter);
    Console::WriteLine(std::string("[LOG] ") + error.what() + "; logging to the console until it is free");
    return false;
  }
}

// Once the copy that held "events.txt" has let go of it (bounded wait), the file is created anew with every line
// this copy wrote so far, and the log goes there from now on. Called before this copy starts any thread that logs.
void OpenLogWhenFree() {
  std::unique_ptr<LogFile> file;
  std::string failure;
  const DWORD start = GetTickCount();
  while (!file) {
    try {
      file = OpenLogFile(EventsPath());
    } catch (const std::exception& error) {
      failure = error.what();
      if (GetTickCount() - start >= kLogFreeWaitMs) break;
      Sleep(100);
    }
  }
  if (!file) {
    Console::WriteLine("[LOG] " + failure + "; logging to the console only");
    return;
  }
  Console::Flush();  // the writer's newest line joins the held ones
  bool whole = true;
  for (const std::string& line : s_heldLines->Take()) whole = file->Append(line + "\r\n") && whole;
  auto writer = std::make_shared<TimestampWriter>(s_heldLines->Console(), std::move(file));
  s_heldLines.reset();
  s_timestampWriter = writer;
  Console::SetOut(writer);
  Console::WriteLine("[LOG] Log file opened after the older copy exited: " + EventsPath() +
                     (whole ? "" : " (earlier lines not all written)"));
}

// True when standard output leads somewhere: a console, a file or a pipe.
bool HasStandardOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

// freopen, not freopen_s: the msvcrt.dll of Windows XP has no freopen_s.
void ReopenStdoutOnConsole() {
  if (std::freopen("CONOUT$", "w", stdout) == nullptr) return;
}

// The "DebugConsole" preference: a console window for the log when the process has none.
void OpenDebugConsoleWhenAsked() {
  if (DeverezRegistry::GetDword("DebugConsole", 0) != 0 && GetConsoleWindow() == nullptr && AllocConsole()) {
    ReopenStdoutOnConsole();
  }
}

int ShowHelp() {
  const std::string help = CommandLine::HelpText();
  // Output redirected to a file or pipe is used as it is: a script asking for the help text must not meet a box.
  if (HasStandardOutput()) {
    Console::Write(help);
    Console::Flush();
    return 0;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    ReopenStdoutOnConsole();
    Console::Write(help);
    Console::Flush();
    return 0;
  }
  if (GetConsoleWindow() != nullptr) {
    Console::Write(help);
    Console::Flush();
    return 0;
  }
  const std::vector<char> text = Win32::ToAnsi(help);
  MessageBoxA(nullptr, text.data(), "NORVALE-DEVEREZ", MB_OK);
  return 0;
}

void ApplyOptions(const std::vector<std::string>& args) {
  std::vector<std::string> lines;
  const CommandLineOptions options = CommandLine::Parse(args, lines);
  for (const std::string& line : lines) Console::WriteLine(line);
  s_driverChoice = options.driverChoice;
  s_replayPath = options.replayPath;
  s_discoveryTest = options.discoveryTest;
  s_postScanCheck = options.postScanCheck;
  s_ccdExperiments = options.ccdExperiments;
  s_captureMode = options.captureMode;
  if (options.doubledOutput) CcdPipeline::SetDoubledOutput(true);
}

// The session folder and its cut list; the screenshots start with the first scan.
void PrepareCaptureMode() {
  if (!ScreenGrab::StartGdiPlus()) Console::WriteLine("[CAP] GDI+ not available; no screenshots");
  CaptureMode::Start(ScreenGrab::MakeWindowGrabber());
}

void WriteBanner() {
  const std::string rule(60, '=');
  Console::WriteLine(rule);
  Console::WriteLine("PAKON SCANNER CONTROLLER - Direct COM");
  Console::WriteLine(rule);
  Console::WriteLine("COM Server: C:\\Program Files\\Pakon\\F-X35 COM SERVER");
  Console::WriteLine("Build:      " + std::to_string(BuildTimestamp()));
  Console::WriteLine(std::string("Orient:     ") + (OrientDetect::LoadWeights() ? "OK" : "FAILED"));
}

enum class InstanceOutcome { NoneRunning, TookOver, ExitNow };

InstanceOutcome SettleSingleInstance() {
  HWND running = FindWindowA(kMainWindowClass, nullptr);
  if (running == nullptr) return InstanceOutcome::NoneRunning;
  Console::WriteLine("Found existing instance, checking version...");
  const std::string payload = SingleInstance::Payload(BuildTimestamp());
  COPYDATASTRUCT data{};
  data.dwData = SingleInstance::kTag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = const_cast<char*>(payload.data());
  const LRESULT reply = SendMessageA(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  if (reply == SingleInstance::kCurrentStays) {
    Console::WriteLine("Existing instance is current. Bringing to front and exiting.");
    return InstanceOutcome::ExitNow;
  }
  if (reply == SingleInstance::kOlderClosing) {
    Console::WriteLine("Existing instance is older, waiting for it to exit...");
    while (FindWindowA(kMainWindowClass, nullptr) != nullptr) Sleep(100);
    Sleep(500);
    Console::WriteLine("Old instance exited. Proceeding.");
    return InstanceOutcome::TookOver;
  }
  Console::WriteLine("Unexpected response (" + std::to_string(reply) + "), proceeding anyway.");
  return InstanceOutcome::NoneRunning;
}

int RunMessageLoop(HWND window) {
  MSG message{};
  BOOL got = 0;
  while ((got = GetMessageA(&message, nullptr, 0, 0)) > 0) {
    // Keyboard commands work whatever control has the focus; only the modal dialogs keep their own keys.
    if (KeyRouting::RouteToWindow(window, message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : 0;
}

// Background threads never keep the process alive: they are asked to stop, given a bounded time, and whatever
// still runs then ends with the process.
void StopBackgroundThreads() {
  s_watcherRunning = 0;
  SavePipeline::s_cancelRequested = 1;
  if (!BackgroundThreads::WaitAll(ExitBoundLeft())) {
    std::string names;
    for (const std::string& name : BackgroundThreads::Running()) names += (names.empty() ? "" : ", ") + name;
    Console::WriteLine("[EXIT] Background threads still running at exit: " + names);
  }
}

}  // namespace

std::chrono::milliseconds ExitBoundLeft() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point deadline = Clock::now() + kBackgroundThreadsExitBound;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return (std::max)(left, std::chrono::milliseconds{0});
}

bool KillProcessesByName(const std::string& exeName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    const std::string name(entry.szExeFile);
    if (_stricmp(name.c_str(), exeName.c_str()) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    Console::WriteLine("[INIT] Terminating " + name + " (PID " + std::to_string(entry.th32ProcessID) + ")");
    TerminateProcess(process, 1);
    CloseHandle(process);
    found = true;
  }
  CloseHandle(snapshot);
  return found;
}

int Main(const std::vector<std::string>& args) {
  LogDirectory::Init();
  if (CommandLine::IsColorServiceMode(args)) return ColorService::Run(args, {OpenDebugConsoleWhenAsked});
  if (CommandLine::WantsHelp(args)) return ShowHelp();
  if (CommandLine::Has(args, "--buildtime")) {
    Console::WriteLine(BuildTimestampText(BuildTimestamp()));
    Console::Flush();
    return 0;
  }

  ApplyOptions(args);
  OpenDebugConsoleWhenAsked();
  if (s_captureMode) PrepareCaptureMode();
  const bool logFileOpen = InstallLogWriter();
  InstallPreferenceSaveSettings();
  // Before the window exists, so before the first "DriverInit" connects through the COM bridge.
  InstallComHookSetting();
  Console::WriteLine("[LOG] Log dir: " + LogDirectory::Path() + " (source: " + LogDirectory::Source() + ")");
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  s_processId = GetCurrentProcessId();
  WriteBanner();
  if (KillProcessesByName("TLXClientDemo.exe")) {
    Console::WriteLine("[INIT] Killed TLXClientDemo.exe, waiting 2s...");
    Sleep(2000);
  }

  const InstanceOutcome instance = SettleSingleInstance();
  if (instance == InstanceOutcome::ExitNow) {
    Console::Flush();
    return 0;
  }
  // An older copy that gave way, or one still in its exit wait with its window already gone, holds the file.
  if (!logFileOpen) OpenLogWhenFree();

  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = 0xFF;
  InitCommonControlsEx(&controls);

  HINSTANCE module = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WndProc;
  windowClass.hInstance = module;
  windowClass.hIcon = LoadIconA(module, MAKEINTRESOURCEA(1));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kMainWindowClass;
  if (RegisterClassA(&windowClass) == 0) {
    MessageBoxA(nullptr, "Failed to register window class", "Error", MB_ICONERROR);
    return 1;
  }
  HWND window = CreateWindowExA(0, kMainWindowClass, kMainWindowTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, 580, 480, nullptr, nullptr, module, nullptr);
  s_mainWindow = window;
  if (window == nullptr) {
    MessageBoxA(nullptr, "Failed to create window", "Error", MB_ICONERROR);
    return 1;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  Console::WriteLine("Window created. Running message loop...");
  const int code = RunMessageLoop(window);
  StopBackgroundThreads();
  Console::WriteLine("Exiting.");
  Console::Flush();
  return code;
}

}  // namespace PakonScan
