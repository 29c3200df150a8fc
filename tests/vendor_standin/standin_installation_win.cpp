#include "tests/vendor_standin/standin_installation_win.h"

#include <fstream>

#include "base/path_text.h"
#include "scanner/com_bridge.h"

namespace StandinWin {
namespace {

std::string InFolder(const char* name) { return std::string(ComBridge::kServerFolder) + "\\" + name; }

LRESULT CALLBACK CollectingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void WriteControl(const std::string& text) {
  std::ofstream(PathFromUtf8(InFolder("standin-control.txt")), std::ios::binary | std::ios::trunc) << text;
}

void ClearJournal() { DeleteFileW(PathFromUtf8(InFolder("standin-journal.txt")).c_str()); }

std::vector<StandinCall> ReadJournal() {
  std::vector<StandinCall> calls;
  std::ifstream file(PathFromUtf8(InFolder("standin-journal.txt")), std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    // Lines may end in CRLF, so the carriage return is dropped before parsing; blank lines are
    // skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) calls.push_back(ParseStandinCall(line));
  }
  return calls;
}

int32_t LiveReferences() {
  HMODULE server = GetModuleHandleW(L"standin_tlx.dll");
  if (server == nullptr) return -1;
  using LiveReferencesFn = int32_t (*)();
  const auto live =
      reinterpret_cast<LiveReferencesFn>(reinterpret_cast<void*>(GetProcAddress(server, "StandinLiveReferences")));
  // A server DLL without the export reports -1, the same value as when the DLL is not loaded.
  return live ? live() : -1;
}

TestWindow::TestWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = CollectingProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = "NorvaleStandinTestClass";
  RegisterClassA(&windowClass);  // a second registration in the process fails harmlessly
  window_ = CreateWindowExA(0, "NorvaleStandinTestClass", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

TestWindow::~TestWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

std::optional<MSG> TestWindow::WaitFor(UINT message, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  MSG msg;
  // The unsigned subtraction keeps the elapsed time right even when the tick counter wraps around.
  while (GetTickCount() - start < timeoutMs) {
    while (PeekMessageA(&msg, window_, 0, 0, PM_REMOVE)) {
      // Every other message is dispatched and then gone, so a later WaitFor cannot see it.
      if (msg.message == message) return msg;
      DispatchMessageA(&msg);
    }
    Sleep(5);
  }
  return std::nullopt;
}

}  // namespace StandinWin
