// The user-mode driver's image-data drain. On its own thread "ScanRingBuffer" it reads the image endpoint in
// 16384-byte transfers, cuts the frameless byte stream into readouts, corrects the readout boundary and the sample
// phase once near the start, and runs film detection on the readouts' brightness.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>

#include "scanner/bulk_pipe.h"
#include "scanner/film_event_args.h"
#include "scanner/scan_line_event_args.h"

class ScanRingBuffer {
 public:
  using ReadoutCallback = std::function<void(const ScanLineEventArgs& readout)>;
  using FilmCallback = std::function<void(const FilmEventArgs& event)>;
  // Told, on the drain thread and after the crash lines, that an error ended the drain: an exception, or a run of
  // failed reads long enough to say that the scanner has gone.
  using CrashCallback = std::function<void(const std::string& reason)>;

  static constexpr uint32_t kTransferBytes = 16384;
  static constexpr uint32_t kReceiveSlots = 256;
  static constexpr uint32_t kStopWaitMs = 5000;
  // A read that fails at once (a device that has left the bus) is retried after a pause, so a lost scanner never
  // keeps a core busy; this many failed reads in a row, with no data between them, end the drain. Timed-out reads
  // count too: at 1.5 s each the run lasts longer than the window's 45 s wait for film.
  static constexpr uint32_t kRetryPauseMs = 100;
  static constexpr int32_t kMaxFailedReads = 30;

  ScanRingBuffer();
  ScanRingBuffer(const ScanRingBuffer&) = delete;
  ScanRingBuffer& operator=(const ScanRingBuffer&) = delete;
  // Stops and waits for the drain thread however long it takes, then frees the buffers. Never from a callback.
  ~ScanRingBuffer();

  // Starts the drain thread on `pipe`, which must outlive this object. The callbacks run on the drain thread.
  // Throws std::bad_alloc when the receive buffer cannot be had. Once per object.
  void Start(IBulkPipe& pipe, ReadoutCallback onReadout, FilmCallback onFilm, CrashCallback onCrash = {});
  // Sets the stop flag and waits up to 5000 ms for the drain thread (not at all when called from a callback on
  // that thread).
  void Stop();
  // True while the drain thread runs.
  bool Running() const;
  // True on the drain thread itself (in a callback), where this object must not be released.
  bool OnDrainThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  struct DrainState;
  void Drain();
  // `thrown` and `type` name the caught exception for the lookup of its throw's frames (throw_stack.h).
  void Crashed(const std::string& reason, const void* thrown, const std::type_info* type);
  void Told(const std::string& reason);

  // Owned here, touched only by the drain thread while it runs; freed after the thread has been joined.
  std::unique_ptr<DrainState> state_;
  CrashCallback onCrash_;
  std::atomic<bool> stop_{false};
  mutable std::mutex endLock_;
  std::condition_variable ended_;
  bool threadEnded_ = false;
  // Still joinable after a Stop that timed out: the destructor joins it before the buffers go.
  std::thread thread_;
};
