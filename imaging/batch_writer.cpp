#include "imaging/batch_writer.h"

#include <span>

#include "imaging/streaming_tiff_writer.h"

BatchWriter::BatchWriter(StreamingTiffWriter& writer, size_t rowBytes)
    : writer_(writer), rowBytes_(rowBytes), thread_([this] { Serve(); }) {}

BatchWriter::~BatchWriter() {
  try {
    Drain();
  } catch (...) {
    // the error was reported to the caller, or the caller is unwinding from a worse one
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BatchWriter::Serve() {
  for (;;) {
    const uint8_t* rows;
    int count;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return stopping_ || queued_ != nullptr; });
      if (queued_ == nullptr) return;
      rows = queued_;
      count = queuedRows_;
      queued_ = nullptr;
      writing_ = true;
    }
    changed_.notify_all();
    std::exception_ptr failure;
    try {
      for (int i = 0; i < count; ++i) writer_.WriteRow(std::span<const uint8_t>(rows + i * rowBytes_, rowBytes_));
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      writing_ = false;
      if (failure && !failure_) failure_ = failure;
    }
    changed_.notify_all();
  }
}

void BatchWriter::Submit(const uint8_t* rows, int count) {
  std::unique_lock<std::mutex> hold(lock_);
  // The slot is free once the thread has taken the previous batch; that batch may still be being written.
  changed_.wait(hold, [&] { return queued_ == nullptr; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  if (count <= 0) return;
  queued_ = rows;
  queuedRows_ = count;
  hold.unlock();
  changed_.notify_all();
}

void BatchWriter::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return queued_ == nullptr && !writing_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}
