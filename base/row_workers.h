// Helper threads that convert the rows of a batch while the calling thread reads the next batch and writes the
// last one: the rows of a roll convert independently, and one thread cannot keep up with the file traffic. The
// threads live as long as the object; the caller waits for each batch, so to callers the work is synchronous.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RowWorkers {
 public:
  using Job = std::function<void(int first, int last, int worker)>;

  // Starts up to `helpers` threads (fewer when the system refuses one). With none, Start runs the job itself.
  explicit RowWorkers(int helpers);
  // Waits for a job still running (its buffers must outlive this object), then ends the threads.
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  // Number of shares a job is cut into; `worker` in the job runs from 0 to Shares() - 1.
  int Shares() const { return helpers_.empty() ? 1 : static_cast<int>(helpers_.size()); }
  // Calls job(first, last, worker) on disjoint ranges covering [0, rows), one per share. Returns at once when
  // helpers run it; the caller must Wait before it starts another job or touches the job's buffers.
  void Start(int rows, Job job);
  // Returns when the job has finished on every share; rethrows the first exception it threw.
  void Wait();

  // Helpers for this machine: one fewer than its processors (the caller does the file work), at most 7.
  static int DefaultHelpers();

 private:
  void Serve(int worker);
  void Share(int worker);

  std::vector<std::thread> helpers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job job_;
  int rows_ = 0;
  unsigned generation_ = 0;
  int busy_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
};
