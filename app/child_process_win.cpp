/*
 * Starts a helper program on Windows and waits on its process handle. Start joins the program and
 * arguments into one command line with WindowsCommandLine, converts it to UTF-16, and gives the
 * child an inheritable handle to the null device as standard output and error. It closes the
 * thread handle at once and keeps only the process handle, which WindowsChildProcess closes when
 * destroyed. SystemMessage turns a failure code into the system's text plus its hex code for the
 * exception.
 */
#include <windows.h>

#include <stdexcept>

#include "app/child_process.h"
#include "base/hex_text.h"
#include "base/path_text.h"

namespace PakonScan {
namespace {

class WindowsChildProcess final : public ChildProcess {
 public:
  WindowsChildProcess(HANDLE process, DWORD id) : process_(process), id_(id) {}
  ~WindowsChildProcess() override { CloseHandle(process_); }
  uint32_t Id() const override { return id_; }

  std::optional<int32_t> WaitForExit(uint32_t timeoutMs) override {
    // A time-out and a failed wait both return none; only a signalled handle goes on to read the
    // exit code.
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
    return static_cast<int32_t>(code);
  }

 private:
  HANDLE process_;
  DWORD id_;
};

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // The system's text ends with a line break; trailing line feeds, returns and spaces are cut so
  // the message sits inside one log line, and with no text at all only the hex code is given.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  const std::string code = HexCode(error);
  return message.empty() ? code : PathToUtf8(std::filesystem::path(message)) + " (" + code + ")";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = PathFromUtf8(WindowsCommandLine(all)).wstring();

  // The output goes to the null device: the check must not write into the program's console.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = null;
  startup.hStdError = null;
  PROCESS_INFORMATION info{};
  // No application name: the system searches for the bare name as a command line does, without any shell.
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &info);
  // The error is read before CloseHandle, which can overwrite the last error.
  const DWORD error = started ? 0 : GetLastError();
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!started) throw std::runtime_error("Cannot start " + program + ": " + SystemMessage(error));
  CloseHandle(info.hThread);
  return std::make_unique<WindowsChildProcess>(info.hProcess, info.dwProcessId);
}

}  // namespace PakonScan
