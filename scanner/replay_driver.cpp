/*
 * Implements the replay driver. Initialize only checks the recording and marks the driver open,
 * Calibrate loads the sidecar dark and flat data into fields under lock_, and StartScan builds a
 * fresh CcdPipeline from that data and runs ReplayLoop on its own thread. The loop reads
 * fixed-size readouts, runs a FilmDetector on each, hands them to the pipeline, then clears
 * cancellation_ and raises ScanComplete. A non-null cancellation_ marks a replay in progress;
 * Close and StopScan only set its flag. Threads that could not be joined where they were replaced
 * wait in endedThreads_ for the next StartScan or the destructor.
 */
#include "scanner/replay_driver.h"

#include <filesystem>

#include "base/byte_order.h"
#include "base/console.h"
#include "base/file.h"
#include "base/file_stream.h"
#include "base/path_text.h"
#include "base/thread_name.h"
#include "scanner/film_detector.h"
#include "scanner/raw_sensor_files.h"

namespace {

constexpr size_t kReadBufferBytes = 131072;
// n counts from 1, so the first progress line appears after the 5000th readout.
constexpr int32_t kProgressEvery = 5000;

}  // namespace

ReplayDriver::ReplayDriver(std::string path) : path_(std::move(path)) {}

// Close sets the cancellation flag first, so a running loop stops at its next check. The threads
// are gathered under lock_ but joined outside it, because ReplayLoop takes lock_ to reset
// cancellation_ before it ends.
ReplayDriver::~ReplayDriver() {
  Close();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    threads = std::move(endedThreads_);
    threads.push_back(std::move(thread_));
  }
  for (std::thread& thread : threads) {
    // Moved-from or default-constructed threads are not joinable and are skipped.
    if (!thread.joinable()) continue;
    // Released from its own ScanComplete callback: the thread touches nothing of the driver after that callback.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool ReplayDriver::Initialize(WindowHandle) {
  std::error_code error;
  const std::filesystem::path file = PathFromUtf8(path_);
  if (!std::filesystem::is_regular_file(file, error)) {
    Console::WriteLine("  ReplayDriver: bin file not found: " + path_);
    return false;
  }
  const uintmax_t length = std::filesystem::file_size(file, error);
  // The error_code overload does not throw, so a failed size query only makes the log show 0MB.
  // For example, with 5000 window pixels a readout is 40000 bytes, and an 80,000,000-byte file is
  // logged as 76MB, ~2000 readouts.
  const uint64_t bytes = error ? 0 : static_cast<uint64_t>(length);
  const uint64_t readoutBytes = static_cast<uint64_t>(CcdPipeline::WindowPixels()) * 8;
  Console::WriteLine("  ReplayDriver: " + path_ + " (" + std::to_string(bytes / 1048576) + "MB, ~" +
                     std::to_string(bytes / readoutBytes) + " readouts)");
  // StartScan refuses to run until this is set, and Close clears it again.
  opened_.store(true);
  return true;
}

void ReplayDriver::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (cancellation_) cancellation_->store(true);
  }
  opened_.store(false);
}

bool ReplayDriver::Replaying() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancellation_ != nullptr;
}

std::string ReplayDriver::SiblingPath(const char* fileName) const {
  std::filesystem::path folder = PathFromUtf8(path_).parent_path();
  // A bare file name has an empty parent, so the sidecars are then looked up in the current
  // folder.
  if (folder.empty()) folder = ".";
  return PathToUtf8(folder / fileName);
}

