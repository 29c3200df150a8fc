// One whole session of the user-mode driver with a simulated scanner, its log on standard output: an F235 is
// booted with a synthetic firmware file, re-enumerates as F135 and is initialised, calibrated from dark and flat
// transfers, scans a synthetic strip (leader, film, trailer) and ejects it. In the Windows build the simulator sits
// behind the SetupDi and WinUSB function tables, so the WinUSB layer's own code opens and drives it; natively it
// sits behind the transport seam. Exit code 0 when the session went as it should.
//
//   usb-sim-session [--no-scanner | --firmware FILE]
// --no-scanner leaves the simulator out: the driver meets the system's own USB libraries (under Wine: setupapi and
// winusb without any scanner) and must say so without crashing. --firmware boots with FILE instead of the synthetic
// firmware; a damaged one ends the session with its message and exit code 1.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "scanner/usb_device_detector.h"
#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/scan_recorder.h"
#include "tests/scanner/sim/sim_clock.h"
#include "tests/scanner/sim/sim_firmware.h"
#include "tests/scanner/sim/sim_rig.h"
#ifdef _WIN32
#include "tests/scanner/sim/sim_tables_win.h"
#endif

namespace {

constexpr int32_t P = 2000;

sim::Options Scanner() {
  sim::Options options;
  options.boot = true;
  options.darkTriplets.resize(3 * P);
  for (int32_t p = 0; p < P; ++p) {
    options.darkTriplets[3 * p] = 1010;
    options.darkTriplets[3 * p + 1] = 1050;
    options.darkTriplets[3 * p + 2] = 990;
  }
  for (int k = 0; k < 8; ++k) {
    std::vector<uint8_t> frame(16384, 0);
    const std::vector<uint8_t> readout = capture_test::FlatReadout(P, 43000, 41000, 45000, 1200);
    std::copy(readout.begin(), readout.end(), frame.begin());
    options.flatFrames.insert(options.flatFrames.end(), frame.begin(), frame.end());
  }
  options.scanStream.assign(3 * P * 8, 0x22);
  const std::vector<uint8_t> roll = capture_test::RawRoll().Bytes();
  options.scanStream.insert(options.scanStream.end(), roll.begin(), roll.end());
  return options;
}

}  // namespace

// The driver against the system as it is: detection and Initialize find nothing, and say so.
int NoScanner() {
  WinUsbTransport::ResetGuidsForTest();
  const std::optional<UsbDeviceInfo> device = UsbDeviceDetector::Detect();
  Console::WriteLine("[session] Detect: " + (device ? device->ToString() : std::string("no Pakon device")));
  UserModeDriver driver;
  const bool connected = driver.Initialize(nullptr);
  Console::WriteLine(std::string("[session] Initialize: ") + (connected ? "True" : "False"));
  Console::WriteLine(!device && !connected ? "[session] OK" : "[session] FAILED");
  Console::Flush();
  return !device && !connected ? 0 : 1;
}

int Session(const std::optional<std::filesystem::path>& firmware);

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--no-scanner") return NoScanner();
  std::optional<std::filesystem::path> firmware;
  if (argc > 2 && std::string(argv[1]) == "--firmware") firmware = PathFromUtf8(argv[2]);
  try {
    return Session(firmware);
  } catch (const std::exception& e) {
    // Whatever fails before the driver runs (the firmware file cannot be copied) ends the session with its message.
    Console::WriteLine(std::string("[session] FAILED: ") + e.what());
    Console::Flush();
    return 1;
  }
}

// The session's folder in the temporary folder, removed with the log directory set in it on every road out: a
// session that ran, one the driver refused, and one that ended before the driver (a firmware file that is missing).
class SessionFolder {
 public:
  SessionFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("usb-sim-session-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {}
  ~SessionFolder() {
    LogDirectory::ResetForTest();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

int Session(const std::optional<std::filesystem::path>& firmware) {
  // Made before anything that uses the folder, so that it is removed after all of them.
  const SessionFolder session;
  const std::filesystem::path& folder = session.Path();
  std::filesystem::create_directories(folder / "firmware");
  LogDirectory::InitFrom({{PathToUtf8(folder), "temp"}});
  if (firmware) {
    std::filesystem::copy_file(*firmware, folder / "firmware" / "Pakon8.hex");
  } else {
    sim::WriteTestFirmware(folder / "firmware" / "Pakon8.hex");
  }
  sim::ProcessState state;
  FirmwareLoader::SetSearchFoldersForTest(std::vector<std::string>{PathToUtf8(folder / "missing") + sim::Separator(),
                                                                   PathToUtf8(folder / "firmware") + sim::Separator()});
  ScanSessionLog::SetRootForTest(PathToUtf8(folder / "output") + sim::Separator());

  sim::ScaledClock clock(1000.0);
  sim::ClockScope clockScope(clock);
  sim::SimScanner scanner(Scanner());
#ifdef _WIN32
  sim::SimTables tables(scanner, PathToUtf8(folder));
#else
  sim::SimTransport transport(scanner);
  sim::TransportScope transportScope(transport);
#endif

  bool ok = false;
  std::string failure;
  try {
    UserModeDriver driver;
    sim::ScanRecorder recorder(driver);
    driver.SubscribeFilmEvent([](IScannerDriver&, const FilmEventArgs& e) {
      Console::WriteLine("[session] " + e.ToString());
    });
    if (driver.Initialize(nullptr)) {
      driver.Calibrate();
      driver.StartScan(ScanRequest::ForFilm(1));
      recorder.WaitFor([](const sim::ScanRecorder& r) { return r.CountOf(FilmEventType::FilmEnded) > 0; });
      driver.Eject();
      recorder.WaitForScanComplete();
      Console::WriteLine("[session] readouts=" + std::to_string(recorder.Readouts().size()) +
                         " lines=" + std::to_string(recorder.Lines().size()) +
                         " scan log=" + driver.ScanLogFolder());
      ok = recorder.CountOf(FilmEventType::FilmDetected) == 1 && recorder.CountOf(FilmEventType::FilmEnded) == 1 &&
           recorder.CountOf(FilmEventType::ScanComplete) == 1 &&
           recorder.Lines().size() + 16 == recorder.Readouts().size();
      driver.Close();
    }
  } catch (const std::exception& e) {
    failure = e.what();  // a damaged firmware file: the session ends with its message
  }
  Console::WriteLine(ok ? "[session] OK" : "[session] FAILED" + (failure.empty() ? "" : ": " + failure));
  Console::Flush();
  return ok ? 0 : 1;
}
