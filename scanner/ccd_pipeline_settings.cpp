// The process-wide CCD settings of CcdPipeline. They are written by start-up and by the scan control before a
// scan and read by capture threads during it, hence atomics; the status text sits behind a lock.
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/local_time.h"
#include "base/log_append.h"
#include "scanner/ccd_pipeline.h"

namespace {

// The start-up window, columns 21 up to 2021: 2000 pixels, so a raw readout of 16,000 bytes; the
// atomics start on it and ResetSettingsForTest restores it.
constexpr int32_t kDefaultWindowStart = 21;
constexpr int32_t kDefaultWindowEnd = 2021;

// One selectable CCD window; its pixel count is windowEnd - windowStart, e.g. 21..2066 gives 2045.
struct Experiment {
  const char* label;
  int32_t windowStart;
  int32_t windowEnd;
};

// Table order fixes the numbering: entry i is experiment number i + 1, and its label becomes the
// status text and the log text.
constexpr Experiment kExperiments[] = {
    {"Exp1: end+10 (2010px)", 21, 2031},
    {"Exp2: full-end (2045px)", 21, 2066},
    {"Exp3: start-10 (2010px)", 11, 2021},
    {"Exp4: baseline (2000px)", 21, 2021},
};
// Derived from the table, so ExperimentCount and the wrap-around in SetExperiment follow any entry
// added or removed.
constexpr int32_t kExperimentCount = static_cast<int32_t>(sizeof kExperiments / sizeof kExperiments[0]);

// Every load and store here is relaxed: each value is read whole, but no order between the
// separate settings is promised.
std::atomic<int32_t> g_windowStart{kDefaultWindowStart};
std::atomic<int32_t> g_windowEnd{kDefaultWindowEnd};
std::atomic<bool> g_doubledOutput{false};
std::atomic<int32_t> g_experimentIndex{0};
std::atomic<int32_t> g_experimentNumber{0};

// Function-local statics are built on first call, exactly once even when first calls race, so the
// lock and the text exist whenever any setting is used.
std::mutex& StatusLock() {
  static std::mutex lock;
  return lock;
}
// Holds "(not started)" until SetExperiment or the test reset replaces it; read and written only
// under StatusLock.
std::string& Status() {
  static std::string status = "(not started)";
  return status;
}

// "HH:mm:ss" of the local wall clock, on the program's clock: the experiment log is read by the person at the
// scanner.
std::string LocalClockText() { return FormatLocal(CutListWriter::NowMs(), "HH:mm:ss"); }

}  // namespace

int32_t CcdPipeline::WindowStart() { return g_windowStart.load(std::memory_order_relaxed); }
int32_t CcdPipeline::WindowEnd() { return g_windowEnd.load(std::memory_order_relaxed); }
// Computed from two separate loads each time, e.g. 2031 - 21 = 2010 for Exp1.
int32_t CcdPipeline::WindowPixels() { return WindowEnd() - WindowStart(); }
// E.g. 2000 window pixels give 4000 output samples per line in doubled mode.
int32_t CcdPipeline::OutputWidth() { return DoubledOutput() ? 2 * WindowPixels() : WindowPixels(); }
bool CcdPipeline::DoubledOutput() { return g_doubledOutput.load(std::memory_order_relaxed); }
void CcdPipeline::SetDoubledOutput(bool doubled) { g_doubledOutput.store(doubled, std::memory_order_relaxed); }
int32_t CcdPipeline::ExperimentIndex() { return g_experimentIndex.load(std::memory_order_relaxed); }
int32_t CcdPipeline::ExperimentNumber() { return g_experimentNumber.load(std::memory_order_relaxed); }
int32_t CcdPipeline::ExperimentCount() { return kExperimentCount; }

// Returns a copy made under the lock, so the caller never holds text that another thread may
// replace.
std::string CcdPipeline::ExperimentStatus() {
  std::lock_guard<std::mutex> hold(StatusLock());
  return Status();
}

// An out-of-range index, e.g. -1 or 7, falls back to entry 0 and so applies Exp1.
void CcdPipeline::SetExperiment(int32_t index) {
  if (index < 0 || index >= kExperimentCount) index = 0;
  g_experimentIndex.store(index, std::memory_order_relaxed);
  const Experiment& experiment = kExperiments[index];
  const int32_t number = index + 1;
  g_windowStart.store(experiment.windowStart, std::memory_order_relaxed);
  g_windowEnd.store(experiment.windowEnd, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(StatusLock());
    Status() = experiment.label;
  }
  // The 1-based number is published after the window and status, e.g. index 2 stores 3.
  g_experimentNumber.store(number, std::memory_order_relaxed);

  // Readout bytes are pixels x 8, e.g. 2010 pixels give 16,080.
  const int32_t pixels = experiment.windowEnd - experiment.windowStart;
  const std::string start = std::to_string(experiment.windowStart);
  const std::string end = std::to_string(experiment.windowEnd);
  // Reads as "number/count", e.g. "3/4" for index 2.
  const std::string of = std::to_string(number) + "/" + std::to_string(kExperimentCount);
  Console::WriteLine("\n[CCD] ========================================");
  Console::WriteLine("[CCD] EXPERIMENT " + of + ": " + experiment.label);
  Console::WriteLine("[CCD] sub_cmd(4)=" + start + "  sub_cmd(5)=" + end + "  pixels=" + std::to_string(pixels) +
                     "  readoutBytes=" + std::to_string(pixels * 8));
  Console::WriteLine("[CCD] ========================================\n");
  AppendToLogDirectoryFile("ccd-experiment.txt", "[" + LocalClockText() + "] Exp" + of + ": " + experiment.label +
                                                     " offset=" + start + " end=" + end +
                                                     " pixels=" + std::to_string(pixels) +
                                                     " readoutBytes=" + std::to_string(pixels * 8) + "\n");

  // Overwrites the index stored above with the next entry, wrapping: after applying index 3 it
  // holds 0. So ExperimentIndex names the experiment to apply next, while ExperimentNumber names
  // the one applied.
  g_experimentIndex.store((index + 1) % kExperimentCount, std::memory_order_relaxed);
}

void CcdPipeline::DoubleRawPixels(std::span<const uint8_t> source, std::span<uint8_t> destination) {
  const size_t pixels = static_cast<size_t>(WindowPixels());
  // E.g. 2000 window pixels need at least 16,000 source and 32,000 destination bytes; bytes past
  // those are left untouched.
  if (source.size() < pixels * 8 || destination.size() < pixels * 16) {
    throw std::out_of_range("DoubleRawPixels: buffer too small for " + std::to_string(pixels) + " pixels");
  }
  // Each 8-byte group is copied as bytes, without interpreting which samples it holds.
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(&destination[16 * p], &source[8 * p], 8);
    std::memcpy(&destination[16 * p + 8], &source[8 * p], 8);
  }
}

// Default (sequentially consistent) stores; index and number go back to 0, the values they hold
// before any experiment.
void CcdPipeline::ResetSettingsForTest() {
  g_windowStart.store(kDefaultWindowStart);
  g_windowEnd.store(kDefaultWindowEnd);
  g_doubledOutput.store(false);
  g_experimentIndex.store(0);
  g_experimentNumber.store(0);
  std::lock_guard<std::mutex> hold(StatusLock());
  Status() = "(not started)";
}
