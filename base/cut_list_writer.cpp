#include "base/cut_list_writer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "base/console.h"
#include "base/file.h"
#include "base/json_text.h"
#include "base/path_text.h"

namespace CutListWriter {
namespace {

std::atomic<ClockFn> g_testClock{nullptr};

// Everything below is guarded by g_lock for the whole of each call: events come from whichever thread fires a
// trigger or plays a clip, and their lines must neither interleave nor race the clip set.
std::mutex g_lock;
std::optional<std::filesystem::path> g_directory;
std::optional<File> g_writer;  // "cutlist.jsonl": read sharing only, every line written through
std::set<std::string, std::less<>> g_storedClips;

std::string Quoted(std::string_view text) { return "\"" + EscapeJsonText(text) + "\""; }

void AppendLine(std::string_view type, std::string_view label, std::optional<std::string_view> fileName) {
  if (!g_writer) return;
  std::string line = "{\"type\":" + Quoted(type) + ",\"sound\":" + Quoted(label) +
                     ",\"timestamp_ms\":" + std::to_string(NowMs());
  if (fileName) line += ",\"wav\":" + Quoted(*fileName);
  line += "}\r\n";
  try {
    g_writer->Write(line.data(), line.size());
  } catch (const std::exception&) {
    // A lost line only thins the video's sound track; the sound itself goes on.
  }
}

}  // namespace

int64_t NowMs() {
  if (ClockFn clock = g_testClock.load(std::memory_order_acquire)) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The log lines are written after the lock is released: the log writer may take a screenshot, and nothing that the
// console's lock reaches should wait for this one.
void Init(const std::string& directoryUtf8) {
  std::string line;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_writer.reset();
    g_storedClips.clear();
    g_directory = PathFromUtf8(directoryUtf8);
    try {
      std::error_code error;
      std::filesystem::create_directories(*g_directory, error);
      if (error) throw std::runtime_error("Cannot create folder: " + directoryUtf8 + " (" + error.message() + ")");
      const std::filesystem::path file = std::filesystem::absolute(*g_directory / "cutlist.jsonl");
      g_writer.emplace(File::Open(PathToUtf8(file), FileOpenMode::CreateLog));
      line = "[CUTLIST] Writing to " + PathToUtf8(file);
    } catch (const std::exception& failure) {
      g_writer.reset();
      g_directory.reset();
      line = std::string("[CUTLIST] Init failed: ") + failure.what();
    }
  }
  Console::WriteLine(line);
}

bool IsActive() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_writer.has_value();
}

void OneShot(std::string_view label, std::string_view fileName) {
  std::lock_guard<std::mutex> hold(g_lock);
  AppendLine("oneshot", label, fileName);
}

void LoopStart(std::string_view label, std::string_view fileName) {
  std::lock_guard<std::mutex> hold(g_lock);
  AppendLine("loop_start", label, fileName);
}

void LoopStop(std::string_view label) {
  std::lock_guard<std::mutex> hold(g_lock);
  AppendLine("loop_stop", label, std::nullopt);
}

void RegisterClip(std::string_view fileName, std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_directory || g_storedClips.contains(fileName)) return;
  try {
    WriteFileBytes(PathToUtf8(*g_directory / PathFromUtf8(fileName)), bytes.data(), bytes.size());
    g_storedClips.emplace(fileName);
  } catch (const std::exception&) {
    // Not remembered, so the next registration of this name tries again.
  }
}

void Shutdown() {
  std::unique_lock<std::mutex> hold(g_lock);
  const bool wasOpen = g_directory.has_value();
  if (g_writer) {
    try {
      g_writer->Close();
    } catch (const std::exception&) {
    }
  }
  g_writer.reset();
  g_directory.reset();
  g_storedClips.clear();
  hold.unlock();
  // Outside capture mode the recorder was never opened, and its shutdown stays as silent as its other calls.
  if (wasOpen) Console::WriteLine("[CUTLIST] Shutdown");
}

void SetClockForTest(ClockFn clock) { g_testClock.store(clock, std::memory_order_release); }

}  // namespace CutListWriter
