/*
 * Manages a File handle's lifetime and builds whole-file helpers on its positioned reads and
 * writes. A move leaves the source closed, the destructor closes silently, and Close throws when
 * closing fails. ReadWhole opens the file, checks its size against the limit, allocates exactly
 * that much and reads it all.
 */
#include "base/file.h"

#include <stdexcept>

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The handle held now is released first, and self-move is skipped so a file is never closed
    // under itself.
    if (handle_ != kClosed) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ != kClosed) CloseHandle(handle_);
}

void File::Close() {
  if (handle_ == kClosed) return;
  // The handle is marked closed before the result is checked, so a failed close is not retried and
  // the destructor does nothing.
  const bool closed = CloseHandle(std::exchange(handle_, kClosed));
  if (!closed) throw std::runtime_error("Cannot close file: " + path_);
}

void File::ReadAt(uint64_t offset, void* data, size_t size) const {
  if (ReadSomeAt(offset, data, size) != size) throw std::runtime_error("Unexpected end of file: " + path_);
}

namespace {

// The size is taken from the open file and checked before the buffer exists, so a huge or growing file can
// neither exhaust memory nor be read past what was allocated.
template <typename Bytes>
Bytes ReadWhole(const std::string& pathUtf8, uint64_t maxBytes) {
  const File file = File::Open(pathUtf8, FileOpenMode::OpenRead);
  const uint64_t size = file.Size();
  if (size > maxBytes) {
    throw std::runtime_error("File too large: " + pathUtf8 + " (" + std::to_string(size) + " bytes, at most " +
                             std::to_string(maxBytes) + ")");
  }
  Bytes bytes(static_cast<size_t>(size), 0);
  file.ReadAt(0, bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& pathUtf8, uint64_t maxBytes) {
  return ReadWhole<std::vector<uint8_t>>(pathUtf8, maxBytes);
}

std::string ReadFileText(const std::string& pathUtf8, uint64_t maxBytes) {
  return ReadWhole<std::string>(pathUtf8, maxBytes);
}

void WriteFileBytes(const std::string& pathUtf8, const void* data, size_t size) {
  File file = File::Open(pathUtf8, FileOpenMode::CreateWriteOnly);
  file.WriteAt(0, data, size);
  // Closing explicitly lets a failed close throw here instead of being lost in the destructor.
  file.Close();
}
