// Throughput of the CCD pipeline at the default window (P = 2000), against the scanner's USB 2.0 ceiling
// (40 MB/s of 16000-byte readouts, about 2500 readouts/s) and against a plain reference implementation, and the
// replay driver end to end against the pipeline alone.
//
//   scanner_ccd_pipeline [--readouts N] [--replay-readouts M] [--smoke]
// The full run (defaults 20000 and 6000) exits 1 when a target is missed; --smoke only reports.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/console.h"
#include "scanner/ccd_pipeline.h"
#include "scanner/replay_driver.h"

namespace {

// The pixel count per readout; every size and index below is derived from it.
constexpr int32_t P = 2000;
// A readout is 4 × P little-endian 16-bit words, three interleaved colour words per pixel (3P) and
// then P infrared words, so 2000 × 8 = 16000 bytes.
constexpr size_t kReadoutBytes = P * 8;
// 16000-byte readouts at 40 MB/s: 40e6 / 16000 = 2500 readouts per second.
constexpr double kUsbReadoutsPerSecond = 2500.0;
// The timed loops cycle through this many distinct buffers, indexed k % 64.
constexpr int kDistinctReadouts = 64;

// Swallows every console line so that printing costs nothing inside the timed loops.
class NullWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<std::vector<uint8_t>> Readouts() {
  // A fixed seed gives the same readouts on every run, so rates from separate runs compare.
  std::mt19937 random(3);
  std::vector<std::vector<uint8_t>> readouts(kDistinctReadouts, std::vector<uint8_t>(kReadoutBytes));
  for (auto& readout : readouts) {
    for (size_t w = 0; w < kReadoutBytes / 2; ++w) {
      // Words fall in 20000 to 39999 and are stored low byte first.
      const uint16_t v = static_cast<uint16_t>(20000 + random() % 20000);
      readout[2 * w] = static_cast<uint8_t>(v);
      readout[2 * w + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return readouts;
}

// One flat-field transfer per frame, as the scanner's calibration captures them.
std::vector<uint8_t> FlatFrames(int frames) {
  // Each frame takes 16384 bytes, i.e. 8192 words, which is the stride the reference constructor
  // uses to find frame f; the values lie between 30000 and 34999.
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 16384);
  for (size_t w = 0; w < bytes.size() / 2; ++w) {
    const uint16_t v = static_cast<uint16_t>(30000 + (w * 37) % 5000);
    bytes[2 * w] = static_cast<uint8_t>(v);
    bytes[2 * w + 1] = static_cast<uint8_t>(v >> 8);
  }
  return bytes;
}

// The plain way: decode each readout into words, keep the last 17 in a deque, compute every output sample with
// the textbook formulas and append the bytes of the line.
class NaivePipeline {
 public:
  // Gains per channel and pixel come from the flat mean over the frames (at least 1) compared to
  // the mean over the central 80 % of pixels (200 to 1799 at P = 2000); pixels whose mean is at
  // most 100 keep gain 1. Example: a mean of 32000 against a central mean of 32500 gives a gain of
  // 32500 / 32000 ≈ 1.016.
  explicit NaivePipeline(const std::vector<uint8_t>& flat, int frames) {
    for (int c = 0; c < 3; ++c) {
      std::vector<double> diff(P);
      for (int p = 0; p < P; ++p) {
        double mean = 0;
        for (int f = 0; f < frames; ++f) mean += Word(flat, static_cast<size_t>(f) * 8192 + 3 * p + c);
        diff[p] = std::max(mean / frames, 1.0);
      }
      double total = 0;
      for (int p = P / 10; p < P - P / 10; ++p) total += diff[p];
      const double global = total / (P - 2 * (P / 10));
      gains_[c].resize(P);
      for (int p = 0; p < P; ++p) gains_[c][p] = diff[p] > 100 ? global / diff[p] : 1.0;
    }
  }

  size_t Process(const std::vector<uint8_t>& readout, bool doubled) {
    std::vector<uint16_t> words(4 * P);
    for (int w = 0; w < 4 * P; ++w) words[w] = Word(readout, w);
    // Only the 3P colour words get the gain, rounded and clamped to 0..65535; the infrared words
    // keep their raw values.
    for (int p = 0; p < P; ++p) {
      for (int c = 0; c < 3; ++c) {
        double v = words[3 * p + c] * gains_[c][p] + 0.5;
        v = v < 0 ? 0 : v > 65535 ? 65535 : v;
        words[3 * p + c] = static_cast<uint16_t>(v);
      }
    }
    // The deque holds at most 17 corrected readouts, oldest at index 0, and the first 16 calls
    // return 0 bytes because no line can be formed yet.
    ring_.push_back(std::move(words));
    if (ring_.size() > 17) ring_.pop_front();
    if (ring_.size() < 17) return 0;
    const auto r = [&](int k, int p, int c) { return ring_[k][3 * p + c]; };
    const auto round = [](double v) { return static_cast<uint16_t>(v + 0.5); };
    std::vector<uint8_t> a, b;
    // Each colour comes from a different readout age: red from readouts 0 and 1, green around
    // readout 7 and blue around readout 15, both one pixel to the left (clamped at pixel 0); the
    // pa and pb weights give two sub-lines.
    for (int i = 0; i < P; ++i) {
      const int j = i == 0 ? 0 : i - 1;
      const uint16_t ra = round(r(0, i, 2)), rb = round(0.5 * r(0, i, 2) + 0.5 * r(1, i, 2));
      const uint16_t ga = round(0.692 * r(7, j, 0) + 0.308 * r(6, j, 0));
      const uint16_t gb = round(0.808 * r(7, j, 0) + 0.192 * r(8, j, 0));
      const uint16_t ba = round(0.804 * r(15, j, 1) + 0.196 * r(14, j, 1));
      const uint16_t bb = round(0.696 * r(15, j, 1) + 0.304 * r(16, j, 1));
      const uint16_t ir = ring_[0][3 * P + i];
      const uint16_t pa[4] = {ra, ga, ba, ir}, pb[4] = {rb, gb, bb, ir};
      // Doubled output writes each pixel twice into both a and b, 2 × 2000 × 4 words × 2 bytes =
      // 32000 bytes per line and 64000 in all; normal output averages a and b per colour as (pa +
      // pb + 1) >> 1 and keeps infrared, giving one 16000-byte line.
      for (int copy = 0; copy < (doubled ? 2 : 1); ++copy) {
        for (int c = 0; c < 4; ++c) {
          const uint16_t va = doubled ? pa[c] : static_cast<uint16_t>(c < 3 ? (pa[c] + pb[c] + 1) >> 1 : ir);
          a.push_back(static_cast<uint8_t>(va));
          a.push_back(static_cast<uint8_t>(va >> 8));
          if (doubled) {
            b.push_back(static_cast<uint8_t>(pb[c]));
            b.push_back(static_cast<uint8_t>(pb[c] >> 8));
          }
        }
      }
    }
    return a.size() + b.size();
  }

 private:
  static uint16_t Word(const std::vector<uint8_t>& bytes, size_t w) {
    return static_cast<uint16_t>(bytes[2 * w] | (bytes[2 * w + 1] << 8));
  }
  std::vector<double> gains_[3];
  std::deque<std::vector<uint16_t>> ring_;
};

// The doubled flag is static, so it is reset to false after timing to keep later measurements at
// normal output. A rate of zero is returned when no line arrived, so a pipeline that emits nothing
// misses every target.
double PipelineRate(const std::vector<std::vector<uint8_t>>& readouts, const std::vector<uint8_t>& flat, int count,
                    bool doubled) {
  CcdPipeline::SetDoubledOutput(doubled);
  CcdPipeline pipeline;
  pipeline.LoadCalibration(flat, 4, 16384, {}, 0);
  size_t bytes = 0;
  pipeline.SubscribeScanLine([&](CcdPipeline&, const ScanLineEventArgs& line) { bytes += line.Data.size(); });
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < count; ++k) pipeline.ProcessReadout({readouts[k % kDistinctReadouts], k, 1});
  const double seconds = Seconds(start);
  CcdPipeline::SetDoubledOutput(false);
  return bytes > 0 ? count / seconds : 0.0;
}

double NaiveRate(const std::vector<std::vector<uint8_t>>& readouts, const std::vector<uint8_t>& flat, int count,
                 bool doubled) {
  // Built before the clock starts, so the gain computation is not timed, as LoadCalibration is not
  // timed in PipelineRate.
  NaivePipeline naive(flat, 4);
  size_t bytes = 0;
  const Clock::time_point start = Clock::now();
  for (int k = 0; k < count; ++k) {
    // The per-readout copy sits inside the timed loop and so counts against the reference.
    std::vector<uint8_t> copy = readouts[k % kDistinctReadouts];
    bytes += naive.Process(copy, doubled);
  }
  const double seconds = Seconds(start);
  return bytes > 0 ? count / seconds : 0.0;
}

// The replay of a recording with its flat field beside it, from StartScan to ScanComplete, with a subscriber
// that does nothing.
double ReplayRate(const std::vector<std::vector<uint8_t>>& readouts, const std::vector<uint8_t>& flat, int count) {
  // The process id keeps runs in different processes out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("norvale-bench-replay-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // Both streams close at the end of this block, so the files are complete on disk before the
    // driver opens them.
    std::ofstream raw(folder / "raw-sensor.bin", std::ios::binary);
    for (int k = 0; k < count; ++k) {
      raw.write(reinterpret_cast<const char*>(readouts[k % kDistinctReadouts].data()), kReadoutBytes);
    }
    std::ofstream calibration(folder / "calibration.bin", std::ios::binary);
    calibration.write(reinterpret_cast<const char*>(flat.data()), static_cast<std::streamsize>(flat.size()));
  }
  double rate = 0.0;
  {
    // The driver lives in this block, so it is destroyed before the folder is removed.
    ReplayDriver driver((folder / "raw-sensor.bin").string());
    std::mutex lock;
    std::condition_variable done;
    bool complete = false;
    driver.SubscribeScanLine([](IScannerDriver&, const ScanLineEventArgs&) {});
    // Only ScanComplete ends the wait; the flag is set under the lock, so the waiting predicate
    // cannot miss it.
    driver.SubscribeFilmEvent([&](IScannerDriver&, const FilmEventArgs& e) {
      if (e.EventType != FilmEventType::ScanComplete) return;
      std::lock_guard<std::mutex> hold(lock);
      complete = true;
      done.notify_all();
    });
    driver.Initialize(nullptr);
    driver.Calibrate();
    // Timing starts after Initialize and Calibrate, so it covers only StartScan through
    // ScanComplete.
    const Clock::time_point start = Clock::now();
    driver.StartScan({});
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return complete; });
    rate = count / Seconds(start);
  }
  std::filesystem::remove_all(folder);
  return rate;
}

