// Connecting the program to a scanner driver: discovery, attaching the driver's scan-data callbacks, the
// connection status text, the one-time request for the driver help dialog, and the "diag.txt" report.
// ConnectScanner, AttachDriver and WriteDiagReport run on the "DriverInit" thread; what they find reaches the
// window's fields (s_driver, s_discovery, s_noDriverStatus) only through AdoptConnectionOutcome on the UI thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "scanner/driver_discovery.h"

namespace PakonScan {

// Runs one connection attempt and leaves its outcome for the UI thread; posts WM_DISCOVERY_RESULT only after that.
DiscoveryResult ConnectScanner();
void AttachDriver(IScannerDriver& driver);

// What one attempt found, as the window keeps it.
struct ConnectionOutcome {
  std::shared_ptr<IScannerDriver> driver;    // the attached driver, none when nothing connected
  std::optional<DiscoveryResult> discovery;  // the result without its driver
  std::string noDriverStatus;
};
// The newest attempt's outcome not yet taken, or none. Any thread; the UI thread's way in is AdoptConnectionOutcome.
std::optional<ConnectionOutcome> TakeConnectionOutcome();
// UI thread: moves the newest outcome, if any, into s_driver, s_discovery and s_noDriverStatus. Called where the
// attempt's messages arrive (WM_DISCOVERY_RESULT, WM_DRIVER_INIT_DONE); true when there was one.
bool AdoptConnectionOutcome();

struct DiagContext {
  int64_t buildStamp = 0;
  std::string generatedLocal;  // "yyyy-MM-dd HH:mm:ss"
  std::string logDir;
  std::string logSource;
  std::string dllCheck;  // ComBridge::CheckDlls
};

// The report's text, CR LF line ends.
std::string DiagReportText(const DiscoveryResult& result, const IDiscoverySettings& settings,
                           const DiagContext& context);
// Writes "diag.txt" in the log directory, replacing the previous report; failures are logged and ignored.
void WriteDiagReport(const DiscoveryResult& result);

// The scenario names of the discovery test, by scenario number 0 to 3.
std::string DiscoveryScenarioName(int scenario);
// The invented discovery outcome of scenarios 0 and 1 (none for 2 and 3, which invent a connection).
std::optional<DiscoveryResult> DiscoveryScenarioResult(int scenario);

}  // namespace PakonScan
