// Connecting the program to a scanner driver: discovery, attaching the driver's scan-data callbacks, the
// connection status text, the one-time request for the driver help dialog, and the "diag.txt" report.
// ConnectScanner, AttachDriver and WriteDiagReport run on the "DriverInit" thread.
#pragma once

#include <string>

#include "scanner/driver_discovery.h"

namespace PakonScan {

DiscoveryResult ConnectScanner();
void AttachDriver(IScannerDriver& driver);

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
