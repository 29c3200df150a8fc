#include <windows.h>

#include "scanner/driver_host.h"

namespace {

// The window's "scanner event" message with the hardware-error operation and status 1, which the window treats
// as a lost scanner: it fires its Disconnected trigger, whose Close runs the stop sequence (so the scan's files
// are completed) and whose back-off reconnects. A dead capture thread leaves the driver in no better state.
constexpr UINT kWmComEvent = WM_APP + 1;
constexpr WPARAM kHwErrorOperation = 13;
constexpr LPARAM kScannerDisconnected = 1;

class MainWindowHost final : public IDriverHost {
 public:
  void CaptureFailed(WindowHandle window, const std::string&) override {
    if (window == nullptr) return;
    PostMessageA(static_cast<HWND>(window), kWmComEvent, kHwErrorOperation, kScannerDisconnected);
  }
};

}  // namespace

IDriverHost& PlatformDriverHost() {
  static MainWindowHost host;
  return host;
}