void ReplayDriver::Calibrate() {
  const int32_t pixels = CcdPipeline::WindowPixels();
  // dark.bin must hold 3 little-endian 16-bit samples per pixel. With 5000 pixels that is 30000
  // bytes. Extra bytes are ignored, and a shorter file is skipped without a message.
  const size_t tripletBytes = 6 * static_cast<size_t>(pixels);
  std::error_code error;

  const std::string darkPath = SiblingPath("dark.bin");
  if (std::filesystem::exists(PathFromUtf8(darkPath), error)) {
    try {
      const std::vector<uint8_t> bytes = ReadFileBytes(darkPath);
      if (bytes.size() >= tripletBytes) {
        std::vector<uint16_t> dark(3 * static_cast<size_t>(pixels));
        for (size_t i = 0; i < dark.size(); ++i) dark[i] = LoadU16LE(&bytes[2 * i]);
        std::lock_guard<std::mutex> hold(lock_);
        darkTriplets_ = std::move(dark);
        Console::WriteLine("  [REPLAY] Loaded dark.bin (" + std::to_string(bytes.size()) + " bytes)");
      }
    } catch (const std::exception& failure) {
      Console::WriteLine(std::string("  [REPLAY] Dark load failed: ") + failure.what());
    }
  }

  bool haveDark;
  {
    std::lock_guard<std::mutex> hold(lock_);
    haveDark = darkTriplets_.has_value();
  }
  const std::string radiometricPath = SiblingPath("radiometric_cal.bin");
  // radiometric_cal.bin is only consulted when no dark triplets exist yet, whether from dark.bin
  // in this call or from an earlier Calibrate.
  if (!haveDark && std::filesystem::exists(PathFromUtf8(radiometricPath), error)) {
    std::vector<uint16_t> dark;
    try {
      const RadiometricCalInfo info = ReadRadiometricCal(radiometricPath, pixels, dark);
      Console::WriteLine("  [REPLAY] Loaded radiometric_cal.bin (" + std::to_string(info.LedCount) + " LEDs, " +
                         std::to_string(info.HeaderPixels) + "px)");
    } catch (const std::exception& failure) {
      Console::WriteLine(std::string("  [REPLAY] Radiometric load failed: ") + failure.what());
    }
    // Dark triplets read before a failure further on stay in use.
    if (!dark.empty()) {
      std::lock_guard<std::mutex> hold(lock_);
      darkTriplets_ = std::move(dark);
    }
  }

  const std::string calibrationPath = SiblingPath("calibration.bin");
  if (!std::filesystem::exists(PathFromUtf8(calibrationPath), error)) {
    Console::WriteLine("  [REPLAY] No calibration data found - skipping");
    return;
  }
  std::vector<uint8_t> frames = ReadFileBytes(calibrationPath);
  const size_t length = frames.size();
  // Integer division drops a trailing partial frame: its bytes stay in flatFrames_ but are not
  // counted.
  const int32_t count = static_cast<int32_t>(length / kCalibrationFrameBytes);
  {
    std::lock_guard<std::mutex> hold(lock_);
    flatFrames_ = std::move(frames);
    flatCount_ = count;
  }
  Console::WriteLine("  [REPLAY] Loaded calibration.bin (" + std::to_string(count) + " frames, " +
                     std::to_string(length / 1024) + "KB)");
}

// Takes the whole list under the lock and joins outside it. A thread that is the caller itself,
// such as a StartScan made from a ScanComplete callback, cannot join itself, so it is put back for
// a later call or the destructor.
void ReplayDriver::JoinEndedThreads() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended = std::move(endedThreads_);
    // A moved-from vector is only guaranteed valid, not empty; clearing it keeps later push_backs
    // from adding to stale entries.
    endedThreads_.clear();
  }
  for (std::thread& thread : ended) {
    if (thread.get_id() == std::this_thread::get_id()) {
      std::lock_guard<std::mutex> hold(lock_);
      endedThreads_.push_back(std::move(thread));
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void ReplayDriver::StartScan(const ScanRequest&) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A replay still running is not started twice; one that was told to stop is waited for below: refused, the
    // window would wait for a scan that never comes.
    if (!opened_.load() || (cancellation_ && !cancellation_->load())) return;
    // The previous replay has dropped its cancellation and is at most raising its ScanComplete, or is about to.
    if (thread_.joinable()) endedThreads_.push_back(std::move(thread_));
  }
  // Its ScanComplete finishes before the next replay's first event.
  JoinEndedThreads();

  std::lock_guard<std::mutex> hold(lock_);
  // Rechecked because the lock was released for the join, and Close or another StartScan may have
  // run meanwhile.
  if (!opened_.load() || cancellation_ || thread_.joinable()) return;
  Console::WriteLine("  [REPLAY] StartScan: replaying " + path_);
  // Each replay gets a fresh pipeline, so its calibration and subscriptions do not carry over from
  // the previous one.
  auto pipeline = std::make_shared<CcdPipeline>();
  // A calibration file shorter than one frame holds no flat field: the replay then runs uncalibrated.
  if (flatCount_ > 0) {
    const size_t readoutBytes = static_cast<size_t>(pipeline->Pixels()) * 8;
    std::vector<uint8_t> darkReadout;
    if (darkTriplets_) {
      // The dark triplets fill the first 3 x pixels words of an otherwise zero readout of pixels x
      // 8 bytes. With 5000 pixels, 30000 of the 40000 bytes come from dark data and the rest stay
      // zero; a shorter dark vector leaves more zeros.
      darkReadout.assign(readoutBytes, 0);
      const size_t samples = std::min(darkTriplets_->size(), 3 * static_cast<size_t>(pipeline->Pixels()));
      for (size_t i = 0; i < samples; ++i) StoreU16LE(&darkReadout[2 * i], (*darkTriplets_)[i]);
      Console::WriteLine("  [REPLAY] Using dark frame from radiometric sidecar");
    }
    // The last argument is 1 when a dark readout is passed and 0 when it is empty.
    pipeline->LoadCalibration(flatFrames_, flatCount_, kCalibrationFrameBytes, darkReadout, darkReadout.empty() ? 0 : 1);
  }
  // Pipeline events are re-raised as this driver's own events, so subscribers need not follow each
  // new pipeline.
  pipeline->SubscribeScanLine([this](CcdPipeline&, const ScanLineEventArgs& line) { scanLine_.Raise(*this, line); });
  pipeline->SubscribeRawReadout(
      [this](CcdPipeline&, const ScanLineEventArgs& readout) { rawReadout_.Raise(*this, readout); });
  pipeline_ = pipeline;
  cancellation_ = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own copy of the cancellation pointer, so it keeps a live flag after
  // cancellation_ is reset.
  thread_ = std::thread([this, pipeline, cancellation = cancellation_] { ReplayLoop(pipeline, cancellation); });
}

