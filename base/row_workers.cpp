/*
 * Runs a row job split across helper threads kept for the object's life. Start stores the job,
 * sets busy_ to the helper count and bumps generation_; each helper runs its share, decrements
 * busy_ and signals done_. Wait blocks until busy_ is zero, then rethrows the first stored
 * exception.
 */
#include "base/row_workers.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

RowWorkers::RowWorkers(int helpers) {
  for (int worker = 0; worker < helpers; ++worker) {
    try {
      helpers_.emplace_back([this, worker] { Serve(worker); });
    } catch (const std::system_error&) {
      break;  // the helpers that did start share the rows
    }
  }
}

RowWorkers::~RowWorkers() {
  {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return busy_ == 0; });
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

int RowWorkers::DefaultHelpers() {
  const unsigned processors = std::thread::hardware_concurrency();
  // The result is 0 to 7; a reported count of 0 gives 0 helpers.
  return static_cast<int>(std::clamp(processors, 1u, 8u)) - 1;
}

void RowWorkers::Share(int worker) {
  const int shares = Shares();
  // Example: 10 rows in 3 shares gives 0–3, 3–6 and 6–10; the 64-bit product keeps rows_ * worker
  // from overflowing.
  const int first = static_cast<int>(static_cast<int64_t>(rows_) * worker / shares);
  const int last = static_cast<int>(static_cast<int64_t>(rows_) * (worker + 1) / shares);
  // With fewer rows than shares some ranges are empty: 2 rows in 3 shares skips worker 0.
  if (first >= last) return;
  try {
    job_(first, last, worker);
  } catch (...) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!failure_) failure_ = std::current_exception();
  }
}

void RowWorkers::Serve(int worker) {
  unsigned seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Comparing generation_ with seen makes each helper run each job once, however late it
      // wakes.
      wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    Share(worker);
    {
      std::lock_guard<std::mutex> hold(lock_);
      --busy_;
    }
    done_.notify_all();
  }
}

void RowWorkers::Start(int rows, Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    job_ = std::move(job);
    rows_ = rows;
    failure_ = nullptr;
    busy_ = static_cast<int>(helpers_.size());
    ++generation_;
  }
  if (helpers_.empty()) {
    Share(0);
    return;
  }
  wake_.notify_all();
}

void RowWorkers::Wait() {
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return busy_ == 0; });
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}
