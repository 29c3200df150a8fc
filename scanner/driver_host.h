// What the user-mode driver reports to the program around it, which installs its own host at start-up. Until
// then the platform's default holds: on Windows the main window hears of a failed capture through its message
// protocol; elsewhere there are no windows and nothing is sent.
#pragma once

#include <string>

#include "scanner/scanner_driver.h"

class IDriverHost {
 public:
  virtual ~IDriverHost() = default;
  // A scan's capture thread ended on an error: no lines or film events come until the scan is stopped. Called on
  // that thread after the crash lines are logged; must return at once (post, never send).
  virtual void CaptureFailed(WindowHandle window, const std::string& reason) = 0;
};

namespace DriverHost {

IDriverHost& Current();
// Replaces the host until called again with nullptr.
void Set(IDriverHost* host);

}  // namespace DriverHost