void ReplayDriver::StopScan() {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancellation_) cancellation_->store(true);
}

void ReplayDriver::ReplayLoop(std::shared_ptr<CcdPipeline> pipeline, Cancellation cancellation) {
  SetCurrentThreadName("ReplayDriver");
  try {
    // Only a regular file is replayed: a pipe or a folder given as the recording is refused, never waited on.
    FileStream file(path_, FileOpenMode::OpenRead, kReadBufferBytes);

    const size_t readoutBytes = static_cast<size_t>(pipeline->Pixels()) * 8;
    FilmDetector detector(false);
    int32_t n = 0;
    bool cancelled = false;
    while (true) {
      // The flag is checked before each read and again after the film event, so a StopScan from a
      // film callback stops before that readout reaches the pipeline.
      if (cancellation->load()) {
        cancelled = true;
        break;
      }
      ScanLineEventArgs readout;
      readout.Data.resize(readoutBytes);
      file.read(reinterpret_cast<char*>(readout.Data.data()), static_cast<std::streamsize>(readoutBytes));
      // Read errors throw from the stream; a short count is the end, or a partial last readout, not replayed.
      if (static_cast<size_t>(file.gcount()) != readoutBytes) break;
      // n counts from 1 and doubles as the readout's StartLine.
      ++n;
      const int32_t brightness = ReadoutBrightness(readout.Data.data(), readoutBytes);
      if (std::optional<FilmEventArgs> event = detector.Step(brightness, n)) filmEvent_.Raise(*this, *event);
      if (cancellation->load()) {
        cancelled = true;
        break;
      }
      readout.StartLine = n;
      readout.LineCount = 1;
      pipeline->ProcessReadout(std::move(readout));
      if (n % kProgressEvery == 0) Console::WriteLine("  [REPLAY] " + std::to_string(n) + " readouts processed");
    }
    Console::WriteLine("  [REPLAY] Done: " + std::to_string(n) + " readouts replayed" +
                       (cancelled ? " (cancelled)" : ""));
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("  [REPLAY] Error: ") + error.what());
  } catch (...) {
    Console::WriteLine("  [REPLAY] Error: unknown exception");
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Reset before ScanComplete so that Replaying is false inside the callback. A StartScan from
    // that callback then passes the cancellation_ check and moves this still-joinable thread to
    // endedThreads_.
    cancellation_.reset();
  }
  RaiseScanComplete();
}

void ReplayDriver::RaiseScanComplete() {
  FilmEventArgs complete;
  complete.EventType = FilmEventType::ScanComplete;
  // The thread ends after this: a throwing subscriber is logged like any other replay error.
  try {
    filmEvent_.Raise(*this, complete);
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("  [REPLAY] Error: ") + error.what());
  } catch (...) {
    Console::WriteLine("  [REPLAY] Error: unknown exception");
  }
}
