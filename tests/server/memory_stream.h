// An in-memory connection for the server tests and the fuzz harness: the request bytes go in, the reply bytes are
// collected. Reads can be cut into small pieces, and the stream can act like a client that stays silent (a read
// past the request times out) or goes away after some reply bytes (the write fails).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "server/byte_stream.h"

class MemoryStream final : public IByteStream {
 public:
  explicit MemoryStream(std::string request = {}) : input_(std::move(request)) {}

  // Reads return at most this many bytes each (1: byte by byte).
  MemoryStream& ReadPieces(size_t bytes) {
    piece_ = bytes;
    return *this;
  }
  // After the request, a read waits for more instead of meeting the end of the stream, and times out.
  MemoryStream& StaySilent() {
    silent_ = true;
    return *this;
  }
  // Writes fail once this many reply bytes have been written.
  MemoryStream& GoAwayAfter(size_t bytes) {
    writeLimit_ = bytes;
    return *this;
  }

  size_t Read(void* buffer, size_t size) override {
    if (position_ == input_.size()) {
      if (silent_) throw StreamError("read timed out (test client is silent)");
      return 0;
    }
    const size_t n = std::min({size, piece_, input_.size() - position_});
    std::memcpy(buffer, input_.data() + position_, n);
    position_ += n;
    return n;
  }

  void Write(const void* data, size_t size) override {
    ++writes_;
    if (output_.size() + size > writeLimit_) {
      ++failedWrites_;
      output_.append(static_cast<const char*>(data), writeLimit_ - output_.size());
      throw StreamError("write failed (test client has gone)");
    }
    output_.append(static_cast<const char*>(data), size);
  }

  const std::string& Output() const { return output_; }
  // The first line of the reply, without its line end.
  std::string StatusLine() const { return output_.substr(0, output_.find("\r\n")); }
  // Everything after the header's empty line.
  std::string Body() const {
    const size_t end = output_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : output_.substr(end + 4);
  }
  std::string Header() const { return output_.substr(0, output_.find("\r\n\r\n") + 4); }
  size_t BytesConsumed() const { return position_; }
  int Writes() const { return writes_; }
  // Writes that met the gone client: a server that stops at the first writes nothing more.
  int FailedWrites() const { return failedWrites_; }

 private:
  std::string input_;
  size_t position_ = 0;
  size_t piece_ = static_cast<size_t>(-1);
  bool silent_ = false;
  size_t writeLimit_ = static_cast<size_t>(-1);
  std::string output_;
  int writes_ = 0;
  int failedWrites_ = 0;
};
