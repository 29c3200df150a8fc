#include "tests/vendor_standin/standin_installation_win.h"

#include <fstream>
#include <sstream>

#include "app/path_text.h"
#include "scanner/com_bridge.h"

namespace StandinWin {
namespace {

std::string InFolder(const char* name) { return std::string(ComBridge::kServerFolder) + "\\" + name; }

std::vector<int64_t> Numbers(const std::string& text) {
  std::vector<int64_t> numbers;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    if (!part.empty()) numbers.push_back(std::stoll(part));
  }
  return numbers;
}

// The value after "key=" up to the next blank ("text=" may hold blanks: it runs to " thread=").
std::string Field(const std::string& line, const std::string& key, const std::string& end = " ") {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  const size_t stop = line.find(end, start);
  return line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

LRESULT CALLBACK CollectingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void WriteControl(const std::string& text) {
  std::ofstream(PathFromUtf8(InFolder("standin-control.txt")), std::ios::binary | std::ios::trunc) << text;
}

void ClearJournal() { DeleteFileW(PathFromUtf8(InFolder("standin-journal.txt")).c_str()); }

std::vector<JournalLine> ReadJournal() {
  std::vector<JournalLine> lines;
  std::ifstream file(PathFromUtf8(InFolder("standin-journal.txt")), std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    JournalLine entry;
    entry.Line = line;
    entry.Method = line.substr(0, line.find(' '));
    entry.Args = Numbers(Field(line, "args"));
    entry.Text = Field(line, "text", " thread=");
    entry.Thread = Field(line, "thread");
    entry.Lent = Field(line, "lent") != "none";
    entry.Result = Field(line, "result");
    lines.push_back(entry);
  }
  return lines;
}

std::vector<std::string> VendorCalls(const std::vector<JournalLine>& journal) {
  std::vector<std::string> calls;
  for (const JournalLine& entry : journal) {
    const std::string slot = Field(entry.Line, "slot");
    if (slot.empty() || std::stoi(slot) <= 2) continue;
    std::string call = entry.Method + "(";
    for (size_t i = 0; i < entry.Args.size(); ++i) call += (i ? "," : "") + std::to_string(entry.Args[i]);
    calls.push_back(call + ")");
  }
  return calls;
}

int32_t LiveReferences() {
  HMODULE server = GetModuleHandleW(L"standin_tlx.dll");
  if (server == nullptr) return -1;
  using LiveReferencesFn = int32_t (*)();
  const auto live =
      reinterpret_cast<LiveReferencesFn>(reinterpret_cast<void*>(GetProcAddress(server, "StandinLiveReferences")));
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
  while (GetTickCount() - start < timeoutMs) {
    while (PeekMessageA(&msg, window_, 0, 0, PM_REMOVE)) {
      if (msg.message == message) return msg;
      DispatchMessageA(&msg);
    }
    Sleep(5);
  }
  return std::nullopt;
}

}  // namespace StandinWin
