#include "base/file_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>


// One buffer serves either direction. While writing, the put area holds bytes that belong at bufferOffset_ and
// the get area is empty; while reading, the get area holds the file's bytes from bufferOffset_ and the put area is
// empty. Switching direction or seeking writes pending bytes first, so the file is always the truth and a seek
// never has to reconcile two buffers.

FileStreamBuf::FileStreamBuf(const std::string& pathUtf8, FileOpenMode mode, size_t bufferSize)
    : file_(File::Open(pathUtf8, mode)),
      // pbump/gbump take int: keep the buffer far below INT_MAX; a zero size still gets one byte.
      buffer_(std::clamp<size_t>(bufferSize, 1, size_t{1} << 30)) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileStreamBuf::~FileStreamBuf() {
  if (!file_.IsOpen()) return;
  try {
    FlushWrites();
  } catch (...) {
    // A quiet release: the owner that needs to know calls Close first.
  }
}

void FileStreamBuf::Close() {
  if (!file_.IsOpen()) return;
  try {
    FlushWrites();
  } catch (...) {
    File dropped = std::move(file_);  // closes quietly
    throw;
  }
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
  file_.Close();
}

void FileStreamBuf::RequireOpen() const {
  if (!file_.IsOpen()) throw std::runtime_error("File is closed: " + file_.Path());
}

int64_t FileStreamBuf::Position() const {
  if (reading_) return bufferOffset_ + (gptr() - eback());
  return bufferOffset_ + (pptr() - pbase());
}

void FileStreamBuf::WriteAt(int64_t offset, const char* data, size_t count) {
  RequireOpen();
  file_.WriteAt(static_cast<uint64_t>(offset), data, count);
}

void FileStreamBuf::FlushWrites() {
  if (reading_ || pptr() == pbase()) return;
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  // Drop the bytes from the buffer before writing: after a failure they are not retried by a later flush.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  WriteAt(bufferOffset_, buffer_.data(), pending);
  bufferOffset_ += static_cast<int64_t>(pending);
}

void FileStreamBuf::LeaveReading() {
  if (!reading_) return;
  bufferOffset_ = Position();
  reading_ = false;
  setg(nullptr, nullptr, nullptr);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileStreamBuf::int_type FileStreamBuf::overflow(int_type ch) {
  LeaveReading();
  FlushWrites();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize FileStreamBuf::xsputn(const char* data, std::streamsize count) {
  if (count <= 0) return 0;
  LeaveReading();
  const size_t n = static_cast<size_t>(count);
  const size_t room = static_cast<size_t>(epptr() - pptr());
  if (n <= room) {
    std::memcpy(pptr(), data, n);
    pbump(static_cast<int>(n));
    return count;
  }
  FlushWrites();
  // Large pieces (the image writers hand over whole 128 KiB chunks) go straight to the file: copying them
  // through the buffer first would only cost a second pass over the bytes.
  if (n >= buffer_.size() / 2) {
    WriteAt(bufferOffset_, data, n);
    bufferOffset_ += count;
    return count;
  }
  std::memcpy(pptr(), data, n);
  pbump(static_cast<int>(n));
  return count;
}

FileStreamBuf::int_type FileStreamBuf::underflow() {
  if (reading_ && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  RequireOpen();
  FlushWrites();
  const int64_t position = Position();
  reading_ = true;
  setp(nullptr, nullptr);
  bufferOffset_ = position;
  setg(buffer_.data(), buffer_.data(), buffer_.data());  // empty, should the read fail
  const int64_t got =
      static_cast<int64_t>(file_.ReadSomeAt(static_cast<uint64_t>(position), buffer_.data(), buffer_.size()));
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  if (got == 0) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

std::streamsize FileStreamBuf::xsgetn(char* data, std::streamsize count) {
  std::streamsize total = 0;
  while (total < count) {
    if (reading_ && gptr() < egptr()) {
      const std::streamsize take = std::min<std::streamsize>(egptr() - gptr(), count - total);
      std::memcpy(data + total, gptr(), static_cast<size_t>(take));
      gbump(static_cast<int>(take));
      total += take;
      continue;
    }
    const std::streamsize remaining = count - total;
    if (static_cast<size_t>(remaining) >= buffer_.size()) {
      // Whole blocks bypass the buffer; the get area is left empty at the new position.
      RequireOpen();
      FlushWrites();
      const int64_t position = Position();
      reading_ = true;
      setp(nullptr, nullptr);
      bufferOffset_ = position;
      setg(buffer_.data(), buffer_.data(), buffer_.data());  // empty, should the read fail
      const int64_t got = static_cast<int64_t>(
          file_.ReadSomeAt(static_cast<uint64_t>(position), data + total, static_cast<size_t>(remaining)));
      bufferOffset_ = position + got;
      setg(buffer_.data(), buffer_.data(), buffer_.data());
      total += got;
      break;  // short only at the end of the file
    }
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
  }
  return total;
}

std::streamsize FileStreamBuf::showmanyc() {
  if (!file_.IsOpen()) return -1;
  const int64_t size = static_cast<int64_t>(file_.Size());
  const int64_t position = Position();
  return size > position ? static_cast<std::streamsize>(size - position) : 0;
}

FileStreamBuf::pos_type FileStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir,
                                               std::ios_base::openmode) {
  const pos_type failed(off_type(-1));
  if (!file_.IsOpen()) return failed;
  const int64_t current = Position();
  int64_t base = 0;
  if (dir == std::ios_base::cur) {
    if (offset == 0) return pos_type(current);  // a position query moves nothing and writes nothing
    base = current;
  } else if (dir == std::ios_base::end) {
    FlushWrites();
    base = static_cast<int64_t>(file_.Size());
  }
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) return failed;
  const int64_t target = base + offset;
  if (target == current) return pos_type(target);
  if (reading_ && target >= bufferOffset_ && target <= bufferOffset_ + (egptr() - eback())) {
    setg(eback(), eback() + (target - bufferOffset_), egptr());
    return pos_type(target);
  }
  FlushWrites();
  reading_ = false;
  setg(nullptr, nullptr, nullptr);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  bufferOffset_ = target;
  return pos_type(target);
}

FileStreamBuf::pos_type FileStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

int FileStreamBuf::sync() {
  if (!file_.IsOpen()) return 0;
  FlushWrites();
  LeaveReading();
  return 0;
}

FileStream::FileStream(const std::string& pathUtf8, FileOpenMode mode, size_t bufferSize)
    : std::iostream(nullptr), buffer_(pathUtf8, mode, bufferSize) {
  rdbuf(&buffer_);
  exceptions(std::ios_base::badbit);
}

FileStream::~FileStream() = default;

void FileStream::Close() {
  buffer_.Close();
}
