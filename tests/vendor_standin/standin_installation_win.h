// The Windows tests' side of the installed stand-in server: its control file and journal in the server folder, its
// live reference count, and a small window that receives what the program posts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/vendor_standin/standin_server.h"

namespace StandinWin {

// Replaces "standin-control.txt" in the server folder; the next object creation reads it.
void WriteControl(const std::string& text);
// Deletes the journal file, so the next calls start a new one.
void ClearJournal();

// The journal file's calls, oldest first.
std::vector<StandinCall> ReadJournal();

// References held on stand-in objects in this process; -1 when the server DLL is not loaded.
int32_t LiveReferences();

// A hidden top-level window of its own class that only collects posted messages.
class TestWindow {
 public:
  TestWindow();
  ~TestWindow();
  HWND Handle() const { return window_; }
  // Pumps the calling thread's queue until a message of that number arrives; none after the timeout.
  std::optional<MSG> WaitFor(UINT message, DWORD timeoutMs);

 private:
  HWND window_ = nullptr;
};

}  // namespace StandinWin
