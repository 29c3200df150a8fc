// The user-mode driver's capture road at full speed: a simulated scanner streams readouts as fast as they are
// read; the drain ("ScanRingBuffer") cuts them, the CCD pipeline turns them into lines and every readout gets its
// line in "scan-session.jsonl". Reported against the scanner's USB 2.0 ceiling (about 2500 readouts/s) and the
// 400 us a readout may take, with the per-scan log's share of that budget, measured on the same disk.
//
//   scanner_usb_stream [--readouts N] [--smoke]
// The full run (default 30000 readouts) exits 1 when a target is missed: at least 4x the ceiling, and the log at
// most 5 % of the budget. --smoke only reports.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/console.h"
#include "base/path_text.h"
#include "bench/bench_timing.h"
#include "scanner/scan_ring_buffer.h"
#include "scanner/scan_session_log.h"
#include "scanner/user_mode_driver.h"
#include "scanner/winusb_bulk_pipe.h"
#include "tests/scanner/sim/sim_clock.h"
#include "tests/scanner/sim/sim_rig.h"

namespace {

constexpr int32_t P = 2000;
constexpr int64_t R = P * 8;
constexpr double kUsbReadoutsPerSecond = 2500.0;
constexpr double kBudgetUs = 1e6 / kUsbReadoutsPerSecond;
constexpr int kDistinctReadouts = 2000;

// Lines the console would print go nowhere: the console is not what is measured.
class Quiet final : public TextWriter {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

// A leader of air, then readouts that differ (so nothing is cached), then air for ever.
sim::Options Scanner() {
  sim::Options options;
  options.scanStream.assign(3 * R, 0x22);
  const std::vector<uint8_t> roll = capture_test::RawRoll{P, 40, kDistinctReadouts - 80, 40}.Bytes();
  options.scanStream.insert(options.scanStream.end(), roll.begin(), roll.end());
  options.repeatLastReadout = true;
  return options;
}

// Counts lines and notes when the one that completes `readouts` arrived; the waiting thread sleeps meanwhile, so
// that it takes no processor from the road it measures.
class LineClock {
 public:
  explicit LineClock(int readouts) : lines_(readouts - 16) {}
  void Line() {
    if (++count_ == lines_) {
      end_ = BenchTiming::Clock::now();
      done_ = true;
    }
  }
  double SecondsFrom(BenchTiming::Clock::time_point start) {
    while (!done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(end_ - start).count();
  }

 private:
  const int lines_;
  std::atomic<int> count_{0};
  std::atomic<bool> done_{false};
  BenchTiming::Clock::time_point end_;
};

// Readouts per second through the whole driver: drain, pipeline, session log, and a subscriber that only counts.
double DriverRate(int readouts) {
  sim::SimRig rig(Scanner(), 1000.0);
  UserModeDriver driver;
  LineClock clock(readouts);
  driver.SubscribeScanLine([&](IScannerDriver&, const ScanLineEventArgs&) { clock.Line(); });
  if (!driver.Initialize(nullptr)) return 0;
  const auto start = BenchTiming::Clock::now();
  driver.StartScan(ScanRequest::ForFilm(1));
  const double seconds = clock.SecondsFrom(start);
  driver.StopScan();
  return readouts / seconds;
}

// The same drain and pipeline without the driver around them, so without the session log.
double DrainRate(int readouts) {
  sim::SimRig rig(Scanner(), 1000.0);
  std::string path;
  const UsbHandles handles = rig.transport.OpenPid("pid_f135", path);
  CommandChannel channel(rig.transport);
  channel.SetHandle(handles.Interface);
  channel.SendCommand(0x24, 0xA0);                                      // motor forward
  channel.SendCommand(0x20, 0x91, std::vector<uint8_t>{0x10, 0x00, 0x01});  // image data on
  WinUsbBulkPipe pipe(rig.transport, handles.Interface);
  CcdPipeline pipeline;
  LineClock clock(readouts);
  pipeline.SubscribeScanLine([&](CcdPipeline&, const ScanLineEventArgs&) { clock.Line(); });
  ScanRingBuffer ring;
  const auto start = BenchTiming::Clock::now();
  ring.Start(
      pipe, [&](const ScanLineEventArgs& readout) { pipeline.ProcessReadout(readout); }, [](const FilmEventArgs&) {});
  const double seconds = clock.SecondsFrom(start);
  ring.Stop();
  rig.transport.Close(handles);
  return readouts / seconds;
}

// Microseconds one scan_line line costs the session log, on the disk the scans go to.
double LogLineMicroseconds(int lines) {
  capture_test::TempFolder folder;
  ScanSessionLog::SetRootForTest(PathToUtf8(folder.Path()) + sim::Separator());
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    ScanSessionLog log;
    const auto start = BenchTiming::Clock::now();
    for (int k = 0; k < lines; ++k) log.Append("scan_line", "line=" + std::to_string(k));
    best = std::min(best, BenchTiming::Seconds(start));
    log.Close();
  }
  ScanSessionLog::SetRootForTest("");
  return best * 1e6 / lines;
}

}  // namespace

int main(int argc, char** argv) {
  int readouts = 30000;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      readouts = 3000;
    } else if (std::strcmp(argv[i], "--readouts") == 0 && i + 1 < argc) {
      readouts = std::atoi(argv[++i]);
    }
  }
  const auto previous = Console::SetOut(std::make_shared<Quiet>());
  double driver = 0, drain = 0;
  for (int run = 0; run < 3; ++run) {
    driver = std::max(driver, DriverRate(readouts));
    drain = std::max(drain, DrainRate(readouts));
  }
  const double logUs = LogLineMicroseconds(readouts);
  Console::SetOut(previous);

  const double ceilingRatio = driver / kUsbReadoutsPerSecond;
  const double logShare = logUs / kBudgetUs;
  std::printf("readouts: %d of %lld bytes (best of 3)\n", readouts, static_cast<long long>(R));
  std::printf("driver (drain + pipeline + session log): %.0f readouts/s = %.2fx the USB 2.0 ceiling (target >= 4x)\n",
              driver, ceilingRatio);
  std::printf("drain + pipeline alone:                   %.0f readouts/s = %.2fx the ceiling\n", drain,
              drain / kUsbReadoutsPerSecond);
  std::printf("session log: %.2f us a line = %.2f %% of the %.0f us budget a readout has (target <= 5 %%)\n", logUs,
              100.0 * logShare, kBudgetUs);
  std::printf("driver / drain alone: %.2f\n", driver / drain);
  if (smoke) return 0;
  return ceilingRatio >= 4.0 && logShare <= 0.05 ? 0 : 1;
}