// Prints a ratio against its target and returns whether it was reached.
bool Report(const char* what, double value, double target) {
  const bool met = value >= target;
  std::printf("    %-34s %8.2f x  (target >= %.1f x) %s\n", what, value, target, met ? "met" : "BELOW TARGET");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 20000;
  int replayCount = 6000;
  bool smoke = false;
  // Options apply in order: --smoke resets both counts, so a --readouts before it is overridden
  // and one after it wins.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      count = 2000;
      replayCount = 1500;
    } else if (std::strcmp(argv[i], "--readouts") == 0 && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--replay-readouts") == 0 && i + 1 < argc) {
      replayCount = std::atoi(argv[++i]);
    }
  }
  Console::SetOut(std::make_shared<NullWriter>());  // the pipeline's calibration lines and the replay's log
  const std::vector<std::vector<uint8_t>> readouts = Readouts();
  const std::vector<uint8_t> flat = FlatFrames(4);

  bool ok = true;
  std::printf("CCD pipeline, P = %d, flat-field calibrated, %d readouts%s\n", P, count, smoke ? " (smoke run)" : "");
  for (bool doubled : {false, true}) {
    const double fast = PipelineRate(readouts, flat, count, doubled);
    const double naive = NaiveRate(readouts, flat, count, doubled);
    std::printf("  ProcessReadout %-8s %10.0f readouts/s  (plain reference %.0f readouts/s)\n",
                doubled ? "doubled" : "normal", fast, naive);
    // Ten times the ceiling means at least 25000 readouts per second; the next target only asks
    // the pipeline to outrun the reference.
    ok &= Report("vs USB 2.0 ceiling (2500/s)", fast / kUsbReadoutsPerSecond, 10.0);
    ok &= Report("vs plain reference", fast / naive, 1.0);
  }
  // Measured over the replay's count so that both rates cover the same readouts.
  const double pipelineOnly = PipelineRate(readouts, flat, replayCount, false);
  const double replay = ReplayRate(readouts, flat, replayCount);
  std::printf("  Replay end to end, null subscriber: %10.0f readouts/s  (pipeline alone %.0f readouts/s, %d readouts)\n",
              replay, pipelineOnly, replayCount);
  // The replay passes when it keeps at least 80 % of the pipeline's own rate.
  ok &= Report("replay vs pipeline alone", replay / pipelineOnly, 0.8);
  std::printf("%s\n", ok ? "all targets met" : "some targets missed");
  // A smoke run always exits 0; a full run exits 1 when any Report returned false.
  return smoke || ok ? 0 : 1;
}
