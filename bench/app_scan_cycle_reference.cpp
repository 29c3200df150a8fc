// The reference of the window's scan cycle benchmark (bench/app_scan_cycle.py): one recording played by the replay
// driver, uncalibrated as a replay from the window runs, through the scan recorder into a scan folder, from the
// start of the scan to the recorder's end-of-scan message (completion, edge cleanup and corrected positive
// included), natively and without a window. Prints the seconds of the best of the runs.
//   app_scan_cycle_reference RAW-SENSOR.BIN OUTPUT-FOLDER [RUNS]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/deverez_registry.h"
#include "app/raw_readout_recorder.h"
#include "app/scan_completion.h"
#include "app/scan_line_recorder.h"
#include "app/scan_recorder_host.h"
#include "app/window_messages.h"
#include "bench/bench_support.h"
#include "scanner/replay_driver.h"
#include "scanner/scan_request.h"
#include "tests/app/fake_registry.h"

namespace {

// The window as far as the timing needs it: the end of the scan.
class EndOfScan final : public PakonScan::SilentScanRecorderHost {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t) override {
    if (message != PakonScan::WM_SAVE_DONE) return;
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
    ok_ = wParam != 0;
    ended_.notify_all();
  }

  void Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = ok_ = false;
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    ended_.wait(hold, [this] { return done_; });
    return ok_;
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: app_scan_cycle_reference RAW-SENSOR.BIN OUTPUT-FOLDER [RUNS]\n");
    return 2;
  }
  const std::string raw = argv[1];
  const std::filesystem::path out = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 2;
  Bench::QuietConsole quiet;
  FakeRegistry registry;
  registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", out.string() + "/");
  EndOfScan host;
  PakonScan::SetScanRecorderHost(&host);
  bool ok = true;
  const double seconds = Bench::BestSeconds(
      runs,
      [&] {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        PakonScan::ResetScanRecorderForTest();
        host.Reset();
      },
      [&] {
        ReplayDriver driver(raw);
        driver.SubscribeScanLine(&PakonScan::HandleScanLine);
        driver.SubscribeRawReadout(&PakonScan::HandleRawReadout);
        driver.SubscribeFilmEvent(&PakonScan::HandleFilmEvent);
        driver.Initialize(nullptr);
        driver.StartScan(ScanRequest::ForFilm(1));
        ok = host.Wait() && ok;
      });
  PakonScan::SetScanRecorderHost(nullptr);
  std::printf("reference seconds: %.4f%s\n", seconds, ok ? "" : " (a scan failed)");
  return ok ? 0 : 1;
}
