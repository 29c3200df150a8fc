// A connection as the HTTP code sees it: a sequential byte stream that can be read and written. Sockets implement
// it in the program; tests and the fuzz harness feed raw bytes through in-memory streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// A read or write that failed or timed out; the text says which and why. Ends the request that met it.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Reads up to `size` bytes; returns how many arrived, 0 at the end of the stream. Throws StreamError on a failure
  // or when nothing arrived within the read time-out.
  virtual size_t Read(void* buffer, size_t size) = 0;
  // Writes all `size` bytes or throws StreamError (peer gone, write time-out).
  virtual void Write(const void* data, size_t size) = 0;
};

// Writes a text's bytes unchanged.
inline void WriteText(IByteStream& stream, const std::string& text) { stream.Write(text.data(), text.size()); }
