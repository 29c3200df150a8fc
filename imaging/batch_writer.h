// Hands batches of finished rows to a StreamingTiffWriter on a thread of its own, so that writing one batch
// overlaps reading and converting the next. At most one batch waits while another is written: the rows of a
// submitted batch must stay untouched until the next-but-one Submit returns, or Drain.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

class StreamingTiffWriter;

class BatchWriter {
 public:
  BatchWriter(StreamingTiffWriter& writer, size_t rowBytes);
  // Drains (a write error is dropped: the caller is already unwinding or has drained) and ends the thread.
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Queues `count` rows once the batch submitted before is taken up; every batch before that one is then written.
  // Rethrows a write error of an earlier batch.
  void Submit(const uint8_t* rows, int count);
  // Returns when every submitted row is written; rethrows a write error. The writer is then free for the caller.
  void Drain();

 private:
  void Serve();

  StreamingTiffWriter& writer_;
  size_t rowBytes_;
  std::mutex lock_;
  std::condition_variable changed_;
  const uint8_t* queued_ = nullptr;  // waiting to be written
  int queuedRows_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};
