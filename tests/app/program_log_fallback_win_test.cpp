// Under Wine: a second copy of the program meets an "events.txt" that the running copy holds open. It must still
// start (logging to the console alone) rather than fail before the single-instance check.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/log_directory.h"
#include "base/log_file.h"
#include "base/path_text.h"

namespace {

// Runs the program with `arguments` until its main window exists, closes the window as an operator would, and
// returns its exit code; `output` gets what it wrote to stdout.
DWORD RunProgram(const std::string& arguments, std::string* output) {
  const char* exe = std::getenv("PAKONSCAN_EXE");
  if (!exe) throw std::runtime_error("PAKONSCAN_EXE not set");
  std::string windowsPath = std::string("Z:") + exe;  // Wine maps the Unix root to drive Z:
  for (char& c : windowsPath) if (c == '/') c = '\\';

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring commandLine = L"\"" + PathFromUtf8(windowsPath).wstring() + L"\" " + PathFromUtf8(arguments).wstring();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("CreateProcess failed");
  }
  CloseHandle(writeEnd);
  std::thread closer([&process] {
    for (int i = 0; i < 600 && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; ++i) {
      if (HWND window = FindWindowA("PakonScannerClass", nullptr)) {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return;
      }
      Sleep(100);
    }
  });
  // Read until the program has ended and its output is drained, not until the pipe closes: a process that Wine
  // starts for the first window of a session (the desktop) may hold the inherited write end.
  char buffer[4096];
  for (bool ended = false;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      DWORD got = 0;
      if (!ReadFile(readEnd, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr)) break;
      output->append(buffer, got);
      continue;
    }
    if (ended) break;
    ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
  }
  closer.join();
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 999;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(ProgramLogFallback, HeldLogFileMeansConsoleOnlyAndStartUpGoesOn) {
  LogDirectory::Init();  // the same choice the program will make: same user, same folders
  ASSERT_EQ(LogDirectory::Source(), "desktop");
  const std::string events = LogDirectory::Path() + "\\events.txt";
  std::unique_ptr<LogFile> held = OpenLogFile(events);

  std::string output;
  EXPECT_EQ(RunProgram("", &output), 0u);
  EXPECT_NE(output.find("[LOG] Cannot open log file: "), std::string::npos) << output;
  EXPECT_NE(output.find("logging to the console only"), std::string::npos) << output;
  EXPECT_NE(output.find("[LOG] Log dir: "), std::string::npos) << output;
  EXPECT_NE(output.find("Exiting."), std::string::npos) << output;
  held.reset();

  // With the file free, the same run writes it.
  output.clear();
  EXPECT_EQ(RunProgram("", &output), 0u);
  EXPECT_EQ(output.find("Cannot open log file"), std::string::npos) << output;
}

}  // namespace
