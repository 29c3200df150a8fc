// One simulated scanner wired into the driver's seams for a test: its transport, a scaled clock, a captured
// console, a temporary folder as log directory, per-scan log root and firmware folder, and clean process-wide
// state (GUID list, CCD settings) before and after.
#pragma once

#include <memory>
#include <string>

#include "scanner/ccd_pipeline.h"
#include "scanner/firmware_loader.h"
#include "scanner/scan_session_log.h"
#include "scanner/winusb_transport.h"
#include "tests/scanner/sim/sim_clock.h"
#include "tests/scanner/sim/sim_scanner.h"
#include "tests/scanner/sim/sim_transport.h"
#include "tests/scanner/test_support.h"

namespace sim {

// The platform's folder separator, for folder settings that end in one.
inline std::string Separator() { return std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)); }

struct ProcessState {
  ProcessState() { Reset(); }
  ~ProcessState() { Reset(); }
  static void Reset() {
    WinUsbTransport::ResetGuidsForTest();
    CcdPipeline::ResetSettingsForTest();
    ScanSessionLog::SetRootForTest("");
    FirmwareLoader::SetSearchFoldersForTest(std::nullopt);
  }
};

class SimRig {
 public:
  // `scale`: driver milliseconds per real millisecond.
  explicit SimRig(Options options, double scale = 1000.0)
      : clock(scale), clockScope(clock), scanner(std::move(options)), transport(scanner),
        transportScope(transport) {
    ScanSessionLog::SetRootForTest(PathToUtf8(folder.Path() / "output") + Separator());
    FirmwareLoader::SetSearchFoldersForTest(std::vector<std::string>{PathToUtf8(folder.Path() / "fw") + Separator()});
    std::filesystem::create_directories(folder.Path() / "fw");
  }

  std::string FirmwarePath(const std::string& name) const { return PathToUtf8(folder.Path() / "fw" / name); }

  ProcessState state;
  TestSupport::ConsoleCapture capture;
  capture_test::TempFolder folder;
  ScaledClock clock;
  ClockScope clockScope;
  SimScanner scanner;
  SimTransport transport;
  TransportScope transportScope;
};

}  // namespace sim
