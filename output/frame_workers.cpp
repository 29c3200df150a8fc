#include "output/frame_workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_name.h"

namespace SavePipeline {

namespace {

std::atomic<int32_t> g_saveWorkers{0};

struct FrameSlot {
  FrameOutcome outcome;
  FrameReport report;
  std::exception_ptr failure;
  bool done = false;
};

// Held report around one frame's work; an exception is kept for the frame's turn.
void SaveHeld(const FrameJobs& jobs, int32_t i, FrameSlot& slot, FrameBuffers& buffers) {
  const HoldFrameReport hold(slot.report);
  try {
    slot.outcome = jobs.save(i, buffers);
  } catch (...) {
    slot.failure = std::current_exception();
  }
}

void ReportSlot(const FrameJobs& jobs, int32_t i, FrameSlot& slot) {
  if (slot.failure) {
    slot.report.Release();
    std::rethrow_exception(slot.failure);
  }
  jobs.report(i, slot.outcome, slot.report);
  slot.report.Release();  // in case the caller did not
}

// The worker threads: each takes the next frame the run's thread has let go, until the run closes.
class FramePool {
 public:
  FramePool(const FrameJobs& jobs, std::vector<FrameSlot>& slots) : jobs_(jobs), slots_(slots) {
    for (int32_t w = 0; w < jobs.workers; ++w) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;  // fewer workers: the frames wait a little longer
      }
    }
  }
  ~FramePool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  bool Running() const { return !threads_.empty(); }
  void Release(int32_t count) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      released_ = count;
    }
    wake_.notify_one();
  }
  // Waits until frame i is done or more frames than *finished are; sets *finished to the frames done and returns
  // whether frame i is.
  bool WaitFor(int32_t i, int32_t* finished) {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [&] { return slots_[static_cast<size_t>(i)].done || done_ != *finished; });
    *finished = done_;
    return slots_[static_cast<size_t>(i)].done;
  }

 private:
  void Serve() {
    SetCurrentThreadName("SaveFrame");
    // This worker's own, freed when it leaves at the run's end.
    FrameBuffers buffers;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return closing_ || taken_ < released_; });
      if (closing_) return;
      const int32_t i = taken_++;
      hold.unlock();
      SaveHeld(jobs_, i, slots_[static_cast<size_t>(i)], buffers);
      hold.lock();
      slots_[static_cast<size_t>(i)].done = true;
      ++done_;
      finished_.notify_all();
    }
  }

  const FrameJobs& jobs_;
  std::vector<FrameSlot>& slots_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  // Under lock_: frames the run's thread let go, frames a worker took, frames done (each slot's `done` likewise).
  int32_t released_ = 0;
  int32_t taken_ = 0;
  int32_t done_ = 0;
  bool closing_ = false;
};

}  // namespace

int32_t SaveWorkers() {
  const int32_t set = g_saveWorkers.load();
  if (set > 0) return set;
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp<unsigned>(processors, 1u, static_cast<unsigned>(kMaxSaveWorkers)));
}

void SetSaveWorkers(int32_t workers) { g_saveWorkers.store(std::max<int32_t>(workers, 0)); }

int32_t FramesInFlight(int32_t workers, int64_t framePixels) {
  const int64_t frameBytes = std::max<int64_t>(framePixels, 1) * kBytesPerFramePixel;
  const int64_t fits = std::max<int64_t>(kFramesInFlightBudget / frameBytes, 1);
  return static_cast<int32_t>(std::min<int64_t>(std::max(workers, 1), fits));
}

int32_t SaveFramesInOrder(const FrameJobs& jobs) {
  const HoldFrameConsole console;
  std::vector<FrameSlot> slots(static_cast<size_t>(std::max(jobs.count, 0)));
  const int32_t inFlight = std::max(jobs.inFlight, 1);
  if (jobs.workers <= 1 || inFlight <= 1) {
    // One frame at a time on this thread, held and reported the same way.
    FrameBuffers buffers;
    for (int32_t i = 0; i < jobs.count; ++i) {
      if (jobs.stop && jobs.stop()) return i;
      FrameSlot& slot = slots[static_cast<size_t>(i)];
      SaveHeld(jobs, i, slot, buffers);
      ReportSlot(jobs, i, slot);
      slot = FrameSlot();
    }
    return jobs.count;
  }

  FrameJobs pooled = jobs;
  pooled.workers = std::min(jobs.workers, inFlight);
  FramePool pool(pooled, slots);
  if (!pool.Running()) {
    pooled.workers = 1;
    return SaveFramesInOrder(pooled);
  }
  // A frame starts when a worker is free for it and fewer than kHeldReports frames wait for their turn, and only
  // while no stop is requested: a slow frame keeps its own worker and no other. The first frame goes alone: what
  // the steps set up once per process (and log when they do) is then set up in the first frame, as on one thread.
  int32_t started = 0;
  int32_t finished = 0;
  bool stopped = false;
  for (int32_t reported = 0; reported < jobs.count;) {
    while (!stopped && started < jobs.count && started - reported < kHeldReports &&
           (reported == 0 ? started == 0 : started - finished < inFlight)) {
      if (jobs.stop && jobs.stop()) {
        stopped = true;
        break;
      }
      pool.Release(++started);
    }
    if (reported == started) return started;
    if (!pool.WaitFor(reported, &finished)) continue;  // a worker is free: start the next frame
    FrameSlot& slot = slots[static_cast<size_t>(reported)];
    ReportSlot(jobs, reported, slot);
    slot = FrameSlot();
    ++reported;
  }
  return jobs.count;
}

}  // namespace SavePipeline
