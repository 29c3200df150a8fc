// Everything a driver raised, with the thread it came on; thread-safe, with waits for the scan tests.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "scanner/scanner_driver.h"

namespace sim {

// Stores every record the driver raises, under one lock, so test threads can read while driver
// threads append.
class ScanRecorder {
 public:
  // The handlers capture this and are never unsubscribed here, so the recorder must outlive any
  // event the driver can still raise.
  explicit ScanRecorder(IScannerDriver& driver) {
    driver.SubscribeScanLine([this](IScannerDriver&, const ScanLineEventArgs& e) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(e);
    });
    driver.SubscribeRawReadout([this](IScannerDriver&, const ScanLineEventArgs& e) {
      std::lock_guard<std::mutex> hold(lock_);
      // The pipeline calibrates the buffer in place after this returns: keep a copy of the raw bytes.
      readouts_.push_back(e);
    });
    driver.SubscribeFilmEvent([this](IScannerDriver&, const FilmEventArgs& e) {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(e);
      // Appended under the same lock as the event, so EventThreads()[i] is the thread that raised
      // Events()[i].
      eventThreads_.push_back(std::this_thread::get_id());
    });
  }

  // Returns a copy taken under the lock, so a caller can inspect it while handlers keep appending.
  std::vector<ScanLineEventArgs> Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  std::vector<ScanLineEventArgs> Readouts() const {
    std::lock_guard<std::mutex> hold(lock_);
    return readouts_;
  }
  std::vector<FilmEventArgs> Events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<std::thread::id> EventThreads() const {
    std::lock_guard<std::mutex> hold(lock_);
    return eventThreads_;
  }
  size_t CountOf(FilmEventType type) const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    // The bool comparison adds 0 or 1 for each event.
    for (const FilmEventArgs& e : events_) n += e.EventType == type;
    return n;
  }

  // Waits (real time) until `ready` holds; false after `seconds`.
  bool WaitFor(const std::function<bool(const ScanRecorder&)>& ready, int seconds = 60) const {
    // Polls every 2 ms instead of waiting on a condition. ready runs without lock_ held, and each
    // accessor it calls takes the lock itself, so no deadlock arises.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready(*this)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool WaitForReadouts(size_t count) const {
    // Counts the raw readouts rather than the calibrated lines.
    return WaitFor([count](const ScanRecorder& r) { return r.Readouts().size() >= count; });
  }
  bool WaitForScanComplete() const {
    return WaitFor([](const ScanRecorder& r) { return r.CountOf(FilmEventType::ScanComplete) > 0; });
  }

 private:
  // Mutable so that the const accessors can lock it.
  mutable std::mutex lock_;
  std::vector<ScanLineEventArgs> lines_;
  std::vector<ScanLineEventArgs> readouts_;
  std::vector<FilmEventArgs> events_;
  std::vector<std::thread::id> eventThreads_;
};

}  // namespace sim
